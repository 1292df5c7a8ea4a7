// What the setup check says of a refused request: the fault and its fix,
// in the words of the program's own refusal lines (roku_client.h,
// sage_check.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zapline {

struct Refusal {
  std::string what;  // the fault, one sentence
  std::string fix;   // what to do about it, one sentence
};

// A Roku answer of 401 or 403 to a request sent to `RokuIP`; nullopt for
// any other status.
std::optional<Refusal> RokuRefusal(int statusCode, std::string_view RokuIP);

// A SageX answer of 401 or 403; nullopt for any other status.
std::optional<Refusal> SageRefusal(int statusCode);

}  // namespace zapline
