// One HTTP/1.0 request and its response over a connection of its own: the
// only way the program talks to the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/response.h"
#include "http/url.h"

namespace zapline {

// The longest the exchange waits for the answer: for each receive, and for
// the whole answer from the moment the request went out, however the peer
// spreads it out. Past either, the exchange ends as after a stall.
inline constexpr int kWaitLimitMs = 90000;

// Whether `text` can stand in a request target as it is: no blank, no
// byte below 0x21 and no 0x7F. Any of those would end the target early or
// break the request line, and only outside input can put them there.
bool FitsRequestTarget(std::string_view text);

// The request's bytes; nullopt when its target does not fit (above), or its
// method or Host line would hold a CR, an LF or a NUL byte, which would let
// outside input add lines of its own.
std::optional<std::string> ComposeRequest(std::string_view method, const UrlParts& url);

// Sends `method` to `url` and reads the answer into `lines`. A request that
// ComposeRequest refuses fails as when no connection can be made, before
// one is asked for. The program always waits the default; tests shorten
// `waitLimitMs`.
bool HttpExchange(std::string_view method, std::string_view url, ResponseLines& lines,
                  int waitLimitMs = kWaitLimitMs);

// The same, and `statusCode` is set to the answer's status code once its
// whole head arrived; 0 otherwise. The success flag does not depend on it.
bool HttpExchange(std::string_view method, std::string_view url, ResponseLines& lines,
                  int& statusCode, int waitLimitMs);

}  // namespace zapline
