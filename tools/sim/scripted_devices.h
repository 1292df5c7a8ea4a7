// Scripts that make a device server play a Roku or a SageX server, shared by the
// simulator and the tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "http/url.h"
#include "sim/device_server.h"

namespace zapline::sim {

// An app as a Roku lists it in /query/apps and shows it in /query/active-app.
struct RokuApp {
  std::string id;
  std::string type;
  std::string version;
  std::string name;
};

// The apps of a Roku with the Philo app (when `philoId` is not empty) among
// others, in the order the box lists them.
inline std::vector<RokuApp> RokuApps(const std::string& philoId) {
  std::vector<RokuApp> apps = {{"31012", "menu", "1.0.2", "Weather Now"},
                               {"12", "appl", "5.2.1", "Netflix"}};
  if (!philoId.empty()) apps.push_back({philoId, "appl", "4.3.0", "Philo"});
  apps.push_back({"2285", "appl", "6.2.1", "Hulu"});
  return apps;
}

// One app's line, as the box writes it.
inline std::string RokuAppLine(const RokuApp& app) {
  return "\t<app id=\"" + app.id + "\" type=\"" + app.type + "\" version=\"" + app.version + "\">" +
         app.name + "</app>\n";
}

// The app list of a Roku with the Philo app (when `philoId` is not empty)
// among others, one app per line as the box writes it.
inline std::string RokuAppList(const std::string& philoId) {
  std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n";
  for (const RokuApp& app : RokuApps(philoId)) list += RokuAppLine(app);
  return list + "</apps>\n";
}

inline std::string RokuActiveApp(const std::string& appId) {
  const std::string app =
      appId == "Roku" ? "\t<app>Roku</app>\n"
                      : "\t<app id=\"" + appId + "\" type=\"appl\" version=\"4.3.0\">Philo</app>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n" + app + "</active-app>\n";
}

// An answer of a scripted device: a whole body for the requests whose
// request line starts with `prefix`.
struct Route {
  std::string prefix;
  std::string body;
};

// Each route's body as a whole answer with Content-Length.
inline void Play(DeviceServer& peer, const std::vector<Route>& routes) {
  for (const Route& route : routes) peer.On(route.prefix, Reply::Ok(route.body));
}

// A Roku on port 8060 with the Philo app (ID `philoId`) and `activeApp` in front.
inline std::vector<Route> RokuRoutes(const std::string& philoId, const std::string& activeApp) {
  return {{"GET /query/apps", RokuAppList(philoId)},
          {"GET /query/active-app", RokuActiveApp(activeApp)}};
}

inline void PlayRoku(DeviceServer& peer, const std::string& philoId, const std::string& activeApp) {
  Play(peer, RokuRoutes(philoId, activeApp));
}

struct SageInput {
  std::string name;    // the capture device input
  std::string remote;  // its infrared tuner remote's name
  bool recording = false;
  // The input as it stands in a request target, written out by the test;
  // empty for the name as SageTarget() escapes it.
  std::string target = "";
  // The capture device the input belongs to; empty for one of its own.
  std::string device = "";
};

// Whether SageTV says `input` records: GetCaptureDeviceCurrentRecordFile
// maps an input to its capture device, so while any input of that device
// records, every input of it answers that recording.
inline bool DeviceRecords(const SageInput& input, const std::vector<SageInput>& inputs) {
  if (input.device.empty()) return input.recording;
  for (const SageInput& other : inputs) {
    if (other.device == input.device && other.recording) return true;
  }
  return false;
}

inline std::string SageList(const std::vector<SageInput>& inputs) {
  std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse>\n<Result>\n";
  for (const SageInput& input : inputs) answer += "<Item><![CDATA[" + input.name + "]]></Item>\n";
  return answer + "</Result>\n</sageResponse>\n";
}

inline std::string SageResult(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><sageResponse><Result><![CDATA[" + value +
         "]]></Result></sageResponse>\n";
}

// The input's name as a query value carries it: blanks, and the characters
// that would end or split the value ("#", "&", "+"), percent-escaped.
inline std::string SageTarget(const SageInput& input) {
  if (!input.target.empty()) return input.target;
  std::string target = "";
  for (const char c : input.name) {
    switch (c) {
      case ' ': target += "%20"; break;
      case '#': target += "%23"; break;
      case '&': target += "%26"; break;
      case '+': target += "%2B"; break;
      default: target += c;
    }
  }
  return target;
}

// A SageX server on port 8080 with these inputs: their remote names, and a
// current recording (a media file answer of many lines) for those whose
// capture device records (DeviceRecords).
inline std::vector<Route> SageRoutes(const std::vector<SageInput>& inputs) {
  const std::string api = "GET /sagex/api?command=";
  std::vector<Route> routes = {{api + "GetConfiguredCaptureDeviceInputs", SageList(inputs)}};
  for (const SageInput& input : inputs) {
    const std::string target = SageTarget(input) + " HTTP/";
    routes.push_back({api + "GetInfraredTunerRemoteName&1=" + target, SageResult(input.remote)});
    routes.push_back({api + "GetCaptureDeviceCurrentRecordFile&1=" + target,
                      DeviceRecords(input, inputs)
                          ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse>\n"
                            "<MediaFile>\n<MediaFileID>4711</MediaFileID>\n</MediaFile>\n"
                            "</sageResponse>\n"
                          : "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse/>\n"});
  }
  return routes;
}

inline void PlaySage(DeviceServer& peer, const std::vector<SageInput>& inputs) {
  Play(peer, SageRoutes(inputs));
}

// What SageTV's web server, in front of SageX, answers a request whose
// Basic credentials are not `user`:`password`: 401 and its HTML error page.
// Nothing for a request that carries them.
inline std::optional<Reply> SageLoginRefusal(const ReceivedRequest& request,
                                             const std::string& user, const std::string& password) {
  const auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  const std::string head = request.bytes.substr(0, request.bytes.find("\r\n\r\n"));
  const std::string credentials = zapline::Base64(user + ":" + password);
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string field = head.substr(start, at == std::string::npos ? at : at - start);
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || lower(field.substr(0, colon)) != "authorization") continue;
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    // The scheme's name in any case; the credentials exactly.
    const std::size_t blank = value.find(' ');
    if (blank != std::string::npos && lower(value.substr(0, blank)) == "basic" &&
        value.substr(blank + 1) == credentials) {
      return std::nullopt;
    }
  }
  const std::string line = request.requestLine;
  const std::size_t from = line.find(' ') + 1;
  std::string path;
  for (const char c : line.substr(from, line.find_first_of(" ?", from) - from)) {
    path += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  }
  const std::string page =
      "<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=ISO-8859-1\"/>\n"
      "<title>Error 401 Unauthorized</title>\n</head>\n"
      "<body><h2>HTTP ERROR 401</h2>\n<p>Problem accessing " +
      path +
      ". Reason:\n<pre>    Unauthorized</pre></p><hr /><i><small>Powered by Jetty://</small></i>\n"
      "</body>\n</html>\n";
  return Reply::Raw(
      "HTTP/1.1 401 Unauthorized\r\n"
      "WWW-Authenticate: basic realm=\"SageTV Web Interface\"\r\n"
      "Content-Type: text/html;charset=ISO-8859-1\r\n"
      "Cache-Control: must-revalidate,no-cache,no-store\r\n"
      "Content-Length: " +
      std::to_string(page.size()) + "\r\n\r\n" + page);
}

}  // namespace zapline::sim
