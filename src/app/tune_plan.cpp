/*
 * Copies the box address, app, tuning device, channel, waits, confirmation choice and retry count
 * from the run's values into a TunePlan, one field for each.
 */
#include "app/tune_plan.h"

namespace zapline {

TunePlan PlanTune(const RunValues& values) {
  // Designated initializers must name TunePlan's members in their declared order, and any member
  // not named here keeps its default.
  return {.RokuIP = values.RokuIP,
          .AppID = values.AppID,
          .TuningDevice = values.TuningDevice,
          .Channel = values.Channel,
          .HomeWaitTime = values.HomeWaitTime,
          .LaunchWaitTime = values.LaunchWaitTime,
          .MenuDrawWaitTime = values.MenuDrawWaitTime,
          .MenuScrollWaitTime = values.MenuScrollWaitTime,
          .PlayWaitTime = values.PlayWaitTime,
          .ConfirmTune = values.ConfirmTune,
          .ConfirmWaitTime = values.ConfirmWaitTime,
          .TuneRetries = values.TuneRetries};
}

}  // namespace zapline
