/*
 * Exercises reading and writing of the settings file through LoadConfig, SaveConfig and the other
 * readers of config.h, against an in-memory disk whose counting platform records each path read,
 * stored and written. Load fills a Loaded from the file, and Save writes one back as a tuning save
 * (any channel above 0) or a watchdog save (channel 0). The table tests put a file, load it, save
 * it and compare the whole resulting bytes. That fixes how user-written text is normalised, which
 * lines survive and which defaults apply. Further tests pin store counts, an unreadable file,
 * device names that can name no section, option bounds and where the file lies.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/platform.h"
#include "support/settings_test_support.h"

namespace zapline {
namespace {

using settings_test::CountingPlatform;
using settings_test::Crlf;
using settings_test::InMemory;

// What LoadConfig gives; the member initialisers are what an empty file
// gives.
struct Loaded {
  // These defaults mirror kWaitSettings and the default SageX login, so a change there must be
  // made here too.
  std::string AppID = {};
  std::uint16_t HomeWaitTime = 2000;
  std::uint16_t LaunchWaitTime = 5000;
  std::uint16_t MenuDrawWaitTime = 2000;
  std::uint16_t MenuScrollWaitTime = 150;
  std::uint16_t PlayWaitTime = 0;
  std::string SageXUser = "sage";
  std::string SageXPass = "wuxo";
  // The defaulted comparison covers every field, so one EXPECT_EQ checks a whole load.
  bool operator==(const Loaded&) const = default;
};

// Found by googletest to print a Loaded in failure messages, field by field.
void PrintTo(const Loaded& v, std::ostream* out) {
  *out << "{AppID \"" << v.AppID << "\", waits " << v.HomeWaitTime << ' ' << v.LaunchWaitTime << ' '
       << v.MenuDrawWaitTime << ' ' << v.MenuScrollWaitTime << ' ' << v.PlayWaitTime << ", user \""
       << v.SageXUser << "\", password \"" << v.SageXPass << "\"}";
}

Loaded Load(const std::string& path, const std::string& device) {
  // Start from values that no setting gives, so that every field must be
  // filled.
  Loaded v{"unset", 1, 1, 1, 1, 1, "unset", "unset"};
  // Goes through the overload that takes a path, so the in-memory disk's path is used and not
  // ConfigFile().
  LoadConfig(path, device, v.AppID, v.HomeWaitTime, v.LaunchWaitTime, v.MenuDrawWaitTime,
             v.MenuScrollWaitTime, v.PlayWaitTime, v.SageXUser, v.SageXPass);
  return v;
}

void Save(const std::string& path, const std::string& device, std::uint16_t channel,
          const Loaded& v) {
  SaveConfig(path, device, channel, v.AppID, v.HomeWaitTime, v.LaunchWaitTime, v.MenuDrawWaitTime,
             v.MenuScrollWaitTime, v.PlayWaitTime, v.SageXUser);
}

// Any value above 0 takes SaveConfig's branch that stores the app ID and the five waits.
constexpr std::uint16_t kTuning = 3;
// Channel 0 takes the branch that stores only the SageX Username.
constexpr std::uint16_t kWatchdog = 0;

// The five wait lines in kWaitSettings order, as a tuning save adds them when the section lacks
// them.
const std::string kDefaultWaits =
    Crlf({"HomeWaitTime=2000", "LaunchWaitTime=5000", "MenuDrawWaitTime=2000",
          "MenuScrollWaitTime=150", "PlayWaitTime=0"});

class ConfigTest : public ::testing::Test {
 protected:
  // Declared before path_ so that it is built first: path_ copies disk_.path in its initialiser.
  InMemory disk_;
  const std::string path_ = disk_.path;
};

TEST_F(ConfigTest, FreshInstallTuningThenWatchdog) {
  Loaded v = Load(path_, "Roku1");
  EXPECT_EQ(v, Loaded{});
  // The load only reads, and a missing file gives every default.
  EXPECT_FALSE(disk_.Exists()) << "reading creates no file";

  v.AppID = "12345";  // as the Roku reports it
  Save(path_, "Roku1", kTuning, v);
  const std::string afterTuning =
      "[Roku1]\r\n"
      "AppID=12345\r\n"
      "HomeWaitTime=2000\r\n"
      "LaunchWaitTime=5000\r\n"
      "MenuDrawWaitTime=2000\r\n"
      "MenuScrollWaitTime=150\r\n"
      "PlayWaitTime=0\r\n";
  // A missing section is created with the device's name as given, then the app ID and the waits in
  // kWaitSettings order.
  EXPECT_EQ(disk_.Get(), afterTuning);
  // 125 = 9 for the header line plus 13, 19, 21, 23, 24 and 16 for the six key lines, each ending
  // in CR LF.
  EXPECT_EQ(disk_.Get().size(), 125u);

  v = Load(path_, "Roku1");
  EXPECT_EQ(v, Loaded{.AppID = "12345"});
  // A watchdog save finds no SageX section, so it adds one holding the default user name.
  Save(path_, "Roku1", kWatchdog, v);
  const std::string afterWatchdog = afterTuning +
                                    "\r\n"
                                    "[SageX]\r\n"
                                    "Username=sage\r\n";
  EXPECT_EQ(disk_.Get(), afterWatchdog);
  // 151 = 125 + 2 for the blank line before the new section + 9 for its header + 15 for its
  // Username line.
  EXPECT_EQ(disk_.Get().size(), 151u);
}

// Each case fixes what a load takes from a user-written file and the exact bytes the next save
// leaves. Section and key names match in any letter case but keep their spelling, and blanks
// around = go. A ; starts a comment only at a line's start, and matching quotes come off. Numbers
// outside 0..65535, or texts that are no numbers, take defaults. Prefixed number forms are read
// and rewritten in decimal, and texts are cut to 255 bytes on reading.
TEST_F(ConfigTest, NormalisationOfWhatTheUserWrote) {
  const struct {
    const char* label;
    std::string device;
    std::string before;
    // Fields a case does not name keep Loaded's defaults, so {.AppID = "555"} means every other
    // value is its default.
    Loaded read;
    // Picks which SaveConfig branch writes, so the after text differs from before only in the
    // device's keys or only in the SageX Username.
    std::uint16_t channel;
    // The file after the save, with every line end CR LF. Other sections, comment lines and
    // unknown keys stay in place. A tuning save rewrites the first of each key in the first
    // matching section and adds missing waits at that section's end. An unusable value is
    // overwritten with its default, because the save writes what the load gave.
    std::string after;
  } cases[] = {
      {"lower-case header is the device's, and keeps its spelling",
       "Roku1",
       Crlf({"[roku1]", "AppID=555"}),
       {.AppID = "555"},
       kTuning,
       Crlf({"[roku1]", "AppID=555"}) + kDefaultWaits},
      {"upper-case SAGEX is the SageX section",
       "Roku1",
       Crlf({"[SAGEX]", "Username=bob", "Password=pw"}),
       {.SageXUser = "bob", .SageXPass = "pw"},
       kWatchdog,
       Crlf({"[SAGEX]", "Username=bob", "Password=pw"})},
      {"key letter case is folded and kept",
       "Roku1",
       Crlf({"[Roku1]", "apPID=777"}),
       {.AppID = "777"},
       kTuning,
       Crlf({"[Roku1]", "apPID=777"}) + kDefaultWaits},
      {"blanks around = go",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime = 3000"}),
       {.AppID = "12345", .HomeWaitTime = 3000},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=3000", "LaunchWaitTime=5000",
             "MenuDrawWaitTime=2000", "MenuScrollWaitTime=150", "PlayWaitTime=0"})},
      {"; after a value belongs to it",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=3000 ; slower box"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"# starts no comment",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", "#HomeWaitTime=3000"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345", "#HomeWaitTime=3000"}) + kDefaultWaits},
      {"; starts a comment",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", ";HomeWaitTime=3000"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345", ";HomeWaitTime=3000"}) + kDefaultWaits},
      {"hex forms and the largest wait",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=$7D0", "LaunchWaitTime=0x7d0",
             "MenuDrawWaitTime=65535", "MenuScrollWaitTime=&3720", "PlayWaitTime=+02000"}),
       {.AppID = "12345",
        .HomeWaitTime = 2000,
        .LaunchWaitTime = 2000,
        .MenuDrawWaitTime = 65535,
        .MenuScrollWaitTime = 2000,
        .PlayWaitTime = 2000},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=2000", "LaunchWaitTime=2000",
             "MenuDrawWaitTime=65535", "MenuScrollWaitTime=2000", "PlayWaitTime=2000"})},
      {"numbers outside 0..65535 take their defaults",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=65536", "LaunchWaitTime=-1",
             "MenuDrawWaitTime=$FFFFFFFF", "MenuScrollWaitTime=2147483648",
             "PlayWaitTime=-$10000"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"texts that are no numbers take their defaults",
       "Roku1",
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=2 000", "LaunchWaitTime=5000ms",
             "MenuDrawWaitTime=7D0", "MenuScrollWaitTime=", "PlayWaitTime=2,000"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"double quotes come off a user name",
       "Roku1",
       Crlf({"[SageX]", "Username=\"sage\""}),
       {},
       kWatchdog,
       Crlf({"[SageX]", "Username=sage"})},
      {"single quotes come off an app ID",
       "Roku1",
       Crlf({"[Roku1]", "AppID='12345'"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"a lone double quote stays",
       "Roku1",
       Crlf({"[Roku1]", "AppID=\""}),
       {.AppID = "\""},
       kTuning,
       Crlf({"[Roku1]", "AppID=\""}) + kDefaultWaits},
      {"the first of two sections is read and saved",
       "Roku1",
       Crlf({"[Roku1]", "AppID=1", "[Roku1]", "AppID=2", "HomeWaitTime=3000"}),
       {.AppID = "1"},
       kTuning,
       Crlf({"[Roku1]", "AppID=1"}) + kDefaultWaits +
           Crlf({"", "[Roku1]", "AppID=2", "HomeWaitTime=3000"})},
      {"the first of two keys is read and saved",
       "Roku1",
       Crlf({"[Roku1]", "AppID=1", "HomeWaitTime=0", "HomeWaitTime=3000"}),
       {.AppID = "1", .HomeWaitTime = 0},
       kTuning,
       Crlf({"[Roku1]", "AppID=1", "HomeWaitTime=0", "HomeWaitTime=3000", "LaunchWaitTime=5000",
             "MenuDrawWaitTime=2000", "MenuScrollWaitTime=150", "PlayWaitTime=0"})},
      {"the byte-order mark stays in front",
       "Roku1",
       "\xEF\xBB\xBF" + Crlf({"[Roku1]", "AppID=12345"}),
       {.AppID = "12345"},
       kTuning,
       "\xEF\xBB\xBF" + Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"LF-only line ends become CR LF",
       "Roku1",
       "[Roku1]\nAppID=12345\nHomeWaitTime=3000\n\n[SageX]\nUsername=bob\n",
       {.AppID = "12345", .HomeWaitTime = 3000, .SageXUser = "bob"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=3000", "LaunchWaitTime=5000",
             "MenuDrawWaitTime=2000", "MenuScrollWaitTime=150", "PlayWaitTime=0", "", "[SageX]",
             "Username=bob"})},
      {"CR-only line ends become CR LF",
       "Roku1",
       "[Roku1]\rAppID=12345\rHomeWaitTime=3000\r\r[SageX]\rUsername=bob",
       {.AppID = "12345", .HomeWaitTime = 3000, .SageXUser = "bob"},
       kWatchdog,
       Crlf({"[Roku1]", "AppID=12345", "HomeWaitTime=3000", "", "[SageX]", "Username=bob"})},
      {"a header with text after it is no header",
       "Roku1",
       Crlf({"[Roku0]", "AppID=1", "[Roku1] ; living room", "AppID=12345"}),
       {},
       kTuning,
       Crlf({"[Roku0]", "AppID=1", "=[Roku1] ; living room", "AppID=12345", "", "[Roku1]",
             "AppID="}) +
           kDefaultWaits},
      {"lines above the first header are lost",
       "Roku1",
       Crlf({"AppID=1", "[Roku1]", "AppID=12345"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"lines above the first header stay after a comment",
       "Roku1",
       Crlf({"; my boxes", "AppID=1", "", "[Roku1]", "AppID=12345"}),
       {.AppID = "12345"},
       kTuning,
       Crlf({"; my boxes", "AppID=1", "[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"a device named SageX shares the section",
       "sagex",
       Crlf({"[SageX]", "Username=bob", "Password=pw", "AppID=12345"}),
       {.AppID = "12345", .SageXUser = "bob", .SageXPass = "pw"},
       kTuning,
       Crlf({"[SageX]", "Username=bob", "Password=pw", "AppID=12345"}) + kDefaultWaits},
      {"the Password line survives a watchdog save",
       "Roku1",
       Crlf({"[SageX]", "Password = \"p w\"", "Other=1"}),
       {.SageXPass = "p w"},
       kWatchdog,
       Crlf({"[SageX]", "Password=\"p w\"", "Other=1", "Username=sage"})},
      {"the Password line survives a tuning save",
       "Roku1",
       Crlf({"[SageX]", "Password=pw", "[Roku1]", "AppID=12345"}),
       {.AppID = "12345", .SageXPass = "pw"},
       kTuning,
       Crlf({"[SageX]", "Password=pw", "", "[Roku1]", "AppID=12345"}) + kDefaultWaits},
      {"an empty Username stays empty",
       "Roku1",
       Crlf({"[SageX]", "Username="}),
       {.SageXUser = ""},
       kWatchdog,
       Crlf({"[SageX]", "Username="})},
      {"other devices, comments and keys stay in place",
       "Roku2",
       Crlf({"[Roku1]", "AppID=1", "; spare box", "Extra=x", "", "", "[Roku2]", "lonely", "AppID=2",
             "[Other]"}),
       {.AppID = "2"},
       kTuning,
       Crlf({"[Roku1]", "AppID=1", "; spare box", "Extra=x", "", "[Roku2]", "=lonely", "AppID=2"}) +
           kDefaultWaits + Crlf({"", "[Other]"})},
      {"long texts are cut to 255 bytes",
       "Roku1",
       Crlf({"[Roku1]", "AppID=" + std::string(300, '7'), "[SageX]",
             "Username=" + std::string(256, 'u'), "Password=" + std::string(300, 'p')}),
       {.AppID = std::string(255, '7'),
        .SageXUser = std::string(255, 'u'),
        .SageXPass = std::string(255, 'p')},
       kTuning,
       Crlf({"[Roku1]", "AppID=" + std::string(255, '7')}) + kDefaultWaits +
           Crlf({"", "[SageX]", "Username=" + std::string(256, 'u'),
                 "Password=" + std::string(300, 'p')})},
  };
  // Each case gets its own disk, so it starts from before with no earlier case's writes or counts.
  for (const auto& c : cases) {
    InMemory disk;
    disk.Put(c.before);
    // Loading with the case's device name checks how sections are matched, including a device
    // named like the SageX section.
    const Loaded read = Load(disk.path, c.device);
    EXPECT_EQ(read, c.read) << c.label;
    // The save passes on exactly what was read, so whatever the load normalised or defaulted is
    // what gets written.
    Save(disk.path, c.device, c.channel, read);
    EXPECT_EQ(disk.Get(), c.after) << c.label;
  }
}

TEST_F(ConfigTest, TuningSaveStoresSixTimesAndWatchdogSaveOnce) {
  CountingPlatform& counting = disk_.counting;
  // Channel 1 is enough for the tuning branch: six stores, one for the app ID and one for each
  // wait.
  Save(path_, "Roku1", 1, Loaded{.AppID = "12345"});
  // Read once to open it; each store over the file as it stands compares
  // before it writes.
  EXPECT_EQ(counting.readPaths, std::vector<std::string>(6, path_));
  EXPECT_EQ(counting.storedPaths, std::vector<std::string>(6, path_));
  EXPECT_EQ(counting.writtenPaths, std::vector<std::string>(6, path_));

  // Cleared so the watchdog save's counts stand alone.
  counting.readPaths.clear();
  counting.storedPaths.clear();
  counting.writtenPaths.clear();
  Save(path_, "Roku1", kWatchdog, Loaded{.SageXUser = "bob"});
  // The watchdog save makes a single store, of Username, and stores no password.
  EXPECT_EQ(counting.readPaths, std::vector<std::string>(2, path_));
  EXPECT_EQ(counting.storedPaths, std::vector<std::string>{path_});
  EXPECT_EQ(counting.writtenPaths, std::vector<std::string>{path_});
  // The watchdog save left the first save's section as it was and added the SageX section after a
  // blank line.
  EXPECT_EQ(disk_.Get(), Crlf({"[Roku1]", "AppID=12345"}) + kDefaultWaits +
                             Crlf({"", "[SageX]", "Username=bob"}));
}

// LoadSerial follows the same reading rules: names match in any letter case and blanks around the
// value go. A Serial in another section is not taken, and an empty value or an empty file gives
// "". Neither kind of save stores Serial, so it survives both.
TEST_F(ConfigTest, SerialIsReadByTheSettingsRulesAndKeptByEveryStore) {
  struct Case {
    const char* device;
    std::string file;
    const char* serial;
  };
  const Case cases[] = {
      {"Roku1", Crlf({"[Roku1]", "Serial=YN00AB123456"}), "YN00AB123456"},
      // Section and key names in any case, blanks around the value.
      {"roku1", Crlf({"[ROKU1]", "serial = X1 "}), "X1"},
      {"Roku1", Crlf({"[Roku2]", "Serial=X2", "[Roku1]", "AppID=1"}), ""},
      {"Roku1", Crlf({"[Roku1]", "Serial="}), ""},
      {"Roku1", "", ""},
  };
  for (const Case& c : cases) {
    // The cases have no labels, so the file text tags any failure.
    SCOPED_TRACE(c.file);
    // Put replaces the shared disk's contents for each case.
    disk_.Put(c.file);
    EXPECT_EQ(LoadSerial(path_, c.device), c.serial);
  }
  disk_.Put(Crlf({"[Roku1]", "Serial=YN00AB123456"}));
  Save(path_, "Roku1", kTuning, Loaded{.AppID = "12345"});
  Save(path_, "Roku1", kWatchdog, Loaded{.SageXUser = "bob"});
  EXPECT_EQ(LoadSerial(path_, "Roku1"), "YN00AB123456");
}

TEST_F(ConfigTest, AnUnreadableFileGivesDefaultsAndIsNeverWritten) {
  const std::string before = Crlf(
      {"[Roku1]", "AppID=12345", "HomeWaitTime=3000", "[SageX]", "Username=bob", "Password=pw"});
  disk_.Put(before);
  // Every read now fails, so SettingsFile::Open gets an empty document and the stores refuse to
  // write.
  disk_.faults.failReads = true;

  // The defaults come back even though the file holds values for Roku1 and SageX.
  EXPECT_EQ(Load(path_, "Roku1"), Loaded{});
  Save(path_, "Roku1", kTuning, Loaded{.AppID = "999"});
  Save(path_, "Roku1", kWatchdog, Loaded{.SageXUser = "eve"});
  // 3 = the load's read plus one read per save. The refused stores read nothing more and store
  // nothing.
  EXPECT_EQ(disk_.counting.readPaths.size(), 3u);
  EXPECT_TRUE(disk_.counting.storedPaths.empty());
  EXPECT_EQ(disk_.Get(), before);
}

// A device name beginning with ; or holding a CR or LF cannot name a section. Loads give defaults
// even though the file holds a [;Roku1] section and a [Roku1] section. Tuning saves store nothing,
// while watchdog saves still store the SageX Username once.
TEST_F(ConfigTest, DeviceNamesThatCannotNameASectionStoreNothing) {
  const std::string before = Crlf({"[;Roku1]", "AppID=9", "", "[Roku1]", "AppID=8"});
  const struct {
    const char* label;
    std::string device;
  } cases[] = {
      {"begins with ;", ";Roku1"},
      {"holds a CR", "Roku1\rx"},
      {"holds an LF", "Roku1\nx"},
      {"ends in CR LF", "Roku1\r\n"},
  };
  for (const auto& c : cases) {
    // Restored for each case, because the watchdog save below adds a SageX section.
    disk_.Put(before);
    CountingPlatform& counting = disk_.counting;
    counting.storedPaths.clear();
    // For the CR and LF names, the defaults show that no [Roku1] section is matched by a part of
    // the name.
    EXPECT_EQ(Load(path_, c.device), Loaded{}) << c.label;
    Save(path_, c.device, kTuning, Loaded{.AppID = "12345"});
    EXPECT_TRUE(counting.storedPaths.empty()) << c.label;
    EXPECT_EQ(disk_.Get(), before) << c.label;
    // The SageX section does not depend on the device's name.
    Save(path_, c.device, kWatchdog, Loaded{});
    EXPECT_EQ(counting.storedPaths.size(), 1u) << c.label;
    EXPECT_EQ(disk_.Get(), before + Crlf({"", "[SageX]", "Username=sage"})) << c.label;
  }
}

// ConfirmTune is on for a nonzero number and off for empty, 0 or a text that is no number.
// ConfirmWaitTime takes 0..65535, and TuneRetries 0..kMostTuneRetries. 65536, 4 and -1 take the
// defaults 30000 and 1. The device is named "roku1" against the header [Roku1] to show that
// section matching ignores letter case.
TEST_F(ConfigTest, TheTuneOptionsAndTheirBounds) {
  const struct {
    const char* lines;  // of [Roku1]
    bool confirm;
    std::uint16_t waitMs;
    std::uint16_t retries;
  } cases[] = {
      {"", false, 30000, 1},
      {"ConfirmTune=\r\n", false, 30000, 1},
      {"ConfirmTune=0\r\n", false, 30000, 1},
      {"ConfirmTune=1\r\n", true, 30000, 1},
      {"ConfirmTune=yes\r\n", false, 30000, 1},  // no number: off
      {"ConfirmWaitTime=0\r\nTuneRetries=0\r\n", false, 0, 0},
      {"ConfirmWaitTime=65535\r\nTuneRetries=3\r\n", false, 65535, 3},
      {"ConfirmWaitTime=65536\r\nTuneRetries=4\r\n", false, 30000, 1},
      {"ConfirmWaitTime=-1\r\nTuneRetries=-1\r\n", false, 30000, 1},
  };
  for (const auto& c : cases) {
    disk_.Put(std::string("[Roku1]\r\n") + c.lines);
    const TuneOptions options = LoadTuneOptions(path_, "roku1");
    EXPECT_EQ(options.ConfirmTune, c.confirm) << c.lines;
    EXPECT_EQ(options.ConfirmWaitTime, c.waitMs) << c.lines;
    EXPECT_EQ(options.TuneRetries, c.retries) << c.lines;
  }
  // Only ever read: a tuning save leaves them as they stand.
  disk_.Put("[Roku1]\r\nConfirmTune=1\r\nTuneRetries=9\r\n");
  // TuneRetries=9 is outside the bounds but stays, because a tuning save stores neither option.
  SaveConfig(path_, "Roku1", kTuning, "12345", 1, 2, 3, 4, 5, "sage");
  // The two lines are still adjacent, so the save added its keys after them rather than between
  // them.
  EXPECT_NE(disk_.Get().find("ConfirmTune=1\r\nTuneRetries=9\r\n"), std::string::npos)
      << disk_.Get();
}

// The port takes 1..65535. Otherwise the default 8080 applies and unusable holds the section's
// text. A missing key gives nullopt, but an empty value gives "", because the key is there. A
// quoted prefixed form is read like any other number. A Port in a device's section is ignored.
TEST_F(ConfigTest, TheSageXPortAndItsBounds) {
  const struct {
    std::string file;
    std::uint16_t port;
    std::optional<std::string> unusable;
  } cases[] = {
      {"", 8080, std::nullopt},
      {Crlf({"[SageX]", "Username=sage"}), 8080, std::nullopt},
      {Crlf({"[SageX]", "Port=8090"}), 8090, std::nullopt},
      // Section and key in any case, a number as every setting reads one.
      {Crlf({"[sagex]", "port = \"$1F9A\""}), 8090, std::nullopt},
      {Crlf({"[SageX]", "Port=1"}), 1, std::nullopt},
      {Crlf({"[SageX]", "Port=65535"}), 65535, std::nullopt},
      {Crlf({"[SageX]", "Port=0"}), 8080, "0"},
      {Crlf({"[SageX]", "Port=65536"}), 8080, "65536"},
      {Crlf({"[SageX]", "Port=-8090"}), 8080, "-8090"},
      {Crlf({"[SageX]", "Port=http"}), 8080, "http"},
      {Crlf({"[SageX]", "Port="}), 8080, ""},
      // The device's section holds no SageX port.
      {Crlf({"[Roku1]", "Port=8090"}), 8080, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    disk_.Put(c.file);
    const NumberReading reading = ReadSageXPort(path_);
    EXPECT_EQ(reading.value, c.port);
    EXPECT_EQ(reading.unusable, c.unusable);
  }
  // Only ever read: the watchdog's save keeps it as it stands.
  disk_.Put(Crlf({"[SageX]", "Port=0x"}));
  Save(path_, "Roku1", kWatchdog, Loaded{.SageXUser = "bob"});
  EXPECT_EQ(disk_.Get(), Crlf({"[SageX]", "Port=0x", "Username=bob"}));
}

// GuardLookTime takes 0..65535, GuardRetuneTime 60..86400 and GuardChannel 1..65535; out-of-range
// values give 15000, 600 and 0. GuardRetunedAt is read as text of up to 18 digits. That admits
// 4102444800, which exceeds a 32-bit number, while a minus sign, other characters or 19 digits
// give nullopt.
TEST_F(ConfigTest, TheGuardOptionsAndTheirBounds) {
  const struct {
    const char* lines;  // of [Roku1]
    bool guard;
    std::uint16_t lookMs;
    std::uint32_t retuneSeconds;
    std::uint16_t channel;
    std::optional<std::int64_t> retunedAt;
  } cases[] = {
      {"", false, 15000, 600, 0, std::nullopt},
      {"GuardRecording=\r\n", false, 15000, 600, 0, std::nullopt},
      {"GuardRecording=0\r\n", false, 15000, 600, 0, std::nullopt},
      {"GuardRecording=1\r\n", true, 15000, 600, 0, std::nullopt},
      {"GuardRecording=yes\r\n", false, 15000, 600, 0, std::nullopt},  // no number: off
      {"GuardLookTime=0\r\nGuardRetuneTime=60\r\nGuardChannel=1\r\n", false, 0, 60, 1,
       std::nullopt},
      {"GuardLookTime=65535\r\nGuardRetuneTime=86400\r\nGuardChannel=65535\r\n", false, 65535,
       86400, 65535, std::nullopt},
      {"GuardLookTime=65536\r\nGuardRetuneTime=86401\r\nGuardChannel=65536\r\n", false, 15000, 600,
       0, std::nullopt},
      {"GuardLookTime=-1\r\nGuardRetuneTime=59\r\nGuardChannel=-1\r\n", false, 15000, 600, 0,
       std::nullopt},
      {"GuardRetunedAt=1797562043\r\n", false, 15000, 600, 0, 1797562043},
      // Past what a 32-bit number holds, as the seconds will be after 2038.
      {"GuardRetunedAt=4102444800\r\n", false, 15000, 600, 0, 4102444800},
      {"GuardRetunedAt=17975x\r\n", false, 15000, 600, 0, std::nullopt},
      {"GuardRetunedAt=-5\r\n", false, 15000, 600, 0, std::nullopt},
      {"GuardRetunedAt=1234567890123456789\r\n", false, 15000, 600, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    disk_.Put(std::string("[Roku1]\r\n") + c.lines);
    const GuardOptions options = LoadGuardOptions(path_, "roku1");
    EXPECT_EQ(options.GuardRecording, c.guard) << c.lines;
    EXPECT_EQ(options.GuardLookTime, c.lookMs) << c.lines;
    EXPECT_EQ(options.GuardRetuneTime, c.retuneSeconds) << c.lines;
    EXPECT_EQ(options.GuardChannel, c.channel) << c.lines;
    EXPECT_EQ(options.GuardRetunedAt, c.retunedAt) << c.lines;
  }
  // The two stores write their key in the device's section, in place.
  disk_.Put("[Roku1]\r\nGuardChannel=3\r\nAppID=1\r\n\r\n[SageX]\r\nUsername=sage\r\n");
  // GuardChannel=3 is replaced in place, in the section named [Roku1], although the device is
  // given as "roku1".
  StoreGuardChannel(path_, "roku1", 12);
  // GuardRetunedAt was absent, so it goes at the end of [Roku1], before the blank line and
  // [SageX].
  StoreGuardRetune(path_, "Roku1", 4102444800);
  EXPECT_EQ(disk_.Get(),
            "[Roku1]\r\nGuardChannel=12\r\nAppID=1\r\nGuardRetunedAt=4102444800\r\n\r\n[SageX]"
            "\r\nUsername=sage\r\n");
}

// ConfigFile is the executable's folder part followed by "zapline.ini". No folder part, or an
// empty path, gives the bare file name.
TEST(ConfigFileTest, TheSettingsLieBesideTheExecutable) {
  // The folder part runs up to and including the last "\\", "/" or ":".
  const struct {
    const char* executable;
    std::string settings;
  } cases[] = {
      {"C:\\zapline\\zapline.exe", "C:\\zapline\\zapline.ini"},
      {"/opt/zapline/zapline", "/opt/zapline/zapline.ini"},
      {"C:zapline.exe", "C:zapline.ini"},
      {"a/b\\c:d/e\\f.exe", "a/b\\c:d/e\\zapline.ini"},
      {"/opt/my tools/zap:line", "/opt/my tools/zap:zapline.ini"},
      {"\\\\server\\share\\z.exe", "\\\\server\\share\\zapline.ini"},
      {"zapline", "zapline.ini"},  // no folder part
      {"", "zapline.ini"},         // the system could not say
      {"/", "/zapline.ini"},
  };
  // Nothing is found, and nothing is written.
  class Beside : public CountingPlatform {
   public:
    using CountingPlatform::CountingPlatform;
    std::string executable;
    // Supplies the case's executable path to ConfigFile.
    std::string ExecutablePath() override { return executable; }
    // Records each read and reports the file as not found, so loads give defaults and each read
    // shows which path was asked for.
    platform::ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
      readPaths.push_back(path);
      contents.clear();
      return platform::ReadStatus::kNotFound;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    testing::MemoryPlatform memory;
    testing::FaultyPlatform faults(memory);
    // Writes fail, so the saves below leave nothing behind.
    faults.failWrites = true;
    Beside counting(faults);
    counting.executable = c.executable;
    // Installs the counting platform for this case, so ConfigFile and the overloads without a path
    // go through it.
    platform::ScopedPlatform scoped(counting);
    EXPECT_EQ(ConfigFile(), c.settings);

    Loaded v;
    // The overload without a path reads ConfigFile(), and a file not found gives Loaded's
    // defaults.
    LoadConfig("Roku1", v.AppID, v.HomeWaitTime, v.LaunchWaitTime, v.MenuDrawWaitTime,
               v.MenuScrollWaitTime, v.PlayWaitTime, v.SageXUser, v.SageXPass);
    EXPECT_EQ(v, Loaded{});
    // One tuning save (channel 1) and one watchdog save (channel 0), both at ConfigFile().
    SaveConfig("Roku1", 1, "12345", 1, 2, 3, 4, 5, "bob");
    SaveConfig("Roku1", 0, "12345", 1, 2, 3, 4, 5, "bob");
    // 3 = the load's read plus one read per save, all at the computed path.
    EXPECT_EQ(counting.readPaths, std::vector<std::string>(3, c.settings));
    // 7 = the tuning save's six stores plus the watchdog save's one.
    EXPECT_EQ(counting.storedPaths, std::vector<std::string>(7, c.settings));
    // No write is recorded.
    EXPECT_TRUE(counting.writtenPaths.empty());
  }
}

}  // namespace
}  // namespace zapline
