// The program and the setup check read the same answer the same way: each
// row gives both programs one answer of the box and compares what the run
// stores, or the box it goes on with, with what the check says.
#include <string>

#include "e2e.h"
#include "search.h"

namespace zapline::testing {
namespace {

std::string Apps(const std::string& lines) { return "<apps>\n" + lines + "</apps>\n"; }

TEST(OneRuleTest, ThePhiloIdTheCheckNamesIsTheOneTheRunStores) {
  const struct {
    const char* label;
    std::string apps;
    std::string stored;  // the AppID a tuning run stores; empty: none
  } cases[] = {
      {"one line", Apps("\t<app id=\"196460\" type=\"appl\">Philo</app>\n"), "196460"},
      {"an ID no request could carry", Apps("\t<app id=\"196 460\" type=\"appl\">Philo</app>\n"),
       ""},
      {"such an ID, then a good one",
       Apps("\t<app id=\"196 460\">Philo</app>\n\t<app id=\"777\">Philo</app>\n"), "777"},
  };
  for (const auto& c : cases) {
    Peers peers;
    peers.roku->On("GET /query/apps", Reply::Ok(c.apps));
    peers.roku->On("GET /query/active-app",
                   Reply::Ok("<active-app><app>Roku</app></active-app>\n"));

    ProgramFolder run;
    run.WriteFile("zapline.ini",
                  "[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\n"
                  "MenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n");
    EXPECT_EQ(run.Run({"Roku1", "2", peers.address()}).exitStatus, 0) << c.label;
    const std::string settings = run.ReadFile("zapline.ini").value_or("");
    if (c.stored.empty()) {
      EXPECT_EQ(settings.find("AppID="), std::string::npos) << c.label << "\n" << settings;
    } else {
      EXPECT_NE(settings.find("AppID=" + c.stored + "\r\n"), std::string::npos) << c.label << "\n"
                                                                                << settings;
    }

    ProgramFolder check(Program::kCheck);
    const ProgramResult said = check.Run({"Roku1", peers.address()});
    const std::string expected = c.stored.empty()
                                     ? "[FAIL] The Roku lists no Philo app.\r\n"
                                     : "[ ok ] No AppID stored for Roku1: the first tuning run "
                                       "stores " +
                                           c.stored + ".\r\n";
    EXPECT_NE(said.output.find(expected), std::string::npos) << c.label << "\n" << said.output;
  }
}

// The searches run in a network namespace of their own (search.h).
TEST(OneRuleTest, TheBoxARunFindsAgainIsTheOneTheCheckNames) {
  RunInNetworkNamespace("OneRuleInNamespace");
}

class OneRuleInNamespace : public NamespaceTest {};

// A box whose answer to the search gives another serial than its device
// information: the answer decides, for the run, which asks the box nothing
// before it goes on with it, and for the check alike.
TEST_F(OneRuleInNamespace, TheSearchAnswersSerialDecides) {
  const struct {
    const char* label;
    const char* infoSerial;    // in its device information
    const char* answerSerial;  // in its answer to the search
    bool devices;              // the box of Serial=SIMA0001
  } cases[] = {
      {"the answer gives the stored serial", "SIMZ0009", "SIMA0001", true},
      {"the device information gives it", "SIMA0001", "SIMZ0009", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SearchedBox box("127.0.0.86", c.infoSerial, c.answerSerial);
    ASSERT_TRUE(box.search->Answering()) << box.error;
    const std::string ini = NoWaits("Roku1") + "Serial=SIMA0001\r\n";

    // Nothing listens at 127.0.0.85.
    ProgramFolder run;
    run.WriteFile("zapline.ini", ini);
    const ProgramResult ran = run.Run({"Roku1", "3", "127.0.0.85"});
    const bool wentOn =
        ran.output.find("  The Roku SIMA0001 answers at 127.0.0.86, not at 127.0.0.85.") !=
        std::string::npos;

    ProgramFolder check(Program::kCheck);
    check.WriteFile("zapline.ini", ini);
    const ProgramResult said = check.Run({"Roku1", "127.0.0.85"});
    const bool named = said.output.find(
                           "[warn] A search found the Roku of [Roku1] (Serial=SIMA0001) at "
                           "127.0.0.86: ") != std::string::npos;
    EXPECT_EQ(wentOn, c.devices) << ran.output;
    EXPECT_EQ(named, c.devices) << said.output;
    if (!c.devices) {
      EXPECT_NE(
          said.output.find("[ ok ] None of them is the Roku of [Roku1] (Serial=SIMA0001).\r\n"),
          std::string::npos)
          << said.output;
    }
  }
}

}  // namespace
}  // namespace zapline::testing
