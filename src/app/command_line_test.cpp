/*
 * Checks the three command-line helpers against tables of inputs and expected results, looping
 * over each table and labeling every failure with its input. ProgramArguments is driven through a
 * PlatformWrapper subclass whose RawCommandLine returns the line each case sets, installed with
 * ScopedPlatform for that case, so both the one-string path and the argv path are exercised.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/platform.h"

namespace zapline {
namespace {

using Items = std::vector<std::string>;

TEST(SplitCommandLineTest, Rules) {
  // The rows cover bytes 1 and 31 as separators, quotes that join text across spaces, an unclosed
  // quote running to the end, backslashes kept literally because nothing escapes, and bytes above
  // 127 kept as content.
  const std::pair<std::string, Items> cases[] = {
      {"zapline Roku1 3 192.168.1.240", {"zapline", "Roku1", "3", "192.168.1.240"}},
      {"  zapline \t Roku1\x01\x1f"
       "3  ",
       {"zapline", "Roku1", "3"}},
      {"zapline \"Living Room\" 3", {"zapline", "Living Room", "3"}},
      {"zapline Living Room 3", {"zapline", "Living", "Room", "3"}},
      {"zapline \"\" 3", {"zapline", "", "3"}},
      {"zapline a\"\"b", {"zapline", "ab"}},
      {"zapline \"a \"\" b\"", {"zapline", "a  b"}},
      {"zapline \"unclosed arg", {"zapline", "unclosed arg"}},
      {"zapline a\"b c\"d e", {"zapline", "ab cd", "e"}},
      {"zapline C:\\dir\\ \"x\\\" y\"", {"zapline", "C:\\dir\\", "x\\", "y"}},
      {"\"C:\\Program Files\\zapline.exe\" Roku1", {"C:\\Program Files\\zapline.exe", "Roku1"}},
      {"zapline \x80\xff", {"zapline", "\x80\xff"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(SplitCommandLine(line), expected) << line;
  }
}

TEST(ReadChannelTest, Forms) {
  // The table fixes the accepted forms: leading spaces and tabs, one plus sign, leading zeros, hex
  // after $, 0x or x, binary after %, octal after &. Trailing text, a newline before the digits,
  // two signs and anything past 65535 give 0; 4294967303 is 2^32 + 7, which would read as 7 if
  // wrapped to 32 bits.
  const std::pair<const char*, int> cases[] = {
      {"7", 7},         {" 7", 7},         {"\t 7", 7},       {"+7", 7},   {"007", 7},  {"$1F", 31},
      {"0x1f", 31},     {"0X1F", 31},      {"x1f", 31},       {"X1F", 31}, {"%101", 5}, {"&17", 15},
      {"65535", 65535}, {"$FFFF", 65535},  {"0", 0},          {"", 0},     {"+", 0},    {"$", 0},
      {"0x", 0},        {"-1", 0},         {"-0", 0},         {"7 ", 0},   {"7a", 0},   {"3.5", 0},
      {"65536", 0},     {"4294967296", 0}, {"4294967303", 0}, {"abc", 0},  {"\n7", 0},  {"++7", 0},
  };
  for (const auto& [text, channel] : cases) {
    EXPECT_EQ(ReadChannel(text), channel) << '"' << text << '"';
  }
}

TEST(ProgramArgumentsTest, TheOneStringWhereTheSystemGivesOneElseArgv) {
  struct CommandLine : platform::PlatformWrapper {
    std::optional<std::string> line;
    // std::nullopt stands for a system that gives no one string, so ProgramArguments must fall
    // back to argv.
    std::optional<std::string> RawCommandLine() override { return line; }
  };
  std::string a0 = "/opt/zapline/zapline", a1 = "Living Room", a2 = "3";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  const struct {
    const char* label;
    std::optional<std::string> line;
    int argc;
    std::vector<std::string> expected;
  } cases[] = {
      {"split by the rules, the program dropped",
       "\"C:\\Program Files\\zapline.exe\" Roku1 \"Living Room\" 3",
       3,
       {"Roku1", "Living Room", "3"}},
      {"the line wins over argv", "zapline.exe", 3, {}},
      {"an empty line", "", 3, {}},
      {"argv as delivered, the program dropped", std::nullopt, 3, {"Living Room", "3"}},
      {"no argv at all", std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    CommandLine platform;
    platform.line = c.line;
    platform::ScopedPlatform scoped(platform);
    EXPECT_EQ(ProgramArguments(c.argc, argv), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace zapline
