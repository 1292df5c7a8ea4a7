// The settings file and the log as they are found on real machines: FIFOs
// and devices in their place, symbolic links, permission bits, folders the
// user may not write, long paths, and temporary files that killed runs left.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "e2e.h"

namespace zapline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tuning run's settings as the user spaced them; a save writes them back
// without the blanks, so that the test sees whether the file was written.
const std::string kSpaced =
    "[Roku1]\r\nAppID = 12345\r\nHomeWaitTime = 0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\n"
    "MenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n";
const std::string kSaved = NoWaits("Roku1");
const std::string kTuned =
    Lines({"<t>  Roku active app ID is Roku", "<t>  Launching Philo app on Roku1",
           "<t>  Tuning channel 1 on Roku1"});
// The active app's line goes to standard output only.
const std::string kTunedLog =
    Lines({"<t>  Launching Philo app on Roku1", "<t>  Tuning channel 1 on Roku1"});

struct Stat {
  struct stat info {};
  bool ok = false;
  explicit Stat(const std::string& path) : ok(::lstat(path.c_str(), &info) == 0) {}
};

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The program and the lock file its runs take turns by, and `more`.
std::set<std::string> Plain(const ProgramFolder& folder, std::set<std::string> more = {}) {
  more.insert(fs::path(folder.ProgramPath()).filename().string());
  more.insert("zapline.lock");
  return more;
}

// A user whom permissions bind: nobody when the tests run as root, who then
// runs the program; the present user otherwise. Null when neither works.
const passwd* Unprivileged(ProgramFolder& folder) {
  if (::geteuid() != 0) return ::getpwuid(::geteuid());
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody != nullptr) folder.RunAs(nobody->pw_uid, nobody->pw_gid);
  return nobody;
}

void Own(const std::string& path, const passwd* user) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path;
  }
}

// ---- Nothing that is not a regular file is opened as one ----------------------

// A FIFO's open waits for its other end, and a read for bytes that never
// come: the run would hang before any request. The watchdog run reads the
// settings twice (load and save), and saves because nothing records.
TEST(FileKindsTest, AFifoAsSettingsOrLogNeverHangsTheRun) {
  const struct {
    const char* label;
    const char* fifo;
    int otherEnd;  // held open by the test, or -1
  } cases[] = {
      {"settings, nobody at the other end", "zapline.ini", -1},
      {"settings, a writer that never writes", "zapline.ini", O_RDWR},
      {"log, nobody reading", "zapline.log", -1},
      {"log, someone reading", "zapline.log", O_RDONLY},
  };
  const std::string line =
      "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
      "\"home\" command.\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Peers peers;
    PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
    ProgramFolder folder;
    const std::string fifo = folder.Path(c.fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const int other = c.otherEnd < 0 ? -1 : ::open(fifo.c_str(), c.otherEnd | O_NONBLOCK);
    const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()}, 30s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(Unstamped(result.output), line);
    // No AppID from the settings (none in any row): the Roku is asked for it.
    EXPECT_EQ(Targets(*peers.roku),
              (std::vector<std::string>{"GET /query/apps", "POST /keypress/Home"}));
    EXPECT_TRUE(S_ISFIFO(Stat(fifo).info.st_mode));
    if (other >= 0) {
      char byte;
      EXPECT_LE(::read(other, &byte, 1), 0) << "the run wrote into the FIFO";
      ::close(other);
    }
    if (std::string(c.fifo) == "zapline.ini") {
      // Read as unreadable: the defaults, and nothing saved.
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), line);
      EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
    } else {
      EXPECT_EQ(folder.ReadFile("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
    }
  }
}

TEST(FileKindsTest, SettingsThatAreALinkToADeviceGiveTheDefaults) {
  // /dev/zero never ends: read whole, it exhausted the memory.
  Peers peers;
  PlayRoku(*peers.roku, "", "Roku");
  ProgramFolder folder;
  fs::create_symlink("/dev/zero", folder.Path("zapline.ini"));
  const ProgramResult result = folder.Run({"Roku1", "3", peers.address()}, 30s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n");  // no AppID read
  EXPECT_EQ(Targets(*peers.roku), std::vector<std::string>{"GET /query/apps"});
  EXPECT_EQ(fs::read_symlink(folder.Path("zapline.ini")), "/dev/zero");
}

// ---- The file keeps its identity ---------------------------------------------------

TEST(FileKindsTest, ASymbolicLinkIsFollowedAndItsTargetReplaced) {
  const struct {
    const char* label;
    bool absolute;
  } cases[] = {{"relative link", false}, {"absolute link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    ProgramFolder folder("program");
    const std::string shared = (fs::path(folder.Folder()).parent_path() / "shared").string();
    fs::create_directory(shared);
    const std::string target = shared + "/settings.ini";
    std::ofstream(target, std::ios::binary) << kSpaced;
    const std::string pointsTo = c.absolute ? target : "../shared/settings.ini";
    fs::create_symlink(pointsTo, folder.Path("zapline.ini"));

    const ProgramResult result = folder.Run({"Roku1", "1", peers.address()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(Unstamped(result.output), kTuned);
    EXPECT_TRUE(fs::is_symlink(folder.Path("zapline.ini")));
    EXPECT_EQ(fs::read_symlink(folder.Path("zapline.ini")), pointsTo);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kSaved);
    EXPECT_EQ(Names(shared), std::set<std::string>{"settings.ini"});
    EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
  }
}

TEST(FileKindsTest, PermissionBitsAndOwnerStay) {
  if (UnderWine())
    GTEST_SKIP() << "Unix permission bits are the native build's case; Windows attributes are kept "
                    "in the Win32 unit tests";
  const passwd* nobody = ::getpwnam("nobody");
  const group* video = ::getgrnam("video");
  const gid_t kVideo = video != nullptr ? video->gr_gid : 44;  // Debian's
  const struct {
    const char* label;
    mode_t mode;
    bool otherOwner;  // the file belongs to nobody (when the tests run as root)
    bool otherGroup;  // root's file of the group video (when the tests run as root)
  } cases[] = {
      {"0640", 0640, false, false},
      {"0600", 0600, false, false},
      {"0664", 0664, false, false},
      {"0640, another owner", 0640, true, false},
      {"0640, root's of the group video", 0640, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.otherOwner && (::geteuid() != 0 || nobody == nullptr)) {
      std::cout << "[ NOTE     ] " << c.label << ": not run (needs root and a user nobody)\n";
      continue;
    }
    if (c.otherGroup && ::geteuid() != 0) {
      std::cout << "[ NOTE     ] " << c.label << ": not run (needs root)\n";
      continue;
    }
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", kSpaced);
    const std::string path = folder.Path("zapline.ini");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.otherOwner) Own(path, nobody);
    if (c.otherGroup) {
      ASSERT_EQ(::chown(path.c_str(), 0, kVideo), 0);
    }
    const Stat before(path);
    EXPECT_EQ(folder.Run({"Roku1", "1", peers.address()}).exitStatus, 0);
    EXPECT_EQ(folder.ReadFile("zapline.ini"), kSaved);
    const Stat after(path);
    EXPECT_EQ(after.info.st_mode & 07777, c.mode);
    EXPECT_EQ(after.info.st_uid, before.info.st_uid);
    EXPECT_EQ(after.info.st_gid, before.info.st_gid);
    if (c.otherGroup) {
      EXPECT_EQ(after.info.st_gid, kVideo);
    }
    EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
  }
}

// ---- Folders and files the user may not write --------------------------------------

TEST(FileKindsTest, AFolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
  if (UnderWine())
    GTEST_SKIP()
        << "needs the program run as a user other than root, which would need a Wine prefix of "
           "that "
           "user; the rule (a refused temporary file means a rewrite in place) runs under Wine in "
           "the unit tests through the seam";
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  const passwd* user = Unprivileged(folder);
  if (user == nullptr)
    GTEST_SKIP() << "no unprivileged user to run the program as (root, and no user nobody)";
  folder.WriteFile("zapline.ini", kSpaced);
  folder.WriteFile("zapline.log", "");
  folder.WriteFile("zapline.lock", "");  // made beforehand, as the guide makes it
  ASSERT_EQ(::chmod(folder.Path("zapline.lock").c_str(), 0600), 0);
  for (const char* name : {"zapline.ini", "zapline.log", "zapline.lock"}) {
    Own(folder.Path(name), user);
  }
  const ino_t inode = Stat(folder.Path("zapline.ini")).info.st_ino;
  ASSERT_EQ(::chmod(folder.Folder().c_str(), 0555), 0);  // no new file in it

  const ProgramResult result = folder.Run({"Roku1", "1", peers.address()});
  ::chmod(folder.Folder().c_str(), 0755);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(Unstamped(result.output), kTuned);
  EXPECT_EQ(folder.ReadFile("zapline.ini"), kSaved);
  EXPECT_EQ(Stat(folder.Path("zapline.ini")).info.st_ino, inode);
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), kTunedLog);
  EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
}

TEST(FileKindsTest, AReadOnlySettingsFileIsNotWritten) {
  const struct {
    const char* label;
    mode_t mode;
    bool unprivileged;  // the program runs as a user who may not write it
  } cases[] = {
      {"nobody may write it", 0444, false},
      {"only its owner may write it, and the run is someone else's", 0644, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", kSpaced);
    folder.WriteFile("zapline.log", "");
    if (c.unprivileged) {
      if (UnderWine() || ::geteuid() != 0) {
        std::cout << "[ NOTE     ] " << c.label << ": not run (needs root, natively)\n";
        continue;
      }
      const passwd* user = Unprivileged(folder);
      if (user == nullptr) {
        std::cout << "[ NOTE     ] " << c.label << ": not run (no user nobody)\n";
        continue;
      }
      Own(folder.Path("zapline.log"), user);
      // The folder would let that user put another file in its place.
      ASSERT_EQ(::chmod(folder.Folder().c_str(), 0777), 0);
    }
    ASSERT_EQ(::chmod(folder.Path("zapline.ini").c_str(), c.mode), 0);
    const Stat before(folder.Path("zapline.ini"));
    const ProgramResult result = folder.Run({"Roku1", "1", peers.address()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(Unstamped(result.output), kTuned);
    EXPECT_EQ(folder.ReadFile("zapline.ini"), kSpaced);
    const Stat after(folder.Path("zapline.ini"));
    EXPECT_EQ(after.info.st_ino, before.info.st_ino);
    EXPECT_EQ(after.info.st_uid, before.info.st_uid);
    EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
  }
}

// ---- Long paths and leftovers ------------------------------------------------------------

// On Windows a path has at most 259 bytes (MAX_PATH); the temporary file
// beside the settings must fit wherever the settings file does.
TEST(FileKindsTest, SettingsPathsUpTo255BytesAreStored) {
  // Under Wine the program sees "Z:" in front of the Unix path.
  const std::size_t seen = UnderWine() ? 2 : 0;
  const std::size_t base = ProgramFolder::TemporaryStem().size() + 6;
  for (const std::size_t length :
       {std::size_t{250}, std::size_t{251}, std::size_t{253}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::size_t room =
        length - seen - base - std::string("/zapline.ini").size();  // "/" + subfolder
    ASSERT_GT(room, 2u);
    std::string subfolder(room - 1, 'd');
    for (std::size_t at = 100; at < subfolder.size() - 1; at += 101) subfolder[at] = '/';
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    ProgramFolder folder(subfolder);
    ASSERT_EQ(folder.Path("zapline.ini").size() + seen, length);
    folder.WriteFile("zapline.ini", kSpaced);
    const ProgramResult result = folder.Run({"Roku1", "1", peers.address()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(Unstamped(result.output), kTuned);
    EXPECT_EQ(folder.ReadFile("zapline.ini"), kSaved);
    EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), kTunedLog);
    EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
  }
}

TEST(FileKindsTest, TemporaryFilesOlderThanAnHourAreRemovedByTheNextStore) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", kSpaced);
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    std::chrono::minutes age;
    bool kept;
  } cases[] = {
      {"~zl0000.tmp", 61min, false},
      {"~zl7f3a.tmp", 24h * 7, false},
      {"zapline.ini.4242-0.tmp", 2h, true},  // no name a store gives
      {"~zl0001.tmp", 50min, true},          // a store may still be at it
      {"~zl0002.tmp", 0min, true},
      {"~zl0000.txt", 2h, true},
      {"notes.tmp", 2h, true},
      {"zapline.log.1-0.tmp", 2h, true},
  };
  std::set<std::string> expected = Plain(folder, {"zapline.ini", "zapline.log"});
  for (const auto& c : cases) {
    folder.WriteFile(c.name, "[Roku1]\r\nAppID=1");
    fs::last_write_time(folder.Path(c.name), now - c.age);
    if (c.kept) expected.insert(c.name);
  }
  const ProgramResult result = folder.Run({"Roku1", "1", peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(folder.ReadFile("zapline.ini"), kSaved);
  EXPECT_EQ(Names(folder.Folder()), expected);
}

// ---- Safe in a folder that others may write --------------------------------------

// A zapline.ini or zapline.log that another user made a symbolic link is not
// followed: a run as root would rewrite or cut short whatever file the link
// names. The settings then read as unreadable (the defaults, nothing
// written) and the log stays closed (standard output only). Links of root,
// or of the user who runs the program, are followed as before.
TEST(FileKindsTest, LinksThatAnotherUserPlantedAreNotFollowed) {
  if (UnderWine()) GTEST_SKIP() << "Unix links and owners are the native build's case";
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr)
    GTEST_SKIP() << "needs root and a user nobody, to give a link to another user";
  const std::string line =
      "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
      "\"home\" command.\r\n";
  const std::string precious = "[Other]\r\nKeep=1\r\n";
  const struct {
    const char* label;
    std::string file;
    bool nobodys;                                   // the link belongs to nobody, else to root
    std::string target;                             // the linked file afterwards
    std::optional<std::string> log = std::nullopt;  // zapline.log afterwards, when no link
  } cases[] = {
      {.label = "settings, nobody's link",
       .file = "zapline.ini",
       .nobodys = true,
       .target = precious,
       .log = line},
      {.label = "settings, root's link",
       .file = "zapline.ini",
       .nobodys = false,
       .target = precious + "\r\n[SageX]\r\nUsername=sage\r\n",
       .log = line},
      {.label = "log, nobody's link", .file = "zapline.log", .nobodys = true, .target = precious},
      {.label = "log, root's link",
       .file = "zapline.log",
       .nobodys = false,
       .target = precious + line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Peers peers;
    PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
    ProgramFolder folder("program");
    const std::string shared = (fs::path(folder.Folder()).parent_path() / "shared").string();
    fs::create_directory(shared);
    const std::string target = shared + "/victim";
    std::ofstream(target, std::ios::binary) << precious;
    const std::string link = folder.Path(c.file);
    fs::create_symlink(target, link);
    if (c.nobodys) {
      ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()}, 30s);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(Unstamped(result.output), line);
    // No AppID from any settings here: the Roku is asked for it.
    EXPECT_EQ(Targets(*peers.roku),
              (std::vector<std::string>{"GET /query/apps", "POST /keypress/Home"}));
    EXPECT_TRUE(fs::is_symlink(link));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(Unstamped(std::string(std::istreambuf_iterator<char>(in), {})), c.target);
    EXPECT_EQ(Names(shared), std::set<std::string>{"victim"});
    if (c.log) {
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("(none)")), *c.log);
    }
    if (c.file == "zapline.log") {
      EXPECT_EQ(folder.ReadFile("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
    }
    EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
  }
}

// A zapline.ini or zapline.log of several names (hard links) is written
// through this one only when root or the user who runs the program owns
// it: another user's may be any file that user linked here, and a run as
// root would rewrite it or cut it short. Those are read as ever; the
// settings then stay as they are, and the log stays closed (standard output
// only). The second name lies in a folder of its own.
TEST(FileKindsTest, HardLinksOfAnotherUserAreNotWritten) {
  if (UnderWine()) GTEST_SKIP() << "Unix owners are the native build's case";
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr)
    GTEST_SKIP() << "needs root and a user nobody, to give a file to another user";
  const struct {
    const char* label;
    const char* file;
    bool nobodys;   // the file belongs to nobody, else to root
    bool asNobody;  // the run is nobody's, else root's
    bool written;
  } cases[] = {
      {"settings, root's, a run as root", "zapline.ini", false, false, true},
      {"settings, nobody's, a run as root", "zapline.ini", true, false, false},
      {"settings, nobody's, a run as nobody", "zapline.ini", true, true, true},
      {"log, root's, a run as root", "zapline.log", false, false, true},
      {"log, nobody's, a run as root", "zapline.log", true, false, false},
      {"log, nobody's, a run as nobody", "zapline.log", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    ProgramFolder folder("program");
    const std::string shared = (fs::path(folder.Folder()).parent_path() / "shared").string();
    fs::create_directory(shared);
    const bool settings = std::string(c.file) == "zapline.ini";
    folder.WriteFile("zapline.ini", kSpaced);
    folder.WriteFile("zapline.log", "");
    const std::string before = settings ? kSpaced : "";
    const std::string second = shared + "/second-name";
    fs::create_hard_link(folder.Path(c.file), second);
    for (const char* name : {"zapline.ini", "zapline.log"}) {
      const bool nobodys = c.asNobody || (c.nobodys && name == std::string(c.file));
      if (nobodys) Own(folder.Path(name), nobody);
    }
    if (c.asNobody) {
      folder.WriteFile("zapline.lock", "");  // made beforehand, as the guide makes it
      ASSERT_EQ(::chmod(folder.Path("zapline.lock").c_str(), 0600), 0);
      Own(folder.Path("zapline.lock"), nobody);
      folder.RunAs(nobody->pw_uid, nobody->pw_gid);
    }

    const ProgramResult result = folder.Run({"Roku1", "1", peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(Unstamped(result.output), kTuned);
    const std::string after = settings ? kSaved : kTunedLog;
    std::ifstream in(second, std::ios::binary);
    EXPECT_EQ(Unstamped(std::string(std::istreambuf_iterator<char>(in), {})),
              c.written ? after : before);
    EXPECT_EQ(Stat(folder.Path(c.file)).info.st_nlink, 2u);
    EXPECT_EQ(Stat(folder.Path(c.file)).info.st_uid, c.nobodys ? nobody->pw_uid : 0u);
    EXPECT_EQ(Names(folder.Folder()), Plain(folder, {"zapline.ini", "zapline.log"}));
  }
}

// The settings file and the log that a run creates are writable by their
// owner only, whatever the umask: under umask 000 they were -rw-rw-rw-.
TEST(FileKindsTest, FilesARunCreatesAreWritableByTheOwnerOnly) {
  if (UnderWine()) GTEST_SKIP() << "Unix permission bits are the native build's case";
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{.umask = 0000, .mode = 0644}, {.umask = 0077, .mode = 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    Peers peers;
    PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
    ProgramFolder folder;
    const mode_t saved = ::umask(c.umask);  // the run inherits it
    const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()}, 30s);
    ::umask(saved);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(folder.ReadFile("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
    EXPECT_EQ(Stat(folder.Path("zapline.ini")).info.st_mode & 07777, c.mode);
    EXPECT_EQ(Stat(folder.Path("zapline.log")).info.st_mode & 07777, c.mode);
  }
}

// A crash during a run must not write the password into a core dump: the
// run's own limit, read while it waits for the SageX server, is 0.
TEST(FileKindsTest, ARunWritesNoCoreDump) {
  if (UnderWine()) GTEST_SKIP() << "the limit of the Linux build's own process";
  // The run inherits a limit that allows core dumps, so that only its own
  // start-up can make it 0.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
  const rlimit allowed{saved.rlim_max, saved.rlim_max};
  ::setrlimit(RLIMIT_CORE, &allowed);
  rlimit inherited{};
  ::getrlimit(RLIMIT_CORE, &inherited);
  if (inherited.rlim_cur == 0)
    GTEST_SKIP() << "core dumps are off for the tests already (hard limit 0)";
  Peers peers;
  peers.sage->SetDefault(TestReply::Stall("", 3s));
  ProgramFolder folder;
  RunningProgram run = folder.Start({"Roku1", "0", peers.address(), peers.address()});
  ::setrlimit(RLIMIT_CORE, &saved);
  ASSERT_TRUE(peers.sage->WaitForRequests(1, 30s));
  std::ifstream limits("/proc/" + std::to_string(run.pid()) + "/limits");
  std::string line;
  std::string core;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) core = line;
  const std::string_view name = "Max core file size";
  std::istringstream fields(core.substr(std::min(core.size(), name.size())));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
}

}  // namespace
}  // namespace zapline::testing
