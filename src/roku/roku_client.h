// The Roku's remote-control protocol: each operation is one exchange with
// port 8060 of the box, and its result is that exchange's success flag.
#pragma once

#include <string>

#include "roku/http_exchange.h"

namespace zapline {

// What GetActiveApp reports when no answer line names an app.
inline constexpr const char* kNoActiveApp = "!@#$";

// Asks for the installed apps and appends the Philo app's ID to `AppID`.
bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID);

// Asks which app is in front: "Roku" for the home screen, else its ID.
// Writes one console line for each answer line that names an app.
bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID);

bool Launch(const std::string& RokuIP, const std::string& AppID);

bool KeyPress(const std::string& RokuIP, const std::string& Key);

}  // namespace zapline
