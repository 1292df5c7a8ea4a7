// The hint the setup check gives when SageTV names a remote nearly as the
// tuning device: a person's eye sees no difference that the watchdog's
// exact comparison does.
#pragma once

#include <string_view>

namespace zapline {

// Whether SageTV's remote name `remote` differs from `TuningDevice` only in
// the case of letters beyond a-z or in characters other than letters and
// digits, while the watchdog's rule does not take it for the device's.
bool NearlyTheDevice(std::string_view remote, std::string_view TuningDevice);

}  // namespace zapline
