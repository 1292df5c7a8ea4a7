/*
 * Tests how the check words a Roku that refuses or fails a query, across the three queries, the
 * statuses 401 and 403, and a box given by address or by name. It also tests that a test tune's
 * receives wait no longer than kCheckWaitMs.
 */
#include "check/asking.h"

#include <gtest/gtest.h>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

// Must match, word for word, the fix the check gives for a 403 from a box named by host name.
const std::string kByAddress = "Give the Roku by its IP address: it refuses requests that name it.";

TEST(AskingTest, RefusalsAreNamedByStatusAndByHowTheBoxIsGiven) {
  struct Case {
    const char* label;
    std::string request;  // the request-line prefix that is refused
    std::string asked;
  } requests[] = {
      {"device information", "GET /query/device-info", "its device information"},
      {"app list", "GET /query/apps", "the installed apps"},
      {"app in front", "GET /query/active-app", "the app in front"},
  };
  for (const Case& c : requests) {
    for (const int status : {401, 403}) {
      for (const std::string& roku : {kRoku, std::string("roku.example")}) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(status) + ", " + roku);
        Home home;
        home.network.On(c.request, Script::Ok("ECP command not allowed in Limited mode.", status));
        const Outcome outcome = RunCheck(home, {"Roku1", roku});
        EXPECT_EQ(outcome.status, kCheckFailed);
        // Only a 403 to a box given by name expects kByAddress; a 401, or any refusal at the
        // address kRoku, expects kEnable.
        const std::string fix = status == 403 && roku != kRoku ? kByAddress : kEnable;
        EXPECT_EQ(
            Block(outcome, "[FAIL] Asking for " + c.asked +
                               ": The Roku refused a remote-control command (HTTP " +
                               std::to_string(status) + ")."),
            (std::vector<std::string>{"[FAIL] Asking for " + c.asked +
                                          ": The Roku refused a remote-control command (HTTP " +
                                          std::to_string(status) + ").",
                                      fix}))
            << Dump(outcome);
        // The test expects one FAIL when the box is given as kRoku, and two when it is given by
        // name.
        EXPECT_EQ(Tagged(outcome, "[FAIL]").size(), roku == kRoku ? 1u : 2u) << Dump(outcome);
      }
    }
  }
  // Other statuses are no refusal.
  Home home;
  // A 404 is no refusal, so RokuAnswered's last branch words it, and its advice names the given
  // address 127.0.0.2.
  home.network.On("GET /query/apps", Script::Ok("", 404));
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
  EXPECT_EQ(Block(outcome, "[FAIL] The Roku answered the installed apps with HTTP 404."),
            (std::vector<std::string>{"[FAIL] The Roku answered the installed apps with HTTP 404.",
                                      "Check that 127.0.0.2 is the Roku's address."}))
      << Dump(outcome);
  EXPECT_EQ(outcome.output.find("refused"), std::string::npos) << Dump(outcome);
}

// Every receive of a check waits at most kCheckWaitMs, also those of the
// tune, which zapline's own code makes with its long wait.
TEST(AskingTest, EveryWaitIsShort) {
  Home home;
  // Both requests stall, so each receive would wait out its whole limit; the test reads only the
  // keypress's recorded waits.
  home.network.On("POST /keypress/Up", Script().Stall());
  home.network.On("GET /sagex/api?command=GetInfraredTunerRemoteName", Script().Stall());
  TuneBox box(home);
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, kSage, "--tune", "1"});
  bool stalled = false;
  for (const auto& request : home.network.Requests()) {
    if (request.requestLine.starts_with("POST /keypress/Up")) {
      ASSERT_FALSE(request.waits.empty());
      // The tune asks with its own long wait, so ShortWaitConnection must have lowered the first
      // receive's wait to kCheckWaitMs.
      EXPECT_EQ(request.waits.front(), kCheckWaitMs);
      stalled = true;
    }
  }
  // Fails when the keypress was never sent, since that would leave the checks inside the loop
  // unrun.
  EXPECT_TRUE(stalled);
}

}  // namespace
}  // namespace zapline::testing
