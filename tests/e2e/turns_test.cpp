// Runs for one tuning device take turns with the box: a watchdog run that
// starts during a tune sends nothing until the tune has ended, and neither
// does the setup check's test tune; a run for another device does not
// wait; a killed run holds nothing up.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "e2e.h"
#include "sim/roku_box.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

// A tune whose launch wait keeps it going for a while.
std::string SlowTune(const std::string& device) {
  return "[" + device + "]\r\nAppID=12345\r\nHomeWaitTime=0\r\nLaunchWaitTime=1500\r\n" +
         "MenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n";
}

// The position of the first request line that starts with `start`.
std::size_t Where(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(
      std::find_if(lines.begin(), lines.end(),
                   [&](const std::string& line) { return line.starts_with(start); }) -
      lines.begin());
}

TEST(TurnsTest, AWatchdogRunWaitsForTheTuneOfItsDevice) {
  for (const char* watched : {"Roku1", "ROKU1", "Roku2"}) {
    const bool same = std::string(watched) != "Roku2";
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    PlaySage(*peers.sage, {{"HD PVR HDMI", watched}});
    // Another device's run must end while the tune is held at its launch,
    // however slow the machine: it may not wait for the tune's turn.
    const auto launched = std::make_shared<Gate>();
    if (!same) peers.roku->On("POST /launch/", TestReply::Ok("").HeldBy(launched));
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", SlowTune("Roku1"));
    RunningProgram tune = folder.Start({"Roku1", "2", peers.address()});
    ASSERT_TRUE(peers.roku->WaitForRequests(2, 60s)) << watched;  // the launch went out
    const ProgramResult watchdog = folder.Run({watched, "0", peers.address(), peers.address()});
    launched->Open();
    const ProgramResult tuned = tune.Wait();
    EXPECT_EQ(tuned.exitStatus, 0) << watched;
    EXPECT_EQ(watchdog.exitStatus, 0) << watched;
    const std::vector<std::string> lines = peers.roku->RequestLines();
    const std::size_t lastKey =
        lines.size() - 1 -
        static_cast<std::size_t>(std::distance(
            lines.rbegin(), std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
              return l.starts_with("POST /keypress/Select");
            })));
    const std::size_t home = Where(lines, "POST /keypress/Home");
    ASSERT_LT(home, lines.size()) << watched;
    // The same device's Home only after the tune's last key; another
    // device's during the tune's launch wait.
    if (same) {
      EXPECT_GT(home, lastKey) << watched;
    } else {
      EXPECT_LT(home, Where(lines, "POST /keypress/Up")) << watched;
    }
    // Each run's lines as it alone would write them, in the one log.
    const std::string log = Unstamped(folder.ReadFile("zapline.log").value_or(""));
    EXPECT_NE(log.find("<t>  Tuning channel 2 on Roku1\r\n"), std::string::npos) << log;
    if (same) {
      EXPECT_NE(log.find("is not currently recording"), std::string::npos) << watched << log;
    }
  }
}

TEST(TurnsTest, TheChecksTestTuneWaitsForTheTuneOfItsDevice) {
  sim::RokuBox box(sim::RokuSetup{});
  const ChannelsPlayed played(box);
  Peers peers;
  sim::Play(*peers.roku, box);
  ProgramFolder folder;
  folder.AddProgram(Program::kCheck);
  folder.WriteFile("zapline.ini", SlowTune("Roku1"));
  RunningProgram tune = folder.Start({"Roku1", "2", peers.address()});
  // The query, Home and the launch went out: the run is in its launch wait.
  ASSERT_TRUE(peers.roku->WaitForRequests(3, 10s));
  const ProgramResult check =
      folder.Run(Program::kCheck, {"Roku1", peers.address(), "--tune", "3"});
  const ProgramResult tuned = tune.Wait();
  EXPECT_EQ(tuned.exitStatus, 0);
  const std::vector<std::string> lines = peers.roku->RequestLines();
  std::vector<std::size_t> launches, selects;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("POST /launch/")) launches.push_back(i);
    if (lines[i].starts_with("POST /keypress/Select")) selects.push_back(i);
  }
  // The run's launch and its two Selects, then the check's launch and its.
  ASSERT_EQ(launches.size(), 2u) << check.output;
  ASSERT_EQ(selects.size(), 4u) << check.output;
  EXPECT_GT(launches[1], selects[1]) << check.output;
  EXPECT_EQ(played(), (std::vector<int>{2, 3})) << check.output;
  EXPECT_NE(check.output.find("[ ok ] Philo is in front and playing, "), std::string::npos)
      << check.output;
}

TEST(TurnsTest, AKilledRunLeavesNoLockBehind) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", SlowTune("Roku1"));
  RunningProgram tune = folder.Start({"Roku1", "2", peers.address()});
  ASSERT_TRUE(peers.roku->WaitForRequests(2, 10s));
  ::kill(tune.pid(), SIGKILL);
  tune.Wait();
  // Waiting on a lock left behind would take minutes; the run's limit is less.
  const ProgramResult next = folder.Run({"Roku1", "2", peers.address()}, 60s);
  EXPECT_FALSE(next.timedOut);
  EXPECT_NE(Unstamped(next.output).find("<t>  Tuning channel 2 on Roku1\r\n"), std::string::npos)
      << next.output;
}

// Another account, nobody, holds whatever lock it can get on the device's
// lock file, until the test lets go: it cannot open the file that runs
// made, and a file of its own there is never waited on. As a reader of the
// log it takes every lock a reader can.
class NobodysHold {
 public:
  // Opens `path` as root when `openAsRoot` (as if nobody had made the file
  // before), else as nobody, for reading alone when `reader`; then, as
  // nobody, locks all of it.
  NobodysHold(const std::string& path, bool openAsRoot, bool reader = false) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = openAsRoot ? ::open(path.c_str(), O_RDWR) : -1;
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      if (!openAsRoot) fd = ::open(path.c_str(), reader ? O_RDONLY : O_RDWR);
      struct flock all {};
      all.l_type = reader ? F_RDLCK : F_WRLCK;
      all.l_whence = SEEK_SET;
      const bool whole = !reader || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      const char held = fd >= 0 && whole && ::fcntl(fd, F_OFD_SETLK, &all) == 0 ? 'h' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char end = 0;
      while (::read(release[0], &end, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 0;
    if (::read(ready[0], &held, 1) == 1) held_ = held == 'h';
    ::close(ready[0]);
  }
  ~NobodysHold() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  NobodysHold(const NobodysHold&) = delete;
  NobodysHold& operator=(const NobodysHold&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Nobody may reach the folder and read what it holds, never write it.
void LetNobodyReach(const ProgramFolder& folder) {
  for (std::filesystem::path path = folder.Folder(); path != path.parent_path();
       path = path.parent_path()) {
    std::filesystem::permissions(path, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
}

TEST(TurnsTest, AnotherAccountCannotHoldARunUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a holder as nobody";
  // Wine gives files no POSIX owner or mode of Windows' own: the Windows
  // lock file's rule (the folder's permissions) runs in the unit tests.
  if (WindowsProgram()) GTEST_SKIP() << "the lock file's owner and mode are POSIX ones";
  const struct {
    const char* label;
    bool squatted;  // nobody's file stands at the lock file's name
    std::string line;
  } cases[] = {
      {"the lock file runs made", false, ""},
      {"a lock file of nobody's", true,
       "<t>  Could not use the lock file <lock>; going on without waiting for other runs on "
       "Roku1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", SlowTune("Roku1"));
    LetNobodyReach(folder);
    const std::string lock = folder.Path("zapline.lock");
    if (c.squatted) {
      folder.WriteFile("zapline.lock", "");
      ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
    } else {
      const ProgramResult first = folder.Run({"Roku1", "2", peers.address()}, 60s);
      ASSERT_FALSE(first.timedOut);
      struct stat info {};
      ASSERT_EQ(::stat(lock.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    const NobodysHold hold(lock, c.squatted);
    EXPECT_EQ(hold.held(), c.squatted);
    // Waiting for nobody would take two minutes; the run's limit is less.
    const ProgramResult run = folder.Run({"Roku1", "2", peers.address()}, 60s);
    EXPECT_FALSE(run.timedOut);
    std::string expected = c.line + "<t>  Roku active app ID is Roku\r\n";
    if (const std::size_t at = expected.find("<lock>"); at != std::string::npos) {
      expected.replace(at, 6, lock);
    }
    EXPECT_TRUE(Unstamped(run.output).starts_with(expected)) << run.output;
  }
}

// Anyone who may read zapline.log, as nobody may here, may lock it; the
// runs' lines reach it all the same.
TEST(TurnsTest, AReaderOfTheLogCannotSilenceARun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to lock the log as nobody";
  if (WindowsProgram()) GTEST_SKIP() << "the log's locks are POSIX ones";
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", SlowTune("Roku1"));
  LetNobodyReach(folder);
  folder.WriteFile("zapline.log", "");
  const std::string log = folder.Path("zapline.log");
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  const NobodysHold hold(log, false, true);
  ASSERT_TRUE(hold.held());
  const ProgramResult run = folder.Run({"Roku1", "2", peers.address()}, 60s);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("(none)")),
            "<t>  Launching Philo app on Roku1\r\n<t>  Tuning channel 2 on Roku1\r\n");
}

}  // namespace
}  // namespace zapline::testing
