// The program and the setup check read the same answer the same way: each
// row gives both programs one answer of the box and compares what the run
// does with it with what the check says of it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// How a row's box plays Philo.
struct Playing {
  std::string philoInFront;  // the active-app line once Philo is in front
  // Philo plays its last channel as it opens, and the Select starts nothing new.
  bool playsFromLaunch = false;
  std::string plugin;  // the app the player names once it plays
};

// A box that plays as its row says: Home brings the home screen, the
// launch Philo, and the final Select (the second after the launch) its
// channel. Its serving threads ask it one at a time.
class PlayingBox {
 public:
  explicit PlayingBox(Playing playing) : playing_(std::move(playing)) {}

  std::optional<Reply> Answer(const ReceivedRequest& request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string& line = request.requestLine;
    if (line.starts_with("POST /keypress/Home")) {
      front_ = "<app>Roku</app>";
      plays_ = false;
    } else if (line.starts_with("POST /launch/")) {
      front_ = playing_.philoInFront;
      selects_ = 0;
      plays_ = playing_.playsFromLaunch;
    } else if (line.starts_with("POST /keypress/Select")) {
      if (++selects_ == 2 && !playing_.playsFromLaunch) plays_ = true;
    } else if (line.starts_with("GET /query/active-app")) {
      return Reply::Ok("<active-app>\n\t" + front_ + "\n</active-app>\n");
    } else if (line.starts_with("GET /query/media-player")) {
      if (!plays_) return Reply::Ok("<player error=\"false\" state=\"close\"/>\n");
      return Reply::Ok("<player error=\"false\" state=\"play\">\n\t<plugin id=\"" +
                       playing_.plugin +
                       "\" name=\"Some app\"/>\n\t<position>5000 ms</position>\n</player>\n");
    }
    if (line.starts_with("POST ")) return Reply::Ok("", 202);
    return std::nullopt;
  }

 private:
  const Playing playing_;
  std::mutex mutex_;
  std::string front_ = "<app id=\"2285\" type=\"appl\">Hulu</app>";
  int selects_ = 0;
  bool plays_ = false;
};

// A fresh box of the row's, on peers of its own that it outlives.
struct PlayingPeers {
  explicit PlayingPeers(const Playing& playing) : box(std::make_shared<PlayingBox>(playing)) {
    PlayRoku(*peers.roku, "12345", "2285", Framing::kLength);
    peers.roku->RespondWith(
        [box = box](const ReceivedRequest& request) { return box->Answer(request); });
  }
  std::shared_ptr<PlayingBox> box;
  Peers peers;
};

// zapline's confirmed tune and the check's unconfirmed test tune, each
// against the same box, say the same of it: Philo plays the channel, or not.
TEST(OneRuleTest, TheCheckPassesATestTuneWhereTheConfirmedTuneWould) {
  const std::string philo = "<app id=\"12345\" type=\"appl\" version=\"4.3.0\">Philo</app>";
  const struct {
    const char* label;
    Playing playing;
    bool plays;  // what both must say
  } cases[] = {
      {"Philo plays the channel of the final Select", {philo, false, "12345"}, true},
      {"a play that began at the launch", {philo, true, "12345"}, false},
      {"Philo in front in the bare form", {"<app>12345</app>", false, "12345"}, true},
      {"the player plays for another app", {philo, false, "74519"}, false},
  };
  for (const auto& c : cases) {
    const PlayingPeers tuned(c.playing);
    ProgramFolder run;
    run.WriteFile("zapline.ini",
                  NoWaits("Roku1") + "ConfirmTune=1\r\nConfirmWaitTime=300\r\nTuneRetries=0\r\n");
    EXPECT_EQ(run.Run({"Roku1", "2", tuned.peers.address()}).exitStatus, 0) << c.label;
    const std::string log = Unstamped(run.ReadFile("zapline.log").value_or(""));
    const bool tunePlays =
        log.find("<t>  Philo plays channel 2 on Roku1 after ") != std::string::npos;
    EXPECT_EQ(tunePlays, c.plays) << c.label << "\n" << log;

    const PlayingPeers checked(c.playing);
    ProgramFolder check(Program::kCheck);
    check.WriteFile("zapline.ini", NoWaits("Roku1"));
    const ProgramResult said = check.Run({"Roku1", checked.peers.address(), "--tune", "2"});
    const bool checkPasses =
        said.output.find("[ ok ] Philo is in front and playing, ") != std::string::npos;
    const bool checkFails =
        said.output.find("[FAIL] Philo was not in front and playing within ") != std::string::npos;
    EXPECT_NE(checkPasses, checkFails) << c.label << "\n" << said.output;
    EXPECT_EQ(checkPasses, tunePlays) << c.label << "\n" << log << said.output;
  }
}

// The searches run in a network namespace of their own (search.h).
TEST(OneRuleTest, TheBoxARunFindsAgainIsTheOneTheCheckNames) {
  RunInNetworkNamespace("OneRuleInNamespace");
}

class OneRuleInNamespace : public NamespaceTest {};

// A box is the device's only when its answer to the search and its device
// information both give the stored serial, for the run and the check alike.
TEST_F(OneRuleInNamespace, TheSearchAnswerAndTheDeviceInformationMustAgree) {
  const struct {
    const char* label;
    const char* infoSerial;    // in its device information
    const char* answerSerial;  // in its answer to the search
    bool devices;              // the box of Serial=SIMA0001
  } cases[] = {
      {"both give the stored serial", "SIMA0001", "SIMA0001", true},
      {"only the answer gives it", "SIMZ0009", "SIMA0001", false},
      {"only the device information gives it", "SIMA0001", "SIMZ0009", false},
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
    const bool wentOn = ran.output.find(
                            "  A search found the Roku of Serial=SIMA0001 at 127.0.0.86, not at "
                            "127.0.0.85.") != std::string::npos;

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
