// Watchdog runs of the built program: SageX asked, Home sent whenever
// nothing records, and the user name saved.
#include "e2e.h"

namespace zapline::testing {
namespace {

// Username as the user wrote it, quoted; a save writes it back plain.
const std::string kSettings =
    "[Roku1]\r\nAppID=12345\r\n\r\n[SageX]\r\nUsername=\"sage\"\r\nPassword=p@ss/w%41rd#:\r\n";
const std::string kSaved =
    "[Roku1]\r\nAppID=12345\r\n\r\n[SageX]\r\nUsername=sage\r\nPassword=p@ss/w%41rd#:\r\n";

struct Case {
  const char* label;
  std::vector<SageInput> inputs;  // empty: the SageX default answer below
  int sageStatus;                 // 0: nothing listens at the SageTV address
  std::string line;               // the one message line, unstamped
  bool home;                      // Home sent and the settings saved
};

TEST(WatchdogTest, Outcomes) {
  const Case cases[] = {
      {"idle", {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "roku1"}}, 200,
       "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending \"home\" command.",
       true},
      {"recording", {{"HD PVR HDMI", "Roku1", true}}, 200,
       "<t>  The capture device input HD PVR HDMI is recording from Roku1.  No action needed.", false},
      {"no input for the device", {{"HD PVR HDMI", "Roku2"}}, 200,
       "<t>  Could not locate a capture device input for the \"Roku1\" tuning device.", true},
      {"error page", {}, 401, "<t>  Could not locate a capture device input for the \"Roku1\" tuning device.",
       true},
      {"SageTV unreachable", {}, 0,
       "<t>  Could not connect to SageTV.  Check to make sure the IP address is valid and that SageX is installed.",
       true},
  };
  for (const Framing framing : kAllFramings) {
    SCOPED_TRACE(Name(framing));
    for (const Case& c : cases) {
      Peers peers;
      PlaySage(*peers.sage, c.inputs, framing);
      if (c.inputs.empty()) peers.sage->SetDefault(Reply::Ok("<html><body>Unauthorized</body></html>\n", c.sageStatus));
      const std::string sageIp = c.sageStatus == 0 ? kNowhere : peers.address();
      ProgramFolder folder;
      folder.WriteFile("zapline.ini", kSettings);
      const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), sageIp});
      EXPECT_EQ(result.exitStatus, 0) << c.label;
      EXPECT_EQ(Unstamped(result.output), c.line + "\r\n") << c.label;
      const std::string log = folder.ReadFile("zapline.log").value_or("");
      EXPECT_EQ(Unstamped(log), c.line + "\r\n") << c.label;
      EXPECT_EQ(Targets(*peers.roku),
                c.home ? std::vector<std::string>{"POST /keypress/Home"} : std::vector<std::string>{})
          << c.label;
      EXPECT_EQ(folder.ReadFile("zapline.ini"), c.home ? kSaved : kSettings) << c.label;
      // Neither the password nor any URL is ever shown or logged.
      for (const std::string& text : {result.output, log}) {
        for (const char* secret : {"p@ss", "w%41rd", "wArd", "http", "sagex", "8080"}) {
          EXPECT_EQ(text.find(secret), std::string::npos) << c.label << ": " << secret;
        }
      }
      // The password reaches SageX exactly as the file holds it, in every request.
      for (const auto& request : peers.sage->Requests()) {
        EXPECT_NE(request.bytes.find("\r\nAuthorization: Basic c2FnZTpwQHNzL3clNDFyZCM6\r\n"),
                  std::string::npos)
            << c.label;
      }
    }
  }
}

TEST(WatchdogTest, NeedsNoAppIdButAsksForOne) {
  Peers peers;
  PlayRoku(*peers.roku, "", "Roku");
  PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"Roku1", "abc", peers.address(), peers.address()});
  EXPECT_EQ(Unstamped(result.output),
            "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending \"home\" "
            "command.\r\n");
  EXPECT_EQ(Targets(*peers.roku), (std::vector<std::string>{"GET /query/apps", "POST /keypress/Home"}));
  // A fresh install and an idle input: the two lines of the worked example.
  EXPECT_EQ(folder.ReadFile("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
}

TEST(WatchdogTest, ARefusedHomeIsTold) {
  Peers peers;
  PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
  peers.roku->On("POST /keypress/Home", Reply::Ok("ECP command not allowed in Limited mode.", 403));
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  const std::string expected = Lines(
      {"<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending \"home\" command.",
       "<t>  The Roku refused a remote-control command (HTTP 403).  Set Control by mobile apps to Enabled in its "
       "Advanced system settings."});
  EXPECT_EQ(Unstamped(result.output), expected);
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), expected);
  EXPECT_EQ(Targets(*peers.roku), (std::vector<std::string>{"GET /query/apps", "POST /keypress/Home"}));
  EXPECT_EQ(folder.ReadFile("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
}

TEST(WatchdogTest, AfterATuningRunTheFileIsTheWorkedExample) {
  Peers peers;
  PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
  ProgramFolder folder;
  folder.WriteFile("zapline.ini",
                   "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime=2000\r\n"
                   "MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n");
  folder.Run({"Roku1", "0", peers.address(), peers.address()});
  const std::string expected =
      "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime=2000\r\n"
      "MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n\r\n[SageX]\r\nUsername=sage\r\n";
  EXPECT_EQ(expected.size(), 151u);
  EXPECT_EQ(folder.ReadFile("zapline.ini"), expected);
}

}  // namespace
}  // namespace zapline::testing
