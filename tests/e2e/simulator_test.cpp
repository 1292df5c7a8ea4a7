// The simulator's devices: the Roku that keeps what a remote does to it, the
// SageX login, the simulator's command line; and the built program tuning
// the simulated box until it plays.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "sim/options.h"
#include "roku/discovery.h"
#include "sim/roku_box.h"
#include "sim/search_responder.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

// A box whose clock moves only when the test says so, and the channels it
// told of as they came to play.
struct Box {
  // The RokuBox reads its time from `now` through this lambda, so the clock moves only when a
  // "wait" step moves it. `now` and `plays` are declared before `box` and so are built before it;
  // the lambdas hold `this`.
  explicit Box(RokuSetup setup = {}, RokuBox::Draw draw = {})
      : box(
            std::move(setup), [this] { return now; }, std::move(draw)) {
    // Each channel the box reports as coming to play is appended in order; a "plays" step compares
    // the whole list as joined text.
    box.OnPlay([this](int channel) { plays.push_back(channel); });
  }

  // The whole answer to `requestLine` ("GET /query/apps"), as bytes.
  std::string Ask(const std::string& requestLine) {
    // A minimal HTTP/1.0 request with a Host header. Answer receives the whole bytes, the request
    // line alone and the current time, and its reply's bytes are returned whole, headers included.
    const std::string line = requestLine + " HTTP/1.0";
    return Bytes(box.Answer({line + "\r\nHost: 127.0.0.9:8060\r\n\r\n", line, now}));
  }
  static std::string Bytes(const Reply& reply) { return reply.bytes; }
  // Sends each request line, or:
  // - "wait N": moves the clock on N ms, and ticks the box;
  // - "player STATE", "front NAME", "power MODE": expects the media player's
  //   state, the name of the app in front, device-info's power mode;
  // - "saver yes", "saver no": expects a screensaver beside the app, or none;
  // - "plays 1,3": expects the channels told of so far (without asking).
  void Do(const std::vector<std::string>& steps, const std::string& label = "") {
    // `where` names the label and the 1-based step with its text, so a failed check points at the
    // step that broke it.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string& step = steps[i];
      const std::string where = label + ", step " + std::to_string(i + 1) + " (" + step + ")";
      // The verb is the text before the first blank. A step with no blank is a verb alone and
      // `rest` stays empty; for example "plays" expects that no channel was reported yet.
      const std::size_t blank = step.find(' ');
      const std::string verb = step.substr(0, blank);
      const std::string rest = blank == std::string::npos ? "" : step.substr(blank + 1);
      // Moving the clock alone would leave timed events waiting for the next request; Tick fires
      // what has become due. For example, "wait 1500" after a launch with a 1500 ms delay brings
      // the launched app to the front.
      if (verb == "wait") {
        now += std::chrono::milliseconds(std::stoi(rest));
        box.Tick();
      } else if (verb == "player") {
        EXPECT_EQ(PlayerState(), rest) << where;
      } else if (verb == "front") {
        // Front gives the whole app element. The name is the text between the first '>' and
        // "</app>", so "<app>Roku</app>" gives "Roku", and a Dynamic Menu element gives "Roku
        // Dynamic Menu" despite its attributes.
        const std::string front = Front();
        const std::size_t from = front.find('>') + 1;
        EXPECT_EQ(front.substr(from, front.find("</app>") - from), rest) << where;
      } else if (verb == "power") {
        const std::string info = Ask("GET /query/device-info");
        // 12 is the length of "<power-mode>", so the substring starts just after the opening tag.
        const std::size_t from = info.find("<power-mode>") + 12;
        EXPECT_EQ(info.substr(from, info.find("</power-mode>") - from), rest) << where;
      } else if (verb == "saver") {
        // A screensaver shows as its own element in the active-app answer, next to the app
        // element.
        const bool shows = Ask("GET /query/active-app").find("<screensaver ") != std::string::npos;
        EXPECT_EQ(shows ? "yes" : "no", rest) << where;
      } else if (verb == "plays") {
        std::string told;
        // The channels are joined with commas and no blanks, for example "3,3" after two tunes to
        // the same channel.
        for (const int channel : plays) told += (told.empty() ? "" : ",") + std::to_string(channel);
        EXPECT_EQ(told, rest) << where;
      } else {
        // Any other step is sent as a request line. Its answer is dropped, since its effect is
        // checked by later steps.
        Ask(step);
      }
    }
  }
  // The result runs from "<app" to the end of that line, attributes included, so it can be
  // compared whole with kPhilo, kHulu, kHome or kDynamicMenu.
  std::string Front() {
    const std::string answer = Ask("GET /query/active-app");
    const std::size_t at = answer.find("<app");
    return answer.substr(at, answer.find('\n', at) - at);
  }
  // 7 is the length of `state="`. Without that attribute the whole answer is returned, so a
  // refused request shows its full text in the failed comparison.
  std::string PlayerState() {
    const std::string answer = Ask("GET /query/media-player");
    const std::size_t at = answer.find("state=\"");
    if (at == std::string::npos) return answer;
    return answer.substr(at + 7, answer.find('"', at + 7) - at - 7);
  }

  // The clock starts one hour past its zero and moves only through "wait" steps.
  Clock::time_point now = Clock::time_point() + 1h;
  std::vector<int> plays;
  // Declared last, so the members its lambdas use exist before it is built.
  RokuBox box;
};

// App ID 12345 is the one the tune launches and the one the settings' AppID lines give, so a tune
// to this app is what brings it to the front.
const std::string kPhilo = "<app id=\"12345\" type=\"appl\" version=\"4.3.0\">Philo</app>";
const std::string kHulu = "<app id=\"2285\" type=\"appl\" version=\"6.2.1\">Hulu</app>";
// The older home screen names no ID: only the text "Roku" inside the element.
const std::string kHome = "<app>Roku</app>";
const std::string kDynamicMenu =
    "<app id=\"562859\" type=\"appl\" version=\"12.5.1\" ui-location=\"home\">Roku Dynamic "
    "Menu</app>";
// The requests of a tune to channel 3, from the launch on.
const std::vector<std::string> kTune3 = {
    "POST /launch/12345",  "POST /keypress/Up",   "POST /keypress/Right", "POST /keypress/Select",
    "POST /keypress/Down", "POST /keypress/Down", "POST /keypress/Select"};

// `first` is taken by value, so the caller's list is copied and extended. Nested calls build
// longer scripts from kTune3 and the shared key lists.
std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST(SimulatedRoku, DefaultAnswersKeepTheBytesDryRunsRead) {
  Box box;
  EXPECT_EQ(box.Ask("GET /query/apps"), Box::Bytes(Reply::Ok(RokuAppList("12345"))));
  // The length counts the body: 40 bytes of XML declaration with its newline, 13 for
  // "<active-app>\n", 1 tab, 53 for the app element, 1 newline and 14 for the closing tag, which
  // is 122.
  EXPECT_EQ(box.Ask("GET /query/active-app"),
            "HTTP/1.1 200 OK\r\nContent-Length: 122\r\n\r\n"
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n\t" +
                kHulu + "\n</active-app>\n");
  // A path the box does not know gets an empty 200 answer rather than an error.
  EXPECT_EQ(box.Ask("GET /other"), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // Keys and launches are accepted as real boxes accept them (a capture of curl -v).
  for (const char* line : {"POST /launch/12345", "POST /keypress/Home", "POST /launch/999"}) {
    // The same 202 answer, server line included, comes for a launch of an app the box does not
    // have (999).
    EXPECT_EQ(box.Ask(line),
              "HTTP/1.1 202 Accepted\r\nServer: Roku UPnP/1.0 MiniUPnPd/1.4\r\n"
              "Content-Length: 0\r\n\r\n")
        << line;
  }
  // The home screen at the start, as --home-screen has always played it.
  Box home(RokuSetup{.frontApp = ""});
  // An empty frontApp starts the box at the home screen, whose answer is the default form built by
  // RokuActiveApp.
  EXPECT_EQ(home.Ask("GET /query/active-app"), Box::Bytes(Reply::Ok(RokuActiveApp("Roku"))));
}

TEST(SimulatedRoku, WhatIsInFrontAndWhetherItPlays) {
  // Each case starts a fresh box, runs its steps and then checks the app line in front and the
  // player's state. The launch-delay cases show the timing: after a 1500 ms launch, "wait 1499"
  // still leaves the app from the start in front and "wait 1500" brings the launched one.
  struct Case {
    const char* label;
    RokuSetup setup;
    std::vector<std::string> steps;
    std::string front;
    std::string player;
  } cases[] = {
      {"untouched", {}, {}, kHulu, "close"},
      {"a whole tune from another app",
       {},
       Then({"POST /keypress/Home", "wait 2000"}, kTune3),
       kPhilo,
       "play"},
      {"channel 1: the guide's Select, then the one that plays",
       {},
       {"POST /launch/12345", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "POST /keypress/Select"},
       kPhilo,
       "play"},
      {"a tune without its final Select",
       {},
       {"POST /launch/12345", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "POST /keypress/Down"},
       kPhilo,
       "close"},
      {"Home after the tune", {}, Then(kTune3, {"POST /keypress/Home"}), kHome, "close"},
      {"Home on a newer box",
       {.homeApp = HomeApp::kDynamicMenu},
       {"POST /keypress/Home"},
       kDynamicMenu,
       "close"},
      {"started at the home screen", {.frontApp = ""}, {}, kHome, "close"},
      {"a launch of Philo in front resumes it: the channel plays on",
       {},
       Then(kTune3, {"POST /launch/12345"}),
       kPhilo,
       "play"},
      {"a launch of Philo on its way keeps the first launch's time",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1000", "POST /launch/12345", "wait 500"},
       kPhilo,
       "close"},
      {"a launch of another app in front resumes it, Philo's play stays closed",
       {},
       Then(kTune3, {"POST /launch/2285", "POST /launch/2285"}),
       kHulu,
       "close"},
      {"another app launched",
       {},
       Then(kTune3, {"POST /launch/12"}),
       "<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>",
       "close"},
      {"an unknown app launched changes nothing",
       {},
       Then(kTune3, {"POST /launch/999"}),
       kPhilo,
       "play"},
      {"the launch still under way",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1499"},
       kHulu,
       "close"},
      {"the launch done",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1500"},
       kPhilo,
       "close"},
      {"keys pressed during the launch miss Philo",
       {.launchDelay = 1500ms},
       Then(kTune3, {"wait 1500"}),
       kPhilo,
       "close"},
      {"keys pressed once Philo is in front",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1500", "POST /keypress/Up", "POST /keypress/Right",
        "POST /keypress/Select", "POST /keypress/Select"},
       kPhilo,
       "play"},
      {"Home during the launch",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "POST /keypress/Home", "wait 1500"},
       kHome,
       "close"},
      {"Permissive answers as Enabled", {.ecpMode = EcpMode::kPermissive}, kTune3, kPhilo, "play"},
  };
  // A new Box for each case, so no clock, launch or play state carries over between cases.
  for (const Case& c : cases) {
    Box box(c.setup);
    box.Do(c.steps);
    EXPECT_EQ(box.Front(), c.front) << c.label;
    EXPECT_EQ(box.PlayerState(), c.player) << c.label;
  }
}

// Which channel comes to play, told once per start, and the box under load.
TEST(SimulatedRoku, ABoxUnderLoad) {
  // Launch, the three menu keys, Down and Select are named once so that the cases can spell out
  // variations of kTune3's key order.
  const std::string launch = "POST /launch/12345";
  const std::vector<std::string> menu = {"POST /keypress/Up", "POST /keypress/Right",
                                         "POST /keypress/Select"};
  const std::string down = "POST /keypress/Down";
  const std::string select = "POST /keypress/Select";
  // These cases have no separate expectations: their checks are the "player", "front", "saver" and
  // "plays" steps inside each script, which Do runs and reports under the case's label.
  struct Case {
    const char* label;
    RokuSetup setup;
    std::vector<std::string> steps;
  } cases[] = {
      {"the guide's row is the channel", {}, Then(kTune3, {"player play", "plays 3"})},
      {"Up goes back a row, and not above the first",
       {},
       Then(Then({launch}, menu),
            {"POST /keypress/Up", down, down, down, "POST /keypress/Up", select, "plays 3"})},
      {"each tune is told, the same channel again too",
       {},
       Then(Then(kTune3, {"POST /keypress/Home", "plays 3"}), Then(kTune3, {"plays 3,3"}))},
      {"a Select once playing opens the guide again, on channel 1",
       {},
       Then(kTune3, {select, down, select, "plays 3,2"})},
      {"Home stops the play; nothing more is told",
       {},
       Then(kTune3, {"POST /keypress/Home", "wait 5000", "player close", "plays 3"})},
      {"Play pauses and plays again",
       {},
       Then(kTune3, {"POST /keypress/Play", "player pause", "POST /keypress/Play", "player play",
                     "plays 3"})},

      {"without autoplay Philo plays nothing before a Select",
       {},
       {launch, "front Philo", "player close", "plays"}},
      {"autoplay: Philo plays channel 1 before any Select",
       {.autoplay = true},
       {launch, "front Philo", "player play", "plays 1"}},
      {"autoplay: then the tune's channel, and that one at the next launch",
       {.autoplay = true},
       Then(kTune3, {"plays 1,3", "POST /keypress/Home", "player close", launch, "plays 1,3,3"})},
      {"autoplay once Philo is in front, not before",
       {.launchDelay = 1500ms, .autoplay = true},
       {launch, "wait 1499", "player close", "plays", "wait 1", "player play", "plays 1"}},

      {"the guide drawn late: keys before then are lost",
       {.guideDelay = 800ms},
       Then(kTune3, {"player close", "plays", "wait 800", select, "plays 1"})},
      {"the guide drawn late: keys after then reach it",
       {.guideDelay = 800ms},
       Then(Then({launch}, menu),
            {down, "wait 799", down, "wait 1", down, down, select, "plays 3"})},
      {"a launch during the drawing leaves the guide drawing: Philo resumes",
       {.guideDelay = 800ms},
       Then(Then({launch}, menu), {launch, "wait 800", down, select, "plays 2"})},
      {"a launch while playing leaves the play, and its position, as they were",
       {},
       Then(kTune3, {"wait 2000", launch, "player play", "plays 3"})},

      {"startup, then buffer, then play; told when it plays",
       {.startup = 300ms, .buffer = 200ms},
       Then(kTune3,
            {"player startup", "plays", "wait 299", "player startup", "wait 1", "player buffer",
             "wait 199", "player buffer", "plays", "wait 1", "plays 3", "player play"})},
      {"told by the clock's tick, without a request",
       {.buffer = 200ms},
       Then(kTune3, {"wait 200", "plays 3"})},
      {"a channel chosen while another starts replaces it",
       {.autoplay = true, .startup = 300ms},
       Then(kTune3, {"wait 300", "plays 3"})},
      {"autoplay starts through startup too",
       {.launchDelay = 1000ms, .autoplay = true, .startup = 500ms},
       {launch, "wait 1000", "player startup", "wait 500", "player play", "plays 1"}},
      {"Home during the startup: nothing is told",
       {.startup = 300ms},
       Then(kTune3, {"POST /keypress/Home", "wait 300", "plays", "player close"})},

      {"a prompt pauses the play its set time after it began",
       {.stopAfter = 1000ms},
       Then(kTune3, {"wait 999", "player play", "wait 1", "player pause", "front Philo"})},
      {"the prompt answered, the play goes on and does not stop again",
       {.stopAfter = 1000ms},
       Then(kTune3, {"wait 1000", "POST /keypress/Play", "player play", "wait 5000", "player play",
                     "plays 3"})},
      {"the app falls back to the home screen",
       {.stopAfter = 1000ms, .stopKind = StopKind::kHome},
       Then(kTune3, {"wait 1000", "player close", "front Roku"})},
      {"the stream drops, Philo stays in front",
       {.stopAfter = 1000ms, .stopKind = StopKind::kDrop},
       Then(kTune3, {"wait 1000", "player close", "front Philo"})},
      {"the time counts from the play, after startup and buffer",
       {.startup = 300ms, .buffer = 200ms, .stopAfter = 1000ms},
       Then(kTune3, {"wait 1499", "player play", "wait 1", "player pause"})},
      {"each new play stops again",
       {.stopAfter = 1000ms, .stopKind = StopKind::kHome},
       Then(Then(kTune3, {"wait 1000", "front Roku"}),
            Then(kTune3, {"wait 999", "player play", "wait 1", "front Roku", "plays 3,3"}))},
  };
  // Passing the label means a failed step reports its case, since nothing is checked after Do
  // returns.
  for (const Case& c : cases) {
    Box box(c.setup);
    box.Do(c.steps, c.label);
  }
}

// A box on standby reports its power mode, and a key (PowerOn, as peers
// send) or a launch wakes it and takes its time; until then only
// device-info and the app list answer as ever, and no question wakes it.
TEST(SimulatedRoku, AStandbyBoxWakesSlowly) {
  // standbyWake is the time from the waking key to PowerOn. In the first case, 2999 ms after
  // PowerOn the box still reports Ready with the home screen in front, and 1 ms later it reports
  // PowerOn with its app from the start in front again.
  struct Case {
    const char* label;
    RokuSetup setup;
    std::vector<std::string> steps;
  } cases[] = {
      {"woken by PowerOn, in front again once awake",
       {.standbyWake = 3000ms},
       {"power Ready", "front Roku", "POST /keypress/PowerOn", "wait 2999", "power Ready",
        "front Roku", "wait 1", "power PowerOn", "front Hulu"}},
      {"questions wake nothing",
       {.standbyWake = 500ms},
       {"GET /query/device-info", "GET /query/active-app", "GET /query/media-player",
        "GET /query/apps", "wait 60000", "power Ready", "front Roku"}},
      {"a second PowerOn does not start the wake over",
       {.standbyWake = 3000ms},
       {"POST /keypress/PowerOn", "wait 2000", "POST /keypress/PowerOn", "wait 1000",
        "power PowerOn"}},
      {"the newer home screen while waking",
       {.homeApp = HomeApp::kDynamicMenu, .standbyWake = 3000ms},
       {"front Roku Dynamic Menu", "POST /keypress/PowerOn", "wait 3000", "front Hulu"}},
      {"keys and launches while waking are lost",
       {.standbyWake = 3000ms},
       Then(Then({"POST /keypress/PowerOn", "wait 1000"}, kTune3),
            {"player close", "plays", "wait 2000", "power PowerOn", "front Hulu"})},
      // Where the reports are silent, as before: any key or launch wakes it.
      {"a launch wakes it and is lost",
       {.standbyWake = 3000ms},
       {"POST /launch/12345", "wait 3000", "power PowerOn", "front Hulu"}},
      {"a tune once awake plays",
       {.standbyWake = 3000ms},
       Then({"POST /keypress/PowerOn", "wait 3000"}, Then(kTune3, {"player play", "plays 3"}))},
      {"PowerOff until awake",
       {.powerMode = "PowerOff", .standbyWake = 500ms},
       {"power PowerOff", "POST /keypress/PowerOn", "wait 499", "power PowerOff", "wait 1",
        "power PowerOn"}},
      {"DisplayOff until awake",
       {.powerMode = "DisplayOff", .standbyWake = 500ms},
       {"power DisplayOff", "POST /keypress/PowerOn", "wait 500", "power PowerOn"}},
      {"Headless until awake",
       {.powerMode = "Headless", .standbyWake = 500ms},
       {"power Headless", "POST /keypress/Home", "wait 500", "power PowerOn"}},
      {"the app list answers while waking",
       {.standbyWake = 3000ms},
       {"POST /keypress/PowerOn", "GET /query/apps", "power Ready"}},
      {"without a standby wake a key turns the box on at once",
       {.powerMode = "Ready"},
       {"power Ready", "front Hulu", "POST /keypress/Home", "power PowerOn", "front Roku"}},
      {"and PowerOn too",
       {.powerMode = "DisplayOff"},
       {"power DisplayOff", "POST /keypress/PowerOn", "power PowerOn", "front Hulu"}},
  };
  // Each case gets a fresh box, so a wake started in one case cannot carry into the next.
  for (const Case& c : cases) {
    Box box(c.setup);
    box.Do(c.steps, c.label);
  }
  // The app list is whole while the box wakes, and PowerOn is accepted as any key.
  Box waking(RokuSetup{.standbyWake = 3000ms});
  // While waking, PowerOn gets the same 202 Accepted as the other keys.
  EXPECT_EQ(waking.Ask("POST /keypress/PowerOn"),
            "HTTP/1.1 202 Accepted\r\nServer: Roku UPnP/1.0 MiniUPnPd/1.4\r\n"
            "Content-Length: 0\r\n\r\n");
  // A box that is still waking answers the app list just as an awake box does, in the same bytes.
  EXPECT_EQ(waking.Ask("GET /query/apps"), Box::Bytes(Reply::Ok(RokuAppList("12345"))));
  // A refused request does not wake it.
  Box limited(RokuSetup{.ecpMode = EcpMode::kLimited, .standbyWake = 500ms});
  // Under Limited mode the key is refused, so after the 500 ms a wake would take the box still
  // reports Ready.
  limited.Do({"POST /keypress/PowerOn", "wait 500", "power Ready"}, "Limited");
}

TEST(SimulatedRoku, EachLaunchOfPhiloDrawsItsDelay) {
  // `asked` records each range the box hands to the draw, and `drawn` gives the delays back in
  // order: 2500 ms for the first launch, 1000 ms for the second.
  std::vector<Delay> asked;
  std::vector<std::chrono::milliseconds> drawn = {2500ms, 1000ms};
  Box box(RokuSetup{.launchDelay = Delay(1000ms, 3000ms)}, [&](const Delay& delay) {
    asked.push_back(delay);
    const std::chrono::milliseconds next = drawn.front();
    drawn.erase(drawn.begin());
    return next;
  });
  // Trace: the first launch draws 2500 ms, so the app is still the starting one at 2499 ms and the
  // launched one at 2500 ms. Launching app 12 brings it in front at once, with no draw. The second
  // launch of 12345 draws 1000 ms, so it arrives at 999 + 1 ms.
  box.Do({"POST /launch/12345", "wait 2499", "front Hulu", "wait 1", "front Philo",
          "POST /launch/12", "front Netflix", "POST /launch/12345", "wait 999", "front Netflix",
          "wait 1", "front Philo"});
  // Only Philo's launches draw.
  EXPECT_EQ(asked, (std::vector<Delay>{Delay(1000ms, 3000ms), Delay(1000ms, 3000ms)}));

  // The draws are uniform over the whole range, ends included, the same
  // from the same seed, and a fixed delay is that delay.
  UniformDraw draw(7);
  UniformDraw again(7);
  std::chrono::milliseconds least = 1h;
  std::chrono::milliseconds most = 0ms;
  long sum = 0;
  bool same = true;
  // Over 20000 draws from [1000, 3000] ms, the least and most must reach both ends, and the mean
  // must lie within 20 ms of the midpoint, 2000.
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    const std::chrono::milliseconds one = draw(Delay(1000ms, 3000ms));
    same = same && again(Delay(1000ms, 3000ms)) == one;
    least = std::min(least, one);
    most = std::max(most, one);
    sum += static_cast<long>(one.count());
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(least, 1000ms);
  EXPECT_EQ(most, 3000ms);
  EXPECT_NEAR(static_cast<double>(sum) / count, 2000.0, 20.0);
  // A Delay built from one value is fixed, so the draw returns that value whatever the seed.
  EXPECT_EQ(draw(Delay(1500ms)), 1500ms);
  // Over a range of 600001 values, seeds 7 and 8 must give different first draws.
  EXPECT_NE(UniformDraw(8)(Delay(0ms, 600000ms)), UniformDraw(7)(Delay(0ms, 600000ms)));
}

// Each form of /query/active-app is the bytes of a real box's answer (the
// sources beside each), so that the programs are tried against them.
TEST(SimulatedRoku, EachHomeFormAsRealBoxesWriteIt) {
  // The XML declaration and opening tag that each form shares. The forms differ in the indent
  // before the app element, the home app's element and whether a newline follows the closing tag.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n";
  struct Case {
    HomeApp form;
    std::string body;
  } cases[] = {
      {HomeApp::kRoku, xml + "\t<app>Roku</app>\n</active-app>\n"},
      // zestroku: captured live, with no final newline
      {HomeApp::kRokuUnended, xml + "\t<app>Roku</app>\n</active-app>"},
      // python-rokuecp tests/fixtures/active-app-roku.xml
      {HomeApp::kRokuIndented, xml + "    <app>Roku</app>\n</active-app>\n"},
      // home-assistant/core #131969: a live box's log
      {HomeApp::kDynamicMenu, xml + "\t" + kDynamicMenu + "\n</active-app>\n"},
      // zestroku: type "home", with no final newline
      {HomeApp::kDynamicMenuHome,
       xml + "    <app id=\"562859\" type=\"home\" version=\"14.10.5\" ui-location=\"home\">Roku "
             "Dynamic Menu</app>\n</active-app>"},
  };
  // Each box starts at the home screen in the form of its case, and its whole answer must equal an
  // OK reply around that body.
  for (const Case& c : cases) {
    Box box(RokuSetup{.frontApp = "", .homeApp = c.form});
    EXPECT_EQ(box.Ask("GET /query/active-app"), Box::Bytes(Reply::Ok(c.body))) << Name(c.form);
  }
  // python-rokuecp tests/fixtures/active-app-screensaver.xml, once idle at home.
  Box idle(RokuSetup{.frontApp = "", .homeApp = HomeApp::kRokuIndented, .screensaverAfter = 60s});
  idle.Do({"wait 60000"});
  EXPECT_EQ(
      idle.Ask("GET /query/active-app"),
      Box::Bytes(Reply::Ok(xml + "    <app>Roku</app>\n"
                                 "    <screensaver id=\"55545\" type=\"ssvr\" version=\"2.0.1\">"
                                 "Default screensaver</screensaver>\n</active-app>\n")));
  // An app in front keeps the form's blanks.
  Box hulu(RokuSetup{.homeApp = HomeApp::kDynamicMenuHome});
  EXPECT_EQ(hulu.Ask("GET /query/active-app"),
            Box::Bytes(Reply::Ok(xml + "    " + kHulu + "\n</active-app>")));
}

// The screensaver shows beside the home screen once the box idled there.
TEST(SimulatedRoku, AScreensaverOnceIdleAtHome) {
  // screensaverAfter counts idle time at the home screen. A key resets the count, queries do not,
  // and time spent in an app does not count.
  struct Case {
    const char* label;
    RokuSetup setup;
    std::vector<std::string> steps;
  } cases[] = {
      {"idle at home from the start",
       {.frontApp = "", .screensaverAfter = 1000ms},
       {"saver no", "wait 999", "saver no", "wait 1", "saver yes", "front Roku"}},
      {"without the option, never", {.frontApp = ""}, {"wait 3600000", "saver no"}},
      {"a key puts it away and idling starts again",
       {.frontApp = "", .screensaverAfter = 1000ms},
       {"wait 1000", "POST /keypress/Down", "saver no", "wait 999", "saver no", "wait 1",
        "saver yes"}},
      {"a launch puts it away, and Philo is in front",
       {.frontApp = "", .screensaverAfter = 1000ms},
       {"wait 1000", "POST /launch/12345", "saver no", "front Philo", "wait 5000", "saver no"}},
      {"never over an app", {.screensaverAfter = 1000ms}, {"wait 5000", "saver no", "front Hulu"}},
      {"queries do not put it away",
       {.frontApp = "", .screensaverAfter = 1000ms},
       {"wait 1000", "GET /query/device-info", "GET /query/media-player", "saver yes"}},
      {"counted from the home screen's coming, when the app falls back there",
       {.screensaverAfter = 1000ms, .stopAfter = 5000ms, .stopKind = StopKind::kHome},
       Then(kTune3, {"wait 5999", "front Roku", "saver no", "wait 1", "saver yes"})},
      {"the newer home screen too",
       {.frontApp = "", .homeApp = HomeApp::kDynamicMenu, .screensaverAfter = 1000ms},
       {"wait 1000", "saver yes", "front Roku Dynamic Menu"}},
  };
  // Each case starts a fresh box; the checks are the "saver" and "front" steps in each script.
  for (const Case& c : cases) {
    Box box(c.setup);
    box.Do(c.steps, c.label);
  }
}

TEST(SimulatedRoku, ControlByMobileAppsDecidesWhatAnswers) {
  // The body, "ECP command not allowed in Limited mode.", is 40 bytes, which matches its
  // Content-Length.
  const std::string limited =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
      "Content-Length: 40\r\n\r\nECP command not allowed in Limited mode.";
  const std::string disabled = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
  // Successful answers are checked only by their start: xml answers carry a Content-Type header,
  // and plain ones go straight to Content-Length.
  const std::string xml = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: ";
  const std::string accepted = kAccepted;
  // Each field is how the answer to that request starts in one mode. In Limited mode, only
  // device-info and active-app are answered; Disabled refuses every request shown.
  struct Case {
    const char* request;
    std::string enabled;  // how the answer starts in each mode
    std::string limited;
    std::string disabled;
  } cases[] = {
      {"GET /query/device-info", xml, xml, disabled},
      {"GET /query/active-app", plain, plain, disabled},
      {"GET /query/apps", plain, limited, disabled},
      {"GET /query/media-player", xml, limited, disabled},
      {"POST /launch/12345", accepted, limited, disabled},
      {"POST /keypress/Home", accepted, limited, disabled},
      {"POST /keypress/Select", accepted, limited, disabled},
  };
  for (const Case& c : cases) {
    // Permissive is expected to answer every request exactly as Enabled does.
    for (const auto& [mode, expected] : {std::pair{EcpMode::kEnabled, c.enabled},
                                         {EcpMode::kPermissive, c.enabled},
                                         {EcpMode::kLimited, c.limited},
                                         {EcpMode::kDisabled, c.disabled}}) {
      Box box(RokuSetup{.ecpMode = mode});
      const std::string answer = box.Ask(c.request);
      EXPECT_EQ(answer.substr(0, expected.size()), expected) << c.request << " " << Name(mode);
      // A refusal is the whole answer, not the start of one.
      if (expected == limited || expected == disabled) {
        EXPECT_EQ(answer, expected) << c.request;
      }
    }
  }
  // A Limited box that takes launches takes only them: Philo comes to the
  // front, and the keys that follow change nothing.
  Box launching(RokuSetup{.ecpMode = EcpMode::kLimited, .limitedLaunches = true});
  // With limitedLaunches a Limited box accepts launches. Keys, media-player and the app list stay
  // refused.
  EXPECT_EQ(launching.Ask("POST /launch/12345"), kAccepted);
  EXPECT_EQ(launching.Ask("POST /keypress/Home"), limited);
  EXPECT_EQ(launching.Ask("GET /query/media-player"), limited);
  EXPECT_EQ(launching.Ask("GET /query/apps"), limited);
  // The launch in kTune3 is accepted, so app 12345 comes to the front, while its refused keys
  // choose nothing.
  launching.Do(kTune3);
  EXPECT_EQ(launching.Front(), kPhilo);
  // Elsewhere the option changes nothing.
  Box enabled(RokuSetup{.limitedLaunches = true});
  enabled.Do(kTune3);
  EXPECT_EQ(enabled.PlayerState(), "play");
  // What a refused box was told does not happen.
  Box box(RokuSetup{.ecpMode = EcpMode::kLimited});
  box.Do(Then({"POST /keypress/Home"}, kTune3));
  EXPECT_EQ(box.Front(), kHulu);
}

TEST(SimulatedRoku, DeviceInfoReportsTheModeAndThePower) {
  // field looks for a tab-indented element followed by its closing tag and a newline. It gives
  // "(none)" when the element is missing and "(unclosed)" when that ending is not found, so each
  // failure reads apart from a wrong value.
  const auto field = [](const std::string& answer, const std::string& name) {
    const std::string open = "\t<" + name + ">";
    const std::size_t at = answer.find(open);
    if (at == std::string::npos) return std::string("(none)");
    const std::size_t from = at + open.size();
    const std::size_t end = answer.find("</" + name + ">\n", from);
    return end == std::string::npos ? std::string("(unclosed)") : answer.substr(from, end - from);
  };
  // Setting ecpModeReported to false removes the ecp-setting-mode element, and that case also
  // reports the older software version, 11.5.0.
  struct Case {
    RokuSetup setup;
    const char* mode;
    const char* power;
    const char* version;
  } cases[] = {
      {{}, "enabled", "PowerOn", "14.1.4"},
      {{.ecpMode = EcpMode::kPermissive}, "permissive", "PowerOn", "14.1.4"},
      {{.ecpMode = EcpMode::kLimited, .powerMode = "Ready"}, "limited", "Ready", "14.1.4"},
      {{.ecpModeReported = false, .powerMode = "PowerOff"}, "(none)", "PowerOff", "11.5.0"},
  };
  for (const Case& c : cases) {
    Box box(c.setup);
    const std::string answer = box.Ask("GET /query/device-info");
    // The body starts after the blank line that ends the header.
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n", 0), 0u)
        << c.mode;
    // 15 is the length of "</device-info>\n", so the body must end with that tag and its newline.
    EXPECT_EQ(body.substr(body.size() - 15), "</device-info>\n") << c.mode;
    // The Content-Length header must equal the body's real size.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(field(body, "ecp-setting-mode"), c.mode);
    EXPECT_EQ(field(body, "power-mode"), c.power) << c.mode;
    EXPECT_EQ(field(body, "software-version"), c.version) << c.mode;
    EXPECT_EQ(field(body, "model-name"), "Roku Ultra") << c.mode;
    EXPECT_EQ(field(body, "supports-wake-on-wlan"), "false") << c.mode;
  }
  // A key wakes a box on standby, as the remote's keys do; a refused one does not.
  Box standby(RokuSetup{.powerMode = "Ready"});
  standby.Do({"POST /keypress/Home"});
  EXPECT_NE(standby.Ask("GET /query/device-info").find("<power-mode>PowerOn<"), std::string::npos);
  // A refused key has no effect, so the power mode stays Ready.
  Box limited(RokuSetup{.ecpMode = EcpMode::kLimited, .powerMode = "Ready"});
  limited.Do({"POST /keypress/Home"});
  EXPECT_NE(limited.Ask("GET /query/device-info").find("<power-mode>Ready<"), std::string::npos);
}

TEST(SimulatedRoku, ThePlayerReportsThePlayingChannel) {
  Box box;
  box.Do(kTune3);
  // The position counts from the moment the channel began to play at the final Select, so 2500 ms
  // of clock later it reads 2500 ms.
  box.Do({"wait 2500"});
  const std::string answer = box.Ask("GET /query/media-player");
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  // rfind at 0 equals 0 only when the body starts with the text, so this is a prefix check.
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                       "<player error=\"false\" state=\"play\">\n"
                       "\t<plugin bandwidth=\"8000000 bps\" id=\"12345\" name=\"Philo\"/>\n",
                       0),
            0u)
      << body;
  // These parts may be anywhere in the body. Only the position and live flag are checked to their
  // end; the other elements are checked only by their start.
  for (const char* part : {"\t<format ", "\t<buffering ", "\t<position>2500 ms</position>\n",
                           "\t<duration>", "\t<is_live>true</is_live>\n"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(body.substr(body.size() - 10), "</player>\n");
  box.Do({"POST /keypress/Home"});
  // After Home the player is closed. 87 is the body: 40 bytes of declaration, 37 for the opening
  // player line and 10 for "</player>\n".
  EXPECT_EQ(box.Ask("GET /query/media-player"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "Content-Length: 87\r\n\r\n"
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<player error=\"false\" state=\"close\">\n</player>\n");
}

// Only ASCII a to z change, so Base64's digits, '+' and '/' stay as they are.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// What a search gets from the simulated box, as from real ones: one answer
// for roku:ecp, three for ssdp:all, a search without MX answered too, each
// answer late within the search's MX; and the programs' reader takes every
// form of the answer.
TEST(SimulatedSearch, AnswersAsRealBoxes) {
  // `within` is the span AnswerWithin gives for the search: the MX in milliseconds, capped at two
  // minutes. It is 0 when the MX is missing or not a number, and for a search that gets no answer
  // at all.
  struct Case {
    const char* label;
    std::string search;
    std::vector<std::string> targets;  // the ST of each answer
    std::chrono::milliseconds within;
  } cases[] = {
      {"the programs' search", SearchRequest(), {"roku:ecp"}, 3000ms},
      // Roku's documentation: no MX (lines shown with LF)
      {"without MX",
       "M-SEARCH * HTTP/1.1\nHost: 239.255.255.250:1900\nMan: \"ssdp:discover\"\nST: roku:ecp\n\n",
       {"roku:ecp"},
       0ms},
      {"ssdp:all, MX 60, as a real box's log shows it answered",
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
       "60\r\nST: ssdp:all\r\n\r\n",
       {"upnp:rootdevice", "roku:ecp", "urn:dial-multiscreen-org:service:dial:1"},
       60000ms},
      {"an MX past two minutes counts two",
       "M-SEARCH * HTTP/1.1\r\nMX: 9999\r\nst: ROKU:ECP\r\n\r\n",
       {"roku:ecp"},
       120000ms},
      {"an MX that is no number",
       "M-SEARCH * HTTP/1.1\r\nMX: 3s\r\nST: roku:ecp\r\n\r\n",
       {"roku:ecp"},
       0ms},
      {"another device's search",
       "M-SEARCH * HTTP/1.1\r\nMX: 3\r\nST: upnp:rootdevice\r\n\r\n",
       {},
       3000ms},
      {"no search", "NOTIFY * HTTP/1.1\r\nNT: roku:ecp\r\n\r\n", {}, 0ms},
  };
  for (const Case& c : cases) {
    // Every answer form is tried against every search, so each form must give the same targets.
    for (const SearchAnswerForm form : kSearchAnswerForms) {
      const std::vector<std::string> answers =
          SearchResponder::AnswersTo(c.search, "127.0.0.9", "SIMA0001", form);
      std::vector<std::string> targets;
      for (const std::string& answer : answers) {
        // Searching for "\nST: " finds the header whether lines end in CR LF or LF alone, and the
        // value ends at the first CR or LF.
        const std::size_t at = answer.find("\nST: ") + 5;
        targets.push_back(answer.substr(at, answer.find_first_of("\r\n", at) - at));
        // LF alone in that form, CR LF in the others.
        EXPECT_EQ(answer.find('\r') == std::string::npos, form == SearchAnswerForm::kLf) << c.label;
      }
      EXPECT_EQ(targets, c.targets) << c.label << ", " << Name(form);
      // Only the roku:ecp answer names a box.
      int boxes = 0;
      // ReadSearchAnswer is the programs' reader. It accepts only an answer that names a box, so
      // the upnp:rootdevice and dial answers to ssdp:all are skipped.
      for (const std::string& answer : answers) {
        FoundBox box;
        if (!ReadSearchAnswer(answer, box)) continue;
        ++boxes;
        EXPECT_EQ(box.host + ":" + box.port + " " + box.serial, "127.0.0.9:8060 SIMA0001")
            << c.label << ", " << Name(form);
      }
      // A search that gets answers yields exactly one box.
      EXPECT_EQ(boxes, c.targets.empty() ? 0 : 1) << c.label << ", " << Name(form);
    }
    EXPECT_EQ(SearchResponder::AnswerWithin(c.search), c.within) << c.label;
  }
  // The header names of each form as real boxes write them.
  const std::string crlf = SearchResponder::AnswerOf("127.0.0.9", "SIMA0001");
  for (const char* line : {"\r\nLOCATION: http://127.0.0.9:8060/\r\n", "\r\nExt: \r\n",
                           "\r\nUSN: uuid:roku:ecp:SIMA0001\r\n", "\r\ndevice-group.roku.com: ",
                           "\r\nWAKEUP: MAC=00:00:5e:00:53:01;Timeout=10\r\n\r\n"}) {
    EXPECT_NE(crlf.find(line), std::string::npos) << line;
  }
  // The documented form is compared whole: only these five headers, in this order.
  EXPECT_EQ(SearchResponder::AnswerOf("127.0.0.9", "SIMA0001", SearchAnswerForm::kDocumented),
            "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nLocation: "
            "http://127.0.0.9:8060/\r\nUSN: uuid:roku:ecp:SIMA0001\r\n");
}

TEST(SimulatedSageX, TheLoginIsChecked) {
  // The request ends its head with a blank line after `fields`. A field list that starts with CR
  // LF therefore ends the head before its Authorization line, which puts that line in the body.
  const auto request = [](const std::string& fields) {
    const std::string line = "GET /sagex/api?command=GetConfiguredCaptureDeviceInputs HTTP/1.0";
    return ReceivedRequest{line + "\r\nHost: 127.0.0.9:8080\r\n" + fields + "\r\n", line, {}};
  };
  // The password itself holds a colon. Accepting "sage:pass:word" for user "sage" and password
  // "pass:word" shows the credentials are split at the first colon.
  const std::string good = Base64("sage:pass:word");
  // Header names and the scheme match in any case, and blanks around the value are ignored. The
  // Base64 credentials must match exactly, in case and in length.
  struct Case {
    const char* label;
    std::string fields;
    bool accepted;
  } cases[] = {
      {"the login", "Authorization: Basic " + good + "\r\n", true},
      {"names in other cases", "authorization: basic " + good + "\r\n", true},
      {"blanks around the value", "Authorization:   Basic " + good + " \r\n", true},
      {"after other fields", "Accept: */*\r\nAuthorization: Basic " + good + "\r\n", true},
      {"no login", "", false},
      {"the default login", "Authorization: Basic " + Base64("sage:wuxo") + "\r\n", false},
      {"another password", "Authorization: Basic " + Base64("sage:pass:wor") + "\r\n", false},
      {"another user", "Authorization: Basic " + Base64("Sage:pass:word") + "\r\n", false},
      {"the credentials cut short", "Authorization: Basic " + good.substr(0, 4) + "\r\n", false},
      {"the credentials in other cases", "Authorization: Basic " + Upper(good) + "\r\n", false},
      {"another scheme", "Authorization: Bearer " + good + "\r\n", false},
      {"in the body, not the head", "\r\nAuthorization: Basic " + good + "\r\n", false},
  };
  for (const Case& c : cases) {
    // No refusal means the login was accepted; a refusal holds the whole 401 reply.
    const std::optional<Reply> refusal = SageLoginRefusal(request(c.fields), "sage", "pass:word");
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.label;
    if (!refusal) continue;
    const std::string& bytes = refusal->bytes;
    const std::string body = bytes.substr(bytes.find("\r\n\r\n") + 4);
    EXPECT_EQ(bytes.rfind("HTTP/1.1 401 Unauthorized\r\n"
                          "WWW-Authenticate: basic realm=\"SageTV Web Interface\"\r\n"
                          "Content-Type: text/html;charset=ISO-8859-1\r\n",
                          0),
              0u)
        << c.label;
    // The Content-Length must be the real length of the body that follows the blank line.
    EXPECT_NE(bytes.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
              std::string::npos)
        << c.label;
    EXPECT_NE(body.find("<title>Error 401 Unauthorized</title>"), std::string::npos) << c.label;
    EXPECT_NE(body.find("Problem accessing /sagex/api. Reason:"), std::string::npos) << c.label;
    // The refusal must not echo the password or any part of the credentials.
    EXPECT_EQ(bytes.find("pass"), std::string::npos) << c.label;
  }
}

TEST(SimulatorCommandLine, OptionsAndTheirValues) {
  // The arguments are taken by value, so brace lists of strings and of mixed text convert at each
  // call.
  const auto parse = [](std::vector<std::string> args, SimOptions& options) {
    return ParseSimOptions(args, options);
  };
  SimOptions defaults;
  ASSERT_TRUE(parse({}, defaults));
  EXPECT_EQ(defaults.address, "127.0.0.77");
  EXPECT_EQ(defaults.seconds, 30);
  EXPECT_EQ(defaults.inputs, 2);
  EXPECT_EQ(defaults.sagePort, 8080);
  EXPECT_FALSE(defaults.help);
  SimOptions help;
  // --help is taken even after another option with its value, and the parse still succeeds.
  ASSERT_TRUE(parse({"--seconds", "5", "--help"}, help));
  EXPECT_TRUE(help.help);
  EXPECT_EQ(defaults.roku.frontApp, "2285");
  EXPECT_EQ(defaults.roku.ecpMode, EcpMode::kEnabled);
  EXPECT_TRUE(defaults.roku.ecpModeReported);
  EXPECT_FALSE(defaults.roku.limitedLaunches);
  EXPECT_EQ(defaults.roku.homeApp, HomeApp::kRoku);
  EXPECT_EQ(defaults.roku.screensaverAfter, 0ms);
  EXPECT_EQ(defaults.searchAnswer, SearchAnswerForm::kCrLf);
  EXPECT_EQ(defaults.roku.powerMode, "PowerOn");
  EXPECT_EQ(defaults.roku.launchDelay, Delay(0ms));
  EXPECT_FALSE(defaults.roku.autoplay);
  EXPECT_EQ(defaults.roku.guideDelay, 0ms);
  EXPECT_EQ(defaults.roku.startup, 0ms);
  EXPECT_EQ(defaults.roku.buffer, 0ms);
  EXPECT_EQ(defaults.roku.standbyWake, 0ms);
  EXPECT_EQ(defaults.roku.stopAfter, 0ms);
  EXPECT_EQ(defaults.roku.stopKind, StopKind::kPrompt);
  EXPECT_FALSE(defaults.checkLogin);

  SimOptions all;
  // One option a line, its value beside it.
  const std::vector<std::vector<std::string>> every = {{"--address", "127.1.2.3"},
                                                       {"--seconds", "3600"},
                                                       {"--device", "Den"},
                                                       {"--recording"},
                                                       {"--inputs", "50"},
                                                       {"--home-screen"},
                                                       {"--ready-file", "r"},
                                                       {"--ecp-mode", "limited"},
                                                       {"--ecp-mode-unreported"},
                                                       {"--limited-launches"},
                                                       {"--home-app", "dynamic-menu"},
                                                       {"--screensaver-after", "86400000"},
                                                       {"--power-mode", "Ready"},
                                                       {"--launch-delay", "600000"},
                                                       {"--seed", "7"},
                                                       {"--autoplay"},
                                                       {"--guide-delay", "800"},
                                                       {"--startup", "300"},
                                                       {"--buffer", "1500"},
                                                       {"--standby-wake", "600000"},
                                                       {"--stop-after", "86400000"},
                                                       {"--stop-as", "drop"},
                                                       {"--sagex-login", "me:a:b"},
                                                       {"--sage-port", "65535"},
                                                       {"--search-answer", "lf"}};
  std::vector<std::string> args;
  for (const std::vector<std::string>& option : every) {
    args.insert(args.end(), option.begin(), option.end());
  }
  ASSERT_TRUE(parse(args, all));
  EXPECT_EQ(all.address, "127.1.2.3");
  EXPECT_EQ(all.seconds, 3600);
  EXPECT_EQ(all.device, "Den");
  EXPECT_TRUE(all.recording);
  EXPECT_EQ(all.inputs, 50);
  // --home-screen takes no value; it sets the box to start at the home screen, with an empty
  // frontApp.
  EXPECT_EQ(all.roku.frontApp, "");
  EXPECT_EQ(all.readyFile, "r");
  EXPECT_EQ(all.roku.ecpMode, EcpMode::kLimited);
  EXPECT_FALSE(all.roku.ecpModeReported);
  EXPECT_TRUE(all.roku.limitedLaunches);
  EXPECT_EQ(all.roku.homeApp, HomeApp::kDynamicMenu);
  // 86400000 ms (24 hours) is the largest screensaver time accepted; 86400001 is refused below.
  EXPECT_EQ(all.roku.screensaverAfter, 86400000ms);
  EXPECT_EQ(all.roku.powerMode, "Ready");
  // A single number is a fixed delay, here 600000 ms, the largest accepted.
  EXPECT_EQ(all.roku.launchDelay, Delay(600000ms));
  EXPECT_TRUE(all.roku.autoplay);
  EXPECT_EQ(all.roku.seed, 7u);
  EXPECT_EQ(all.roku.guideDelay, 800ms);
  EXPECT_EQ(all.roku.startup, 300ms);
  EXPECT_EQ(all.roku.buffer, 1500ms);
  EXPECT_EQ(all.roku.standbyWake, 600000ms);
  EXPECT_EQ(all.roku.stopAfter, 86400000ms);
  EXPECT_EQ(all.roku.stopKind, StopKind::kDrop);
  EXPECT_TRUE(all.checkLogin);
  // The login is split at the first colon, so "me:a:b" gives user "me" and password "a:b", and
  // giving it turns the login check on.
  EXPECT_EQ(all.sagexUser, "me");
  EXPECT_EQ(all.sagexPassword, "a:b");
  EXPECT_EQ(all.sagePort, 65535);
  EXPECT_EQ(all.searchAnswer, SearchAnswerForm::kLf);

  // Mode names are taken only in lower case: "Limited" is refused below.
  for (const auto& [mode, expected] : {std::pair{"enabled", EcpMode::kEnabled},
                                       {"permissive", EcpMode::kPermissive},
                                       {"limited", EcpMode::kLimited},
                                       {"disabled", EcpMode::kDisabled}}) {
    SimOptions options;
    ASSERT_TRUE(parse({"--ecp-mode", mode}, options)) << mode;
    EXPECT_EQ(options.roku.ecpMode, expected) << mode;
  }
  // A delay is a single number or "least-most" with no blanks. Equal ends give the fixed delay, so
  // "700-700" equals Delay(700ms).
  for (const auto& [text, expected] : {std::pair{"0", Delay(0ms)},
                                       {"1500", Delay(1500ms)},
                                       {"1000-3000", Delay(1000ms, 3000ms)},
                                       {"0-600000", Delay(0ms, 600000ms)},
                                       {"700-700", Delay(700ms)}}) {
    SimOptions options;
    ASSERT_TRUE(parse({"--launch-delay", text}, options)) << text;
    EXPECT_EQ(options.roku.launchDelay, expected) << text;
  }
  for (const auto& [form, expected] : {std::pair{"roku", HomeApp::kRoku},
                                       {"roku-unended", HomeApp::kRokuUnended},
                                       {"roku-indented", HomeApp::kRokuIndented},
                                       {"dynamic-menu", HomeApp::kDynamicMenu},
                                       {"dynamic-menu-home", HomeApp::kDynamicMenuHome}}) {
    SimOptions options;
    ASSERT_TRUE(parse({"--home-app", form}, options)) << form;
    EXPECT_EQ(options.roku.homeApp, expected) << form;
  }
  for (const auto& [kind, expected] : {std::pair{"prompt", StopKind::kPrompt},
                                       {"home", StopKind::kHome},
                                       {"drop", StopKind::kDrop}}) {
    SimOptions options;
    ASSERT_TRUE(parse({"--stop-as", kind}, options)) << kind;
    EXPECT_EQ(options.roku.stopKind, expected) << kind;
  }
  // Power modes are taken only as written here, case included.
  for (const std::string mode : {"PowerOn", "Ready", "DisplayOff", "Headless", "PowerOff"}) {
    SimOptions options;
    ASSERT_TRUE(parse({"--power-mode", mode}, options)) << mode;
    EXPECT_EQ(options.roku.powerMode, mode);
  }
  SimOptions version;
  ASSERT_TRUE(parse({"--version"}, version));
  EXPECT_TRUE(version.version);

  // Each list must fail on its own. Refused are: an unknown option; a missing value; an option
  // given where a value should be; an address that is not 127.x.x.x in four parts of 0 to 255;
  // values outside their ranges; units or trailing text after numbers; a delay range whose ends
  // are reversed, open or split three ways; a login without a colon; and an empty device.
  const std::vector<std::vector<std::string>> refused = {
      {"--bogus"},
      {"--address"},
      {"--address", "192.168.1.10"},
      {"--address", "localhost"},
      {"--address", "127.0.0.256"},
      {"--address", "127.0.0"},
      {"--address", "127.0.0.1."},
      {"--seconds", "0"},
      {"--seconds", "3601"},
      {"--seconds", "30s"},
      {"--inputs", "0"},
      {"--inputs", "51"},
      {"--inputs", "8x"},
      {"--inputs"},
      {"--ecp-mode", "Limited"},
      {"--ecp-mode", "default"},
      {"--home-app", "dynamic"},
      {"--home-app", "Roku"},
      {"--search-answer", "LF"},
      {"--search-answer"},
      {"--home-app", ""},
      {"--screensaver-after", "0"},
      {"--screensaver-after", "86400001"},
      {"--screensaver-after", "1m"},
      {"--power-mode", "poweron"},
      {"--power-mode", "Standby"},
      {"--power-mode", "displayoff"},
      {"--launch-delay", "600001"},
      {"--launch-delay", "-1"},
      {"--launch-delay", "3000-1000"},
      {"--launch-delay", "1000-"},
      {"--launch-delay", "1000-600001"},
      {"--launch-delay", "1-2-3"},
      {"--launch-delay", "1000 - 3000"},
      {"--autoplay", "--guide-delay"},
      {"--guide-delay", "600001"},
      {"--seed", "1000000000"},
      {"--seed", "-1"},
      {"--guide-delay", "1s"},
      {"--startup", "-5"},
      {"--startup", ""},
      {"--buffer", "600001"},
      {"--standby-wake", "0"},
      {"--standby-wake", "600001"},
      {"--stop-after", "0"},
      {"--stop-after", "86400001"},
      {"--stop-after", "1h"},
      {"--stop-as", "pause"},
      {"--stop-as", "Home"},
      {"--stop-as"},
      {"--sagex-login", "nocolon"},
      {"--sage-port", "0"},
      {"--sage-port", "65536"},
      {"--sage-port", "-1"},
      {"--sage-port", "80a"},
      {"--device", ""},
      {"--recording", "--launch-delay"},
  };
  for (const std::vector<std::string>& args : refused) {
    SimOptions options;
    // The message shows the first two arguments, which is enough to identify each refused list.
    EXPECT_FALSE(parse(args, options)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(SimulatedSageX, AsManyInputsAsAsked) {
  using Inputs = std::vector<std::pair<std::string, std::string>>;  // name, remote
  // Inputs come in pairs per device, Component then HDMI: "HD PVR", then "HD PVR #2", and so on.
  // The first device's HDMI takes the chosen device as its remote. The others take Roku2, Roku3
  // and so on in input order, skipping any number whose name equals the device's, ignoring case;
  // with "rOKU3", Roku3 is skipped.
  struct Case {
    int inputs;
    std::string device;
    Inputs expected;
  } cases[] = {
      {1, "Roku1", {{"HD PVR HDMI", "Roku1"}}},
      {2, "Roku1", {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}}},
      {5,
       "Den",
       {{"HD PVR Component", "Roku2"},
        {"HD PVR HDMI", "Den"},
        {"HD PVR #2 Component", "Roku3"},
        {"HD PVR #2 HDMI", "Roku4"},
        {"HD PVR #3 Component", "Roku5"}}},
      // No other input has the device's remote, whatever its letters' case.
      {4,
       "rOKU3",
       {{"HD PVR Component", "Roku2"},
        {"HD PVR HDMI", "rOKU3"},
        {"HD PVR #2 Component", "Roku4"},
        {"HD PVR #2 HDMI", "Roku5"}}},
  };
  for (const Case& c : cases) {
    SimOptions options;
    options.inputs = c.inputs;
    options.device = c.device;
    options.recording = true;
    Inputs names;
    for (const SageInput& input : SimulatedInputs(options)) {
      names.emplace_back(input.name, input.remote);
      // With recording set, only the first device's HDMI input records.
      EXPECT_EQ(input.recording, input.name == "HD PVR HDMI") << input.name;
      // Each input's device is its name without the input's kind.
      EXPECT_EQ(input.device, input.name.substr(0, input.name.rfind(' '))) << input.name;
    }
    EXPECT_EQ(names, c.expected) << c.inputs;
  }
  // kMostInputs gives 50 inputs, so 25 devices; the last remote is Roku50 because Roku2 to Roku50
  // cover the 49 inputs besides the device's.
  SimOptions most;
  most.inputs = kMostInputs;
  const std::vector<SageInput> inputs = SimulatedInputs(most);
  ASSERT_EQ(inputs.size(), 50u);
  EXPECT_EQ(inputs.back().name, "HD PVR #25 HDMI");
  EXPECT_EQ(inputs.back().remote, "Roku50");
}

// The built program's watchdog asks about every input of the simulated
// server, those whose names hold "#" among them, and finds the device's.
TEST(SimulatedSageX, AWatchdogRunAsksAboutEveryInput) {
  Peers peers;
  SimOptions options;
  // Eight inputs give four devices, whose names with "#2" to "#4" must be asked about with the '#'
  // encoded.
  ASSERT_TRUE(ParseSimOptions({"--inputs", "8"}, options));
  PlaySage(*peers.sage, SimulatedInputs(options));
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", NoWaits("Roku1"));
  // A run with channel "0" and a second address is the watchdog run. The first address reaches the
  // box and the second reaches SageX, both served by the same peers.
  const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()});
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(Unstamped(result.output),
            "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  "
            "Sending \"home\" command.\r\n");
  const std::string api = "GET /sagex/api?command=";
  std::vector<std::string> expected = {api + "GetConfiguredCaptureDeviceInputs"};
  // Input names are URL-encoded: a blank is %20 and '#' is %23. They are asked about in the
  // server's order.
  for (const char* name :
       {"HD%20PVR%20Component", "HD%20PVR%20HDMI", "HD%20PVR%20%232%20Component",
        "HD%20PVR%20%232%20HDMI", "HD%20PVR%20%233%20Component", "HD%20PVR%20%233%20HDMI",
        "HD%20PVR%20%234%20Component", "HD%20PVR%20%234%20HDMI"}) {
    expected.push_back(api + "GetInfraredTunerRemoteName&1=" + name);
  }
  // After the remote lookups, only the input whose remote is Roku1 is asked for its record file.
  expected.push_back(api + "GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI");
  EXPECT_EQ(Targets(*peers.sage), expected);
  EXPECT_EQ(Targets(*peers.roku), std::vector<std::string>{"POST /keypress/Home"});
}

// SageTV answers GetCaptureDeviceCurrentRecordFile for the capture device
// of the input asked about: a watchdog run of either box on an input of the
// recording device finds it recording and sends no Home; a box on another
// device's input is sent home.
TEST(SimulatedSageX, EitherInputOfTheRecordingDeviceRecords) {
  // The device that records is "HD PVR", with both its Component and HDMI inputs. Whether a run
  // counts as recording depends on the capture device its input belongs to, not on the input
  // alone.
  struct Case {
    const char* label;
    std::vector<std::string> sim;
    const char* device;  // the watchdog's
    const char* input;   // the input of its remote
    bool recording;      // as SageTV answers for that input
  } cases[] = {
      {"the recording input", {"--recording"}, "Roku1", "HD PVR HDMI", true},
      {"the other input of the recording device",
       {"--recording"},
       "Roku2",
       "HD PVR Component",
       true},
      {"an input of another device",
       {"--recording", "--inputs", "4"},
       "Roku3",
       "HD PVR #2 Component",
       false},
      {"the other input, nothing recording", {}, "Roku2", "HD PVR Component", false},
      {"the device's one input", {"--recording", "--inputs", "1"}, "Roku1", "HD PVR HDMI", true},
  };
  for (const Case& c : cases) {
    SimOptions options;
    ASSERT_TRUE(ParseSimOptions(c.sim, options)) << c.label;
    Peers peers;
    PlaySage(*peers.sage, SimulatedInputs(options));
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits(c.device));
    const ProgramResult result = folder.Run({c.device, "0", peers.address(), peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << c.label << ": " << result.errors;
    // The expected log line is built for each case. The program sends no Home when its input's
    // device is recording, and one Home when it is not.
    const std::string line =
        std::string("<t>  The capture device input ") + c.input +
        (c.recording ? " is recording from " + std::string(c.device) + ".  No action needed.\r\n"
                     : " is not currently recording from " + std::string(c.device) +
                           ".  Sending \"home\" command.\r\n");
    EXPECT_EQ(Unstamped(result.output), line) << c.label;
    EXPECT_EQ(Targets(*peers.roku), c.recording ? std::vector<std::string>{}
                                                : std::vector<std::string>{"POST /keypress/Home"})
        << c.label;
  }
}

// The built program against the simulated box: a tuning run leaves Philo in
// front and playing, whatever was in front before.
TEST(SimulatedRoku, ATuningRunOfTheProgramEndsPlaying) {
  // The program's run must end playing whichever home form the box uses.
  for (const HomeApp home : {HomeApp::kRoku, HomeApp::kDynamicMenu}) {
    // A RokuBox built with a setup alone, unlike the Box helper whose clock moves only by test
    // steps.
    RokuBox box(RokuSetup{.homeApp = home});
    std::vector<int> plays;
    box.OnPlay([&plays](int channel) { plays.push_back(channel); });
    Peers peers;
    Play(*peers.roku, box);
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits("Roku1"));
    // Two runs in a row against the same box: channel 3, then 1.
    for (const char* channel : {"3", "1"}) {
      const ProgramResult result = folder.Run({"Roku1", channel, peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      // The box is asked directly, not through the network, so this question adds no request to
      // the peer.
      const ReceivedRequest player{
          "GET /query/media-player HTTP/1.0\r\n\r\n", "GET /query/media-player HTTP/1.0", {}};
      const std::string answer = box.Answer(player).bytes;
      EXPECT_NE(answer.find("<player error=\"false\" state=\"play\">"), std::string::npos)
          << "channel " << channel;
    }
    // Told as the final Select came, before the program ended.
    EXPECT_EQ(plays, (std::vector<int>{3, 1}));
  }
}

// The built program's confirmed tune against each real form of the box's
// answers: it sees the home screen come after its Home (or finds it there,
// a screensaver beside it) and Philo play, whatever the blanks and the
// home screen's name.
TEST(SimulatedRoku, AConfirmedTuneReadsEachRealForm) {
  struct Case {
    HomeApp form;
    bool atHome;                     // idle at the home screen, a screensaver beside it
    std::vector<std::string> lines;  // in this order in the log, each a line's start
  };
  std::vector<Case> cases;
  for (const HomeApp form : kHomeForms) {
    cases.push_back({form, false, {"<t>  Home screen in front on Roku1 after "}});
    // The Dynamic Menu forms name their home screen. When the box starts idle at home, the program
    // finds the home screen already in front for those forms, and launches for the others.
    const bool named = form == HomeApp::kDynamicMenu || form == HomeApp::kDynamicMenuHome;
    // The home screen by name is taken for an app, and Home pressed again.
    cases.push_back(
        {form, true, {named ? "<t>  Home screen in front on Roku1 after " : "<t>  Launching "}});
  }
  for (Case& c : cases) {
    c.lines.insert(c.lines.end(),
                   {"<t>  Philo in front on Roku1 after ", "<t>  Tuning channel 5 on Roku1",
                    "<t>  Philo plays channel 5 on Roku1 after "});
    const std::string label = std::string(Name(c.form)) + (c.atHome ? ", at home" : "");
    // For an at-home case the box starts at the home screen with a screensaver due after 1 ms;
    // otherwise the app from the start (2285) is in front.
    RokuBox box(RokuSetup{.frontApp = c.atHome ? "" : "2285",
                          .homeApp = c.form,
                          .screensaverAfter = c.atHome ? 1ms : 0ms});
    // Collects the channels the box reports as they come to play, for the check at the end.
    const ChannelsPlayed played(box);
    Peers peers;
    Play(*peers.roku, box);
    // Idle long enough for the screensaver, by the box's own clock.
    for (int i = 0; c.atHome && i < 100; ++i) {
      // Polls every 1 ms, at most 100 times, until the screensaver shows, so the run starts with
      // the box idle beside it.
      const ReceivedRequest front{
          "GET /query/active-app HTTP/1.0\r\n\r\n", "GET /query/active-app HTTP/1.0", {}};
      if (box.Answer(front).bytes.find("<screensaver ") != std::string::npos) break;
      std::this_thread::sleep_for(1ms);
    }
    ProgramFolder folder;
    // ConfirmTune=1 with real waits makes the program check each stage, so its log holds the lines
    // that are looked for.
    folder.WriteFile("zapline.ini",
                     "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=200\r\nLaunchWaitTime=200\r\n"
                     "MenuDrawWaitTime=100\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n"
                     "ConfirmTune=1\r\n");
    const ProgramResult result = folder.Run({"Roku1", "5", peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << label;
    const std::string log = Unstamped(folder.ReadFile("zapline.log").value_or(""));
    // Each search starts where the last line was found, so the lines must appear in the listed
    // order.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << label << ": " << line << "\n" << log;
      if (at == std::string::npos) break;
    }
    // No stage may report that something was not in front.
    EXPECT_EQ(log.find(" not in front"), std::string::npos) << label << "\n" << log;
    // Exactly one channel, 5, came to play, so no stray tune happened along the way.
    EXPECT_EQ(played(), std::vector<int>{5}) << label << "\n" << log;
  }
}

// The built program against a box under load, as zapline-sim's options
// make it: waits that cover the box's delays land on the channel; shorter
// ones do not, and a channel that plays then may be another one.
TEST(SimulatedRoku, ATuningRunAgainstABoxUnderLoad) {
  // The waits are in settings order: Home, launch, menu draw, menu scroll and play. The box's
  // delays come from zapline-sim options parsed as the simulator parses them.
  struct Case {
    const char* label;
    std::vector<std::string> sim;  // zapline-sim's options
    std::vector<int> waits;        // Home, launch, menu draw, menu scroll, play (ms)
    int runs;                      // tuning runs, each once the box is awake
    std::vector<int> plays;        // the channels told, once the box settled
  } cases[] = {
      {"waits that cover the delays",
       {"--launch-delay", "100-200", "--guide-delay", "100", "--startup", "50", "--buffer", "50"},
       {0, 400, 300, 0, 0},
       1,
       {5}},
      {"autoplay plays the last channel first, then the tune's",
       {"--launch-delay", "100-200", "--autoplay", "--guide-delay", "100"},
       {0, 400, 300, 0, 0},
       1,
       {1, 5}},
      {"a launch slower than the launch wait", {"--launch-delay", "60000"}, {0, 0, 0, 0, 0}, 1, {}},
      {"a guide slower than the menu draw wait",
       {"--guide-delay", "60000"},
       {0, 0, 0, 0, 0},
       1,
       {}},
      {"autoplay and a slow guide: a channel plays, not the one tuned",
       {"--autoplay", "--guide-delay", "60000"},
       {0, 0, 0, 0, 0},
       1,
       {1}},
      // The wake outlasts the first tune on a loaded machine (its waits
      // are 0); the case is left out of the memcheck set, whose runs are
      // slower than any wake.
      {"on standby: the first tune wakes the box and is lost, the next plays",
       {"--standby-wake", "3000"},
       {0, 0, 0, 0, 0},
       2,
       {5}},
  };
  // Writes one ini line per wait, named in the order the case lists them, after the AppID line.
  const auto settings = [](const std::vector<int>& waits) {
    std::string text = "[Roku1]\r\nAppID=12345\r\n";
    const char* names[] = {"HomeWaitTime", "LaunchWaitTime", "MenuDrawWaitTime",
                           "MenuScrollWaitTime", "PlayWaitTime"};
    for (std::size_t i = 0; i < waits.size(); ++i) {
      text += std::string(names[i]) + "=" + std::to_string(waits[i]) + "\r\n";
    }
    return text;
  };
  // The device-info request used to learn when a woken box reports PowerOn.
  const ReceivedRequest info{
      "GET /query/device-info HTTP/1.0\r\n\r\n", "GET /query/device-info HTTP/1.0", {}};
  for (const Case& c : cases) {
    SimOptions options;
    ASSERT_TRUE(ParseSimOptions(c.sim, options)) << c.label;
    // The launch delay here is a range, so each launch draws within it.
    RokuBox box(options.roku);
    const ChannelsPlayed told(box);
    Peers peers;
    Play(*peers.roku, box);
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", settings(c.waits));
    for (int run = 0; run < c.runs; ++run) {
      // Bounded; each run starts once the box is awake, a woken box within 3 s.
      for (int i = 0; run > 0 && i < 1000; ++i) {
        if (box.Answer(info).bytes.find("<power-mode>PowerOn<") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
      }
      const ProgramResult result = folder.Run({"Roku1", "5", peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << c.label << ": " << result.errors;
    }
    // What is still due comes within a few hundred ms; the cases that
    // expect less have delays of a minute.
    for (int i = 0; i < 500 && told().size() < c.plays.size(); ++i) {
      // Tick fires what has become due without a request. The loop stops as soon as the expected
      // number of plays arrives, or after 500 × 10 ms.
      std::this_thread::sleep_for(10ms);
      box.Tick();
    }
    // The cases that expect fewer plays have one-minute delays, which cannot fire within the 5 s
    // of polling, so the comparison holds.
    EXPECT_EQ(told(), c.plays) << c.label;
  }
}

}  // namespace
}  // namespace zapline::testing
