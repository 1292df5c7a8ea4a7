/*
 * Tests the folder check in two layers: the rules WhoElseMayChange and EveryoneMayRead against
 * hand-made AccessFacts, and CheckFolder end to end against Facts. Facts is a fake platform whose
 * files come from a map and whose two registry views come from two fields. Posix and Windows build
 * facts for each system. Each end-to-end case starts from a locked folder, overrides some paths
 * and compares the captured console text. The blank-path test instead searches the output for one
 * fix line, to see that a path holding a blank is quoted for the right shell.
 */
#include "check/folder_check.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "support/recording_platform.h"

namespace zapline {
namespace {

using platform::AccessFacts;
using platform::KeyAccess;
using testing::RecordingPlatform;

// Builds existing POSIX facts. A root-owned file counts as the running user's own too, so only a
// non-root owner needs ownerIsThisUser passed in to pass. mayReadAndRun is on, so runnable stays
// true unless a case turns it off.
AccessFacts Posix(std::uint32_t owner, std::uint32_t mode, bool ownerIsThisUser = false) {
  AccessFacts facts;
  facts.exists = true;
  facts.hasMode = true;
  facts.owner = owner;
  facts.mode = mode;
  facts.ownerIsThisUser = ownerIsThisUser || owner == 0;
  facts.mayReadAndRun = true;
  return facts;
}

// Builds existing Windows facts and leaves hasMode at its default, which the Windows cases read as
// having no mode, so only the broad writers and readers decide.
AccessFacts Windows(std::vector<std::string> writers, std::vector<std::string> readers = {}) {
  AccessFacts facts;
  facts.exists = true;
  facts.broadWriters = std::move(writers);
  facts.broadReaders = std::move(readers);
  facts.mayReadAndRun = true;
  return facts;
}

// Each case checks the clauses and their order. The running user's own uid-1000 file passes,
// another user's fails, and uid 99 at 0777 gives owner, group and others in that order.
TEST(FolderRuleTest, WhoElseMayChangeAProgramOrItsFolder) {
  const struct {
    const char* label;
    AccessFacts facts;
    std::vector<std::string> clauses;
  } cases[] = {
      {"root's, 0755", Posix(0, 0755), {}},
      {"root's, 0700", Posix(0, 0700), {}},
      {"another user's", Posix(1000, 0755), {"it belongs to uid 1000, not root"}},
      {"the running user's own", Posix(1000, 0755, true), {}},
      {"writable by its group", Posix(0, 0775), {"its group may write it"}},
      {"writable by others", Posix(0, 0757), {"every account may write it"}},
      {"another user's, writable by all",
       Posix(99, 0777),
       {"it belongs to uid 99, not root", "its group may write it", "every account may write it"}},
      {"Windows, no broad group may change it", Windows({}, {"Users"}), {}},
      {"Windows, Users and Everyone may change it",
       Windows({"Users", "Everyone"}),
       {"Users and Everyone may change it"}},
      {"Windows, three groups",
       Windows({"Users", "Authenticated Users", "Everyone"}),
       {"Users, Authenticated Users and Everyone may change it"}},
      {"not there", AccessFacts{}, {}},
  };
  // The label names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(WhoElseMayChange(c.facts), c.clauses) << c.label;
}

// 0640 lets the group read but not others, so it stays false; 0604 is true by the others' bit
// alone.
TEST(FolderRuleTest, EveryoneMayReadTheSettings) {
  const struct {
    const char* label;
    AccessFacts facts;
    bool everyone;
  } cases[] = {
      {"0644", Posix(0, 0644), true},
      {"0600", Posix(0, 0600), false},
      {"0640", Posix(0, 0640), false},
      {"0604", Posix(0, 0604), true},
      {"Windows, Users may read it", Windows({}, {"Users"}), true},
      {"Windows, no broad group may read it", Windows({}), false},
      {"not there", AccessFacts{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(EveryoneMayRead(c.facts), c.everyone) << c.label;
}

// A system whose files and registry are what the test says.
class Facts : public RecordingPlatform {
 public:
  explicit Facts(std::string executable) : executable_(std::move(executable)) {}
  std::string ExecutablePath() override { return executable_; }
  // Paths absent from files come back as default facts, which read as missing; that is how every
  // folder above the programs' folder and every absent program is seen.
  AccessFacts InspectAccess(const std::string& path) override {
    const auto found = files.find(path);
    return found == files.end() ? AccessFacts{} : found->second;
  }
  // Every call must ask for the plugin's key, and view32 picks the WOW6432Node answer.
  KeyAccess OpenKeyFully(const std::string& key, bool view32) override {
    EXPECT_EQ(key, kPluginKey);
    return view32 ? key32 : key64;
  }
  // Keyed by the exact strings CheckFolder builds, trailing separators included, so
  // "/opt/zapline/" and "/opt/zapline" are different entries.
  std::map<std::string, AccessFacts> files;
  // kNoRegistry by default, so the POSIX cases end the registry check at once.
  KeyAccess key64 = KeyAccess::kNoRegistry;
  KeyAccess key32 = KeyAccess::kNoRegistry;

 private:
  std::string executable_;
};

// Installs facts as the platform for the scope and points the settings file at zapline.ini beside
// the executable; FolderPart is given both separators, so the same helper serves both systems. It
// returns the console text the recording platform captured.
std::string Checked(Facts& facts) {
  Report report;
  const platform::ScopedPlatform scoped(facts);
  const std::string settings =
      std::string(platform::FolderPart(facts.ExecutablePath(), "/\\")) + "zapline.ini";
  CheckFolder(settings, report);
  return facts.Console();
}

// Every case starts from root's 0755 folder, two root-owned programs and the settings at 0600,
// which uid 99 owns but which count as this user's; the case's own facts are swapped in after.
TEST(FolderCheckTest, LinuxFolders) {
  // The two lines a locked folder gives; gentuner and zapline-sim are absent from the base, so
  // only two programs are named.
  const std::string okFolder =
      "[ ok ] Only root and this account may change the programs' folder /opt/zapline/ and its "
      "programs (zapline, zapline-check).\r\n"
      "[ ok ] This account may list the programs' folder and run its programs.\r\n";
  const struct {
    const char* label;
    std::map<std::string, AccessFacts> changed;
    std::string output;
  } cases[] = {
      {"root's at 0755, the settings at 0600",
       {},
       okFolder + "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      {"the settings at 0644",
       {{"/opt/zapline/zapline.ini", Posix(99, 0644, true)}},
       okFolder +
           "[warn] Every account may read the settings file (mode 0644), which holds the SageX "
           "password.\r\n"
           "       sudo chmod 600 /opt/zapline/zapline.ini\r\n"},
      {"the folder writable by all",
       {{"/opt/zapline/", Posix(0, 0777)}},
       "[FAIL] The programs' folder /opt/zapline/ (mode 0777): its group may write it; every "
       "account may write it, so another account may replace what root or SageTV runs.\r\n"
       "       sudo chmod 755 /opt/zapline\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      {"a program of another user's, group-writable",
       {{"/opt/zapline/zapline", Posix(1000, 0775)}},
       "[FAIL] The program /opt/zapline/zapline (mode 0775): it belongs to uid 1000, not root; its "
       "group may write it, so another account may replace what root or SageTV runs.\r\n"
       "       sudo chown root:root /opt/zapline/zapline && sudo chmod 755 "
       "/opt/zapline/zapline\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      // Whoever may change a folder above may put another folder in its
      // place; a sticky one keeps others' entries.
      {"a folder above of another user's",
       {{"/opt/", Posix(1000, 0755)}},
       "[FAIL] The folder /opt/ above the programs' folder (mode 0755): it belongs to uid 1000, "
       "not root, so another account may put another folder in its place.\r\n"
       "       sudo chown root:root /opt\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      {"the root writable by all, and by the group",
       {{"/", Posix(0, 0777)}},
       "[FAIL] The folder / above the programs' folder (mode 0777): its group may write it; "
       "every account may write it, so another account may put another folder in its "
       "place.\r\n"
       "       sudo chmod 755 /\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      {"folders above, root's, one shared and sticky",
       {{"/opt/", Posix(0, 01777)}, {"/", Posix(0, 0755)}},
       okFolder + "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      {"folders above, the sticky one another user's",
       {{"/opt/", Posix(1000, 01777)}},
       "[FAIL] The folder /opt/ above the programs' folder (mode 1777): it belongs to uid 1000, "
       "not root, so another account may put another folder in its place.\r\n"
       "       sudo chown root:root /opt\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[ ok ] Not every account may read the settings file (mode 0600).\r\n"},
      {"gentuner beside them, and no settings",
       {{"/opt/zapline/gentuner", Posix(0, 0755)}, {"/opt/zapline/zapline.ini", AccessFacts{}}},
       "[ ok ] Only root and this account may change the programs' folder /opt/zapline/ and its "
       "programs (zapline, zapline-check, gentuner).\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Facts for each case keeps one case's overrides out of the next.
    Facts facts("/opt/zapline/zapline-check");
    facts.files = {{"/opt/zapline/", Posix(0, 0755)},
                   {"/opt/zapline/zapline", Posix(0, 0755)},
                   {"/opt/zapline/zapline-check", Posix(0, 0755)},
                   {"/opt/zapline/zapline.ini", Posix(99, 0600, true)}};
    // Overrides replace or add entries; an AccessFacts{} override makes a file missing, as the
    // last case does with the settings, which drops the settings line.
    for (const auto& [path, changed] : c.changed) facts.files[path] = changed;
    // The output is compared whole, line order included.
    EXPECT_EQ(Checked(facts), c.output);
  }
}

// The Windows base lets Users read the folder, which counts only for reading, so the folder
// passes. The programs get ".exe" from the executable's own name.
TEST(FolderCheckTest, WindowsFoldersAndThePluginsKey) {
  // The key as the report prints it, with the HKLM prefix that CheckRegistry adds.
  const std::string key = "HKLM\\SOFTWARE\\Frey Technologies\\Common\\EXEMultiTunerPlugin";
  // Windows facts have no mode, so the settings line ends at "file" with no mode in brackets.
  const std::string okFolder =
      "[ ok ] Neither Users, Authenticated Users nor Everyone may change the programs' folder "
      "C:\\zapline\\ and its programs (zapline.exe, zapline-check.exe).\r\n"
      "[ ok ] This account may list the programs' folder and run its programs.\r\n"
      "[ ok ] Not every account may read the settings file.\r\n";
  const struct {
    const char* label;
    std::map<std::string, AccessFacts> changed;
    KeyAccess key64;
    KeyAccess key32;
    std::string output;
  } cases[] = {
      {"locked, the key open to this account",
       {},
       KeyAccess::kFull,
       KeyAccess::kMissing,
       okFolder + "[ ok ] This account may open the plugin's key with full access, as the plugin "
                  "does.\r\n"},
      {"Authenticated Users may change the folder",
       {{"C:\\zapline\\", Windows({"Authenticated Users"}, {"Users"})}},
       KeyAccess::kMissing,
       KeyAccess::kFull,
       "[FAIL] The programs' folder C:\\zapline\\: Authenticated Users may change it, so another "
       "account may replace what SYSTEM or SageTV runs.\r\n"
       "       In an administrator's Command Prompt, keep it to SYSTEM and Administrators "
       "(docs/windows.md, step 2): icacls C:\\zapline /inheritance:r /grant:r "
       "*S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[ ok ] Not every account may read the settings file.\r\n"
       "[ ok ] This account may open the plugin's key (WOW6432Node, a 32-bit SageTV) with full "
       "access, as the plugin does.\r\n"},
      {"Users may read the settings, the key refused",
       {{"C:\\zapline\\zapline.ini", Windows({}, {"Users"})}},
       KeyAccess::kDenied,
       KeyAccess::kMissing,
       "[ ok ] Neither Users, Authenticated Users nor Everyone may change the programs' folder "
       "C:\\zapline\\ and its programs (zapline.exe, zapline-check.exe).\r\n"
       "[ ok ] This account may list the programs' folder and run its programs.\r\n"
       "[warn] Every account may read the settings file (Users), which holds the SageX "
       "password.\r\n"
       "       In an administrator's Command Prompt, let it take the locked folder's permissions "
       "alone: icacls C:\\zapline\\zapline.ini /reset\r\n"
       "[warn] This account may not open the plugin's key with full access: the plugin, run as "
       "this account, tunes nothing.\r\n"
       "       The check speaks for the account it runs as: run it as SageTV's service account, "
       "or give that account Full Control on " +
           key + " (docs/windows.md, SageTV must run as a service).\r\n"},
      {"no key in either view, a program this account may not run",
       {{"C:\\zapline\\zapline.exe",
         [] {
           // An immediately called lambda builds, inside the case's initializer, facts that differ
           // from Windows({}) in one field; one program this account may not run fails the whole
           // runnable line.
           AccessFacts facts = Windows({});
           facts.mayReadAndRun = false;
           return facts;
         }()}},
       KeyAccess::kMissing,
       KeyAccess::kMissing,
       "[ ok ] Neither Users, Authenticated Users nor Everyone may change the programs' folder "
       "C:\\zapline\\ and its programs (zapline.exe, zapline-check.exe).\r\n"
       "[FAIL] This account may not list the programs' folder C:\\zapline\\ or run a program in "
       "it.\r\n"
       "       Give SageTV's account Read & Execute: icacls C:\\zapline /grant "
       "\"%account%:(OI)(CI)RX\" (docs/windows.md)\r\n"
       "[ ok ] Not every account may read the settings file.\r\n"
       "[warn] No key " +
           key +
           ", neither for a 64-bit SageTV nor under WOW6432Node: the tuning plugin has no "
           "command to run.\r\n"
           "       Set the plugin's command value as docs/windows.md says, then run the check "
           "again.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Facts facts("C:\\zapline\\zapline-check.exe");
    facts.files = {{"C:\\zapline\\", Windows({}, {"Users"})},
                   {"C:\\zapline\\zapline.exe", Windows({})},
                   {"C:\\zapline\\zapline-check.exe", Windows({})},
                   {"C:\\zapline\\zapline.ini", Windows({})}};
    for (const auto& [path, changed] : c.changed) facts.files[path] = changed;
    // Both key views come from the case: a kMissing view adds no line, and both missing give the
    // single warning instead.
    facts.key64 = c.key64;
    facts.key32 = c.key32;
    EXPECT_EQ(Checked(facts), c.output);
  }
}

// A path with a blank stands quoted in the fix, as the system's shell
// takes it (POSIX in single quotes, Windows in double ones); one without
// stands bare.
TEST(FolderCheckBlankTest, AFixQuotesAPathWithABlank) {
  const struct {
    const char* label;
    const char* executable;
    std::map<std::string, AccessFacts> files;
    const char* fix;  // a whole line of the output, after its indent
  } cases[] = {
      {"a POSIX folder that every account may write",
       "/opt/my tools/zapline-check",
       {{"/opt/my tools/", Posix(0, 0777)}},
       "sudo chmod 755 '/opt/my tools'"},
      {"POSIX settings every account may read",
       "/opt/my tools/zapline-check",
       {{"/opt/my tools/zapline.ini", Posix(99, 0644, true)}},
       "sudo chmod 600 '/opt/my tools/zapline.ini'"},
      {"a POSIX program of another user's",
       "/opt/my tools/zapline-check",
       {{"/opt/my tools/zapline", Posix(1000, 0755)}},
       "sudo chown root:root '/opt/my tools/zapline'"},
      {"a POSIX folder above",
       "/opt/my tools/zapline/zapline-check",
       {{"/opt/my tools/", Posix(1000, 0755)}},
       "sudo chown root:root '/opt/my tools'"},
      {"a POSIX folder this account may not list",
       "/opt/my tools/zapline-check",
       {{"/opt/my tools/",
         [] {
           // Only the folder is unrunnable here; its fix names the folder in single quotes,
           // followed by "and each program in it".
           AccessFacts facts = Posix(0, 0755);
           facts.mayReadAndRun = false;
           return facts;
         }()}},
       "sudo chmod 755 '/opt/my tools' and each program in it"},
      {"a Windows folder this account may not list",
       "C:\\Program Files\\zapline\\zapline-check.exe",
       {{"C:\\Program Files\\zapline\\zapline.exe",
         [] {
           // On Windows an unrunnable program still yields a fix naming the folder, in double
           // quotes because it holds a blank.
           AccessFacts facts = Windows({});
           facts.mayReadAndRun = false;
           return facts;
         }()}},
       "Give SageTV's account Read & Execute: icacls \"C:\\Program Files\\zapline\" /grant "
       "\"%account%:(OI)(CI)RX\" (docs/windows.md)"},
      {"a POSIX folder without a blank",
       "/opt/tools/zapline-check",
       {{"/opt/tools/", Posix(0, 0777)}},
       "sudo chmod 755 /opt/tools"},
      {"a Windows folder others may change",
       "C:\\Program Files\\zapline\\zapline-check.exe",
       {{"C:\\Program Files\\zapline\\", Windows({"Users"})}},
       "In an administrator's Command Prompt, keep it to SYSTEM and Administrators "
       "(docs/windows.md, step 2): icacls \"C:\\Program Files\\zapline\" /inheritance:r /grant:r "
       "*S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F"},
      {"Windows settings every account may read",
       "C:\\Program Files\\zapline\\zapline-check.exe",
       {{"C:\\Program Files\\zapline\\zapline.ini", Windows({}, {"Users"})}},
       "In an administrator's Command Prompt, let it take the locked folder's permissions alone: "
       "icacls \"C:\\Program Files\\zapline\\zapline.ini\" /reset"},
  };
  // Each case builds its own locked base around its executable's folder before applying its
  // overrides.
  for (const auto& c : cases) {
    Facts facts(c.executable);
    const std::string folder(platform::FolderPart(c.executable, "/\\"));
    // A leading slash marks POSIX and a drive letter marks Windows.
    const bool posix = folder.front() == '/';
    // The empty name stands for the folder itself; the others are two programs and the settings.
    // Programs get ".exe" on Windows, but the folder and the settings do not. POSIX gets 0755 for
    // the folder and programs and 0600 for the settings, and the Windows folder is readable by
    // Users.
    for (const std::string name : {"", "zapline", "zapline-check", "zapline.ini"}) {
      const std::string file =
          posix || name.empty() || name == "zapline.ini" ? name : name + ".exe";
      facts.files[folder + file] =
          posix ? Posix(0, name == "zapline.ini" ? 0600 : 0755)
                : Windows({}, name.empty() ? std::vector<std::string>{"Users"}
                                           : std::vector<std::string>{});
    }
    // In "a POSIX folder above" the executable lies in "/opt/my tools/zapline/", so the override
    // lands on a folder above and its fix comes from the walk over the folders above.
    for (const auto& [path, changed] : c.files) facts.files[path] = changed;
    const std::string output = Checked(facts);
    // The fix is matched between the previous line's end and its own, after the seven-space
    // indent, so any other lines may surround it; a failure prints the whole output.
    EXPECT_NE(output.find("\r\n       " + std::string(c.fix) + "\r\n"), std::string::npos)
        << c.label << "\n"
        << output;
  }
}

}  // namespace
}  // namespace zapline
