/*
 * Checks the advice text for each status and host form, and that a RefusalNotice writes only the
 * first refusal. The line is checked both in the log and on the recorded console.
 */
#include "roku/refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::kStamp;
using testing::RecordingPlatform;
const std::string kRoku = "127.0.0.2";

// The message text the program writes for a refusal.
std::string Told(int status, bool hostIsAddress) {
  // kRoku is given by address, while "localhost" names the box.
  return AdviceText(RokuRefusal(status, hostIsAddress ? kRoku : "localhost").value());
}

TEST(RokuRefusalTest, TextsByStatusAndHost) {
  const std::string enable =
      "Set Control by mobile apps to Enabled in its Advanced system settings.";
  // AdviceText puts two spaces before the cause and two between the cause and the fix.
  EXPECT_EQ(Told(403, true), "  The Roku refused a remote-control command (HTTP 403).  " + enable);
  EXPECT_EQ(Told(403, false),
            "  The Roku refused a remote-control command (HTTP 403).  Give the Roku by its IP "
            "address: it refuses "
            "requests that name it.");
  EXPECT_EQ(Told(401, true), "  The Roku refused a remote-control command (HTTP 401).  " + enable);
  // A 401 gets the same advice whatever form the host takes.
  EXPECT_EQ(Told(401, false), Told(401, true));
  // Every other status from 0 to 999 gives no advice, for either host form.
  for (int status = 0; status < 1000; ++status) {
    if (status == 401 || status == 403) continue;
    EXPECT_FALSE(RokuRefusal(status, kRoku)) << status;
    EXPECT_FALSE(RokuRefusal(status, "localhost")) << status;
  }
}

TEST(RefusalNoticeTest, TellsTheFirstRefusalOnly) {
  struct Case {
    const char* label;
    std::string host;
    std::vector<int> statuses;
    std::string told;  // the one line, unstamped; empty for none
  } cases[] = {
      {"403 by address", kRoku, {200, 404, 403, 401, 403}, Told(403, true)},
      {"403 by name", "localhost", {403, 401}, Told(403, false)},
      {"403 by IPv6 address", "[::1]", {403}, Told(403, true)},
      {"401 first", kRoku, {0, 401, 403}, Told(401, true)},
      {"none", kRoku, {0, 200, 202, 204, 400, 402, 404, 500}, ""},
  };
  // The cases include a bracketed IPv6 host, which is expected to count as an address. Statuses 0
  // and 200 come before a 401 without using up the notice.
  for (const Case& c : cases) {
    RecordingPlatform platform;
    platform::ScopedPlatform scoped(platform);
    testing::MemoryLog log;
    RefusalNotice notice(&log, true);
    for (int status : c.statuses) notice.Note(status, c.host);
    // A line that was written carries kStamp before it and CR LF after it.
    const std::string expected = c.told.empty() ? "" : std::string(kStamp) + c.told + "\r\n";
    EXPECT_EQ(log.text, expected) << c.label;
    EXPECT_EQ(platform.Console(), expected) << c.label;
  }
  {  // without the log, the console alone
    RecordingPlatform platform;
    platform::ScopedPlatform scoped(platform);
    testing::MemoryLog log;
    // With the log disabled, the line reaches the console only.
    RefusalNotice notice(&log, false);
    notice.Note(403, kRoku);
    EXPECT_EQ(log.text, "");
    EXPECT_EQ(platform.Console(), std::string(kStamp) + Told(403, true) + "\r\n");
  }
}

}  // namespace
}  // namespace zapline
