// The channel change: home screen when needed, the Philo app, its guide,
// and the key presses down to the channel, paced by the configured waits;
// a confirmed tune also watches the box between them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/message.h"
#include "roku/answers.h"
#include "roku/refusal.h"

namespace zapline {

// Talks to the Roku and sleeps the waits between the requests; writes its
// message lines, and tells the first answer that refuses a command.
void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled);

// The same, telling refusals through the run's own notice, which may have
// told one already.
void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals);

// What a tune saw of the box.
enum class TuneOutcome {
  kNoAnswer,    // the first question went unanswered: nothing was sent
  kUnwatched,   // keys sent on the waits alone, by choice or because the box
                // refused or left unanswered a question of the watch
  kPlaying,     // Philo plays for the app after the final Select
  kNotPlaying,  // no try ended with Philo in front and playing
};

// How often the watch asks, and how long one answer may take: a box that
// answers slower than this is taken for one that does not answer.
inline constexpr unsigned kWatchPollMs = 250;
inline constexpr int kWatchAnswerMs = 1000;

// How long a confirmed tune waits for a box on standby to report itself
// on after its PowerOn. A box asleep wakes in seconds, one powered off
// takes longer; the wait ends as soon as the box is on, and past it the
// tune goes on, as a box may take the launch all the same.
inline constexpr unsigned kWakeWaitMs = 20000;

// What one tune does. Its caller fills it from the settings; the defaults
// are a tune of channel 1 on no waits, unwatched.
struct TunePlan {
  std::string RokuIP;
  std::string AppID;         // Philo's, for the launch; never empty
  std::string TuningDevice;  // for the message lines only
  std::uint16_t Channel = 1;
  std::uint16_t HomeWaitTime = 0;
  std::uint16_t LaunchWaitTime = 0;
  std::uint16_t MenuDrawWaitTime = 0;
  std::uint16_t MenuScrollWaitTime = 0;
  std::uint16_t PlayWaitTime = 0;
  // Whether the tune watches the box; without it, it keeps to the waits.
  bool ConfirmTune = false;
  std::uint16_t ConfirmWaitTime = 0;
  std::uint16_t TuneRetries = 0;
  // Asks the player once just before the final Select even unwatched, for
  // a caller that judges the play itself afterwards (PlayAfterSelect). What
  // that question meets is told nowhere, so the tune's lines stay its own.
  bool askPlayerBeforeSelect = false;
};

struct TuneResult {
  TuneOutcome outcome = TuneOutcome::kNoAnswer;
  // The player as the box told it just before the final Select; nullopt
  // when it was not asked or did not tell.
  std::optional<MediaPlayer> playerBeforeSelect;
};

// With `ConfirmTune` false, exactly the tune above. With it true, the tune
// first wakes a box that reports a power mode other than PowerOn (WakeBox),
// then watches the box: after Home until the home screen is in front (at most
// HomeWaitTime); after the launch until the app is in front, pressing the
// first menu key then (at most the longer of LaunchWaitTime and
// ConfirmWaitTime); after the final Select until the player plays for the
// app, a play that began before that Select not counting (at most
// ConfirmWaitTime). A try in which the app never comes to the front or
// never plays starts over from Home, at most `TuneRetries` times. A question
// that the box refuses or leaves unanswered ends the watching: the rest of
// the tune keeps to the waits. The menu waits stay blind.
TuneResult Tune(const TunePlan& plan, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals);

// The steps of a tune, each with its line, its requests and its wait or
// watch; Tune above is their one sequence. Without ConfirmTune the
// watching is off from the start.
class TuneSteps {
 public:
  // What a watched step saw; kUnwatched when the step kept to its wait.
  enum class Seen { kYes, kNo, kUnwatched };

  TuneSteps(const TunePlan& plan, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals);

  // Off without ConfirmTune, and from the first question of the watch that
  // the box refuses or leaves unanswered.
  bool Watching() const { return watching_; }

  // The tune's first question, which app is in front ("Roku" for the home
  // screen), shown as GetActiveApp shows it. False, with its line written,
  // when the box did not answer.
  bool AskFront(std::string& ActiveAppID);

  // When watching: the box's power mode; one that is reported and is not
  // PowerOn gets the key PowerOn, then the box is awaited until it reports
  // PowerOn, at most kWakeWaitMs, each with its line; the try's times
  // then count from the wake's end. A box that reports none, or refuses
  // the key, is left as it is.
  void WakeBox();

  // Home (with its line when `say`), then the home screen awaited or the
  // rest of HomeWaitTime.
  void GoHome(bool say);

  // The launch, then Philo awaited in front (kYes or kNo, with its line)
  // or the rest of LaunchWaitTime.
  Seen LaunchPhilo();

  // The guide's keys down to the channel, with the tuning line, then PlayWaitTime.
  void StepToChannel();

  // The final Select, the player asked just before it when watching or
  // when the plan asks; then the play of the channel awaited (kYes or kNo,
  // with its line).
  Seen SelectChannel();

  // The line of try `attempt` of `tries`, before it starts over from Home;
  // the times of the try's lines count from it.
  void SayStartingOver(unsigned attempt, unsigned tries);

  // The line that closes a watched tune whose every try failed, with the
  // time since its first request.
  void SayGivingUp();

  const std::optional<MediaPlayer>& PlayerBeforeSelect() const { return before_; }

 private:
  void Say(const std::string& line);
  // A line with the time since the try began.
  void SayAfter(std::string_view text, std::string_view rest = {});
  void Press(const char* key);
  void Press(const char* key, int& statusCode);
  // Whether an answer of the watch may be used; one that the box refused
  // or left unanswered ends the watching, with its line.
  bool Usable(bool answered, int statusCode);
  enum class Poll { kYes, kNo, kLost };
  // Asks with `ask` until it says yes or `limitMs` from `from` has passed.
  Poll Until(std::uint64_t from, std::uint64_t limitMs,
             const std::function<bool(int& statusCode, bool& wanted)>& ask);
  Poll UntilInFront(const std::function<bool(const ActiveApp&)>& wanted, std::uint64_t from,
                    std::uint64_t limitMs);
  // The rest of a step's wait of `ms` from `since`: all of it when the
  // step was not watched.
  void WaitRest(std::uint16_t ms, std::uint64_t since, bool watched);

  const TunePlan& plan_;
  LogBuffer* buffer_;
  bool logEnabled_;
  RefusalNotice& refusals_;
  const std::uint64_t start_;
  std::uint64_t tryStart_;
  bool watching_;
  MediaPlayer player_;  // the last the watch was told
  std::optional<MediaPlayer> before_;
};

}  // namespace zapline
