/*
 * Each query or command here is one HTTP exchange with the box. RokuUrl builds the address,
 * HttpExchange sends the request and leaves the answer's body lines and status code, and parsers
 * from the answers header turn those lines into a result. Most functions return HttpExchange's
 * flag as it is, so a 403 or 404 answer still gives true; QueryDeviceSerial also requires status
 * 200. The parsers run on whatever lines the exchange left.
 */
#include "roku/roku_client.h"

#include "base/message.h"

namespace zapline {
namespace {

// Shared by the serial and power-mode queries, which read different elements of the same answer.
bool AskDeviceInfo(const std::string& RokuIP, ResponseLines& lines, int& statusCode, int waitMs) {
  return HttpExchange("GET", RokuUrl(RokuIP, "query/device-info"), lines, statusCode, waitMs);
}

}  // namespace

std::string RokuUrl(const std::string& RokuIP, std::string_view rest, std::string_view port) {
  std::string url = "http://";
  url += RokuIP;
  url += ':';
  url += port;
  url += '/';
  url += rest;
  return url;
}

// Drops the status code; the flag is the same as the full overload's.
bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID) {
  int statusCode = 0;
  return GetPhiloAppID(RokuIP, AppID, statusCode);
}

bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID, int& statusCode) {
  ResponseLines lines;
  const bool ok =
      HttpExchange("GET", RokuUrl(RokuIP, "query/apps"), lines, statusCode, kWaitLimitMs);
  // Runs on whatever lines came back, whatever the flag, so even a cut body can still yield an ID.
  PhiloAppIDIn(lines, AppID);
  return ok;
}

bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID) {
  int statusCode = 0;
  return GetActiveApp(RokuIP, ActiveAppID, statusCode);
}

bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID, int& statusCode) {
  ResponseLines lines;
  const bool ok =
      HttpExchange("GET", RokuUrl(RokuIP, "query/active-app"), lines, statusCode, kWaitLimitMs);
  const ActiveApp app = ActiveAppIn(lines);
  // One line for one answer, as the log gets: the app the run goes by. An
  // answer that names thousands floods no console.
  if (!app.named.empty()) {
    WriteConsoleLine(TimeStamp() + "  Roku active app ID is " + app.named.back());
  }
  // Set whatever the exchange's outcome; with no app line in the answer, the tests expect
  // kNoActiveApp here.
  ActiveAppID = app.ActiveAppID;
  return ok;
}

bool QueryDeviceSerial(const std::string& RokuIP, std::string& serial) {
  ResponseLines lines;
  int statusCode = 0;
  // A non-200 answer counts as failure here, and serial is then emptied rather than kept.
  const bool ok = AskDeviceInfo(RokuIP, lines, statusCode, kWaitLimitMs) && statusCode == 200;
  serial = ok ? Element(lines, "serial-number").value_or("") : std::string();
  return ok;
}

bool QueryPowerMode(const std::string& RokuIP, std::optional<std::string>& powerMode,
                    int& statusCode, int waitMs) {
  ResponseLines lines;
  const bool ok = AskDeviceInfo(RokuIP, lines, statusCode, waitMs);
  // nullopt when the lines hold no power-mode element, including when the exchange left no lines.
  powerMode = Element(lines, "power-mode");
  return ok;
}

bool QueryActiveApp(const std::string& RokuIP, ActiveApp& app, int& statusCode, int waitMs) {
  ResponseLines lines;
  const bool ok =
      HttpExchange("GET", RokuUrl(RokuIP, "query/active-app"), lines, statusCode, waitMs);
  app = ActiveAppIn(lines);
  return ok;
}

bool QueryMediaPlayer(const std::string& RokuIP, MediaPlayer& player, int& statusCode, int waitMs) {
  ResponseLines lines;
  const bool ok =
      HttpExchange("GET", RokuUrl(RokuIP, "query/media-player"), lines, statusCode, waitMs);
  player = MediaPlayerIn(lines);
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
  // The answer's body is collected but never read; only the flag and the status code matter.
  return HttpExchange("POST", RokuUrl(RokuIP, "launch/" + AppID), lines, statusCode, kWaitLimitMs);
}

bool KeyPress(const std::string& RokuIP, const std::string& Key, int& statusCode) {
  ResponseLines lines;
  return HttpExchange("POST", RokuUrl(RokuIP, "keypress/" + Key), lines, statusCode, kWaitLimitMs);
}

}  // namespace zapline
