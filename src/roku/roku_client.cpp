#include "roku/roku_client.h"

#include "app/log.h"
#include "base/text.h"

namespace zapline {
namespace {

constexpr std::string_view kIdMarker = "<app id=\"";

std::string Url(const std::string& RokuIP, std::string_view rest) {
  // Joined whole: a URL cut short would ask the box for something else.
  std::string url = "http://";
  url += RokuIP;
  url += ":8060/";
  url += rest;
  return url;
}

// Appends the line's characters from `start` up to `stop`, never the line's
// last character, to `value`, which holds a short text at most.
void CopyUntil(const std::string& line, std::size_t start, char stop, std::string& value) {
  for (std::size_t i = start; i + 1 < line.size() && line[i] != stop; ++i) {
    if (value.size() < kShortTextLimit) value.push_back(line[i]);
  }
}

}  // namespace

bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID) {
  ResponseLines lines;
  const bool ok = HttpExchange("GET", Url(RokuIP, "query/apps"), lines);
  for (const std::string& line : lines) {
    const std::size_t name = line.find(">Philo<");
    if (name == std::string::npos || name == 0) continue;
    // Without the marker there is no ID to take; copying from a fixed
    // position would take some other text for one.
    const std::size_t marker = line.find(kIdMarker);
    if (marker == std::string::npos) continue;
    // An ID that no launch could carry is not taken: stored, it would fail
    // every later launch unseen, and the box would never be asked again.
    std::string extended = AppID;
    CopyUntil(line, marker + kIdMarker.size(), '"', extended);
    if (FitsRequestTarget(std::string_view(extended).substr(AppID.size()))) AppID = std::move(extended);
  }
  return ok;
}

bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID) {
  ActiveAppID = kNoActiveApp;
  ResponseLines lines;
  const bool ok = HttpExchange("GET", Url(RokuIP, "query/active-app"), lines);
  for (const std::string& line : lines) {
    const std::size_t app = line.find("<app");
    if (app == std::string::npos) continue;
    if (line.find("<app>") != std::string::npos) {
      ActiveAppID.clear();
      CopyUntil(line, app + 5, '<', ActiveAppID);
    } else {
      const std::size_t marker = line.find(kIdMarker);
      if (marker == std::string::npos) continue;
      ActiveAppID.clear();
      CopyUntil(line, marker + kIdMarker.size(), '"', ActiveAppID);
    }
    WriteConsoleLine(TimeStamp() + "  Roku active app ID is " + ActiveAppID);
  }
  return ok;
}

bool Launch(const std::string& RokuIP, const std::string& AppID) {
  int statusCode = 0;
  return Launch(RokuIP, AppID, statusCode);
}

bool KeyPress(const std::string& RokuIP, const std::string& Key) {
  int statusCode = 0;
  return KeyPress(RokuIP, Key, statusCode);
}

bool Launch(const std::string& RokuIP, const std::string& AppID, int& statusCode) {
  ResponseLines lines;
  return HttpExchange("POST", Url(RokuIP, "launch/" + AppID), lines, statusCode, kWaitLimitMs);
}

bool KeyPress(const std::string& RokuIP, const std::string& Key, int& statusCode) {
  ResponseLines lines;
  return HttpExchange("POST", Url(RokuIP, "keypress/" + Key), lines, statusCode, kWaitLimitMs);
}

void RefusalNotice::Note(int statusCode, LogBuffer* Buffer, bool LogEnabled) {
  if (statusCode != 403 || told_) return;
  told_ = true;
  WriteLine(ShortMessage("  The Roku refused a remote-control command (HTTP 403).  Set Control by mobile apps "
                         "to Enabled in its Advanced system settings."),
            Buffer, LogEnabled);
}

}  // namespace zapline
