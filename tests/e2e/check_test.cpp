// zapline-check against the simulator's homes, good and broken: the exit
// status, the line that names the cause, and nothing written or sent that
// a check must not write or send.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "e2e.h"
#include "sim/options.h"
#include "sim/roku_box.h"

namespace zapline::testing {
namespace {

using sim::RokuBox;
using sim::SimOptions;

// What zapline-sim plays for these options (its own command line), on a
// loopback address of its own.
class SimHome {
 public:
  explicit SimHome(const std::vector<std::string>& simOptions) {
    // A list the simulator's parser rejects throws here, before any box or peer exists, so a case
    // with a wrong option fails at once and no simulator is left half-built.
    if (!sim::ParseSimOptions(simOptions, options_)) throw std::runtime_error("a wrong sim option");
    // The box is built from the parsed Roku options before Play is given it, and Play is given the
    // Roku peer and this box together.
    box_ = std::make_unique<RokuBox>(options_.roku);
    peers_ = std::make_unique<Peers>(options_.sagePort);
    sim::Play(*peers_->roku, *box_);
    PlaySage(*peers_->sage, SimulatedInputs(options_));
    // Only when the parsed options ask for a login check does the SageTV peer get a responder that
    // can refuse a request. Without it, any login passes, which is why the wrong-login cases pass
    // their own "--sagex-login".
    if (options_.checkLogin) {
      // The responder reaches options_ through this at each request, so the user and password it
      // compares against are the ones the simulator was started with.
      peers_->sage->RespondWith([this](const ReceivedRequest& request) {
        return SageLoginRefusal(request, options_.sagexUser, options_.sagexPassword);
      });
    }
  }
  const std::string& address() const { return peers_->address(); }
  const TestPeer& roku() const { return *peers_->roku; }

 private:
  // Members are destroyed in reverse order of declaration. So peers_, whose responder reads
  // options_ through this, goes first, before box_ and options_.
  SimOptions options_;
  std::unique_ptr<RokuBox> box_;
  std::unique_ptr<Peers> peers_;
};

// A [SageX] section in CRLF lines whose user and password are the same pair kCheckedLogin hands
// the simulator, so that SageX accepts this settings file's login.
const std::string kLogin = "[SageX]\r\nUsername=admin\r\nPassword=p@ss#1\r\n";
// Simulator options that make it check logins against the pair kLogin stores. Cases that leave it
// out accept any login.
const std::vector<std::string> kCheckedLogin = {"--sagex-login", "admin:p@ss#1"};

// Takes a by value and appends b after it. For example, kCheckedLogin plus {"--recording"} gives
// the two login options followed by "--recording".
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Splits only at "\r\n", dropping the separators, and a lone "\n" stays inside its line. For
// example, "a\r\n\r\nb" gives {"a", "", "b"}, and "a\r\n" gives just {"a"}, because the loop stops
// once at reaches the end. An empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  // Once no "\r\n" is found, the substr with npos takes the rest of the text as the last line, and
  // the break ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// Keeps, in their original order, the lines that begin with tag. The test uses it to pull out the
// [FAIL] and [warn] lines.
std::vector<std::string> Tagged(const std::vector<std::string>& lines, const std::string& tag) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(tag)) found.push_back(line);
  return found;
}

// The warning expected from every check run through Wine, whose prefix has no registry key for
// SageTV's tuning plugin. The main test adds it to the expected marks only when WindowsProgram()
// holds.
const std::string kNoPluginKey =
    "[warn] No key HKLM\\SOFTWARE\\Frey Technologies\\Common\\EXEMultiTunerPlugin, neither for a "
    "64-bit SageTV nor under WOW6432Node: the tuning plugin has no command to run.";

// One run of the check against one simulated home: the simulator's options, the settings file, the
// check's arguments, and what the run must print and return.
struct Case {
  const char* label;
  std::vector<std::string> sim;  // zapline-sim's options
  std::string settings;          // zapline.ini beside the check; empty: none
  // The check's arguments; "@" stands for the simulator's address.
  std::vector<std::string> arguments;
  // The exit status the check must return. In these cases 0 means only ok and warn lines, and 1
  // means at least one FAIL.
  int status;
  // The lines that must be there, each a whole line, or its start when it
  // ends in "*"; of the [FAIL] and [warn] lines, these are all there may be.
  // "@" in them stands for the simulator's address.
  std::vector<std::string> lines;
};

std::vector<Case> Cases() {
  // A [Roku1] section from NoWaits, a blank line, then the [SageX] login. Cases that need another
  // section or key build their own string the same way.
  const std::string good = NoWaits("Roku1") + "\r\n" + kLogin;
  // The tuning device, then the simulator's address for the Roku and again for SageTV, with no
  // --tune, so the check must send no keys.
  const std::vector<std::string> watch = {"Roku1", "@", "@"};
  return {
      {"a good home",
       kCheckedLogin,
       good,
       watch,
       0,
       {"[ ok ] Control by mobile apps: enabled.", "[ ok ] The stored AppID 12345 is Philo's.",
        "[ ok ] SageX accepted the login of user admin.",
        "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home."}},
      {"a good home, tuned",
       kCheckedLogin,
       good,
       {"Roku1", "@", "--tune", "3"},
       0,
       {"[ ok ] Philo is in front and playing, *"}},
      {"a good home, tuned and confirmed",
       kCheckedLogin,
       NoWaits("Roku1") + "ConfirmTune=1\r\n\r\n" + kLogin,
       {"Roku1", "@", "--tune", "3"},
       0,
       {"[ ok ] The tune is confirmed: Philo plays channel 3."}},
      {"a good home that records",
       Plus(kCheckedLogin, {"--recording"}),
       good,
       watch,
       0,
       {"[ ok ] \"HD PVR HDMI\" records now: a watchdog run now leaves the Roku alone."}},
      {"a fresh install: no settings, the built-in login",
       {},
       "",
       watch,
       0,
       {"[ ok ] No [Roku1] section: no AppID yet, and the default waits, HomeWaitTime 2000 ms, "
        "LaunchWaitTime 5000 ms, MenuDrawWaitTime 2000 ms, MenuScrollWaitTime 150 ms, PlayWaitTime "
        "0 ms.",
        "[ ok ] No AppID stored for Roku1: the first tuning run stores 12345.",
        "[warn] The SageX login is the built-in default (user sage)."}},
      {"Control by mobile apps: Permissive",
       Plus(kCheckedLogin, {"--ecp-mode", "permissive"}),
       good,
       watch,
       0,
       {"[ ok ] Control by mobile apps: permissive."}},
      {"an older Roku OS that reports no mode",
       Plus(kCheckedLogin, {"--ecp-mode-unreported"}),
       good,
       watch,
       0,
       {"[ ok ] Control by mobile apps: unknown (not reported by this Roku OS)."}},
      {"Control by mobile apps: Limited",
       Plus(kCheckedLogin, {"--ecp-mode", "limited"}),
       good,
       watch,
       1,
       {"[FAIL] Control by mobile apps is Limited: the Roku refuses key presses.",
        "[FAIL] Asking for the installed apps: The Roku refused a remote-control command (HTTP "
        "403)."}},
      {"Control by mobile apps: Disabled",
       Plus(kCheckedLogin, {"--ecp-mode", "disabled"}),
       good,
       watch,
       1,
       {"[FAIL] Asking for its device information: The Roku refused a remote-control command (HTTP "
        "401).",
        "[FAIL] Asking for the installed apps: The Roku refused a remote-control command (HTTP "
        "401).",
        "[FAIL] Asking for the app in front: The Roku refused a remote-control command (HTTP "
        "401)."}},
      {"the home screen as app 562859",
       Plus(kCheckedLogin, {"--home-screen", "--home-app", "dynamic-menu"}),
       good,
       watch,
       0,
       {"[ ok ] In front: the home screen, reported as \"Roku Dynamic Menu\" (app 562859): every "
        "tune "
        "presses Home first and waits HomeWaitTime (0 ms)."}},
      // Each real form of the home screen, idle with a screensaver beside it.
      {"the home screen in the short form, unended, a screensaver beside it",
       Plus(kCheckedLogin,
            {"--home-screen", "--home-app", "roku-unended", "--screensaver-after", "1"}),
       good,
       watch,
       0,
       {"[ ok ] In front: the home screen, behind the screensaver \"Default screensaver\"."}},
      {"the home screen indented, a screensaver beside it",
       Plus(kCheckedLogin,
            {"--home-screen", "--home-app", "roku-indented", "--screensaver-after", "1"}),
       good,
       watch,
       0,
       {"[ ok ] In front: the home screen, behind the screensaver \"Default screensaver\"."}},
      {"the home screen as app 562859 of type home, a screensaver beside it",
       Plus(kCheckedLogin,
            {"--home-screen", "--home-app", "dynamic-menu-home", "--screensaver-after", "1"}),
       good,
       watch,
       0,
       {"[ ok ] In front: the home screen, reported as \"Roku Dynamic Menu\" (app 562859), behind "
        "the screensaver \"Default screensaver\": every tune presses Home first and waits "
        "HomeWaitTime (0 ms)."}},
      {"the box in standby",
       Plus(kCheckedLogin, {"--power-mode", "Ready"}),
       good,
       watch,
       0,
       {"[warn] Power mode Ready: the Roku is not on."}},
      {"Philo opens after the keys",
       Plus(kCheckedLogin, {"--launch-delay", "1500"}),
       good,
       {"Roku1", "@", "--tune", "2"},
       1,
       {"[FAIL] Philo was not in front and playing within 10 s of the tune: \"Philo\" (app 12345) "
        "in front, "
        "the player \"close\"."}},
      {"a wrong SageX login",
       {"--sagex-login", "admin:another"},
       good,
       watch,
       1,
       {"[FAIL] SageTV refused the SageX user name or password (HTTP 401)."}},
      {"the built-in login where SageX checks another",
       kCheckedLogin,
       NoWaits("Roku1"),
       watch,
       1,
       {"[warn] The SageX login is the built-in default (user sage).",
        "[FAIL] SageTV refused the SageX user name or password (HTTP 401)."}},
      {"a device name SageTV keeps only the letters and digits of",
       kCheckedLogin,
       NoWaits("Roku-1") + "\r\n" + kLogin,
       {"Roku-1", "@", "@"},
       1,
       {"[FAIL] No capture device input has the remote Roku-1: every watchdog run sends Home.",
        "       SageTV reports the remotes \"Roku2\" for \"HD PVR Component\", \"Roku1\" for \"HD "
        "PVR HDMI\".",
        "       Give the tuning device as SageTV names it, Roku1, in the check, the watchdog and "
        "the tuning "
        "command."}},
      {"a device SageTV does not know",
       kCheckedLogin,
       NoWaits("Roku7") + "\r\n" + kLogin,
       {"Roku7", "@", "@"},
       1,
       {"[FAIL] No capture device input has the remote Roku7: every watchdog run sends Home."}},
      {"the stored ID of another app",
       kCheckedLogin,
       NoWaits("Roku1", "2285") + "\r\n" + kLogin,
       watch,
       1,
       {"[FAIL] The stored AppID 2285 is not Philo's (12345)."}},
      {"SageX on a port of its own, in the settings",
       Plus(kCheckedLogin, {"--sage-port", "8090"}),
       good + "Port=8090\r\n",
       watch,
       0,
       {"[ ok ] SageTV at @ answers on port 8090.",
        "[ ok ] SageX accepted the login of user admin.",
        "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home."}},
      {"SageX on a port of its own, not in the settings",
       Plus(kCheckedLogin, {"--sage-port", "8090"}),
       good,
       watch,
       1,
       {"[FAIL] No answer from SageTV at @ on port 8080."}},
      {"no SageTV at that address",
       kCheckedLogin,
       good,
       {"Roku1", "@", kNowhere},
       1,
       {"[FAIL] No answer from SageTV at 127.0.99.1 on port 8080."}},
      {"no Roku at that address",
       kCheckedLogin,
       good,
       {"Roku1", kNowhere},
       1,
       {"[FAIL] No answer from the Roku at 127.0.99.1 on port 8060."}},
      {"the Roku by name",
       kCheckedLogin,
       good,
       {"Roku1", "localhost"},
       1,
       {"[FAIL] The Roku is given by the name localhost, not by its IP address."}},
  };
}

// Runs every case from Cases() against a fresh simulated home and a fresh program folder. It then
// compares the exit status, the expected lines, the full set of FAIL and warn lines, the advice
// line under each, the files left beside the program, and the Roku requests.
TEST(CheckProgramTest, TheSimulatorsHomes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    // The Roku by name must find nobody at localhost.
    const auto port = std::string(c.label) == "the Roku by name" ? LocalhostRokuPort() : nullptr;
    // A new home for each case, so the Roku requests checked at the end come from this case's run
    // alone.
    SimHome home(c.sim);
    ProgramFolder folder(Program::kCheck);
    // An empty settings string means no zapline.ini at all. That is how the fresh-install case is
    // modelled, and the later ReadFile check then expects nullopt.
    if (!c.settings.empty()) {
      folder.WriteFile("zapline.ini", c.settings);
      // As the guide keeps it: the password for its owner alone.
      ASSERT_EQ(::chmod(folder.Path("zapline.ini").c_str(), 0600), 0);
    }
    std::vector<std::string> arguments = c.arguments;
    // Only arguments that are exactly "@" are swapped for the simulator's address. kNowhere and
    // "localhost" pass through unchanged.
    for (std::string& argument : arguments)
      if (argument == "@") argument = home.address();
    // Each case is given up to 60 seconds. The delayed-launch case alone waits about 10 seconds
    // for the app to play.
    const ProgramResult result = folder.Run(arguments, std::chrono::seconds(60));
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    const std::vector<std::string> lines = SplitLines(result.output);
    std::vector<std::string> expectedMarks;
    for (std::string line : c.lines) {
      // Only the first "@" in an expected line is replaced. For example, "[FAIL] No answer from
      // SageTV at @ on port 8080." gets the address once, and a second "@" would stay literal.
      if (const std::size_t at = line.find('@'); at != std::string::npos)
        line.replace(at, 1, home.address());
      // A trailing "*" turns the line into a prefix. "[ ok ] The app is in front and playing, *"
      // would then match any line starting with the text before the star.
      const bool start = line.ends_with("*");
      const std::string text = start ? line.substr(0, line.size() - 1) : line;
      EXPECT_TRUE(std::any_of(
          lines.begin(), lines.end(),
          [&](const std::string& have) { return start ? have.starts_with(text) : have == text; }))
          << line << "\n"
          << result.output;
      // Only FAIL and warn lines go into expectedMarks, and they keep the "*" if they had one. Ok
      // lines are checked for presence alone and may appear alongside others.
      if (line.starts_with("[FAIL]") || line.starts_with("[warn]")) expectedMarks.push_back(line);
    }
    // Every check of a device whose tunes keep to the waits alone says so.
    if (c.settings.find("ConfirmTune=1") == std::string::npos) {
      expectedMarks.push_back(
          "[warn] Tunes are not confirmed: each presses its keys on the waits alone.");
    }
    // A Wine prefix holds no key of SageTV's plugin.
    if (WindowsProgram()) expectedMarks.push_back(kNoPluginKey);
    // Collects every FAIL line and then every warn line. The two lists are then sorted, so the
    // order the check prints them in does not matter, but a repeated line must be expected as many
    // times as it appears.
    std::vector<std::string> marks = Tagged(lines, "[FAIL]");
    for (const std::string& warn : Tagged(lines, "[warn]")) marks.push_back(warn);
    std::sort(marks.begin(), marks.end());
    std::sort(expectedMarks.begin(), expectedMarks.end());
    // The name-given case also cannot reach a box at localhost: that line belongs to it.
    if (std::string(c.label) == "the Roku by name") {
      expectedMarks.push_back("[FAIL] No answer from the Roku at localhost on port 8060.");
      std::sort(expectedMarks.begin(), expectedMarks.end());
    }
    EXPECT_EQ(marks, expectedMarks) << result.output;
    // Every warn and FAIL says what to do, on the line under it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with("[FAIL]") || lines[i].starts_with("[warn]")) {
        ASSERT_LT(i + 1, lines.size());
        EXPECT_TRUE(lines[i + 1].starts_with("       ")) << lines[i];
      }
    }
    // Nothing written beside it: no log, the settings as they were.
    EXPECT_FALSE(folder.Exists("zapline.log"));
    // ReadFile gives nullopt for a missing file. So the cases without settings also prove the
    // check creates no zapline.ini, and the others prove it leaves the bytes unchanged.
    EXPECT_EQ(folder.ReadFile("zapline.ini"),
              c.settings.empty() ? std::nullopt : std::optional<std::string>(c.settings));
    // No secret, no URL.
    for (const char* secret : {"p@ss", "http", "sagex", "command="}) {
      EXPECT_EQ(result.output.find(secret), std::string::npos) << secret;
    }
    // No key and no launch unless asked to tune.
    const bool tunes = std::find(arguments.begin(), arguments.end(), "--tune") != arguments.end();
    if (!tunes) {
      for (const std::string& line : home.roku().RequestLines())
        EXPECT_FALSE(line.starts_with("POST")) << line;
    }
  }
}

// With --gentuner the Roku is the one of gentuner.conf beside the check:
// the simulator's box on the remote's one line is asked, a remote given
// twice asks none.
TEST(CheckProgramTest, TheRokuOfGentunerConf) {
  // One home serves both cases, so its Roku keeps the requests of earlier runs. Each case counts
  // the requests before its run and compares afterwards.
  SimHome home(kCheckedLogin);
  // The login and ConfirmTune=1 keep this run free of the login and unconfirmed-tunes warnings.
  const std::string good = NoWaits("Roku1") + "ConfirmTune=1\r\n\r\n" + kLogin;
  struct Case {
    const char* label;
    std::string conf;  // "@" stands for the simulator's address
    int status;
    std::string line;
    // Whether the count of requests on the shared simulated Roku grew during this case's run.
    bool asked;  // whether the simulated Roku got a request
  } cases[] = {
      {"the remote's line", "# remotes\r\nDen2 127.0.99.1\r\nRoku1\t@\r\n", 0,
       "[ ok ] Line 3: gentuner tunes the remote Roku1 with the Roku at @.", true},
      {"the remote on two lines", "Roku1 @\nRoku1 127.0.99.1\n", 1,
       // The file as the program names it (under Wine, its Windows path).
       "[FAIL] * names the remote Roku1 on lines 1, 2: gentuner refuses to tune it.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the run, so the growth checked at the end comes from this case alone.
    const std::size_t before = home.roku().RequestLines().size();
    ProgramFolder folder(Program::kCheck);
    folder.WriteFile("zapline.ini", good);
    ASSERT_EQ(::chmod(folder.Path("zapline.ini").c_str(), 0600), 0);
    std::string conf = c.conf;
    // Each conf must hold an "@". With none, find returns npos and replace throws
    // std::out_of_range. Only the first "@" is replaced, which is the line naming the simulator's
    // Roku.
    conf.replace(conf.find('@'), 1, home.address());
    folder.WriteFile("gentuner.conf", conf);
    const ProgramResult result = folder.Run({"--gentuner", "Roku1"}, std::chrono::seconds(60));
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    std::string line = c.line;
    if (const std::size_t at = line.find('@'); at != std::string::npos)
      line.replace(at, 1, home.address());
    const std::vector<std::string> lines = SplitLines(result.output);
    const std::size_t star = line.find('*');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& have) {
                              return star == std::string::npos
                                         ? have == line
                                         : have.starts_with(line.substr(0, star)) &&
                                               have.ends_with(line.substr(star + 1));
                            }))
        << line << "\n"
        << result.output;
    // The remote named on one line is looked up at the simulator's address, so requests are
    // expected. The remote named twice ends with status 1 before the Roku is asked anything.
    EXPECT_EQ(home.roku().RequestLines().size() > before, c.asked) << result.output;
  }
}

// Each argument list here must be refused with status 2, nothing on standard output, and the usage
// line on standard error. Then --version must print one version line, and none of these runs may
// leave a log or a settings file behind.
TEST(CheckProgramTest, CommandLineAndVersion) {
  ProgramFolder folder(Program::kCheck);
  // These are no arguments, a device with no Roku address, a tune of channel 0, and an unknown
  // option.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                    {"Roku1"},
                                                    {"Roku1", "127.0.99.1", "--tune", "0"},
                                                    {"--bogus"}}) {
    const ProgramResult result = folder.Run(arguments);
    // The argument count is streamed on failure only to tell the four runs apart in the report.
    EXPECT_EQ(result.exitStatus, 2) << arguments.size();
    EXPECT_EQ(result.output, "");
    EXPECT_NE(
        result.errors.find("Usage:   zapline-check TuningDevice RokuIPAddress [SageTVIPAddress] "
                           "[--tune Channel]\r\n"),
        std::string::npos)
        << result.errors;
    // The "zapline-check: " prefix is required only of the native build's error output.
    if (!UnderWine()) {
      EXPECT_TRUE(result.errors.starts_with("zapline-check: ")) << result.errors;
    }
  }
  const ProgramResult version = folder.Run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // The line must be the program name, a space, three dot-separated numbers, and a CRLF, with
  // nothing before or after.
  EXPECT_TRUE(
      std::regex_match(version.output, std::regex("zapline-check [0-9]+\\.[0-9]+\\.[0-9]+\r\n")))
      << version.output;
  EXPECT_FALSE(folder.Exists("zapline.log"));
  EXPECT_FALSE(folder.Exists("zapline.ini"));
}

// Whether the user who runs the check could store the settings: asked of
// the system for that user, as nobody (the tests run as root here).
TEST(CheckProgramTest, WhetherThisUserCouldStoreTheSettings) {
  // Skipped under Wine as a whole. The skip message says where the Win32 side of the question is
  // covered.
  if (UnderWine()) {
    GTEST_SKIP()
        << "needs a user other than root, and a Wine prefix of that user; the Win32 side of "
           "the question runs under Wine in the unit tests";
  }
  // getpwnam gives nullptr when the system has no user nobody, and the test then skips rather than
  // use the pointer.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user nobody";
  struct Case {
    const char* label;
    // Whether a settings file is written beside the check before the run.
    bool file;
    bool owned;  // the file belongs to nobody
    std::string line;
  } cases[] = {
      {"a file of another user's", true, false,
       "[warn] This user may not write the settings file."},
      {"its own file, in a folder that takes no new one", true, true,
       "[ ok ] This user may write the settings file."},
      {"no file, and a folder that takes none", false, false,
       "[warn] This user may not create the settings file."},
  };
  // Each case gets its own folder, which is made read-and-list only (0555) before the run, so the
  // folder itself never lets nobody add a file.
  for (const Case& c : cases) {
    ProgramFolder folder(Program::kCheck);
    // Root writes the file, so it is root's unless the owned case gives it to nobody next.
    if (c.file) folder.WriteFile("zapline.ini", "[Roku1]\r\nAppID=12345\r\n");
    if (c.owned) {
      ASSERT_EQ(::chown(folder.Path("zapline.ini").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Only this case's runs are made as nobody's user and group, so the check answers for nobody
    // and not for the root that runs the test.
    folder.RunAs(nobody->pw_uid, nobody->pw_gid);
    ASSERT_EQ(::chmod(folder.Folder().c_str(), 0555), 0);
    // kNowhere stands in the Roku's place, as in the "no Roku at that address" case. The test
    // looks only at the line about the settings file.
    const ProgramResult result = folder.Run({"Roku1", kNowhere});
    EXPECT_NE(result.output.find(c.line + "\r\n"), std::string::npos) << c.label << "\n"
                                                                      << result.output;
    // The check must leave an existing file byte for byte as written, and must not create one
    // where there was none.
    EXPECT_EQ(folder.ReadFile("zapline.ini"),
              c.file ? std::optional<std::string>("[Roku1]\r\nAppID=12345\r\n") : std::nullopt);
  }
}

// A tuning run's store and the check's word on it are one answer, whatever
// kind of zapline.ini stands beside the programs: the run (as root, against
// the scripted box) stores the AppID it found exactly when the check, beside
// the same kind of file, says that this user may write it. The box does not
// say what is in front, so that the run ends before its waits, which are the
// defaults where the settings cannot be read.
TEST(CheckProgramTest, TheCheckAndARunAgreeOnWhetherTheSettingsAreStored) {
  // Skipped under Wine, since symbolic links and file owners are tested only in the native build.
  if (UnderWine()) GTEST_SKIP() << "Unix links and owners are the native build's case";
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr)
    GTEST_SKIP() << "needs root and a user nobody, to give a file to another user";
  // The [Roku1] section has a wait but no AppID, so a run that stores will add "AppID=12345\r\n"
  // and the search at the read can tell the cases apart.
  const std::string before = "[Roku1]\r\nHomeWaitTime=0\r\n";  // no AppID yet
  const std::string may = "[ ok ] This user may write the settings file.";
  enum class Kind {
    kPlain,
    kRootsLink,
    kNobodysLink,
    kNoWriteBits,
    kRootsHardLinked,
    kNobodysHardLinked
  };
  const struct {
    const char* label;
    Kind kind;
    bool stored;
    // Text that must appear in the check's output in addition to the may-write test. For the
    // stored cases it is the may-write line itself.
    std::string checkSays;  // besides "may write" exactly when the run stores
  } cases[] = {
      {"a plain file", Kind::kPlain, true, may},
      {"a link of root's", Kind::kRootsLink, true, may},
      {"a link of nobody's", Kind::kNobodysLink, false,
       "cannot be read.\r\n       zapline then takes every default and stores nothing"},
      {"a file nobody may write", Kind::kNoWriteBits, false,
       "[warn] This user may not write the settings file."},
      {"root's file of two names", Kind::kRootsHardLinked, true, may},
      {"nobody's file of two names", Kind::kNobodysHardLinked, false,
       "[warn] This user may not write the settings file."},
  };
  // Puts the kind of file beside the program; gives the file that holds the bytes.
  const auto make = [&](ProgramFolder& folder, Kind kind) {
    // The name the programs open is zapline.ini in the folder. The second name, settings.ini, lies
    // in the folder's parent, outside the program folder.
    const std::string link = folder.Path("zapline.ini");
    const std::string target =
        (std::filesystem::path(folder.Folder()).parent_path() / "settings.ini").string();
    // For the four kinds without a symbolic link, zapline.ini itself holds the bytes and is
    // returned.
    if (kind != Kind::kRootsLink && kind != Kind::kNobodysLink) {
      folder.WriteFile("zapline.ini", before);
      if (kind == Kind::kNoWriteBits) {
        EXPECT_EQ(::chmod(link.c_str(), 0444), 0);
      }
      if (kind == Kind::kRootsHardLinked || kind == Kind::kNobodysHardLinked)
        std::filesystem::create_hard_link(link, target);
      if (kind == Kind::kNobodysHardLinked) {
        EXPECT_EQ(::chown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
      return link;
    }
    // For the two link kinds, the bytes go into settings.ini and zapline.ini becomes a symbolic
    // link to it. The target is returned, since the program's writes would land there.
    std::ofstream(target, std::ios::binary) << before;
    std::filesystem::create_symlink(target, link);
    if (kind == Kind::kNobodysLink) {
      // lchown changes the owner of the link itself, not of settings.ini, which stays root's.
      EXPECT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    return target;
  };
  // Reads the whole file as bytes, giving an empty string if it cannot be opened.
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A scripted Roku peer that answers the app list with 12345 and the app in front with an empty
    // reply, and is given nothing else.
    Peers peers;
    peers.roku->On("GET /query/apps", Reply::Ok(RokuAppList("12345")));
    peers.roku->On("GET /query/active-app", Reply::Raw(""));
    ProgramFolder run("program");
    const std::string settings = make(run, c.kind);
    // A tuning run of device Roku1 to channel 1 against the scripted peer must end with status 0
    // in every case, whether or not it stores the AppID.
    EXPECT_EQ(run.Run({"Roku1", "1", peers.address()}).exitStatus, 0);
    // This reads the file that make returned, so for the link kinds it sees settings.ini, the
    // place a write through the link would reach.
    const bool stored = read(settings).find("AppID=12345\r\n") != std::string::npos;
    EXPECT_EQ(stored, c.stored) << read(settings);
    // The run made exactly these two requests, in this order, and pressed no keys.
    EXPECT_EQ(Targets(*peers.roku),
              (std::vector<std::string>{"GET /query/apps", "GET /query/active-app"}));

    // The check gets the same kind of settings file in a folder of the same name, so it judges the
    // same arrangement the run just met.
    ProgramFolder check(Program::kCheck, "program");
    make(check, c.kind);
    const std::string output = check.Run({"Roku1", kNowhere}).output;
    // The may-write line must appear exactly when the run stored. This is the agreement the test
    // is about.
    EXPECT_EQ(output.find(may + "\r\n") != std::string::npos, stored) << output;
    EXPECT_NE(output.find(c.checkSays), std::string::npos) << output;
  }
}

// Who may change the programs that root or SageTV's account runs, and who
// may read the password beside them: asked of the system, for the folder
// the check lies in. The ownership case gives a program to nobody, so it
// needs root.
TEST(CheckProgramTest, TheProgramsFolder) {
  // getpwnam may give nullptr. The owner cases below then never run, so nobody is dereferenced
  // only when asRoot holds.
  const passwd* nobody = ::getpwnam("nobody");
  const bool asRoot = ::geteuid() == 0 && nobody != nullptr;
  enum class Change { kNone, kFolderMode, kProgramOwner, kSettingsMode, kFolderAboveOwner };
  const struct {
    const char* label;
    Change change;
    int status;
    // Whether the case is also checked for the Windows build, which is looked at only by the start
    // of its line.
    bool windowsToo;  // Wine gives every account the rights of a Unix mode's "others"
    // Whole lines; "@" stands for the folder without its last "/", "^" for
    // the folder above it.
    std::vector<std::string> lines;
  } cases[] = {
      {"root's folder at 0700, a program at 0755, the settings at 0600",
       Change::kNone,
       0,
       false,
       {"[ ok ] Only root and this account may change the programs' folder @/ and its programs "
        "(zapline-check).",
        "[ ok ] This account may list the programs' folder and run its programs.",
        "[ ok ] Not every account may read the settings file (mode 0600)."}},
      {"the folder at 0777",
       Change::kFolderMode,
       1,
       true,
       {"[FAIL] The programs' folder @/ (mode 0777): its group may write it; every account may "
        "write it, so another account may replace what root or SageTV runs.",
        "       sudo chmod 755 @"}},
      {"a program of nobody's",
       Change::kProgramOwner,
       1,
       false,
       {"[FAIL] The program @/zapline-check (mode 0755): it belongs to uid " +
            std::to_string(nobody != nullptr ? nobody->pw_uid : 0) +
            ", not root, so another account may replace what root or SageTV runs.",
        "       sudo chown root:root @/zapline-check"}},
      {"the folder above of nobody's",
       Change::kFolderAboveOwner,
       1,
       false,
       {"[FAIL] The folder ^/ above the programs' folder (mode 0700): it belongs to uid " +
            std::to_string(nobody != nullptr ? nobody->pw_uid : 0) +
            ", not root, so another account may put another folder in its place.",
        "       sudo chown root:root ^"}},
      {"the settings at 0644",
       Change::kSettingsMode,
       0,
       true,
       {"[warn] Every account may read the settings file (mode 0644), which holds the SageX "
        "password.",
        "       sudo chmod 600 @/zapline.ini"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The two owner cases need chown to nobody, so they are passed over unless the test runs as
    // root with a user nobody, and never under Wine.
    const bool owners = c.change == Change::kProgramOwner || c.change == Change::kFolderAboveOwner;
    if (owners && (!asRoot || UnderWine())) continue;
    SimHome home(kCheckedLogin);
    ProgramFolder folder(Program::kCheck, "program");
    const std::string above = std::filesystem::path(folder.Folder()).parent_path().string();
    // The folder above is first set to 0700 so that only the case that gives it to nobody changes
    // it.
    ASSERT_EQ(::chmod(above.c_str(), 0700), 0);
    if (c.change == Change::kFolderAboveOwner) {
      ASSERT_EQ(::chown(above.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    folder.WriteFile("zapline.ini", NoWaits("Roku1") + "ConfirmTune=1\r\n\r\n" + kLogin);
    // The settings are 0600 except in the read-by-all case, which must warn but still end with
    // status 0.
    ASSERT_EQ(::chmod(folder.Path("zapline.ini").c_str(),
                      c.change == Change::kSettingsMode ? 0644 : 0600),
              0);
    // The folder is 0777 only in its own case. Every other case keeps it at 0700, so an open
    // folder cannot cause another case's failure.
    ASSERT_EQ(::chmod(folder.Folder().c_str(), c.change == Change::kFolderMode ? 0777 : 0700), 0);
    ASSERT_EQ(::chmod(folder.ProgramPath().c_str(), 0755), 0);
    if (c.change == Change::kProgramOwner) {
      ASSERT_EQ(::chown(folder.ProgramPath().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // The simulator's address is given as both the Roku and SageTV, so only the folder, program,
    // and settings lines can fail or warn.
    const ProgramResult result = folder.Run({"Roku1", home.address(), home.address()});
    // Keeps the folder removable, whatever the case made of it.
    ::chmod(folder.Folder().c_str(), 0700);
    // The Windows build checks only the two mode cases: its exit status and one line that must
    // start right after a newline.
    if (WindowsProgram()) {
      // The Windows lines name the folder by its Windows path; only the
      // mode's cases have a Windows meaning.
      if (!c.windowsToo) continue;
      EXPECT_EQ(result.exitStatus, c.status) << result.output;
      const std::string start = c.change == Change::kFolderMode
                                    ? "[FAIL] The programs' folder "
                                    : "[warn] Every account may read the settings file (";
      EXPECT_NE(result.output.find("\n" + start), std::string::npos) << result.output;
      continue;
    }
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    const std::vector<std::string> lines = SplitLines(result.output);
    for (std::string line : c.lines) {
      // Every "@" and "^" is replaced, unlike the single replacement in the main test. For
      // example, "sudo chmod 755 @" becomes that command with the folder's path.
      for (std::size_t at = line.find('@'); at != std::string::npos; at = line.find('@'))
        line.replace(at, 1, folder.Folder());
      for (std::size_t at = line.find('^'); at != std::string::npos; at = line.find('^'))
        line.replace(at, 1, above);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                          << result.output;
    }
    // A case of no change fails nothing and warns of nothing.
    if (c.change == Change::kNone) {
      EXPECT_EQ(Tagged(lines, "[FAIL]"), std::vector<std::string>{}) << result.output;
      EXPECT_EQ(Tagged(lines, "[warn]"), std::vector<std::string>{}) << result.output;
    }
  }
  // The test is reported as skipped after the other cases have run whenever the owner cases could
  // not run.
  if (!asRoot || UnderWine())
    GTEST_SKIP() << "the case of a program of nobody's needs root, a user nobody and Unix owners";
}

}  // namespace
}  // namespace zapline::testing
