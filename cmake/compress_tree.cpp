// Build step: writes gzip and brotli variants of every file under IN into OUT, as
// OUT/<path>.gz and OUT/<path>.br, each only when it is smaller than the file itself.
// Output is deterministic (no time or name in the gzip header), so rebuilds embed the same bytes.
//
// Usage: compress_tree IN OUT
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // 15 + 16: a gzip wrapper; zlib writes a zero time and no name.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

std::string brotli(const std::string& data, const fs::path& name) {
  std::string ext = name.extension().string();
  BrotliEncoderMode mode = ext == ".woff2" ? BROTLI_MODE_FONT
                           : (ext == ".js" || ext == ".css" || ext == ".html" || ext == ".svg" ||
                              ext == ".json" || ext == ".txt")
                               ? BROTLI_MODE_TEXT
                               : BROTLI_MODE_GENERIC;
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed for " + name.string());
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compress_tree IN OUT\n");
    return 2;
  }
  try {
    fs::path in = argv[1], out = argv[2];
    fs::remove_all(out);  // variants of files that no longer exist must not stay behind
    fs::create_directories(out);
    if (!fs::exists(in)) return 0;
    size_t files = 0, kept = 0;
    for (const auto& e : fs::recursive_directory_iterator(in)) {
      if (!e.is_regular_file()) continue;
      fs::path rel = fs::relative(e.path(), in);
      std::string data = readFile(e.path());
      ++files;
      if (std::string gz = gzip(data); gz.size() < data.size()) {
        writeFile(out / (rel.string() + ".gz"), gz);
        ++kept;
      }
      if (std::string br = brotli(data, rel); br.size() < data.size()) {
        writeFile(out / (rel.string() + ".br"), br);
        ++kept;
      }
    }
    std::printf("compress_tree: %zu files, %zu smaller variants\n", files, kept);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compress_tree: %s\n", e.what());
    return 1;
  }
  return 0;
}
