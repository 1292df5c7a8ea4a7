#include "roku/answers.h"

#include <string_view>

#include "base/text.h"
#include "http/http_exchange.h"

namespace zapline {
namespace {

constexpr std::string_view kIdMarker = "<app id=\"";

// Appends the line's characters from `start` up to `stop`, never the line's
// last character, to `value`, which holds a short text at most.
void CopyUntil(const std::string& line, std::size_t start, char stop, std::string& value) {
  for (std::size_t i = start; i + 1 < line.size() && line[i] != stop; ++i) {
    if (value.size() < kShortTextLimit) value.push_back(line[i]);
  }
}

// The value of the attribute `name="..."` in `line`; empty when none.
std::string Attribute(const std::string& line, std::string_view name) {
  const std::string marker = " " + std::string(name) + "=\"";
  const std::size_t start = line.find(marker);
  if (start == std::string::npos) return {};
  const std::size_t from = start + marker.size();
  const std::size_t end = line.find('"', from);
  return ShortText(line.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

// The text after the first ">" of `line` from `from`, up to the next "<".
std::string Content(const std::string& line, std::size_t from) {
  const std::size_t start = line.find('>', from);
  if (start == std::string::npos) return {};
  const std::size_t end = line.find('<', start + 1);
  return ShortText(
      line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
}

}  // namespace

bool AppIdABoxCouldHave(std::string_view id) {
  for (const char c : id) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

void PhiloAppIDIn(const ResponseLines& lines, std::string& AppID) {
  for (const std::string& line : lines) {
    const std::size_t name = line.find(">Philo<");
    if (name == std::string::npos || name == 0) continue;
    // Without the marker there is no ID to take; copying from a fixed
    // position would take some other text for one.
    const std::size_t marker = line.find(kIdMarker);
    if (marker == std::string::npos) continue;
    // An ID that no box could have is not taken: stored, it would fail
    // every later launch unseen, or launch what a forger chose, and the box
    // would never be asked again.
    std::string extended = AppID;
    CopyUntil(line, marker + kIdMarker.size(), '"', extended);
    if (AppIdABoxCouldHave(std::string_view(extended).substr(AppID.size()))) {
      AppID = std::move(extended);
    }
  }
}

ActiveApp ActiveAppIn(const ResponseLines& lines) {
  ActiveApp app;
  for (const std::string& line : lines) {
    if (const std::size_t saver = line.find("<screensaver"); saver != std::string::npos) {
      app.screensaver = Content(line, saver);
      if (app.screensaver.empty()) app.screensaver = Attribute(line, "id");
      if (app.screensaver.empty()) app.screensaver = "a screensaver";
    }
    const std::size_t at = line.find("<app");
    if (at == std::string::npos) continue;
    std::string value;
    if (line.find("<app>") != std::string::npos) {
      CopyUntil(line, at + 5, '<', value);
      app.id.clear();
    } else if (const std::size_t marker = line.find(kIdMarker); marker != std::string::npos) {
      CopyUntil(line, marker + kIdMarker.size(), '"', value);
      app.id = value;
    } else {
      continue;
    }
    app.named.push_back(value);
    app.ActiveAppID = value;
    app.name = Content(line, at);
    app.homeScreen =
        value == "Roku" || app.id == kHomeScreenAppID || Attribute(line, "ui-location") == "home";
  }
  return app;
}

MediaPlayer MediaPlayerIn(const ResponseLines& lines) {
  MediaPlayer player;
  for (const std::string& line : lines) {
    if (line.find("<player") != std::string::npos) player.state = Attribute(line, "state");
    if (line.find("<plugin") != std::string::npos) {
      player.pluginId = Attribute(line, "id");
      player.pluginName = Attribute(line, "name");
    }
    if (const std::size_t at = line.find("<position>"); at != std::string::npos) {
      const std::string text = Content(line, at);
      player.positionMs = ReadDecimal(std::string_view(text).substr(0, text.find(' ')));
    }
  }
  return player;
}

std::optional<std::string> Element(const ResponseLines& lines, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  for (const std::string& line : lines) {
    const std::size_t start = line.find(open);
    if (start == std::string::npos) continue;
    const std::size_t end = line.find(close, start + open.size());
    if (end == std::string::npos) continue;
    return ShortText(line.substr(start + open.size(), end - start - open.size()));
  }
  return std::nullopt;
}

}  // namespace zapline
