// The built program's confirmed tune against the simulated box under load:
// the lines it writes and the channel that comes to play, step by step.
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "sim/options.h"
#include "sim/roku_box.h"

namespace zapline::testing {
namespace {

using sim::RokuBox;
using sim::SimOptions;

TEST(ConfirmedTuneProgramTest, EachStepAgainstABoxUnderLoad) {
  struct Case {
    const char* label;
    std::vector<std::string> sim;    // zapline-sim's options
    std::string settings;            // beyond AppID and the five waits
    std::vector<int> plays;          // the channels the box told
    std::vector<std::string> lines;  // in this order in the log, each a line's start
  } cases[] = {
      {"an early app",
       {"--launch-delay", "100"},
       "ConfirmTune=1\r\n",
       {5},
       {"<t>  Home screen in front on Roku1 after ", "<t>  Philo in front on Roku1 after ",
        "<t>  Tuning channel 5 on Roku1", "<t>  Philo plays channel 5 on Roku1 after "}},
      {"an app later than LaunchWaitTime",
       {"--launch-delay", "800", "--startup", "100", "--buffer", "100"},
       "ConfirmTune=1\r\n",
       {5},
       {"<t>  Philo in front on Roku1 after ", "<t>  Philo plays channel 5 on Roku1 after "}},
      {"the same without ConfirmTune",
       {"--launch-delay", "800"},
       "",
       {},
       {"<t>  Tuning channel 5"}},
      {"never in front",
       {"--launch-delay", "60000"},
       "ConfirmTune=1\r\nConfirmWaitTime=300\r\nTuneRetries=1\r\n",
       {},
       {"<t>  Philo not in front on Roku1 after ", "<t>  Starting over on Roku1, try 2 of 2",
        "<t>  Philo not in front on Roku1 after ", "<t>  Tuning channel 5 on Roku1 failed after "}},
      {"never playing",
       {"--startup", "60000"},
       "ConfirmTune=1\r\nConfirmWaitTime=300\r\nTuneRetries=0\r\n",
       {},
       {"<t>  Philo does not play channel 5 on Roku1 after ", "the player is startup",
        "<t>  Tuning channel 5 on Roku1 failed after "}},
      // Woken before the launch, so that the launch is not lost while the
      // box wakes and no try starts over.
      {"a box on standby",
       {"--standby-wake", "1500", "--launch-delay", "100"},
       "ConfirmTune=1\r\n",
       {5},
       {"<t>  Waking the Roku on Roku1: its power mode is Ready\r\n",
        "<t>  The Roku on Roku1 is on after ", "<t>  Launching Philo app on Roku1",
        "<t>  Philo in front on Roku1 after ", "<t>  Philo plays channel 5 on Roku1 after "}},
      {"a box powered off",
       {"--standby-wake", "1500", "--power-mode", "PowerOff"},
       "ConfirmTune=1\r\n",
       {5},
       {"<t>  Waking the Roku on Roku1: its power mode is PowerOff\r\n",
        "<t>  The Roku on Roku1 is on after ", "<t>  Philo plays channel 5 on Roku1 after "}},
      // Unconfirmed, as before: the launch wakes the box and is lost.
      {"a box on standby without ConfirmTune",
       {"--standby-wake", "1500"},
       "",
       {},
       {"<t>  Launching Philo app on Roku1", "<t>  Tuning channel 5"}},
      {"a Limited box",
       {"--ecp-mode", "limited"},
       "ConfirmTune=1\r\n",
       {},
       {"<t>  The Roku refused a remote-control command (HTTP 403).",
        "<t>  The tune on Roku1 cannot be confirmed; going on with the set waits",
        "<t>  Tuning channel 5 on Roku1"}},
      {"a Limited box that takes the launch: Philo in front, keys refused",
       {"--ecp-mode", "limited", "--limited-launches"},
       "ConfirmTune=1\r\n",
       {},
       {"<t>  The Roku refused a remote-control command (HTTP 403).",
        "<t>  The tune on Roku1 cannot be confirmed; going on with the set waits",
        "<t>  Launching Philo app on Roku1", "<t>  Tuning channel 5 on Roku1"}},
  };
  for (const Case& c : cases) {
    SimOptions options;
    ASSERT_TRUE(sim::ParseSimOptions(c.sim, options)) << c.label;
    RokuBox box(options.roku);
    const ChannelsPlayed played(box);
    Peers peers;
    sim::Play(*peers.roku, box);
    ProgramFolder folder;
    folder.WriteFile("zapline.ini",
                     "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=200\r\nLaunchWaitTime=200\r\n"
                     "MenuDrawWaitTime=100\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n" +
                         c.settings);
    const ProgramResult result = folder.Run({"Roku1", "5", peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << c.label;
    const std::string log = Unstamped(folder.ReadFile("zapline.log").value_or(""));
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.label << ": " << line << "\n" << log;
      if (at == std::string::npos) break;
    }
    // A tune that gave up says so in its last line, and only then.
    static const std::regex gaveUp(
        "<t>  Tuning channel 5 on Roku1 failed after [0-9]+\\.[0-9] s\r\n$");
    EXPECT_EQ(std::regex_search(log, gaveUp),
              c.lines.back().starts_with("<t>  Tuning channel 5 on Roku1 failed"))
        << c.label << "\n"
        << log;
    // Only a try that failed starts over; a box woken in time needs none.
    const auto count = [](const std::string& text, const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = text.find(what); at != std::string::npos;
           at = text.find(what, at + 1)) {
        ++n;
      }
      return n;
    };
    std::size_t overs = 0;
    for (const std::string& line : c.lines) overs += count(line, "Starting over");
    EXPECT_EQ(count(log, "Starting over"), overs) << c.label << "\n" << log;
    EXPECT_EQ(count(log, "  Waking the Roku"), count(c.lines.front(), "  Waking the Roku"))
        << c.label << "\n"
        << log;
    // Every run stores its settings, confirmed or not.
    EXPECT_NE(folder.ReadFile("zapline.ini").value_or("").find("AppID=12345"), std::string::npos);
    EXPECT_EQ(played(), c.plays) << c.label << "\n" << log;
  }
}

}  // namespace
}  // namespace zapline::testing
