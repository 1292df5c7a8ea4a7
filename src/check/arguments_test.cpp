/*
 * Runs zapline-check on wrong command lines. Each must end with status kCheckUsage, the error
 * after "zapline-check: " and then the usage text on the error stream, nothing on standard output
 * and no request sent. The tests also run --version and --help, and a --tune given before the
 * plain words. Last, each of the three argument places is given empty, and each such line must be
 * refused.
 */
#include "check/arguments.h"

#include <gtest/gtest.h>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

TEST(ArgumentsTest, CommandLine) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {"nothing", {}, "give the tuning device and the Roku's IP address."},
      {"only the device", {"Roku1"}, "give the tuning device and the Roku's IP address."},
      {"one too many",
       {"Roku1", "1.2.3.4", "1.2.3.5", "1.2.3.6"},
       "give the tuning device and the Roku's IP address."},
      {"an empty device", {"", "1.2.3.4"}, "an argument is empty."},
      {"--tune without a channel", {"Roku1", "1.2.3.4", "--tune"}, "--tune needs a channel."},
      {"--tune 0", {"Roku1", "1.2.3.4", "--tune", "0"}, "--tune needs a channel from 1 to 65535."},
      {"--tune 65536",
       {"Roku1", "1.2.3.4", "--tune", "65536"},
       "--tune needs a channel from 1 to 65535."},
      {"--tune abc",
       {"Roku1", "1.2.3.4", "--tune", "abc"},
       "--tune needs a channel from 1 to 65535."},
      {"--tune twice",
       {"Roku1", "1.2.3.4", "--tune", "3", "--tune", "4"},
       "--tune is given twice."},
      {"an unknown option", {"--bogus", "Roku1", "1.2.3.4"}, "unknown option --bogus."},
      {"--version with more", {"--version", "Roku1"}, "unknown option --version."},
      {"--find with more", {"--find", "Roku1", "1.2.3.4"}, "unknown option --find."},
      {"--gentuner twice",
       {"--gentuner", "--gentuner=/g.conf", "Roku1"},
       "--gentuner is given twice."},
      {"--gentuner= without a file", {"--gentuner=", "Roku1"}, "--gentuner= needs a file."},
      // The file gives the Roku's address: a third word is one too many.
      {"--gentuner with the Roku's address",
       {"--gentuner", "Roku1", "1.2.3.4", "1.2.3.5"},
       "with --gentuner, give the tuning device and SageTV's address only."},
      {"--gentuner, a tune of no device",
       {"--gentuner", "--tune", "5"},
       "--tune needs a tuning device."},
      {"--gentuner, an empty device", {"--gentuner", ""}, "an argument is empty."},
  };
  for (const Case& c : cases) {
    // A fresh Home for each case keeps one case's errors out of the next one's comparison.
    Home home;
    const Outcome outcome = RunCheck(home, c.arguments);
    EXPECT_EQ(outcome.status, kCheckUsage) << c.label;
    EXPECT_EQ(home.errors, "zapline-check: " + c.error + "\r\n" + kCheckUsageText) << c.label;
    EXPECT_EQ(outcome.output, "") << c.label;
    EXPECT_TRUE(outcome.requests.empty()) << c.label;
  }
  Home home;
  const Outcome version = RunCheck(home, {"--version"});
  EXPECT_EQ(version.status, kCheckPassed);
  EXPECT_EQ(version.output, "zapline-check 1.2.3\r\n");
  Home helped;
  const Outcome help = RunCheck(helped, {"--help"});
  EXPECT_EQ(help.status, kCheckPassed);
  // Help is no error: the usage text goes to standard output, status passes, and the error stream
  // stays empty.
  EXPECT_EQ(help.output, kCheckUsageText);
  EXPECT_EQ(helped.errors, "");
  // The tune may stand anywhere; a channel is read as zapline reads one.
  Home anywhere;
  TuneBox box(anywhere);
  // The channel "0x2" is read as 2, and --tune before the device and address still counts.
  const Outcome first = RunCheck(anywhere, {"--tune", "0x2", "Roku1", kRoku});
  EXPECT_EQ(first.status, kCheckPassed) << Dump(first);
  EXPECT_TRUE(Has(first, "Tuning channel 2 as zapline would, with the stored waits:"))
      << Dump(first);
}

// Each of the three places may be given empty, and each so given is
// refused before anything is asked.
TEST(ArgumentsEmptyTest, AnEmptyArgumentInAnyPlaceIsRefused) {
  // Covers each place empty, in both the two-word and the three-word form.
  const std::vector<std::string> cases[] = {{"", "1.2.3.4"},
                                            {"Roku1", ""},
                                            {"", "1.2.3.4", "1.2.3.5"},
                                            {"Roku1", "", "1.2.3.5"},
                                            {"Roku1", "1.2.3.4", ""}};
  for (const auto& arguments : cases) {
    Home home;
    const Outcome outcome = RunCheck(home, arguments);
    // Cases are labelled by their word count, since the arguments themselves hold empty texts.
    EXPECT_EQ(outcome.status, kCheckUsage) << arguments.size();
    EXPECT_EQ(home.errors,
              std::string("zapline-check: an argument is empty.\r\n") + kCheckUsageText)
        << arguments.size();
    EXPECT_TRUE(outcome.requests.empty());
  }
}

}  // namespace
}  // namespace zapline::testing
