#include "roku/tune.h"

#include "base/text.h"
#include "roku/roku_client.h"

namespace zapline {
namespace {

void Wait(std::uint16_t ms) {
  if (ms > 0) platform::Os().SleepMs(ms);
}

}  // namespace

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled) {
  RefusalNotice refusals(Buffer, LogEnabled);
  Tune(RokuIP, pAppID, TuningDevice, Channel, HomeWaitTime, LaunchWaitTime, MenuDrawWaitTime,
       MenuScrollWaitTime, PlayWaitTime, Buffer, LogEnabled, refusals);
}

void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals) {
  const auto press = [&](const char* key) {
    int statusCode = 0;
    KeyPress(RokuIP, key, statusCode);
    refusals.Note(statusCode, RokuIP);
  };
  std::string ActiveAppID;
  int statusCode = 0;
  const bool answered = GetActiveApp(RokuIP, ActiveAppID, statusCode);
  refusals.Note(statusCode, RokuIP);
  if (!answered) {
    WriteLine(ShortMessage(
                  "  Could not connect to the Roku.  Check to make sure the IP address is valid."),
              Buffer, LogEnabled);
    return;
  }
  if (ActiveAppID != "Roku") {
    WriteLine(
        JoinShort({TimeStamp(), "  Not at main menu, sending Home command on ", TuningDevice}),
        Buffer, LogEnabled);
    press("Home");
    Wait(HomeWaitTime);
  }
  WriteLine(JoinShort({TimeStamp(), "  Launching Philo app on ", TuningDevice}), Buffer,
            LogEnabled);
  Launch(RokuIP, pAppID, statusCode);
  refusals.Note(statusCode, RokuIP);
  Wait(LaunchWaitTime);
  WriteLine(TimeStamp() + "  Tuning channel " + std::to_string(Channel) + " on " + TuningDevice,
            Buffer, LogEnabled);
  press("Up");
  press("Right");
  press("Select");
  Wait(MenuDrawWaitTime);
  // Wider than the channel, so that the count ends at 65535 without wrapping.
  for (std::uint32_t count = 1; count < Channel; ++count) {
    press("Down");
    Wait(MenuScrollWaitTime);
  }
  Wait(PlayWaitTime);
  press("Select");
}

}  // namespace zapline
