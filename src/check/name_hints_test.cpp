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

}  // namespace
}  // namespace zapline
