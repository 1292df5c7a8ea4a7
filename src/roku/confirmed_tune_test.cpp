// The confirmed tune against a box that lives on the recording platform's
// clock: each row says how slow the box is and what it refuses, and the
// tune's outcome, lines and keys are checked against what the box did.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "roku/tune.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::MemoryLog;
using testing::RecordingPlatform;
using testing::Script;

const char* const kRoku = "127.0.0.2";
constexpr int kNever = -1;

struct Box {
  // Milliseconds from Home to the home screen, and from each launch to
  // Philo in front (kNever: it never comes); a launch past the list takes
  // the last.
  int homeMs = 300;
  std::vector<int> launchMs = {1000};
  // From the final Select to the player's play; kNever: it stays as it was.
  int playMs = 600;
  bool autoplay = false;  // Philo plays its last channel once in front
  int queryStatus = 200;  // what the two questions answer
  int keyStatus = 202;
  bool queriesUnanswered = false;  // every question after the tune's first
  int laterQueryStatus = 0;        // when not 0, what every question after the first answers
  int toldQueries = 1;             // how many questions are answered before the above applies
  int queries = 0;
  // The power mode device-info reports until PowerOn ("": none, as older
  // boxes), how long after PowerOn the box reports itself on (kNever:
  // never), and what device-info answers.
  std::string powerMode;
  int wakeMs = 2000;
  int infoStatus = 200;

  // What happened, in the platform's clock.
  std::optional<std::uint64_t> homeAt, launchedAt, philoAt, finalSelectAt, powerOnAt;
  int launches = 0, selectsSinceLaunch = 0, powerOns = 0, infoAsks = 0;
  std::vector<std::string> keysBeforePhilo;  // keys pressed while Philo was not in front
  std::vector<std::pair<std::string, std::uint64_t>> commands;  // each key or launch, and when
  std::vector<std::string> sentAsleep;  // keys and launches before the box was on

  bool On(std::uint64_t now) const {
    if (powerMode.empty() || powerMode == "PowerOn") return true;
    return powerOnAt && wakeMs != kNever && now >= *powerOnAt + static_cast<std::uint64_t>(wakeMs);
  }

  bool PhiloInFront(std::uint64_t now) {
    if (!launchedAt) return false;
    const int delay = launchMs[std::min<std::size_t>(launches - 1, launchMs.size() - 1)];
    return delay != kNever && now >= *launchedAt + static_cast<std::uint64_t>(delay);
  }

  std::optional<Script> Answer(const std::string& line, std::uint64_t now) {
    const bool philo = PhiloInFront(now);
    if (line.starts_with("GET /query/device-info")) {
      ++infoAsks;
      std::string body = "<device-info>\n";
      if (!powerMode.empty()) {
        body +=
            "\t<power-mode>" + (On(now) ? std::string("PowerOn") : powerMode) + "</power-mode>\n";
      }
      return Script::Ok(body + "</device-info>\n", infoStatus);
    }
    if (line.starts_with("POST /keypress/PowerOn")) {
      ++powerOns;
      if (!powerOnAt) powerOnAt = now;
      return Script::Ok("", keyStatus);
    }
    if (line.starts_with("POST /") && !On(now)) sentAsleep.push_back(line);
    if (line.starts_with("POST /keypress/")) {
      const std::string key = line.substr(15, line.find(' ', 15) - 15);
      commands.emplace_back(key, now);
      if (key == "Home") {
        homeAt = now;
        launchedAt.reset();
        finalSelectAt.reset();
      } else if (!philo) {
        keysBeforePhilo.push_back(key);
      } else if (key == "Select" && ++selectsSinceLaunch == 2) {
        finalSelectAt = now;
      }
      return Script::Ok("", keyStatus);
    }
    if (line.starts_with("POST /launch/")) {
      commands.emplace_back("launch", now);
      launchedAt = now;
      ++launches;
      selectsSinceLaunch = 0;
      return Script::Ok("", keyStatus);
    }
    const bool later = queries++ >= toldQueries;
    if (queriesUnanswered && later) return Script().Close();
    const int status = later && laterQueryStatus != 0 ? laterQueryStatus : queryStatus;
    if (line.starts_with("GET /query/active-app")) {
      std::string app = "<app id=\"2285\" type=\"appl\">Hulu</app>";
      if (philo) {
        app = "<app id=\"12345\" type=\"appl\">Philo</app>";
      } else if (homeAt && now >= *homeAt + static_cast<std::uint64_t>(homeMs)) {
        app = "<app>Roku</app>";
      }
      return Script::Ok("<active-app>\n\t" + app + "\n</active-app>\n", status);
    }
    if (line.starts_with("GET /query/media-player")) {
      std::string state = "close";
      std::uint64_t position = 0;
      if (finalSelectAt && playMs != kNever) {
        const std::uint64_t plays = *finalSelectAt + static_cast<std::uint64_t>(playMs);
        state = now < plays ? "buffer" : "play";
        position = now < plays ? 0 : now - plays;
      } else if (philo && autoplay) {
        state = "play";
        position = 3600000 + now;
      }
      std::string body = "<player error=\"false\" state=\"" + state + "\">\n";
      if (state != "close") {
        body += "\t<plugin id=\"12345\" name=\"Philo\" bandwidth=\"8000000 bps\"/>\n\t<position>" +
                std::to_string(position) + " ms</position>\n";
      }
      return Script::Ok(body + "</player>\n", status);
    }
    return std::nullopt;
  }
};

struct Tuned {
  TuneOutcome outcome;
  std::vector<std::string> lines;  // the log's lines, unstamped
  std::vector<std::string> events;
  std::uint64_t tookMs;
};

Tuned TuneOn(Box& box, std::uint16_t retries = 1, bool confirm = true) {
  RecordingPlatform platform;
  platform.network.On("GET /query/active-app", Script::Ok("<app id=\"2285\">Hulu</app>\n"));
  platform.network.respond = [&](const std::string& line) {
    return box.Answer(line, platform.MonotonicMs());
  };
  MemoryLog log;
  Tuned run;
  {
    platform::ScopedPlatform scoped(platform);
    RefusalNotice refusals(&log, true);
    const std::uint64_t start = platform.MonotonicMs();
    const TunePlan plan{.RokuIP = kRoku,
                        .AppID = "12345",
                        .TuningDevice = "Roku1",
                        .Channel = 3,
                        .HomeWaitTime = 2000,
                        .LaunchWaitTime = 5000,
                        .MenuDrawWaitTime = 700,
                        .MenuScrollWaitTime = 150,
                        .ConfirmTune = confirm,
                        .ConfirmWaitTime = 30000,
                        .TuneRetries = retries};
    run.outcome = Tune(plan, &log, true, refusals).outcome;
    run.tookMs = platform.MonotonicMs() - start;
  }
  const std::string stamp = testing::kStamp;
  for (std::size_t at = 0; at < log.text.size();) {
    const std::size_t end = log.text.find("\r\n", at);
    std::string line = log.text.substr(at, end - at);
    if (line.starts_with(stamp)) line.erase(0, stamp.size());
    run.lines.push_back(line);
    at = end + 2;
  }
  run.events = platform.Events();
  return run;
}

bool Has(const Tuned& run, const std::string& start) {
  return std::any_of(run.lines.begin(), run.lines.end(),
                     [&](const std::string& line) { return line.starts_with(start); });
}

int Count(const Tuned& run, const std::string& start) {
  return static_cast<int>(std::count_if(run.lines.begin(), run.lines.end(),
                                        [&](const auto& line) { return line.starts_with(start); }));
}

// Milliseconds as the lines show them, in tenths of a second: "30.5".
std::string TenthsOf(std::uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10);
}

std::string Dump(const Tuned& run) {
  std::string text;
  for (const std::string& line : run.lines) text += line + "\n";
  return text;
}

TEST(ConfirmedTuneTest, AFastBoxWaitsForNothingAndASlowOneIsWaitedFor) {
  for (const int launch : {200, 1000, 8000, 20000}) {
    Box box;
    box.launchMs = {launch};
    const Tuned run = TuneOn(box);
    EXPECT_EQ(run.outcome, TuneOutcome::kPlaying) << launch << Dump(run);
    EXPECT_TRUE(box.keysBeforePhilo.empty()) << launch;
    EXPECT_TRUE(Has(run, "  Home screen in front on Roku1 after 0.5 s")) << launch << Dump(run);
    EXPECT_TRUE(Has(run, "  Philo in front on Roku1 after ")) << launch << Dump(run);
    EXPECT_TRUE(Has(run, "  Philo plays channel 3 on Roku1 after ")) << launch << Dump(run);
    // Home, the launch, the menu and the Downs, and the play: no fixed wait
    // is waited out, and at most one pace of polls is lost at each step.
    EXPECT_LE(run.tookMs, 500u + launch + 700 + 2 * 150 + 600 + 3 * kWatchPollMs) << launch;
    EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "sleep 5000"), 0) << launch;
  }
}

TEST(ConfirmedTuneTest, TriesThatFailStartOverFromHome) {
  struct Case {
    const char* label;
    std::vector<int> launchMs;
    int playMs;
    bool autoplay;
    std::uint16_t retries;
    TuneOutcome outcome;
    std::vector<std::string> lines;  // in this order, among the tune's own
  } cases[] = {
      {"never in front",
       {kNever},
       600,
       false,
       1,
       TuneOutcome::kNotPlaying,
       {"  Philo not in front on Roku1 after ", "  Starting over on Roku1, try 2 of 2",
        "  Philo not in front on Roku1 after "}},
      {"in front the second time",
       {kNever, 1000},
       600,
       false,
       1,
       TuneOutcome::kPlaying,
       {"  Philo not in front on Roku1 after ", "  Starting over on Roku1, try 2 of 2",
        "  Philo in front on Roku1 after ", "  Philo plays channel 3 on Roku1 after "}},
      {"never playing",
       {1000},
       kNever,
       false,
       1,
       TuneOutcome::kNotPlaying,
       {"  Philo does not play channel 3 on Roku1 after ", "  Starting over on Roku1, try 2 of 2",
        "  Philo does not play channel 3 on Roku1 after "}},
      {"no retries",
       {kNever},
       600,
       false,
       0,
       TuneOutcome::kNotPlaying,
       {"  Philo not in front on Roku1 after "}},
      {"three retries",
       {kNever},
       600,
       false,
       3,
       TuneOutcome::kNotPlaying,
       {"  Starting over on Roku1, try 2 of 4", "  Starting over on Roku1, try 3 of 4",
        "  Starting over on Roku1, try 4 of 4"}},
      // Philo plays its last channel as it opens: that play proves nothing.
      {"a play from before the final Select",
       {1000},
       kNever,
       true,
       0,
       TuneOutcome::kNotPlaying,
       {"  Philo does not play channel 3 on Roku1 after 3"}},
      {"the new channel after the last one",
       {1000},
       600,
       true,
       0,
       TuneOutcome::kPlaying,
       {"  Philo plays channel 3 on Roku1 after "}},
  };
  for (const Case& c : cases) {
    Box box;
    box.launchMs = c.launchMs;
    box.playMs = c.playMs;
    box.autoplay = c.autoplay;
    const Tuned run = TuneOn(box, c.retries);
    EXPECT_EQ(run.outcome, c.outcome) << c.label << Dump(run);
    auto at = run.lines.begin();
    for (const std::string& wanted : c.lines) {
      at = std::find_if(at, run.lines.end(),
                        [&](const std::string& line) { return line.starts_with(wanted); });
      EXPECT_NE(at, run.lines.end()) << c.label << ": " << wanted << "\n" << Dump(run);
      if (at == run.lines.end()) break;
      ++at;
    }
    EXPECT_EQ(Count(run, "  Starting over on "), c.outcome == TuneOutcome::kPlaying
                                                     ? static_cast<int>(c.launchMs.size()) - 1
                                                     : c.retries)
        << c.label;
    // A tune that gives up says so last, with the time of all its tries;
    // one that plays does not.
    const std::string failed = "  Tuning channel 3 on Roku1 failed after ";
    if (c.outcome == TuneOutcome::kNotPlaying) {
      ASSERT_FALSE(run.lines.empty()) << c.label;
      EXPECT_EQ(run.lines.back(), failed + TenthsOf(run.tookMs) + " s") << c.label << Dump(run);
    }
    EXPECT_EQ(Count(run, failed), c.outcome == TuneOutcome::kNotPlaying ? 1 : 0)
        << c.label << Dump(run);
    EXPECT_TRUE(box.keysBeforePhilo.empty()) << c.label;
  }
  Box never;  // the player's last state closes the line
  never.playMs = kNever;
  const std::string lines = Dump(TuneOn(never, 0));
  EXPECT_NE(lines.find("  Philo does not play channel 3 on Roku1 after "), std::string::npos);
  EXPECT_NE(lines.find(" s: the player is close\n"), std::string::npos) << lines;
}

// Each try's lines count their seconds from that try, so that a second
// try's home screen is as quick as the first's; only the closing line
// counts from the tune's first request.
TEST(ConfirmedTuneTest, EachTrysTimesCountFromThatTry) {
  Box box;
  box.launchMs = {kNever};
  const Tuned run = TuneOn(box, 2);
  EXPECT_EQ(run.outcome, TuneOutcome::kNotPlaying) << Dump(run);
  EXPECT_EQ(Count(run, "  Home screen in front on Roku1 after 0.5 s"), 3) << Dump(run);
  EXPECT_EQ(Count(run, "  Philo not in front on Roku1 after 30."), 3) << Dump(run);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(),
            "  Tuning channel 3 on Roku1 failed after " + TenthsOf(run.tookMs) + " s")
      << Dump(run);
  EXPECT_GE(run.tookMs, 3u * 30000);
}

TEST(ConfirmedTuneTest, ABoxThatWillNotTellKeepsTheTuneToItsWaits) {
  struct Case {
    const char* label;
    int queryStatus;
    int keyStatus;
    bool unanswered;
    const char* refusal;  // the refusal line's start, or nullptr
    int laterQueryStatus = 0;
  } cases[] = {
      {"questions refused", 403, 202, false,
       "  The Roku refused a remote-control command (HTTP 403)"},
      // The tune's first question answered, the watching ones refused: the
      // refusal is told all the same.
      {"questions refused after the first", 200, 202, false,
       "  The Roku refused a remote-control command (HTTP 401)", 401},
      {"a Limited box: keys refused", 200, 403, false,
       "  The Roku refused a remote-control command (HTTP 403)"},
      {"questions unanswered", 200, 202, true, nullptr},
      // Not refusals, and no answers either: nothing told, the waits kept.
      {"questions answered 404 after the first", 200, 202, false, nullptr, 404},
      {"questions answered 500 after the first", 200, 202, false, nullptr, 500},
  };
  for (const Case& c : cases) {
    Box box;
    box.queryStatus = c.queryStatus;
    box.keyStatus = c.keyStatus;
    box.queriesUnanswered = c.unanswered;
    box.laterQueryStatus = c.laterQueryStatus;
    const Tuned run = TuneOn(box);
    EXPECT_EQ(run.outcome, TuneOutcome::kUnwatched) << c.label << Dump(run);
    EXPECT_EQ(Count(run, "  The tune on Roku1 cannot be confirmed; going on with the set waits"), 1)
        << c.label << Dump(run);
    if (c.refusal) {
      EXPECT_EQ(Count(run, c.refusal), 1) << c.label << Dump(run);
    }
    EXPECT_EQ(Count(run, "  Starting over"), 0) << c.label;
    EXPECT_TRUE(Has(run, "  Tuning channel 3 on Roku1")) << c.label;
    // The launch's wait is kept, in whatever is left of it.
    EXPECT_GE(run.tookMs, 5000u) << c.label;
  }
}

// A box on standby loses the keys and the launch that come while it
// wakes: the confirmed tune presses PowerOn first and goes on once the box
// says it is on, or once the wake's bound has passed.
TEST(ConfirmedTuneTest, ABoxOnStandbyIsWokenBeforeTheFirstKey) {
  const std::string waking = "  Waking the Roku on Roku1: its power mode is ";
  struct Case {
    const char* label;
    std::string powerMode;
    int wakeMs;
    std::vector<std::string> lines;  // the wake's lines, whole
    bool confirm = true;
    int infoStatus = 200;
    int keyStatus = 202;
    TuneOutcome outcome = TuneOutcome::kPlaying;
  } cases[] = {
      {"Ready", "Ready", 3000, {waking + "Ready", "  The Roku on Roku1 is on after 3.0 s"}},
      {"DisplayOff",
       "DisplayOff",
       1500,
       {waking + "DisplayOff", "  The Roku on Roku1 is on after 1.5 s"}},
      {"Headless", "Headless", 250, {waking + "Headless", "  The Roku on Roku1 is on after 0.2 s"}},
      {"PowerOff",
       "PowerOff",
       12000,
       {waking + "PowerOff", "  The Roku on Roku1 is on after 12.0 s"}},
      {"on at once after the key",
       "Ready",
       0,
       {waking + "Ready", "  The Roku on Roku1 is on after 0.0 s"}},
      {"already on", "PowerOn", 0, {}},
      {"no power mode, as older boxes", "", 0, {}},
      // The bound passed, the tune goes on: this box takes the launch anyway.
      {"never on",
       "Ready",
       kNever,
       {waking + "Ready",
        "  The Roku on Roku1 is still not on after 20.0 s; going on with the tune"}},
      {"without ConfirmTune", "Ready", 3000, {}, false, 200, 202, TuneOutcome::kUnwatched},
      // Device-info that tells nothing: the tune goes on as before.
      {"device-info not found", "Ready", 3000, {}, true, 404},
      {"device-info refused", "Ready", 3000, {}, true, 403, 202, TuneOutcome::kUnwatched},
      // A refused PowerOn wakes nothing: no wait for it.
      {"PowerOn refused",
       "Ready",
       3000,
       {waking + "Ready"},
       true,
       200,
       403,
       TuneOutcome::kUnwatched},
  };
  for (const Case& c : cases) {
    Box box;
    box.powerMode = c.powerMode;
    box.wakeMs = c.wakeMs;
    box.infoStatus = c.infoStatus;
    box.keyStatus = c.keyStatus;
    const Tuned run = TuneOn(box, 1, c.confirm);
    EXPECT_EQ(run.outcome, c.outcome) << c.label << Dump(run);
    std::vector<std::string> wake;
    for (const std::string& line : run.lines) {
      if (line.starts_with("  Waking the Roku") || line.starts_with("  The Roku on ")) {
        wake.push_back(line);
      }
    }
    EXPECT_EQ(wake, c.lines) << c.label << Dump(run);
    const bool woken = !c.lines.empty();
    EXPECT_EQ(box.powerOns, woken ? 1 : 0) << c.label;
    // One question with ConfirmTune (none without), then one each pace
    // while the box wakes, and none after a refused key.
    int asks = c.confirm ? 1 : 0;
    if (c.lines.size() == 2) {
      asks += 1 + (c.wakeMs == kNever ? kWakeWaitMs : c.wakeMs) / kWatchPollMs;
    }
    EXPECT_EQ(box.infoAsks, asks) << c.label;
    if (c.lines.size() == 2 && c.wakeMs != kNever) {
      EXPECT_EQ(box.sentAsleep, std::vector<std::string>{}) << c.label << Dump(run);
    }
    if (c.wakeMs == kNever) {
      // Nothing else was sent until the bound had passed.
      ASSERT_TRUE(box.powerOnAt && box.launchedAt) << c.label;
      EXPECT_GE(*box.launchedAt, *box.powerOnAt + kWakeWaitMs) << c.label;
      EXPECT_EQ(Count(run, "  Starting over"), 0) << c.label;
    }
    EXPECT_TRUE(Has(run, "  Tuning channel 3 on Roku1")) << c.label << Dump(run);
    // The try's times count from the end of the wake, which told its own.
    if (c.outcome == TuneOutcome::kPlaying) {
      EXPECT_TRUE(Has(run, "  Home screen in front on Roku1 after 0.5 s")) << c.label << Dump(run);
    }
  }
}

TEST(ConfirmedTuneTest, OffIsThePlainTuneByteForByte) {
  Box plain, off;
  RecordingPlatform platform;
  platform.network.respond = [&](const std::string& line) {
    return plain.Answer(line, platform.MonotonicMs());
  };
  MemoryLog log;
  {
    platform::ScopedPlatform scoped(platform);
    Tune(kRoku, "12345", "Roku1", 3, 2000, 5000, 700, 150, 0, &log, true);
  }
  const Tuned run = TuneOn(off, 1, false);
  EXPECT_EQ(run.outcome, TuneOutcome::kUnwatched);
  EXPECT_EQ(run.events, platform.Events());
  EXPECT_EQ(Dump(run).size() > 0, true);
}

// Watching that ends partway through a step leaves that step's set wait to
// run out from the step's own command: the next command comes no sooner, and
// no later than one poll's pace after it.
TEST(ConfirmedTuneLostTest, TheStepWhereTheWatchingEndsKeepsTheRestOfItsWait) {
  struct Case {
    const char* label;
    int toldQueries;  // the tune's first question, then the watching's polls answered
    int homeMs;
    const char* from;  // the step's command
    const char* next;  // the command after its wait
    std::uint64_t waitMs;
  } cases[] = {
      {"at the first poll after Home", 1, 300, "Home", "launch", 2000},
      {"after two polls after Home", 3, 1500, "Home", "launch", 2000},
      // Home is seen at the third poll; the launch's second poll is lost.
      {"after two polls after the launch", 6, 300, "launch", "Up", 5000},
  };
  for (const Case& c : cases) {
    for (const int lost : {0, 404, 500}) {
      Box box;
      box.homeMs = c.homeMs;
      box.toldQueries = c.toldQueries;
      box.queriesUnanswered = lost == 0;
      box.laterQueryStatus = lost;
      const Tuned run = TuneOn(box);
      const std::string label = std::string(c.label) + ", lost by " + std::to_string(lost);
      EXPECT_EQ(run.outcome, TuneOutcome::kUnwatched) << label << Dump(run);
      EXPECT_EQ(Count(run, "  The tune on Roku1 cannot be confirmed; going on with the set waits"),
                1)
          << label << Dump(run);
      const auto at = [&](const std::string& command) {
        const auto found = std::find_if(box.commands.begin(), box.commands.end(),
                                        [&](const auto& seen) { return seen.first == command; });
        return found == box.commands.end() ? std::optional<std::uint64_t>() : found->second;
      };
      const auto from = at(c.from);
      const auto next = at(c.next);
      ASSERT_TRUE(from && next) << label;
      EXPECT_GE(*next - *from, c.waitMs) << label << Dump(run);
      EXPECT_LT(*next - *from, c.waitMs + kWatchPollMs) << label << Dump(run);
    }
  }
}

// After Home the tune says one line of what it saw: the home screen in
// front, or not; never both, and none where the watching ended.
TEST(ConfirmedTuneLostTest, HomeIsToldOnceAsItWasSeen) {
  const struct {
    const char* label;
    int homeMs;
    int toldQueries;
    int inFront;     // lines "Home screen in front"
    int notInFront;  // lines "Home screen not in front"
  } cases[] = {
      {"the home screen comes", 300, 1000, 1, 0},
      {"it comes only after the wait", 100000, 1000, 0, 1},
      {"the watching ends at Home", 300, 1, 0, 0},
  };
  for (const auto& c : cases) {
    Box box;
    box.homeMs = c.homeMs;
    box.toldQueries = c.toldQueries;
    box.queriesUnanswered = true;  // once toldQueries are answered
    const Tuned run = TuneOn(box, 0);
    EXPECT_EQ(Count(run, "  Home screen in front on Roku1 after "), c.inFront)
        << c.label << Dump(run);
    EXPECT_EQ(Count(run, "  Home screen not in front on Roku1 after "), c.notInFront)
        << c.label << Dump(run);
  }
}

}  // namespace
}  // namespace zapline
