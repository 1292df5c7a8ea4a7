// What the two system implementations share, and what their own tests reach.
// Included only inside this folder.
#pragma once

#include "platform/platform.h"

namespace zapline::platform {

// The user's regional settings as the system gives them now; each system
// file defines it.
RegionalSettings ReadSystemRegionalSettings();

// ReadSystemRegionalSettings(), taken once per process.
const RegionalSettings& SystemRegionalSettings();

#ifndef _WIN32
// The regional settings of a named locale ("" for the one the environment
// selects): its abbreviated day names, and "/" and ":", since the system's
// locale data has no separate date or time separator.
RegionalSettings RegionalSettingsOfLocale(const char* name);
#endif

}  // namespace zapline::platform
