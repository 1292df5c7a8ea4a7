// One HTTP/1.0 request and its response over a connection of its own: the
// only way the program talks to the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "roku/response.h"
#include "roku/url.h"

namespace zapline {

// The longest the exchange waits for each receive from the peer.
inline constexpr int kWaitLimitMs = 90000;

// The request's bytes; nullopt when its request line or Host line would
// hold a CR, an LF or a NUL byte, which only outside input can put there
// and which would let that input add lines of its own.
std::optional<std::string> ComposeRequest(std::string_view method,
                                          const UrlParts& url);

// Sends `method` to `url` and reads the answer into `lines`. The program
// always waits the default; tests shorten `waitLimitMs`.
bool HttpExchange(std::string_view method, std::string_view url,
                  ResponseLines& lines, int waitLimitMs = kWaitLimitMs);

// The same, and `statusCode` is set to the answer's status code once its
// whole head arrived; 0 otherwise. The success flag does not depend on it.
bool HttpExchange(std::string_view method, std::string_view url,
                  ResponseLines& lines, int& statusCode, int waitLimitMs);

}  // namespace zapline
