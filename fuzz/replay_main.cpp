// Runs a fuzz target over every file of the given directories: the committed seed corpus, or
// inputs a fuzzer has found. Fails when a directory is missing or empty.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include "platform/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  system_bind(platform_native_system());
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR|FILE...\n", argv[0]);
    return 2;
  }
  size_t runs = 0;
  for (int a = 1; a < argc; ++a) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[a], ec)) {
      for (const auto& e : std::filesystem::directory_iterator(argv[a], ec))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (std::filesystem::is_regular_file(argv[a], ec)) {
      files.push_back(argv[a]);
    } else {
      std::fprintf(stderr, "%s: no such file or directory\n", argv[a]);
      return 1;
    }
    for (const auto& p : files) {
      std::ifstream f(p, std::ios::binary);
      std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::printf("%zu inputs replayed\n", runs);
  return runs ? 0 : 1;
}
