// Asks the SageTV server, through its SageX web API, whether the capture
// device input tied to this tuning device is recording right now.
#pragma once

#include <string>

#include "app/log.h"

namespace zapline {

// What a SageX answer with `statusCode` tells the user, as a message text
// (two blanks first, no time stamp): for 401 and 403, which SageTV's web
// server gives for a user name or password other than its own, the cause
// and the fix. Empty for any other status.
std::string SageRefusalAdvice(int statusCode);

// True only when the input whose infrared tuner remote is `TuningDevice`
// is recording. Talks to the SageTV server; writes one message line of the
// outcome, after the advice above when the inputs request was refused.
bool SageIsRecording(const std::string& TuningDevice, const std::string& SageIP,
                     const std::string& SageXUser, const std::string& SageXPass,
                     LogBuffer* Buffer, bool LogEnabled);

}  // namespace zapline
