#include "roku/roku_client.h"

#include "base/message.h"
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
  int statusCode = 0;
  return GetPhiloAppID(RokuIP, AppID, statusCode);
}

bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID, int& statusCode) {
  ResponseLines lines;
  const bool ok = HttpExchange("GET", Url(RokuIP, "query/apps"), lines, statusCode, kWaitLimitMs);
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
    if (FitsRequestTarget(std::string_view(extended).substr(AppID.size()))) {
      AppID = std::move(extended);
    }
  }
  return ok;
}

bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID) {
  int statusCode = 0;
  return GetActiveApp(RokuIP, ActiveAppID, statusCode);
}

bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID, int& statusCode) {
  ActiveAppID = kNoActiveApp;
  ResponseLines lines;
  const bool ok =
      HttpExchange("GET", Url(RokuIP, "query/active-app"), lines, statusCode, kWaitLimitMs);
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

namespace {

// 1 to 3 decimal digits.
bool ReadOctet(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 255;
}

bool IsIpv4(std::string_view text) {
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || !ReadOctet(text.substr(0, dot))) return false;
    text.remove_prefix(dot + 1);
  }
  return ReadOctet(text);
}

bool IsHexGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

// Eight groups of 1 to 4 hexadecimal digits joined by ":", the last two of
// which may be an IPv4 address, and one "::" that stands for one or more
// groups of zeros; a zone ("%" and its name) may follow.
bool IsIpv6(std::string_view text) {
  if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) {
    if (zone + 1 == text.size()) return false;
    text = text.substr(0, zone);
  }
  const std::size_t gap = text.find("::");
  std::size_t groups = 0;
  const auto count = [&groups](std::string_view side, bool last) {
    if (side.empty()) return true;
    for (;;) {
      const std::size_t colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      if (colon == std::string_view::npos) {
        if (last && group.find('.') != std::string_view::npos) {
          groups += 2;
          return IsIpv4(group);
        }
        ++groups;
        return IsHexGroup(group);
      }
      if (!IsHexGroup(group)) return false;
      ++groups;
      side.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) return count(text, true) && groups == 8;
  const std::string_view after = text.substr(gap + 2);
  if (after.find("::") != std::string_view::npos) return false;
  return count(text.substr(0, gap), false) && count(after, true) && groups <= 7;
}

}  // namespace

bool IsIpAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return IsIpv6(host.substr(1, host.size() - 2));
  }
  return IsIpv4(host);
}

std::string RokuRefusalAdvice(int statusCode, bool hostIsAddress) {
  constexpr std::string_view kEnable =
      "Set Control by mobile apps to Enabled in its Advanced system settings.";
  constexpr std::string_view kByAddress =
      "Give the Roku by its IP address: it refuses requests that name it.";
  switch (statusCode) {
    case 401:
      return "  The Roku refused a remote-control command (HTTP 401).  " + std::string(kEnable);
    case 403:
      return "  The Roku refused a remote-control command (HTTP 403).  " +
             std::string(hostIsAddress ? kEnable : kByAddress);
    default: return std::string();
  }
}

RefusalNotice::RefusalNotice(LogBuffer* Buffer, bool LogEnabled)
    : buffer_(Buffer), logEnabled_(LogEnabled) {}

void RefusalNotice::Note(int statusCode, const std::string& RokuIP) {
  if (told_) return;
  const std::string advice = RokuRefusalAdvice(statusCode, IsIpAddress(RokuIP));
  if (advice.empty()) return;
  told_ = true;
  WriteLine(ShortMessage(advice), buffer_, logEnabled_);
}

}  // namespace zapline
