// Values that many tests share.
#pragma once

namespace zapline::testing {

// What the recording platform's clock and built-in regional settings give:
// Tuesday 3 July 2018, 14:05:09.
inline constexpr const char* kStamp = "Tue 7/3/2018 2:05.09pm";

// Every request ends with these lines, after its Host and credentials lines.
inline constexpr const char* kRequestTail =
    "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
    "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";

// A loopback address outside the test peers' range, where nothing listens.
inline constexpr const char* kNowhere = "127.0.99.1";

}  // namespace zapline::testing
