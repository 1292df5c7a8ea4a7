/*
 * Tests the time stamp with built-in and regional names and separators, and the order and routing
 * of message lines. The moments are written as year, month, day, hour, minute, second and day of
 * week, as the expected stamps show.
 */
#include "base/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_platform.h"

namespace zapline {
namespace {

using platform::LocalTime;
using platform::RegionalSettings;

TEST(TimeStampTest, BuiltInNamesAndSeparators) {
  const RegionalSettings none;
  // Covers both ends of the am/pm switch, midnight as 12am, noon as 12pm, and the first and last
  // day numbers, 0 (Sun) and 6 (Sat).
  const std::pair<LocalTime, const char*> cases[] = {
      {{2018, 7, 3, 14, 5, 9, 2}, "Tue 7/3/2018 2:05.09pm"},
      {{2019, 1, 1, 0, 0, 7, 2}, "Tue 1/1/2019 12:00.07am"},
      {{2019, 1, 1, 12, 0, 0, 2}, "Tue 1/1/2019 12:00.00pm"},
      {{2019, 1, 1, 13, 0, 0, 2}, "Tue 1/1/2019 1:00.00pm"},
      {{2019, 1, 1, 11, 59, 59, 2}, "Tue 1/1/2019 11:59.59am"},
      {{2020, 12, 31, 23, 45, 30, 4}, "Thu 12/31/2020 11:45.30pm"},
      {{2021, 2, 7, 9, 3, 4, 0}, "Sun 2/7/2021 9:03.04am"},
      {{2021, 2, 13, 1, 10, 0, 6}, "Sat 2/13/2021 1:10.00am"},
  };
  for (const auto& [moment, expected] : cases) {
    EXPECT_EQ(FormatTimeStamp(moment, none), expected) << expected;
  }
}

TEST(TimeStampTest, RegionalNamesAndSeparators) {
  RegionalSettings german;
  // Index 0 is Sunday, as in the built-in names.
  german.dayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  german.dateSeparator = ".";
  german.timeSeparator = ":";
  EXPECT_EQ(FormatTimeStamp({2018, 7, 3, 14, 5, 9, 2}, german), "Di 7.3.2018 2:05.09pm");

  RegionalSettings odd;  // only the first character of a separator counts
  odd.dayNames[1] = "lun.";
  odd.dateSeparator = "-/";
  odd.timeSeparator = "h";
  // "-/" gives '-' and "h" gives 'h'; the seconds still follow '.'.
  EXPECT_EQ(FormatTimeStamp({2018, 7, 2, 0, 5, 9, 1}, odd), "lun. 7-2-2018 12h05.09am");
  // A day without a name of its own takes the built-in one.
  EXPECT_EQ(FormatTimeStamp({2018, 7, 3, 0, 5, 9, 2}, odd), "Tue 7-3-2018 12h05.09am");
}

TEST(MessageLineTest, GoToConsoleFirstThenLog) {
  // The console and the log write into one list, so that the order of the
  // two copies of a line shows.
  std::vector<std::string> writes;
  // Overrides standard output so that console copies land in the shared list; the expected stamp
  // "Tue 7/3/2018 2:05.09pm" is the recording platform's clock.
  struct Console : testing::RecordingPlatform {
    std::vector<std::string>* writes = nullptr;
    bool WriteStdout(std::string_view bytes) override {
      writes->push_back("console " + std::string(bytes));
      return true;
    }
  } console;
  console.writes = &writes;
  // Overrides the log's Write so that its copies land in the same list, after the console's.
  struct Log : LogBuffer {
    std::vector<std::string>* writes = nullptr;
    bool Write(std::string_view bytes) override {
      writes->push_back("log " + std::string(bytes));
      return true;
    }
  } log;
  log.writes = &writes;
  platform::ScopedPlatform scoped(console);
  WriteLine(ShortMessage("  both"), &log, true);
  WriteConsoleLine("console only");
  WriteLogLine("log only", &log, true);
  // Logging off: nothing is written anywhere.
  WriteLogLine("never", &log, false);
  // Logging off still writes the console copy.
  WriteLine("console, log closed", &log, false);
  EXPECT_EQ(writes, (std::vector<std::string>{"console Tue 7/3/2018 2:05.09pm  both\r\n",
                                              "log Tue 7/3/2018 2:05.09pm  both\r\n",
                                              "console console only\r\n", "log log only\r\n",
                                              "console console, log closed\r\n"}));
  // A 300-byte text after the stamp is cut so that the whole message is 255 bytes.
  EXPECT_EQ(ShortMessage(std::string(300, 'x')).size(), 255u);
}

}  // namespace
}  // namespace zapline
