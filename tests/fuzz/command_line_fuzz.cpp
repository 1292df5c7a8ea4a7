// The command-line splitter: its items never hold a double quote, and the
// items written back, each in quotes, split into the same items.
#include "app/command_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = zapline::SplitCommandLine(line);
  std::string written;
  std::size_t bytes = 0;
  for (const std::string& item : items) {
    FUZZ_CHECK(item.find('"') == std::string::npos);
    bytes += item.size();
    written += (written.empty() ? "\"" : " \"") + item + "\"";
  }
  FUZZ_CHECK(bytes <= size);
  FUZZ_CHECK(zapline::SplitCommandLine(written) == items);
  // Without quotes, an item is a run of bytes that are not separators.
  if (line.find('"') == std::string_view::npos) {
    for (const std::string& item : items) {
      FUZZ_CHECK(!item.empty());
      for (char c : item) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte == 0 || byte > 32);
      }
    }
  }
  return 0;
}
