// The Roku's remote-control protocol: each operation is one exchange with
// port 8060 of the box, and its result is that exchange's success flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/http_exchange.h"
#include "roku/answers.h"

namespace zapline {

// Where every box takes ECP requests.
inline constexpr const char* kEcpPort = "8060";

// The power mode of a box that is on; any other is some kind of standby.
inline constexpr const char* kPowerOn = "PowerOn";

// The URL of `rest` on the box at `RokuIP`, joined whole: a URL cut short
// would ask the box for something else. On `port` where a box named
// another in its answer to a search.
std::string RokuUrl(const std::string& RokuIP, std::string_view rest,
                    std::string_view port = kEcpPort);

// Asks for the installed apps and appends the Philo app's ID to `AppID`
// (PhiloAppIDIn).
bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID);

// Asks which app is in front: "Roku" for the home screen, else its ID.
// Writes one console line for the last answer line that names an app.
bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID);

bool Launch(const std::string& RokuIP, const std::string& AppID);

bool KeyPress(const std::string& RokuIP, const std::string& Key);

// The same, and `statusCode` is set to the answer's status code (0 when no
// whole head arrived); the result is still the exchange's success flag.
bool Launch(const std::string& RokuIP, const std::string& AppID, int& statusCode);
bool KeyPress(const std::string& RokuIP, const std::string& Key, int& statusCode);
bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID, int& statusCode);
bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID, int& statusCode);

// The watching of a tune: the app in front and the player, each asked with
// receives bounded to `waitMs`, written nowhere. The result is the
// exchange's success flag; `statusCode` as above.
// Asks the box's device information for its serial number, as it gives
// it; empty when it gives none.
bool QueryDeviceSerial(const std::string& RokuIP, std::string& serial);

// Asks the box's device information for its power mode (kPowerOn, Ready,
// DisplayOff, Headless, PowerOff), as it gives it; nullopt when it gives
// none, as older boxes do.
bool QueryPowerMode(const std::string& RokuIP, std::optional<std::string>& powerMode,
                    int& statusCode, int waitMs);

bool QueryActiveApp(const std::string& RokuIP, ActiveApp& app, int& statusCode, int waitMs);
bool QueryMediaPlayer(const std::string& RokuIP, MediaPlayer& player, int& statusCode, int waitMs);

}  // namespace zapline
