/*
 * Checks a device's settings and reports each finding as an ok, warn or fail line with advice
 * attached, in a fixed order: the file, the device's section with its AppID and waits, unconfirmed
 * tunes, the recording guard, permission to write, the SageX port and the SageX login. The AppID,
 * ConfirmTune and login are judged from `values` after LoadRunSettings. The waits, guard and port
 * are read again from the file, so an unusable entry can be quoted as written, along with the
 * value taken instead.
 */
#include "check/asking.h"
#include "check/check.h"
#include "settings/config.h"
#include "settings/settings_file.h"

namespace zapline {

void CheckSettings(const std::string& settingsPath, const CheckRequest& request, RunValues& values,
                   Report& report) {
  // Both read only: the values as zapline takes them, the document as the
  // file itself holds it.
  LoadRunSettings(settingsPath, values);
  const SettingsFile file = SettingsFile::Open(settingsPath);
  // Whether the file exists is asked apart from whether the opened file is readable: a missing
  // file is fine, and this answer also picks "create" over "write" further down.
  const bool exists = platform::Os().FileExists(settingsPath);
  if (!exists) {
    report.Ok("No settings file " + settingsPath + ": every setting takes its default.");
  } else if (file.Unreadable()) {
    report.Fail("The settings file " + settingsPath + " cannot be read.",
                {"zapline then takes every default and stores nothing: make it a plain file "
                 "that the user who runs zapline may read."});
  } else {
    report.Ok("Settings file " + settingsPath + ".");
  }

  // The lookup finds the section whatever its letter case: the tests find [roku1] for Roku1.
  const SettingsFile::Section* section = file.FindSection(request.TuningDevice);
  std::string held;
  // Both branches print every wait, since ReadWait yields the default when there is no section;
  // the leading ", " lets the list follow the text before it directly, as in ", HomeWaitTime 2000
  // ms".
  for (const WaitSetting& wait : kWaitSettings) {
    held +=
        ", " + std::string(wait.key) + " " + Ms(ReadWait(file, request.TuningDevice, wait).value);
  }
  const std::string device = "[" + request.TuningDevice + "]";
  if (section == nullptr) {
    report.Ok("No " + device + " section: no AppID yet, and the default waits" + held + ".");
  } else {
    report.Ok(device + " holds " +
              (values.AppID.empty() ? std::string("no AppID") : "AppID " + values.AppID) + held +
              ".");
    for (const WaitSetting& wait : kWaitSettings) {
      const WaitReading reading = ReadWait(file, request.TuningDevice, wait);
      // Only entries whose text is unusable are warned of; the value named is the one taken
      // instead, so LaunchWaitTime=65536 reads "zapline takes 5000 ms".
      if (!reading.unusable) continue;
      report.Warn(std::string(wait.key) + " " + Quoted(*reading.unusable) + " in " + device +
                      " is no wait from 0 to 65535 ms: zapline takes " + Ms(reading.value) + ".",
                  {"Write a whole number of milliseconds, or delete the line."});
    }
  }

  // A tune on the waits alone ends on its last key whatever the box did,
  // and no line says that nothing plays.
  if (!values.ConfirmTune) {
    report.Warn("Tunes are not confirmed: each presses its keys on the waits alone.",
                {"Add ConfirmTune=1 to the " + device +
                 " section of zapline.ini: each tune then waits for Philo and tells whether it "
                 "plays."});
  }

  const GuardOptions guard = LoadGuardOptions(settingsPath, request.TuningDevice);
  if (!guard.GuardRecording) {
    report.Ok(
        "Recordings are not guarded: a watchdog run does not look at the Roku while SageTV "
        "records (GuardRecording=1 in " +
        device + " turns it on).");
  } else if (guard.GuardChannel == 0) {
    report.Ok(
        "Recordings are guarded: once a tuning run has stored its channel, a watchdog run "
        "tunes it again when Philo stops playing during a recording.");
  } else {
    report.Ok("Recordings are guarded: a watchdog run tunes channel " +
              std::to_string(guard.GuardChannel) +
              " again when Philo stops playing during its recording.");
  }

  // An unreadable file skips the question of writing entirely, and the tests check that nothing is
  // asked; a missing file is still asked about, as to create it.
  if (!file.Unreadable()) {
    const bool may = platform::MayReplaceWholeFile(platform::Os(), settingsPath);
    const std::string what = exists ? "write the settings file" : "create the settings file";
    if (may) {
      report.Ok("This user may " + what + ".");
    } else {
      report.Warn("This user may not " + what + ".",
                  {"Runs as this user store nothing: let the user who runs zapline write it "
                   "(fine as it is when that is another user who may)."});
    }
  }

  // port.value is the port taken instead of the unusable text, e.g. 8080 for 80800.
  if (const NumberReading port = ReadSageXPort(settingsPath); port.unusable) {
    report.Warn("Port " + Quoted(*port.unusable) +
                    " in [SageX] is no port from 1 to 65535: zapline asks SageX on port " +
                    std::to_string(port.value) + ".",
                {"Write the port of SageTV's web server plugin, or delete the line."});
  }

  // Only both halves equal to the built-in pair warn: a changed password alone counts as the
  // settings' own, even with the built-in user.
  if (values.SageXUser == kDefaultSageXUser && values.SageXPass == kDefaultSageXPass) {
    report.Warn("The SageX login is the built-in default (user " + values.SageXUser + ").",
                {"SageX checks the login of SageTV's web server plugin: set Username and "
                 "Password in the [SageX] section of zapline.ini to the plugin's."});
  } else {
    report.Ok("The SageX login is the settings' own (user " + values.SageXUser + ").");
  }
}

}  // namespace zapline
