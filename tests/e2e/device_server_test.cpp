// The device server and the test support checked on their own: the
// simulator's device server and the tests' peer against a raw client
// socket, and the program folder against the built program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/device_server.h"
#include "sim/options.h"
#include "support/program_run.h"
#include "support/test_peer.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

// A plain blocking client, so that the peer is checked by something that
// shares none of its code.
class Client {
 public:
  // Connects at once and blocking, so a Client that finishes constructing is connected. A host
  // name fails inet_pton and throws before any socket is made, and a failed socket or connect
  // throws too.
  Client(const std::string& address, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
      throw std::runtime_error("bad address " + address);
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      throw std::runtime_error("cannot connect to " + address);
    }
  }
  ~Client() { close(fd_); }
  // Copying is deleted so that only one object closes the descriptor.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Loops because send may take fewer bytes than asked. MSG_NOSIGNAL makes a write to a closed
  // peer return an error rather than raise SIGPIPE, which would end the test process.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the peer may have closed at once; reading shows it
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // closed is set only when recv reports end of stream or an error; closed false after a timed
  // Read means the connection was still open when the time ran out.
  struct Received {
    std::string bytes;
    bool closed = false;
  };

  // Reads until the peer closes, `enough` bytes arrived, or `limit` passed.
  Received Read(std::chrono::milliseconds limit, std::size_t enough = SIZE_MAX) {
    Received got;
    // The deadline is fixed once, and each poll waits only for what is left, so polls that wake
    // empty never stretch the total past limit.
    const auto end = Clock::now() + limit;
    // With enough, a caller stops at a known count rather than waiting for a close. One recv takes
    // up to 4096 bytes, so got.bytes may end up longer than enough.
    while (got.bytes.size() < enough) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A poll that times out, fails or is interrupted goes round again; the next pass finds no
      // time left and stops.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        got.closed = true;  // an orderly close or a reset
        break;
      }
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// A device server as the simulator runs it, with no test peer's hooks, on
// a loopback address that a test peer found free.
std::unique_ptr<DeviceServer> SimulatorsServer(std::uint16_t port) {
  // Each try makes a TestPeer only to learn a free loopback address, then destroys it to release
  // the port before the DeviceServer binds there. Something else may bind it in between, hence up
  // to 20 tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string address;
    {
      const TestPeer probe(port);
      address = probe.address();
    }
    try {
      // A throw here means the bind failed, and the loop takes another address.
      return std::make_unique<DeviceServer>(address, port);
    } catch (const std::exception&) {
      // taken again in between: try another
    }
  }
  throw std::runtime_error("no loopback address free for a device server");
}

TEST(TestPeer, RecordsTheRequestAsItArrivedAndAnswersAfterTheObserver) {
  TestPeer peer(8060);
  // The peer's address must lie in 127.0.0.x but must not be 127.0.0.1.
  EXPECT_EQ(peer.address().rfind("127.0.0.", 0), 0u);
  EXPECT_NE(peer.address(), "127.0.0.1");
  EXPECT_EQ(peer.port(), 8060);
  peer.On("GET /query/apps", Reply::Ok("<apps/>"));
  std::atomic<int> observed{0};
  std::string observedLine;
  peer.OnEachRequest([&](const ReceivedRequest& request) {
    observedLine = request.requestLine;
    observed.fetch_add(1);
  });

  Client client(peer.address(), 8060);
  // The head is sent in two parts 50 ms apart, so the recorded arrival can only be the head's
  // completion, not its first bytes.
  client.Send("GET /query/apps HTTP/1.0\r\nHost: ");
  std::this_thread::sleep_for(50ms);
  // Taken before the second send, so arrival >= lastPart proves the time stamp follows the
  // completed head.
  const Clock::time_point lastPart = Clock::now();
  client.Send("x\r\n\r\n");
  const Client::Received answer = client.Read(10s);
  // The answer follows the observer's return.
  EXPECT_EQ(observed.load(), 1);

  EXPECT_TRUE(answer.closed);
  // Reply::Ok adds the status line and Content-Length, here 7 for "<apps/>". The peer closes after
  // answering, which ends the Read well before 10 s.
  EXPECT_EQ(answer.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n<apps/>");
  // Waits until the peer has recorded the request before Requests is read.
  ASSERT_TRUE(peer.WaitForRequests(1, 5s));
  const std::vector<ReceivedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, "GET /query/apps HTTP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_EQ(requests[0].requestLine, "GET /query/apps HTTP/1.0");
  EXPECT_EQ(observedLine, "GET /query/apps HTTP/1.0");
  // The head was complete only with its last part.
  EXPECT_GE(requests[0].arrival, lastPart);
  EXPECT_LE(requests[0].arrival, Clock::now());
}

TEST(TestPeer, LongestMatchingPrefixChoosesTheReply) {
  TestPeer peer(8080);
  peer.On("GET /query", Reply::Raw("short"));
  peer.On("GET /query/active-app", Reply::Raw("long"));
  peer.On("POST /launch/", Reply::Ok("", 404));
  const auto ask = [&](const std::string& line) {
    Client client(peer.address(), 8080);
    client.Send(line + "\r\n\r\n");
    return client.Read(10s).bytes;
  };

  // "GET /query/active-app" matches both prefixes and the longer reply wins; "GET /query/apps"
  // matches only the short one.
  EXPECT_EQ(ask("GET /query/active-app HTTP/1.0"), "long");
  EXPECT_EQ(ask("GET /query/apps HTTP/1.0"), "short");
  EXPECT_EQ(ask("POST /launch/12 HTTP/1.0"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // A request that matches no prefix gets the default, an empty 200, until SetDefault replaces it.
  EXPECT_EQ(ask("GET /other HTTP/1.0"), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  peer.SetDefault(Reply::Raw("changed"));
  EXPECT_EQ(ask("GET /other HTTP/1.0"), "changed");

  // Every request is recorded in order, those answered by the default included and repeats kept.
  EXPECT_EQ(peer.RequestLines(),
            (std::vector<std::string>{"GET /query/active-app HTTP/1.0", "GET /query/apps HTTP/1.0",
                                      "POST /launch/12 HTTP/1.0", "GET /other HTTP/1.0",
                                      "GET /other HTTP/1.0"}));
}

TEST(DeviceServer, AResponderAnswersBeforeTheScriptedReplies) {
  const std::unique_ptr<DeviceServer> server = SimulatorsServer(8060);
  DeviceServer& peer = *server;
  peer.On("GET /scripted", Reply::Raw("scripted"));
  std::vector<std::string> asked;
  // The responder sees each request first; returning nullopt hands it on to the scripted replies.
  peer.RespondWith([&](const ReceivedRequest& request) -> std::optional<Reply> {
    asked.push_back(request.requestLine);
    if (request.requestLine.rfind("GET /scripted", 0) == 0) return std::nullopt;
    return Reply::Raw("answered " + request.bytes.substr(request.bytes.find("\r\n") + 2));
  });
  const auto ask = [&](const std::string& head) {
    Client client(peer.address(), 8060);
    client.Send(head);
    return client.Read(10s).bytes;
  };

  EXPECT_EQ(ask("GET /scripted HTTP/1.0\r\n\r\n"), "scripted");
  // The text after the first CRLF of this head is "X: 1\r\n\r\n", which the responder echoes after
  // "answered ".
  EXPECT_EQ(ask("GET /other HTTP/1.0\r\nX: 1\r\n\r\n"), "answered X: 1\r\n\r\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /scripted HTTP/1.0", "GET /other HTTP/1.0"}));
}

TEST(TestPeer, PiecesGoOutAfterTheirDelays) {
  TestPeer peer(8060);
  TestReply reply;
  // The second piece waits 300 ms, so the whole answer cannot end sooner than that after the
  // request.
  reply.pieces = {{"HTTP/1.0 200 OK\r\n", 0ms}, {"\r\nlate", 300ms}};
  peer.SetDefault(reply);

  Client client(peer.address(), 8060);
  const Clock::time_point sent = Clock::now();
  client.Send("GET / HTTP/1.0\r\n\r\n");
  const Client::Received answer = client.Read(10s);
  const auto elapsed = Clock::now() - sent;

  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes, "HTTP/1.0 200 OK\r\n\r\nlate");
  EXPECT_GE(elapsed, 300ms);
}

TEST(TestPeer, StallSendsItsBytesThenHoldsTheConnectionOpenAndCloses) {
  TestPeer peer(8080);
  peer.On("POST /keypress", TestReply::Stall("HTTP/1.1 200 OK\r\n", 1000ms));

  Client client(peer.address(), 8080);
  const Clock::time_point sent = Clock::now();
  client.Send("POST /keypress/Home HTTP/1.0\r\n\r\n");
  // 17 is the length of "HTTP/1.1 200 OK\r\n", so the Read returns as soon as the stall's bytes
  // arrive instead of waiting out the hold.
  const Client::Received first = client.Read(10s, 17);
  EXPECT_EQ(first.bytes, "HTTP/1.1 200 OK\r\n");
  EXPECT_FALSE(first.closed);

  // During the hold, a short read finds neither bytes nor a close.
  const Client::Received quiet = client.Read(200ms);
  EXPECT_EQ(quiet.bytes, "");
  EXPECT_FALSE(quiet.closed);

  // The last read ends at the stall's close, at least 1000 ms after the request.
  const Client::Received rest = client.Read(10s);
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(rest.bytes, "");
  EXPECT_GE(Clock::now() - sent, 1000ms);
}

TEST(TestPeer, CloseAtOnceAnswersNothing) {
  TestPeer peer(8060);
  TestReply cut;
  cut.closeAtOnce = true;
  peer.On("GET /cut", cut);

  {
    // Matched by its request line, so read and recorded, then cut.
    Client client(peer.address(), 8060);
    client.Send("GET /cut HTTP/1.0\r\n\r\n");
    const Client::Received answer = client.Read(10s);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
  }
  peer.SetDefault(cut);
  {
    // As the default, the connection goes before a byte is read.
    Client client(peer.address(), 8060);
    client.Send("GET /other HTTP/1.0\r\n\r\n");
    const Client::Received answer = client.Read(10s);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
  }
  // Both cut connections are counted, but only the matched one had its request line read and
  // recorded.
  EXPECT_EQ(peer.Connections(), 2u);
  EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{"GET /cut HTTP/1.0"});
}

TEST(DeviceServer, DestructorEndsHeldAndSilentConnectionsPromptly) {
  auto peer = std::make_unique<TestPeer>(8080);
  // One connection is held by a reply stalled for 60 s, and the other never sends a head;
  // resetting the peer must end both within 5 s rather than waiting out the stall.
  peer->SetDefault(TestReply::Stall("", 60s));
  Client held(peer->address(), 8080);
  held.Send("GET / HTTP/1.0\r\n\r\n");
  Client silent(peer->address(), 8080);  // never completes a head
  ASSERT_TRUE(peer->WaitForRequests(1, 5s));
  // The server may count the silent connection after its connect has returned, so the count is
  // polled for up to 500 times 10 ms.
  for (int i = 0; i < 500 && peer->Connections() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(peer->Connections(), 2u);

  const Clock::time_point start = Clock::now();
  peer.reset();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(held.Read(5s).closed);
  EXPECT_TRUE(silent.Read(5s).closed);
}

// Counts the entries under /proc/self/task, one per thread of this process on Linux.
std::size_t ThreadsOfThisProcess() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++threads;
  }
  return threads;
}

// The simulator's bounds, with the idle limit shortened for the test.
TEST(DeviceServer, ManyIdleConnectionsHoldNoMoreThanTheBound) {
  PeerLimits limits = kSimulatorLimits;
  limits.idleLimit = 200ms;
  TestPeer peer(8060, limits);
  peer.SetDefault(Reply::Ok("here"));
  std::atomic<int> observed{0};
  peer.OnEachRequest([&](const ReceivedRequest&) { observed.fetch_add(1); });
  const std::size_t before = ThreadsOfThisProcess();

  std::vector<std::unique_ptr<Client>> idle;
  // 200 connections that never send; the thread count may grow by at most servedAtOnce, so
  // connections past that bound wait without a thread of their own.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Client>(peer.address(), 8060));
  for (int i = 0; i < 3000 && peer.Connections() < 200; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(peer.Connections(), 200u);
  EXPECT_LE(ThreadsOfThisProcess(), before + limits.servedAtOnce);

  // Each is closed once idle for the limit, those that waited for a thread too.
  int closed = 0;
  // One 30 s deadline is shared by all 200 reads; each read that ends in a close is counted.
  const Clock::time_point end = Clock::now() + 30s;
  for (const auto& client : idle) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() > 0 && client->Read(left).closed) ++closed;
  }
  EXPECT_EQ(closed, 200);
  idle.clear();

  // A request that came while every thread was held is answered all the
  // same, though its connection waited past the idle limit.
  for (std::size_t i = 0; i < limits.servedAtOnce; ++i) {
    idle.push_back(std::make_unique<Client>(peer.address(), 8060));
  }
  // With every serving thread taken by the idle clients, this request must wait for one to close
  // at its 200 ms idle limit.
  Client late(peer.address(), 8060);
  late.Send("GET / HTTP/1.0\r\n\r\n");
  const Client::Received answer = late.Read(30s);
  EXPECT_TRUE(answer.closed);
  // Content-Length 4 is the size of "here".
  EXPECT_EQ(answer.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
  EXPECT_LE(ThreadsOfThisProcess(), before + limits.servedAtOnce);
  // The one request, seen once.
  EXPECT_EQ(observed.load(), 1);
  EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{"GET / HTTP/1.0"});
}

TEST(DeviceServer, AnAddressAndPortServeOnePeerOnly) {
  // A second server on the same address and port throws, a new TestPeer picks a different address,
  // and the same address on another port is allowed.
  TestPeer first(8060);
  EXPECT_THROW(DeviceServer(first.address(), 8060), std::runtime_error);
  EXPECT_THROW(TestPeer(first.address(), 8060), std::runtime_error);
  TestPeer second(8060);
  EXPECT_NE(second.address(), first.address());
  DeviceServer otherPort(first.address(), 8080);
  EXPECT_EQ(otherPort.address(), first.address());
  // Refused before any socket is made: the server stays on loopback.
  EXPECT_THROW(DeviceServer("192.168.1.10", 8060), std::runtime_error);
  EXPECT_THROW(DeviceServer("localhost", 8060), std::runtime_error);
}

TEST(ProgramFolder, RunsTheProgramFromItsOwnFolderAndCleansUp) {
  namespace fs = std::filesystem;
  std::string folder;
  std::string workingDirectory;
  {
    ProgramFolder program;
    folder = program.Folder();
    workingDirectory = program.WorkingDirectory();
    EXPECT_NE(folder, workingDirectory);
    // The program sits directly in the folder, and the folder differs from the working directory
    // the program runs in.
    EXPECT_EQ(fs::path(program.ProgramPath()).parent_path(), fs::path(folder));
    const std::string name = fs::path(program.ProgramPath()).filename().string();
    EXPECT_TRUE(name == "zapline" || name == "zapline.exe") << name;
    EXPECT_TRUE(program.Exists(name));

    // Written with an explicit length of 7 so that the NUL byte is kept; reading it back checks
    // that CR, LF and NUL come back unchanged.
    const std::string bytes("a\r\nb\0c\n", 7);
    program.WriteFile("fixture.txt", bytes);
    EXPECT_EQ(program.ReadFile("fixture.txt"), bytes);
    EXPECT_EQ(program.Path("fixture.txt"), (fs::path(folder) / "fixture.txt").string());
    EXPECT_FALSE(program.Exists("missing.txt"));
    EXPECT_EQ(program.ReadFile("missing.txt"), std::nullopt);

    const ProgramResult result = program.Run({});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.errors;

    // Start returns a RunningProgram, and Wait collects its result; the second Wait returns the
    // same status again.
    RunningProgram running = program.Start({});
    const ProgramResult waited = running.Wait();
    EXPECT_FALSE(waited.timedOut);
    EXPECT_EQ(waited.exitStatus, 0) << waited.errors;
    EXPECT_EQ(running.Wait().exitStatus, 0);
  }
  // Leaving the block removes both the program's folder and its working directory.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(workingDirectory));
}

}  // namespace
}  // namespace zapline::testing
