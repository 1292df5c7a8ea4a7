// The tune a run's values ask for, as the run and the setup check's test
// tune both build it.
#pragma once

#include "app/driver.h"
#include "roku/tune.h"

namespace zapline {

// The box, the app, the channel, the waits and the device's choices for
// its tunes, from `values`.
TunePlan PlanTune(const RunValues& values);

}  // namespace zapline
