// Scripts that make a fake peer play a Roku or a SageX server, shared by the
// simulator and the tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/fake_peer.h"

namespace zapline::sim {

// The app list of a Roku with the Philo app (when `philoId` is not empty)
// among others, one app per line as the box writes it.
inline std::string RokuAppList(const std::string& philoId) {
  std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n"
      "\t<app id=\"31012\" type=\"menu\" version=\"1.0.2\">Weather Now</app>\n"
      "\t<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>\n";
  if (!philoId.empty()) {
    list += "\t<app id=\"" + philoId + "\" type=\"appl\" version=\"4.3.0\">Philo</app>\n";
  }
  list += "\t<app id=\"2285\" type=\"appl\" version=\"6.2.1\">Hulu</app>\n</apps>\n";
  return list;
}

inline std::string RokuActiveApp(const std::string& appId) {
  const std::string app = appId == "Roku"
                              ? "\t<app>Roku</app>\n"
                              : "\t<app id=\"" + appId + "\" type=\"appl\" version=\"4.3.0\">Philo</app>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n" + app + "</active-app>\n";
}

// An answer of a scripted device: a whole body for the requests whose
// request line starts with `prefix`.
struct Route {
  std::string prefix;
  std::string body;
};

// The ways a device may frame an answer, each of which the program must read.
enum class Framing {
  kLength,   // HTTP/1.1 with Content-Length
  kChunked,  // chunks of at most 7 bytes
  kInterim,  // a 100 Continue first
  kToClose,  // HTTP/1.0 without a length: the body ends at the close
  kPieces,   // Content-Length, the head arriving a few bytes at a time
};

inline const Framing kAllFramings[] = {Framing::kLength, Framing::kChunked, Framing::kInterim,
                                       Framing::kToClose, Framing::kPieces};

inline const char* Name(Framing framing) {
  switch (framing) {
    case Framing::kLength: return "content-length";
    case Framing::kChunked: return "chunked";
    case Framing::kInterim: return "interim 100";
    case Framing::kToClose: return "read to the close";
    case Framing::kPieces: return "head in pieces";
  }
  return "?";
}

inline Reply Framed(const std::string& body, Framing framing) {
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  switch (framing) {
    case Framing::kLength: return Reply::Ok(body);
    case Framing::kChunked: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (std::size_t i = 0; i < body.size(); i += 7) {
        const std::string chunk = body.substr(i, 7);
        bytes += std::string(1, kHex[chunk.size()]) + "\r\n" + chunk + "\r\n";
      }
      return Reply::Raw(bytes + "0\r\n\r\n");
    }
    case Framing::kInterim:
      return Reply::Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length + body);
    case Framing::kToClose: return Reply::Raw("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body);
    case Framing::kPieces: {
      const std::string head = "HTTP/1.1 200 OK\r\n" + length;
      Reply reply;
      for (std::size_t i = 0; i < head.size(); i += 5) {
        reply.pieces.push_back({head.substr(i, 5), std::chrono::milliseconds(1)});
      }
      reply.pieces.push_back({body, std::chrono::milliseconds(1)});
      return reply;
    }
  }
  return Reply::Ok(body);
}

inline void Play(FakePeer& peer, const std::vector<Route>& routes, Framing framing = Framing::kLength) {
  for (const Route& route : routes) peer.On(route.prefix, Framed(route.body, framing));
}

// A Roku on port 8060 with the Philo app (ID `philoId`) and `activeApp` in front.
inline std::vector<Route> RokuRoutes(const std::string& philoId, const std::string& activeApp) {
  return {{"GET /query/apps", RokuAppList(philoId)}, {"GET /query/active-app", RokuActiveApp(activeApp)}};
}

inline void PlayRoku(FakePeer& peer, const std::string& philoId, const std::string& activeApp,
                     Framing framing = Framing::kLength) {
  Play(peer, RokuRoutes(philoId, activeApp), framing);
}

struct SageInput {
  std::string name;     // the capture device input
  std::string remote;   // its infrared tuner remote's name
  bool recording = false;
  // The input as it stands in a request target, written out by the test;
  // empty for the name with each blank as "%20".
  std::string target = "";
};

inline std::string SageList(const std::vector<SageInput>& inputs) {
  std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse>\n<Result>\n";
  for (const SageInput& input : inputs) answer += "<Item><![CDATA[" + input.name + "]]></Item>\n";
  return answer + "</Result>\n</sageResponse>\n";
}

inline std::string SageResult(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><sageResponse><Result><![CDATA[" + value +
         "]]></Result></sageResponse>\n";
}

inline std::string SageTarget(const SageInput& input) {
  if (!input.target.empty()) return input.target;
  std::string target = "";
  for (char c : input.name) target += c == ' ' ? std::string("%20") : std::string(1, c);
  return target;
}

// A SageX server on port 8080 with these inputs: their remote names, and a
// current recording (a media file answer of many lines) for those that record.
inline std::vector<Route> SageRoutes(const std::vector<SageInput>& inputs) {
  const std::string api = "GET /sagex/api?command=";
  std::vector<Route> routes = {{api + "GetConfiguredCaptureDeviceInputs", SageList(inputs)}};
  for (const SageInput& input : inputs) {
    const std::string target = SageTarget(input) + " HTTP/";
    routes.push_back({api + "GetInfraredTunerRemoteName&1=" + target, SageResult(input.remote)});
    routes.push_back({api + "GetCaptureDeviceCurrentRecordFile&1=" + target,
                      input.recording ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse>\n"
                                        "<MediaFile>\n<MediaFileID>4711</MediaFileID>\n</MediaFile>\n"
                                        "</sageResponse>\n"
                                      : "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse/>\n"});
  }
  return routes;
}

inline void PlaySage(FakePeer& peer, const std::vector<SageInput>& inputs,
                     Framing framing = Framing::kLength) {
  Play(peer, SageRoutes(inputs), framing);
}

}  // namespace zapline::sim
