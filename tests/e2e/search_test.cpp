// The search for boxes end to end: simulated boxes answer zapline-check
// --find and the runs that look for a moved box. Multicast goes only
// through a network namespace of this test's own, whose loopback carries
// it: the test starts itself again under `unshare -n` (root only).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_server.h"
#include "sim/options.h"
#include "sim/roku_box.h"
#include "sim/scripted_devices.h"
#include "sim/search_responder.h"
#include "support/program_run.h"

namespace zapline {
namespace {

using testing::Program;
using testing::ProgramFolder;

constexpr const char* kInside = "ZAPLINE_SEARCH_NAMESPACE";

// A simulated box on its own loopback address that answers searches.
struct Box {
  Box(const std::string& address, const std::string& serial)
      : box(Setup(serial)), peer(address, 8060, sim::kSimulatorLimits) {
    sim::Play(peer, box);
    search = std::make_unique<sim::SearchResponder>(address, serial, error);
  }
  static sim::RokuSetup Setup(const std::string& serial) {
    sim::RokuSetup setup;
    setup.serial = serial;
    return setup;
  }
  sim::RokuBox box;
  sim::DeviceServer peer;
  std::string error;
  std::unique_ptr<sim::SearchResponder> search;
};

const std::string kWaits =
    "HomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n"
    "PlayWaitTime=0\r\n";

TEST(SearchTest, InANetworkNamespaceOfItsOwn) {
  if (std::getenv(kInside) != nullptr) GTEST_SKIP() << "the namespace's own run";
  if (testing::WindowsProgram()) GTEST_SKIP() << "the simulator answers searches on Linux only";
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  if (std::system("unshare -n true") != 0) GTEST_SKIP() << "no network namespace here";
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  // The route's source keeps a search's sender on loopback, so that the
  // boxes answer it.
  const std::string command =
      "unshare -n sh -c 'ip link set lo up multicast on && ip route add 239.255.255.250/32 dev lo "
      "src 127.0.0.1 || exit 77; " +
      std::string(kInside) + "=1 exec " + self +
      " --gtest_filter=SearchInNamespace.* --gtest_brief=1' >&2";
  const int status = std::system(command.c_str());
  ASSERT_NE(status, -1);
  const int code = WEXITSTATUS(status);
  if (code == 77) GTEST_SKIP() << "this namespace's loopback carries no multicast";
  EXPECT_EQ(code, 0) << "the namespace's run failed: its output is above";
}

class SearchInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kInside) == nullptr) GTEST_SKIP() << "run by SearchTest inside a namespace";
  }
};

TEST_F(SearchInNamespace, FindListsEveryBox) {
  Box den("127.0.0.81", "SIMA0001");
  Box bedroom("127.0.0.82", "SIMB0002");
  ASSERT_TRUE(den.search->Answering()) << den.error;
  ASSERT_TRUE(bedroom.search->Answering()) << bedroom.error;
  ProgramFolder folder(Program::kCheck);
  const auto result = folder.Run({"--find"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  for (const char* line :
       {"[ ok ] 127.0.0.81: \"zapline-sim\", Roku Ultra (4850X), serial SIMA0001, software 14.1.4, "
        "Control by mobile apps enabled.\r\n",
        "[ ok ] 127.0.0.82: \"zapline-sim\", Roku Ultra (4850X), serial SIMB0002, software 14.1.4, "
        "Control by mobile apps enabled.\r\n"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
  }
}

TEST_F(SearchInNamespace, FindWithoutBoxesFails) {
  ProgramFolder folder(Program::kCheck);
  const auto result = folder.Run({"--find"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.output.starts_with("[FAIL] No Roku answered the search.\r\n"))
      << result.output;
}

TEST_F(SearchInNamespace, ARunGoesOnWithItsMovedBoxAndNotWithoutItsSerial) {
  Box other("127.0.0.83", "SIMA0001");
  Box moved("127.0.0.84", "SIMB0002");
  ASSERT_TRUE(moved.search->Answering()) << moved.error;
  const std::string stampless =
      "  The Roku SIMB0002 answers at 127.0.0.84, not at 127.0.0.85.  Update SageTV's tuner "
      "command to 127.0.0.84.\r\n";
  const std::string failed =
      "  Could not connect to the Roku.  Check to make sure the IP address is valid.\r\n";
  struct Case {
    const char* label;
    const char* serialLine;
    bool goesOn;
  } cases[] = {
      {"moved", "Serial=SIMB0002\r\n", true},
      {"gone", "Serial=SIMC0003\r\n", false},
      {"no serial", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramFolder folder;
    const std::string ini = "[Roku1]\r\nAppID=12345\r\n" + std::string(c.serialLine) + kWaits;
    folder.WriteFile("zapline.ini", ini);
    // Nothing listens at 127.0.0.85.
    const auto result = folder.Run({"Roku1", "3", "127.0.0.85"});
    EXPECT_EQ(result.exitStatus, 0);
    if (c.goesOn) {
      EXPECT_NE(result.output.find(stampless), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("  Tuning channel 3 on Roku1\r\n"), std::string::npos)
          << result.output;
      EXPECT_EQ(result.output.find(failed), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.output.find("answers at"), std::string::npos) << result.output;
      EXPECT_NE(result.output.find(failed), std::string::npos) << result.output;
    }
    // The run stores no new key: the settings are as they were.
    EXPECT_EQ(folder.ReadFile("zapline.ini"), ini);
  }
}

}  // namespace
}  // namespace zapline
