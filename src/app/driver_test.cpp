// The driver with its platform failing under it: whatever cannot be written,
// the box is still tuned or sent home, and what can be written is.
#include "app/driver.h"
#include "app/log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/scripted_devices.h"
#include "support/faulty_platform.h"
#include "support/memory_platform.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::FaultyPlatform;
using testing::MemoryPlatform;
using testing::RecordingPlatform;

// The recording platform with the program in a folder of its own, in memory.
struct InMemory {
  MemoryPlatform memory;
  RecordingPlatform recording{memory};
  std::string Read(const char* name) { return memory.Get(memory.PathOf(name)); }
};

const std::vector<std::string> kTuningRequests = {
    "GET /query/apps",     "GET /query/active-app", "POST /keypress/Home",   "POST /launch/12345",
    "POST /keypress/Up",   "POST /keypress/Right",  "POST /keypress/Select", "POST /keypress/Down",
    "POST /keypress/Down", "POST /keypress/Select"};

TEST(DriverTest, ATuningRunGoesOnWhateverCannotBeWritten) {
  const std::string stamp = testing::kStamp;
  const std::string lines = stamp + "  Not at main menu, sending Home command on Roku1\r\n" +
                            stamp + "  Launching Philo app on Roku1\r\n" + stamp +
                            "  Tuning channel 3 on Roku1\r\n";
  const std::string saved =
      "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime="
      "2000\r\n"
      "MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n";
  const struct {
    const char* label;
    void (*fault)(FaultyPlatform&);
    std::string log;
    std::string settings;
  } cases[] = {
      {"nothing fails", [](FaultyPlatform&) {}, lines, saved},
      {"console closed", [](FaultyPlatform& p) { p.failStdout = true; }, lines, saved},
      {"log held by another program", [](FaultyPlatform& p) { p.failLogOpen = true; }, "(none)",
       saved},
      {"log writes refused", [](FaultyPlatform& p) { p.failLogWrites = true; }, "", saved},
      {"settings cannot be written", [](FaultyPlatform& p) { p.failWrites = true; }, lines,
       "(none)"},
  };
  for (const auto& c : cases) {
    InMemory disk;
    RecordingPlatform& recording = disk.recording;
    recording.network.Play(sim::RokuRoutes("12345", "2285"));
    FaultyPlatform faulty(recording);
    c.fault(faulty);
    {
      platform::ScopedPlatform scoped(faulty);
      Main({"Roku1", "3", "127.0.0.2"});
    }
    std::vector<std::string> requests;
    for (const std::string& event : recording.Events()) {
      if (!event.starts_with("sleep ")) requests.push_back(event);
    }
    EXPECT_EQ(requests, kTuningRequests) << c.label;
    EXPECT_EQ(disk.Read("zapline.log"), c.log) << c.label;
    EXPECT_EQ(disk.Read("zapline.ini"), c.settings) << c.label;
  }
}

TEST(DriverTest, AWatchdogRunSendsHomeWhenSageTVCannotBeAsked) {
  InMemory disk;
  RecordingPlatform& recording = disk.recording;
  recording.network.Refuse("127.0.0.3");
  {
    platform::ScopedPlatform scoped(recording);
    Main({"Roku1", "0", "127.0.0.2", "127.0.0.3"});
  }
  EXPECT_EQ(recording.network.RequestLines(),
            (std::vector<std::string>{"GET /query/apps HTTP/1.0", "POST /keypress/Home HTTP/1.0"}));
  EXPECT_EQ(disk.Read("zapline.ini"), "[SageX]\r\nUsername=sage\r\n");
}

// One lock for the names one section stands for: a slot of the one lock
// file beside the settings, whatever bytes the device's name holds.
TEST(DriverTest, RunsOfOneDeviceShareOneLock) {
  InMemory disk;
  platform::ScopedPlatform scoped(disk.recording);
  const platform::LockFile roku1 = DeviceLock("Roku1");
  EXPECT_EQ(roku1.path, disk.memory.PathOf("zapline.lock"));
  EXPECT_EQ(roku1.like, disk.memory.PathOf("zapline.ini"));
  EXPECT_EQ(DeviceLock("rOKU1").slot, roku1.slot);
  for (const std::string& other : {std::string("Roku2"), std::string("Roku1 "),
                                   std::string("R\xC3\x96KU1"), std::string(255, '\x01')}) {
    const platform::LockFile lock = DeviceLock(other);
    EXPECT_NE(lock.slot, roku1.slot) << other;
    EXPECT_EQ(lock.path, roku1.path) << other;
    EXPECT_LT(lock.slot, kLogSlot) << other;  // never the log's; a byte offset any system takes
  }
  const std::string slot = roku1.path + " " + std::to_string(roku1.slot);
  // The log's own slot of the same file, whatever the run.
  const std::string log = roku1.path + " " + std::to_string(kLogSlot);
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> locks;
  } runs[] = {
      {{"ROKU1", "0", "127.0.0.2", "127.0.0.3"}, {slot, log}},
      {{"Roku1", "3", "127.0.0.2"}, {slot, log}},
      {{"Roku1", "3"}, {log}},  // the usage text: no device, no device lock
      {{"", "3", "127.0.0.2"}, {log}},
  };
  std::vector<std::string> expected;
  for (const auto& run : runs) {
    Main(run.arguments);
    expected.insert(expected.end(), run.locks.begin(), run.locks.end());
    EXPECT_EQ(disk.recording.Locks(), expected) << run.arguments[0];
  }
}

// A run that waited for its turn, went on beside a run that kept it, or had
// no lock file says so in its first line; in every case it tunes.
TEST(DriverTest, ARunSaysHowItCameToItsTurn) {
  using platform::LockTry;
  const std::string stamp = testing::kStamp;
  const std::vector<LockTry> heldWholeWait(kDeviceLockWaitMs / platform::kLockRetryMs + 1,
                                           LockTry::kHeld);
  std::vector<LockTry> heldThenFree(heldWholeWait.begin(), heldWholeWait.end() - 1);
  heldThenFree.push_back(LockTry::kTaken);
  const struct {
    const char* label;
    std::vector<LockTry> tries;
    std::string line;  // with "<lock>" for the lock file's path
    std::size_t pauses;
  } cases[] = {
      {"free", {}, "", 0},
      {"held for three tries",
       {LockTry::kHeld, LockTry::kHeld, LockTry::kTaken},
       "  Waited 1 s for another run on Roku1 to end",
       2},
      {"free at the wait's last try", heldThenFree,
       "  Waited 120 s for another run on Roku1 to end", heldThenFree.size() - 1},
      {"held the whole wait", heldWholeWait,
       "  Another run on Roku1 still holds its turn after 120 s; going on beside it",
       heldWholeWait.size() - 1},
      {"no lock file",
       {LockTry::kUnusable},
       "  Could not use the lock file <lock>; going on without waiting for other runs on Roku1",
       0},
      {"lock file gone while waiting",
       {LockTry::kHeld, LockTry::kUnusable},
       "  Could not use the lock file <lock>; going on without waiting for other runs on Roku1",
       1},
  };
  for (const auto& c : cases) {
    InMemory disk;
    disk.recording.network.Play(sim::RokuRoutes("12345", "2285"));
    disk.recording.lockTries = c.tries;
    {
      platform::ScopedPlatform scoped(disk.recording);
      Main({"Roku1", "3", "127.0.0.2"});
    }
    std::string line = c.line;
    if (const std::size_t at = line.find("<lock>"); at != std::string::npos) {
      line.replace(at, 6, disk.memory.PathOf("zapline.lock"));
    }
    const std::string first = line.empty() ? "" : stamp + line + "\r\n";
    const std::string tuned = stamp + "  Not at main menu, sending Home command on Roku1\r\n";
    EXPECT_TRUE(disk.Read("zapline.log").starts_with(first + tuned)) << c.label << "\n"
                                                                     << disk.Read("zapline.log");
    EXPECT_TRUE(disk.recording.Console().starts_with(first)) << c.label;
    // The device's tries, then the log's.
    EXPECT_EQ(disk.recording.Locks().size(), std::max<std::size_t>(c.tries.size(), 1) + 1)
        << c.label;
    const std::vector<std::string> events = disk.recording.Events();
    const auto firstRequest = std::find_if(
        events.begin(), events.end(), [](const std::string& e) { return e.starts_with("GET "); });
    EXPECT_EQ(std::vector<std::string>(events.begin(), firstRequest),
              std::vector<std::string>(c.pauses, "sleep 50"))
        << c.label;
  }
}

std::string SearchAnswer(const std::string& ip, const std::string& serial) {
  return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nLOCATION: http://" +
         ip + ":8060/\r\nUSN: uuid:roku:ecp:" + serial + "\r\n\r\n";
}

// A box that moved from 127.0.0.2 is found by the Serial= of its section
// and the run goes on at its new address; in every other case the run is
// the one it was before there were serials.
TEST(DriverTest, ARunFindsItsBoxAgainByItsSerial) {
  const std::string stamp = testing::kStamp;
  const std::string tuned = stamp + "  Not at main menu, sending Home command on Roku1\r\n" +
                            stamp + "  Launching Philo app on Roku1\r\n" + stamp +
                            "  Tuning channel 3 on Roku1\r\n";
  const std::string moved = stamp +
                            "  A search found the Roku of Serial=yn02 at 127.0.0.6, not at "
                            "127.0.0.2.  Update SageTV's tuner command to 127.0.0.6.\r\n";
  const std::string failed =
      stamp + "  Could not connect to the Roku.  Check to make sure the IP address is valid.\r\n";
  const struct {
    const char* label;
    const char* serialLine;
    bool boxAway;     // nothing listens at 127.0.0.2
    bool boxAnswers;  // YN02 answers the search at 127.0.0.6
    const char* host;
    std::string log;
    std::size_t searches;
    const char* sender = "127.0.0.6";  // of YN02's answer
    const char* infoSerial = "YN02";   // in the device information at 127.0.0.6
  } cases[] = {
      {"moved", "Serial=yn02\r\n", true, true, "127.0.0.6", moved + tuned, 1},
      {"gone", "Serial=YN77\r\n", true, true, "", failed, 1},
      {"no answer", "Serial=YN02\r\n", true, false, "", failed, 1},
      {"no serial", "", true, true, "", failed, 0},
      {"at its address", "Serial=YN02\r\n", false, true, "127.0.0.2", tuned, 0},
      {"at its address, no serial", "", false, true, "127.0.0.2", tuned, 0},
      {"the answer forged by another host", "Serial=YN02\r\n", true, true, "", failed, 1,
       "127.0.0.9"},
      {"another box's answer with the serial", "Serial=YN02\r\n", true, true, "", failed, 1,
       "127.0.0.6", "YN55"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InMemory disk;
    RecordingPlatform& recording = disk.recording;
    const std::string ini = "[Roku1]\r\nAppID=12345\r\n" + std::string(c.serialLine);
    disk.memory.Put(disk.memory.PathOf("zapline.ini"), ini);
    recording.network.Play(sim::RokuRoutes("12345", "2285"));
    if (c.boxAway) recording.network.Refuse("127.0.0.2");
    if (c.boxAnswers) {
      recording.network.AnswerSearch(0, {"127.0.0.5", SearchAnswer("127.0.0.5", "YN01")});
      recording.network.AnswerSearch(1, {c.sender, SearchAnswer("127.0.0.6", "YN02")});
    }
    recording.network.OnHost(
        "127.0.0.6", "GET /query/device-info ",
        testing::Script::Ok("<device-info>\n<serial-number>" + std::string(c.infoSerial) +
                            "</serial-number>\n</device-info>\n"));
    {
      platform::ScopedPlatform scoped(recording);
      Main({"Roku1", "3", "127.0.0.2"});
    }
    std::vector<std::string> requests;
    for (const std::string& event : recording.Events()) {
      if (!event.starts_with("sleep ") && !event.starts_with("datagram "))
        requests.push_back(event);
    }
    EXPECT_EQ(recording.network.Searches().size(), c.searches);
    // On the network of the address the box had, never on the system's choice.
    for (const auto& search : recording.network.Searches()) EXPECT_EQ(search.toward, "127.0.0.2");
    EXPECT_EQ(disk.Read("zapline.log"), c.log);
    // Only the device information of the box the run would go on with.
    if (!requests.empty() && requests.front() == "GET /query/device-info") {
      requests.erase(requests.begin());
    }
    if (std::string(c.host).empty()) {
      EXPECT_TRUE(requests.empty());
      EXPECT_EQ(disk.Read("zapline.ini"), ini +
                                              "HomeWaitTime=2000\r\nLaunchWaitTime=5000\r\n"
                                              "MenuDrawWaitTime=2000\r\nMenuScrollWaitTime="
                                              "150\r\nPlayWaitTime=0\r\n");
    } else {
      // The app ID is stored: no app list is asked for.
      EXPECT_EQ(requests,
                std::vector<std::string>(kTuningRequests.begin() + 1, kTuningRequests.end()));
      for (const auto& request : recording.network.Requests()) {
        EXPECT_EQ(request.host, c.host);
        EXPECT_NE(request.bytes.find("Host: " + std::string(c.host) + ":8060\r\n"),
                  std::string::npos)
            << request.bytes;
      }
      // The stored settings gain no key: the user updates the address.
      EXPECT_EQ(disk.Read("zapline.ini"), ini +
                                              "HomeWaitTime=2000\r\nLaunchWaitTime=5000\r\n"
                                              "MenuDrawWaitTime=2000\r\nMenuScrollWaitTime="
                                              "150\r\nPlayWaitTime=0\r\n");
    }
  }
}

// A box given by name names no network to search: a run with a serial
// stored is then the run it was before there were serials.
TEST(DriverTest, ABoxGivenByNameIsNotSearchedFor) {
  for (const char* host : {"localhost", "[::1]"}) {
    InMemory disk;
    RecordingPlatform& recording = disk.recording;
    disk.memory.Put(disk.memory.PathOf("zapline.ini"), "[Roku1]\r\nAppID=12345\r\nSerial=YN02\r\n");
    recording.network.Refuse(host);
    {
      platform::ScopedPlatform scoped(recording);
      Main({"Roku1", "3", host});
    }
    EXPECT_TRUE(recording.network.Searches().empty()) << host;
  }
}

TEST(DriverTest, AWatchdogRunSendsHomeToTheBoxFoundAgain) {
  InMemory disk;
  RecordingPlatform& recording = disk.recording;
  disk.memory.Put(disk.memory.PathOf("zapline.ini"), "[Roku1]\r\nSerial=YN02\r\n");
  recording.network.Refuse("127.0.0.2");
  recording.network.Refuse("127.0.0.3");
  recording.network.AnswerSearch(0, {"127.0.0.6", SearchAnswer("127.0.0.6", "YN02")});
  recording.network.OnHost(
      "127.0.0.6", "GET /query/device-info ",
      testing::Script::Ok("<device-info>\n<serial-number>YN02</serial-number>\n</device-info>\n"));
  {
    platform::ScopedPlatform scoped(recording);
    Main({"Roku1", "0", "127.0.0.2", "127.0.0.3"});
  }
  EXPECT_EQ(recording.network.RequestLines(),
            (std::vector<std::string>{"GET /query/device-info HTTP/1.0", "GET /query/apps HTTP/1.0",
                                      "POST /keypress/Home HTTP/1.0"}));
  for (const auto& request : recording.network.Requests()) EXPECT_EQ(request.host, "127.0.0.6");
  // Its address comes from the watchdog's schedule, not from SageTV's tuner command.
  EXPECT_NE(disk.Read("zapline.log")
                .find("  A search found the Roku of Serial=YN02 at 127.0.0.6, not at 127.0.0.2.  "
                      "Update the watchdog's schedule to 127.0.0.6.\r\n"),
            std::string::npos)
      << disk.Read("zapline.log");
}

// Which command lines ask for a run, and which only name a device and its
// box: those take the lock and ask the box for the app ID, and then get
// the usage text.
TEST(DriverTest, WhatACommandLineAsksFor) {
  const struct {
    std::vector<std::string> arguments;
    bool namesADeviceAndBox;
    bool asksForARun;
  } cases[] = {
      {{}, false, false},
      {{"Roku1", "3"}, false, false},
      {{"Roku1", "3", "127.0.0.2"}, true, true},
      {{"Roku1", "0", "127.0.0.2", "127.0.0.3"}, true, true},
      {{"Roku1", "0", "127.0.0.2"}, true, false},
      {{"Roku1", "65536", "127.0.0.2"}, true, false},
      {{"Roku1", "3", "127.0.0.2", "127.0.0.3"}, true, true},
      {{"", "3", "127.0.0.2"}, false, false},
      {{"Roku1", "3", ""}, false, false},
      {{"Roku1", "0", "", "127.0.0.3"}, false, false},
      {{"Roku1", "3", "127.0.0.2", "127.0.0.3", "x"}, false, false},
  };
  for (const auto& c : cases) {
    RunValues values;
    InitArguments(c.arguments, values);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += "[" + argument + "]";
    EXPECT_EQ(NamesADeviceAndBox(values), c.namesADeviceAndBox) << shown;
    EXPECT_EQ(AsksForARun(values), c.asksForARun) << shown;
  }
}

// A peer that takes the connection and never answers holds a watchdog run
// only as long as its time: the run says so once, sends nothing more and
// stores what it would have stored. A tune's time is that of a tune at the
// settings' bounds: the exchange's own bound ends a hang there.
TEST(DriverTest, ARunStopsAtItsDeadline) {
  const std::string stamp = testing::kStamp;
  const std::string tuned = stamp + "  Not at main menu, sending Home command on Roku1\r\n" +
                            stamp + "  Launching Philo app on Roku1\r\n" + stamp +
                            "  Tuning channel 3 on Roku1\r\n";
  const std::string stopped =
      stamp + "  The run on Roku1 did not end within 30 s; stopping it here\r\n";
  const std::string watchdog = "[SageX]\r\nUsername=sage\r\n";
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    const char* host;  // whose answers to `prefix` never come
    const char* prefix;
    std::vector<std::string> requests;
    std::string lines;
    std::string consoleOnly;  // before the lines
    std::string settings;
    std::uint64_t tookMs;  // on the run's clock
  } cases[] = {
      {"a SageTV that never answers",
       {"Roku1", "0", "127.0.0.2", "127.0.0.3"},
       "127.0.0.3",
       "GET /sagex",
       {"GET /query/apps", "GET /sagex/api?command=GetConfiguredCaptureDeviceInputs"},
       stopped,
       "",
       watchdog,
       30000},
      {"a box that never tells its apps, to a watchdog run",
       {"Roku1", "0", "127.0.0.2", "127.0.0.3"},
       "127.0.0.2",
       "GET /query/apps",
       {"GET /query/apps"},
       stopped,
       "",
       watchdog,
       30000},
      // The launch's answer waited for 90 s, past the 30 s before the tune.
      {"a tune whose launch goes unanswered",
       {"Roku1", "3", "127.0.0.2"},
       "127.0.0.2",
       "POST /launch",
       {"GET /query/apps", "GET /query/active-app", "POST /keypress/Home", "POST /launch/12345",
        "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select", "POST /keypress/Down",
        "POST /keypress/Down", "POST /keypress/Select"},
       tuned,
       stamp + "  Roku active app ID is 2285\r\n",
       "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime="
       "2000\r\nMenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n",
       90000 + 9300},
  };
  for (const auto& c : cases) {
    InMemory disk;
    RecordingPlatform& recording = disk.recording;
    recording.network.Play(sim::RokuRoutes("12345", "2285"));
    recording.network.OnHost(c.host, c.prefix, testing::Script::Hang());
    const std::uint64_t start = recording.MonotonicMs();
    {
      platform::ScopedPlatform scoped(recording);
      Main(c.arguments);
    }
    std::vector<std::string> requests;
    for (const std::string& line : recording.network.RequestLines()) {
      requests.push_back(line.substr(0, line.rfind(" HTTP/")));
    }
    EXPECT_EQ(requests, c.requests) << c.label;
    EXPECT_EQ(recording.Console(), c.consoleOnly + c.lines) << c.label;
    EXPECT_EQ(disk.Read("zapline.log"), c.lines) << c.label;
    EXPECT_EQ(disk.Read("zapline.ini"), c.settings) << c.label;
    // Every connection was asked for no longer than its own limit allows.
    for (const testing::ConnectAttempt& attempt : recording.network.Connects()) {
      EXPECT_EQ(attempt.limitMs, platform::kConnectLimitMs) << c.label;
    }
    // A hang took just what was left of the run's time, or the exchange's bound.
    EXPECT_EQ(recording.MonotonicMs() - start, c.tookMs) << c.label;
  }
}

}  // namespace
}  // namespace zapline
