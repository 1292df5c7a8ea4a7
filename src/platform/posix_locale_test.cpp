// The Linux reading of the regional settings, on locales made for the test.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/system.h"
#include "support/locales.h"

namespace zapline::platform {
namespace {

// LOCPATH pointed at the generated locales for one test.
class ScopedLocalePath {
 public:
  explicit ScopedLocalePath(const std::string& path) {
    if (const char* old = std::getenv("LOCPATH")) saved_ = old;
    ::setenv("LOCPATH", path.c_str(), 1);
  }
  ~ScopedLocalePath() {
    if (saved_.empty()) {
      ::unsetenv("LOCPATH");
    } else {
      ::setenv("LOCPATH", saved_.c_str(), 1);
    }
  }

 private:
  std::string saved_;
};

TEST(PosixRegionalTest, DayNamesFromTheLocaleSeparatorsBuiltIn) {
  using Days = std::array<std::string, 7>;
  const struct {
    const char* locale;
    Days days;
  } cases[] = {
      {"de_DE.UTF-8", {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"}},
      // Its date format begins "%d.%m." and its time format "%H.%M.%S": the
      // separators must not come from there.
      {"fi_FI.UTF-8", {"su", "ma", "ti", "ke", "to", "pe", "la"}},
      // Its formats begin with multi-byte characters; a first byte of one
      // would be no text at all.
      {"ja_JP.UTF-8",
       {"\xE6\x97\xA5", "\xE6\x9C\x88", "\xE7\x81\xAB", "\xE6\xB0\xB4", "\xE6\x9C\xA8",
        "\xE9\x87\x91", "\xE5\x9C\x9F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const auto folder = testing::GeneratedLocale(c.locale);
    if (!folder) GTEST_SKIP() << "localedef cannot make " << c.locale;
    ScopedLocalePath path(*folder);
    const RegionalSettings settings = RegionalSettingsOfLocale(c.locale);
    EXPECT_EQ(settings.dayNames, c.days);
    EXPECT_EQ(settings.dateSeparator, "/");
    EXPECT_EQ(settings.timeSeparator, ":");
  }
}

TEST(PosixRegionalTest, TheCLocaleAndAMissingOneGiveTheBuiltInText) {
  const RegionalSettings c = RegionalSettingsOfLocale("C");
  EXPECT_EQ(c.dayNames,
            (std::array<std::string, 7>{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
  const RegionalSettings missing = RegionalSettingsOfLocale("xx_NOWHERE.UTF-8");
  for (const std::string& day : missing.dayNames) EXPECT_EQ(day, "");  // the built-in names apply
  EXPECT_EQ(missing.dateSeparator, "/");
  EXPECT_EQ(missing.timeSeparator, ":");
}

}  // namespace
}  // namespace zapline::platform
