#include "settings/config.h"

#include <string_view>

#include "base/files.h"
#include "base/text.h"
#include "settings/settings_file.h"

namespace zapline {
namespace {

struct TextSetting {
  std::string_view key;
  std::string_view byDefault;
};

// Every setting of the file, with the default that a missing or unusable
// value takes.
constexpr struct {
  TextSetting AppID{"AppID", ""};
  TextSetting Serial{"Serial", ""};
  const WaitSetting& HomeWaitTime = kWaitSettings[0];
  const WaitSetting& LaunchWaitTime = kWaitSettings[1];
  const WaitSetting& MenuDrawWaitTime = kWaitSettings[2];
  const WaitSetting& MenuScrollWaitTime = kWaitSettings[3];
  const WaitSetting& PlayWaitTime = kWaitSettings[4];
  TextSetting Username{"Username", kDefaultSageXUser};
  TextSetting Password{"Password", kDefaultSageXPass};
} kSettings;

constexpr std::string_view kSageXSection = "SageX";

std::string ReadShortText(const SettingsFile& file, std::string_view section,
                          const TextSetting& setting) {
  return ShortText(file.ReadText(section, setting.key, setting.byDefault));
}

std::uint16_t ReadWaitTime(const SettingsFile& file, std::string_view section,
                           const WaitSetting& setting) {
  return ReadWait(file, section, setting).value;
}

// A whole number from `least` to 65535; anything else takes `byDefault`,
// and a text that is there but out of range is kept to be told.
NumberReading ReadInRange(const SettingsFile& file, std::string_view section, std::string_view key,
                          std::int32_t least, std::uint16_t byDefault) {
  const std::int32_t value = file.ReadNumber(section, key, -1);
  if (value >= least && value <= 65535) return {static_cast<std::uint16_t>(value), std::nullopt};
  // Control bytes at a value's ends are trimmed, so this one stands for a
  // missing key.
  constexpr std::string_view kMissing = "\x01";
  std::string text = file.ReadText(section, key, kMissing);
  if (text == kMissing) return {byDefault, std::nullopt};
  return {byDefault, ShortText(text)};
}

}  // namespace

WaitReading ReadWait(const SettingsFile& file, std::string_view section,
                     const WaitSetting& setting) {
  // A wait time outside 0..65535 cannot be held, so it counts as unusable
  // and the next tuning save writes the default in its place.
  return ReadInRange(file, section, setting.key, 0, setting.byDefault);
}

TuneOptions LoadTuneOptions(const std::string& settingsPath, const std::string& TuningDevice) {
  const SettingsFile file = SettingsFile::Open(settingsPath);
  TuneOptions options;
  options.ConfirmTune = file.ReadNumber(TuningDevice, "ConfirmTune", 0) != 0;
  options.ConfirmWaitTime = ReadWait(file, TuningDevice, kConfirmWaitTime).value;
  const std::int32_t retries = file.ReadNumber(TuningDevice, "TuneRetries", options.TuneRetries);
  if (retries >= 0 && retries <= kMostTuneRetries) {
    options.TuneRetries = static_cast<std::uint16_t>(retries);
  }
  return options;
}

GuardOptions LoadGuardOptions(const std::string& settingsPath, const std::string& TuningDevice) {
  const SettingsFile file = SettingsFile::Open(settingsPath);
  GuardOptions options;
  options.GuardRecording = file.ReadNumber(TuningDevice, "GuardRecording", 0) != 0;
  options.GuardLookTime = ReadWait(file, TuningDevice, kGuardLookTime).value;
  const std::int32_t retune = file.ReadNumber(TuningDevice, "GuardRetuneTime", -1);
  if (retune >= static_cast<std::int32_t>(kFewestGuardRetuneSeconds) &&
      retune <= static_cast<std::int32_t>(kMostGuardRetuneSeconds)) {
    options.GuardRetuneTime = static_cast<std::uint32_t>(retune);
  }
  const std::int32_t channel = file.ReadNumber(TuningDevice, "GuardChannel", 0);
  if (channel > 0 && channel <= 65535) options.GuardChannel = static_cast<std::uint16_t>(channel);
  // The digits as text: the seconds outgrow the file's 32-bit numbers.
  const std::string at = file.ReadText(TuningDevice, "GuardRetunedAt", "");
  if (!at.empty() && at.size() <= 18 && at.find_first_not_of("0123456789") == std::string::npos) {
    options.GuardRetunedAt = std::stoll(at);
  }
  return options;
}

void StoreGuardChannel(const std::string& settingsPath, const std::string& TuningDevice,
                       std::uint16_t Channel) {
  SettingsFile file = SettingsFile::Open(settingsPath);
  file.StoreNumber(TuningDevice, "GuardChannel", Channel);
}

void StoreGuardRetune(const std::string& settingsPath, const std::string& TuningDevice,
                      std::int64_t at) {
  SettingsFile file = SettingsFile::Open(settingsPath);
  file.StoreText(TuningDevice, "GuardRetunedAt", std::to_string(at));
}

std::string LoadSerial(const std::string& settingsPath, const std::string& TuningDevice) {
  return ReadShortText(SettingsFile::Open(settingsPath), TuningDevice, kSettings.Serial);
}

NumberReading ReadSageXPort(const std::string& settingsPath) {
  // Port 0 is no port a server listens on.
  return ReadInRange(SettingsFile::Open(settingsPath), kSageXSection, "Port", 1, kDefaultSageXPort);
}

std::string ConfigFile() { return FileBesideExecutable("zapline.ini"); }

void LoadConfig(const std::string& settingsPath, const std::string& TuningDevice,
                std::string& AppID, std::uint16_t& HomeWaitTime, std::uint16_t& LaunchWaitTime,
                std::uint16_t& MenuDrawWaitTime, std::uint16_t& MenuScrollWaitTime,
                std::uint16_t& PlayWaitTime, std::string& SageXUser, std::string& SageXPass) {
  // A file that cannot be read opens as an empty document: every default.
  const SettingsFile file = SettingsFile::Open(settingsPath);
  AppID = ReadShortText(file, TuningDevice, kSettings.AppID);
  HomeWaitTime = ReadWaitTime(file, TuningDevice, kSettings.HomeWaitTime);
  LaunchWaitTime = ReadWaitTime(file, TuningDevice, kSettings.LaunchWaitTime);
  MenuDrawWaitTime = ReadWaitTime(file, TuningDevice, kSettings.MenuDrawWaitTime);
  MenuScrollWaitTime = ReadWaitTime(file, TuningDevice, kSettings.MenuScrollWaitTime);
  PlayWaitTime = ReadWaitTime(file, TuningDevice, kSettings.PlayWaitTime);
  SageXUser = ReadShortText(file, kSageXSection, kSettings.Username);
  SageXPass = ReadShortText(file, kSageXSection, kSettings.Password);
}

void SaveConfig(const std::string& settingsPath, const std::string& TuningDevice,
                std::uint16_t Channel, const std::string& AppID, std::uint16_t HomeWaitTime,
                std::uint16_t LaunchWaitTime, std::uint16_t MenuDrawWaitTime,
                std::uint16_t MenuScrollWaitTime, std::uint16_t PlayWaitTime,
                const std::string& SageXUser) {
  // Opened afresh, so that whatever changed in the file since the run read
  // it stays, apart from the values stored here. Each store writes the whole
  // file. The document refuses a device name that begins with ";" or holds
  // a line end, and one it could not read: those stores write nothing.
  SettingsFile file = SettingsFile::Open(settingsPath);
  if (Channel > 0) {
    file.StoreText(TuningDevice, kSettings.AppID.key, AppID);
    file.StoreNumber(TuningDevice, kSettings.HomeWaitTime.key, HomeWaitTime);
    file.StoreNumber(TuningDevice, kSettings.LaunchWaitTime.key, LaunchWaitTime);
    file.StoreNumber(TuningDevice, kSettings.MenuDrawWaitTime.key, MenuDrawWaitTime);
    file.StoreNumber(TuningDevice, kSettings.MenuScrollWaitTime.key, MenuScrollWaitTime);
    file.StoreNumber(TuningDevice, kSettings.PlayWaitTime.key, PlayWaitTime);
  } else {
    // The password is only ever read.
    file.StoreText(kSageXSection, kSettings.Username.key, SageXUser);
  }
}

void LoadConfig(const std::string& TuningDevice, std::string& AppID, std::uint16_t& HomeWaitTime,
                std::uint16_t& LaunchWaitTime, std::uint16_t& MenuDrawWaitTime,
                std::uint16_t& MenuScrollWaitTime, std::uint16_t& PlayWaitTime,
                std::string& SageXUser, std::string& SageXPass) {
  LoadConfig(ConfigFile(), TuningDevice, AppID, HomeWaitTime, LaunchWaitTime, MenuDrawWaitTime,
             MenuScrollWaitTime, PlayWaitTime, SageXUser, SageXPass);
}

void SaveConfig(const std::string& TuningDevice, std::uint16_t Channel, const std::string& AppID,
                std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
                std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
                std::uint16_t PlayWaitTime, const std::string& SageXUser) {
  SaveConfig(ConfigFile(), TuningDevice, Channel, AppID, HomeWaitTime, LaunchWaitTime,
             MenuDrawWaitTime, MenuScrollWaitTime, PlayWaitTime, SageXUser);
}

}  // namespace zapline
