// A Roku with the Philo app that keeps what a remote does to it: which app
// is in front, whether a channel plays, how "Control by mobile apps" is
// set. The simulator's box; its answers are those of real boxes.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "sim/fake_peer.h"

namespace zapline::sim {

// "Control by mobile apps" in the box's Advanced system settings.
enum class EcpMode {
  kEnabled,
  kPermissive,  // answers as Enabled does
  kLimited,     // only device-info and active-app answer; the rest 403
  kDisabled,    // every request 401
};

// How the box names its home screen in /query/active-app.
enum class HomeApp {
  kRoku,         // older boxes: <app>Roku</app>
  kDynamicMenu,  // newer ones: app 562859 "Roku Dynamic Menu"
};

struct RokuSetup {
  std::string philoId = "12345";
  // The app in front at the start, an ID of the app list; empty for the home screen.
  std::string frontApp = "2285";
  HomeApp homeApp = HomeApp::kRoku;
  EcpMode ecpMode = EcpMode::kEnabled;
  // False for Roku OS versions before the mode was reported: device-info
  // then holds no <ecp-setting-mode> and an older <software-version>.
  bool ecpModeReported = true;
  std::string powerMode = "PowerOn";  // PowerOn, Ready or PowerOff
  // How long after its launch Philo comes to the front.
  std::chrono::milliseconds launchDelay{0};
};

// The texts of the box's settings, as its options and device-info write them.
const char* Name(EcpMode mode);  // "enabled", "permissive", "limited", "disabled"

// "ECP command not allowed in Limited mode.", the body of every 403 in Limited mode.
extern const char kLimitedRefusal[];

class RokuBox {
 public:
  using Now = std::function<Clock::time_point()>;
  // `now` tells the time for the launch delay and the play position.
  explicit RokuBox(RokuSetup setup, Now now = Clock::now);

  // The answer to one request, and its effect on the box:
  // - Home: the home screen comes to the front and playing stops;
  // - a launch of Philo: Philo comes to the front `launchDelay` later, and
  //   playing stops; a launch of another listed app brings it to the front;
  // - with Philo in front, its first Select opens the guide and the next
  //   one plays the channel chosen there; keys pressed before Philo is in
  //   front do not reach it;
  // - a key press or a launch turns a box in Ready or PowerOff on.
  // Requests it refuses (Limited, Disabled) change nothing. Safe to call
  // from several connections at once.
  Reply Answer(const ReceivedRequest& request);

 private:
  std::string FrontApp(Clock::time_point now) const;  // an ID, or "" for the home screen
  std::string ActiveApp(Clock::time_point now) const;
  std::string MediaPlayer(Clock::time_point now) const;
  std::string DeviceInfo() const;
  void Press(const std::string& key, Clock::time_point now);
  void Launch(const std::string& id, Clock::time_point now);

  const RokuSetup setup_;
  const Now now_;
  mutable std::mutex mutex_;
  std::string front_;            // what is in front until `launching_` is due
  std::string launching_;        // an app on its way to the front, or ""
  Clock::time_point launchDue_;  // when `launching_` is in front
  bool guideOpen_ = false;
  bool playing_ = false;
  Clock::time_point playingSince_;
  std::string powerMode_;
};

// Makes `peer` answer every request as `box` does; `box` must outlive the
// peer's serving.
void Play(FakePeer& peer, RokuBox& box);

}  // namespace zapline::sim
