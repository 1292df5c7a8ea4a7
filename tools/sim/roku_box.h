// A Roku with the Philo app that keeps what a remote does to it: which app
// is in front, whether and which channel plays, how "Control by mobile
// apps" is set, whether it is awake. The simulator's box; its answers are
// those of real boxes, and with its options it is as slow as a box under
// load: Philo comes late to the front, draws its guide late, starts a
// channel through startup and buffering, and the box wakes slowly.
//
// Its clock is the `now` it is given, so that a test moves time on at will;
// what is due by then happens when the box is next asked or ticked, at the
// time it was due.
//
// Which channel plays: each time the player comes to play a channel (after
// its startup and buffering), the box calls its play observer with the
// channel's number, once per start; zapline-sim prints that as the console
// line "  [philo] plays channel N". The channel is Philo's guide row: the
// guide opens on channel 1, each Down goes one further and each Up one back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_server.h"

namespace zapline::sim {

// "Control by mobile apps" in the box's Advanced system settings.
enum class EcpMode {
  kEnabled,
  kPermissive,  // answers as Enabled does
  kLimited,     // only device-info and active-app answer; the rest 403
  kDisabled,    // every request 401
};

// How the box writes /query/active-app, each as real boxes do; they differ
// in how they name the home screen and in their blanks.
enum class HomeApp {
  kRoku,             // older boxes: "\t<app>Roku</app>"
  kRokuUnended,      // the same, with no newline after "</active-app>"
  kRokuIndented,     // the same, lines indented by four blanks
  kDynamicMenu,      // newer ones: app 562859 "Roku Dynamic Menu" of type "appl"
  kDynamicMenuHome,  // app 562859 of type "home", four blanks, no final newline
};

// How Philo stops in the middle of a play.
enum class StopKind {
  kPrompt,  // its "are you still watching?" prompt pauses the player
  kHome,    // the app falls back to the home screen
  kDrop,    // the stream drops: the player closes, Philo stays in front
};

// A span the box takes: always `least`, or, when `most` is longer, a span
// drawn anew each time, uniformly from `least` to `most`.
struct Delay {
  Delay() = default;
  // Implicit, so that a setup gives a fixed delay as the span it is.
  Delay(std::chrono::milliseconds fixed) : least(fixed), most(fixed) {}
  Delay(std::chrono::milliseconds from, std::chrono::milliseconds to) : least(from), most(to) {}
  bool operator==(const Delay&) const = default;

  std::chrono::milliseconds least{0};
  std::chrono::milliseconds most{0};
};

struct RokuSetup {
  std::string philoId = "12345";
  // Its serial number: in device-info and in its answers to a search.
  std::string serial = "X0000SIM0001";
  // The app in front at the start, an ID of the app list; empty for the home screen.
  std::string frontApp = "2285";
  HomeApp homeApp = HomeApp::kRoku;
  // Not 0: once the home screen has been in front this long with no key
  // or launch, a screensaver shows beside it in /query/active-app, until
  // the next key or launch.
  std::chrono::milliseconds screensaverAfter{0};
  EcpMode ecpMode = EcpMode::kEnabled;
  // In Limited mode, launches are taken (as some boxes take them) rather
  // than refused (as others do); keys and the player are refused either way.
  bool limitedLaunches = false;
  // False for Roku OS versions before the mode was reported: device-info
  // then holds no <ecp-setting-mode> and an older <software-version>.
  bool ecpModeReported = true;
  // PowerOn, or a standby: Ready, DisplayOff, Headless or PowerOff.
  std::string powerMode = "PowerOn";
  // How long after its launch Philo comes to the front.
  Delay launchDelay{};
  // Philo, once in front, plays the channel it played last (channel 1 at
  // the start), as live apps may.
  bool autoplay = false;
  // How long after the Select that opens it Philo's guide is drawn; keys
  // before then are lost.
  std::chrono::milliseconds guideDelay{0};
  // How long a channel's player is in startup, then in buffer, before it plays.
  std::chrono::milliseconds startup{0};
  std::chrono::milliseconds buffer{0};
  // Not 0: each channel that comes to play stops this long after, as
  // `stopKind` says, once per start.
  std::chrono::milliseconds stopAfter{0};
  StopKind stopKind = StopKind::kPrompt;
  // Not 0: the box starts on standby (Ready, or the standby powerMode
  // names), and a key (PowerOn, as peers send) or a launch wakes it, which
  // takes this long.
  std::chrono::milliseconds standbyWake{0};
  // The start of the draws of the delays that vary: the same ones each time.
  std::uint64_t seed = 20240601;
};

// The texts of the box's settings, as its options and device-info write them.
const char* Name(EcpMode mode);  // "enabled", "permissive", "limited", "disabled"
// "roku", "roku-unended", "roku-indented", "dynamic-menu", "dynamic-menu-home"
const char* Name(HomeApp form);
inline constexpr HomeApp kHomeForms[] = {HomeApp::kRoku, HomeApp::kRokuUnended,
                                         HomeApp::kRokuIndented, HomeApp::kDynamicMenu,
                                         HomeApp::kDynamicMenuHome};

// "ECP command not allowed in Limited mode.", the body of every 403 in Limited mode.
extern const char kLimitedRefusal[];
// What a box answers a key or a launch it takes.
extern const char kAccepted[];

// Uniform draws from a span, from a seed: the same draws on every system.
class UniformDraw {
 public:
  explicit UniformDraw(std::uint64_t seed) : state_(seed) {}
  std::chrono::milliseconds operator()(const Delay& delay);

 private:
  std::uint64_t state_;
};

// What the player of /query/media-player is doing.
enum class PlayerState { kClose, kStartup, kBuffer, kPlay, kPause };
const char* Name(PlayerState state);  // "close", "startup", "buffer", "play", "pause"

class RokuBox {
 public:
  using Now = std::function<Clock::time_point()>;
  using Draw = std::function<std::chrono::milliseconds(const Delay&)>;
  // `now` tells the time for the delays and the play position; `draw`
  // gives each varying delay (by default uniform draws from the seed).
  explicit RokuBox(RokuSetup setup, Now now = Clock::now, Draw draw = {});

  // The answer to one request, and its effect on the box:
  // - Home: the home screen comes to the front and playing stops;
  // - a launch of Philo: Philo comes to the front `launchDelay` later (and
  //   with autoplay plays its last channel), and playing stops; a launch
  //   of another listed app brings it to the front; a launch of the app in
  //   front, or of the one on its way there, changes nothing: it resumes;
  // - with Philo in front, its first Select opens the guide, drawn
  //   `guideDelay` later; there Down and Up move along the channels, and
  //   the next Select plays the channel chosen (startup, buffer, play);
  //   keys pressed before Philo is in front, or before the guide is drawn,
  //   do not reach it; Play pauses a playing channel and plays a paused one;
  // - a key press or a launch turns a box on standby on; with a standby
  //   wake, the first key (PowerOn, as peers send) or launch starts waking
  //   it instead, and until it is awake only device-info (with its standby
  //   power mode) and the app list answer as ever: it shows the home
  //   screen, nothing plays, keys and launches are lost. A question wakes
  //   no box: peers ask device-info of boxes that stay on standby.
  // Requests it refuses (Limited, Disabled) change nothing. Safe to call
  // from several connections at once.
  Reply Answer(const ReceivedRequest& request);

  // Lets what is due by now happen, so that the play observer hears of a
  // channel that comes to play between requests.
  void Tick();

  // Called with the channel's number each time a channel comes to play,
  // outside the box's lock; it must not call the box back.
  void OnPlay(std::function<void(int channel)> observer);

 private:
  bool Asleep() const;               // on standby or waking, with a standby wake
  void Wake(Clock::time_point now);  // starts waking a box that sleeps
  std::string FrontApp() const;      // an ID, or "" for the home screen
  std::string ActiveApp(Clock::time_point now) const;
  std::string MediaPlayer(Clock::time_point now) const;
  std::string DeviceInfo() const;
  // Makes happen, in their order, what is due by `now`.
  void Settle(Clock::time_point now);
  // The player starts `channel` at `at`: startup, buffer, then play, as Settle moves it.
  void StartPlaying(int channel, Clock::time_point at);
  void Stop();
  void Press(const std::string& key, Clock::time_point now);
  void Launch(const std::string& id, Clock::time_point now);
  void Notify();  // tells the observer of the plays that Settle noted

  const RokuSetup setup_;
  const Now now_;
  Draw draw_;
  mutable std::mutex mutex_;
  std::function<void(int)> observer_;
  std::vector<int> plays_;       // channels come to play, not yet told
  std::string front_;            // what is in front until `launching_` is due
  std::string launching_;        // an app on its way to the front, or ""
  Clock::time_point launchDue_;  // when `launching_` is in front
  Clock::time_point idleSince_;  // the last key or launch, or the home screen's coming
  enum class Guide { kClosed, kDrawing, kOpen } guide_ = Guide::kClosed;
  Clock::time_point guideDue_;  // when a drawing guide is drawn
  int row_ = 1;                 // the guide's channel under the cursor
  PlayerState player_ = PlayerState::kClose;
  int channel_ = 0;             // the player's channel
  int lastChannel_ = 1;         // the channel Philo played last
  Clock::time_point phaseDue_;  // when startup or buffer ends
  Clock::time_point playingSince_;
  Clock::time_point pausedAt_;
  bool stopDue_ = false;  // the play of now stops at playingSince_ + stopAfter
  std::string powerMode_;
  bool waking_ = false;
  Clock::time_point wakeDue_;
};

// Makes `peer` answer every request as `box` does; `box` must outlive the
// peer's serving.
void Play(DeviceServer& peer, RokuBox& box);

}  // namespace zapline::sim
