// Asks the SageTV server, through its SageX web API, whether the capture
// device input tied to this tuning device is recording right now.
#pragma once

#include <string>

#include "app/log.h"

namespace zapline {

// True only when the input whose infrared tuner remote is `TuningDevice`
// is recording. Writes exactly one message line.
bool SageIsRecording(const std::string& TuningDevice, const std::string& SageIP,
                     const std::string& SageXUser, const std::string& SageXPass,
                     LogBuffer* Buffer, bool LogEnabled);

// The start of every SageX URL, up to and including the "@": the
// credentials encoded so that the exchange decodes them to their exact
// bytes, and none of them can reach the host, port or request target.
std::string SageUserInfo(const std::string& SageXUser, const std::string& SageXPass);

}  // namespace zapline
