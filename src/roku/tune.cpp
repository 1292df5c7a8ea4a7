#include "roku/tune.h"

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "roku/roku_client.h"

namespace zapline {
namespace {

void Wait(std::uint64_t ms) {
  if (ms > 0) platform::Os().SleepMs(static_cast<unsigned>(ms));
}

std::uint64_t NowMs() { return platform::Os().MonotonicMs(); }

// Tenths of a second, as "12.4".
std::string Seconds(std::uint64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10);
}

// The keys of a tune from the guide on: the menu, the Downs, the
// waits between them.
void Guide(const std::function<void(const char*)>& press, std::uint16_t Channel,
           std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime) {
  press("Up");
  press("Right");
  press("Select");
  Wait(MenuDrawWaitTime);
  // Wider than the channel, so that the count ends at 65535 without wrapping.
  for (std::uint32_t count = 1; count < Channel; ++count) {
    press("Down");
    Wait(MenuScrollWaitTime);
  }
}

// The watching of one confirmed tune: its questions, paced and bounded, and
// the lines it writes.
class Watch {
 public:
  enum class Seen { kYes, kNo, kLost };

  Watch(const std::string& RokuIP, const std::string& TuningDevice, LogBuffer* Buffer,
        bool LogEnabled, RefusalNotice& refusals)
      : roku_(RokuIP),
        device_(TuningDevice),
        buffer_(Buffer),
        logEnabled_(LogEnabled),
        refusals_(refusals),
        start_(NowMs()) {}

  bool Watching() const { return watching_; }
  std::uint64_t Elapsed() const { return NowMs() - start_; }
  const MediaPlayer& LastPlayer() const { return player_; }

  // Asks for the app in front until `wanted` holds or `limitMs` from `from`
  // has passed.
  Seen UntilInFront(const std::function<bool(const ActiveApp&)>& wanted, std::uint64_t from,
                    std::uint64_t limitMs) {
    return Until(from, limitMs, [&](int& status) {
      ActiveApp app;
      const bool answered = QueryActiveApp(roku_, app, status, kWatchAnswerMs);
      return Answer{answered, answered && wanted(app)};
    });
  }

  Seen UntilPlaying(const std::function<bool(const MediaPlayer&)>& wanted, std::uint64_t from,
                    std::uint64_t limitMs) {
    return Until(from, limitMs, [&](int& status) {
      const bool answered = QueryMediaPlayer(roku_, player_, status, kWatchAnswerMs);
      return Answer{answered, answered && wanted(player_)};
    });
  }

  // One question of the player, for the state before the final Select.
  bool AskPlayer(MediaPlayer& player) {
    int status = 0;
    const bool answered = QueryMediaPlayer(roku_, player, status, kWatchAnswerMs);
    return Usable(answered, status);
  }

  // A line with the time since the tune began.
  void Line(std::string_view text, std::string_view rest = {}) {
    WriteLine(JoinShort({TimeStamp(), text, device_, " after ", Seconds(Elapsed()), " s", rest}),
              buffer_, logEnabled_);
  }

 private:
  struct Answer {
    bool answered;
    bool wanted;
  };

  // A refused or unanswered question ends the watching: the box will not
  // tell, and the rest of the tune keeps to its waits.
  bool Usable(bool answered, int status) {
    refusals_.Note(status, roku_);
    if (answered && status == 200 && !refusals_.Told()) return true;
    if (watching_) {
      WriteLine(JoinShort({TimeStamp(), "  The tune on ", device_,
                           " cannot be confirmed; going on with the set waits"}),
                buffer_, logEnabled_);
    }
    watching_ = false;
    return false;
  }

  Seen Until(std::uint64_t from, std::uint64_t limitMs, const std::function<Answer(int&)>& ask) {
    for (;;) {
      const std::uint64_t asked = NowMs();
      int status = 0;
      const Answer answer = ask(status);
      if (!Usable(answer.answered, status)) return Seen::kLost;
      if (answer.wanted) return Seen::kYes;
      const std::uint64_t now = NowMs();
      if (now - from >= limitMs) return Seen::kNo;
      // The next question kWatchPollMs after this one began, never past the limit.
      const std::uint64_t pace = now - asked < kWatchPollMs ? kWatchPollMs - (now - asked) : 0;
      Wait(std::min(pace, limitMs - (now - from)));
    }
  }

  const std::string& roku_;
  const std::string& device_;
  LogBuffer* buffer_;
  bool logEnabled_;
  RefusalNotice& refusals_;
  const std::uint64_t start_;
  bool watching_ = true;
  MediaPlayer player_;
};

bool IsApp(const ActiveApp& app, const std::string& AppID) {
  return app.ActiveAppID == AppID || app.id == AppID;
}

// The player plays for the app, and not a play left from before the final
// Select: that one counts only once the player has been in another state
// since, or its position went back (a new stream).
struct PlayAfterSelect {
  const std::string& AppID;
  const MediaPlayer& before;
  bool leftPlay = false;

  bool operator()(const MediaPlayer& now) {
    const bool plays = now.state == "play" && (now.pluginId.empty() || now.pluginId == AppID);
    if (now.state != "play") leftPlay = true;
    if (!plays) return false;
    if (before.state != "play" || leftPlay) return true;
    return now.positionMs && before.positionMs && *now.positionMs < *before.positionMs;
  }
};

}  // namespace

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled) {
  RefusalNotice refusals(Buffer, LogEnabled);
  Tune(RokuIP, pAppID, TuningDevice, Channel, HomeWaitTime, LaunchWaitTime, MenuDrawWaitTime,
       MenuScrollWaitTime, PlayWaitTime, Buffer, LogEnabled, refusals);
}

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals) {
  Tune(RokuIP, pAppID, TuningDevice, Channel, HomeWaitTime, LaunchWaitTime, MenuDrawWaitTime,
       MenuScrollWaitTime, PlayWaitTime, Buffer, LogEnabled, refusals, false, 0, 0);
}

TuneOutcome Tune(const std::string& RokuIP, const std::string& pAppID,
                 const std::string& TuningDevice, std::uint16_t Channel, std::uint16_t HomeWaitTime,
                 std::uint16_t LaunchWaitTime, std::uint16_t MenuDrawWaitTime,
                 std::uint16_t MenuScrollWaitTime, std::uint16_t PlayWaitTime, LogBuffer* Buffer,
                 bool LogEnabled, RefusalNotice& refusals, bool ConfirmTune,
                 std::uint16_t ConfirmWaitTime, std::uint16_t TuneRetries) {
  const auto press = [&](const char* key) {
    int statusCode = 0;
    KeyPress(RokuIP, key, statusCode);
    refusals.Note(statusCode, RokuIP);
  };
  // The tune's own lines, the same whether it is watched or not.
  const auto say = [&](const std::string& line) { WriteLine(line, Buffer, LogEnabled); };
  const auto sayHome = [&] {
    say(JoinShort({TimeStamp(), "  Not at main menu, sending Home command on ", TuningDevice}));
  };
  const auto sayLaunching = [&] {
    say(JoinShort({TimeStamp(), "  Launching Philo app on ", TuningDevice}));
  };
  const std::string channel = std::to_string(Channel);
  const auto sayTuning = [&] {
    say(TimeStamp() + "  Tuning channel " + channel + " on " + TuningDevice);
  };
  Watch watch(RokuIP, TuningDevice, Buffer, LogEnabled, refusals);
  std::string ActiveAppID;
  int statusCode = 0;
  const bool answered = GetActiveApp(RokuIP, ActiveAppID, statusCode);
  refusals.Note(statusCode, RokuIP);
  if (!answered) {
    say(ShortMessage(
        "  Could not connect to the Roku.  Check to make sure the IP address is valid."));
    return TuneOutcome::kNoAnswer;
  }

  if (!ConfirmTune) {
    if (ActiveAppID != "Roku") {
      sayHome();
      press("Home");
      Wait(HomeWaitTime);
    }
    sayLaunching();
    Launch(RokuIP, pAppID, statusCode);
    refusals.Note(statusCode, RokuIP);
    Wait(LaunchWaitTime);
    sayTuning();
    Guide(press, Channel, MenuDrawWaitTime, MenuScrollWaitTime);
    Wait(PlayWaitTime);
    press("Select");
    return TuneOutcome::kUnwatched;
  }

  const unsigned tries = 1u + TuneRetries;
  for (unsigned attempt = 1;; ++attempt) {
    const bool home = attempt == 1 && ActiveAppID == "Roku";
    if (attempt > 1) {
      say(JoinShort({TimeStamp(), "  Starting over on ", TuningDevice, ", try ",
                     std::to_string(attempt), " of ", std::to_string(tries)}));
    }
    if (!home) {
      if (attempt == 1) sayHome();
      press("Home");
      const std::uint64_t pressed = NowMs();
      if (watch.Watching()) {
        const auto seen = watch.UntilInFront([](const ActiveApp& app) { return app.homeScreen; },
                                             pressed, HomeWaitTime);
        if (seen == Watch::Seen::kYes) watch.Line("  Home screen in front on ");
        if (seen == Watch::Seen::kNo) watch.Line("  Home screen not in front on ");
      }
      // Unwatched, the rest of the wait.
      if (!watch.Watching())
        Wait(HomeWaitTime - std::min<std::uint64_t>(HomeWaitTime, NowMs() - pressed));
    }

    sayLaunching();
    Launch(RokuIP, pAppID, statusCode);
    refusals.Note(statusCode, RokuIP);
    const std::uint64_t launched = NowMs();
    if (watch.Watching()) {
      const auto seen =
          watch.UntilInFront([&pAppID](const ActiveApp& app) { return IsApp(app, pAppID); },
                             launched, std::max(LaunchWaitTime, ConfirmWaitTime));
      if (seen == Watch::Seen::kYes) watch.Line("  Philo in front on ");
      if (seen == Watch::Seen::kNo) {
        watch.Line("  Philo not in front on ");
        if (attempt < tries) continue;
        return TuneOutcome::kNotPlaying;
      }
    }
    if (!watch.Watching()) {
      Wait(LaunchWaitTime - std::min<std::uint64_t>(LaunchWaitTime, NowMs() - launched));
    }

    sayTuning();
    Guide(press, Channel, MenuDrawWaitTime, MenuScrollWaitTime);
    Wait(PlayWaitTime);
    MediaPlayer before;
    if (watch.Watching()) watch.AskPlayer(before);
    press("Select");
    if (!watch.Watching()) return TuneOutcome::kUnwatched;

    PlayAfterSelect played{pAppID, before};
    const auto seen = watch.UntilPlaying(std::ref(played), NowMs(), ConfirmWaitTime);
    if (seen == Watch::Seen::kLost) return TuneOutcome::kUnwatched;
    if (seen == Watch::Seen::kYes) {
      watch.Line("  Philo plays channel " + channel + " on ");
      return TuneOutcome::kPlaying;
    }
    const std::string& state = watch.LastPlayer().state;
    watch.Line("  Philo does not play channel " + channel + " on ",
               ": the player is " + (state.empty() ? std::string("in no state") : state));
    if (attempt >= tries) return TuneOutcome::kNotPlaying;
  }
}

}  // namespace zapline
