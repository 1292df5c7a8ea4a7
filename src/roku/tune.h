// The channel change: home screen when needed, the Philo app, its guide,
// and the key presses down to the channel, paced by the configured waits.
#pragma once

#include <cstdint>
#include <string>

#include "base/message.h"
#include "roku/refusal.h"

namespace zapline {

// Talks to the Roku and sleeps the waits between the requests; writes its
// message lines, and tells the first answer that refuses a command.
void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled);

// The same, telling refusals through the run's own notice, which may have
// told one already.
void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals);

}  // namespace zapline
