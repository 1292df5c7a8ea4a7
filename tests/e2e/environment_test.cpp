// What a run takes from its environment when root starts it: nothing by
// which the C library would load code or data from where it says.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

// The names of the environment of the running process `pid`.
std::set<std::string> EnvironmentNames(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string entry = bytes.substr(at, end - at);
    names.insert(entry.substr(0, entry.find('=')));
    at = end + 1;
  }
  return names;
}

TEST(EnvironmentTest, ARunAsRootDropsWhatWouldLoadCodeAndKeepsTheRest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: other users' runs keep their environment";
  if (WindowsProgram()) GTEST_SKIP() << "Windows has no such variables";
  const std::set<std::string> loading = {"LD_LIBRARY_PATH", "LD_BIND_NOW", "GCONV_PATH",
                                         "HOSTALIASES", "LOCPATH"};
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  // The run stays at its launch until the test has looked at it.
  const auto launched = std::make_shared<Gate>();
  peers.roku->On("POST /launch/12345", TestReply::Ok("").HeldBy(launched));
  ProgramFolder folder;
  folder.WriteFile("zapline.ini",
                   "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\n"
                   "MenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n");
  const std::string nowhere = folder.Path("no such folder");
  for (const std::string& name : loading) folder.SetEnvironment(name, nowhere);
  folder.SetEnvironment("ZAPLINE_KEPT", "1");
  RunningProgram run = folder.Start({"Roku1", "2", peers.address()});
  ASSERT_TRUE(peers.roku->WaitForRequests(2, 60s));  // the front question and the launch
  const std::set<std::string> names = EnvironmentNames(run.pid());
  std::vector<std::string> open;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(run.pid()) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("/memfd:")) open.push_back(target);
  }
  launched->Open();
  const ProgramResult result = run.Wait(60s);
  for (const std::string& name : loading) EXPECT_EQ(names.count(name), 0u) << name;
  EXPECT_EQ(names.count("ZAPLINE_KEPT"), 1u);
  EXPECT_EQ(open, std::vector<std::string>{}) << "the start's own mark stays open";
  EXPECT_EQ(names.count("LC_ALL"), 1u);
  // Started again with the same arguments: the same run, to its end.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Unstamped(result.output),
            "<t>  Roku active app ID is Roku\r\n"
            "<t>  Launching Philo app on Roku1\r\n"
            "<t>  Tuning channel 2 on Roku1\r\n");
}

}  // namespace
}  // namespace zapline::testing
