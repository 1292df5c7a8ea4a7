#include "app/tune_plan.h"

namespace zapline {

TunePlan PlanTune(const RunValues& values) {
  TunePlan plan;
  plan.RokuIP = values.RokuIP;
  plan.AppID = values.AppID;
  plan.TuningDevice = values.TuningDevice;
  plan.Channel = values.Channel;
  plan.HomeWaitTime = values.HomeWaitTime;
  plan.LaunchWaitTime = values.LaunchWaitTime;
  plan.MenuDrawWaitTime = values.MenuDrawWaitTime;
  plan.MenuScrollWaitTime = values.MenuScrollWaitTime;
  plan.PlayWaitTime = values.PlayWaitTime;
  plan.ConfirmTune = values.ConfirmTune;
  plan.ConfirmWaitTime = values.ConfirmWaitTime;
  plan.TuneRetries = values.TuneRetries;
  return plan;
}

}  // namespace zapline
