// Reading the box's answers: plain text searches, line by line, the way
// the program and the setup check both read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"

namespace zapline {

// What GetActiveApp reports when no answer line names an app.
inline constexpr const char* kNoActiveApp = "!@#$";

// Newer boxes report their home screen as this app, not listed among the
// installed ones.
inline constexpr const char* kHomeScreenAppID = "562859";

// Whether `id` holds only what the IDs of a box's apps hold: ASCII letters,
// digits, ".", "_" and "-" (196460, dev, tvinput.hdmi1).
bool AppIdABoxCouldHave(std::string_view id);

// Appends the Philo app's ID of an answer to /query/apps to `AppID`, from
// every line that names Philo and carries an ID; an ID that no box could
// have (AppIdABoxCouldHave) is left out.
void PhiloAppIDIn(const ResponseLines& lines, std::string& AppID);

// The app in front, as an answer to /query/active-app tells it.
struct ActiveApp {
  // The value of each line that names an app, in order: the text of
  // "<app>...</app>", else the ID. GetActiveApp writes a line for the last.
  std::vector<std::string> named;
  // What GetActiveApp reports: the last of them, kNoActiveApp when none.
  std::string ActiveAppID = kNoActiveApp;
  std::string id;           // the last naming line's ID; empty in the "<app>" form
  std::string name;         // the last naming line's text, for showing
  bool homeScreen = false;  // "<app>Roku</app>", or an app the box places at home
  std::string screensaver;  // its name or ID when one shows; empty when none
};
ActiveApp ActiveAppIn(const ResponseLines& lines);

// The player, as an answer to /query/media-player tells it.
struct MediaPlayer {
  std::string state;       // "play", "pause", "buffer", "close", ...; empty when none
  std::string pluginId;    // the app whose player it is; empty when none
  std::string pluginName;  // its name, for showing
  // Where the stream stands ("<position>12345 ms</position>"); nullopt when
  // the answer gives none.
  std::optional<std::uint64_t> positionMs;
};
MediaPlayer MediaPlayerIn(const ResponseLines& lines);

// The text of the first `<name>...</name>` on one line, cut as a short
// text; nullopt when none.
std::optional<std::string> Element(const ResponseLines& lines, std::string_view name);

}  // namespace zapline
