// The run's clock: each wait cut to what is left, and nothing let through
// once the time is up but the one line that says so.
#include "app/deadline.h"

#include <gtest/gtest.h>

#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::RecordingPlatform;
using testing::Script;

TEST(RunDeadlineTest, CutsEachWaitToWhatIsLeftAndThenLetsNothingThrough) {
  RecordingPlatform recording;
  recording.network.SetDefault(Script::Hang());
  recording.network.AnswerSearch(0, {"127.0.0.7", "answer"}, 500);
  RunDeadline deadline(recording, "Roku1", 25000);
  platform::ScopedPlatform scoped(deadline);
  std::unique_ptr<platform::TcpConnection> connection;
  std::unique_ptr<platform::DatagramSocket> socket;
  char buffer[16];
  std::size_t received = 0;
  platform::Datagram datagram;
  // Each step, then what the platform under the deadline saw of it.
  const struct {
    const char* label;
    std::function<void()> step;
    std::vector<std::string> events;      // new sleeps and requests
    std::vector<unsigned> connectLimits;  // of every connection so far
  } steps[] = {
      {"a pause inside the time", [&] { deadline.SleepMs(12000); }, {"sleep 12000"}, {}},
      {"a connection with more time left than its limit",
       [&] { connection = deadline.Connect("127.0.0.2", "8060", 10000); },
       {},
       {10000}},
      {"another pause inside the time", [&] { deadline.SleepMs(9000); }, {"sleep 9000"}, {10000}},
      {"a connection with less time left than its limit",
       [&] { connection = deadline.Connect("127.0.0.2", "8060", 10000); },
       {},
       {10000, 4000}},
      {"a search's receive",
       [&] {
         socket = deadline.OpenDatagramSocket("");
         ASSERT_NE(socket, nullptr);
         socket->SendTo("239.255.255.250", "1900", "M-SEARCH");
         EXPECT_EQ(socket->Receive(512, 3000, datagram), platform::ReceiveStatus::kData);
       },
       {"datagram to 239.255.255.250:1900"},
       {10000, 4000}},
      {"an answer that never comes, waited for 3.5 s of 90",
       [&] {
         ASSERT_NE(connection, nullptr);
         connection->SendAll("GET / HTTP/1.0\r\n\r\n");
         EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 90000, received),
                   platform::ReceiveStatus::kTimedOut);
       },
       {"GET /"},
       {10000, 4000}},
      {"no pause once the time is up", [&] { deadline.SleepMs(1000); }, {}, {10000, 4000}},
      {"no connection",
       [&] { EXPECT_EQ(deadline.Connect("127.0.0.2", "8060", 10000), nullptr); },
       {},
       {10000, 4000}},
      {"no search",
       [&] { EXPECT_EQ(deadline.OpenDatagramSocket(""), nullptr); },
       {},
       {10000, 4000}},
      {"no line",
       [&] { WriteLine(ShortMessage("  Launching Philo app on Roku1"), nullptr, false); },
       {},
       {10000, 4000}},
  };
  std::vector<std::string> events;
  for (const auto& s : steps) {
    s.step();
    events.insert(events.end(), s.events.begin(), s.events.end());
    EXPECT_EQ(recording.Events(), events) << s.label;
    std::vector<unsigned> limits;
    for (const auto& attempt : recording.network.Connects()) limits.push_back(attempt.limitMs);
    EXPECT_EQ(limits, s.connectLimits) << s.label;
  }
  connection.reset();  // its waits are kept as it goes
  EXPECT_EQ(recording.network.Requests().at(0).waits, std::vector<int>{3500});
  EXPECT_EQ(recording.network.Searches().at(0).waits, std::vector<unsigned>{3000});
  EXPECT_TRUE(deadline.Passed());
  EXPECT_EQ(recording.Console(), std::string(testing::kStamp) +
                                     "  The run on Roku1 did not end within 25 s; stopping it "
                                     "here\r\n");
}

// The log falls silent with the console, but for the line itself; a pause
// past the time is cut to it; more time given before the end moves the end
// and the figure in the line.
TEST(RunDeadlineTest, TheLogTakesTheLineAndNothingAfterIt) {
  // A log that keeps what it was given.
  struct Into : platform::LogWriter {
    explicit Into(std::string& to) : to_(to) {}
    bool Write(std::string_view bytes) override {
      to_.append(bytes);
      return true;
    }
    std::string& to_;
  };
  struct Opening : RecordingPlatform {
    std::string written;
    std::unique_ptr<platform::LogWriter> OpenLog(const std::string&, bool) override {
      return std::make_unique<Into>(written);
    }
  };
  const struct {
    const char* label;
    std::uint64_t allowed;  // given after 10 s of 20
    const char* pause;      // what is left of a pause of 60 s after them
    const char* seconds;
  } cases[] = {{"nothing more", 0, "sleep 10000", "20"},
               {"less than is left", 5000, "sleep 10000", "20"},
               {"more than is left", 15000, "sleep 15000", "25"}};
  for (const auto& c : cases) {
    Opening opening;
    {
      RunDeadline bounded(opening, "Roku2", 20000);
      platform::ScopedPlatform inRun(bounded);
      const std::unique_ptr<platform::LogWriter> log = bounded.OpenLog("zapline.log", false);
      ASSERT_NE(log, nullptr);
      WriteLine("before", log.get(), true);
      bounded.SleepMs(10000);
      bounded.Allow(c.allowed);
      bounded.SleepMs(60000);
      WriteLine("after", log.get(), true);
    }
    const std::string line = std::string(testing::kStamp) +
                             "  The run on Roku2 did not end within " + c.seconds +
                             " s; stopping it here\r\n";
    EXPECT_EQ(opening.written, "before\r\n" + line) << c.label;
    EXPECT_EQ(opening.Console(), "before\r\n" + line) << c.label;
    EXPECT_EQ(opening.Events(), (std::vector<std::string>{"sleep 10000", c.pause})) << c.label;
  }
}

// What a tune is given: the wake of a box on standby, and a confirmed
// tune's every try with every setting at its bound, and a few seconds for
// each request, whatever the device's own settings; more for each further
// channel's Down and its scroll wait.
TEST(RunDeadlineTest, ATuneIsGivenATuneAtTheSettingsBounds) {
  const struct {
    std::uint16_t channel;
    std::uint64_t ms;
  } cases[] = {
      // A wake of 20 s and 3 requests, then 4 tries of 5 waits of 65.535 s
      // and 8 requests: the figure of the docs.
      {1, 1435700},
      {0, 1435700},  // never asked for a tune; no Downs to count
      {5, 29000 + 4 * (9 * 65535 + 12 * 3000)},
      {65535, 29000 + 4 * (65539ull * 65535 + 65542ull * 3000)},
  };
  for (const auto& c : cases) EXPECT_EQ(TuneTimeMs(c.channel), c.ms) << c.channel;
}

}  // namespace
}  // namespace zapline
