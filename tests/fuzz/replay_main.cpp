// Replays a fuzz target's corpus without libFuzzer: every file of the
// folders given runs once through LLVMFuzzerTestOneInput, so that the
// ordinary builds (and their compilers) run every input the fuzzing found.
// A finding aborts, as under libFuzzer; an empty or unreadable corpus fails.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
      return 1;
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (in.bad()) {
        std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
        return 1;
      }
      // A copy of its own, so that a read past the input's end is one past
      // an allocation of exactly its size, as under libFuzzer.
      const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
      static const std::uint8_t kNone = 0;  // libFuzzer never passes a null pointer
      LLVMFuzzerTestOneInput(data.empty() ? &kNone : data.data(), data.size());
      ++inputs;
    }
  }
  if (inputs == 0) {
    std::fprintf(stderr, "no inputs in the corpus\n");
    return 1;
  }
  std::printf("%zu inputs replayed\n", inputs);
  return 0;
}
