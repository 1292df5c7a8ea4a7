/*
 * Tests for SettingsFile: how text is split into sections and entries, how the layout is written
 * back, case-folded first-match lookups, number forms and limits, stores that replace, append or
 * refuse, and file handling through an in-memory platform with injected faults. Most tests are
 * tables of cases run in one loop, with each case's label streamed into its failure messages. The
 * disk tests read InMemory's path counters to see which reads and writes reached the platform.
 * They set fault switches just before the call meant to fail, so that earlier steps still succeed.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/settings_test_support.h"

namespace zapline {

// Readable failure messages for the document's parts.
void PrintTo(const SettingsFile::Entry& entry, std::ostream* out) {
  *out << "{\"" << entry.name << "\", \"" << entry.value << "\"}";
}

// Googletest finds PrintTo through argument-dependent lookup, so these overloads sit in zapline,
// where Section and Entry are declared, and not in the anonymous namespace. The "leading " marker
// tells the leading comment section apart from a header, because both print inside brackets.
void PrintTo(const SettingsFile::Section& section, std::ostream* out) {
  *out << (section.leadingComment ? "leading " : "") << "[" << section.name << "]";
  for (const SettingsFile::Entry& entry : section.entries) {
    *out << ' ';
    // Each entry prints as {"name", "value"}, so empty names and values stay visible in a failure
    // message.
    PrintTo(entry, out);
  }
}

namespace {

using namespace std::literals;
using settings_test::Crlf;
using settings_test::InMemory;
using Entry = SettingsFile::Entry;
using Section = SettingsFile::Section;

// The three bytes that FromText recognises as a byte-order mark. They are only recognised at the
// very start of the first line.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// ---- Reading -------------------------------------------------------------

TEST(SettingsFileReadTest, EveryLineEndEndsALine) {
  // Every case must normalise to these same three lines. ToText ends each line with CR LF, however
  // the input ended its lines.
  const std::string expected = Crlf({"[S]", "a=1", "b=2"});
  const struct {
    const char* label;
    std::string_view text;
  } cases[] = {
      {"CR LF", "[S]\r\na=1\r\nb=2\r\n"},
      {"LF only", "[S]\na=1\nb=2\n"},
      {"CR only", "[S]\ra=1\rb=2\r"},
      {"mixed", "[S]\ra=1\nb=2\r\n"},
      {"no line end after the last line", "[S]\r\na=1\r\nb=2"},
      {"LF CR is two line ends", "[S]\n\ra=1\n\rb=2"},
      {"CR CR LF is two line ends", "[S]\r\r\na=1\r\r\nb=2"},
  };
  // In the "LF CR" and "CR CR LF" cases, the extra line end yields an empty line, which FromText
  // skips. So each still reads as a header and two entries.
  for (const auto& c : cases) {
    const SettingsFile document = SettingsFile::FromText(c.text);
    EXPECT_EQ(document.ToText(), expected) << c.label;
    // Reading the last key checks that it became an entry even when no line end follows it.
    EXPECT_EQ(document.ReadText("S", "b", "none"), "2") << c.label;
  }
}

TEST(SettingsFileReadTest, SortsLinesIntoSectionsAndEntries) {
  // One text drives each branch of FromText. Its first non-blank line is a comment, so it opens
  // the leading comment section, and the lines up to the first header join it. Only the first and
  // last byte decide whether a line is a header. So "[One] ; living room" is no header, and in
  // "[a]b]" the inner "]" is kept.
  const std::string text =
      " \t; top comment \x01\r\n"  // control bytes count as blanks
      "AppID=1\r\n"
      "lonely above\r\n"
      "[One]\r\n"
      "; note\r\n"
      "  key = a=b;c  \r\n"
      "lonely line\r\n"
      "#hash=1\r\n"
      "=v\r\n"
      "k=\r\n"
      "\r\n"
      "   \r\n"
      "\t[ Two ]\r\n"
      "[]\r\n"
      "[One]\r\n"
      "[One] ; living room\r\n"
      "[a]b]\r\n"
      "\xC3\xA9=\xA0\r\n"  // bytes from 0x80 up are no blanks
      "[;x]\r\n";
  // A line splits at its first "=", so "a=b;c" keeps its "=" and ";". Blanks inside brackets stay,
  // as in " Two ". The repeated "[One]" becomes a second section rather than merging with the
  // first. "#hash" is an ordinary key, because only ";" marks a comment.
  const std::vector<Section> expected = {
      {"; top comment", true, {{"AppID", "1"}, {"", "lonely above"}}},
      {"One",
       false,
       {{"; note", ""},
        {"key", "a=b;c"},
        {"", "lonely line"},
        {"#hash", "1"},
        {"", "v"},
        {"k", ""}}},
      {" Two ", false, {}},
      {"", false, {}},
      {"One", false, {{"", "[One] ; living room"}}},
      {"a]b", false, {{"\xC3\xA9", "\xA0"}}},
      {";x", false, {}},
  };
  const SettingsFile document = SettingsFile::FromText(text);
  // The defaulted operator== compares name, flag and entries in order, so the whole parse is
  // checked at once.
  EXPECT_EQ(document.Sections(), expected);
  EXPECT_EQ(document.ByteOrderMark(), "");
}

// A line above the first header is kept only when a comment line has already opened the leading
// section. The check goes by whether any section exists yet, not by where the line sits.
TEST(SettingsFileReadTest, LinesAboveTheFirstHeaderNeedACommentBeforeThem) {
  const struct {
    const char* label;
    std::string_view text;
    std::vector<Section> expected;
  } cases[] = {
      {"no comment: dropped", "AppID=1\r\n[S]\r\nk=v", {{"S", false, {{"k", "v"}}}}},
      {"comment first: kept",
       ";c\r\nAppID=1\r\n[S]",
       {{";c", true, {{"AppID", "1"}}}, {"S", false, {}}}},
      {"only what follows the comment is kept",
       "AppID=1\r\n;c\r\nk=2\r\n;d",
       {{";c", true, {{"k", "2"}, {";d", ""}}}}},
      {"a comment below a header is an entry", "[S]\r\n;c", {{"S", false, {{";c", ""}}}}},
  };
  // In the third case, "AppID=1" is dropped because no section exists yet. ";d" becomes an entry
  // because by then the leading section exists.
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsFile::FromText(c.text).Sections(), c.expected) << c.label;
  }
}

TEST(SettingsFileReadTest, ByteOrderMarkIsKeptOnlyAtTheStart) {
  const struct {
    const char* label;
    std::string text;
    std::string_view mark;
    std::string written;
  } cases[] = {
      {"before a header", std::string(kBom) + "[S]\r\nk=v", kBom,
       std::string(kBom) + Crlf({"[S]", "k=v"})},
      {"before blanks and a header", std::string(kBom) + " \t[S]\nk=v", kBom,
       std::string(kBom) + Crlf({"[S]", "k=v"})},
      {"on an empty first line", std::string(kBom) + "\r\n[S]\r\nk=v", kBom,
       std::string(kBom) + Crlf({"[S]", "k=v"})},
      {"before a leading comment", std::string(kBom) + ";c\r\n[S]", kBom,
       std::string(kBom) + Crlf({";c", "[S]"})},
      {"on a later line it is part of the line", "[S]\r\n" + std::string(kBom) + "k=v", "",
       Crlf({"[S]", std::string(kBom) + "k=v"})},
      {"two bytes of it are no mark", "\xEF\xBB[S]", "", ""},
      {"a mark alone writes no line", std::string(kBom), kBom, ""},
  };
  // In "two bytes of it are no mark", the line starts with 0xEF, neither "[" nor ";", and comes
  // before any section, so it is dropped and nothing is written. A mark with no lines writes
  // nothing, because ToText adds the mark only when it has lines.
  for (const auto& c : cases) {
    const SettingsFile document = SettingsFile::FromText(c.text);
    EXPECT_EQ(document.ByteOrderMark(), c.mark) << c.label;
    EXPECT_EQ(document.ToText(), c.written) << c.label;
  }
}

// ---- Writing -------------------------------------------------------------

TEST(SettingsFileWriteTest, NormalisesTheLayout) {
  // ToText puts one empty line between sections, none after the last, and none after the leading
  // comment section. A nameless entry is written as "=" followed by its value.
  const struct {
    const char* label;
    std::string_view text;
    std::string written;
  } cases[] = {
      {"empty document", "", ""},
      {"nothing under a header survives", "k=1\r\nlonely", ""},
      {"one empty line between sections, none after the last",
       "[A]\r\n\r\n\r\na=1\r\n[B]\r\nb=2\r\n\r\n\r\n", Crlf({"[A]", "a=1", "", "[B]", "b=2"})},
      {"empty sections", "[A]\r\n[B]\r\n[C]", Crlf({"[A]", "", "[B]", "", "[C]"})},
      {"no empty line after the leading comment section", ";c\r\nk=1\r\n\r\n[A]\r\n[B]",
       Crlf({";c", "k=1", "[A]", "", "[B]"})},
      {"leading comment section alone", ";c", Crlf({";c"})},
      {"blanks at the ends and around = go", "[A] \r\n  k  =  v  \r\n\t; c \t",
       Crlf({"[A]", "k=v", "; c"})},
      {"a line without = gains one", "[A]\r\nlonely line", Crlf({"[A]", "=lonely line"})},
      {"an empty name and value", "[A]\r\n=", Crlf({"[A]", "="})},
      {"nameless lines in the leading comment section", ";c\r\nlonely", Crlf({";c", "=lonely"})},
      {"a header named like a comment keeps its brackets", "[;x]\r\nk=1", Crlf({"[;x]", "k=1"})},
      {"brackets keep what stands inside them", "[ A ]\r\n[]", Crlf({"[ A ]", "", "[]"})},
  };
  // The second check reads the written text and writes it again, expecting the same bytes. Write
  // depends on this, because it rebuilds the document from its own output.
  for (const auto& c : cases) {
    const std::string written = SettingsFile::FromText(c.text).ToText();
    EXPECT_EQ(written, c.written) << c.label;
    // What was written reads back as the same document.
    EXPECT_EQ(SettingsFile::FromText(written).ToText(), written) << c.label;
  }
}

// ---- Finding a value -----------------------------------------------------

TEST(SettingsFileFindTest, FirstMatchWithAsciiCaseFolding) {
  // This document holds two sections that differ only in letter case, plus values built to probe
  // quote stripping. It also has a comment entry, a nameless entry, and sections named with
  // non-ASCII bytes, an empty name and a comment-like name.
  const SettingsFile document = SettingsFile::FromText(
      ";top\r\n"
      "k=in the leading comment section\r\n"
      "[Roku1]\r\n"
      "AppID=first\r\n"
      "appid=second key\r\n"
      "Empty=\r\n"
      "; note\r\n"
      "nameless\r\n"
      "DQ=\"bob\"\r\n"
      "SQ='12345'\r\n"
      "Lone=\"\r\n"
      "LoneSingle='\r\n"
      "Mixed=\"x'\r\n"
      "Inner=\" a \"\r\n"
      "Only=\"\"\r\n"
      "Open=\"abc\r\n"
      "Bang= !edge! \r\n"
      "[ROKU1]\r\n"
      "AppID=second section\r\n"
      "Other=second section\r\n"
      "[\xC3\xA9]\r\n"
      "k=accented\r\n"
      "[]\r\n"
      "k=empty section name\r\n"
      "[;c]\r\n"
      "k=comment section name\r\n");
  // Every lookup passes "default", so a result of "default" means nothing was found. An empty
  // result means an entry with an empty value was found.
  const struct {
    const char* label;
    std::string_view section;
    std::string_view key;
    std::string_view expected;
  } cases[] = {
      {"exact names", "Roku1", "AppID", "first"},
      {"letter case folded", "rOKU1", "APPID", "first"},
      {"only the first section is searched", "Roku1", "Other", "default"},
      {"missing key", "Roku1", "Missing", "default"},
      {"missing section", "Roku2", "AppID", "default"},
      {"lengths must agree", "Roku1", "AppID ", "default"},
      {"an empty value is no default", "Roku1", "Empty", ""},
      {"double quotes come off", "Roku1", "DQ", "bob"},
      {"single quotes come off", "Roku1", "SQ", "12345"},
      {"a lone double quote stays", "Roku1", "Lone", "\""},
      {"a lone single quote stays", "Roku1", "LoneSingle", "'"},
      {"unmatched quotes stay", "Roku1", "Mixed", "\"x'"},
      {"blanks inside quotes stay", "Roku1", "Inner", " a "},
      {"two quotes give an empty text", "Roku1", "Only", ""},
      {"an opening quote alone stays", "Roku1", "Open", "\"abc"},
      {"the first byte above a blank stays at either end", "Roku1", "Bang", "!edge!"},
      {"a comment name finds nothing", "Roku1", "; note", "default"},
      {"an empty key finds nothing", "Roku1", "", "default"},
      {"non-ASCII bytes are not folded", "\xC3\x89", "k", "default"},
      {"non-ASCII bytes match themselves", "\xC3\xA9", "k", "accented"},
      {"an empty section name finds nothing", "", "k", "default"},
      {"a comment section name finds nothing", ";c", "k", "default"},
      {"the leading comment section is never found", ";top", "k", "default"},
  };
  // The "Lone" and "LoneSingle" values are one byte long and fail the two-byte minimum for quote
  // stripping. "Bang" shows that "!" (0x21) is the first byte trimming keeps. The non-ASCII
  // section names differ in a byte above 0x7F, which folding leaves alone.
  for (const auto& c : cases) {
    EXPECT_EQ(document.ReadText(c.section, c.key, "default"), c.expected) << c.label;
  }
}

// ---- Numbers ---------------------------------------------------------------

TEST(SettingsFileNumberTest, FormsAndLimits) {
  // `value` is a std::string, so values built with the s literal keep their embedded NUL bytes and
  // their full length.
  struct Case {
    std::string label;
    std::string value;  // as it stands after "n="
    std::int32_t expected;
  };
  // ReadNumber takes each form to a magnitude, then checks it. Decimal may reach 2147483647, or
  // 2147483648 when negative. Other bases may reach 0xFFFFFFFF. For "-$FFFFFFFF", the bits are 0 -
  // 0xFFFFFFFF = 1. For "-$80000000", they are 0 - 0x80000000 = 0x80000000, which is INT32_MIN.
  // Reading trims blanks from the value, so blanks reach the number reader only inside quotes.
  std::vector<Case> cases = {
      {"decimal", "2000", 2000},
      {"plus sign", "+2000", 2000},
      {"leading zeros", "02000", 2000},
      {"dollar hex", "$7D0", 2000},
      {"0x hex", "0x7d0", 2000},
      {"0X hex", "0X7D0", 2000},
      {"x hex", "x7d0", 2000},
      {"X hex", "X7D0", 2000},
      {"octal", "&3720", 2000},
      {"binary", "%11111010000", 2000},
      {"in quotes", "\"2000\"", 2000},
      {"blanks before it, kept by quotes", "' \t2000'", 2000},
      {"NUL after the digits ends the number", "3000\0zz"s, 3000},
      {"zero", "0", 0},
      {"minus zero", "-0", 0},
      {"negative", "-5", -5},
      {"largest decimal", "2147483647", 2147483647},
      {"smallest decimal", "-2147483648", INT32_MIN},
      {"hex all ones is -1", "$FFFFFFFF", -1},
      {"octal all ones is -1", "&37777777777", -1},
      {"binary all ones is -1", "%11111111111111111111111111111111", -1},
      {"hex top bit", "$80000000", INT32_MIN},
      {"sign applies after the bits", "-$FFFFFFFF", 1},
      {"sign of the smallest wraps", "-$80000000", INT32_MIN},
      {"blank inside", "2 000", 42},
      {"unit after it", "2000ms", 42},
      {"hex digits without a prefix", "7D0", 42},
      {"thousands separator", "2,000", 42},
      {"empty", "", 42},
      {"sign alone", "-", 42},
      {"prefix alone", "0x", 42},
      {"blank after it, kept by quotes", "'2000 '", 42},
      {"NUL before any digit, kept by quotes",
       "'\0"
       "1'"s,
       42},
      {"decimal above the limit", "2147483648", 42},
      {"decimal below the limit", "-2147483649", 42},
      {"hex above 32 bits", "$100000000", 42},
      {"octal above 32 bits", "&40000000000", 42},
      {"far too large", "99999999999999999999999999", 42},
      {"a fraction", "3.5", 42},
  };
  // 251 zeros plus four digits make 255 bytes, which must still read as 2000. One more zero makes
  // 256, which must fall back to the default through the kShortTextLimit check.
  cases.push_back({"255 bytes", std::string(251, '0') + "2000", 2000});
  cases.push_back({"256 bytes", std::string(252, '0') + "2000", 42});
  for (const Case& c : cases) {
    // Each value is placed in a one-section document as the line "n=<value>".
    const SettingsFile document = SettingsFile::FromText("[S]\r\nn=" + c.value + "\r\n");
    EXPECT_EQ(document.ReadNumber("S", "n", 42), c.expected) << c.label;
  }
  // With no key, ReadText yields its empty default. ReadNumber rejects that, as it does the
  // "empty" case above, and returns 42.
  const SettingsFile empty = SettingsFile::FromText("[S]");
  EXPECT_EQ(empty.ReadNumber("S", "n", 42), 42) << "missing key";
}

// ---- Storing -------------------------------------------------------------

TEST(SettingsFileStoreTest, ReplacesInPlaceOrAppends) {
  // The value is always "new". The second case shows that a store keeps the existing entry's
  // spelling "k" under section "[A]", even though it was looked up as "a" and "K".
  const struct {
    const char* label;
    std::string before;
    std::string_view section;
    std::string_view key;
    std::string after;
  } cases[] = {
      {"replaces in place", Crlf({"[A]", "k=1", "x=2"}), "A", "k", Crlf({"[A]", "k=new", "x=2"})},
      {"replaces the first key of the first section, spelled as it was",
       Crlf({"[A]", "k=1", "k=2", "[a]", "k=3"}), "a", "K",
       Crlf({"[A]", "k=new", "k=2", "", "[a]", "k=3"})},
      {"appends after all the section holds", Crlf({"[A]", "x=1", ";c", "lonely", "[B]", "y=2"}),
       "A", "k", Crlf({"[A]", "x=1", ";c", "=lonely", "k=new", "", "[B]", "y=2"})},
      {"a comment of the key's name is not the key", Crlf({"[A]", ";k=1"}), "A", "k",
       Crlf({"[A]", ";k=1", "k=new"})},
      {"new section at the end", Crlf({"[A]", "x=1"}), "B", "k",
       Crlf({"[A]", "x=1", "", "[B]", "k=new"})},
      {"new section in an empty document", "", "B", "k", Crlf({"[B]", "k=new"})},
      {"new section after the leading comment section", Crlf({";c", "x=1"}), "B", "k",
       Crlf({";c", "x=1", "[B]", "k=new"})},
      {"the byte-order mark goes in front", std::string(kBom) + "dropped", "B", "k",
       std::string(kBom) + Crlf({"[B]", "k=new"})},
      {"a header with text after it is no header",
       Crlf({"[Roku0]", "[Roku1] ; living room", "k=1"}), "Roku1", "k",
       Crlf({"[Roku0]", "=[Roku1] ; living room", "k=1", "", "[Roku1]", "k=new"})},
  };
  // These documents come from FromText and own no file. Write therefore skips the platform and
  // returns true, but still rebuilds the document from the text it produced.
  for (const auto& c : cases) {
    SettingsFile document = SettingsFile::FromText(c.before);
    ASSERT_TRUE(document.StoreText(c.section, c.key, "new")) << c.label;
    EXPECT_EQ(document.ToText(), c.after) << c.label;
    // The read-back also covers the case where a header with trailing text turned into a nameless
    // entry, so the store had to add a real "[Roku1]" section.
    EXPECT_EQ(document.ReadText(c.section, c.key, "default"), "new") << c.label;
  }
}

// Each name is refused before the document changes. Such a name either could never match a later
// lookup, so every store would add another copy, or it would break the file's lines.
TEST(SettingsFileStoreTest, RefusesNamesThatCouldNotBeFoundAgain) {
  const struct {
    const char* label;
    std::string_view section;
    std::string_view key;
  } cases[] = {
      {"empty section name", "", "k"},
      {"comment section name", ";S", "k"},
      {"CR in the section name", "S\rT", "k"},
      {"LF in the section name", "S\n", "k"},
      {"empty key", "S", ""},
      {"comment key", "S", ";k"},
      {"= in the key", "S", "k=x"},
      {"blank before the key", "S", " k"},
      {"tab after the key", "S", "k\t"},
      {"line end in the key", "S", "k\r\nj"},
      {"key that could start a header", "S", "[k"},
  };
  // The "[;S]" section in the starting text can never be found. A store to ";S" would otherwise
  // append yet another section each time.
  const std::string before = Crlf({"[S]", "x=1", "", "[;S]", "k=1"});
  for (const auto& c : cases) {
    SettingsFile document = SettingsFile::FromText(before);
    EXPECT_FALSE(document.StoreText(c.section, c.key, "v")) << c.label;
    // Put returns false before Write, so not even the rebuild runs, and the text stays byte for
    // byte the same.
    EXPECT_EQ(document.ToText(), before) << c.label;
  }
}

TEST(SettingsFileStoreTest, NumbersAreStoredAsDecimalDigits) {
  const struct {
    std::uint32_t value;
    std::string_view text;
  } cases[] = {
      {0, "0"}, {150, "150"}, {2000, "2000"}, {65535, "65535"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    // The entry starts in hex. StoreNumber replaces its value in place with the decimal digits of
    // the unsigned value.
    SettingsFile document = SettingsFile::FromText("[S]\r\nn=$7D0");
    ASSERT_TRUE(document.StoreNumber("S", "n", c.value));
    EXPECT_EQ(document.ToText(), "[S]\r\nn=" + std::string(c.text) + "\r\n") << c.text;
  }
}

// Write rebuilds the document from the written line "k= padded\t". Trimming on reading drops the
// blank and the tab, so memory holds what a later Open would see.
TEST(SettingsFileStoreTest, DocumentIsWhatTheWrittenTextReadsAs) {
  SettingsFile document = SettingsFile::FromText("[S]\r\nlonely");
  ASSERT_TRUE(document.StoreText("S", "k", " padded\t"));
  // Blanks at the line's end are trimmed on reading, and the nameless line
  // came back as an entry with an empty name.
  EXPECT_EQ(document.ReadText("S", "k", "default"), "padded");
  // The nameless entry was written as "=lonely" and read back with an empty name, so it keeps the
  // same form.
  const std::vector<Section> expected = {{"S", false, {{"", "lonely"}, {"k", "padded"}}}};
  EXPECT_EQ(document.Sections(), expected);
}

// ---- The file through the platform -----------------------------------------

TEST(SettingsFileDiskTest, OpeningAMissingFileCreatesNothing) {
  InMemory disk;
  {
    // The inner scope destroys the document before the checks, showing that nothing is written
    // when it goes away either.
    const SettingsFile document = SettingsFile::Open(disk.path);
    EXPECT_FALSE(document.Unreadable());
    EXPECT_TRUE(document.Sections().empty());
  }
  // Open with kNotFound leaves the document empty and creates nothing, yet the document still owns
  // the path for later stores.
  EXPECT_FALSE(disk.Exists());
  EXPECT_TRUE(disk.counting.storedPaths.empty());
}

TEST(SettingsFileDiskTest, EveryStoreWritesTheWholeFileOnce) {
  InMemory disk;
  const std::string& path = disk.path;
  // The file uses LF line ends, blanks around "=" and extra empty lines. The first store rewrites
  // all of it in the normalised CR LF layout.
  disk.Put("; mine\nkeep=1\n[A]\nx = 1\n\n\n[B]\ny=2");

  SettingsFile document = SettingsFile::Open(path);
  // The file is read once, by Open. Stores never read it again.
  EXPECT_EQ(disk.counting.readPaths, std::vector<std::string>{path});
  EXPECT_TRUE(disk.counting.storedPaths.empty()) << "opening writes nothing";

  ASSERT_TRUE(document.StoreText("A", "x", "9"));
  // One store gives exactly one whole-file write to the same path.
  EXPECT_EQ(disk.counting.writtenPaths, std::vector<std::string>{path});
  EXPECT_EQ(disk.Get(), Crlf({"; mine", "keep=1", "[A]", "x=9", "", "[B]", "y=2"}));

  // Section C does not exist yet, so it is appended after B with one empty line between them.
  ASSERT_TRUE(document.StoreNumber("C", "n", 7));
  EXPECT_EQ(disk.counting.writtenPaths, (std::vector<std::string>{path, path}));
  EXPECT_EQ(disk.Get(),
            Crlf({"; mine", "keep=1", "[A]", "x=9", "", "[B]", "y=2", "", "[C]", "n=7"}));
  // After the rebuild in Write, the document's text and the file's bytes agree.
  EXPECT_EQ(document.ToText(), disk.Get());
  EXPECT_EQ(SettingsFile::Open(path).ReadNumber("C", "n", 0), 7);
  // Only the settings file remains in memory, so a replacing write leaves no other name behind.
  EXPECT_EQ(disk.memory.Names(), std::vector<std::string>{"zapline.ini"});
}

// A read that fails at once and one that fails part way are alike: what
// came in before the failure is no file, and no store may write over it.
TEST(SettingsFileDiskTest, AnUnreadableFileIsNeverWritten) {
  const std::string before = "[A]\r\nx=1\r\n";
  const struct {
    const char* label;
    void (*fault)(testing::FaultyPlatform&);
  } cases[] = {
      {"every read fails", [](testing::FaultyPlatform& f) { f.failReads = true; }},
      {"the read fails after four bytes", [](testing::FaultyPlatform& f) { f.readsFailAfter = 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InMemory disk;
    disk.Put(before);
    // The fault is switched on after Put, so the file holds its full contents and only Open's read
    // fails.
    c.fault(disk.faults);

    // Either kind of fault makes Open see kFailed, which sets unreadable_ and leaves the document
    // empty.
    SettingsFile document = SettingsFile::Open(disk.path);
    EXPECT_TRUE(document.Unreadable());
    EXPECT_TRUE(document.Sections().empty());
    EXPECT_EQ(document.ReadText("A", "x", "default"), "default");
    // Put refuses at once when unreadable_ is set, so neither store reaches Write or the platform.
    EXPECT_FALSE(document.StoreText("A", "x", "2"));
    EXPECT_FALSE(document.StoreNumber("B", "n", 3));
    EXPECT_TRUE(disk.counting.storedPaths.empty());
    EXPECT_EQ(disk.Get(), before);
  }
  // The same file read whole is the document.
  InMemory disk;
  disk.Put(before);
  // The failure point equals the file's size, so the whole file arrives before any failure and
  // Open reads it normally.
  disk.faults.readsFailAfter = before.size();
  EXPECT_EQ(SettingsFile::Open(disk.path).ReadText("A", "x", "default"), "1");
}

// A write that fails, at once or part way through, leaves the file as it
// was and no temporary file beside it; the document keeps the value, so
// that the next store that succeeds carries it into the file.
TEST(SettingsFileDiskTest, AFailedWriteKeepsTheValueForTheNextStore) {
  const struct {
    const char* label;
    const char* before;  // null: no file yet
    void (*fault)(testing::FaultyPlatform&);
  } cases[] = {
      {"no file yet, the disk is full", nullptr,
       [](testing::FaultyPlatform& f) { f.failWrites = true; }},
      {"no file yet, the write stops after three bytes", nullptr,
       [](testing::FaultyPlatform& f) { f.writesFailAfter = 3; }},
      {"over a file, the write stops after three bytes", "[A]\r\nz=0\r\n",
       [](testing::FaultyPlatform& f) { f.writesFailAfter = 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InMemory disk;
    if (c.before != nullptr) disk.Put(c.before);
    // The fault is set after Open, so the read succeeds and only the following write fails.
    SettingsFile document = SettingsFile::Open(disk.path);

    c.fault(disk.faults);
    // ReplaceWholeFile fails, so StoreText returns false. Write still rebuilds the document from
    // the new text.
    EXPECT_FALSE(document.StoreText("A", "x", "1"));
    EXPECT_EQ(disk.memory.Get(disk.path), c.before != nullptr ? c.before : "(none)");
    const std::vector<std::string> names =
        c.before != nullptr ? std::vector<std::string>{"zapline.ini"} : std::vector<std::string>{};
    EXPECT_EQ(disk.memory.Names(), names);
    // No completed write is counted, and the file and the names in memory stay as they were.
    EXPECT_TRUE(disk.counting.writtenPaths.empty());
    // The value lives on in memory even though the file never received it.
    EXPECT_EQ(document.ReadText("A", "x", "default"), "1");

    // Both fault switches are cleared, so the next write can complete.
    disk.faults.failWrites = false;
    disk.faults.writesFailAfter.reset();
    // The next store writes the whole document, so x, kept from the failed store, reaches the file
    // together with y.
    ASSERT_TRUE(document.StoreText("A", "y", "2"));
    EXPECT_EQ(disk.Get(), c.before != nullptr ? Crlf({"[A]", "z=0", "x=1", "y=2"})
                                              : Crlf({"[A]", "x=1", "y=2"}));
  }
}

}  // namespace
}  // namespace zapline
