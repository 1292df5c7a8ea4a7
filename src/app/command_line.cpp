/*
 * Splits the run's command line into arguments and reads a channel number from one of them.
 * ProgramArguments prefers the one string the platform reports, split by SplitCommandLine, and
 * falls back to argv; either way the first item, the program itself, is removed.
 */
#include "app/command_line.h"

#include "base/text.h"
#include "platform/platform.h"

namespace zapline {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> items;
  std::string item;
  bool inItem = false;
  bool quoted = false;
  for (char c : commandLine) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      quoted = !quoted;
      inItem = true;  // "" alone is an empty argument
    } else if (byte >= 1 && byte <= 32 && !quoted) {
      if (inItem) items.push_back(std::move(item));
      item.clear();
      inItem = false;
    } else {
      item.push_back(c);
      inItem = true;
    }
  }
  if (inItem) items.push_back(std::move(item));
  return items;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> items;
  if (const auto commandLine = platform::Os().RawCommandLine()) {
    items = SplitCommandLine(*commandLine);
  } else {
    items.assign(argv, argv + argc);
  }
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::uint16_t ReadChannel(std::string_view text) {
  const auto number = ReadWrittenNumber(text, false);
  if (!number || number->negative || number->magnitude > 65535) return 0;
  return static_cast<std::uint16_t>(number->magnitude);
}

}  // namespace zapline
