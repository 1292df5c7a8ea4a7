/*
 * Runs the whole setup check through RunCheck against a simulated Home, whose network answers are
 * scripted and whose zapline.ini is set per case. The tests then pick out the lines under test:
 * Block takes a line and its advice, Has tests for one line, Tagged collects lines by their tag,
 * and Dump prints the whole outcome for failures. The cases cover the control mode and power mode,
 * a box named rather than addressed, a box that gives no answer, the serial, the Philo app ID and
 * the app in front. They also cover the guard warning on a Limited box.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "roku/roku_client.h"
#include "support/check_home.h"

namespace zapline::testing {
namespace {

// The same text as the check's kControlMenu, so a change to that advice has to be made here too.
const std::string kMenu =
    "On the Roku: Settings > System > Advanced system settings > Control by mobile apps (then "
    "Network access, where the box has it) > Enabled, or Permissive where there is no Enabled.";

// Each case scripts the device-info answer with a control mode and a power mode, where nullopt
// leaves the element out. It then expects the block that starts with the case's first line.
// Warnings still give kCheckPassed; only a FAIL line gives kCheckFailed.
TEST(RokuCheckTest, DeviceInformation) {
  struct Case {
    const char* label;
    std::optional<std::string> mode;
    std::optional<std::string> power;
    std::vector<std::string> block;  // the mode's or the power's line and its advice
    int status;
    // Defaults to ConfirmTune=1. Only the standby case that expects the power warning overrides it
    // with "0".
    const char* confirm = "1";  // ConfirmTune
  } cases[] = {
      {"enabled", "enabled", "PowerOn", {"[ ok ] Control by mobile apps: enabled."}, kCheckPassed},
      {"permissive",
       "permissive",
       "PowerOn",
       {"[ ok ] Control by mobile apps: permissive."},
       kCheckPassed},
      {"limited",
       "limited",
       "PowerOn",
       {"[FAIL] Control by mobile apps is Limited: the Roku refuses key presses.", kMenu},
       kCheckFailed},
      {"Limited in capitals",
       "Limited",
       "PowerOn",
       {"[FAIL] Control by mobile apps is Limited: the Roku refuses key presses.", kMenu},
       kCheckFailed},
      {"disabled",
       "disabled",
       "PowerOn",
       {"[FAIL] Control by mobile apps is Disabled: the Roku refuses every command.", kMenu},
       kCheckFailed},
      {"default: what it allows differs between boxes",
       "Default",
       "PowerOn",
       {"[warn] Control by mobile apps is \"Default\": the Roku does not say whether it takes key "
        "presses.",
        "A test tune (--tune) shows whether it does; where it does not:", kMenu},
       kCheckPassed},
      {"a mode the check does not know",
       "restricted",
       "PowerOn",
       {"[warn] Control by mobile apps is \"restricted\", which may refuse key presses.", kMenu},
       kCheckPassed},
      {"not reported",
       std::nullopt,
       "PowerOn",
       {"[ ok ] Control by mobile apps: unknown (not reported by this Roku OS)."},
       kCheckPassed},
      {"standby, tunes confirmed",
       "enabled",
       "Ready",
       {"[ ok ] Power mode Ready: the Roku is on standby; a confirmed tune wakes it first."},
       kCheckPassed},
      {"off, tunes confirmed",
       "enabled",
       "PowerOff",
       {"[ ok ] Power mode PowerOff: the Roku is on standby; a confirmed tune wakes it first."},
       kCheckPassed},
      {"standby, tunes not confirmed",
       "enabled",
       "DisplayOff",
       {"[warn] Power mode DisplayOff: the Roku is not on.",
        "Turn it on before a tune, or set ConfirmTune=1, which wakes it first: keys sent while it "
        "wakes are lost."},
       kCheckPassed,
       "0"},
      {"power not reported",
       "enabled",
       std::nullopt,
       {"[ ok ] Power mode: not reported."},
       kCheckPassed},
  };
  for (const Case& c : cases) {
    Home home;
    home.network.On("GET /query/device-info", Script::Ok(DeviceInfo(c.mode, c.power)));
    // The settings give a stored AppID, the case's ConfirmTune and a SageX login, so only the
    // Roku's device lines differ from case to case.
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\nConfirmTune=" + std::string(c.confirm) +
                       "\r\n\r\n[SageX]\r\nUsername=admin\r\nPassword=" + kPassword + "\r\n";
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    // The advice lines in c.block carry no indent, so Block is compared with the advice as
    // written, without kAdviceIndent.
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
  }
}

// The name failure comes first, and the first request recorded still goes to the named host. So
// the check does not stop at that failure.
TEST(RokuCheckTest, ARokuGivenByNameFailsFirst) {
  Home home;
  const Outcome outcome = RunCheck(home, {"Roku1", "roku.example"});
  EXPECT_EQ(outcome.status, kCheckFailed);
  EXPECT_EQ(
      Block(outcome, "[FAIL] The Roku is given by the name roku.example, not by its IP address."),
      (std::vector<std::string>{
          "[FAIL] The Roku is given by the name roku.example, not by its IP address.",
          "It refuses requests that name it (HTTP 403): give its IP address, shown on the Roku "
          "under Settings > Network > About."}))
      << Dump(outcome);
  ASSERT_FALSE(home.network.Requests().empty());
  EXPECT_EQ(home.network.Requests().front().host, "roku.example");
}

// A refused connection and a stalled answer must both produce the same single failure. Exactly one
// FAIL line shows that no later Roku check adds another.
TEST(RokuCheckTest, ARokuThatDoesNotAnswerEndsTheRokuChecks) {
  for (const bool refused : {true, false}) {
    Home home;
    if (refused) {
      home.network.Refuse(kRoku);
    } else {
      home.network.On("GET /query/device-info", Script().Stall());
    }
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, kCheckFailed);
    EXPECT_EQ(Block(outcome, "[FAIL] No answer from the Roku at 127.0.0.2 on port 8060."),
              (std::vector<std::string>{"[FAIL] No answer from the Roku at 127.0.0.2 on port 8060.",
                                        "Check the IP address (Settings > Network > About on the "
                                        "Roku) and that the box is on."}))
        << Dump(outcome);
    EXPECT_EQ(Tagged(outcome, "[FAIL]").size(), 1u) << Dump(outcome);
  }
}

// Three stored serials against a box reporting YN02. With none stored, the serial line is offered.
// A stored yn02 matches despite its case, so no serial line appears. A stored YN01 warns. The box
// answers, so no discovery search may be made.
TEST(RokuCheckTest, TheSerialLineToAddWhenTheBoxAnswers) {
  struct Case {
    const char* serialLine;
    std::vector<std::string> lines;  // about the serial
  } cases[] = {
      {"",
       {"[ ok ] Serial number YN02: add the line Serial=YN02 to [Roku1] in zapline.ini, so that "
        "a run finds the box should its address change."}},
      {"Serial=yn02\r\n", {}},
      {"Serial=YN01\r\n",
       {"[warn] This Roku's serial is YN02, not the Serial=YN01 of [Roku1].",
        std::string(kAdviceIndent) +
            "Give the address of the device's own box, or put Serial=YN02 in [Roku1] if this is "
            "its box now."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serialLine);
    Home home;
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\n" + std::string(c.serialLine);
    home.network.On("GET /query/device-info",
                    Script::Ok(NamedInfo("YN02", "", "<power-mode>PowerOn</power-mode>")));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    std::vector<std::string> about;
    for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
      // Searches for "erial" so that both "Serial" and "serial" lines are caught.
      if (outcome.lines[i].find("erial") == std::string::npos) continue;
      about.push_back(outcome.lines[i]);
      // The next line is taken as the serial's advice only when it starts with the indent, and ++i
      // keeps it from being examined again.
      if (i + 1 < outcome.lines.size() && outcome.lines[i + 1].starts_with(kAdviceIndent))
        about.push_back(outcome.lines[++i]);
    }
    EXPECT_EQ(about, c.lines) << Dump(outcome);
    EXPECT_TRUE(home.network.Searches().empty());
  }
}

// Unlike Block, these expectations are raw output lines, so the advice lines here carry the
// seven-space indent. The lines are compared as a run that starts at the first expected line.
TEST(RokuCheckTest, ThePhiloAppAndTheStoredId) {
  struct Case {
    const char* label;
    std::string apps;      // the app list's answer
    std::string settings;  // the device's section
    std::vector<std::string> lines;
    int status;
  } cases[] = {
      {"stored and matching",
       sim::RokuAppList("196460"),
       "[Roku1]\r\nAppID=196460\r\n",
       {"[ ok ] Philo is installed, app ID 196460.", "[ ok ] The stored AppID 196460 is Philo's."},
       kCheckPassed},
      {"none stored",
       sim::RokuAppList("196460"),
       "",
       {"[ ok ] Philo is installed, app ID 196460.",
        "[ ok ] No AppID stored for Roku1: the first tuning run stores 196460."},
       kCheckPassed},
      {"stored one of another app",
       sim::RokuAppList("196460"),
       "[Roku1]\r\nAppID=12\r\n",
       {"[ ok ] Philo is installed, app ID 196460.",
        "[FAIL] The stored AppID 12 is not Philo's (196460).",
        "       Delete the AppID line of [Roku1] in zapline.ini: the next tuning run stores "
        "Philo's."},
       kCheckFailed},
      {"not installed",
       sim::RokuAppList(""),
       "[Roku1]\r\nAppID=196460\r\n",
       {"[FAIL] The Roku lists no Philo app.",
        "       Add Philo from the Roku's Streaming Store, then run the check again."},
       kCheckFailed},
  };
  for (const Case& c : cases) {
    Home home;
    home.files[kIni] = c.settings;
    home.network.On("GET /query/apps", Script::Ok(c.apps));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    const auto first = std::find(outcome.lines.begin(), outcome.lines.end(), c.lines.front());
    ASSERT_NE(first, outcome.lines.end()) << c.label << Dump(outcome);
    // std::min keeps the compared run inside the output, so a run cut off by the end of the output
    // compares unequal instead of reading past it.
    EXPECT_EQ(
        std::vector<std::string>(
            first, first + std::min<std::ptrdiff_t>(c.lines.size(), outcome.lines.end() - first)),
        c.lines)
        << c.label << Dump(outcome);
  }
}

// The check finds the ID that zapline itself would store, whatever the list.
TEST(RokuCheckTest, ThePhiloIdIsTheOneZaplineTakes) {
  const std::string lists[] = {
      sim::RokuAppList("196460"),
      "<apps>\n\t<app id=\"196460\" type=\"appl\" version=\"4.3.0\">Philo</app>\n</apps>\n",
      "<apps><app id=\"1\">Netflix</app><app id=\"196460\">Philo</app></apps>",
      "<apps>\n\t<app id=\"7\" version=\"1\">Philo</app>\n\t<app id=\"8\">Philo</app>\n</apps>\n",
      "<apps>\n\t<app version=\"1\">Philo</app>\n\t<app id=\"9\">Philo TV</app>\n</apps>\n",
      "<apps>\n>Philo<app id=\"5\n</apps>\n",
      "<apps>\n\t<app id=\"196 460\" type=\"appl\">Philo</app>\n</apps>\n",
      "<apps>\n\t<app id=\"196 460\">Philo</app>\n\t<app id=\"777\">Philo</app>\n</apps>\n",
  };
  for (const std::string& list : lists) {
    RecordingPlatform roku;
    roku.network.On("GET /query/apps", Script::Ok(list));
    std::string zaplines;
    {
      platform::ScopedPlatform scoped(roku);
      GetPhiloAppID(kRoku, zaplines);
    }
    Home home;
    // An empty settings file stores no AppID, so only the install line depends on the list.
    home.files[kIni] = "";
    home.network.On("GET /query/apps", Script::Ok(list));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    if (zaplines.empty()) {
      EXPECT_TRUE(Has(outcome, "[FAIL] The Roku lists no Philo app.")) << list << Dump(outcome);
    } else {
      EXPECT_TRUE(Has(outcome, "[ ok ] Philo is installed, app ID " + zaplines + "."))
          << list << Dump(outcome);
    }
  }
}

// HomeWaitTime=1234 lets the home-screen-as-app case show the wait as "1234 ms". The other cases
// only check the line for the app in front, with or without a screensaver.
TEST(RokuCheckTest, TheAppInFront) {
  struct Case {
    const char* label;
    std::string answer;
    std::string line;
  } cases[] = {
      {"the home screen", kOldHome, "[ ok ] In front: the home screen."},
      {"the home screen as an app", kNewHome,
       "[ ok ] In front: the home screen, reported as \"Roku Dynamic Menu\" (app 562859): every "
       "tune "
       "presses Home first and waits HomeWaitTime (1234 ms)."},
      {"Philo", kPhiloInFront, "[ ok ] In front: Philo (app 196460)."},
      {"another app", ActiveApp("<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>"),
       "[ ok ] In front: \"Netflix\" (app 12); a tune presses Home first."},
      {"a screensaver",
       "<active-app>\n\t<app>Roku</app>\n\t<screensaver id=\"55545\" type=\"ssvr\" "
       "version=\"2.0.1\">Default screensaver</screensaver>\n</active-app>\n",
       "[ ok ] In front: the home screen, behind the screensaver \"Default screensaver\"."},
      {"nothing named", "<active-app/>\n", "[warn] The Roku names no app in front."},
  };
  for (const Case& c : cases) {
    Home home;
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\nHomeWaitTime=1234\r\n";
    home.network.On("GET /query/active-app", Script::Ok(c.answer));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_TRUE(Has(outcome, c.line)) << c.label << Dump(outcome);
  }
}

// A guard cannot see the player of a Limited box: a warning beside the
// mode's failure, only when recordings are guarded.
TEST(RokuCheckTest, AGuardedDeviceOnALimitedBox) {
  const std::vector<std::string> warn = {
      "[warn] Recordings are guarded, but a Limited Roku does not show its player: the guard "
      "cannot see whether Philo plays.",
      kMenu};
  const struct {
    const char* mode;
    const char* guard;
    bool warns;
  } cases[] = {
      {"limited", "GuardRecording=1\r\n", true},
      {"limited", "GuardRecording=0\r\n", false},
      {"limited", "", false},
      {"enabled", "GuardRecording=1\r\n", false},
  };
  for (const auto& c : cases) {
    Home home;
    home.files[kIni] = std::string("[Roku1]\r\nAppID=196460\r\n") + c.guard;
    home.network.On("GET /query/device-info", Script::Ok(DeviceInfo(c.mode, "PowerOn")));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(Block(outcome, warn.front()), c.warns ? warn : std::vector<std::string>{})
        << c.mode << " " << c.guard << Dump(outcome);
  }
}

}  // namespace
}  // namespace zapline::testing
