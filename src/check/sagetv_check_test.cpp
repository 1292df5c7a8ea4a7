/*
 * Checks the SageTV part of the setup check against scripted SageX answers, reading the report
 * lines through the same helpers as the Roku tests. The cases cover matching inputs to the tuning
 * device's remote, the port the server is asked on, refusals and a server that does not listen,
 * and which answers about the current recording count as saying nothing records.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

using sim::SageInput;

// The remote is matched regardless of case: ROKU1 finds "roku1". Roku-1 only nearly matches Roku1
// and fails with the near-name advice. With two matching inputs the last is watched, and with no
// inputs the check fails.
TEST(SageTvCheckTest, SageTv) {
  // The line expected when the last input of the device, "HD PVR HDMI", is found recording
  // nothing.
  const std::string idle =
      "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home.";
  struct Case {
    const char* label;
    std::string device;
    std::vector<SageInput> inputs;
    std::vector<std::string> block;  // a line and its advice
    int status;
  } cases[] = {
      {"idle",
       "Roku1",
       {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}},
       {idle},
       kCheckPassed},
      {"recording, the device in another case",
       "ROKU1",
       {{"HD PVR HDMI", "roku1", true}},
       {"[ ok ] \"HD PVR HDMI\" records now: a watchdog run now leaves the Roku alone."},
       kCheckPassed},
      {"no input of the device",
       "Roku3",
       {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}},
       {"[FAIL] No capture device input has the remote Roku3: every watchdog run sends Home.",
        "SageTV reports the remotes \"Roku2\" for \"HD PVR Component\", \"Roku1\" for \"HD PVR "
        "HDMI\".",
        "Give the tuning device as SageTV names its remote, or choose Roku3 as the remote of the "
        "input's tuner "
        "control."},
       kCheckFailed},
      {"a name SageTV keeps only the letters and digits of",
       "Roku-1",
       {{"HD PVR Component", ""}, {"HD PVR HDMI", "Roku1"}},
       {"[FAIL] No capture device input has the remote Roku-1: every watchdog run sends Home.",
        "SageTV reports the remotes none for \"HD PVR Component\", \"Roku1\" for \"HD PVR HDMI\".",
        "\"Roku1\" differs from Roku-1 only in the case of letters beyond a-z or in characters "
        "other than "
        "letters and digits, which zapline compares exactly.",
        "Give the tuning device as SageTV names it, Roku1, in the check, the watchdog and the "
        "tuning command."},
       kCheckFailed},
      {"two inputs of the device: the last is watched",
       "Roku1",
       {{"HD PVR HDMI", "Roku1"}, {"HD PVR #2 HDMI", "roku1", false, "HD%20PVR%20%232%20HDMI"}},
       {"[warn] 2 inputs have the remote Roku1: \"HD PVR HDMI\", \"HD PVR #2 HDMI\".",
        "The watchdog watches the last, \"HD PVR #2 HDMI\": give each Roku a remote name of its "
        "own in SageTV."},
       kCheckPassed},
      {"no inputs",
       "Roku1",
       {},
       {"[FAIL] SageTV reports no capture device input.",
        "Add the capture device as a source in SageTV's setup, with Roku1 as the remote of its "
        "tuner control."},
       kCheckFailed},
  };
  for (const Case& c : cases) {
    Home home;
    home.network.Play(sim::SageRoutes(c.inputs));
    const Outcome outcome = RunCheck(home, {c.device, kRoku, kSage});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
  }
}

// The same advice the SageTV check gives when the server does not answer.
const std::string kAway =
    "Check the IP address, that SageTV runs, that its web server plugin and SageX are installed, "
    "and that Port in the [SageX] section of zapline.ini is the web server's port.";

// SageX is asked on the settings' port, and every line names the port it
// was asked on.
TEST(SageTvCheckTest, SageXIsAskedOnTheSettingsPort) {
  // No Port line and Port=0 are both asked on 8080, another port is asked as given, and a refused
  // connection fails naming the port that was asked.
  const struct Case {
    const char* label;
    std::string port;  // the [SageX] Port= line's value; empty: no line
    std::string asked;
    bool listens;
    std::vector<std::string> block;
  } cases[] = {
      {"no port", "", "8080", true, {"[ ok ] SageTV at 127.0.0.3 answers on port 8080."}},
      {"another port", "8090", "8090", true, {"[ ok ] SageTV at 127.0.0.3 answers on port 8090."}},
      {"no port from 1 to 65535",
       "0",
       "8080",
       true,
       {"[ ok ] SageTV at 127.0.0.3 answers on port 8080."}},
      {"nothing listens there",
       "8090",
       "8090",
       false,
       {"[FAIL] No answer from SageTV at 127.0.0.3 on port 8090.", kAway}},
  };
  for (const Case& c : cases) {
    Home home;
    if (!c.port.empty()) home.files[kIni] += "Port=" + c.port + "\r\n";
    if (!c.listens) home.network.Refuse(kSage);
    const Outcome outcome = RunCheck(home, kHomeArgs);
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
    std::size_t sage = 0;
    // Every connection to the SageTV host must use the expected port, and at least one must be
    // made.
    for (const auto& attempt : home.network.Connects()) {
      if (attempt.host != kSage) continue;
      ++sage;
      EXPECT_EQ(attempt.port, c.asked) << c.label;
    }
    EXPECT_GE(sage, 1u) << c.label;
    // The Host header of each request to the server must carry the same port.
    for (const auto& request : home.network.Requests()) {
      if (request.host != kSage) continue;
      EXPECT_NE(request.bytes.find("\r\nHost: 127.0.0.3:" + c.asked + "\r\n"), std::string::npos)
          << c.label;
    }
  }
}

// A 401 or 403 gets SageRefusal's fault and the settings fix. A 404 gets the plugin advice. A
// server that does not listen receives no SageX request at all.
TEST(SageTvCheckTest, SageTvRefusesTheLoginOrIsAway) {
  const std::string fix =
      "Set Username and Password in the [SageX] section of zapline.ini to the web server's.";
  struct Case {
    const char* label;
    std::function<void(Home&)> play;
    std::vector<std::string> block;
    std::size_t asked;  // requests that reached SageX
  } cases[] = {
      {"401",
       [](Home& home) {
         home.network.On("GET /sagex/",
                         Script::Ok("<html><body>Unauthorized</body></html>\n", 401));
       },
       {"[FAIL] SageTV refused the SageX user name or password (HTTP 401).", fix},
       1},
      {"403",
       [](Home& home) {
         home.network.On("GET /sagex/", Script::Ok("<html>Forbidden</html>\n", 403));
       },
       {"[FAIL] SageTV refused the SageX user name or password (HTTP 403).", fix},
       1},
      {"404",
       [](Home& home) { home.network.On("GET /sagex/", Script::Ok("", 404)); },
       {"[FAIL] SageTV answered the SageX request with HTTP 404.",
        "Check that SageX is installed and enabled in SageTV's plugins."},
       1},
      {"nothing listens",
       [](Home& home) { home.network.Refuse(kSage); },
       {"[FAIL] No answer from SageTV at 127.0.0.3 on port 8080.", kAway},
       0},
  };
  for (const Case& c : cases) {
    Home home(false);
    c.play(home);
    const Outcome outcome = RunCheck(home, kHomeArgs);
    EXPECT_EQ(outcome.status, kCheckFailed) << c.label;
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
    // Nothing more is asked of a server that refused the first request.
    std::size_t sage = 0;
    // Counts the SageX requests, adding each starts_with result as 0 or 1. One request means
    // nothing more was asked after the first answer failed.
    for (const std::string& request : outcome.requests) sage += request.starts_with("GET /sagex/");
    EXPECT_EQ(sage, c.asked) << c.label;
    // A single FAIL line shows that no later SageTV check added a failure of its own.
    EXPECT_EQ(Tagged(outcome, "[FAIL]").size(), 1u) << c.label << Dump(outcome);
  }
}

// Only a whole answer of status 200 that names no recording says that the
// input records nothing; any other answer says nothing either way.
TEST(SageTvRecordAnswerTest, OnlyAWhole200AnswerSaysNothingRecords) {
  // An empty SageX response names no recording, so only its status and its completeness decide
  // between the two expected blocks.
  const std::string empty = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse/>\n";
  const std::vector<std::string> idle = {
      "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home."};
  const std::vector<std::string> unknown = {
      "[warn] SageTV did not say whether \"HD PVR HDMI\" records now.",
      "A watchdog run takes that for no recording and sends Home; run the check again."};
  const struct {
    const char* label;
    Script answer;
    std::vector<std::string> block;
  } cases[] = {
      {"200, no recording", Script::Ok(empty), idle},
      {"500, no recording", Script::Ok(empty, 500), unknown},
      {"404, no recording", Script::Ok(empty, 404), unknown},
      {"200 cut short",
       Script()
           .Data("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(empty.size() + 20) +
                 "\r\n\r\n" + empty)
           .Close(),
       unknown},
      {"no answer", Script().Close(), unknown},
  };
  for (const auto& c : cases) {
    Home home;
    home.network.On(
        "GET /sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI HTTP/",
        c.answer);
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, kSage});
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
  }
}

}  // namespace
}  // namespace zapline::testing
