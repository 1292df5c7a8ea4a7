// The files beside the program: the log's size rule and sharing between
// overlapping runs, and settings that survive many runs at once.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "e2e.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

TEST(LogTest, SizeRuleAtTheLimit) {
  for (const std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
    ProgramFolder folder;
    folder.WriteFile("zapline.log", std::string(size, 'x'));
    folder.Run({"Roku1"});
    const std::string line = "  Invalid command line parameter(s) used.\r\n";
    const std::string log = folder.ReadFile("zapline.log").value_or("");
    const std::string kept = size > 1048576 ? "" : std::string(size, 'x');
    ASSERT_EQ(log.substr(0, kept.size()), kept) << size;
    EXPECT_EQ(Unstamped(log.substr(kept.size())), "<t>" + line) << size;
  }
  // A run without arguments writes nothing, and still starts a big log afresh.
  ProgramFolder folder;
  folder.WriteFile("zapline.log", std::string(1048577, 'x'));
  folder.Run({});
  EXPECT_EQ(folder.ReadFile("zapline.log"), "");
}

TEST(LogTest, DirectoryNamedLikeTheLog) {
  Peers peers;
  PlayRoku(*peers.roku, "", "Roku");
  ProgramFolder folder;
  std::filesystem::create_directory(folder.Path("zapline.log"));
  const ProgramResult result = folder.Run({"Roku1", "3", peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("zapline.log")));
}

TEST(LogTest, SecondRunWhileTheFirstHoldsTheLog) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  // The first run holds the log while its launch goes unanswered, until the
  // second run has ended, however long that takes.
  const auto launched = std::make_shared<Gate>();
  peers.roku->On("POST /launch/12345", TestReply::Ok("").HeldBy(launched));
  folder.WriteFile("zapline.ini",
                   "[Slow]\r\nAppID=12345\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\n"
                   "MenuScrollWaitTime=0\r\n\r\n" +
                       NoWaits("Fast", "777"));
  RunningProgram first = folder.Start({"Slow", "1", peers.address()});
  ASSERT_TRUE(peers.roku->WaitForRequests(2, 60s));  // the query and the launch
  const std::string before = folder.ReadFile("zapline.log").value_or("");
  EXPECT_EQ(Unstamped(before), "<t>  Launching Philo app on Slow\r\n");

  const ProgramResult second = folder.Run({"Fast", "2", peers.address()});
  EXPECT_EQ(Unstamped(second.output),
            Lines({"<t>  Roku active app ID is Roku", "<t>  Launching Philo app on Fast",
                   "<t>  Tuning channel 2 on Fast"}));
  EXPECT_EQ(folder.ReadFile("zapline.log"), before);  // neither truncated nor appended to

  launched->Open();
  const ProgramResult firstResult = first.Wait(60s);
  EXPECT_EQ(firstResult.exitStatus, 0);
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")),
            Lines({"<t>  Launching Philo app on Slow", "<t>  Tuning channel 1 on Slow"}));
}

// A settings file as users keep it: comments, odd spacing, several boxes.
const std::string kHandEdited =
    "; zapline settings, edited by hand\r\n"
    "[Bedroom]\r\nAppID=555\r\nHomeWaitTime=3000\r\n; slower box\r\nMenuScrollWaitTime=250\r\n\r\n"
    "[Garage]\r\nAppID=777\r\n;note=kept\r\nPlayWaitTime=100\r\nUnused=x=y;z\r\n\r\n"
    "[SageX]\r\nUsername=sage\r\nPassword=wuxo\r\n\r\n"
    "[Kitchen]\r\nAppID=999\r\nLaunchWaitTime=6000\r\n";

// The lines of each section of a settings file; nullopt when the file is
// cut off (it does not end in a line end).
std::optional<std::map<std::string, std::string>> Sections(const std::string& file) {
  if (file.size() < 2 || file.compare(file.size() - 2, 2, "\r\n") != 0) return std::nullopt;
  std::map<std::string, std::string> sections;
  std::string current;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t end = file.find("\r\n", start);
    const std::string line = file.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    if (line.front() == '[') current = line;
    sections[current] += line + "\n";
  }
  return sections;
}

TEST(SettingsTest, ManyRunsAtOnceLoseNothing) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  PlaySage(*peers.sage, {{"HD PVR 1", "Tuner1"}, {"HD PVR 2", "Tuner2"}});
  ProgramFolder folder;
  folder.WriteFile("zapline.ini",
                   kHandEdited + "\r\n" + NoWaits("Tuner1") + "\r\n" + NoWaits("Tuner2"));
  const auto untouched = *Sections(kHandEdited);

  // Someone reading the file meanwhile must always see it whole.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      const auto text = folder.ReadFile("zapline.ini");
      const auto sections = text ? Sections(*text) : std::nullopt;
      if (!sections || sections->size() < 6) ++bad;
      ++reads;
      std::this_thread::sleep_for(1ms);
    }
  });

  const int rounds = UnderWine() ? 2 : 5;
  for (int round = 0; round < rounds; ++round) {
    std::vector<RunningProgram> runs;
    for (const char* device : {"Tuner1", "Tuner2"}) {
      runs.push_back(folder.Start({device, "2", peers.address()}));
      runs.push_back(folder.Start({device, "0", peers.address(), peers.address()}));
    }
    for (RunningProgram& run : runs) EXPECT_EQ(run.Wait(60s).exitStatus, 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";

  const auto sections = Sections(folder.ReadFile("zapline.ini").value_or(""));
  ASSERT_TRUE(sections.has_value());
  // The watchdog runs stored Username=sage over itself; all else is as written.
  for (const auto& [name, lines] : untouched) EXPECT_EQ(sections->at(name), lines) << name;
  for (const char* device : {"[Tuner1]", "[Tuner2]"}) {
    EXPECT_EQ(sections->at(device), Sections(NoWaits(std::string(device).substr(1, 6)))->at(device))
        << device;
  }
  // Nothing stray is left beside the file.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Folder())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), 4u) << "the program, its settings, its log and its lock file";
  EXPECT_EQ(names.count("zapline.lock"), 1u);
}

// Names the program's stores give their temporary files.
bool IsTemporary(const std::string& name) {
  static const std::regex pattern("~zl[0-9a-f]{4}\\.tmp");
  return std::regex_match(name, pattern);
}

TEST(SettingsTest, RunKilledDuringItsSaveLeavesAWholeFile) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  const auto untouched = *Sections(kHandEdited);
  const std::set<std::string> own = {
      std::filesystem::path(folder.ProgramPath()).filename().string(), "zapline.ini", "zapline.log",
      "zapline.lock"};
  // Waits of 0, so that the run reaches its six stores at once; the
  // blanks go at the first of them.
  const std::string before =
      kHandEdited +
      "\r\n[Tuner1]\r\nAppID=12345\r\nHomeWaitTime = 0\r\nLaunchWaitTime = 0\r\n"
      "MenuDrawWaitTime = 0\r\nMenuScrollWaitTime = 0\r\nPlayWaitTime = 0\r\n";
  // How long a whole run takes here (the middle of three); half of the
  // kills fall anywhere in such a time.
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    folder.WriteFile("zapline.ini", before);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(folder.Run({"Tuner1", "1", peers.address()}).exitStatus, 0);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  const std::chrono::microseconds whole = times[1];
  const auto temporaryThere = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Folder())) {
      if (IsTemporary(entry.path().filename().string())) return true;
    }
    return false;
  };
  std::mt19937 random(20181207);
  const int runs = UnderWine() ? 12 : 40;
  int saved = 0;
  std::set<std::string> leftovers;
  for (int i = 0; i < runs; ++i) {
    // Every run stores six values: the file must always be one of the
    // states between two whole stores.
    folder.WriteFile("zapline.ini", before);
    RunningProgram run = folder.Start({"Tuner1", "1", peers.address()});
    if (i % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
    } else {
      // The other half at the moment a store's temporary file is seen, or
      // once the run must be over.
      const auto limit = std::chrono::steady_clock::now() + 3 * whole + 1s;
      while (!temporaryThere() && std::chrono::steady_clock::now() < limit) {
      }
    }
    ::kill(run.pid(), SIGKILL);
    run.Wait(30s);
    const auto sections = Sections(folder.ReadFile("zapline.ini").value_or(""));
    ASSERT_TRUE(sections.has_value()) << "run " << i;
    for (const auto& [name, lines] : untouched) EXPECT_EQ(sections->at(name), lines) << name;
    EXPECT_EQ(sections->at("[Tuner1]").rfind("[Tuner1]\nAppID=12345\n", 0), 0u);
    if (folder.ReadFile("zapline.ini") != before) ++saved;
    // A killed run may leave the temporary file of the store it was in,
    // and nothing else; the ones before stay until they are an hour old.
    std::set<std::string> now;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Folder())) {
      const std::string name = entry.path().filename().string();
      if (own.count(name) != 0) continue;
      EXPECT_TRUE(IsTemporary(name)) << "run " << i << " left " << name;
      now.insert(name);
    }
    for (const std::string& name : leftovers)
      EXPECT_EQ(now.count(name), 1u) << name << " went early";
    EXPECT_LE(now.size(), leftovers.size() + 1) << "run " << i;
    leftovers = now;
  }
  std::cout << "[ NOTE     ] of " << runs << " runs killed within " << whole.count() << " us, "
            << saved << " had stored, " << leftovers.size() << " left a temporary file\n";
  // Once they are older than an hour, the next store removes them all.
  for (const std::string& name : leftovers) {
    std::filesystem::last_write_time(folder.Path(name),
                                     std::filesystem::file_time_type::clock::now() - 2h);
  }
  folder.WriteFile("zapline.ini", kHandEdited + "\r\n" + NoWaits("Tuner1"));
  EXPECT_EQ(folder.Run({"Tuner1", "1", peers.address()}).exitStatus, 0);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Folder())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, own) << leftovers.size() << " leftovers were there";
}

}  // namespace
}  // namespace zapline::testing
