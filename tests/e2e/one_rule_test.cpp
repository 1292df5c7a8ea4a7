// The program and the setup check read the same answer the same way: each
// row gives both programs one answer of the box and compares what the run
// stores with what the check says it would store.
#include <string>

#include "e2e.h"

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

}  // namespace
}  // namespace zapline::testing
