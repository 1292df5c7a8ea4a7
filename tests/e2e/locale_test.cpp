// The time stamps of a run under a regional setting other than C: day names
// from the locale, and the separators its system gives.
#include <ctime>

#include "e2e.h"
#include "support/locales.h"
#include "support/test_constants.h"

namespace zapline::testing {
namespace {

// Today's day of the week, 0 for Sunday.
int WeekDay() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return parts.tm_wday;
}

TEST(LocaleTest, AGermanUserGetsGermanDayNames) {
  const auto folder = GeneratedLocale("de_DE.UTF-8");
  if (!folder) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
  ProgramFolder program;
  program.SetEnvironment("LOCPATH", *folder);
  program.SetEnvironment("LC_ALL", "de_DE.UTF-8");
  const int dayBefore = WeekDay();
  const ProgramResult result = program.Run({"Roku1", "3", kNowhere});
  const int dayAfter = WeekDay();
  ASSERT_EQ(result.exitStatus, 0);

  static const char* const kDays[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  // Linux has no separator of its own for dates and times; Windows takes
  // the first character of the user's, which for German is "." and ":".
  const std::string date = WindowsProgram() ? "\\." : "/";
  // Wine's German names end in a full stop ("Mi."), Windows' and glibc's not.
  const std::string dayEnd = WindowsProgram() ? "\\.?" : "";
  const std::regex line(
      "(So|Mo|Di|Mi|Do|Fr|Sa)" + dayEnd + " (1[0-2]|[1-9])" + date + "(3[01]|[12][0-9]|[1-9])" +
      date + "[0-9]{4} (1[0-2]|[1-9]):[0-5][0-9]\\.[0-5][0-9][ap]m  Could not detect app ID\r\n");
  EXPECT_TRUE(std::regex_match(result.output, line)) << result.output;
  const std::string day = result.output.substr(0, 2);
  EXPECT_TRUE(day == kDays[dayBefore] || day == kDays[dayAfter]) << result.output;
  EXPECT_EQ(program.ReadFile("zapline.log"), result.output);
}

}  // namespace
}  // namespace zapline::testing
