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

}  // namespace zapline
