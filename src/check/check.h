// zapline-check: the setup check. It reads the settings the way zapline
// does, asks the Roku and SageTV what zapline would ask, and says of each
// link of the chain whether it holds, one line a check (check/report.h).
// It writes no file, opens no log, sends no key unless told to tune, never
// shows a password or a URL, and waits at most kCheckWaitMs for any receive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "check/arguments.h"
#include "check/gentuner_conf.h"
#include "check/report.h"

namespace zapline {

inline constexpr int kCheckPassed = 0;
inline constexpr int kCheckFailed = 1;
inline constexpr int kCheckUsage = 2;

// The longest any receive of the check waits: a person is waiting.
inline constexpr int kCheckWaitMs = 3000;

// After a test tune, how often and how many times the check asks whether
// Philo is in front and playing.
inline constexpr unsigned kPlayPollMs = 500;
inline constexpr int kPlayPolls = 20;

// Reads the settings at `settingsPath` for the device into `values` as
// zapline would take them (LoadRunSettings, for values.TuningDevice, the
// request's device) and reports on
// them: the file, the device's section, unusable values, whether this user
// could write the file, and a SageX login left at the built-in defaults.
// Writes nothing.
void CheckSettings(const std::string& settingsPath, const CheckRequest& request, RunValues& values,
                   Report& report);

// Reports on gentuner.conf at `path` as gentuner reads it: whether it can
// be read, a line that stops gentuner, the remotes it names, and for
// `remote` (empty: each of them) the one line that gives its Roku and a
// section of its name in the settings at `settingsPath`. Returns the lines
// of the remotes gentuner would tune, whose Roku the check asks next.
std::vector<RemoteLine> CheckGentunerConf(const std::string& path, const std::string& settingsPath,
                                          const std::string& remote, Report& report);

// Asks the Roku for its device information, its apps and the app in front,
// and reports each; sends no key. Returns the Philo app's ID that the app
// list gives, empty when it gives none.
std::string CheckRoku(const CheckRequest& request, const RunValues& values, Report& report);

// Searches for the boxes on this network and lists each that answered,
// with what its device information says; fails when none answered.
void FindRokus(Report& report);

// For a check whose box gave no answer at its address: searches, and
// names the boxes found and which of them is the device's (by its stored
// Serial=), with the address to give instead.
void NameFoundBoxes(const CheckRequest& request, const RunValues& values, Report& report);

// Asks SageX for the capture device inputs, their remotes, and whether the
// device's input records now, and reports each.
void CheckSage(const CheckRequest& request, const RunValues& values, Report& report);

// Tunes the channel once, as zapline would with these values (the stored
// app ID, else `philoAppID`), then asks the Roku for up to
// kPlayPolls * kPlayPollMs whether Philo is in front and playing.
void CheckTune(const CheckRequest& request, const RunValues& values, const std::string& philoAppID,
               Report& report);

// The whole program: the arguments (the program's own name not among
// them) and the version to show; returns the exit status.
int CheckMain(const std::vector<std::string>& arguments, std::string_view version);

}  // namespace zapline
