// The Roku's remote-control protocol: each operation is one exchange with
// port 8060 of the box, and its result is that exchange's success flag.
#pragma once

#include <string>
#include <string_view>

#include "base/message.h"

#include "http/http_exchange.h"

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

// The same, and `statusCode` is set to the answer's status code (0 when no
// whole head arrived).
bool GetPhiloAppID(const std::string& RokuIP, std::string& AppID, int& statusCode);
bool GetActiveApp(const std::string& RokuIP, std::string& ActiveAppID, int& statusCode);

// Whether `host`, as it stands in a URL, is an IP address: IPv4 as four
// decimal numbers 0 to 255 joined by ".", or IPv6 in square brackets. Any
// other text is a host name.
bool IsIpAddress(std::string_view host);

// What a Roku answer with `statusCode` tells the user, as a message text
// (two blanks first, no time stamp): for 403 and 401 the cause and the fix,
// which for a 403 depends on whether the box was given by its address
// (`hostIsAddress`): a box refuses requests that name it. Empty for any
// other status.
std::string RokuRefusalAdvice(int statusCode, bool hostIsAddress);

// A box whose "Control by mobile apps" is Limited or Disabled answers with
// 403 or 401 while the run goes on as if all went well. One notice for the
// whole run tells the user so, at the first refusal and never again.
class RefusalNotice {
 public:
  RefusalNotice(LogBuffer* Buffer, bool LogEnabled);

  // Call with the status of every answer from the Roku at `RokuIP`: at the
  // first one with advice, writes it as a message line, console then log.
  void Note(int statusCode, const std::string& RokuIP);

 private:
  LogBuffer* buffer_;
  bool logEnabled_;
  bool told_ = false;
};

}  // namespace zapline
