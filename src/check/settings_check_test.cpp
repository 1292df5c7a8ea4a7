/*
 * Runs the whole check against a simulated home, whose files, unreadable set and writable flag
 * each case sets, and matches the report lines from the settings' part. Each case lists only the
 * lines it is about, so one table covers the file's presence and readability, section lookup,
 * waits, write permission, port and login. Two further tables cover ConfirmTune and the recording
 * guard.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

TEST(SettingsCheckTest, TheSettings) {
  // The waits as printed when none is set or usable; the section line ends with it both for a
  // missing section and for one whose waits are all unusable or absent.
  const std::string defaults =
      "HomeWaitTime 2000 ms, LaunchWaitTime 5000 ms, MenuDrawWaitTime 2000 ms, MenuScrollWaitTime "
      "150 ms, "
      "PlayWaitTime 0 ms.";
  // A login other than the built-in one, so that cases not about the login get no login warning.
  const std::string login = "[SageX]\r\nUsername=admin\r\nPassword=" + kPassword + "\r\n";
  struct Case {
    const char* label;
    std::optional<std::string> file;  // nullopt: no file
    // Puts the settings path into the home's unreadable set.
    bool unreadable;
    // Whether the home lets this user replace the settings file.
    bool writable;
    std::vector<std::string> lines;  // in this order, the advice indented
    // The check's expected exit status: a warning still passes, a fail does not.
    int status;
  } cases[] = {
      {"no file",
       std::nullopt,
       false,
       true,
       {"[ ok ] No settings file /zapline/zapline.ini: every setting takes its default.",
        "[ ok ] No [Roku1] section: no AppID yet, and the default waits, " + defaults,
        "[warn] Tunes are not confirmed: each presses its keys on the waits alone.",
        "       Add ConfirmTune=1 to the [Roku1] section of zapline.ini: each tune then waits for "
        "Philo and tells whether it plays.",
        "[ ok ] This user may create the settings file.",
        "[warn] The SageX login is the built-in default (user sage).",
        "       SageX checks the login of SageTV's web server plugin: set Username and Password in "
        "the [SageX] "
        "section of zapline.ini to the plugin's."},
       kCheckPassed},
      {"no file, and the folder takes none",
       std::nullopt,
       false,
       false,
       {"[warn] This user may not create the settings file.",
        "       Runs as this user store nothing: let the user who runs zapline write it (fine as "
        "it is when "
        "that is another user who may)."},
       kCheckPassed},
      {"the section of another letter case, its own waits",
       "[roku1]\r\nAppID=\"196460\"\r\nHomeWaitTime=1\r\nLaunchWaitTime=$10\r\nMenuDrawWaitTime="
       "3\r\n"
       "MenuScrollWaitTime=4\r\nPlayWaitTime=5\r\n" +
           login,
       false,
       true,
       {"[ ok ] Settings file /zapline/zapline.ini.",
        "[ ok ] [Roku1] holds AppID 196460, HomeWaitTime 1 ms, LaunchWaitTime 16 ms, "
        "MenuDrawWaitTime 3 ms, "
        "MenuScrollWaitTime 4 ms, PlayWaitTime 5 ms.",
        "[ ok ] This user may write the settings file.",
        "[ ok ] The SageX login is the settings' own (user admin)."},
       kCheckPassed},
      {"unusable waits",
       "[Roku1]\r\nHomeWaitTime=abc\r\nLaunchWaitTime=65536\r\nPlayWaitTime=-1\r\n" + login,
       false,
       true,
       {"[ ok ] [Roku1] holds no AppID, " + defaults,
        "[warn] HomeWaitTime \"abc\" in [Roku1] is no wait from 0 to 65535 ms: zapline takes 2000 "
        "ms.",
        "       Write a whole number of milliseconds, or delete the line.",
        "[warn] LaunchWaitTime \"65536\" in [Roku1] is no wait from 0 to 65535 ms: zapline takes "
        "5000 ms.",
        "       Write a whole number of milliseconds, or delete the line.",
        "[warn] PlayWaitTime \"-1\" in [Roku1] is no wait from 0 to 65535 ms: zapline takes 0 ms.",
        "       Write a whole number of milliseconds, or delete the line.",
        "[ ok ] This user may write the settings file."},
       kCheckPassed},
      {"a file this user may not write",
       "[Roku1]\r\nAppID=196460\r\n" + login,
       false,
       false,
       {"[warn] This user may not write the settings file."},
       kCheckPassed},
      {"the built-in login written out",
       "[Roku1]\r\nAppID=196460\r\n[SageX]\r\nUsername=sage\r\nPassword=wuxo\r\n",
       false,
       true,
       {"[warn] The SageX login is the built-in default (user sage)."},
       kCheckPassed},
      {"only the password changed",
       "[Roku1]\r\nAppID=196460\r\n[SageX]\r\nPassword=" + kPassword + "\r\n",
       false,
       true,
       {"[ ok ] The SageX login is the settings' own (user sage)."},
       kCheckPassed},
      {"a SageX port that is no port",
       "[Roku1]\r\nAppID=196460\r\n" + login + "Port=80800\r\n",
       false,
       true,
       {"[ ok ] This user may write the settings file.",
        "[warn] Port \"80800\" in [SageX] is no port from 1 to 65535: zapline asks SageX on port "
        "8080.",
        "       Write the port of SageTV's web server plugin, or delete the line.",
        "[ ok ] The SageX login is the settings' own (user admin)."},
       kCheckPassed},
      {"a file that cannot be read",
       std::nullopt,
       true,
       true,
       {"[FAIL] The settings file /zapline/zapline.ini cannot be read.",
        "       zapline then takes every default and stores nothing: make it a plain file that the "
        "user who "
        "runs zapline may read.",
        "[ ok ] No [Roku1] section: no AppID yet, and the default waits, " + defaults,
        "[warn] The SageX login is the built-in default (user sage)."},
       kCheckFailed},
  };
  // A fresh home for each case, so nothing carries over from the one before.
  for (const Case& c : cases) {
    Home home;
    // Only the case's own file, if it has one, is present.
    home.files.clear();
    if (c.file) home.files[kIni] = *c.file;
    if (c.unreadable) home.unreadable.insert(kIni);
    home.writable = c.writable;
    // The device name Roku1 gives the [Roku1] that the expected lines name.
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    auto at = outcome.lines.begin();
    for (const std::string& line : c.lines) {
      // Each search starts at the last match, so the expected lines must appear in this order,
      // with any other lines between them; in the unusable waits case, for instance, the three
      // warnings must follow the section line. After a miss the loop stops, since searching on
      // from the end would fail every later line too.
      at = std::find(at, outcome.lines.end(), line);
      EXPECT_NE(at, outcome.lines.end()) << c.label << ": " << line << Dump(outcome);
      if (at == outcome.lines.end()) break;
    }
    if (c.unreadable) {
      // An unreadable file must not lead to the question of whether it may be written, so the
      // recorded questions stay empty.
      EXPECT_TRUE(home.mayWriteAsked.empty()) << c.label;
    }
  }
}

// A device whose tunes keep to the waits alone is warned of in every
// check, the fix naming the device's own section.
TEST(SettingsCheckTest, UnconfirmedTunesAreWarnedOf) {
  // The warning line alone; the advice line after it names the device.
  const std::string warn =
      "[warn] Tunes are not confirmed: each presses its keys on the waits alone.";
  const struct {
    // Passed as the device to check; the settings always spell the section [roku1].
    const char* device;
    const char* lines;  // of the device's section [roku1]
    // Whether the warning is expected: among these, ConfirmTune=1, plain, quoted or spaced, in the
    // checked device's own section turns it off, while 0, empty, yes or a missing line leave it
    // on.
    bool warned;
  } cases[] = {
      {"Roku1", "ConfirmTune=1\r\n", false},
      {"ROKU1", "ConfirmTune = \"1\"\r\n", false},
      {"Roku1", "", true},
      {"Roku1", "ConfirmTune=0\r\n", true},
      {"Roku1", "ConfirmTune=\r\n", true},
      {"Roku1", "ConfirmTune=yes\r\n", true},
      {"Den", "ConfirmTune=1\r\n", true},  // another device's section
  };
  for (const auto& c : cases) {
    Home home;
    home.files[kIni] = std::string("[roku1]\r\nAppID=196460\r\n") + c.lines;
    const Outcome outcome = RunCheck(home, {c.device, kRoku});
    const std::vector<std::string> block = Block(outcome, warn);
    EXPECT_EQ(block.empty(), !c.warned) << c.device << " " << c.lines << Dump(outcome);
    if (c.warned) {
      // The advice names the device as passed, e.g. [Den], because the check builds it from the
      // request and not from the section found.
      EXPECT_EQ(block, (std::vector<std::string>{
                           warn, "Add ConfirmTune=1 to the [" + std::string(c.device) +
                                     "] section of zapline.ini: each tune then waits for Philo "
                                     "and tells whether it plays."}))
          << c.lines;
    }
    // A warning alone leaves the check passed.
    EXPECT_EQ(outcome.status, kCheckPassed) << c.lines << Dump(outcome);
  }
}

// Whether watchdog runs guard the device's recordings, and which channel
// they would tune again.
TEST(SettingsCheckTest, WhetherRecordingsAreGuarded) {
  // Lines appended to [Roku1], and the one report line they must produce.
  const struct {
    const char* section;
    std::string line;
  } cases[] = {
      {"AppID=196460\r\n",
       "[ ok ] Recordings are not guarded: a watchdog run does not look at the Roku while SageTV "
       "records (GuardRecording=1 in [Roku1] turns it on)."},
      {"GuardRecording=0\r\nGuardChannel=5\r\n",
       "[ ok ] Recordings are not guarded: a watchdog run does not look at the Roku while SageTV "
       "records (GuardRecording=1 in [Roku1] turns it on)."},
      {"GuardRecording=1\r\n",
       "[ ok ] Recordings are guarded: once a tuning run has stored its channel, a watchdog run "
       "tunes it again when Philo stops playing during a recording."},
      {"GuardRecording=1\r\nGuardChannel=12\r\n",
       "[ ok ] Recordings are guarded: a watchdog run tunes channel 12 again when Philo stops "
       "playing during its recording."},
  };
  for (const auto& c : cases) {
    Home home;
    // The second case shows that GuardRecording=0 outweighs a stored GuardChannel: the check looks
    // at the channel only once the guard is on.
    home.files[kIni] = std::string("[Roku1]\r\n") + c.section;
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    // The line may stand anywhere in the report.
    EXPECT_TRUE(Has(outcome, c.line)) << c.section << Dump(outcome);
  }
}

}  // namespace
}  // namespace zapline::testing
