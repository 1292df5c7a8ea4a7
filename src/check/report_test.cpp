#include "check/report.h"

#include <gtest/gtest.h>

#include "support/recording_platform.h"

namespace zapline::testing {
namespace {

// Each check's line and its advice, in CR LF, the advice indented; a
// box's or a server's words cannot reach the terminal as controls; only a
// failure fails the check.
TEST(ReportTest, LinesTheirAdviceAndWhatFails) {
  const struct {
    const char* label;
    void (*write)(Report&);
    std::string console;
    bool failed;
  } cases[] = {
      {"ok", [](Report& r) { r.Ok("fine"); }, "[ ok ] fine\r\n", false},
      {"note", [](Report& r) { r.Note("  a tune's line"); }, "  a tune's line\r\n", false},
      {"warning with advice",
       [](Report& r) {
         r.Warn("odd", {"why", "what to do"});
       },
       "[warn] odd\r\n       why\r\n       what to do\r\n", false},
      {"failure", [](Report& r) { r.Fail("broken", {"fix it"}); },
       "[FAIL] broken\r\n       fix it\r\n", true},
      {"failure without advice", [](Report& r) { r.Fail("broken", {}); }, "[FAIL] broken\r\n",
       true},
      {"controls in the text and the advice",
       [](Report& r) { r.Warn("a\x1b]0;x\x07", {"b\r\nc\x7f"}); },
       "[warn] a\\x1B]0;x\\x07\r\n       b\\x0D\\x0Ac\\x7F\r\n", false},
      {"a failure among others",
       [](Report& r) {
         r.Ok("1");
         r.Fail("2", {});
         r.Warn("3", {});
       },
       "[ ok ] 1\r\n[FAIL] 2\r\n[warn] 3\r\n", true},
  };
  for (const auto& c : cases) {
    RecordingPlatform console;
    Report report;
    {
      platform::ScopedPlatform scoped(console);
      c.write(report);
    }
    EXPECT_EQ(console.Console(), c.console) << c.label;
    EXPECT_EQ(report.Failed(), c.failed) << c.label;
  }
}

}  // namespace
}  // namespace zapline::testing
