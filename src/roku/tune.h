// The channel change: home screen when needed, the Philo app, its guide,
// and the key presses down to the channel, paced by the configured waits.
#pragma once

#include <cstdint>
#include <string>

#include "app/log.h"

namespace zapline {

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled);

}  // namespace zapline
