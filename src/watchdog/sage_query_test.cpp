/*
 * These tests run SageIsRecording against a SageX server that a RecordingPlatform scripts, with
 * the platform installed through a ScopedPlatform. Each case then compares the log line and the
 * requests that were sent. RunCheck also checks rules that hold for every run: the console and the
 * log get the same text, there is exactly one outcome line (two after a refusal), and the log
 * never holds the password or any part of the URL. Targets strips each request line down to its
 * target, so the order of the queries and how they are escaped can be compared exactly.
 */
#include "watchdog/sage_query.h"

#include <gtest/gtest.h>

#include "http/url.h"
#include "sim/scripted_devices.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using sim::SageInput;
using testing::MemoryLog;
using testing::RecordingPlatform;
using testing::Script;

using testing::kStamp;
// This starts with the method, so a route is keyed on the request line from its first byte.
const std::string kApi = "GET /sagex/api?command=";
const std::string kSage = "127.0.0.3";

struct Check {
  bool result = false;
  std::string console;
  std::string log;
  std::vector<testing::SentRequest> requests;
};

// A check against the SageX server that `sage` scripts at kSage.
Check RunCheck(RecordingPlatform& sage, const std::string& device, const std::string& user = "sage",
               const std::string& password = "wuxo") {
  MemoryLog log;
  Check check;
  {
    // The scope ends before the console and the requests are read back.
    platform::ScopedPlatform scoped(sage);
    check.result = SageIsRecording(device, {kSage, 8080, user, password}, &log, true);
  }
  check.console = sage.Console();
  check.log = log.text;
  check.requests = sage.network.Requests();
  // Whatever happened, the run says so in exactly one line, on both, after
  // the refused login's line when there is one.
  EXPECT_EQ(check.console, check.log);
  const std::string refused =
      std::string(kStamp) + "  SageTV refused the SageX user name or password (HTTP 40";
  // The prefix ends at "40", so it matches both the 401 and the 403 advice.
  const std::size_t lines = check.log.starts_with(refused) ? 2 : 1;
  EXPECT_EQ(std::count(check.log.begin(), check.log.end(), '\n'), lines) << check.log;
  // And never a secret or a URL.
  EXPECT_EQ(check.log.find(password), std::string::npos) << check.log;
  // Checking for "http" and "sagex" catches any leak of the request prefix, which holds the
  // credentials.
  EXPECT_EQ(check.log.find("http"), std::string::npos) << check.log;
  EXPECT_EQ(check.log.find("sagex"), std::string::npos) << check.log;
  return check;
}

std::string Line(const std::string& text) { return kStamp + text + "\r\n"; }

std::string IdleLine(const std::string& input, const std::string& device) {
  return Line("  The capture device input " + input + " is not currently recording from " + device +
              ".  Sending \"home\" command.");
}

std::vector<std::string> Targets(const Check& check) {
  std::vector<std::string> targets;
  for (const auto& request : check.requests) {
    const std::string& line = request.requestLine;
    // Given "GET /sagex/api?command=X HTTP/1.1", this skips the four bytes of "GET " and cuts at
    // the last " HTTP/", leaving "/sagex/api?command=X".
    targets.push_back(line.substr(4, line.rfind(" HTTP/") - 4));
  }
  return targets;
}

TEST(SageIsRecordingTest, Outcomes) {
  // The device "Roku1" matches "ROKU1" only because ASCII letters are compared without regard to
  // case.
  const std::vector<SageInput> inputs = {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "ROKU1"}};
  {
    RecordingPlatform sage;
    sage.network.Play(sim::SageRoutes(inputs));
    const Check idle = RunCheck(sage, "Roku1");
    EXPECT_FALSE(idle.result);
    EXPECT_EQ(idle.log, IdleLine("HD PVR HDMI", "Roku1"));
    EXPECT_EQ(Targets(idle),
              (std::vector<std::string>{
                  "/sagex/api?command=GetConfiguredCaptureDeviceInputs",
                  "/sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20Component",
                  "/sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20HDMI",
                  "/sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI"}));
  }
  {
    RecordingPlatform sage;
    sage.network.Play(
        sim::SageRoutes({{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "ROKU1", true}}));
    const Check recording = RunCheck(sage, "Roku1");
    EXPECT_TRUE(recording.result);
    EXPECT_EQ(
        recording.log,
        Line("  The capture device input HD PVR HDMI is recording from Roku1.  No action needed."));
  }
  {
    RecordingPlatform sage;
    sage.network.Play(sim::SageRoutes(inputs));
    // There is no match, so only the inputs request and the two remote-name requests are sent.
    const Check none = RunCheck(sage, "Roku3");
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.log,
              Line("  Could not locate a capture device input for the \"Roku3\" tuning device."));
    EXPECT_EQ(none.requests.size(), 3u);
  }
  {
    RecordingPlatform sage;
    // Every request gets a complete 401 page. The inputs request therefore counts as answered but
    // lists no items, which gives the advice followed by "could not locate".
    sage.network.SetDefault(Script::Ok("<html><body>401 Unauthorized</body></html>\n", 401));
    const Check denied = RunCheck(sage, "Roku1");
    EXPECT_FALSE(denied.result);
    EXPECT_EQ(
        denied.log,
        Line(AdviceText(*SageRefusal(401))) +
            Line("  Could not locate a capture device input for the \"Roku1\" tuning device."));
  }
  {
    RecordingPlatform sage;
    // When the connection is refused, no status is kept, so no advice comes before the "could not
    // connect" line.
    sage.network.Refuse(kSage);
    const Check unreachable = RunCheck(sage, "Roku1");
    EXPECT_FALSE(unreachable.result);
    EXPECT_EQ(unreachable.log,
              Line("  Could not connect to SageTV.  Check to make sure the IP address is "
                   "valid and that SageX is installed."));
  }
}

// SageTV's web server answers a login other than its own with 401 (some
// set-ups 403) before SageX sees the request. The check says so right
// after the inputs answer, then writes its outcome line as before.
TEST(SageIsRecordingTest, ARefusedLoginIsToldBeforeTheOutcome) {
  const std::string advice401 = Line(
      "  SageTV refused the SageX user name or password (HTTP 401).  Set Username and Password in "
      "the "
      "[SageX] section of zapline.ini to the web server's.");
  const std::string advice403 = Line(
      "  SageTV refused the SageX user name or password (HTTP 403).  Set Username and Password in "
      "the "
      "[SageX] section of zapline.ini to the web server's.");
  const std::string locate =
      Line("  Could not locate a capture device input for the \"Roku1\" tuning device.");
  const std::string connect = Line(
      "  Could not connect to SageTV.  Check to make sure the IP address is valid and that SageX "
      "is installed.");
  const std::string page = "<html><body>Unauthorized</body></html>\n";
  // In the cut-off case, the headers promise 99 bytes but only 6 arrive before the close, so the
  // request is not answered yet still keeps its 401. Statuses other than 401 and 403 give no
  // advice.
  struct Case {
    const char* label;
    std::string inputsRequest;  // the prefix answered
    Script answer;
    std::string log;
  } cases[] = {
      {"401", "GetConfiguredCaptureDeviceInputs", Script::Ok(page, 401), advice401 + locate},
      {"403", "GetConfiguredCaptureDeviceInputs", Script::Ok(page, 403), advice403 + locate},
      {"401 cut off in its body", "GetConfiguredCaptureDeviceInputs",
       Script().Data("HTTP/1.1 401 Unauthorized\r\nContent-Length: 99\r\n\r\n<html>").Close(),
       advice401 + connect},
      {"400", "GetConfiguredCaptureDeviceInputs", Script::Ok(page, 400), locate},
      {"404", "GetConfiguredCaptureDeviceInputs", Script::Ok(page, 404), locate},
      {"500", "GetConfiguredCaptureDeviceInputs", Script::Ok(page, 500), locate},
      {"407", "GetConfiguredCaptureDeviceInputs", Script::Ok(page, 407), locate},
      // Only the inputs request speaks for the login.
      {"a later request refused", "GetInfraredTunerRemoteName&1=HD%20PVR%20HDMI HTTP/",
       Script::Ok(page, 401), locate},
  };
  for (const Case& c : cases) {
    RecordingPlatform sage;
    sage.network.Play(sim::SageRoutes({{"HD PVR HDMI", "Roku1"}}));
    // This route is keyed more narrowly than the scripted one; the "a later request refused" case
    // expects its 401 page to be served for the remote-name request.
    sage.network.On(kApi + c.inputsRequest, c.answer);
    const Check check = RunCheck(sage, "Roku1", "sage", "s3cr3t-pw");
    EXPECT_FALSE(check.result) << c.label;
    EXPECT_EQ(check.log, c.log) << c.label;
  }
  // The sweep confirms that 401 and 403 are the only statuses between 0 and 999 that produce
  // advice.
  for (int status = 0; status < 1000; ++status) {
    EXPECT_EQ(SageRefusal(status).has_value(), status == 401 || status == 403) << status;
  }
}

TEST(SageIsRecordingTest, RecordingMeansMoreThanTwoLines) {
  // A trailing newline does not start another line: "a\nb\n" has two lines, while "\n\n\n" has
  // three empty lines and so counts as a recording.
  for (const auto& [body, recording] :
       std::vector<std::pair<std::string, bool>>{{"", false},
                                                 {"a\r\nb", false},
                                                 {"a\nb\n", false},
                                                 {"a\nb\nc", true},
                                                 {"\n\n\n", true}}) {
    RecordingPlatform sage;
    sage.network.Play(sim::SageRoutes({{"In", "Roku1"}}));
    // The " HTTP/" ending makes the route match only a target that ends exactly at the name "In".
    sage.network.On(kApi + "GetCaptureDeviceCurrentRecordFile&1=In HTTP/", Script::Ok(body));
    EXPECT_EQ(RunCheck(sage, "Roku1").result, recording) << body;
  }
}

TEST(SageIsRecordingTest, CredentialsReachTheServerExactly) {
  // These passwords hold the bytes that userinfo treats specially ("%", "@", "/", "#", ":", CR
  // LF), plus 200-byte values. The Authorization header must carry Base64 of the raw
  // "user:password", so whatever encoding the URL applies has to be undone exactly.
  const std::pair<std::string, std::string> cases[] = {
      {"sage", "wuxo"},    {"sage", "p%41ss"},
      {"sage", "p@ss"},    {"sage", "pa/ss"},
      {"sage", "pa#ss"},   {"sage", "pa:ss:"},
      {"us er", "%%\r\n"}, {std::string(200, 'u'), std::string(200, 'p')},
  };
  for (const auto& [user, password] : cases) {
    RecordingPlatform sage;
    sage.network.Play(sim::SageRoutes({{"In", "Roku1"}}));
    const Check check = RunCheck(sage, "Roku1", user, password);
    EXPECT_EQ(check.log, IdleLine("In", "Roku1")) << password;
    ASSERT_EQ(check.requests.size(), 3u) << password;
    for (const auto& request : check.requests) {
      // Each request's bytes are compared whole, so the header order, the Host line and the blank
      // line that ends the headers are all fixed.
      EXPECT_EQ(request.bytes, request.requestLine + "\r\nHost: " + kSage +
                                   ":8080\r\nAuthorization: Basic " +
                                   Base64(user + ":" + password) +
                                   "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                                   "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n")
          << password;
    }
  }
}

TEST(SageIsRecordingTest, EmptyUserSendsNoCredentials) {
  RecordingPlatform sage;
  sage.network.Play(sim::SageRoutes({{"In", "Roku1"}}));
  // An empty user name suppresses the Authorization header even though a password is given.
  const Check check = RunCheck(sage, "Roku1", "", "wuxo");
  ASSERT_EQ(check.requests.size(), 3u);
  for (const auto& request : check.requests) {
    EXPECT_EQ(request.bytes.find("Authorization"), std::string::npos);
  }
}

// SageTV names a second identical device "<name> #2"; "#", "&" and "+"
// in a name must reach the server as the name's bytes, not as a fragment,
// a parameter or a blank.
TEST(SageIsRecordingTest, InputNamesAreEscapedAsQueryValues) {
  // The target field is the escaped form that every input-carrying request must use. The cases
  // show that space, "#", "&", "+", "_", "~" and "%" become percent escapes, while "=;()!*,$'"
  // pass through unchanged.
  const struct Case {
    const char* label;
    std::string input;
    std::string target;
  } cases[] = {
      {"second device", "Hauppauge HD PVR Capture Device #2 Component",
       "Hauppauge%20HD%20PVR%20Capture%20Device%20%232%20Component"},
      {"ampersand and plus", "HD PVR A&B+C", "HD%20PVR%20A%26B%2BC"},
      {"underscore, tilde, percent", "HD_PVR~100%", "HD%5FPVR%7E100%25"},
      {"what passes as it is", "In=1;(a)!*,$'", "In=1;(a)!*,$'"},
  };
  for (const Case& c : cases) {
    RecordingPlatform sage;
    sage.network.Play(sim::SageRoutes({{c.input, "Roku1", true, c.target}}));
    const Check check = RunCheck(sage, "Roku1");
    EXPECT_TRUE(check.result) << c.label;
    EXPECT_EQ(check.log, Line("  The capture device input " + c.input +
                              " is recording from Roku1.  No action needed."))
        << c.label;
    EXPECT_EQ(Targets(check),
              (std::vector<std::string>{
                  "/sagex/api?command=GetConfiguredCaptureDeviceInputs",
                  "/sagex/api?command=GetInfraredTunerRemoteName&1=" + c.target,
                  "/sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=" + c.target}))
        << c.label;
  }
}

TEST(SageIsRecordingTest, HostsAndPortsGoAsTheyAre) {
  // The cases cover a bracketed IPv6 literal, a name with an underscore, and the extreme ports 1
  // and 65535.
  const std::pair<std::string, std::uint16_t> cases[] = {
      {"[::1]", 8080},     {"127.0.0.3", 8080}, {"sage_tv.localhost", 8080},
      {"127.0.0.3", 8090}, {"[::1]", 1},        {"127.0.0.3", 65535}};
  for (const auto& [host, port] : cases) {
    const std::string portText = std::to_string(port);
    RecordingPlatform sage;
    sage.network.Play(
        sim::SageRoutes({{"HD PVR #2 HDMI", "Roku1", false, "HD%20PVR%20%232%20HDMI"}}));
    MemoryLog log;
    {
      platform::ScopedPlatform scoped(sage);
      EXPECT_FALSE(SageIsRecording("Roku1", {host, port, "sage", "wuxo"}, &log, true)) << host;
    }
    EXPECT_EQ(log.text, IdleLine("HD PVR #2 HDMI", "Roku1")) << host;
    const auto& requests = sage.network.Requests();
    ASSERT_EQ(requests.size(), 3u) << host;
    // For IPv6 the connection goes to the address without brackets, while the Host header keeps
    // the host exactly as it was given.
    const bool ipv6 = host.front() == '[';
    for (const auto& request : requests) {
      EXPECT_EQ(request.host, ipv6 ? "::1" : host) << host;
      EXPECT_EQ(request.port, portText) << host;
      EXPECT_NE(request.bytes.find("\r\nHost: " + host + ":" + portText + "\r\n"),
                std::string::npos)
          << host;
    }
  }
}

TEST(SageIsRecordingTest, Scans) {
  // In the byte-255 case, the 15-byte "<Item><![CDATA[" plus 250 x's reaches byte 265. The "]]><"
  // therefore falls past the cut, so an empty input is asked about; its "Roku1" answer matches,
  // but the stored input is empty, so the run counts as no match after 3 requests.
  struct Case {
    const char* label;
    std::string inputsAnswer;
    std::vector<std::pair<std::string, std::string>> remotes;  // escaped input, remote answer
    std::string device;
    std::string expectedLine;
    std::size_t requests;
  } cases[] = {
      {"all items on one line: only the first",
       "<Result><Item><![CDATA[A]]></Item><Item><![CDATA[B]]></Item></Result>",
       {{"A", sim::SageResult("Other")}, {"B", sim::SageResult("Roku1")}},
       "Roku1",
       Line("  Could not locate a capture device input for the \"Roku1\" tuning device."),
       2},
      {"item end past byte 255",
       "<Item><![CDATA[" + std::string(250, 'x') + "]]></Item>\n<Item><![CDATA[B]]></Item>",
       {{"", sim::SageResult("Roku1")}, {"B", sim::SageResult("Other")}},
       "Roku1",
       Line("  Could not locate a capture device input for the \"Roku1\" tuning device."),
       3},
      {"result on the second line",
       "<Item><![CDATA[A]]></Item>",
       {{"A", "<?xml version=\"1.0\"?>\n<Result><![CDATA[Roku1]]></Result>"}},
       "Roku1",
       Line("  Could not locate a capture device input for the \"Roku1\" tuning device."),
       2},
      {"letters a-z folded",
       "<Item><![CDATA[A]]></Item>",
       {{"A", sim::SageResult("rOKU1")}},
       "Roku1",
       IdleLine("A", "Roku1"),
       3},
      {"other bytes must agree",
       "<Item><![CDATA[A]]></Item>",
       {{"A", sim::SageResult("R\xC3\x89")}},
       "R\xC3\xA9",
       Line("  Could not locate a capture device input for the \"R\xC3\xA9\" tuning device."),
       2},
      {"the last of several matches wins",
       "<Item><![CDATA[A]]></Item>\n<Item><![CDATA[B]]></Item>\n"
       "<Item><![CDATA[C]]></Item>",
       {{"A", sim::SageResult("Roku1")},
        {"B", sim::SageResult("Roku1")},
        {"C", sim::SageResult("Roku2")}},
       "Roku1",
       IdleLine("B", "Roku1"),
       5},
  };
  // In "the last of several matches wins", A and B both answer Roku1 and C answers Roku2, so B is
  // kept. That makes 5 requests: the inputs, three remote names and B's record file.
  for (const Case& c : cases) {
    RecordingPlatform sage;
    sage.network.On(kApi + "GetConfiguredCaptureDeviceInputs", Script::Ok(c.inputsAnswer));
    for (const auto& [input, answer] : c.remotes) {
      sage.network.On(kApi + "GetInfraredTunerRemoteName&1=" + input + " HTTP/",
                      Script::Ok(answer));
    }
    const Check check = RunCheck(sage, c.device);
    EXPECT_EQ(check.log, c.expectedLine) << c.label;
    EXPECT_EQ(check.requests.size(), c.requests) << c.label;
  }
}

TEST(SageIsRecordingTest, LongNamesAreWrittenWhole) {
  // The remote answer line is 17 + 200 + 4 = 221 bytes up to "]]><", which is inside the 255-byte
  // window, so the 200-byte device name matches in full.
  const std::string input(200, 'i');
  const std::string device(200, 'd');
  RecordingPlatform sage;
  sage.network.Play(sim::SageRoutes({{input, device, true}}));
  // Within the first 255 bytes of its line, so that the long name still matches.
  sage.network.On(kApi + "GetInfraredTunerRemoteName&1=" + input + " HTTP/",
                  Script::Ok("<Result><![CDATA[" + device + "]]></Result>"));
  const Check check = RunCheck(sage, device);
  EXPECT_EQ(check.log, Line("  The capture device input " + input + " is recording from " + device +
                            ".  No action needed."));
  // The name is all 'i', so it needs no escaping and the target carries it as it is; the outcome
  // line, though longer than 255 bytes, holds both names whole.
  EXPECT_EQ(Targets(check).back(),
            "/sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=" + input);
}

}  // namespace
}  // namespace zapline
