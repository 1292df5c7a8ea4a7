// The tests' peer: the simulator's device server (tools/sim/), which
// answers as real boxes and servers do, extended by what only tests need:
// a free loopback address of its own, a record of the requests and
// connections, and the replies no device gives: pieces that come late,
// stalls, bodies without end, connections held open or cut at once; and
// the framings each answer may come in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_server.h"
#include "sim/scripted_devices.h"

// The tests name the simulator's server and scripted devices as their own.
namespace zapline::testing {
using namespace zapline::sim;
}  // namespace zapline::testing

namespace zapline::testing {

// Holds back the replies that carry it until the test opens it, so that a
// test orders what a program does by what its peers saw, not by how long a
// run takes: a run waits on its answer for as long as the test needs.
class Gate {
 public:
  void Open();
  // Until open, a slice at a time; false when `stopping` says so first, or
  // after two minutes, as a bound on a test that never opens it.
  bool Wait(const std::function<bool()>& stopping) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

// What the test peer does with one connection once the request has arrived.
struct TestReply {
  // Pieces of bytes sent in order, each after its delay.
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds delayBefore{0};
  };
  std::vector<Piece> pieces;
  // After the pieces: these bytes sent again and again, until the client
  // closes or `streamLimit` bytes went out; for peers that never stop.
  std::string stream;
  std::size_t streamLimit = 64u << 20;
  // After the last piece: close the connection, or keep it open (sending
  // nothing) for this long before closing.
  std::chrono::milliseconds holdOpen{0};
  // Close without answering. As the default reply, the connection closes
  // right after accept, before a byte is read, and nothing is recorded. As
  // the reply for a prefix, the request has to be read to be matched, so it
  // is recorded, and then the connection closes with no answer.
  bool closeAtOnce = false;
  // When set, nothing goes out until the gate opens.
  std::shared_ptr<const Gate> gate;

  TestReply() = default;
  // The simulator's reply: its bytes at once.
  TestReply(const Reply& reply);

  // A complete answer with Content-Length.
  static TestReply Ok(const std::string& body, int status = 200);
  // Raw bytes sent as they are, then the connection is closed.
  static TestReply Raw(const std::string& bytes);
  // Raw bytes, then the connection stays open without a word for `hold`.
  static TestReply Stall(const std::string& bytes, std::chrono::milliseconds hold);
  // `head`, then `repeated` again and again (see stream).
  static TestReply Endless(const std::string& head, const std::string& repeated,
                           std::size_t limit = 64u << 20);
  // This reply, held back until `gate` opens.
  TestReply HeldBy(std::shared_ptr<const Gate> held) const;
};

// A device server that records what arrives, and whose scripted replies are
// test replies. The responder's replies (the simulated devices') still go
// out as they are.
class TestPeer : public DeviceServer {
 public:
  // Listens on the first free address of 127.0.0.2 ... that takes `port`.
  explicit TestPeer(std::uint16_t port, PeerLimits limits = {});
  // Listens on exactly `address`:`port`; throws when it cannot.
  TestPeer(const std::string& address, std::uint16_t port, PeerLimits limits = {});
  ~TestPeer() override;
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  void On(const std::string& prefix, Reply reply) override;
  void On(const std::string& prefix, TestReply reply);
  // The reply for requests that no prefix matches (at first an empty 200
  // answer).
  void SetDefault(Reply reply);
  void SetDefault(TestReply reply);

  // Copies of what has arrived so far.
  std::vector<ReceivedRequest> Requests() const;
  std::vector<std::string> RequestLines() const;

  // How many connections were accepted, including those closed at once.
  std::size_t Connections() const;

  // Waits (bounded by `limit`) until at least `count` requests arrived.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  // Waits up to `span`, a slice at a time; false when the peer is stopping.
  static bool Pause(const Connection& connection, std::chrono::milliseconds span);
  void Accepted() override;
  void Arrived(const ReceivedRequest& request) override;
  bool CloseOnAccept() const override;
  bool Answer(const Connection& connection, const ReceivedRequest& request) override;

  mutable std::mutex mutex_;
  std::map<std::string, TestReply> replies_;
  TestReply default_;
  std::vector<ReceivedRequest> requests_;
  std::atomic<std::size_t> connections_{0};
};

// The ways a device may frame an answer, each of which the program must read.
enum class Framing {
  kLength,   // HTTP/1.1 with Content-Length
  kChunked,  // chunks of at most 7 bytes
  kInterim,  // a 100 Continue first
  kToClose,  // HTTP/1.0 without a length: the body ends at the close
  kPieces,   // Content-Length, the head arriving a few bytes at a time
};

inline const Framing kAllFramings[] = {Framing::kLength, Framing::kChunked, Framing::kInterim,
                                       Framing::kToClose, Framing::kPieces};

const char* Name(Framing framing);

TestReply Framed(const std::string& body, Framing framing);

// The routes' bodies, each in `framing`.
void Play(TestPeer& peer, const std::vector<Route>& routes, Framing framing);
void PlayRoku(TestPeer& peer, const std::string& philoId, const std::string& activeApp,
              Framing framing);
void PlaySage(TestPeer& peer, const std::vector<SageInput>& inputs, Framing framing);

}  // namespace zapline::testing
