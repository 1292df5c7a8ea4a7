#include "app/driver.h"

#include "app/command_line.h"
#include "app/deadline.h"
#include "app/guard.h"
#include "base/files.h"
#include "app/log.h"
#include "app/tune_plan.h"
#include "base/text.h"
#include "roku/discovery.h"
#include "roku/roku_client.h"
#include "roku/tune.h"
#include "settings/config.h"
#include "watchdog/sage_query.h"

namespace zapline {

const char* const kUsageText =
    "Usage:   zapline TuningDevice Channel RokuIPAddress\r\n"
    "Example: zapline Roku1 3 192.168.1.240\r\n"
    "           Tunes a channel\r\n"
    "Usage:   zapline TuningDevice 0 RokuIPAddress SageTVIPAddress\r\n"
    "Example: zapline Roku1 0 192.168.1.240 192.168.1.128\r\n"
    "           Meant to be run as a scheduled task that runs repatedly\r\n"
    "           Checks to see if the SageTV is using the HDPVR that's assocated with\r\n"
    "            TuningDevice.  Sends the \"home\" command when this HDPVR is inactive.\r\n"
    "           Keeps the Roku from wasting bandwidth when not in use\r\n";

void InitArguments(const std::vector<std::string>& arguments, RunValues& values) {
  values.TuningDevice.clear();
  values.RokuIP.clear();
  values.SageIP.clear();
  values.AppID.clear();
  values.Channel = 0;
  if (arguments.size() == 3 || arguments.size() == 4) {
    values.TuningDevice = ShortText(arguments[0]);
    values.Channel = ReadChannel(ShortText(arguments[1]));
    values.RokuIP = ShortText(arguments[2]);
    if (arguments.size() == 4) values.SageIP = ShortText(arguments[3]);
  }
}

bool NamesADeviceAndBox(const RunValues& values) {
  return !values.TuningDevice.empty() && !values.RokuIP.empty();
}

bool AsksForARun(const RunValues& values) {
  return NamesADeviceAndBox(values) && (values.Channel != 0 || !values.SageIP.empty());
}

void LoadRunSettings(const std::string& settingsPath, RunValues& values) {
  LoadConfig(settingsPath, values.TuningDevice, values.AppID, values.HomeWaitTime,
             values.LaunchWaitTime, values.MenuDrawWaitTime, values.MenuScrollWaitTime,
             values.PlayWaitTime, values.SageXUser, values.SageXPass);
  const TuneOptions options = LoadTuneOptions(settingsPath, values.TuningDevice);
  values.ConfirmTune = options.ConfirmTune;
  values.ConfirmWaitTime = options.ConfirmWaitTime;
  values.TuneRetries = options.TuneRetries;
  values.Serial = LoadSerial(settingsPath, values.TuningDevice);
  values.SageXPort = ReadSageXPort(settingsPath).value;
  values.GuardRecording = LoadGuardOptions(settingsPath, values.TuningDevice).GuardRecording;
}

void InitSettings(RunValues& values, RefusalNotice* refusals) {
  if (!NamesADeviceAndBox(values)) return;
  LoadRunSettings(ConfigFile(), values);
  if (values.AppID.empty()) {
    int statusCode = 0;
    GetPhiloAppID(values.RokuIP, values.AppID, statusCode);
    if (refusals != nullptr) refusals->Note(statusCode, values.RokuIP);
  }
}

void FindBoxAgain(RunValues& values, LogBuffer* Buffer, bool LogEnabled) {
  if (!AsksForARun(values)) return;
  values.Serial = LoadSerial(ConfigFile(), values.TuningDevice);
  if (values.Serial.empty()) return;
  // Only a connection, nothing sent on it: the box at its address sees no
  // request of this run that it would not have seen anyway.
  if (!SearchesNear(values.RokuIP)) return;
  if (platform::Os().Connect(values.RokuIP, kEcpPort, platform::kConnectLimitMs) != nullptr) return;
  const std::vector<FoundBox> boxes = FindBoxes(values.RokuIP);
  const FoundBox* box = MovedBox(boxes, values.Serial, values.RokuIP);
  if (box == nullptr) return;
  // A tune's address comes from SageTV's tuner command, a watchdog run's
  // from its schedule: the line names the one to update.
  const std::string where =
      values.Channel == 0 ? "the watchdog's schedule" : "SageTV's tuner command";
  WriteLine(
      ShortMessage("  A search found the Roku of Serial=" + values.Serial + " at " + box->host +
                   ", not at " + values.RokuIP + ".  Update " + where + " to " + box->host + "."),
      Buffer, LogEnabled);
  values.RokuIP = box->host;
}

platform::LockFile DeviceLock(const std::string& TuningDevice) {
  // FNV-1a over the name as the settings compare it: one slot per device
  // of the one lock file, whatever bytes the name holds.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : TuningDevice) {
    hash = (hash ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
  }
  platform::LockFile lock = LogLock();
  lock.slot = hash >> 2;
  return lock;
}

platform::Turn TakeDeviceTurn(const std::string& TuningDevice) {
  return platform::TakeLock(platform::Os(), DeviceLock(TuningDevice), kDeviceLockWaitMs);
}

void TellTurn(const platform::Turn& turn, const std::string& TuningDevice, const std::string& path,
              LogBuffer* Buffer, bool LogEnabled) {
  const std::string seconds = std::to_string((turn.waitedMs + 999) / 1000);
  switch (turn.kind) {
    case platform::TurnKind::kAtOnce: return;
    case platform::TurnKind::kAfterWaiting:
      WriteLine(
          ShortMessage("  Waited " + seconds + " s for another run on " + TuningDevice + " to end"),
          Buffer, LogEnabled);
      return;
    case platform::TurnKind::kWaitedOut:
      WriteLine(ShortMessage("  Another run on " + TuningDevice + " still holds its turn after " +
                             seconds + " s; going on beside it"),
                Buffer, LogEnabled);
      return;
    case platform::TurnKind::kUnusable:
      WriteLine(ShortMessage("  Could not use the lock file " + path +
                             "; going on without waiting for other runs on " + TuningDevice),
                Buffer, LogEnabled);
      return;
  }
}

void Main(const std::vector<std::string>& arguments) {
  RunValues values;
  InitArguments(arguments, values);
  // Taken before the log: a run that waits its turn then writes its lines
  // as it would have alone, and no request of it comes between another
  // run's for the same box.
  platform::Turn turn{.lock = nullptr, .kind = platform::TurnKind::kAtOnce, .waitedMs = 0};
  if (NamesADeviceAndBox(values)) {
    turn = TakeDeviceTurn(values.TuningDevice);
  }
  // The run's time counts from its turn: the wait for it has a bound of
  // its own. Set before the log opens, so that the log falls silent with
  // the console once the time is up.
  RunDeadline deadline(platform::Os(), values.TuningDevice, kRunStartMs);
  const platform::ScopedPlatform bounded(deadline);
  LogState log = OpenLogFile(FileBesideExecutable("zapline.log"));
  LogBuffer* const Buffer = log.Buffer.get();
  const bool LogEnabled = log.LogEnabled;
  if (NamesADeviceAndBox(values)) {
    TellTurn(turn, values.TuningDevice, DeviceLock(values.TuningDevice).path, Buffer, LogEnabled);
  }
  // One notice for every request of the run: a refusal is told once.
  RefusalNotice refusals(Buffer, LogEnabled);
  FindBoxAgain(values, Buffer, LogEnabled);
  InitSettings(values, &refusals);

  bool save = false;
  if (!AsksForARun(values)) {
    platform::Os().WriteStdout(kUsageText);
    if (!arguments.empty()) {
      WriteLogLine(ShortMessage("  Invalid command line parameter(s) used."), Buffer, LogEnabled);
    }
  } else if (values.AppID.empty() && values.Channel >= 1) {
    WriteLine(ShortMessage("  Could not detect app ID"), Buffer, LogEnabled);
  } else if (values.Channel == 0) {
    if (!SageIsRecording(values.TuningDevice,
                         {values.SageIP, values.SageXPort, values.SageXUser, values.SageXPass},
                         Buffer, LogEnabled)) {
      int statusCode = 0;
      KeyPress(values.RokuIP, "Home", statusCode);
      refusals.Note(statusCode, values.RokuIP);
      save = true;
    } else if (values.GuardRecording) {
      GuardTheRecording(ConfigFile(), values, Buffer, LogEnabled, refusals);
    }
  } else {
    deadline.Allow(TuneTimeMs(values.Channel));
    Tune(PlanTune(values), Buffer, LogEnabled, refusals);
    save = true;
  }
  if (save) {
    SaveConfig(values.TuningDevice, values.Channel, values.AppID, values.HomeWaitTime,
               values.LaunchWaitTime, values.MenuDrawWaitTime, values.MenuScrollWaitTime,
               values.PlayWaitTime, values.SageXUser);
    // The channel of the recording, which a watchdog run tunes again when
    // Philo stops playing it.
    if (values.Channel > 0 && values.GuardRecording) {
      StoreGuardChannel(ConfigFile(), values.TuningDevice, values.Channel);
    }
  }
  CloseLogFile(log);
}

}  // namespace zapline
