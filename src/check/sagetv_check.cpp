/*
 * Checks SageTV through its SageX web API. It asks for the configured capture device inputs, then
 * for the remote of each input, then for what the watched input records now. Four things about the
 * first answer end the check: no answer (status 0), a refusal that SageRefusal names, any other
 * status than 200, or a cut-short body. Inputs whose remote IsRemoteOf the tuning device are
 * collected, and the last of them is the one judged for a current recording.
 */
#include <optional>

#include "base/text.h"
#include "check/asking.h"
#include "check/check.h"
#include "check/name_hints.h"
#include "watchdog/sage_query.h"

namespace zapline {

void CheckSage(const CheckRequest& request, const RunValues& values, Report& report) {
  // Every SageX request is this prefix plus a command. The prefix is built from the SageTV address
  // and the [SageX] port, user and password. The lines name values.SageXPort, which the tests show
  // as 8080 when Port is missing or 0.
  const std::string prefix =
      SageXPrefix({request.SageIP, values.SageXPort, values.SageXUser, values.SageXPass});
  const std::string port = std::to_string(values.SageXPort);
  const Answer list = Ask("GET", prefix + "GetConfiguredCaptureDeviceInputs");
  if (list.status == 0) {
    report.Fail("No answer from SageTV at " + request.SageIP + " on port " + port + ".",
                {"Check the IP address, that SageTV runs, that its web server plugin and SageX "
                 "are installed, and that Port in the [SageX] section of zapline.ini is the web "
                 "server's port."});
    return;
  }
  // Written before the refusal test, because any status other than 0 means the server answered.
  report.Ok("SageTV at " + request.SageIP + " answers on port " + port + ".");
  if (const auto refusal = SageRefusal(list.status)) {
    report.Fail(refusal->what, {refusal->fix});
    return;
  }
  // A 200 answer whose body was cut short also fails here. The ", cut short" suffix is what tells
  // it apart from a plain wrong status.
  if (list.status != 200 || !list.complete) {
    report.Fail("SageTV answered the SageX request with HTTP " + std::to_string(list.status) +
                    (list.complete ? "." : ", cut short."),
                {"Check that SageX is installed and enabled in SageTV's plugins."});
    return;
  }
  report.Ok("SageX accepted the login of user " + values.SageXUser + ".");

  const std::vector<std::string> inputs = CaptureDeviceInputsIn(list.lines);
  if (inputs.empty()) {
    report.Fail("SageTV reports no capture device input.",
                {"Add the capture device as a source in SageTV's setup, with " +
                 request.TuningDevice + " as the remote of its tuner control."});
    return;
  }
  std::string names;
  for (const std::string& input : inputs) names += (names.empty() ? "" : ", ") + Quoted(input);
  report.Ok("SageTV's capture device inputs: " + names + ".");

  std::vector<std::string> matches;
  std::string remotes;
  std::string near;
  // Each input's remote is asked on its own. A missing or empty remote is listed as "none". Only
  // the first remote that NearlyTheDevice accepts is kept in near, and near is used only when no
  // input matches.
  for (const std::string& input : inputs) {
    ResponseLines Data =
        Ask("GET", prefix + SageXInputQuery("GetInfraredTunerRemoteName&1=", input)).lines;
    const std::optional<std::string> remote = RemoteNameIn(Data);
    // Matches keep the ShortText form of the input, which is the name quoted and asked about from
    // here on.
    if (remote && IsRemoteOf(*remote, request.TuningDevice)) matches.push_back(ShortText(input));
    remotes += (remotes.empty() ? "" : ", ") +
               (remote && !remote->empty() ? Quoted(*remote) : std::string("none")) + " for " +
               Quoted(input);
    if (remote && near.empty() && NearlyTheDevice(*remote, request.TuningDevice)) near = *remote;
  }
  // The advice first lists every input's remote. It then names the near spelling to use, or,
  // without one, says how to make the names agree.
  if (matches.empty()) {
    std::vector<std::string> advice = {"SageTV reports the remotes " + remotes + "."};
    if (!near.empty()) {
      advice.push_back(Quoted(near) + " differs from " + request.TuningDevice +
                       " only in the case of letters beyond a-z or in characters other than "
                       "letters and digits, which zapline compares exactly.");
      advice.push_back("Give the tuning device as SageTV names it, " + near +
                       ", in the check, the watchdog and the tuning command.");
    } else {
      advice.push_back("Give the tuning device as SageTV names its remote, or choose " +
                       request.TuningDevice + " as the remote of the input's tuner control.");
    }
    report.Fail("No capture device input has the remote " + request.TuningDevice +
                    ": every watchdog run sends Home.",
                advice);
    return;
  }
  // The last match is the watched input, the one the warning below says the watchdog watches. The
  // test with two Roku1 inputs expects the second.
  const std::string& watched = matches.back();
  if (matches.size() > 1) {
    std::string all;
    for (const std::string& input : matches) all += (all.empty() ? "" : ", ") + Quoted(input);
    report.Warn(std::to_string(matches.size()) + " inputs have the remote " + request.TuningDevice +
                    ": " + all + ".",
                {"The watchdog watches the last, " + Quoted(watched) +
                 ": give each Roku a remote name of its own in SageTV."});
  } else {
    report.Ok("The input " + Quoted(watched) + " has the remote " + request.TuningDevice + ".");
  }

  const Answer record =
      Ask("GET", prefix + SageXInputQuery("GetCaptureDeviceCurrentRecordFile&1=", watched));
  // A named recording is taken first, whatever the status. Only a whole 200 answer can say that
  // nothing records, and any other answer only warns.
  if (NamesRecording(record.lines)) {
    report.Ok(Quoted(watched) + " records now: a watchdog run now leaves the Roku alone.");
  } else if (record.status == 200 && record.complete) {
    report.Ok(Quoted(watched) + " records nothing now: a watchdog run now sends Home.");
  } else {
    report.Warn("SageTV did not say whether " + Quoted(watched) + " records now.",
                {"A watchdog run takes that for no recording and sends Home; run the check "
                 "again."});
  }
}

}  // namespace zapline
