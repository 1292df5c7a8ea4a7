// zapline-check: the setup check. It reads the settings the way zapline
// does, asks the Roku and SageTV what zapline would ask, and says of each
// link of the chain whether it holds, one line a check:
//
//   [ ok ] text
//   [warn] text
//          what to do
//   [FAIL] text
//          what to do
//
// It writes no file, opens no log, sends no key unless told to tune, never
// shows a password or a URL, and waits at most kCheckWaitMs for any receive.
// Lines end in CR LF, as zapline's do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"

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

// Where a check's advice is written: under its text.
inline constexpr std::string_view kAdviceIndent = "       ";

// The check's lines, written to standard output as they come.
class Report {
 public:
  void Ok(std::string_view text);
  // Each advice item is a line of its own, indented; the last says what to do.
  void Warn(std::string_view text, const std::vector<std::string>& advice);
  void Fail(std::string_view text, const std::vector<std::string>& advice);
  // A line that belongs to no check, such as the lines of a test tune.
  void Note(std::string_view text);

  bool Failed() const { return failures_ > 0; }
  int Failures() const { return failures_; }
  int Warnings() const { return warnings_; }

 private:
  void Write(std::string_view tag, std::string_view text, const std::vector<std::string>& advice);
  int failures_ = 0;
  int warnings_ = 0;
};

// What the check asks about, from its command line.
struct CheckRequest {
  std::string TuningDevice;
  std::string RokuIP;
  std::string SageIP;         // empty: SageTV is not checked
  std::uint16_t Channel = 0;  // 0: no test tune
};

// Reads the settings at `settingsPath` for the device into `values` (its
// AppID, waits and SageX login, as zapline would take them) and reports on
// them: the file, the device's section, unusable values, whether this user
// could write the file, and a SageX login left at the built-in defaults.
// Writes nothing.
void CheckSettings(const std::string& settingsPath, const CheckRequest& request, RunValues& values,
                   Report& report);

// Asks the Roku for its device information, its apps and the app in front,
// and reports each; sends no key. Returns the Philo app's ID that the app
// list gives, empty when it gives none.
std::string CheckRoku(const CheckRequest& request, const RunValues& values, Report& report);

// Asks SageX for the capture device inputs, their remotes, and whether the
// device's input records now, and reports each.
void CheckSage(const CheckRequest& request, const RunValues& values, Report& report);

// Tunes the channel once, as zapline would with these values (the stored
// app ID, else `philoAppID`), then asks the Roku for up to
// kPlayPolls * kPlayPollMs whether Philo is in front and playing.
void CheckTune(const CheckRequest& request, const RunValues& values, const std::string& philoAppID,
               Report& report);

// Whether SageTV's remote name `remote` differs from `TuningDevice` only in
// the case of letters beyond a-z or in characters other than letters and
// digits, while the watchdog's rule does not take it for the device's.
bool NearlyTheDevice(std::string_view remote, std::string_view TuningDevice);

// The usage text, each line ended by CR LF.
extern const char* const kCheckUsageText;

// The whole program: the arguments (the program's own name not among
// them) and the version to show; returns the exit status.
int CheckMain(const std::vector<std::string>& arguments, std::string_view version);

}  // namespace zapline
