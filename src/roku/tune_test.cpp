/*
 * Tests of the unwatched Tune against a scripted Roku. RecordingPlatform records each request line
 * and each sleep as an event, in the order they happen, and keeps the console and the log text as
 * well. Each call runs inside a ScopedPlatform, so every request and every sleep of the tune goes
 * through that platform. The checks cover which keys are sent for a given front app and channel,
 * where each configured wait falls, and the message lines with their 255-character cut. They also
 * check that a box which refuses, hangs up or cannot be reached changes the lines but not the
 * requests.
 */
#include "roku/tune.h"

#include <gtest/gtest.h>

#include "roku/roku_client.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::kRequestTail;
using testing::MemoryLog;
using testing::RecordingPlatform;
using testing::Script;

using Events = std::vector<std::string>;

using testing::kStamp;
// The bare home-screen answer, the text "Roku" with no id. The tune takes it as being at the home
// screen and sends no Home.
const char* const kHomeScreen = "<active-app>\n\t<app>Roku</app>\n</active-app>\n";
// Its id is the very app ID these tests launch, yet the tune still sends Home, because only the
// home screen skips it.
const char* const kOtherApp =
    "<active-app>\n\t<app id=\"12345\" type=\"appl\">Philo</app>\n</active-app>\n";

// A loopback IP address, so a 403 refusal gets the hint to enable control rather than the hint for
// a Roku given by name.
const char* const kRoku = "127.0.0.2";

// A scripted Roku whose requests land in the platform's list of events, so
// that each sleep shows up between the requests it falls between.
struct TuneFixture {
  explicit TuneFixture(const std::string& activeApp) {
    // Only the active-app query is scripted here; every other request gets the platform's default
    // answer.
    platform.network.On("GET /query/active-app", Script::Ok(activeApp));
  }

  void Tune(const std::string& device, std::uint16_t channel, LogBuffer* log = nullptr) {
    platform::ScopedPlatform scoped(platform);
    // Each wait is a distinct number, so each sleep event shows which wait it is: Home 2000,
    // launch 5000, menu draw 2001, menu scroll 150, play 7. Logging is on just when a log is
    // given.
    zapline::Tune(kRoku, "12345", device, channel, 2000, 5000, 2001, 150, 7, log, log != nullptr);
  }

  RecordingPlatform platform;
};

// Channel n above 0 gets n-1 Downs, each followed by the scroll wait. The draw wait comes after
// the first Select and the play wait right before the final one: for channel 3, two Downs with two
// "sleep 150", then "sleep 7".
TEST(TuneTest, KeySequencesAndWhereTheWaitsFall) {
  struct Case {
    const char* label;
    const char* activeApp;
    std::uint16_t channel;
    Events expected;
  } cases[] = {
      {"channel 3, another app in front",
       kOtherApp,
       3,
       {"GET /query/active-app", "POST /keypress/Home", "sleep 2000", "POST /launch/12345",
        "sleep 5000", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "sleep 2001", "POST /keypress/Down", "sleep 150", "POST /keypress/Down", "sleep 150",
        "sleep 7", "POST /keypress/Select"}},
      {"channel 1 at the home screen",
       kHomeScreen,
       1,
       {"GET /query/active-app", "POST /launch/12345", "sleep 5000", "POST /keypress/Up",
        "POST /keypress/Right", "POST /keypress/Select", "sleep 2001", "sleep 7",
        "POST /keypress/Select"}},
      {"an answer without any app",
       "<error/>",
       1,
       {"GET /query/active-app", "POST /keypress/Home", "sleep 2000", "POST /launch/12345",
        "sleep 5000", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "sleep 2001", "sleep 7", "POST /keypress/Select"}},
      {"channel 0 presses no Down",
       "\t<app>roku</app>",
       0,
       {"GET /query/active-app", "POST /keypress/Home", "sleep 2000", "POST /launch/12345",
        "sleep 5000", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "sleep 2001", "sleep 7", "POST /keypress/Select"}},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so no events carry over between cases.
    TuneFixture fixture(c.activeApp);
    fixture.Tune("Roku1", c.channel);
    EXPECT_EQ(fixture.platform.Events(), c.expected) << c.label;
  }
}

// The shortest wait is slept as any other; only a wait of 0 is none.
TEST(TuneTest, WaitsOfOneMillisecondAreSlept) {
  TuneFixture fixture(kOtherApp);
  {
    platform::ScopedPlatform scoped(fixture.platform);
    // All five waits are 1 ms, and each still shows as its own "sleep 1".
    zapline::Tune(kRoku, "12345", "Roku1", 1, 1, 1, 1, 1, 1, nullptr, false);
  }
  EXPECT_EQ(fixture.platform.Events(),
            (Events{"GET /query/active-app", "POST /keypress/Home", "sleep 1", "POST /launch/12345",
                    "sleep 1", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
                    "sleep 1", "sleep 1", "POST /keypress/Select"}));
}

TEST(TuneTest, MessageLinesOfTheWorkedExample) {
  TuneFixture fixture(kOtherApp);
  MemoryLog log;
  fixture.Tune("Roku1", 3, &log);
  const std::string stamp = kStamp;
  const std::string logged = stamp + "  Not at main menu, sending Home command on Roku1\r\n" +
                             stamp + "  Launching Philo app on Roku1\r\n" + stamp +
                             "  Tuning channel 3 on Roku1\r\n";
  // Only the console opens with the active app's ID, because the query answer names one; the log
  // gets just the step lines.
  EXPECT_EQ(fixture.platform.Console(), stamp + "  Roku active app ID is 12345\r\n" + logged);
  EXPECT_EQ(log.text, logged);
  // The requests themselves, byte for byte.
  const auto& requests = fixture.platform.network.Requests();
  // Nine requests: the query, Home, the launch, Up, Right, Select, two Downs and the final Select.
  ASSERT_EQ(requests.size(), 9u);
  // The Home press is requests[1]; it goes as HTTP/1.0 with the box's port 8060 in the Host
  // header.
  EXPECT_EQ(requests[1].bytes, "POST /keypress/Home HTTP/1.0\r\nHost: " + std::string(kRoku) +
                                   ":8060\r\n" + kRequestTail);
}

TEST(TuneTest, LongDeviceNamesCutTwoLinesAndNotTheThird) {
  TuneFixture fixture(kOtherApp);
  MemoryLog log;
  const std::string device(300, 'D');
  // The lines for Home and the launch are cut to 255 characters, stamp included, before their line
  // end; the tuning line keeps the whole 300-character name.
  fixture.Tune(device, 2, &log);
  const std::string stamp = kStamp;
  const std::string notAtMenu = stamp + "  Not at main menu, sending Home command on " + device;
  const std::string launching = stamp + "  Launching Philo app on " + device;
  EXPECT_EQ(log.text, notAtMenu.substr(0, 255) + "\r\n" + launching.substr(0, 255) + "\r\n" +
                          stamp + "  Tuning channel 2 on " + device + "\r\n");
}

TEST(TuneTest, UnreachableRokuGivesOneLineAndNothingElse) {
  RecordingPlatform platform;
  // Every connection to kRoku fails, so the first question goes unanswered.
  platform.network.Refuse(kRoku);
  MemoryLog log;
  {
    platform::ScopedPlatform scoped(platform);
    Tune(kRoku, "12345", "Roku1", 5, 1, 1, 1, 1, 1, &log, true);
  }
  const std::string line =
      std::string(kStamp) +
      "  Could not connect to the Roku.  Check to make sure the IP address is valid.\r\n";
  // Only the connection line is written, to both the console and the log.
  EXPECT_EQ(platform.Console(), line);
  EXPECT_EQ(log.text, line);
  EXPECT_TRUE(platform.Events().empty());  // no pause
}

// The query answers with the home screen; every other request is hung up without an answer.
TEST(TuneTest, RokuThatStopsAnsweringStillGetsTheWholeSequence) {
  TuneFixture fixture(kHomeScreen);
  fixture.platform.network.SetDefault(Script().Close());  // hang up without an answer
  MemoryLog log;
  fixture.Tune("Roku1", 2, &log);
  // Every step and every wait is still there: no Home because the home screen was in front, and
  // one Down for channel 2.
  EXPECT_EQ(
      fixture.platform.Events(),
      (Events{"GET /query/active-app", "POST /launch/12345", "sleep 5000", "POST /keypress/Up",
              "POST /keypress/Right", "POST /keypress/Select", "sleep 2001", "POST /keypress/Down",
              "sleep 150", "sleep 7", "POST /keypress/Select"}));
  const std::string stamp = kStamp;
  // The hang-ups write no line of their own.
  EXPECT_EQ(log.text, stamp + "  Launching Philo app on Roku1\r\n" + stamp +
                          "  Tuning channel 2 on Roku1\r\n");
}

// The recording platform, with the refusal line as an event where it is
// written, so that its place among the requests shows.
class RefusalWatch : public RecordingPlatform {
 public:
  // Adds a "told" event each time the console gets the refusal line, so its place between the
  // requests shows.
  bool WriteStdout(std::string_view bytes) override {
    if (bytes.find("refused a remote-control command") != std::string_view::npos) Add("told");
    return RecordingPlatform::WriteStdout(bytes);
  }
};

// A box whose "Control by mobile apps" is Limited refuses commands with
// 403, one set to Disabled with 401, and one given by name refuses with 403
// too. The run says so once, at the first refusal, and changes nothing else.
TEST(TuneTest, ARefusalIsToldOnceAtTheFirst) {
  const std::string stamp = kStamp;
  const std::string enable =
      "Set Control by mobile apps to Enabled in its Advanced system settings.\r\n";
  const std::string refused403 =
      stamp + "  The Roku refused a remote-control command (HTTP 403).  " + enable;
  const std::string refused401 =
      stamp + "  The Roku refused a remote-control command (HTTP 401).  " + enable;
  const std::string byName =
      stamp +
      "  The Roku refused a remote-control command (HTTP 403).  Give the Roku by its IP "
      "address: it refuses requests that name it.\r\n";
  const std::string home = stamp + "  Not at main menu, sending Home command on Roku1\r\n";
  const std::string launching = stamp + "  Launching Philo app on Roku1\r\n";
  const std::string tuning = stamp + "  Tuning channel 3 on Roku1\r\n";
  // A 403 with a body, as a box in Limited mode answers; the 401 below has an empty body.
  const Script limited = Script::Ok("ECP command not allowed in Limited mode.", 403);
  const Script disabled = Script::Ok("", 401);
  // The sequence of channel 3 with another app in front; "told" is put
  // right after the request at `toldAfter` (-1: nowhere).
  const Events sequence = {"GET /query/active-app",
                           "POST /keypress/Home",
                           "sleep 2000",
                           "POST /launch/12345",
                           "sleep 5000",
                           "POST /keypress/Up",
                           "POST /keypress/Right",
                           "POST /keypress/Select",
                           "sleep 2001",
                           "POST /keypress/Down",
                           "sleep 150",
                           "POST /keypress/Down",
                           "sleep 150",
                           "sleep 7",
                           "POST /keypress/Select"};
  struct Case {
    const char* label;
    // Each request whose line starts with the prefix gets that answer. A query prefix here
    // replaces the fixture's query answer.
    std::vector<std::pair<std::string, Script>> answers;  // request-line prefix, answer
    // The index in `sequence` of the request whose refusal is told first; -1 when nothing is told.
    int toldAfter;                                        // index in `sequence`
    std::string logged;
    // The host given to the tune. "localhost" gets the by-name hint only for a 403, while "[::1]"
    // counts as an address.
    std::string host = kRoku;
  } cases[] = {
      {"every key press refused",
       {{"POST /keypress/", limited}},
       1,
       home + refused403 + launching + tuning},
      {"every key press refused, 401",
       {{"POST /keypress/", disabled}},
       1,
       home + refused401 + launching + tuning},
      {"the launch refused too", {{"POST /", limited}}, 1, home + refused403 + launching + tuning},
      {"only the launch refused",
       {{"POST /launch/", limited}},
       3,
       home + launching + refused403 + tuning},
      {"only the launch refused, 401",
       {{"POST /launch/", disabled}},
       3,
       home + launching + refused401 + tuning},
      {"only Right",
       {{"POST /keypress/Right", limited}},
       6,
       home + launching + tuning + refused403},
      {"only Down", {{"POST /keypress/Down", limited}}, 9, home + launching + tuning + refused403},
      {"only the last Select",
       {{"POST /keypress/Select", Script::Ok("", 202)}},
       -1,
       home + launching + tuning},
      {"the query refused",
       {{"GET /query/active-app", limited}},
       0,
       refused403 + home + launching + tuning},
      {"the query refused, 401",
       {{"GET /query/active-app", disabled}},
       0,
       refused401 + home + launching + tuning},
      {"401 first, 403 after: the first only",
       {{"GET /query/active-app", disabled}, {"POST /", limited}},
       0,
       refused401 + home + launching + tuning},
      {"400, 402, 404 and 500 are no refusal",
       {{"GET /query/active-app", Script::Ok("", 500)},
        {"POST /keypress/", Script::Ok("", 400)},
        {"POST /keypress/Down", Script::Ok("", 402)},
        {"POST /launch/", Script::Ok("", 404)}},
       -1,
       home + launching + tuning},
      {"403 without a whole head",
       {{"POST /keypress/", Script().Data("HTTP/1.1 403 Forbidden\r\nCont").Close()}},
       -1,
       home + launching + tuning},
      {"a 403 cut off in its body",
       {{"POST /keypress/",
         Script()
             .Data("HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nECP")
             .Close()}},
       1,
       home + refused403 + launching + tuning},
      {"by name",
       {{"POST /keypress/", limited}},
       1,
       home + byName + launching + tuning,
       "localhost"},
      {"by name, 401",
       {{"POST /keypress/", disabled}},
       1,
       home + refused401 + launching + tuning,
       "localhost"},
      {"by IPv6 address",
       {{"POST /keypress/", limited}},
       1,
       home + refused403 + launching + tuning,
       "[::1]"},
  };
  for (const Case& c : cases) {
    RefusalWatch roku;
    roku.network.On("GET /query/active-app", Script::Ok(kOtherApp));
    // Added after the query's own answer, so a case that scripts the query overrides it.
    for (const auto& [prefix, answer] : c.answers) roku.network.On(prefix, answer);
    MemoryLog log;
    {
      platform::ScopedPlatform scoped(roku);
      Tune(c.host, "12345", "Roku1", 3, 2000, 5000, 2001, 150, 7, &log, true);
    }
    // The refusal line falls right after the line of the refused step. A 202, a 400, 402, 404 or
    // 500, and a 403 whose head is cut off tell nothing; a 403 with a whole head but a cut body
    // does.
    EXPECT_EQ(log.text, c.logged) << c.label;
    // The console has the same lines, after the active app's when one is named.
    const std::string appLine = stamp + "  Roku active app ID is 12345\r\n";
    std::string console = roku.Console();
    // The app line comes first only when the query names an app; a refused query names none, so
    // the line is removed only if it is there.
    if (console.starts_with(appLine)) console.erase(0, appLine.size());
    EXPECT_EQ(console, c.logged) << c.label;
    // Every request still sent, in the same order with the same pauses.
    Events expected = sequence;
    if (c.toldAfter >= 0) expected.insert(expected.begin() + c.toldAfter + 1, "told");
    // Apart from "told", the requests and sleeps are the plain sequence: a refusal changes no key
    // and no wait.
    EXPECT_EQ(roku.Events(), expected) << c.label;
  }
}

// A run's notice that told a refusal before the tune tells none in it.
TEST(TuneTest, ARefusalToldEarlierInTheRunIsNotToldAgain) {
  RefusalWatch roku;
  // Every request is refused, the query included. Since that query names no app, Home is sent.
  roku.network.SetDefault(Script::Ok("ECP command not allowed in Limited mode.", 403));
  MemoryLog log;
  {
    platform::ScopedPlatform scoped(roku);
    RefusalNotice refusals(&log, true);
    // The run's notice tells a 401 before the tune; this is the only "told" event expected.
    refusals.Note(401, kRoku);
    // All waits are 0, so no sleep events appear.
    Tune(kRoku, "12345", "Roku1", 2, 0, 0, 0, 0, 0, &log, true, refusals);
  }
  const std::string stamp = kStamp;
  // The log has the earlier 401 line, then the step lines, and no line for any of the 403s.
  EXPECT_EQ(
      log.text,
      stamp +
          "  The Roku refused a remote-control command (HTTP 401).  Set Control by mobile apps to "
          "Enabled in its Advanced system settings.\r\n" +
          stamp + "  Not at main menu, sending Home command on Roku1\r\n" + stamp +
          "  Launching Philo app on Roku1\r\n" + stamp + "  Tuning channel 2 on Roku1\r\n");
  const Events events = roku.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "told"), 1);
}

TEST(TuneTest, Channel65535CountsWithoutWrapping) {
  // All waits 0, so nothing sleeps; counting the Downs at the peer.
  TuneFixture fixture(kHomeScreen);
  {
    platform::ScopedPlatform scoped(fixture.platform);
    // The home screen is in front, so there is no Home, and all waits are 0, so there are no
    // sleeps.
    Tune(kRoku, "1", "R", 65535, 0, 0, 0, 0, 0, nullptr, false);
  }
  const auto lines = fixture.platform.network.RequestLines();
  // 65540 lines: the query, the launch, Up, Right, Select, 65534 Downs and the final Select.
  // Channel - 1 does not wrap.
  ASSERT_EQ(lines.size(), 65535u + 5u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /keypress/Down HTTP/1.0"), 65534);
  EXPECT_EQ(lines.back(), "POST /keypress/Select HTTP/1.0");
}

}  // namespace
}  // namespace zapline
