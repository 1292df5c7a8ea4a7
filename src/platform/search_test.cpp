// The search's schedule over the seam's datagram socket, on the recording
// platform's clock: answers arrive at scripted times, and every wait passes
// at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/recording_platform.h"

namespace zapline::platform {
namespace {

using testing::RecordingPlatform;

// Two sends 250 ms apart, then 3000 ms of gathering.
DatagramSearch TwoSends() {
  DatagramSearch search;
  search.address = "239.255.255.250";
  search.port = "1900";
  search.message = "who is there";
  search.sends = 2;
  search.spacingMs = 250;
  search.waitMs = 3000;
  search.mostAnswers = 8;
  search.mostBytes = 64;
  search.toward = "127.0.0.2";
  return search;
}

std::vector<std::string> Senders(const std::vector<Datagram>& answers) {
  std::vector<std::string> senders;
  for (const Datagram& answer : answers) senders.push_back(answer.from);
  return senders;
}

// Sends, spacing and the final wait: an answer counts while it arrives
// within the wait after the last send, whichever send it answers, and the
// search takes exactly the spacing and the wait.
TEST(SearchScheduleTest, GathersUntilTheWaitAfterTheLastSend) {
  RecordingPlatform os;
  const std::uint64_t start = os.MonotonicMs();
  os.network.AnswerSearch(0, {"127.0.0.5", "to the first"}, 100);
  os.network.AnswerSearch(0, {"127.0.0.6", "late to the first"}, 400);
  os.network.AnswerSearch(1, {"127.0.0.7", "just in time"}, 3000);
  os.network.AnswerSearch(1, {"127.0.0.8", "too late"}, 3001);
  os.network.AnswerSearch(1, {"127.0.0.9", "at once"});
  const std::vector<Datagram> answers = Search(os, TwoSends());
  EXPECT_EQ(Senders(answers),
            (std::vector<std::string>{"127.0.0.5", "127.0.0.9", "127.0.0.6", "127.0.0.7"}));
  EXPECT_EQ(answers[0].bytes, "to the first");
  EXPECT_EQ(os.MonotonicMs() - start, 3250u);
  ASSERT_EQ(os.network.Searches().size(), 1u);
  const auto& search = os.network.Searches()[0];
  EXPECT_EQ(search.toward, "127.0.0.2");
  ASSERT_EQ(search.sent.size(), 2u);
  for (const auto& sent : search.sent) {
    EXPECT_EQ(sent.address, "239.255.255.250");
    EXPECT_EQ(sent.port, "1900");
    EXPECT_EQ(sent.bytes, "who is there");
  }
  EXPECT_EQ(search.sent[0].atMs - start, 0u);
  EXPECT_EQ(search.sent[1].atMs - start, 250u);
  // No sleep: the search waits in its receives alone.
  EXPECT_EQ(os.Events(), std::vector<std::string>(2, "datagram to 239.255.255.250:1900"));
}

// The bounds on answers and bytes, and sends that fail: what is sent, what
// comes back, and how long the search takes.
TEST(SearchScheduleTest, BoundsAndFailures) {
  struct Case {
    const char* label;
    std::size_t mostAnswers;
    std::vector<unsigned> failedSends;
    std::vector<unsigned> failedReceives;
    bool refused;
    std::vector<std::string> senders;
    std::size_t sends;
    std::uint64_t tookMs;
    SearchOutcome outcome;  // what the search says became of it
  } cases[] = {
      // Gathering ends with the bound, and no further send goes out.
      {"two answers at most", 2, {}, {}, false, {"127.0.0.5", "127.0.0.6"}, 1, 20, {true, 1}},
      {"no answer wanted", 0, {}, {}, false, {}, 0, 0, {true, 0}},
      // Nothing went out yet: no wait before the next send.
      {"the first send fails", 8, {0}, {}, false, {"127.0.0.7"}, 2, 3000, {true, 1, false, 51}},
      // The answers to the first may still come.
      {"the last send fails",
       8,
       {1},
       {},
       false,
       {"127.0.0.5", "127.0.0.6"},
       2,
       3250,
       {true, 1, false, 51}},
      {"every send fails", 8, {0, 1}, {}, false, {}, 2, 0, {true, 0, false, 51}},
      // A failed receive ends its own gathering only.
      {"a receive fails",
       8,
       {},
       {0},
       false,
       {"127.0.0.7", "127.0.0.5", "127.0.0.6"},
       2,
       3000,
       {true, 2, true, 51}},
      {"no socket", 8, {}, {}, true, {}, 0, 0, {false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingPlatform os;
    os.network.AnswerSearch(0, {"127.0.0.5", "first answer, cut here: not this"}, 10);
    os.network.AnswerSearch(0, {"127.0.0.6", "second"}, 20);
    os.network.AnswerSearch(1, {"127.0.0.7", "to the second"}, 5);
    os.network.failedSends = c.failedSends;
    os.network.failedReceives = c.failedReceives;
    os.network.refuseSearch = c.refused;
    os.network.searchError = 51;
    DatagramSearch search = TwoSends();
    search.mostAnswers = c.mostAnswers;
    search.mostBytes = 22;
    const std::uint64_t start = os.MonotonicMs();
    SearchOutcome outcome;
    const std::vector<Datagram> answers = Search(os, search, &outcome);
    EXPECT_EQ(Senders(answers), c.senders);
    EXPECT_EQ(outcome.opened, c.outcome.opened);
    EXPECT_EQ(outcome.sent, c.outcome.sent);
    EXPECT_EQ(outcome.receiveFailed, c.outcome.receiveFailed);
    EXPECT_EQ(outcome.error, c.outcome.error);
    for (const Datagram& answer : answers) {
      if (answer.from == "127.0.0.5") {
        EXPECT_EQ(answer.bytes, "first answer, cut here");
      }
    }
    const std::size_t sends =
        os.network.Searches().empty() ? 0 : os.network.Searches()[0].sent.size();
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(os.MonotonicMs() - start, c.tookMs);
  }
}

}  // namespace
}  // namespace zapline::platform
