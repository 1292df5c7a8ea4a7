/*
 * Simulates a streaming box's HTTP control interface over time. Answer takes a request line,
 * refuses it according to the ECP mode, then applies keypresses and launches, or answers queries
 * from the box's state. All state sits under one mutex. Timed events are replayed by Settle in the
 * order they fell due: waking, a pending launch, the guide being drawn, the player's startup and
 * buffering, and the scripted stop. Settle runs before every answer and on each Tick. Channels
 * that start playing are queued during Settle and handed to the observer by Notify once the lock
 * is released.
 */
#include "sim/roku_box.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/scripted_devices.h"

namespace zapline::sim {
namespace {

constexpr char kXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
constexpr char kDynamicMenuId[] = "562859";

// Builds an HTTP/1.1 head: the status line, a Content-Type only when one is given, and
// Content-Length, ending in the blank line that ends the head.
std::string Head(int status, const char* reason, const std::string& contentType,
                 std::size_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
  return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

Reply Xml(const std::string& body) {
  return Reply::Raw(Head(200, "OK", "text/xml; charset=\"utf-8\"", body.size()) + body);
}

// The request line's target, from its method to " HTTP/".
std::string Target(const std::string& requestLine, const std::string& method) {
  // The method must be followed by a space, so "GETX /a" has no GET target. For "GET /query/apps
  // HTTP/1.1", `start` is 4 and the target is "/query/apps". A line with no second space yields
  // the rest of the line.
  if (requestLine.compare(0, method.size() + 1, method + " ") != 0) return "";
  const std::size_t start = method.size() + 1;
  const std::size_t end = requestLine.find(' ', start);
  return requestLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const char kLimitedRefusal[] = "ECP command not allowed in Limited mode.";
// The 202 answer to every accepted keypress and launch, with an empty body.
const char kAccepted[] =
    "HTTP/1.1 202 Accepted\r\nServer: Roku UPnP/1.0 MiniUPnPd/1.4\r\nContent-Length: 0\r\n\r\n";

const char* Name(HomeApp form) {
  switch (form) {
    case HomeApp::kRoku: return "roku";
    case HomeApp::kRokuUnended: return "roku-unended";
    case HomeApp::kRokuIndented: return "roku-indented";
    case HomeApp::kDynamicMenu: return "dynamic-menu";
    case HomeApp::kDynamicMenuHome: return "dynamic-menu-home";
  }
  // Reached only for a value outside the enum's listed cases.
  return "?";
}

const char* Name(EcpMode mode) {
  switch (mode) {
    case EcpMode::kEnabled: return "enabled";
    case EcpMode::kPermissive: return "permissive";
    case EcpMode::kLimited: return "limited";
    case EcpMode::kDisabled: return "disabled";
  }
  return "?";
}

const char* Name(PlayerState state) {
  switch (state) {
    case PlayerState::kClose: return "close";
    case PlayerState::kStartup: return "startup";
    case PlayerState::kBuffer: return "buffer";
    case PlayerState::kPlay: return "play";
    case PlayerState::kPause: return "pause";
  }
  return "?";
}

std::chrono::milliseconds UniformDraw::operator()(const Delay& delay) {
  // A fixed delay, or a range whose end is not after its start, returns the start without
  // advancing the state, so it uses up no draw from the seeded sequence.
  if (delay.most <= delay.least) return delay.least;
  // splitmix64: portable, so that a seed draws the same delays on every system.
  state_ += 0x9e3779b97f4a7c15u;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  z ^= z >> 31;
  // The range includes both ends: for 250 to 1000, the span is 751 and the result is 250 plus a
  // number from 0 to 750.
  const auto span = static_cast<std::uint64_t>((delay.most - delay.least).count()) + 1;
  return delay.least + std::chrono::milliseconds(static_cast<std::int64_t>(z % span));
}

RokuBox::RokuBox(RokuSetup setup, Now now, Draw draw)
    : setup_(std::move(setup)),
      now_(std::move(now)),
      draw_(draw ? std::move(draw) : Draw(UniformDraw(setup_.seed))),
      front_(setup_.frontApp),
      idleSince_(now_()),
      powerMode_(setup_.powerMode) {
  // Setting a standby wake makes a box that was configured as PowerOn start in Ready, which
  // Asleep() counts as on standby. The box is then on standby until a key or launch wakes it.
  if (setup_.standbyWake.count() > 0 && powerMode_ == "PowerOn") powerMode_ = "Ready";
}

void RokuBox::OnPlay(std::function<void(int channel)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// No state changes before the mode checks, so a refused request does not even advance the box's
// timed events.
Reply RokuBox::Answer(const ReceivedRequest& request) {
  const std::string& line = request.requestLine;
  const std::string get = Target(line, "GET");
  const std::string post = Target(line, "POST");
  const bool deviceInfo = get == "/query/device-info";
  const bool activeApp = get == "/query/active-app";
  const bool launch = StartsWith(post, "/launch/");

  // In disabled mode, every request gets 401, whatever its target.
  if (setup_.ecpMode == EcpMode::kDisabled) return Reply::Raw(Head(401, "Unauthorized", "", 0));
  // In limited mode, only device-info, active-app and, when allowed, launches get through.
  // Everything else gets 403 with the refusal text.
  if (setup_.ecpMode == EcpMode::kLimited && !deviceInfo && !activeApp &&
      !(launch && setup_.limitedLaunches)) {
    const std::string body = kLimitedRefusal;
    return Reply::Raw(Head(403, "Forbidden", "text/plain; charset=\"utf-8\"", body.size()) + body);
  }

  // A target matched by none of the branches below gets this empty 200.
  Reply reply = Reply::Ok("");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    // Events that fell due since the last request happen first, so the answer reflects the box as
    // it is at `now`.
    Settle(now);
    // The answers that dry runs and scripts have always read keep their
    // bytes: a head with nothing but Content-Length.
    if (get == "/query/apps") {
      reply = Reply::Ok(RokuAppList(setup_.philoId));
    } else if (activeApp) {
      reply = Reply::Ok(ActiveApp(now));
    } else if (deviceInfo) {
      reply = Xml(DeviceInfo());
    } else if (get == "/query/media-player") {
      reply = Xml(MediaPlayer(now));
    } else if (StartsWith(post, "/keypress/")) {
      // Skips the 10 characters of "/keypress/", so "/keypress/Select" passes "Select".
      Press(post.substr(10), now);
      reply = Reply::Raw(kAccepted);
    } else if (launch) {
      // Skips the 8 characters of "/launch/", leaving the app id.
      Launch(post.substr(8), now);
      reply = Reply::Raw(kAccepted);
    }
  }
  // Runs after the lock is released, so the observer can call back into the box without
  // deadlocking on the mutex.
  Notify();
  return reply;
}

// Advances timed events without a request, so plays that fall due are still reported when no
// client is asking.
void RokuBox::Tick() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Settle(now_());
  }
  Notify();
}

void RokuBox::Notify() {
  std::function<void(int)> observer;
  std::vector<int> plays;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
    // The queued plays are taken out even when there is no observer, so each play is delivered at
    // most once and none is kept for an observer set later.
    plays.swap(plays_);
  }
  if (observer) {
    for (const int channel : plays) observer(channel);
  }
}

// Standby exists only when a wake delay is set. Without one, a power mode such as "DisplayOff"
// never puts the box to sleep.
bool RokuBox::Asleep() const { return setup_.standbyWake.count() > 0 && powerMode_ != "PowerOn"; }

// A box on standby shows the home screen, so queries and keys see no app in front.
std::string RokuBox::FrontApp() const { return Asleep() ? std::string() : front_; }

void RokuBox::Settle(Clock::time_point now) {
  // Handles one step per turn: the earliest of those that are due by `now`. A step can make
  // another due, as startup leads to buffering. Each step is timed at its own due time `at`, not
  // at `now`. With startup 1000 and buffer 500, a Select at 0 and a Settle at 2000 give buffering
  // at 1000, playing from 1500, and a position of 500 ms at 2000.
  for (;;) {
    // The earliest of what is due, each a step that may make more due.
    enum class Step { kNone, kWake, kLaunch, kGuide, kPlayer, kStop } step = Step::kNone;
    Clock::time_point at = now;
    const auto consider = [&](bool pending, Clock::time_point due, Step which) {
      // On equal due times, the step considered first wins, because the comparison is strict:
      // wake, launch, guide, player, then stop.
      if (pending && due <= now && (step == Step::kNone || due < at)) {
        step = which;
        at = due;
      }
    };
    consider(waking_, wakeDue_, Step::kWake);
    consider(!launching_.empty(), launchDue_, Step::kLaunch);
    consider(guide_ == Guide::kDrawing, guideDue_, Step::kGuide);
    consider(player_ == PlayerState::kStartup || player_ == PlayerState::kBuffer, phaseDue_,
             Step::kPlayer);
    // `playingSince_` is moved forward by each pause, so the stop comes after `stopAfter` of
    // playing time, with paused time left out.
    consider(stopDue_ && player_ == PlayerState::kPlay, playingSince_ + setup_.stopAfter,
             Step::kStop);
    switch (step) {
      case Step::kNone: return;
      case Step::kWake:
        waking_ = false;
        powerMode_ = "PowerOn";
        break;
      case Step::kLaunch:
        front_ = launching_;
        launching_.clear();
        // Autoplay resumes the last channel played, because Stop leaves `lastChannel_` as it was.
        if (setup_.autoplay && front_ == setup_.philoId) StartPlaying(lastChannel_, at);
        break;
      case Step::kGuide:
        guide_ = Guide::kOpen;
        row_ = 1;
        break;
      case Step::kPlayer:
        if (player_ == PlayerState::kStartup) {
          player_ = PlayerState::kBuffer;
          phaseDue_ = at + setup_.buffer;
        } else {
          player_ = PlayerState::kPlay;
          playingSince_ = at;
          stopDue_ = setup_.stopAfter.count() > 0;
          plays_.push_back(channel_);
        }
        break;
      case Step::kStop:
        stopDue_ = false;
        // A prompt freezes the position as a pause. Home also returns to the home screen and
        // restarts the idle time that the screensaver counts. Drop only closes the player and
        // leaves the app in front.
        if (setup_.stopKind == StopKind::kPrompt) {
          player_ = PlayerState::kPause;
          pausedAt_ = at;
        } else {
          if (setup_.stopKind == StopKind::kHome) {
            front_.clear();
            idleSince_ = at;
          }
          Stop();
        }
        break;
    }
  }
}

void RokuBox::StartPlaying(int channel, Clock::time_point at) {
  player_ = PlayerState::kStartup;
  phaseDue_ = at + setup_.startup;
  channel_ = channel;
  lastChannel_ = channel;
}

void RokuBox::Stop() {
  guide_ = Guide::kClosed;
  player_ = PlayerState::kClose;
}

std::string RokuBox::ActiveApp(Clock::time_point now) const {
  const HomeApp form = setup_.homeApp;
  // The indented home forms use four spaces, and the others a tab. The same indent replaces the
  // tab of a listed app's line.
  const bool spaces = form == HomeApp::kRokuIndented || form == HomeApp::kDynamicMenuHome;
  const std::string indent = spaces ? "    " : "\t";
  const std::string front = FrontApp();
  std::string app;
  if (front.empty()) {
    switch (form) {
      case HomeApp::kRoku:
      case HomeApp::kRokuUnended:
      case HomeApp::kRokuIndented: app = "<app>Roku</app>\n"; break;
      case HomeApp::kDynamicMenu:
        app = std::string("<app id=\"") + kDynamicMenuId +
              "\" type=\"appl\" version=\"12.5.1\" ui-location=\"home\">Roku Dynamic Menu</app>\n";
        break;
      case HomeApp::kDynamicMenuHome:
        app = std::string("<app id=\"") + kDynamicMenuId +
              "\" type=\"home\" version=\"14.10.5\" ui-location=\"home\">Roku Dynamic Menu</app>\n";
        break;
    }
    app = indent + app;
    // Shown beside the home screen, never over an app, nor on a box on standby.
    if (setup_.screensaverAfter.count() > 0 && !Asleep() && launching_.empty() &&
        now - idleSince_ >= setup_.screensaverAfter) {
      app += indent +
             "<screensaver id=\"55545\" type=\"ssvr\" version=\"2.0.1\">Default "
             "screensaver</screensaver>\n";
    }
  } else {
    // A front app that is not in the list leaves the element empty.
    for (const RokuApp& listed : RokuApps(setup_.philoId)) {
      // The listed line, its tab replaced by the form's indent.
      if (listed.id == front) app = indent + RokuAppLine(listed).substr(1);
    }
  }
  // The unended forms leave out the newline after the closing tag.
  const bool ended = form != HomeApp::kRokuUnended && form != HomeApp::kDynamicMenuHome;
  return std::string(kXml) + "<active-app>\n" + app + "</active-app>" + (ended ? "\n" : "");
}

std::string RokuBox::MediaPlayer(Clock::time_point now) const {
  // A closed player, an app other than the configured one in front, or a box on standby all give
  // the same closed answer.
  if (player_ == PlayerState::kClose || FrontApp() != setup_.philoId) {
    return std::string(kXml) + "<player error=\"false\" state=\"close\">\n</player>\n";
  }
  const bool started = player_ == PlayerState::kPlay || player_ == PlayerState::kPause;
  const Clock::time_point until = player_ == PlayerState::kPause ? pausedAt_ : now;
  // The position counts playing time only. While paused it stays at the pause, and before playing
  // starts it is 0. Playing since 1500, at 4000 it reads "2500 ms".
  const auto position =
      started ? std::chrono::duration_cast<std::chrono::milliseconds>(until - playingSince_).count()
              : 0;
  // The buffered amount is 0 during startup, 500 while buffering, and 1000 once playing or paused.
  const char* buffered = started ? "1000" : player_ == PlayerState::kBuffer ? "500" : "0";
  return std::string(kXml) + "<player error=\"false\" state=\"" + Name(player_) + "\">\n" +
         "\t<plugin bandwidth=\"8000000 bps\" id=\"" + setup_.philoId + "\" name=\"Philo\"/>\n" +
         "\t<format audio=\"aac_adts\" captions=\"cea608\" container=\"hls\" drm=\"widevine\" "
         "video=\"mpeg4_10b\" video_res=\"1280x720\"/>\n"
         "\t<buffering current=\"" +
         buffered +
         "\" max=\"1000\" target=\"0\"/>\n"
         "\t<new_stream speed=\"128000 bps\"/>\n"
         "\t<position>" +
         std::to_string(position) +
         " ms</position>\n"
         "\t<duration>0 ms</duration>\n"
         "\t<is_live>true</is_live>\n"
         "</player>\n";
}

std::string RokuBox::DeviceInfo() const {
  // Identifiers are made up; the MAC addresses are from the range kept for
  // documentation.
  std::string info = std::string(kXml) +
                     "<device-info>\n"
                     "\t<udn>29380000-0800-1000-8000-00005e005301</udn>\n"
                     "\t<serial-number>" +
                     setup_.serial +
                     "</serial-number>\n"
                     "\t<device-id>S0000SIM0001</device-id>\n"
                     "\t<vendor-name>Roku</vendor-name>\n"
                     "\t<model-name>Roku Ultra</model-name>\n"
                     "\t<model-number>4850X</model-number>\n"
                     "\t<model-region>US</model-region>\n"
                     "\t<is-tv>false</is-tv>\n"
                     "\t<is-stick>false</is-stick>\n"
                     "\t<supports-ethernet>true</supports-ethernet>\n"
                     "\t<wifi-mac>00:00:5e:00:53:01</wifi-mac>\n"
                     "\t<ethernet-mac>00:00:5e:00:53:02</ethernet-mac>\n"
                     "\t<network-type>ethernet</network-type>\n"
                     "\t<user-device-name>zapline-sim</user-device-name>\n"
                     "\t<friendly-device-name>zapline-sim</friendly-device-name>\n"
                     "\t<friendly-model-name>Roku Ultra</friendly-model-name>\n"
                     "\t<default-device-name>Roku Ultra - " +
                     setup_.serial + "</default-device-name>\n" +
                     (setup_.ecpModeReported ? "\t<software-version>14.1.4</software-version>\n"
                                               "\t<software-build>4173</software-build>\n"
                                             : "\t<software-version>11.5.0</software-version>\n"
                                               "\t<software-build>4312</software-build>\n") +
                     "\t<secure-device>true</secure-device>\n"
                     "\t<language>en</language>\n"
                     "\t<country>US</country>\n"
                     "\t<locale>en_US</locale>\n"
                     "\t<time-zone-auto>true</time-zone-auto>\n"
                     "\t<power-mode>" +
                     powerMode_ +
                     "</power-mode>\n"
                     "\t<supports-suspend>false</supports-suspend>\n"
                     "\t<supports-find-remote>true</supports-find-remote>\n"
                     "\t<developer-enabled>false</developer-enabled>\n"
                     "\t<search-enabled>true</search-enabled>\n"
                     "\t<voice-search-enabled>true</voice-search-enabled>\n"
                     "\t<supports-private-listening>true</supports-private-listening>\n"
                     "\t<headphones-connected>false</headphones-connected>\n"
                     "\t<supports-ecs-textedit>true</supports-ecs-textedit>\n"
                     "\t<supports-ecs-microphone>true</supports-ecs-microphone>\n"
                     "\t<supports-wake-on-wlan>false</supports-wake-on-wlan>\n"
                     "\t<supports-airplay>true</supports-airplay>\n"
                     "\t<has-play-on-roku>true</has-play-on-roku>\n"
                     "\t<support-url>roku.com/support</support-url>\n";
  // Boxes configured not to report the mode also report the older software version above and leave
  // out this element.
  if (setup_.ecpModeReported) {
    info += std::string("\t<ecp-setting-mode>") + Name(setup_.ecpMode) + "</ecp-setting-mode>\n";
  }
  return info + "</device-info>\n";
}

void RokuBox::Wake(Clock::time_point now) {
  // Further presses while waking do not postpone the wake: it stays due at the first press plus
  // `standbyWake`.
  if (waking_) return;
  waking_ = true;
  wakeDue_ = now + setup_.standbyWake;
}

void RokuBox::Press(const std::string& key, Clock::time_point now) {
  // PowerOn wakes a box on standby, as any key of the remote does; the
  // box is not up yet, so the key itself is lost.
  if (Asleep()) {
    Wake(now);
    return;
  }
  // Any key while awake turns the power mode to PowerOn and restarts the idle time, which
  // dismisses the screensaver.
  powerMode_ = "PowerOn";
  idleSince_ = now;
  if (key == "Home") {
    front_.clear();
    launching_.clear();
    Stop();
    return;
  }
  // A key reaches Philo only once it is in front, and its guide only once drawn.
  if (FrontApp() != setup_.philoId || guide_ == Guide::kDrawing) return;
  // Select on an open guide plays the highlighted row's channel. Any other Select starts drawing
  // the guide, even while playing, and leaves the player running.
  if (key == "Select" && guide_ == Guide::kOpen) {
    guide_ = Guide::kClosed;
    StartPlaying(row_, now);
  } else if (key == "Select") {
    guide_ = Guide::kDrawing;
    guideDue_ = now + setup_.guideDelay;
  } else if (key == "Down" && guide_ == Guide::kOpen) {
    ++row_;
  } else if (key == "Up" && guide_ == Guide::kOpen) {
    // The row never goes below 1.
    row_ = row_ > 1 ? row_ - 1 : 1;
  } else if (key == "Play" && player_ == PlayerState::kPlay) {
    player_ = PlayerState::kPause;
    pausedAt_ = now;
  } else if (key == "Play" && player_ == PlayerState::kPause) {
    player_ = PlayerState::kPlay;
    // Resuming shifts the start of play by the pause's length, so the position continues from
    // where it stopped.
    playingSince_ += now - pausedAt_;
  }
  Settle(now);  // what is due at once: a guide or a player without delays
}

void RokuBox::Launch(const std::string& id, Clock::time_point now) {
  if (Asleep()) {
    Wake(now);  // as a key does: the launch is lost
    return;
  }
  powerMode_ = "PowerOn";
  bool listed = false;
  for (const RokuApp& app : RokuApps(setup_.philoId)) listed = listed || app.id == id;
  // An unlisted id changes nothing but the power mode: the idle time and the front app stay as
  // they were.
  if (!listed) return;
  idleSince_ = now;
  // The app is running already, or on its way: it resumes where it was.
  if (launching_ == id || (launching_.empty() && front_ == id)) return;
  launching_.clear();
  Stop();
  // Only the configured app waits for a drawn delay, and each of its launches advances the seeded
  // draw. Other apps come to the front in the Settle call below.
  const std::chrono::milliseconds delay =
      id == setup_.philoId ? draw_(setup_.launchDelay) : std::chrono::milliseconds{0};
  launching_ = id;
  launchDue_ = now + delay;
  Settle(now);
}

void Play(DeviceServer& peer, RokuBox& box) {
  // The responder always returns a reply, so the peer's scripted replies never apply. The box is
  // captured by reference and must outlive the peer's serving.
  peer.RespondWith([&box](const ReceivedRequest& request) -> std::optional<Reply> {
    return box.Answer(request);
  });
}

}  // namespace zapline::sim
