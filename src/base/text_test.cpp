/*
 * Tests the byte-text helpers case by case. They cover short-text cutting and joining, ASCII-only
 * case folding, every written-number form and its refusals, and NUL handling. They also cover
 * saturation past 32 and 64 bits, finding line ends, escaping control bytes and splitting lines.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zapline {
namespace {

TEST(ShortTextTest, CutsAtTheLimit) {
  EXPECT_EQ(ShortText(std::string(300, 'a')), std::string(255, 'a'));
  EXPECT_EQ(ShortText("abc"), "abc");
  // 250 bytes leave room for five, so "bcdefgh" keeps "bcdef".
  EXPECT_EQ(JoinShort({std::string(250, 'a'), "bcdefgh"}), std::string(250, 'a') + "bcdef");
  // A full first part leaves no room, and the second part is dropped whole.
  EXPECT_EQ(JoinShort({std::string(255, 'a'), "b"}), std::string(255, 'a'));
}

TEST(EqualIgnoringAsciiCaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualIgnoringAsciiCase("Roku1", "ROKU1"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("Roku1", "Roku"));
  // The two texts differ only in their second byte, 0xA9 against 0x89, which no ASCII fold
  // touches.
  EXPECT_FALSE(EqualIgnoringAsciiCase("\xC3\xA9", "\xC3\x89"));  // é and É differ
  EXPECT_FALSE(EqualIgnoringAsciiCase("[", "{"));                // 0x5B and 0x7B are no letters
  EXPECT_FALSE(EqualIgnoringAsciiCase("@", "`"));
}

TEST(ReadWrittenNumberTest, Forms) {
  struct Case {
    const char* text;
    bool valid;
    bool negative;
    int base;
    std::uint64_t magnitude;
  } cases[] = {
      {"7", true, false, 10, 7},    {" \t7", true, false, 10, 7},  {"+7", true, false, 10, 7},
      {"-7", true, true, 10, 7},    {"$1F", true, false, 16, 31},  {"x1f", true, false, 16, 31},
      {"X1f", true, false, 16, 31}, {"0x1f", true, false, 16, 31}, {"0X1F", true, false, 16, 31},
      {"%101", true, false, 2, 5},  {"&17", true, false, 8, 15},   {"0", true, false, 10, 0},
      {"007", true, false, 10, 7},  {"", false, false, 0, 0},      {"+", false, false, 0, 0},
      {"$", false, false, 0, 0},    {"0x", false, false, 0, 0},    {"7 ", false, false, 0, 0},
      {"7a", false, false, 0, 0},   {"%102", false, false, 0, 0},  {"&8", false, false, 0, 0},
      {"3.5", false, false, 0, 0},  {"+-7", false, false, 0, 0},   {"\n7", false, false, 0, 0},
  };
  // Only blanks and tabs before the number are skipped, so "\n7" fails, and so does a trailing
  // blank in "7 ". A lone prefix such as "$" or "0x" has no digit and fails too.
  for (const Case& c : cases) {
    const auto number = ReadWrittenNumber(c.text, false);
    // ASSERT stops the test at the first case whose validity is wrong, before the fields of an
    // empty optional are read.
    ASSERT_EQ(number.has_value(), c.valid) << '"' << c.text << '"';
    if (!number) continue;
    EXPECT_EQ(number->negative, c.negative) << c.text;
    EXPECT_EQ(number->base, c.base) << c.text;
    EXPECT_EQ(number->magnitude, c.magnitude) << c.text;
  }
}

TEST(ReadWrittenNumberTest, NulEndsTheDigitsOnlyWhenAsked) {
  // Built with its length so that the NUL and "zz" stay in the string; without stopAtNul, the NUL
  // is no digit and the read fails.
  const std::string text("12\0zz", 5);
  EXPECT_FALSE(ReadWrittenNumber(text, false).has_value());
  ASSERT_TRUE(ReadWrittenNumber(text, true).has_value());
  EXPECT_EQ(ReadWrittenNumber(text, true)->magnitude, 12u);
  // The literal is split so that "\0" and "1" stay two bytes; written together, "\01" would be a
  // single octal escape.
  EXPECT_FALSE(ReadWrittenNumber(std::string("\0"
                                             "1",
                                             2),
                                 true)
                   .has_value());
}

TEST(ReadWrittenNumberTest, HugeValuesStayAboveAnyLimit) {
  // Two hundred nines saturate at the cap instead of wrapping to some smaller value.
  const auto number = ReadWrittenNumber(std::string(200, '9'), false);
  ASSERT_TRUE(number.has_value());
  EXPECT_GT(number->magnitude, 4294967295u);
}

TEST(FindLineEndTest, FirstCrOrLfFromThePosition) {
  const struct {
    std::string text;
    std::size_t from;
    std::size_t expected;
  } cases[] = {
      {"", 0, std::string::npos},
      {"abc", 0, std::string::npos},
      {"a\rb\n", 0, 1},
      {"a\rb\n", 2, 3},
      {"a\nb", 1, 1},
      {"a\nb", 2, std::string::npos},
      {std::string("\0\r", 2), 0, 1},
      {"ab", 5, std::string::npos},
  };
  // A start position past the end, as 5 in "ab", finds nothing.
  for (const auto& c : cases)
    EXPECT_EQ(FindLineEnd(c.text, c.from), c.expected) << c.text << " from " << c.from;
}

TEST(EscapeControlsTest, ControlBytesShowAsHex) {
  // A terminal escape sequence comes out as visible text: ESC and BEL show as \x1B and \x07, and
  // the printable bytes between them stay.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, kept", "plain text, kept"},
      {"\x1B]0;OWNED\a\x1B[2J", "\\x1B]0;OWNED\\x07\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\n\t\x1F\x7F", "\\x0D\\x0A\\x09\\x1F\\x7F"},
      {" ~", " ~"},  // 0x20 and 0x7E stay
      {"K\xC3\xBC"
       "che \x80\xFF",
       "K\xC3\xBC"
       "che \x80\xFF"},  // UTF-8 and other high bytes stay
      {"", ""},
  };
  // The empty case shows that escaping adds nothing to an empty text.
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapeControls(text), shown) << shown;
}

// The same line ends as a body's lines (BodyLineSplitter), for the texts
// read whole: the settings file and a search answer.
TEST(SplitLinesTest, LineEnds) {
  // Lines are compared as views by content, so the case holding a NUL checks that a NUL does not
  // end a line.
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR: two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"\r", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {std::string_view("a\0b\nc", 5), {std::string_view("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << ::testing::PrintToString(std::string(c.text));
  }
  // The lines are views into the text itself.
  const std::string text = "ab\ncd";
  const std::vector<std::string_view> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 2u);
  // The second line starts at offset 3 of text itself, so the views point into the text and were
  // not copied.
  EXPECT_EQ(lines[1].data(), text.data() + 3);
}

// A number past 2^64 must not wrap round to a small one (a channel of
// 2^64 + 1 read as 1): in every base it stays above any 32-bit limit.
TEST(ReadWrittenNumberWrapTest, NumbersPastTwoToTheSixtyFourDoNotWrap) {
  // 18446744073709551617 is 2^64 + 1, which 64-bit wrapping would read as 1; each base's form of
  // such a value must stay saturated. The minus sign leaves the magnitude as large as the plus
  // form.
  for (const std::string& text : std::vector<std::string>{
           "18446744073709551616", "18446744073709551617", "36893488147419103233",
           "0x10000000000000001", "$10000000000000000", "&2000000000000000000001",
           "%1" + std::string(63, '0') + "1", "-18446744073709551617"}) {
    const auto number = ReadWrittenNumber(text, false);
    ASSERT_TRUE(number.has_value()) << text;
    EXPECT_GT(number->magnitude, 4294967295u) << text;
  }
}

}  // namespace
}  // namespace zapline
