/*
 * Tunes a box to a channel with remote keys: go home, launch the app, walk the channel menu and
 * press select. Tune runs a TuneSteps through one or more tries. When the plan asks for
 * confirmation, TuneSteps polls the box after each key to see the home screen, the app in front
 * and the player playing. Any refused or unanswered question turns this watching off for the rest
 * of the tune, which then keeps to the set waits. Every status goes to the shared RefusalNotice,
 * and log lines time each step from the start of its try.
 */
#include "roku/tune.h"

#include <algorithm>

#include "base/text.h"
#include "roku/roku_client.h"
#include "roku/watching.h"

namespace zapline {
namespace {

// A zero wait skips the sleep call entirely.
void Wait(std::uint64_t ms) {
  if (ms > 0) platform::Os().SleepMs(static_cast<unsigned>(ms));
}

std::uint64_t NowMs() { return platform::Os().MonotonicMs(); }

// Tenths of a second, as "12.4".
std::string Seconds(std::uint64_t ms) {
  // Truncates rather than rounds: 12437 ms gives 12437 / 1000 = 12 and 12437 / 100 % 10 = 4, so
  // "12.4".
  return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10);
}

}  // namespace

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled) {
  // Each call of this overload gets a new RefusalNotice of its own.
  RefusalNotice refusals(Buffer, LogEnabled);
  Tune(RokuIP, pAppID, TuningDevice, Channel, HomeWaitTime, LaunchWaitTime, MenuDrawWaitTime,
       MenuScrollWaitTime, PlayWaitTime, Buffer, LogEnabled, refusals);
}

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals) {
  // Fields not named here keep TunePlan's defaults, and the result of the tune is dropped.
  const TunePlan plan{.RokuIP = RokuIP,
                      .AppID = pAppID,
                      .TuningDevice = TuningDevice,
                      .Channel = Channel,
                      .HomeWaitTime = HomeWaitTime,
                      .LaunchWaitTime = LaunchWaitTime,
                      .MenuDrawWaitTime = MenuDrawWaitTime,
                      .MenuScrollWaitTime = MenuScrollWaitTime,
                      .PlayWaitTime = PlayWaitTime};
  Tune(plan, Buffer, LogEnabled, refusals);
}

TuneResult Tune(const TunePlan& plan, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals) {
  TuneSteps steps(plan, Buffer, LogEnabled, refusals);
  TuneResult result;
  std::string ActiveAppID;
  // With no answer to the first question, the tune ends before any key is pressed and the result
  // stays default-built.
  if (!steps.AskFront(ActiveAppID)) return result;
  // Before any key: a box on standby loses what comes while it wakes.
  steps.WakeBox();
  // Only a watched try can fail, so only a confirmed tune starts over.
  const unsigned tries = 1u + plan.TuneRetries;
  for (unsigned attempt = 1;; ++attempt) {
    if (attempt > 1) steps.SayStartingOver(attempt, tries);
    // Home is skipped only on a first try where the front app is already "Roku"; only the first
    // try's Home press is announced.
    if (attempt > 1 || ActiveAppID != "Roku") steps.GoHome(attempt == 1);
    const TuneSteps::Seen inFront = steps.LaunchPhilo();
    // Only a watched launch can say kNo; kUnwatched goes on to the channel as if the app were in
    // front.
    if (inFront == TuneSteps::Seen::kNo) {
      if (attempt < tries) continue;
      steps.SayGivingUp();
      result.outcome = TuneOutcome::kNotPlaying;
      return result;
    }
    steps.StepToChannel();
    const TuneSteps::Seen plays = steps.SelectChannel();
    result.playerBeforeSelect = steps.PlayerBeforeSelect();
    if (plays == TuneSteps::Seen::kUnwatched) {
      result.outcome = TuneOutcome::kUnwatched;
      return result;
    }
    if (plays == TuneSteps::Seen::kYes) {
      result.outcome = TuneOutcome::kPlaying;
      return result;
    }
    // Reached when SelectChannel says kNo: the player did not confirm the channel.
    if (attempt >= tries) {
      steps.SayGivingUp();
      result.outcome = TuneOutcome::kNotPlaying;
      return result;
    }
  }
}

// start_ times the whole tune, while tryStart_ moves forward after the wake and at each new try.
TuneSteps::TuneSteps(const TunePlan& plan, LogBuffer* Buffer, bool LogEnabled,
                     RefusalNotice& refusals)
    : plan_(plan),
      buffer_(Buffer),
      logEnabled_(LogEnabled),
      refusals_(refusals),
      start_(NowMs()),
      tryStart_(start_),
      watching_(plan.ConfirmTune) {}

bool TuneSteps::AskFront(std::string& ActiveAppID) {
  int statusCode = 0;
  const bool answered = GetActiveApp(plan_.RokuIP, ActiveAppID, statusCode);
  refusals_.Note(statusCode, plan_.RokuIP);
  if (!answered) {
    // Written only when the exchange failed; an answered question with a refusal status is left to
    // the notice.
    Say(ShortMessage(
        "  Could not connect to the Roku.  Check to make sure the IP address is valid."));
  }
  return answered;
}

void TuneSteps::WakeBox() {
  if (!watching_) return;
  std::optional<std::string> mode;
  int statusCode = 0;
  const bool answered = QueryPowerMode(plan_.RokuIP, mode, statusCode, kWatchAnswerMs);
  refusals_.Note(statusCode, plan_.RokuIP);
  // Uses AnswerTells rather than Usable, so an unusable answer here skips the wake without ending
  // the watching. There is also nothing to wake when the box names no mode or is already on.
  if (!AnswerTells(answered, statusCode) || !mode || *mode == kPowerOn) return;
  Say(JoinShort(
      {TimeStamp(), "  Waking the Roku on ", plan_.TuningDevice, ": its power mode is ", *mode}));
  Press("PowerOn", statusCode);
  // A refused key wakes nothing; the refusal's own line tells why.
  if (RokuRefusal(statusCode, plan_.RokuIP)) return;
  const std::uint64_t pressed = NowMs();
  // Polls for kPowerOn for up to kWakeWaitMs from the press. A lost poll has already written its
  // own line through Usable, so neither line below is written then.
  const Poll seen = Until(pressed, kWakeWaitMs, [&](int& status, bool& on) {
    const bool told = QueryPowerMode(plan_.RokuIP, mode, status, kWatchAnswerMs);
    on = told && mode == kPowerOn;
    return told;
  });
  const std::string after = Seconds(NowMs() - pressed);
  if (seen == Poll::kYes) {
    Say(JoinShort(
        {TimeStamp(), "  The Roku on ", plan_.TuningDevice, " is on after ", after, " s"}));
  }
  if (seen == Poll::kNo) {
    Say(JoinShort({TimeStamp(), "  The Roku on ", plan_.TuningDevice, " is still not on after ",
                   after, " s; going on with the tune"}));
  }
  // The wake has its own line: the try's times count from the box on.
  tryStart_ = NowMs();
}

void TuneSteps::GoHome(bool say) {
  if (say) {
    Say(JoinShort(
        {TimeStamp(), "  Not at main menu, sending Home command on ", plan_.TuningDevice}));
  }
  Press("Home");
  const std::uint64_t pressed = NowMs();
  // Taken before polling, because the poll may turn watching_ off, and WaitRest needs both values
  // to pick its wait.
  const bool watched = watching_;
  if (watched) {
    // The limit counts from the press, so the key's own exchange is inside the limit.
    const Poll seen = UntilInFront([](const ActiveApp& app) { return app.homeScreen; }, pressed,
                                   plan_.HomeWaitTime);
    if (seen == Poll::kYes) SayAfter("  Home screen in front on ");
    if (seen == Poll::kNo) SayAfter("  Home screen not in front on ");
  }
  WaitRest(plan_.HomeWaitTime, pressed, watched);
}

TuneSteps::Seen TuneSteps::LaunchPhilo() {
  Say(JoinShort({TimeStamp(), "  Launching Philo app on ", plan_.TuningDevice}));
  int statusCode = 0;
  Launch(plan_.RokuIP, plan_.AppID, statusCode);
  refusals_.Note(statusCode, plan_.RokuIP);
  const std::uint64_t launched = NowMs();
  const bool watched = watching_;
  if (watched) {
    const Poll seen =
        UntilInFront([this](const ActiveApp& app) { return PhiloInFront(app, plan_.AppID); },
                     launched, std::max(plan_.LaunchWaitTime, plan_.ConfirmWaitTime));
    if (seen == Poll::kYes) {
      SayAfter("  Philo in front on ");
      return Seen::kYes;
    }
    if (seen == Poll::kNo) {
      SayAfter("  Philo not in front on ");
      return Seen::kNo;
    }
  }
  // Reached when unwatched, or when watching was lost mid-poll; only then does the set launch wait
  // apply.
  WaitRest(plan_.LaunchWaitTime, launched, watched);
  return Seen::kUnwatched;
}

void TuneSteps::StepToChannel() {
  Say(TimeStamp() + "  Tuning channel " + std::to_string(plan_.Channel) + " on " +
      plan_.TuningDevice);
  // These keys go with no wait between them; their results only feed the refusal notice.
  Press("Up");
  Press("Right");
  Press("Select");
  Wait(plan_.MenuDrawWaitTime);
  // Wider than the channel, so that the count ends at 65535 without wrapping.
  for (std::uint32_t count = 1; count < plan_.Channel; ++count) {
    // Channel 1 takes no Down press and channel 3 takes two; channel 0 also takes none.
    Press("Down");
    Wait(plan_.MenuScrollWaitTime);
  }
  Wait(plan_.PlayWaitTime);
}

TuneSteps::Seen TuneSteps::SelectChannel() {
  // Cleared on each try so that an earlier try's player never stands as this try's before-state.
  before_.reset();
  // Also asked when unwatched if the plan wants the before-state for the result.
  if (watching_ || plan_.askPlayerBeforeSelect) {
    MediaPlayer player;
    int statusCode = 0;
    const bool answered = QueryMediaPlayer(plan_.RokuIP, player, statusCode, kWatchAnswerMs);
    // Unwatched, the answer is the caller's alone: no line of the tune's.
    const bool usable =
        watching_ ? Usable(answered, statusCode) : AnswerTells(answered, statusCode);
    if (usable) before_ = player;
  }
  Press("Select");
  // Also reached when the question above has just ended the watching.
  if (!watching_) return Seen::kUnwatched;

  // With no usable before-state, the check compares against a default MediaPlayer.
  PlayAfterSelect played(plan_.AppID, before_.value_or(MediaPlayer{}));
  const Poll seen = Until(NowMs(), plan_.ConfirmWaitTime, [&](int& statusCode, bool& wanted) {
    // Answers go into player_, so the failure line can name the last state seen.
    const bool answered = QueryMediaPlayer(plan_.RokuIP, player_, statusCode, kWatchAnswerMs);
    wanted = answered && played(player_);
    return answered;
  });
  // Lost means Usable has already written why, so no play line follows.
  if (seen == Poll::kLost) return Seen::kUnwatched;
  const std::string channel = std::to_string(plan_.Channel);
  if (seen == Poll::kYes) {
    SayAfter("  Philo plays channel " + channel + " on ");
    return Seen::kYes;
  }
  const std::string& state = player_.state;
  SayAfter("  Philo does not play channel " + channel + " on ",
           ": the player is " + (state.empty() ? std::string("in no state") : state));
  return Seen::kNo;
}

void TuneSteps::SayStartingOver(unsigned attempt, unsigned tries) {
  Say(JoinShort({TimeStamp(), "  Starting over on ", plan_.TuningDevice, ", try ",
                 std::to_string(attempt), " of ", std::to_string(tries)}));
  // From here on, SayAfter times count from this try.
  tryStart_ = NowMs();
}

void TuneSteps::SayGivingUp() {
  // Counts from start_, so the wake and every try are included in the time.
  Say(JoinShort({TimeStamp(), "  Tuning channel ", std::to_string(plan_.Channel), " on ",
                 plan_.TuningDevice, " failed after ", Seconds(NowMs() - start_), " s"}));
}

void TuneSteps::Say(const std::string& line) { WriteLine(line, buffer_, logEnabled_); }

void TuneSteps::SayAfter(std::string_view text, std::string_view rest) {
  Say(JoinShort({TimeStamp(), text, plan_.TuningDevice, " after ", Seconds(NowMs() - tryStart_),
                 " s", rest}));
}

void TuneSteps::Press(const char* key) {
  int statusCode = 0;
  Press(key, statusCode);
}

void TuneSteps::Press(const char* key, int& statusCode) {
  // KeyPress's flag is ignored; a failed exchange still gives the notice its status, which is 0
  // when no head came.
  KeyPress(plan_.RokuIP, key, statusCode);
  refusals_.Note(statusCode, plan_.RokuIP);
}

// A refused or unanswered question ends the watching: the box will not
// tell, and the rest of the tune keeps to its waits.
bool TuneSteps::Usable(bool answered, int statusCode) {
  // Every status is noted first, so a refusal counts even on the question that ends the watching.
  refusals_.Note(statusCode, plan_.RokuIP);
  // Once the notice has told of any refusal, no later answer counts as usable.
  if (AnswerTells(answered, statusCode) && !refusals_.Told()) return true;
  // watching_ is false after the first call that returns false and nothing here sets it back, so
  // this line is written at most once per TuneSteps.
  if (watching_) {
    Say(JoinShort({TimeStamp(), "  The tune on ", plan_.TuningDevice,
                   " cannot be confirmed; going on with the set waits"}));
  }
  watching_ = false;
  return false;
}

TuneSteps::Poll TuneSteps::Until(std::uint64_t from, std::uint64_t limitMs,
                                 const std::function<bool(int&, bool&)>& ask) {
  // Always asks at least once, even with a zero limit, and judges the answer before checking the
  // time.
  for (;;) {
    const std::uint64_t asked = NowMs();
    int statusCode = 0;
    bool wanted = false;
    const bool answered = ask(statusCode, wanted);
    if (!Usable(answered, statusCode)) return Poll::kLost;
    if (wanted) return Poll::kYes;
    const std::uint64_t now = NowMs();
    // Elapsed time counts from `from`, not from the first question, so time spent pressing the key
    // counts against the limit.
    if (now - from >= limitMs) return Poll::kNo;
    // The next question kWatchPollMs after this one began, never past the limit.
    const std::uint64_t pace = now - asked < kWatchPollMs ? kWatchPollMs - (now - asked) : 0;
    // For example, with a limit of 3000 from 0, a question begun at 2800 and answered at 2900
    // waits at most the 100 ms left. The next answer, at 3000 or later, is then the last one
    // judged.
    Wait(std::min(pace, limitMs - (now - from)));
  }
}

TuneSteps::Poll TuneSteps::UntilInFront(const std::function<bool(const ActiveApp&)>& wanted,
                                        std::uint64_t from, std::uint64_t limitMs) {
  return Until(from, limitMs, [&](int& statusCode, bool& yes) {
    ActiveApp app;
    const bool answered = QueryActiveApp(plan_.RokuIP, app, statusCode, kWatchAnswerMs);
    // yes is set only when the question was answered; an unanswered question is judged by Usable
    // inside Until.
    yes = answered && wanted(app);
    return answered;
  });
}

void TuneSteps::WaitRest(std::uint16_t ms, std::uint64_t since, bool watched) {
  // Still watching means the poll already found its answer or used up the limit, so no set wait
  // follows.
  if (watching_) return;
  if (!watched) {
    Wait(ms);
    return;
  }
  // Watching was lost mid-poll, so only the rest of the wait is spent. With ms 3000 lost 1200 ms
  // after `since`, it waits 1800; past 3000 ms it waits 0.
  Wait(ms - std::min<std::uint64_t>(ms, NowMs() - since));
}

}  // namespace zapline
