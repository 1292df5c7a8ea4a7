// How a box is given on the command line: by its IP address or by a name.
#pragma once

#include <string_view>

namespace zapline {

// Whether `host`, as it stands in a URL, is an IP address: IPv4 as four
// decimal numbers 0 to 255 joined by ".", or IPv6 in square brackets. Any
// other text is a host name.
bool IsIpAddress(std::string_view host);

}  // namespace zapline
