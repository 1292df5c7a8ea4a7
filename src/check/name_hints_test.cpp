#include "check/name_hints.h"

#include <gtest/gtest.h>

namespace zapline {
namespace {

TEST(NameHintTest, NearlyTheDevice) {
  struct Case {
    const char* remote;
    const char* device;
    bool nearly;
  } cases[] = {
      {"Roku1", "Roku-1", true},
      {"Roku1", "Roku 1", true},
      {"LivingRoomRoku", "Living_Room.Roku", true},
      {"R\xC3\x96KU1", "r\xC3\xB6ku1", true},  // UTF-8 Ö and ö
      {"K\334CHE", "k\374che", true},          // Latin-1 Ü and ü
      // РОКУ, року
      {"\xD0\xA0\xD0\x9E\xD0\x9A\xD0\xA3", "\xD1\x80\xD0\xBE\xD0\xBA\xD1\x83", true},
      {"\xC4\xBDivingroom", "\xC4\xBEivingroom", true},  // Ľ, ľ: the small letter second
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x82\xC3\x93"
       "D\xC5\xB9",
       true},                          // Łódź, łÓDŹ: Latin Extended-A pairs
      {"\xC4\x80", "\xC4\x81", true},  // Ā, ā: the capital first
      {"\xC4\xB0"
       "x",
       "ix", false},  // İ has no pair here
      {"\xCE\xA1\xCE\x9F\xCE\x9A\xCE\xA5", "\xCF\x81\xCE\xBF\xCE\xBA\xCF\x85", true},  // ΡΟΚΥ, ροκυ
      {"\xCE\xA3", "\xCF\x83", true},                                                  // Σ, σ
      {"Roku\xFF"
       "1",
       "roku\xFF"
       "1",
       false},  // invalid UTF-8: bytes, and the watchdog takes it
      {"Roku\xFF"
       "1",
       "Roku\xDF"
       "1",
       false},                    // invalid UTF-8 stays byte for byte
      {"Roku1", "ROKU1", false},  // the watchdog's rule takes it already
      {"Roku1", "Roku2", false},
      {"Roku1", "Roku11", false},
      {"R\xC3\x96KU1", "roku1", false},  // another letter, not another case
      {"", "-", false},                  // nothing left to compare
      {"Roku\xC2\xA0"
       "1",
       "Roku1", true},  // a no-break space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearlyTheDevice(c.remote, c.device), c.nearly) << c.remote << " / " << c.device;
  }
}

// Three- and four-byte UTF-8, and the first and last letter of each range
// folded: a name that differs there only in case or in signs is nearly the
// device; a letter that has no pair here is not.
TEST(NameHintEdgesTest, LongerSequencesAndTheEdgesOfEachRange) {
  const struct {
    const char* label;
    const char* remote;
    const char* device;
    bool nearly;
  } cases[] = {
      {"an en dash, three bytes",
       "Roku\xE2\x80\x93"
       "1",
       "Roku1", true},
      {"the first and the last of the punctuation block",
       "\xE2\x80\x80Roku\xE2\x81\xAF"
       "1",
       "Roku1", true},
      {"an ideographic space",
       "Roku\xE3\x80\x80"
       "1",
       "Roku1", true},
      {"a byte order mark", "\xEF\xBB\xBFRoku1", "Roku1", true},
      {"a four-byte sign beside Cyrillic", "\xD0\xA0\xD0\x9E\xD0\x9A\xD0\xA3\xF0\x9F\x93\xBA",
       "\xD1\x80\xD0\xBE\xD0\xBA\xD1\x83\xF0\x9F\x93\xBA", true},
      {"A grave, the first of Latin-1's capitals", "\xC3\x80x", "\xC3\xA0x", true},
      {"Thorn, the last of them", "\xC3\x9Ex", "\xC3\xBEx", true},
      {"a times sign",
       "Roku\xC3\x97"
       "1",
       "Roku1", true},
      {"a division sign",
       "Roku\xC3\xB7"
       "1",
       "Roku1", true},
      {"Y with diaeresis", "\xC5\xB8x", "\xC3\xBFx", true},
      {"dotted capital I and dotless small i", "\xC4\xB0x", "\xC4\xB1x", false},
      {"L acute, the first small-second pair", "\xC4\xB9x", "\xC4\xBAx", true},
      {"N caron, the last of that run", "\xC5\x87x", "\xC5\x88x", true},
      {"Z caron, the last of the second run", "\xC5\xBDx", "\xC5\xBEx", true},
      {"Greek Alpha", "\xCE\x91x", "\xCE\xB1x", true},
      {"Greek Upsilon with dialytika, the last", "\xCE\xABx", "\xCF\x8Bx", true},
      {"Cyrillic A", "\xD0\x90x", "\xD0\xB0x", true},
      {"Cyrillic Ya, the last", "\xD0\xAFx", "\xD1\x8Fx", true},
      {"Cyrillic Ie grave, the first of the block", "\xD0\x80x", "\xD1\x90x", true},
      {"Cyrillic Dzhe, the last of the block", "\xD0\x8Fx", "\xD1\x9Fx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(NearlyTheDevice(c.remote, c.device), c.nearly) << c.label;
}

}  // namespace
}  // namespace zapline
