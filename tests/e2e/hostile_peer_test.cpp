// The built program against peers that break the rules, or the network
// that splits their answers: every run ends, with exit status 0, in the
// outcome the bounds and the line-end rule give, and small.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "e2e.h"

namespace zapline::testing {
namespace {

#ifdef ZAPLINE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using namespace std::chrono_literals;
using Targets_ = std::vector<std::string>;

// Which answer the peer spoils: the Roku's active-app answer in a tuning
// run of channel 1, or SageX's current-recording answer in a watchdog run.
enum class Probe { kActiveApp, kRecording };

const std::string kCouldNotConnect =
    "<t>  Could not connect to the Roku.  Check to make sure the IP address is valid.\r\n";
const std::string kIdle =
    "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
    "\"home\" command.\r\n";
const std::string kRecording =
    "<t>  The capture device input HD PVR HDMI is recording from Roku1.  No action needed.\r\n";

std::string AppLine(const std::string& id) { return "<t>  Roku active app ID is " + id + "\r\n"; }

std::string Tuned(bool home) {
  return (home ? "<t>  Not at main menu, sending Home command on Roku1\r\n" : "") +
         std::string("<t>  Launching Philo app on Roku1\r\n<t>  Tuning channel 1 on Roku1\r\n");
}

TestReply Pieces(std::vector<TestReply::Piece> pieces, std::chrono::milliseconds holdOpen = 0ms) {
  TestReply reply;
  reply.pieces = std::move(pieces);
  reply.holdOpen = holdOpen;
  return reply;
}

std::string ManyLines(std::size_t count, const std::string& line) {
  std::string text;
  text.reserve(count * (line.size() + 1));
  for (std::size_t i = 0; i < count; ++i) text += line + "\n";
  return text;
}

struct Case {
  const char* label;
  Probe probe;
  TestReply reply;
  std::string output;  // standard output, stamps as "<t>"
};

TEST(HostilePeerTest, EveryRunEndsSmallInItsOutcome) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n";
  const std::string bigLine = "<app>" + std::string(1000000 - 11, 'R') + "</app>";
  // The network's pause between the two halves of a line end.
  const auto gap = 150ms;
  // A peer that goes quiet after its CR: waiting for the LF would take the
  // whole wait of 90 s, well past the run's limit below.
  const auto quiet = 60s;
  const Case cases[] = {
      {"closes in the head", Probe::kActiveApp, TestReply::Raw(ok + "Content-Le"),
       kCouldNotConnect},
      {"closes in the body", Probe::kActiveApp,
       TestReply::Raw(ok + "Content-Length: 100\r\n\r\n<app>Roku</app>\n"),
       AppLine("Roku") + kCouldNotConnect},
      {"a head that never ends", Probe::kActiveApp,
       TestReply::Endless(ok + "X: ", std::string(65536, 'h')), kCouldNotConnect},
      {"no HTTP/ at all", Probe::kActiveApp,
       TestReply::Raw("SSH-2.0-OpenSSH_9.2\r\n\r\n<app>Roku</app>\n"), kCouldNotConnect},
      {"negative Content-Length: read to the close", Probe::kActiveApp,
       TestReply::Raw(ok + "Content-Length: -5\r\n\r\n<app>Roku</app>\n"),
       AppLine("Roku") + Tuned(false)},
      {"enormous Content-Length", Probe::kActiveApp,
       TestReply::Raw(ok + "Content-Length: 99999999999999999999999999\r\n\r\n<app>Roku</app>\n"),
       AppLine("Roku") + kCouldNotConnect},
      {"a chunk size that is not hexadecimal ends the body", Probe::kActiveApp,
       TestReply::Raw(chunked + "\r\n10\r\n<app>Roku</app>\n\r\nzz\r\n<app>1</app>\n"),
       AppLine("Roku") + Tuned(false)},
      {"an enormous chunk size", Probe::kActiveApp,
       TestReply::Raw(chunked + "\r\n10\r\n<app>Roku</app>\n\r\n" + std::string(24, 'F') +
                      "\r\n<app>1</app>\n"),
       AppLine("Roku") + kCouldNotConnect},
      {"65,535 lines", Probe::kActiveApp,
       TestReply::Raw(ok + "\r\n<app>Roku</app>\n" + ManyLines(65534, "x")),
       AppLine("Roku") + Tuned(false)},
      {"65,536 lines", Probe::kActiveApp,
       TestReply::Raw(ok + "\r\n<app>Roku</app>\n" + ManyLines(65535, "x")),
       AppLine("Roku") + kCouldNotConnect},
      {"70,000 lines", Probe::kActiveApp,
       TestReply::Raw(ok + "\r\n<app>Roku</app>\n" + ManyLines(69999, "x")),
       AppLine("Roku") + kCouldNotConnect},
      // An interim answer's framing headers frame nothing: were its length
      // taken, the app line would be cut to "<app" and Home sent.
      {"interim 100 with a length, the final read to the close", Probe::kActiveApp,
       TestReply::Raw("HTTP/1.1 100 Continue\r\nContent-Length: 4\r\n\r\nHTTP/1.0 200 "
                      "OK\r\n\r\n<app>Roku</app>\n"),
       AppLine("Roku") + Tuned(false)},
      {"interim 100 chunked, the final read to the close", Probe::kRecording,
       TestReply::Raw("HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.0 200 "
                      "OK\r\n\r\n<a>\n<b>\n<c>\n"),
       kRecording},
      {"one line of 1,000,000 bytes", Probe::kActiveApp,
       TestReply::Raw(ok + "\r\n" + bigLine + "\n"), AppLine(std::string(255, 'R')) + Tuned(true)},
      {"a 20 MB body", Probe::kActiveApp,
       TestReply::Endless(ok + "Content-Length: 20000000\r\n\r\n", std::string(999, 'b') + "\n",
                          20000000),
       kCouldNotConnect},
      {"a body that never ends", Probe::kActiveApp,
       TestReply::Endless(ok + "\r\n", std::string(65536, 'b')), kCouldNotConnect},
      // The head's last CR and LF in two receives.
      {"split line end, Content-Length", Probe::kActiveApp,
       Pieces({{ok + "Content-Length: 10\r\n\r", 0ms}, {"\n<app>Roku<", gap}}),
       AppLine("Roku") + Tuned(false)},
      {"split line end, chunked", Probe::kActiveApp,
       Pieces({{chunked + "\r", 0ms}, {"\na\r\n<app>Roku<\r\n0\r\n\r\n", gap}}),
       AppLine("Roku") + Tuned(false)},
      {"split line end, LF CR head", Probe::kActiveApp,
       Pieces({{"HTTP/1.1 200 OK\nContent-Length: 10\n\n", 0ms}, {"\r<app>Roku<", gap}}),
       AppLine("Roku") + Tuned(false)},
      {"split line end, read to the close", Probe::kRecording,
       Pieces({{"HTTP/1.1 200 OK\r\n\r", 0ms},
               {"\n<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sageResponse/>\n", gap}}),
       kIdle},
      {"split line end, Content-Length 0, then quiet", Probe::kActiveApp,
       Pieces({{ok + "Content-Length: 0\r\n\r", 0ms}}, quiet), Tuned(true)},
      {"split line end, 204, then quiet", Probe::kActiveApp,
       Pieces({{"HTTP/1.1 204 No Content\r\n\r", 0ms}}, quiet), Tuned(true)},
      {"split line end, 304, then quiet", Probe::kRecording,
       Pieces({{"HTTP/1.1 304 Not Modified\r\n\r", 0ms}}, quiet), kIdle},
      {"a recording, split", Probe::kRecording,
       Pieces({{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r", 0ms}, {"\n<a>\n<b>\n<c>\n", gap}}),
       kRecording},
  };
  for (const Case& c : cases) {
    Peers peers;
    ProgramFolder folder;
    ProgramResult result;
    if (c.probe == Probe::kActiveApp) {
      peers.roku->On("GET /query/active-app", c.reply);
      folder.WriteFile("zapline.ini", NoWaits("Roku1"));
      result = folder.Run({"Roku1", "1", peers.address()}, 60s);
    } else {
      PlaySage(*peers.sage, {{"HD PVR HDMI", "Roku1"}});
      peers.sage->On(
          "GET /sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI HTTP/",
          c.reply);
      folder.WriteFile("zapline.ini", "[Roku1]\r\nAppID=12345\r\n");
      result = folder.Run({"Roku1", "0", peers.address(), peers.address()}, 60s);
    }
    EXPECT_FALSE(result.timedOut) << c.label;
    EXPECT_EQ(result.exitStatus, 0) << c.label;
    EXPECT_EQ(Unstamped(result.output), c.output) << c.label;
    Targets_ expected;
    if (c.probe == Probe::kActiveApp) {
      expected.push_back("GET /query/active-app");
      if (c.output.find("Could not connect") == std::string::npos) {
        if (c.output.find("Not at main menu") != std::string::npos)
          expected.push_back("POST /keypress/Home");
        for (const char* target :
             {"POST /launch/12345", "POST /keypress/Up", "POST /keypress/Right",
              "POST /keypress/Select", "POST /keypress/Select"}) {
          expected.push_back(target);
        }
      }
    } else if (c.output == kIdle) {
      expected.push_back("POST /keypress/Home");
    }
    EXPECT_EQ(Targets(*peers.roku), expected) << c.label;
    if (!UnderWine()) {
      // The sanitizers' runtime is no part of the shipped program's size.
      if (!kSanitized) {
        EXPECT_LT(result.maxResidentKiB, 32 * 1024) << c.label;
      }
      std::printf("  %-52s peak at most %6ld KiB\n", c.label, result.maxResidentKiB);
    }
  }
}

}  // namespace
}  // namespace zapline::testing

namespace zapline::testing {
namespace {

// A peer's text that would move the cursor, retitle or clear a terminal
// reaches no screen and no log as it was sent: control bytes show as \xNN.
TEST(HostilePeerTest, ControlBytesFromAPeerShowAsHex) {
  const std::string app = "\x1B]0;OWNED\a\x1B[2J\x1B[31mFAKE";
  const std::string appShown = "\\x1B]0;OWNED\\x07\\x1B[2J\\x1B[31mFAKE";
  const std::string input = "HD\x1B[1A\x1B[2KPVR";
  const std::string inputShown = "HD\\x1B[1A\\x1B[2KPVR";
  const std::string remote = "Roku\x1B[2K9";
  Peers peers;
  peers.roku->On("GET /query/active-app",
                 Reply::Ok("<active-app>\n\t<app>" + app + "</app>\n</active-app>\n"));
  PlaySage(*peers.sage,
           {{input, "Roku1", false, "HD%1B%5B1A%1B%5B2KPVR"}, {"HD PVR HDMI", remote}});
  const auto clean = [](const std::string& text) { return text.find('\x1B') == std::string::npos; };

  ProgramFolder folder;
  folder.WriteFile("zapline.ini", NoWaits("Roku1"));
  const ProgramResult tuned = folder.Run({"Roku1", "1", peers.address()});
  EXPECT_NE(tuned.output.find("  Roku active app ID is " + appShown + "\r\n"), std::string::npos)
      << tuned.output;
  const ProgramResult watched = folder.Run({"Roku1", "0", peers.address(), peers.address()});
  EXPECT_NE(watched.output.find("  The capture device input " + inputShown + " is not currently"),
            std::string::npos)
      << watched.output;
  const std::string log = folder.ReadFile("zapline.log").value_or("");
  EXPECT_NE(log.find("  The capture device input " + inputShown), std::string::npos) << log;
  EXPECT_TRUE(clean(tuned.output) && clean(watched.output) && clean(log));

  ProgramFolder check(Program::kCheck);
  check.WriteFile("zapline.ini", NoWaits("Roku1"));
  const ProgramResult checked = check.Run({"Roku2", peers.address(), peers.address()});
  for (const std::string& shown : {appShown, inputShown, std::string("Roku\\x1B[2K9")}) {
    EXPECT_NE(checked.output.find(shown), std::string::npos) << shown << "\n" << checked.output;
  }
  EXPECT_TRUE(clean(checked.output)) << checked.output;
}

}  // namespace
}  // namespace zapline::testing

namespace zapline::testing {
namespace {

// A peer that sends a byte a second meets every receive's wait, but holds
// no run: the whole exchange ends 90 s after its request, as a stall would.
// Slow by its nature: it runs those 90 s.
TEST(HostilePeerTest, ATrickleEndsNinetySecondsAfterTheRequest) {
  TestReply trickle = TestReply::Raw("HTTP/1.1 200 OK\r\n\r\n<app>Roku</app>\n");
  for (int second = 0; second < 300; ++second) trickle.pieces.push_back({"x", 1s});
  Peers peers;
  peers.roku->On("GET /query/active-app", trickle);
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", NoWaits("Roku1"));
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = folder.Run({"Roku1", "1", peers.address()}, 240s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Unstamped(result.output), AppLine("Roku") + kCouldNotConnect);
  EXPECT_EQ(Targets(*peers.roku), Targets_{"GET /query/active-app"});
  EXPECT_GE(took, 90s);
  EXPECT_LT(took, 150s);  // the peer would go on for 300 s
}

// A box that takes no connection: its listening socket's queue is full, so
// the system drops every further attempt to connect, as a box that hangs
// or a firewall that drops packets does. The run gives up connecting well
// inside the test's limit and says it could not connect.
TEST(HostilePeerTest, ABoxThatTakesNoConnectionHoldsNoRun) {
  if (UnderWine()) GTEST_SKIP() << "its fixed address would be the machine's loopback";
  const char* const kAddress = "127.0.0.77";
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(8060);
  ASSERT_EQ(::inet_pton(AF_INET, kAddress, &at.sin_addr), 1);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Connections that nobody accepts, until the queue holds more than its
  // backlog, as the listener's own counts say (TCP_INFO of a listening
  // socket: the queue in tcpi_unacked, the backlog in tcpi_sacked).
  std::vector<int> queued;
  for (int i = 0; i < 16; ++i) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    if (info.tcpi_unacked > info.tcpi_sacked) break;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(client, 0);
    queued.push_back(client);
    ::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    pollfd entry{client, POLLOUT, 0};
    ASSERT_EQ(::poll(&entry, 1, 30000), 1) << "a connection to a queue with room";
  }
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", "[Roku1]\r\nAppID=12345\r\n");
  // Left to the system, each connect would try for minutes.
  const ProgramResult result = folder.Run({"Roku1", "1", kAddress}, 80s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Unstamped(result.output), kCouldNotConnect);
  for (const int client : queued) ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace zapline::testing
