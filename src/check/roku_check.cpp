/*
 * Asks the Roku over its ECP port for three things in turn (its device information, its installed
 * apps and the app in front) and turns each answer into report lines. CheckRoku is the entry
 * point: a first request with status 0 ends the Roku checks there, while every other answer is
 * read only when RokuAnswered accepts it, so one refused query does not stop the next. The Philo
 * app ID found in the app list is returned to the caller and also judges the app in front. When
 * the list gives no ID, the stored AppID judges it instead.
 */
#include <optional>

#include "base/text.h"
#include "check/asking.h"
#include "check/check.h"
#include "roku/address.h"
#include "roku/discovery.h"
#include "roku/roku_client.h"

namespace zapline {
namespace {

// Boxes name the modes differently: some list Enabled, others only Default,
// Permissive and Disabled, under a Network access entry of their own.
constexpr const char* kControlMenu =
    "On the Roku: Settings > System > Advanced system settings > Control by mobile apps (then "
    "Network access, where the box has it) > Enabled, or Permissive where there is no Enabled.";

// Builds one summary line from four optional elements: a missing model reads "Model unknown", a
// missing software version reads "unknown", and a missing number or build is left out. With none
// reported the line is "Model unknown, software unknown.".
void ReportDeviceInfo(const ResponseLines& lines, const CheckRequest& request,
                      const RunValues& values, Report& report) {
  const auto model = Element(lines, "model-name");
  const auto number = Element(lines, "model-number");
  const auto software = Element(lines, "software-version");
  const auto build = Element(lines, "software-build");
  std::string text = model ? *model : std::string("Model unknown");
  if (number) text += " (" + *number + ")";
  text += ", software " + (software ? *software : std::string("unknown"));
  if (build) text += " build " + *build;
  report.Ok(text + ".");

  // Only PowerOn is plainly fine. Any other reported mode is fine only when ConfirmTune is set,
  // because a confirmed tune wakes the box first. The tests show Ready and PowerOff passing that
  // way and DisplayOff warning when ConfirmTune=0.
  if (const auto power = Element(lines, "power-mode")) {
    if (*power == "PowerOn") {
      report.Ok("Power mode PowerOn.");
    } else if (values.ConfirmTune) {
      report.Ok("Power mode " + *power +
                ": the Roku is on standby; a confirmed tune wakes it first.");
    } else {
      report.Warn("Power mode " + *power + ": the Roku is not on.",
                  {"Turn it on before a tune, or set ConfirmTune=1, which wakes it first: keys "
                   "sent while it wakes are lost."});
    }
  } else {
    report.Ok("Power mode: not reported.");
  }

  // With its serial stored, a run finds the box again should its address
  // change.
  const auto serial = Element(lines, "serial-number");
  // A serial is offered only when none is stored and UsableSerial accepts it. A stored serial is
  // compared ignoring ASCII case, so Serial=yn02 against YN02 writes no serial line at all.
  if (serial && values.Serial.empty() && UsableSerial(*serial)) {
    report.Ok("Serial number " + *serial + ": add the line Serial=" + *serial + " to [" +
              request.TuningDevice +
              "] in zapline.ini, so that a run finds the box should its address change.");
  } else if (serial && !values.Serial.empty() && !EqualIgnoringAsciiCase(*serial, values.Serial)) {
    report.Warn("This Roku's serial is " + *serial + ", not the Serial=" + values.Serial + " of [" +
                    request.TuningDevice + "].",
                {"Give the address of the device's own box, or put Serial=" + *serial + " in [" +
                 request.TuningDevice + "] if this is its box now."});
  }

  // The mode is trimmed by ShortText and lowered in ASCII before it is compared, so "Limited" and
  // "limited" fail alike. The lines still quote the box's own spelling from *mode.
  const auto mode = Element(lines, "ecp-setting-mode");
  const std::string folded = mode ? ShortText(*mode) : std::string();
  std::string lower;
  for (char c : folded) lower.push_back(LowerAscii(c));
  if (!mode) {
    report.Ok("Control by mobile apps: unknown (not reported by this Roku OS).");
  } else if (lower == "enabled" || lower == "permissive") {
    report.Ok("Control by mobile apps: " + *mode + ".");
  } else if (lower == "limited") {
    report.Fail("Control by mobile apps is Limited: the Roku refuses key presses.", {kControlMenu});
    // Written after the Limited failure and only for a device whose recordings are guarded. Other
    // modes never add this warning.
    if (values.GuardRecording) {
      report.Warn(
          "Recordings are guarded, but a Limited Roku does not show its player: the guard "
          "cannot see whether Philo plays.",
          {kControlMenu});
    }
  } else if (lower == "disabled") {
    report.Fail("Control by mobile apps is Disabled: the Roku refuses every command.",
                {kControlMenu});
  } else if (lower == "default") {
    // What Default allows differs between boxes, and the mode does not say.
    report.Warn("Control by mobile apps is " + Quoted(*mode) +
                    ": the Roku does not say whether it takes key presses.",
                {"A test tune (--tune) shows whether it does; where it does not:", kControlMenu});
  } else {
    report.Warn("Control by mobile apps is " + Quoted(*mode) + ", which may refuse key presses.",
                {kControlMenu});
  }
}

// An empty philo means the app list names no Philo app. The early return then skips any judgement
// of the stored AppID. An empty stored AppID is fine because a tuning run stores it; otherwise the
// two IDs must match exactly as strings.
void ReportApps(const RunValues& values, const std::string& philo, const CheckRequest& request,
                Report& report) {
  if (philo.empty()) {
    report.Fail("The Roku lists no Philo app.",
                {"Add Philo from the Roku's Streaming Store, then run the check again."});
    return;
  }
  report.Ok("Philo is installed, app ID " + philo + ".");
  if (values.AppID.empty()) {
    report.Ok("No AppID stored for " + request.TuningDevice + ": the first tuning run stores " +
              philo + ".");
  } else if (values.AppID == philo) {
    report.Ok("The stored AppID " + values.AppID + " is Philo's.");
  } else {
    report.Fail("The stored AppID " + values.AppID + " is not Philo's (" + philo + ").",
                {"Delete the AppID line of [" + request.TuningDevice +
                 "] in zapline.ini: the next tuning run stores Philo's."});
  }
}

// The order of the tests matters. An unnamed app warns first. Next comes a home screen reported as
// "Roku", then the home screen reported as the app kHomeScreenAppID. Philo comes after those, and
// the non-empty test keeps an empty id from matching an empty philo.
void ReportActiveApp(const ActiveApp& app, const std::string& philo, const RunValues& values,
                     Report& report) {
  // The screensaver suffix is built once and appended to whichever line is written, and it is
  // empty when the box names no screensaver.
  const std::string saver = app.screensaver.empty()
                                ? std::string()
                                : ", behind the screensaver " + Quoted(app.screensaver);
  if (app.named.empty()) {
    report.Warn("The Roku names no app in front" + saver + ".",
                {"A tune then presses Home first; nothing to change unless tunes fail."});
  } else if (app.ActiveAppID == "Roku") {
    report.Ok("In front: the home screen" + saver + ".");
  } else if (app.id == kHomeScreenAppID) {
    report.Ok("In front: the home screen, reported as " + Describe(app) + saver +
              ": every tune presses Home first and waits HomeWaitTime (" + Ms(values.HomeWaitTime) +
              ").");
  } else if (!philo.empty() && app.id == philo) {
    report.Ok("In front: Philo (app " + app.id + ")" + saver + ".");
  } else {
    report.Ok("In front: " + Describe(app) + saver + "; a tune presses Home first.");
  }
}

}  // namespace

// Returns Philo's app ID from the app list, or an empty string when the box gave no answer or the
// list named no Philo.
std::string CheckRoku(const CheckRequest& request, const RunValues& values, Report& report) {
  // A Roku given by name fails here, but the check goes on and still asks it by that name, as the
  // test for roku.example shows.
  if (!IsIpAddress(request.RokuIP)) {
    report.Fail("The Roku is given by the name " + request.RokuIP + ", not by its IP address.",
                {"It refuses requests that name it (HTTP 403): give its IP address, shown on "
                 "the Roku under Settings > Network > About."});
  }
  const Answer info = Ask("GET", RokuUrl(request.RokuIP, "query/device-info"));
  // Status 0 means no answer at all; the tests get it from a refused connection and from a stalled
  // one. NameFoundBoxes is then called and the empty return skips the app and active-app requests.
  if (info.status == 0) {
    report.Fail("No answer from the Roku at " + request.RokuIP + " on port " + kEcpPort + ".",
                {"Check the IP address (Settings > Network > About on the Roku) and that the "
                 "box is on."});
    NameFoundBoxes(request, values, report);
    return {};
  }
  report.Ok("The Roku at " + request.RokuIP + " answers on port " + kEcpPort + ".");
  if (RokuAnswered(info, "its device information", request, report)) {
    ReportDeviceInfo(info.lines, request, values, report);
  }

  // philo stays empty when the app list was not answered, and the active-app judgement then falls
  // back to the stored AppID.
  std::string philo;
  const Answer apps = Ask("GET", RokuUrl(request.RokuIP, "query/apps"));
  if (RokuAnswered(apps, "the installed apps", request, report)) {
    PhiloAppIDIn(apps.lines, philo);
    ReportApps(values, philo, request, report);
  }

  const Answer active = Ask("GET", RokuUrl(request.RokuIP, "query/active-app"));
  if (RokuAnswered(active, "the app in front", request, report)) {
    ReportActiveApp(ActiveAppIn(active.lines), philo.empty() ? values.AppID : philo, values,
                    report);
  }
  return philo;
}

}  // namespace zapline
