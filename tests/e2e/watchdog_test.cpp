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
  std::string line;               // the message lines, unstamped, without the last line end
  bool home;                      // Home sent and the settings saved
};

TEST(WatchdogTest, Outcomes) {
  const Case cases[] = {
      {"idle",
       {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "roku1"}},
       200,
       "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
       "\"home\" command.",
       true},
      {"recording",
       {{"HD PVR HDMI", "Roku1", true}},
       200,
       "<t>  The capture device input HD PVR HDMI is recording from Roku1.  No action needed.",
       false},
      {"no input for the device",
       {{"HD PVR HDMI", "Roku2"}},
       200,
       "<t>  Could not locate a capture device input for the \"Roku1\" tuning device.",
       true},
      {"login refused",
       {},
       401,
       "<t>  SageTV refused the SageX user name or password (HTTP 401).  Set Username and Password "
       "in the [SageX] "
       "section of zapline.ini to the web server's.\r\n"
       "<t>  Could not locate a capture device input for the \"Roku1\" tuning device.",
       true},
      {"error page",
       {},
       500,
       "<t>  Could not locate a capture device input for the \"Roku1\" tuning device.",
       true},
      {"SageTV unreachable",
       {},
       0,
       "<t>  Could not connect to SageTV.  Check to make sure the IP address is valid and that "
       "SageX is installed.",
       true},
  };
  for (const Framing framing : kAllFramings) {
    SCOPED_TRACE(Name(framing));
    for (const Case& c : cases) {
      Peers peers;
      // Without inputs, every SageX request gets the error page.
      if (c.inputs.empty()) {
        peers.sage->SetDefault(Reply::Ok("<html><body>Unauthorized</body></html>\n", c.sageStatus));
      } else {
        PlaySage(*peers.sage, c.inputs, framing);
      }
      const std::string sageIp = c.sageStatus == 0 ? kNowhere : peers.address();
      ProgramFolder folder;
      folder.WriteFile("zapline.ini", kSettings);
      const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), sageIp});
      EXPECT_EQ(result.exitStatus, 0) << c.label;
      EXPECT_EQ(Unstamped(result.output), c.line + "\r\n") << c.label;
      const std::string log = folder.ReadFile("zapline.log").value_or("");
      EXPECT_EQ(Unstamped(log), c.line + "\r\n") << c.label;
      EXPECT_EQ(Targets(*peers.roku), c.home ? std::vector<std::string>{"POST /keypress/Home"}
                                             : std::vector<std::string>{})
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

// SageX is asked on the port that [SageX] gives, and only there.
TEST(WatchdogTest, SageXIsAskedOnTheSettingsPort) {
  const struct {
    const char* label;
    std::string port;  // the Port= line of [SageX]
    std::string line;
  } cases[] = {
      {"the port in the settings", "Port=8090\r\n",
       "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
       "\"home\" command."},
      {"no port in the settings", "",
       "<t>  Could not connect to SageTV.  Check to make sure the IP address is valid and that "
       "SageX is installed."},
      {"no port from 1 to 65535", "Port=0\r\n",
       "<t>  Could not connect to SageTV.  Check to make sure the IP address is valid and that "
       "SageX is installed."},
  };
  for (const auto& c : cases) {
    Peers peers(8090);
    PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", kSettings + c.port);
    const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()});
    EXPECT_EQ(Unstamped(result.output), c.line + "\r\n") << c.label;
    EXPECT_EQ(Targets(*peers.roku), std::vector<std::string>{"POST /keypress/Home"}) << c.label;
    EXPECT_EQ(result.output.find("8090"), std::string::npos) << c.label;
    // The port is only ever read: the save keeps it as it stands.
    EXPECT_EQ(folder.ReadFile("zapline.ini"), kSaved + c.port) << c.label;
  }
}

TEST(WatchdogTest, NeedsNoAppIdButAsksForOne) {
  Peers peers;
  PlayRoku(*peers.roku, "", "Roku");
  PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"Roku1", "abc", peers.address(), peers.address()});
  EXPECT_EQ(Unstamped(result.output),
            "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  "
            "Sending \"home\" "
            "command.\r\n");
  EXPECT_EQ(Targets(*peers.roku),
            (std::vector<std::string>{"GET /query/apps", "POST /keypress/Home"}));
  // A fresh install and an idle input: the two lines of the worked example.
  EXPECT_EQ(folder.ReadFile("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
}

// Refusals in a watchdog run: SageX's of the login, told before the
// outcome; the Roku's of the apps query or of Home, told once. Home is sent
// and the settings saved as without them.
TEST(WatchdogTest, RefusalsAreToldOnce) {
  const std::string idle =
      "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
      "\"home\" command.";
  const std::string locate =
      "<t>  Could not locate a capture device input for the \"Roku1\" tuning device.";
  const std::string enable =
      "Set Control by mobile apps to Enabled in its Advanced system settings.";
  const std::string roku403 =
      "<t>  The Roku refused a remote-control command (HTTP 403).  " + enable;
  const std::string roku401 =
      "<t>  The Roku refused a remote-control command (HTTP 401).  " + enable;
  const auto sage = [](int status) {
    return "<t>  SageTV refused the SageX user name or password (HTTP " + std::to_string(status) +
           ").  Set Username and Password in the [SageX] section of zapline.ini to the web "
           "server's.";
  };
  const Reply limited = Reply::Ok("ECP command not allowed in Limited mode.", 403);
  struct Case {
    const char* label;
    int sageStatus;  // of the inputs answer; 200: the inputs of a working server
    std::vector<std::pair<std::string, Reply>> roku;  // request-line prefix, answer
    bool stored;  // an app ID in the settings, so that the apps are not asked for
    std::vector<std::string> lines;
  } cases[] = {
      {"Home 403", 200, {{"POST /keypress/Home", limited}}, true, {idle, roku403}},
      {"Home 401", 200, {{"POST /keypress/Home", Reply::Ok("", 401)}}, true, {idle, roku401}},
      {"Home 400", 200, {{"POST /keypress/Home", Reply::Ok("", 400)}}, true, {idle}},
      {"Home 404", 200, {{"POST /keypress/Home", Reply::Ok("", 404)}}, true, {idle}},
      {"Home 500", 200, {{"POST /keypress/Home", Reply::Ok("", 500)}}, true, {idle}},
      {"the apps query 403, then Home",
       200,
       {{"GET /query/apps", limited}, {"POST /keypress/Home", limited}},
       false,
       {roku403, idle}},
      {"the apps query 401, then Home 403",
       200,
       {{"GET /query/apps", Reply::Ok("", 401)}, {"POST /keypress/Home", limited}},
       false,
       {roku401, idle}},
      {"the apps query 404, then Home 403",
       200,
       {{"GET /query/apps", Reply::Ok("", 404)}, {"POST /keypress/Home", limited}},
       false,
       {idle, roku403}},
      {"the login 401", 401, {}, true, {sage(401), locate}},
      {"the login 403", 403, {}, true, {sage(403), locate}},
      {"the login 400", 400, {}, true, {locate}},
      {"the login 404", 404, {}, true, {locate}},
      {"the login 500", 500, {}, true, {locate}},
      {"the login 401 and Home 401",
       401,
       {{"POST /keypress/Home", Reply::Ok("", 401)}},
       true,
       {sage(401), locate, roku401}},
  };
  for (const Case& c : cases) {
    Peers peers;
    if (c.sageStatus == 200) {
      PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
    } else {
      peers.sage->SetDefault(Reply::Ok("<html><body>Error</body></html>\n", c.sageStatus));
    }
    for (const auto& [prefix, reply] : c.roku) peers.roku->On(prefix, reply);
    ProgramFolder folder;
    const std::string settings = c.stored ? kSettings : "[SageX]\r\nPassword=p@ss/w%41rd#:\r\n";
    folder.WriteFile("zapline.ini", settings);
    const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << c.label;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\r\n";
    EXPECT_EQ(Unstamped(result.output), expected) << c.label;
    const std::string log = folder.ReadFile("zapline.log").value_or("");
    EXPECT_EQ(Unstamped(log), expected) << c.label;
    const std::vector<std::string> home = {"POST /keypress/Home"};
    const std::vector<std::string> appsAndHome = {"GET /query/apps", "POST /keypress/Home"};
    EXPECT_EQ(Targets(*peers.roku), c.stored ? home : appsAndHome) << c.label;
    EXPECT_EQ(folder.ReadFile("zapline.ini"),
              c.stored ? kSaved : "[SageX]\r\nPassword=p@ss/w%41rd#:\r\nUsername=sage\r\n")
        << c.label;
    for (const std::string& text : {result.output, log}) {
      for (const char* secret : {"p@ss", "w%41rd", "wArd", "http:", "/sagex", "8080"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << c.label << ": " << secret;
      }
    }
  }
}

TEST(WatchdogTest, AfterATuningRunTheFileIsTheWorkedExample) {
  Peers peers;
  PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
  ProgramFolder folder;
  folder.WriteFile("zapline.ini",
                   "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime="
                   "5000\r\nMenuDrawWaitTime=2000\r\n"
                   "MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n");
  folder.Run({"Roku1", "0", peers.address(), peers.address()});
  const std::string expected =
      "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime="
      "2000\r\n"
      "MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n\r\n[SageX]\r\nUsername=sage\r\n";
  EXPECT_EQ(expected.size(), 151u);
  EXPECT_EQ(folder.ReadFile("zapline.ini"), expected);
}

}  // namespace
}  // namespace zapline::testing
