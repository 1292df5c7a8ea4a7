// Searches end to end: simulated boxes that answer them, in a network
// namespace of the test's own. Multicast goes only through a namespace
// whose loopback carries it: the test starts itself again under
// `unshare -n` (root only), and runs there the tests of one suite.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "sim/device_server.h"
#include "sim/options.h"
#include "sim/roku_box.h"
#include "sim/scripted_devices.h"
#include "sim/search_responder.h"
#include "support/program_run.h"

namespace zapline::testing {

inline constexpr const char* kInsideNamespace = "ZAPLINE_SEARCH_NAMESPACE";

// Runs the tests of `suite`, a NamespaceTest, in a network namespace of
// their own, and fails when they fail there; skips where none can be had.
inline void RunInNetworkNamespace(const std::string& suite) {
  if (std::getenv(kInsideNamespace) != nullptr) GTEST_SKIP() << "the namespace's own run";
  if (WindowsProgram()) GTEST_SKIP() << "the simulator answers searches on Linux only";
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  if (std::system("unshare -n true") != 0) GTEST_SKIP() << "no network namespace here";
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  // The route's source keeps a search's sender on loopback, so that the
  // boxes answer it.
  const std::string command =
      "unshare -n sh -c 'ip link set lo up multicast on && ip route add 239.255.255.250/32 dev lo "
      "src 127.0.0.1 || exit 77; " +
      std::string(kInsideNamespace) + "=1 exec " + self + " --gtest_filter=" + suite +
      ".* --gtest_brief=1' >&2";
  const int status = std::system(command.c_str());
  ASSERT_NE(status, -1);
  const int code = WEXITSTATUS(status);
  if (code == 77) GTEST_SKIP() << "this namespace's loopback carries no multicast";
  EXPECT_EQ(code, 0) << "the namespace's run failed: its output is above";
}

// The tests that RunInNetworkNamespace runs; skipped anywhere else.
class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kInsideNamespace) == nullptr)
      GTEST_SKIP() << "run inside a network namespace by another test";
  }
};

// A simulated box on its own loopback address that answers searches: with
// its own serial, or with `answerSerial`, which its device information
// does not give.
struct SearchedBox {
  // Its answers go out at once, unless `manner` says otherwise.
  SearchedBox(const std::string& address, const std::string& serial,
              const std::string& answerSerial = std::string(), sim::SearchManner manner = Prompt())
      : box(Setup(serial)), peer(address, 8060, sim::kSimulatorLimits) {
    sim::Play(peer, box);
    search = std::make_unique<sim::SearchResponder>(
        address, answerSerial.empty() ? serial : answerSerial, error, std::move(manner));
  }
  static sim::SearchManner Prompt() {
    return {.form = sim::SearchAnswerForm::kCrLf, .seed = 0, .draw = [](const sim::Delay& delay) {
              return delay.least;
            }};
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

}  // namespace zapline::testing
