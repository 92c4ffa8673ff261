// What compressing a JSON reply costs: gzip (http::GzipCompress) of two typical large
// replies, a workbook list and a workbook's content, at the levels worth considering. Reports
// the time per input byte (bytes_per_second) and the compressed size as a fraction of the
// input ("ratio").
//   build/json_gzip_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "http/content_coding.hpp"

namespace {

using tessarine::http::GzipCompress;

// A workbook list reply of `rows` rows, shaped as the service writes it.
std::string listReply(int rows) {
  std::mt19937 rng(7);
  std::string s = R"({"data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ',';
    s += R"({"id":")" + std::to_string(rng()) + std::to_string(rng()) + R"(","name":"Workbook )" +
         std::to_string(i) + R"(","description":"Quarterly figures","teamId":"t)" +
         std::to_string(i % 17) +
         R"(","role":"editor","created":"2026-12-01T10:00:00Z","updated":"2026-12-16T09:)" +
         std::to_string(10 + i % 50) + R"(:00Z","version":)" + std::to_string(i % 9 + 1) + "}";
  }
  s += R"(],"_debug":{"ht":3}})";
  return s;
}

// A workbook content reply: a document of cells with numbers and repeated formulas and styles.
std::string contentReply(int cells) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> value(0, 100000);
  std::string s = R"({"data":{"sheets":[{"name":"Data","cells":[)";
  for (int i = 0; i < cells; ++i) {
    if (i) s += ',';
    s += R"({"r":)" + std::to_string(i / 20) + R"(,"c":)" + std::to_string(i % 20) + R"(,"v":)" +
         std::to_string(value(rng)) + (i % 5 == 0 ? R"(,"f":"SUM(A1:A10)*1.2")" : "") +
         R"(,"s":"num2"})";
  }
  s += R"(]}]},"_debug":{"ht":1}})";
  return s;
}

void run(benchmark::State& state, const std::string& text) {
  int level = static_cast<int>(state.range(0));
  size_t out = 0;
  for (auto _ : state) {
    std::string gz = GzipCompress(text, level);
    out = gz.size();
    benchmark::DoNotOptimize(gz.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["in_bytes"] = static_cast<double>(text.size());
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(text.size());
}

void BM_GzipList10k(benchmark::State& state) {
  static const std::string text = listReply(10000);
  run(state, text);
}
void BM_GzipList100(benchmark::State& state) {
  static const std::string text = listReply(100);
  run(state, text);
}
void BM_GzipContent(benchmark::State& state) {
  static const std::string text = contentReply(100000);
  run(state, text);
}

BENCHMARK(BM_GzipList10k)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipList100)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GzipContent)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
