// One run: the command line and settings into RunValues, then the run that
// they ask for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "platform/platform.h"

namespace zapline {

class RefusalNotice;

struct RunValues {
  std::string TuningDevice;
  std::uint16_t Channel = 0;
  std::string RokuIP;
  std::string SageIP;
  std::string AppID;
  std::uint16_t HomeWaitTime = 0;
  std::uint16_t LaunchWaitTime = 0;
  std::uint16_t MenuDrawWaitTime = 0;
  std::uint16_t MenuScrollWaitTime = 0;
  std::uint16_t PlayWaitTime = 0;
  std::string SageXUser;
  std::string SageXPass;
  // The port of SageTV's web server plugin ("Port" in [SageX]).
  std::uint16_t SageXPort = 8080;
  // The device's choices for its tunes (TuneOptions).
  bool ConfirmTune = false;
  std::uint16_t ConfirmWaitTime = 0;
  std::uint16_t TuneRetries = 0;
  // The box's serial number, by which a run finds it again at another
  // address (LoadSerial); empty when none is stored.
  std::string Serial;
  // Whether watchdog runs guard the device's recordings (GuardOptions).
  bool GuardRecording = false;
};

// The arguments (the program's own name not among them) into `values`.
void InitArguments(const std::vector<std::string>& arguments, RunValues& values);

// Whether the command line names a tuning device and its box: enough to
// take the device's lock, read its settings and ask the box for the app
// ID, even on a command line that asks for no run (a channel of 0 without
// SageTV's address gets the usage text, after that question).
bool NamesADeviceAndBox(const RunValues& values);

// Whether the command line asks for a run: a tune (a channel above 0) or a
// watchdog run (channel 0 and SageTV's address). Any other gets the usage
// text.
bool AsksForARun(const RunValues& values);

// Fills the values that the settings at `settingsPath` give for
// values.TuningDevice (the app ID, the waits, the SageX login, the tune
// options and the serial), as every run and the setup check take them: a
// missing or unusable setting takes its default. Reads only.
void LoadRunSettings(const std::string& settingsPath, RunValues& values);

// With NamesADeviceAndBox, the settings beside the executable, then, when
// they hold no app ID, the Roku's, whose answer goes to `refusals` when given.
void InitSettings(RunValues& values, RefusalNotice* refusals);

// With Serial= in the device's section and no connection to the box at
// its address, searches for the box of that serial (a few seconds at
// most); when it answers at another IP address, the run goes on there and
// a message line names the new address. Otherwise changes nothing. Only
// for a command line that asks for a run.
void FindBoxAgain(RunValues& values, LogBuffer* Buffer, bool LogEnabled);

// The lock that keeps runs of this installation for one tuning device from
// talking to its box at once: a slot of zapline.lock beside the settings,
// which names that the settings take for one section share.
platform::LockFile DeviceLock(const std::string& TuningDevice);

// How long a run waits for another run of its device to end before it goes
// on beside it: well inside the schedulers' five minutes, so that a run
// that waited out a hung one still gets its work done.
inline constexpr unsigned kDeviceLockWaitMs = 120000;

// Waits for this device's turn with its box, as a run does before its
// first request; the turn's lock is held until the result goes (none when
// it was not had in time or could not be had at all: the caller goes on
// beside the other run).
platform::Turn TakeDeviceTurn(const std::string& TuningDevice);

// The line that says how the run came to its turn: none when at once, one
// when it waited, went on beside another run, or found no lock file it
// could use at `path`.
void TellTurn(const platform::Turn& turn, const std::string& TuningDevice, const std::string& path,
              LogBuffer* Buffer, bool LogEnabled);

// Performs one run with the given arguments.
void Main(const std::vector<std::string>& arguments);

// The usage text, nine lines, each ended by CR LF.
extern const char* const kUsageText;

}  // namespace zapline
