#include "sim/roku_box.h"

#include <optional>
#include <utility>
#include <vector>

#include "sim/scripted_devices.h"

namespace zapline::sim {
namespace {

constexpr char kXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
constexpr char kDynamicMenuId[] = "562859";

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

const char* Name(EcpMode mode) {
  switch (mode) {
    case EcpMode::kEnabled: return "enabled";
    case EcpMode::kPermissive: return "permissive";
    case EcpMode::kLimited: return "limited";
    case EcpMode::kDisabled: return "disabled";
  }
  return "?";
}

RokuBox::RokuBox(RokuSetup setup, Now now)
    : setup_(std::move(setup)),
      now_(std::move(now)),
      front_(setup_.frontApp),
      powerMode_(setup_.powerMode) {}

Reply RokuBox::Answer(const ReceivedRequest& request) {
  const std::string& line = request.requestLine;
  const std::string get = Target(line, "GET");
  const std::string post = Target(line, "POST");
  const bool deviceInfo = get == "/query/device-info";
  const bool activeApp = get == "/query/active-app";

  if (setup_.ecpMode == EcpMode::kDisabled) return Reply::Raw(Head(401, "Unauthorized", "", 0));
  if (setup_.ecpMode == EcpMode::kLimited && !deviceInfo && !activeApp) {
    const std::string body = kLimitedRefusal;
    return Reply::Raw(Head(403, "Forbidden", "text/plain", body.size()) + body);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = now_();
  // The answers that dry runs and scripts have always read keep their
  // bytes: a head with nothing but Content-Length.
  if (get == "/query/apps") return Reply::Ok(RokuAppList(setup_.philoId));
  if (activeApp) return Reply::Ok(ActiveApp(now));
  if (deviceInfo) return Xml(DeviceInfo());
  if (get == "/query/media-player") return Xml(MediaPlayer(now));
  if (StartsWith(post, "/keypress/")) {
    Press(post.substr(10), now);
    return Reply::Ok("", 202);  // as real boxes accept a key
  }
  if (StartsWith(post, "/launch/")) {
    Launch(post.substr(8), now);
  }
  return Reply::Ok("");
}

std::string RokuBox::FrontApp(Clock::time_point now) const {
  return !launching_.empty() && now >= launchDue_ ? launching_ : front_;
}

std::string RokuBox::ActiveApp(Clock::time_point now) const {
  const std::string front = FrontApp(now);
  std::string app;
  if (front.empty()) {
    app = setup_.homeApp == HomeApp::kRoku
              ? "\t<app>Roku</app>\n"
              : std::string("\t<app id=\"") + kDynamicMenuId +
                    "\" type=\"appl\" ui-location=\"home\">Roku Dynamic Menu</app>\n";
  } else {
    for (const RokuApp& listed : RokuApps(setup_.philoId)) {
      if (listed.id == front) app = RokuAppLine(listed);
    }
  }
  return std::string(kXml) + "<active-app>\n" + app + "</active-app>\n";
}

std::string RokuBox::MediaPlayer(Clock::time_point now) const {
  if (!playing_ || FrontApp(now) != setup_.philoId) {
    return std::string(kXml) + "<player error=\"false\" state=\"close\">\n</player>\n";
  }
  const auto position =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - playingSince_).count();
  return std::string(kXml) + "<player error=\"false\" state=\"play\">\n" +
         "\t<plugin bandwidth=\"8000000 bps\" id=\"" + setup_.philoId + "\" name=\"Philo\"/>\n" +
         "\t<format audio=\"aac_adts\" captions=\"cea608\" container=\"hls\" drm=\"widevine\" "
         "video=\"mpeg4_10b\" video_res=\"1280x720\"/>\n"
         "\t<buffering current=\"1000\" max=\"1000\" target=\"0\"/>\n"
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
                     "\t<serial-number>X0000SIM0001</serial-number>\n"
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
                     "\t<default-device-name>Roku Ultra - X0000SIM0001</default-device-name>\n" +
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
  if (setup_.ecpModeReported) {
    info += std::string("\t<ecp-setting-mode>") + Name(setup_.ecpMode) + "</ecp-setting-mode>\n";
  }
  return info + "</device-info>\n";
}

void RokuBox::Press(const std::string& key, Clock::time_point now) {
  powerMode_ = "PowerOn";
  if (key == "Home") {
    front_.clear();
    launching_.clear();
    guideOpen_ = false;
    playing_ = false;
    return;
  }
  // A key reaches Philo only once it is in front.
  if (FrontApp(now) != setup_.philoId || (!launching_.empty() && now < launchDue_)) return;
  if (!launching_.empty()) {
    front_ = launching_;
    launching_.clear();
  }
  if (key == "Select") {
    if (guideOpen_) {
      if (!playing_) playingSince_ = now;
      playing_ = true;
    }
    guideOpen_ = true;
  }
}

void RokuBox::Launch(const std::string& id, Clock::time_point now) {
  powerMode_ = "PowerOn";
  bool listed = false;
  for (const RokuApp& app : RokuApps(setup_.philoId)) listed = listed || app.id == id;
  if (!listed) return;
  front_ = FrontApp(now);
  launching_.clear();
  guideOpen_ = false;
  playing_ = false;
  if (id == setup_.philoId && setup_.launchDelay.count() > 0) {
    launching_ = id;
    launchDue_ = now + setup_.launchDelay;
  } else {
    front_ = id;
  }
}

void Play(FakePeer& peer, RokuBox& box) {
  peer.RespondWith([&box](const ReceivedRequest& request) -> std::optional<Reply> {
    return box.Answer(request);
  });
}

}  // namespace zapline::sim
