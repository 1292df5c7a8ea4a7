// The run's settings: read at the start of a run, written back at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zapline {

// The SageX login that applies when the settings give none. SageX checks
// the login of SageTV's web server plugin, which need not be this one.
inline constexpr const char* kDefaultSageXUser = "sage";
inline constexpr const char* kDefaultSageXPass = "wuxo";

// The port of SageTV's web server plugin, which serves SageX, when the
// settings give none ("Port" in [SageX], 1 to 65535; anything else takes
// this). The plugin's port is a setting of its own, changed where another
// server has 8080.
inline constexpr std::uint16_t kDefaultSageXPort = 8080;

class SettingsFile;

// A wait setting of a device's section: its key, and the default that a
// missing or unusable value takes. A wait is a number of milliseconds from
// 0 to 65535.
struct WaitSetting {
  std::string_view key;
  std::uint16_t byDefault;
};

// The five waits of a tune, in the order a tuning run stores them.
inline constexpr WaitSetting kWaitSettings[] = {{"HomeWaitTime", 2000},
                                                {"LaunchWaitTime", 5000},
                                                {"MenuDrawWaitTime", 2000},
                                                {"MenuScrollWaitTime", 150},
                                                {"PlayWaitTime", 0}};

// A number setting as a section holds it: a wait, or the SageX port.
struct NumberReading {
  std::uint16_t value = 0;  // what a run takes
  // The section's text, when it holds one out of the setting's range: the
  // default applies (and a wait's next store writes it in its place).
  std::optional<std::string> unusable;
};
using WaitReading = NumberReading;
WaitReading ReadWait(const SettingsFile& file, std::string_view section,
                     const WaitSetting& setting);

// How long a confirmed tune watches for Philo to come to the front and for
// its player to play.
inline constexpr WaitSetting kConfirmWaitTime = {"ConfirmWaitTime", 30000};

// A device's choices for its tunes beyond the five waits. Each is only ever
// read: a tune stores what it stored before.
struct TuneOptions {
  // Whether tunes watch the box ("ConfirmTune", a number; absent, empty or
  // 0 is off).
  bool ConfirmTune = false;
  std::uint16_t ConfirmWaitTime = kConfirmWaitTime.byDefault;
  // How often a confirmed tune that failed starts over ("TuneRetries", 0 to
  // kMostTuneRetries; anything else takes the default).
  std::uint16_t TuneRetries = 1;
};
inline constexpr std::uint16_t kMostTuneRetries = 3;

TuneOptions LoadTuneOptions(const std::string& settingsPath, const std::string& TuningDevice);

// How long a watchdog run that finds Philo stopped during a recording
// keeps looking before it tunes again: longer than the rebuffering of a
// live stream and the start of a channel, so that a moment of buffering
// never costs a tune, and short beside the minute between watchdog runs.
inline constexpr WaitSetting kGuardLookTime = {"GuardLookTime", 15000};

// The least time between two tunes of a guard on one device, in seconds: a
// confirmed tune with its retries takes a minute or two, so a box that
// keeps failing is tuned at most six times an hour, while a recording that
// stops once is mended within a watchdog period.
inline constexpr std::uint32_t kGuardRetuneSeconds = 600;
inline constexpr std::uint32_t kFewestGuardRetuneSeconds = 60;
inline constexpr std::uint32_t kMostGuardRetuneSeconds = 86400;

// A device's choices for guarding its recordings, and what its runs
// stored for the guard.
struct GuardOptions {
  // Whether watchdog runs look at the box while SageTV records
  // ("GuardRecording", a number; absent, empty or 0 is off).
  bool GuardRecording = false;
  std::uint16_t GuardLookTime = kGuardLookTime.byDefault;
  // "GuardRetuneTime", kFewestGuardRetuneSeconds to kMostGuardRetuneSeconds;
  // anything else takes the default.
  std::uint32_t GuardRetuneTime = kGuardRetuneSeconds;
  // The channel the last tuning run tuned ("GuardChannel"); 0 when none
  // is stored.
  std::uint16_t GuardChannel = 0;
  // When the guard last tuned again ("GuardRetunedAt", seconds on the
  // local clock, LocalSeconds); nullopt when never.
  std::optional<std::int64_t> GuardRetunedAt;
};

GuardOptions LoadGuardOptions(const std::string& settingsPath, const std::string& TuningDevice);

// Stores the channel a tuning run tuned, for the guard.
void StoreGuardChannel(const std::string& settingsPath, const std::string& TuningDevice,
                       std::uint16_t Channel);

// Stores when the guard tuned again.
void StoreGuardRetune(const std::string& settingsPath, const std::string& TuningDevice,
                      std::int64_t at);

// The serial number of the device's box ("Serial", the box's
// serial-number), by which a run finds the box again at another address;
// empty when none is stored. Only ever read: the user writes it.
std::string LoadSerial(const std::string& settingsPath, const std::string& TuningDevice);

// The SageX port that the settings at `settingsPath` give, and, when they
// hold one that is no port, its text; only ever read.
NumberReading ReadSageXPort(const std::string& settingsPath);

// The settings file beside the executable.
std::string ConfigFile();

// Fills the run's values from the device's section and the SageX section of
// ConfigFile(); a missing or unusable setting takes its default. Writes
// nothing.
void LoadConfig(const std::string& TuningDevice, std::string& AppID, std::uint16_t& HomeWaitTime,
                std::uint16_t& LaunchWaitTime, std::uint16_t& MenuDrawWaitTime,
                std::uint16_t& MenuScrollWaitTime, std::uint16_t& PlayWaitTime,
                std::string& SageXUser, std::string& SageXPass);

// Writes back into ConfigFile(): with a Channel above 0 the device's app ID
// and five wait times, with Channel 0 the SageX user name. The password is
// never written.
void SaveConfig(const std::string& TuningDevice, std::uint16_t Channel, const std::string& AppID,
                std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
                std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
                std::uint16_t PlayWaitTime, const std::string& SageXUser);

// The same on the settings file at `settingsPath`.
void LoadConfig(const std::string& settingsPath, const std::string& TuningDevice,
                std::string& AppID, std::uint16_t& HomeWaitTime, std::uint16_t& LaunchWaitTime,
                std::uint16_t& MenuDrawWaitTime, std::uint16_t& MenuScrollWaitTime,
                std::uint16_t& PlayWaitTime, std::string& SageXUser, std::string& SageXPass);

void SaveConfig(const std::string& settingsPath, const std::string& TuningDevice,
                std::uint16_t Channel, const std::string& AppID, std::uint16_t HomeWaitTime,
                std::uint16_t LaunchWaitTime, std::uint16_t MenuDrawWaitTime,
                std::uint16_t MenuScrollWaitTime, std::uint16_t PlayWaitTime,
                const std::string& SageXUser);

}  // namespace zapline
