// The search for boxes end to end: simulated boxes answer zapline-check
// --find and the runs that look for a moved box, in a network namespace of
// the test's own (search.h).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "search.h"
#include "support/program_run.h"

namespace zapline {
namespace {

using testing::Program;
using testing::ProgramFolder;
using Box = testing::SearchedBox;

// Settings lines that set each of the program's waits to zero. They are appended after an AppID
// line, so a tuning run does not sit through real pauses. Their CR LF endings match the rest of
// each ini text, which is later compared byte for byte with the file the run leaves.
const std::string kWaits =
    "HomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n"
    "PlayWaitTime=0\r\n";

// This test is the only one that runs the SearchInNamespace tests. It starts this binary again
// inside a fresh network namespace, where loopback carries multicast and routes the search group,
// and it passes or fails with that run. Everywhere else those tests skip in NamespaceTest::SetUp.
TEST(SearchTest, InANetworkNamespaceOfItsOwn) {
  testing::RunInNetworkNamespace("SearchInNamespace");
}

// Without a route for the search's group the search cannot go out: --find
// says so, with the system's number for it, and not that no box answered.
TEST(SearchTest, ASearchWithoutARouteSaysItCouldNotBeMade) {
  if (testing::WindowsProgram()) {
    GTEST_SKIP() << "a namespace without the route is Linux's; Windows' refused send runs under "
                    "Wine in the unit tests";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  if (std::system("unshare -n true") != 0) GTEST_SKIP() << "no network namespace here";
  ProgramFolder folder(Program::kCheck);
  // The namespace brings loopback up but adds no route for the search's multicast group, so the
  // program's send has nowhere to go. The program's output and errors both land in find.out, which
  // is read back through the folder.
  const std::string command = "unshare -n sh -c 'ip link set lo up && exec " +
                              folder.ProgramPath() + " --find' >" + folder.Path("find.out") +
                              " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_NE(status, -1);
  // `exec` makes the program replace the shell, so the shell's exit status is the program's: 1 for
  // a failed --find.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::optional<std::string> output = folder.ReadFile("find.out");
  ASSERT_TRUE(output);
  // The error number is taken from the build's own ENETUNREACH rather than written out, so the
  // expected text follows the platform's value.
  EXPECT_TRUE(output->starts_with(
      "[FAIL] The search could not be made: the system sent none of its datagrams (error " +
      std::to_string(ENETUNREACH) + ").\r\n"))
      << *output;
}

// The fixture has no members of its own: NamespaceTest's SetUp skips each test unless
// ZAPLINE_SEARCH_NAMESPACE is set, and only the run started at 256 sets it.
class SearchInNamespace : public testing::NamespaceTest {};

TEST_F(SearchInNamespace, FindListsEveryBox) {
  Box den("127.0.0.81", "SIMA0001");
  Box bedroom("127.0.0.82", "SIMB0002");
  // Answering is checked before the run, so a responder that could not bind fails here with its
  // own error instead of showing up later as a missing line.
  ASSERT_TRUE(den.search->Answering()) << den.error;
  ASSERT_TRUE(bedroom.search->Answering()) << bedroom.error;
  ProgramFolder folder(Program::kCheck);
  const auto result = folder.Run({"--find"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // Each line is looked for anywhere in the output, since the two boxes' answers may arrive in
  // either order.
  for (const char* line :
       {"[ ok ] 127.0.0.81: \"zapline-sim\", Roku Ultra (4850X), serial SIMA0001, software 14.1.4, "
        "Control by mobile apps enabled.\r\n",
        "[ ok ] 127.0.0.82: \"zapline-sim\", Roku Ultra (4850X), serial SIMB0002, software 14.1.4, "
        "Control by mobile apps enabled.\r\n"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
  }
}

// Every form of a real box's answer finds it, also one that comes late
// within the search's MX (3 s), as real boxes spread their answers.
TEST_F(SearchInNamespace, FindTakesEveryRealAnswer) {
  const struct {
    sim::SearchAnswerForm form;
    int lateMs;
  } cases[] = {
      {sim::SearchAnswerForm::kCrLf, 0},       {sim::SearchAnswerForm::kLf, 0},
      {sim::SearchAnswerForm::kDocumented, 0}, {sim::SearchAnswerForm::kCrLf, 1500},
      {sim::SearchAnswerForm::kLf, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sim::Name(c.form)) + ", " + std::to_string(c.lateMs) + " ms late");
    const int late = c.lateMs;
    // The draw picks the answer's delay. For a late value of 1500 and a most of 3000 ms, the box
    // answers after 1500 ms; a late value of 0 makes the answer immediate.
    Box box("127.0.0.81", "SIMA0001", "",
            {.form = c.form, .seed = 0, .draw = [late](const sim::Delay& delay) {
               // Within the MX the search gave, which is the span offered.
               return std::min(delay.most, std::chrono::milliseconds(late));
             }});
    ASSERT_TRUE(box.search->Answering()) << box.error;
    ProgramFolder folder(Program::kCheck);
    const auto result = folder.Run({"--find"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("[ ok ] 127.0.0.81: \"zapline-sim\", Roku Ultra (4850X), serial "
                                 "SIMA0001, software 14.1.4, Control by mobile apps enabled.\r\n"),
              std::string::npos)
        << result.output;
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
  // Both boxes answer the search, but only the one at .84 carries the serial the settings name.
  // Only its responder is asserted, because the cases need its answer.
  Box other("127.0.0.83", "SIMA0001");
  Box moved("127.0.0.84", "SIMB0002");
  ASSERT_TRUE(moved.search->Answering()) << moved.error;
  const std::string stampless =
      "  A search found the Roku of Serial=SIMB0002 at 127.0.0.84, not at 127.0.0.85.  Update "
      "SageTV's tuner command to 127.0.0.84.\r\n";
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
    // The exit status is 0 whether the run moves to the found box or reports that it could not
    // connect.
    EXPECT_EQ(result.exitStatus, 0);
    if (c.goesOn) {
      EXPECT_NE(result.output.find(stampless), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("  Tuning channel 3 on Roku1\r\n"), std::string::npos)
          << result.output;
      EXPECT_EQ(result.output.find(failed), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.output.find("A search found"), std::string::npos) << result.output;
      EXPECT_NE(result.output.find(failed), std::string::npos) << result.output;
    }
    // The run stores no new key: the settings are as they were.
    EXPECT_EQ(folder.ReadFile("zapline.ini"), ini);
  }
}

// Forged answers, from a device at 127.0.0.87: none moves a run anywhere,
// nor hides the box's own answer.
TEST_F(SearchInNamespace, AForgedAnswerMovesNoRun) {
  const std::string found =
      "  A search found the Roku of Serial=SIMB0002 at 127.0.0.84, not at 127.0.0.85.  Update "
      "SageTV's tuner command to 127.0.0.84.\r\n";
  // In the shown cases the run moves only when the box itself answers from 127.0.0.84. A forged
  // answer that names that address without the box there, or that names the forger itself or an
  // unusable address, leaves the run where it was.
  const struct {
    const char* label;
    const char* located;  // what the forger's answer names
    bool box;             // the box of SIMB0002 answers at 127.0.0.84 too
    bool goesOn;
  } cases[] = {
      {"naming the box's address, beside the box", "127.0.0.84", true, true},
      {"naming another host", "127.0.0.84", false, false},
      {"naming itself, beside the box", "127.0.0.87", true, false},
      {"naming itself, alone", "127.0.0.87", false, false},
      {"naming the unspecified address", "0.0.0.0", false, false},
      {"naming the broadcast address", "255.255.255.255", false, false},
      {"naming IPv6 loopback", "[::1]", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    // This responder is given both its own address and the location its answer names, which may
    // differ. A fixed SIMB0002 serial makes its answer match the settings' Serial line.
    const sim::SearchResponder forger("127.0.0.87", c.located, "SIMB0002", error, Box::Prompt());
    ASSERT_TRUE(forger.Answering()) << error;
    std::unique_ptr<Box> box;
    // The box is held by a unique_ptr, so it exists only in the cases that want it and is
    // destroyed at the end of each iteration, before the next forger starts.
    if (c.box) box = std::make_unique<Box>("127.0.0.84", "SIMB0002");
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", "[Roku1]\r\nAppID=12345\r\nSerial=SIMB0002\r\n" + kWaits);
    const auto result = folder.Run({"Roku1", "3", "127.0.0.85"});
    EXPECT_EQ(result.exitStatus, 0);
    // Comparing the search's find with goesOn checks both ways: the line must appear when the run
    // goes on and must be absent otherwise.
    EXPECT_EQ(result.output.find(found) != std::string::npos, c.goesOn) << result.output;
    EXPECT_EQ(result.output.find("  Tuning channel 3 on Roku1\r\n") != std::string::npos, c.goesOn)
        << result.output;
  }
}

}  // namespace
}  // namespace zapline
