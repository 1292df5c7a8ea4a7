// The Roku's remote-control protocol: each operation is one exchange with
// port 8060 of the box, and its result is that exchange's success flag.
#pragma once

#include <string>

#include "app/log.h"

#include "roku/http_exchange.h"

namespace zapline {

// What GetActiveApp reports when no answer line names an app.
inline constexpr const char* kNoActiveApp = "!@#$";

// Asks for the installed apps and appends the Philo app's ID to `AppID`;
// an ID holding a byte that cannot stand in a request target (a blank, a
// control byte, 0x7F) is left out.
bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID);

// Asks which app is in front: "Roku" for the home screen, else its ID.
// Writes one console line for each answer line that names an app.
bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID);

bool Launch(const std::string& RokuIP, const std::string& AppID);

bool KeyPress(const std::string& RokuIP, const std::string& Key);

// The same, and `statusCode` is set to the answer's status code (0 when no
// whole head arrived); the result is still the exchange's success flag.
bool Launch(const std::string& RokuIP, const std::string& AppID, int& statusCode);
bool KeyPress(const std::string& RokuIP, const std::string& Key, int& statusCode);

// A box whose "Control by mobile apps" is Limited answers key presses with
// 403 while launches still work: the app opens and the guide never moves.
// Tells the user so, with a message line at the first refusal it is shown
// and never again.
class RefusalNotice {
 public:
  void Note(int statusCode, LogBuffer* Buffer, bool LogEnabled);

 private:
  bool told_ = false;
};

}  // namespace zapline
