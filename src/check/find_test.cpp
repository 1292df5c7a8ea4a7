/*
 * Tests the Roku search two ways: zapline-check --find, which lists every Roku that answers, and
 * the search a device check makes when its box refuses at its address. Scripted SSDP answers and
 * device information make up the network, with helpers that set up two Roku boxes, one other
 * device, and a box whose two serials differ. The cases cover which answers count as a box, how
 * each box is worded, why a search could not be made, which box is the device's by its stored
 * Serial=, and which serial a box is listed with.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

// Builds an SSDP search reply whose LOCATION gives the box's address and port and whose USN ends
// in the serial; st defaults to roku:ecp, and other types mark devices of other kinds.
std::string SearchAnswer(const std::string& location, const std::string& serial,
                         const std::string& st = "roku:ecp") {
  return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: " + st +
         "\r\nLOCATION: " + location + "\r\nUSN: uuid:roku:ecp:" + serial + "\r\n\r\n";
}

// Copies find.cpp's advice word for word, so any change to that advice must be made in both
// places.
const std::vector<std::string> kNoAnswerAdvice = {
    "Only boxes on this computer's own network answer: not one on another subnet, nor one on a "
    "guest network, which keeps its devices apart.",
    "A firewall on this computer must let in the UDP answers to a search (port 1900, SSDP).",
    "The search goes to the multicast group 239.255.255.250: a computer with no route for it "
    "(no default route and none for 224.0.0.0/4) sends it nowhere; on Linux, ip route get "
    "239.255.255.250 must name this network's interface.",
    "Check that the box is on, and find its address on the Roku under Settings > Network > "
    "About."};

// Two boxes on the network, 127.0.0.5 and 127.0.0.6, and devices of other
// kinds that answer the search too.
void TwoBoxes(Home& home) {
  home.network.AnswerSearch(0, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
  // Its search type is no Roku's, so it is never asked nor listed.
  home.network.AnswerSearch(0, {"127.0.0.9", SearchAnswer("http://127.0.0.9:80/", "TV",
                                                          "urn:schemas-upnp-org:device:tv:1")});
  home.network.AnswerSearch(1, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
  home.network.AnswerSearch(1, {"127.0.0.6", SearchAnswer("http://127.0.0.6:8060/", "YN02")});
  // Den has a user-device-name, which Describe prefers to its friendly name.
  home.network.OnHost("127.0.0.5", "GET /query/device-info",
                      Script::Ok(NamedInfo("YN01",
                                           "\t<user-device-name>Den</user-device-name>\n"
                                           "\t<friendly-device-name>Roku Express - "
                                           "YN01</friendly-device-name>\n")));
  // Bedroom has only a friendly name, which Describe falls back to.
  home.network.OnHost(
      "127.0.0.6", "GET /query/device-info",
      Script::Ok(NamedInfo("YN02", "\t<friendly-device-name>Bedroom</friendly-device-name>\n",
                           "<power-mode>PowerOn</power-mode>")));
}

// Serial YN01 agrees with Den's search answer, so it stands alone; model and software come from
// what NamedInfo writes.
const std::string kDen =
    "127.0.0.5: \"Den\", Roku Express (3930X), serial YN01, software 12.5.0, Control by mobile "
    "apps enabled";
// The listing reads "not reported" because Describe finds no ecp-setting-mode value in this box's
// device information.
const std::string kBedroom =
    "127.0.0.6: \"Bedroom\", Roku Express (3930X), serial YN02, software 12.5.0, Control by "
    "mobile apps not reported";

// A box at 127.0.0.7 whose answer to the search gives the serial YN03, and
// its device information YN09.
void TwoSerials(Home& home) {
  home.network.AnswerSearch(1, {"127.0.0.7", SearchAnswer("http://127.0.0.7:8060/", "YN03")});
  home.network.OnHost(
      "127.0.0.7", "GET /query/device-info",
      Script::Ok(NamedInfo("YN09", "\t<user-device-name>Attic</user-device-name>\n")));
}

// The two serials differ, so the search's YN03 leads and the device information's YN09 stands
// beside it.
const std::string kTwoSerials =
    "127.0.0.7: \"Attic\", Roku Express (3930X), serial YN03 (its device information says "
    "YN09), software 12.5.0, Control by mobile apps enabled";

TEST(FindTest, FindListsEachBoxThatAnswersWithItsDeviceInformation) {
  Home home;
  TwoBoxes(home);
  // An answer that names a host name, or another address than its
  // sender's, stands for no box: neither is asked, nor listed.
  home.network.AnswerSearch(1, {"127.0.0.7", SearchAnswer("http://roku.lan:8060/", "YN03")});
  home.network.AnswerSearch(1, {"127.0.0.7", SearchAnswer("http://127.0.0.8:8060/", "YN04")});
  const Outcome outcome = RunCheck(home, {"--find"});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{"[ ok ] " + kDen + ".", "[ ok ] " + kBedroom + "."}))
      << Dump(outcome);
  EXPECT_EQ(outcome.requests,
            (std::vector<std::string>{"GET /query/device-info", "GET /query/device-info"}));
  ASSERT_EQ(home.network.Requests().size(), 2u);
  EXPECT_EQ(home.network.Requests()[0].host, "127.0.0.5");
  EXPECT_EQ(home.network.Requests()[1].host, "127.0.0.6");
  // Both LOCATIONs give port 8060, so each query goes to that port.
  for (const auto& request : home.network.Requests()) EXPECT_EQ(request.port, "8060");
  // --find makes exactly one search.
  EXPECT_EQ(home.network.Searches().size(), 1u);
  // --find skips CheckSettings, so no write check is asked.
  EXPECT_TRUE(home.mayWriteAsked.empty());
}

TEST(FindTest, FindWithoutAnAnswerSaysWhatBlocksTheSearch) {
  Home home;
  // The only answer is a UPnP root device and no Roku, so FindRokus lists nothing and fails.
  home.network.AnswerSearch(0, {"127.0.0.9", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n"});
  const Outcome outcome = RunCheck(home, {"--find"});
  EXPECT_EQ(outcome.status, kCheckFailed);
  std::vector<std::string> expected = {"[FAIL] No Roku answered the search."};
  expected.insert(expected.end(), kNoAnswerAdvice.begin(), kNoAnswerAdvice.end());
  EXPECT_EQ(Block(outcome, expected[0]), expected) << Dump(outcome);
  // The FAIL and its four advice lines make up the whole output; nothing else is written.
  EXPECT_EQ(outcome.lines.size(), expected.size()) << Dump(outcome);
  // No box was found, so no device information is asked.
  EXPECT_TRUE(outcome.requests.empty());
  // A box that answers the search but not on port 8060 is listed as such.
  Home mute;
  mute.network.AnswerSearch(0, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
  // The box answered the search but its device-information query is refused, so Describe's asked
  // flag stays false.
  mute.network.Refuse("127.0.0.5");
  const Outcome muted = RunCheck(mute, {"--find"});
  // A box that answered only the search is a warning, not a failure: FindRokus fails only when it
  // lists no box.
  EXPECT_EQ(muted.status, kCheckPassed);
  EXPECT_EQ(muted.lines, (std::vector<std::string>{
                             "[warn] 127.0.0.5, serial YN01: answered the search, not its device "
                             "information.",
                             std::string(kAdviceIndent) +
                                 "Check that Control by mobile apps is not Disabled on this box."}))
      << Dump(muted);
}

// A search that could not be made is no search that nobody answered: both
// --find and the search for a box that left its address say so, and why,
// with the system's number for it (scripted as 10051, WSAENETUNREACH).
TEST(FindTest, ASearchThatCouldNotBeMadeSaysWhy) {
  // Copies find.cpp's kUnmadeAdvice word for word.
  const std::vector<std::string> unmade = {
      "The search goes as UDP to the multicast group 239.255.255.250, port 1900, out of the "
      "network interface that the route to it takes: that interface must be up, with a route for "
      "the group (a default route, or one for 224.0.0.0/4); on Linux, ip route get "
      "239.255.255.250 must name it.",
      "A firewall or security program on this computer must let this program send and receive "
      "UDP on port 1900.",
      "Find the box's address on the Roku under Settings > Network > About."};
  // In each case, why follows Unmade's first matching test. No socket adds no error number; no
  // datagram sent, or a failed receive, adds (error 10051); and one datagram sent with nothing
  // failing leaves why empty.
  struct Case {
    const char* label;
    bool refused;
    std::vector<unsigned> failedSends;
    std::vector<unsigned> failedReceives;
    std::string why;  // empty: the search went out, and nobody answered
  } cases[] = {
      {"no socket", true, {}, {}, "no socket for it could be opened"},
      {"every send refused",
       false,
       {0, 1},
       {},
       "the system sent none of its datagrams (error 10051)"},
      {"the receives fail",
       false,
       {},
       {0, 1},
       "its socket failed while it waited for answers (error 10051)"},
      // One send went out: its answers could have come.
      {"one send refused", false, {0}, {}, ""},
      {"nothing failed", false, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case runs twice: through --find, and through the check of a refusing box, whose search
    // is NameFoundBoxes'.
    for (const bool find : {true, false}) {
      Home home;
      // With no box found, the stored Serial=YN02 never reaches the serial branches of
      // NameFoundBoxes.
      home.files[kIni] = "[Roku1]\r\nAppID=196460\r\nSerial=YN02\r\n";
      // kRoku refuses every connection, so the device check fails and turns to the search.
      home.network.Refuse(kRoku);
      home.network.refuseSearch = c.refused;
      home.network.failedSends = c.failedSends;
      home.network.failedReceives = c.failedReceives;
      home.network.searchError = 10051;
      // Both paths fail: --find lists no box, and the device check has a Roku that does not
      // answer.
      const Outcome outcome = RunCheck(home, find ? std::vector<std::string>{"--find"} : kHomeArgs);
      EXPECT_EQ(outcome.status, kCheckFailed) << Dump(outcome);
      std::vector<std::string> expected;
      if (find) {
        expected = {c.why.empty() ? "[FAIL] No Roku answered the search."
                                  : "[FAIL] The search could not be made: " + c.why + "."};
        const auto& advice = c.why.empty() ? kNoAnswerAdvice : unmade;
        expected.insert(expected.end(), advice.begin(), advice.end());
      } else if (c.why.empty()) {
        // On the device check, a search that went out but found nothing is only an ok line.
        expected = {"[ ok ] No Roku answered a search either."};
      } else {
        // On the device check, an unmade search is a warning with kUnmadeAdvice, not a failure of
        // its own.
        expected = {"[warn] A search for the box could not be made: " + c.why + "."};
        expected.insert(expected.end(), unmade.begin(), unmade.end());
      }
      EXPECT_EQ(Block(outcome, expected[0]), expected) << Dump(outcome);
      // The test expects "No Roku answered a search either." only on the device check, after a
      // search that went out.
      EXPECT_EQ(Has(outcome, "[ ok ] No Roku answered a search either."), !find && c.why.empty())
          << Dump(outcome);
    }
  }
}

// Each case refuses the Roku at kRoku and compares everything written after the no-answer failure
// and the one line that follows it.
TEST(FindTest, ABoxThatDoesNotAnswerIsLookedForBySerial) {
  struct Case {
    const char* label;
    const char* serialLine;  // in [Roku1]
    bool boxes;
    std::vector<std::string> after;  // the lines after the FAIL's advice
    void (*more)(Home&) = nullptr;   // a box beside the two
  };
  // The advice for a moved box names its found address, the address given, and the device.
  const std::string put =
      "Put 127.0.0.6 in place of 127.0.0.2 in SageTV's tuner command for Roku1, in the "
      "watchdog's and in this check's, and give the box a fixed address.";
  const Case cases[] = {
      {"its box moved",
       "Serial=yn02\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".",
        "[warn] A search found the Roku of [Roku1] (Serial=yn02) at 127.0.0.6: " + kBedroom + ".",
        std::string(kAdviceIndent) + put}},
      {"no serial stored",
       "",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] No Serial= in [Roku1] tells which is the device's: put the address of its box "
        "in SageTV's tuner command, and its Serial= line in [Roku1]."}},
      {"its box is gone",
       "Serial=YN77\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] None of them is the Roku of [Roku1] (Serial=YN77)."}},
      {"nothing answers", "Serial=YN02\r\n", false, {"[ ok ] No Roku answered a search either."}},
      // A box whose answer to the search gives another serial than its
      // device information is not the device's, as for a run: anyone may
      // answer with a serial.
      {"its box's answer gives its serial",
       "Serial=YN03\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] A search also found " + kTwoSerials + ".",
        "[ ok ] None of them is the Roku of [Roku1] (Serial=YN03)."},
       TwoSerials},
      {"only its device information gives it",
       "Serial=YN09\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] A search also found " + kTwoSerials + ".",
        "[ ok ] None of them is the Roku of [Roku1] (Serial=YN09)."},
       TwoSerials},
      // It answers the search at its address, though nothing else there:
      // it has not moved, and a run does not go on with it.
      {"its box answers the search where it stands",
       "Serial=YN05\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] A search also found 127.0.0.2, serial YN05.",
        "[ ok ] The Roku of [Roku1] (Serial=YN05) answered the search at 127.0.0.2 itself, though "
        "not on port 8060."},
       [](Home& home) {
         home.network.AnswerSearch(1, {kRoku, SearchAnswer("http://127.0.0.2:8060/", "YN05")});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Home home;
    // The settings hold AppID and at most one Serial= line for [Roku1].
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\n" + std::string(c.serialLine);
    home.network.Refuse(kRoku);
    if (c.boxes) TwoBoxes(home);
    if (c.more != nullptr) c.more(home);
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, kCheckFailed);
    const std::string fail = "[FAIL] No answer from the Roku at 127.0.0.2 on port 8060.";
    const auto at = std::find(outcome.lines.begin(), outcome.lines.end(), fail);
    ASSERT_NE(at, outcome.lines.end()) << Dump(outcome);
    // at + 2 skips the FAIL and the one line after it; c.after must be everything that follows.
    EXPECT_EQ(std::vector<std::string>(at + 2, outcome.lines.end()), c.after) << Dump(outcome);
    // Each device check searches once, whatever the case finds.
    EXPECT_EQ(home.network.Searches().size(), 1u);
  }
}

// The serial a found box is listed with: its answer's, which a run finds it
// by; its device information's spelling where the two differ only in case,
// and its answer's alone where the device information gives none a box
// could have.
TEST(FindSerialTest, AFoundBoxIsListedWithTheSerialItIsFoundBy) {
  // Each case keeps the search's serial YN01 and changes only the device information's own.
  const struct {
    const char* label;
    const char* own;  // the device information's serial
    const char* shown;
  } cases[] = {
      {"the same", "YN01", "serial YN01,"},
      {"the same in other case", "yn01", "serial yn01,"},
      {"another", "YN09", "serial YN01 (its device information says YN09),"},
      {"none", "", "serial YN01,"},
      {"one with a blank", "YN 09", "serial YN01,"},
      {"one too long", "Y12345678901234567890123456789012345678901234567890123456789012345",
       "serial YN01,"},
  };
  // A serial that is empty, holds a blank or is too long fails UsableSerial, so YN01 stands alone;
  // yn01 differs only in case and is shown as the device information spells it.
  for (const auto& c : cases) {
    Home home;
    home.network.AnswerSearch(0, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
    home.network.OnHost(
        "127.0.0.5", "GET /query/device-info",
        Script::Ok(NamedInfo(c.own, "\t<user-device-name>Den</user-device-name>\n")));
    const Outcome outcome = RunCheck(home, {"--find"});
    // One box answered, so the output is that single ok line.
    EXPECT_EQ(outcome.lines,
              std::vector<std::string>{"[ ok ] 127.0.0.5: \"Den\", Roku Express (3930X), " +
                                       std::string(c.shown) +
                                       " software 12.5.0, Control by mobile apps enabled."})
        << c.label << Dump(outcome);
  }
}

}  // namespace
}  // namespace zapline::testing
