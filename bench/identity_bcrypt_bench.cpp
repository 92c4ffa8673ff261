// The price of a stored password: one bcrypt hash at cost 12 (paid at sign-up) and one
// comparison (paid at every local log-in).
#include <benchmark/benchmark.h>

#include "domain/users.hpp"

namespace {

using namespace tessarine;

void BM_EncryptPasswordCost12(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(domain::encryptPassword("correct horse battery"));
}
BENCHMARK(BM_EncryptPasswordCost12)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_ComparePasswordCost12(benchmark::State& state) {
  std::string hash =
      domain::decodeEncryptedPassword(domain::encryptPassword("correct horse battery"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(domain::compareHashAndPassword(hash, "correct horse battery"));
  }
}
BENCHMARK(BM_ComparePasswordCost12)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
