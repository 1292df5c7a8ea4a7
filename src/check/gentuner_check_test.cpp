/*
 * Tests the reading of gentuner.conf and the check built on it. The first test feeds file texts
 * straight to ReadGentunerConf and compares each line's number, remote, address and ignored words,
 * and the broken line's number. The second runs the whole check in a Home with one remote
 * argument, then compares the report's blocks, the exit status and the hosts it connected to. The
 * third runs it without a remote and follows which Rokus are asked, and in what order.
 */
#include "check/gentuner_conf.h"

#include <gtest/gtest.h>

#include "check/check.h"
#include "support/check_home.h"

namespace zapline::testing {
namespace {

// The path the check reads when --gentuner carries no file of its own.
const std::string kConf = "/zapline/gentuner.conf";

// The file's forms, each read as gentuner's shell loop reads it (the
// script itself gives the same answers: tests/gentuner).
TEST(GentunerCheckTest, ReadsTheFileAsGentunerDoes) {
  struct Line {
    std::size_t number;
    std::string remote;
    std::string address;
    std::string ignored;
  };
  struct Case {
    const char* label;
    std::string text;
    std::vector<Line> lines;
    // Compared with conf.broken.number, the broken line's number counted from 1.
    std::size_t broken;  // 0: none
  } cases[] = {
      {"comments and blank lines",
       "# remotes\n\n  # indented\n\t\nRoku1 1.2.3.4\n",
       {{5, "Roku1", "1.2.3.4", ""}},
       0},
      {"the sample's example, commented out", "#Roku1 192.168.1.240\n", {}, 0},
      {"CR LF line ends",
       "Roku1 1.2.3.4\r\n\r\nDen2 1.2.3.5\r\n",
       {{1, "Roku1", "1.2.3.4", ""}, {3, "Den2", "1.2.3.5", ""}},
       0},
      {"one CR only is dropped", "Roku1 1.2.3.4\r\r\n", {{1, "Roku1", "1.2.3.4\r", ""}}, 0},
      {"indented, tabs between", "  Den2\t \t1.2.3.5\t\n", {{1, "Den2", "1.2.3.5", ""}}, 0},
      {"no line end at the end", "Roku1 1.2.3.4", {{1, "Roku1", "1.2.3.4", ""}}, 0},
      {"a # inside a name", "Roku1#x 1.2.3.4\n", {{1, "Roku1#x", "1.2.3.4", ""}}, 0},
      {"words after the address",
       "Roku1 1.2.3.4  # the den \n",
       {{1, "Roku1", "1.2.3.4", "# the den"}},
       0},
      {"backslashes as written", "Ro\\ku 1.2.3.4\\n\n", {{1, "Ro\\ku", "1.2.3.4\\n", ""}}, 0},
      {"a name given twice",
       "Roku1 1.2.3.4\nRoku1 1.2.3.5\n",
       {{1, "Roku1", "1.2.3.4", ""}, {2, "Roku1", "1.2.3.5", ""}},
       0},
      {"a name without an address", "Roku1\n", {}, 1},
      {"a name and a CR", "Roku1\r\n", {}, 1},
      {"a name and a blank, CR LF", "Roku1 \r\n", {}, 1},
      // gentuner stops at the line: those after it are never read.
      {"a broken line between good ones",
       "A 1.1.1.1\nB\nC 2.2.2.2\n",
       {{1, "A", "1.1.1.1", ""}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const GentunerConf conf = ReadGentunerConf(c.text);
    // ASSERT stops this case at a size mismatch, so the index loop below never reads past
    // conf.lines.
    ASSERT_EQ(conf.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(conf.lines[i].number, c.lines[i].number);
      EXPECT_EQ(conf.lines[i].remote, c.lines[i].remote);
      EXPECT_EQ(conf.lines[i].address, c.lines[i].address);
      EXPECT_EQ(conf.lines[i].ignored, c.lines[i].ignored);
    }
    EXPECT_EQ(conf.broken.number, c.broken);
  }
}

// The check of one remote: its lines about the file, and the address its
// Roku checks then ask (none when gentuner would not tune).
TEST(GentunerCheckTest, ChecksTheRemoteAndAsksItsRoku) {
  // Spelled out as the check prints them, so a change of wording there fails these cases.
  const std::string noAddress =
      "Write the box's IP address after the remote name, or put a \"#\" in front of the line.";
  const std::string oneLineEach =
      "Write one line per Roku: the remote name and the box's IP address, such as Roku1 "
      "192.168.1.240, with no \"#\" in front.";
  struct Case {
    const char* label;
    std::optional<std::string> conf;  // none: no file
    std::vector<std::string> arguments;
    int status;
    // The file's lines and the warn and FAIL lines, each with its advice.
    std::vector<std::vector<std::string>> blocks;
    std::string asked;  // the host of the check's first connection; empty: none
  } cases[] = {
      {"the remote's line",
       "# mine\nRoku1 127.0.0.2\r\nDen2 127.0.0.9\n",
       {"--gentuner", "Roku1"},
       kCheckPassed,
       {{"[ ok ] " + kConf + " names the remotes Roku1, Den2."},
        {"[ ok ] Line 2: gentuner tunes the remote Roku1 with the Roku at 127.0.0.2."}},
       "127.0.0.2"},
      {"another file named",
       "Roku1 127.0.0.8\n",
       {"--gentuner=/elsewhere/g.conf", "Roku1", kSage},
       kCheckPassed,
       {{"[ ok ] /elsewhere/g.conf names the remote Roku1."}},
       "127.0.0.8"},
      {"no section of the remote's name",
       "Den2 127.0.0.9\n",
       {"--gentuner", "Den2"},
       kCheckPassed,
       {{"[warn] No [Den2] section in " + kIni + ": tunes of the remote Den2 take every default.",
         "Name the device's section in zapline.ini as the remote: [Den2]."}},
       "127.0.0.9"},
      {"words after the address",
       "Roku1 127.0.0.2 den\r\n",
       {"--gentuner", "Roku1"},
       kCheckPassed,
       {{"[warn] Line 1 of " + kConf +
             " holds more than a remote and its address: gentuner ignores \"den\".",
         "Put a note on a line of its own that begins with \"#\"."}},
       "127.0.0.2"},
      {"the remote on two lines, as below the sample's example",
       "Roku1 192.168.1.240\nDen2 127.0.0.9\nRoku1 127.0.0.2\n",
       {"--gentuner", "Roku1"},
       kCheckFailed,
       {{"[FAIL] " + kConf + " names the remote Roku1 on lines 1, 3: gentuner refuses to tune it.",
         "Keep one line for Roku1: which Roku is meant cannot be told."}},
       ""},
      {"another remote's letter case",
       "roku1 127.0.0.2\n",
       {"--gentuner", "Roku1"},
       kCheckFailed,
       {{"[FAIL] " + kConf + " names no remote Roku1: gentuner refuses to tune it.",
         "It names roku1: gentuner compares names exactly, letter case too.",
         "Add the line Roku1 <the Roku's IP address>, or give the remote as " + kConf +
             " names it."}},
       ""},
      {"a line without an address stops every remote",
       "Roku1 127.0.0.2\nDen2\n",
       {"--gentuner", "Roku1"},
       kCheckFailed,
       {{"[FAIL] Line 2 of " + kConf +
             " gives the remote Den2 no Roku address: gentuner answers none of the plugin's "
             "questions, for any remote.",
         noAddress}},
       ""},
      {"only the sample's example",
       "# sample\n#Roku1 192.168.1.240\n",
       {"--gentuner", "Roku1"},
       kCheckFailed,
       {{"[FAIL] " + kConf + " names no remote: the plugin has none to pick.", oneLineEach}},
       ""},
      {"no file",
       std::nullopt,
       {"--gentuner", "Roku1"},
       kCheckFailed,
       {{"[FAIL] No file " + kConf + ": gentuner knows no remote.",
         "Copy gentuner.sample.conf to gentuner.conf beside gentuner.", oneLineEach}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Home home;
    // The eleven characters of "--gentuner=" are cut off, leaving the named file's path; a bare
    // --gentuner uses kConf.
    const std::string path =
        c.arguments[0].starts_with("--gentuner=") ? c.arguments[0].substr(11) : kConf;
    // With no text the file is absent, which the "no file" case needs.
    if (c.conf) home.files[path] = *c.conf;
    const Outcome outcome = RunCheck(home, c.arguments);
    EXPECT_EQ(outcome.status, c.status) << Dump(outcome);
    // Counts the expected blocks that are warnings or failures rather than [ ok ] lines.
    std::size_t flagged = 0;
    for (const std::vector<std::string>& block : c.blocks) {
      EXPECT_EQ(Block(outcome, block.front()), block) << Dump(outcome);
      if (!block.front().starts_with("[ ok ]")) ++flagged;
    }
    // Of the file's lines, these are all the warn and FAIL lines there are.
    std::size_t fileFlags = 0;
    // A warn or FAIL line is taken as the file's when it holds "gentuner" or "section in"; "names
    // no remote" lines hold it only through kConf's path.
    for (const std::string& line : outcome.lines) {
      if ((line.starts_with("[warn]") || line.starts_with("[FAIL]")) &&
          (line.find("gentuner") != std::string::npos ||
           line.find("section in") != std::string::npos))
        ++fileFlags;
    }
    EXPECT_EQ(fileFlags, flagged) << Dump(outcome);
    const auto& connects = home.network.Connects();
    // The first connection's host must be the tuned Roku's address; no connection at all is
    // expected when the file check fails.
    EXPECT_EQ(connects.empty() ? std::string() : connects.front().host, c.asked) << Dump(outcome);
    // Connections to the kSage host, given as an argument in "another file named", are left aside;
    // every other one must go to the same Roku.
    for (const auto& connect : connects) {
      if (connect.host != kSage) {
        EXPECT_EQ(connect.host, c.asked) << Dump(outcome);
      }
    }
  }
}

// Without a remote: every remote's line, and each remote's Roku in turn.
TEST(GentunerCheckTest, ChecksEveryRemote) {
  Home home;
  home.files[kConf] = "Roku1 127.0.0.2\nDen2 127.0.0.9\nAttic 127.0.0.4\nAttic 127.0.0.6\n";
  // Den2's Roku refuses connections, which makes the one "No answer" failure counted at the end.
  home.network.Refuse("127.0.0.9");
  const Outcome outcome = RunCheck(home, {"--gentuner"});
  // Failed both by Attic's two lines and by Den2's silent Roku.
  EXPECT_EQ(outcome.status, kCheckFailed) << Dump(outcome);
  EXPECT_TRUE(Has(outcome, "The Roku of Roku1 at 127.0.0.2:")) << Dump(outcome);
  EXPECT_TRUE(Has(outcome, "The Roku of Den2 at 127.0.0.9:")) << Dump(outcome);
  EXPECT_FALSE(Has(outcome, "The Roku of Attic at 127.0.0.4:")) << Dump(outcome);
  EXPECT_TRUE(Has(
      outcome,
      "[FAIL] " + kConf + " names the remote Attic on lines 3, 4: gentuner refuses to tune it."))
      << Dump(outcome);
  std::vector<std::string> hosts;
  for (const auto& connect : home.network.Connects()) {
    // Repeated connections to the same host collapse into one entry, so hosts records the order in
    // which Rokus are taken up.
    if (hosts.empty() || hosts.back() != connect.host) hosts.push_back(connect.host);
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.2", "127.0.0.9"})) << Dump(outcome);
  // Exactly one "No answer" failure in all, and it belongs to the refusing 127.0.0.9.
  EXPECT_EQ(Tagged(outcome, "[FAIL] No answer from the Roku at ").size(), 1u) << Dump(outcome);
  EXPECT_EQ(Tagged(outcome, "[FAIL] No answer from the Roku at 127.0.0.9").size(), 1u)
      << Dump(outcome);
}

}  // namespace
}  // namespace zapline::testing
