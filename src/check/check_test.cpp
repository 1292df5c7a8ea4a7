// The setup check as a whole: what a good home shows, and what it asks.
#include "check/check.h"

#include <gtest/gtest.h>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

// A home whose settings, folder, Roku and SageTV all hold passes. Its lines come in CheckMain's
// order: settings, folder, Roku, then SageTV.
TEST(CheckTest, AGoodHomePassesWithoutAKeyOrAStore) {
  Home home;
  // kHomeArgs gives a SageTV address but no channel, so CheckSage runs and CheckTune does not, as
  // the request list below confirms.
  const Outcome outcome = RunCheck(home, kHomeArgs);
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_EQ(Tagged(outcome, "[FAIL]"), std::vector<std::string>{}) << Dump(outcome);
  EXPECT_EQ(Tagged(outcome, "[warn]"), std::vector<std::string>{}) << Dump(outcome);
  // The whole output is compared line by line, so any added, dropped, reworded or reordered line
  // fails; the FAIL and warn checks above name a misplaced tag first.
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{
                "[ ok ] Settings file /zapline/zapline.ini.",
                "[ ok ] [Roku1] holds AppID 196460, HomeWaitTime 2000 ms, LaunchWaitTime 5000 ms, "
                "MenuDrawWaitTime 2000 ms, MenuScrollWaitTime 150 ms, PlayWaitTime 0 ms.",
                "[ ok ] Recordings are not guarded: a watchdog run does not look at the Roku "
                "while SageTV records (GuardRecording=1 in [Roku1] turns it on).",
                "[ ok ] This user may write the settings file.",
                "[ ok ] The SageX login is the settings' own (user admin).",
                "[ ok ] Only root and this account may change the programs' folder /zapline/ and "
                "its programs (zapline-check).",
                "[ ok ] This account may list the programs' folder and run its programs.",
                "[ ok ] Not every account may read the settings file (mode 0600).",
                "[ ok ] The Roku at 127.0.0.2 answers on port 8060.",
                "[ ok ] Roku Ultra (4850X), software 14.1.4 build 4197.",
                "[ ok ] Power mode PowerOn.",
                "[ ok ] Control by mobile apps: enabled.",
                "[ ok ] Philo is installed, app ID 196460.",
                "[ ok ] The stored AppID 196460 is Philo's.",
                "[ ok ] In front: the home screen.",
                "[ ok ] SageTV at 127.0.0.3 answers on port 8080.",
                "[ ok ] SageX accepted the login of user admin.",
                "[ ok ] SageTV's capture device inputs: \"HD PVR Component\", \"HD PVR HDMI\".",
                "[ ok ] The input \"HD PVR HDMI\" has the remote Roku1.",
                "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home.",
            }));
  // Queries only: no key, no launch.
  EXPECT_EQ(outcome.requests,
            (std::vector<std::string>{
                "GET /query/device-info", "GET /query/apps", "GET /query/active-app",
                "GET /sagex/api?command=GetConfiguredCaptureDeviceInputs",
                "GET /sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20Component",
                "GET /sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20HDMI",
                "GET /sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI"}));
  // The only write check asked is for the settings file kIni, and it is asked once.
  EXPECT_EQ(home.mayWriteAsked, std::vector<std::string>{kIni});
  // SageX gets the login as the settings hold it.
  for (const auto& request : home.network.Requests()) {
    // Only SageX requests go to port 8080; the Roku's queries on 8060 are skipped by this loop.
    if (request.port != "8080") continue;
    // Each SageX request must carry the login held in the home's settings as a Basic Authorization
    // header line, ending in CRLF.
    EXPECT_NE(request.bytes.find("Authorization: Basic YWRtaW46czNjciN0\r\n"), std::string::npos)
        << request.bytes;
  }
}

// Given only a device and a Roku address, CheckMain skips CheckSage and CheckTune. The three Roku
// queries go out in the order CheckRoku asks them, and the check still passes.
TEST(CheckTest, WithoutSageTvOnlyTheRokuIsAsked) {
  Home home;
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_EQ(outcome.requests, (std::vector<std::string>{"GET /query/device-info", "GET /query/apps",
                                                        "GET /query/active-app"}));
}

}  // namespace
}  // namespace zapline::testing
