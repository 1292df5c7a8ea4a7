// A scripted HTTP server on a loopback address, on threads of its own: the
// simulator's box and server, and the tests' peers. It records every
// request's raw bytes and arrival time, and answers each with the reply
// scripted for its request line (method and target).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zapline::sim {

using Clock = std::chrono::steady_clock;

// What the peer does with one connection once the request has arrived.
struct Reply {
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

  // A complete answer with Content-Length.
  static Reply Ok(const std::string& body, int status = 200);
  // Raw bytes sent as they are, then the connection is closed.
  static Reply Raw(const std::string& bytes);
  // Raw bytes, then the connection stays open without a word for `hold`.
  static Reply Stall(const std::string& bytes, std::chrono::milliseconds hold);
  // `head`, then `repeated` again and again (see stream).
  static Reply Endless(const std::string& head, const std::string& repeated,
                       std::size_t limit = 64u << 20);
};

// What one peer may hold at a time. The tests' peers hold what the test
// makes them hold; a peer that serves for long, as the simulator's, sets bounds.
struct PeerLimits {
  // Connections served at once, each on a thread of its own; 0 for no
  // bound. Further connections are accepted and wait without a thread (at
  // most kWaitingLimit of them; beyond that the system's queue holds them).
  std::size_t servedAtOnce = 0;
  // A connection whose request has not wholly arrived this long after it
  // was accepted is closed (a request already there is still read and
  // answered); 0 for no limit.
  std::chrono::milliseconds idleLimit{0};
  // Whether Requests() keeps every request; the observer sees each either way.
  bool record = true;

  static constexpr std::size_t kWaitingLimit = 256;
};

struct ReceivedRequest {
  std::string bytes;          // the whole request as it arrived
  std::string requestLine;    // e.g. "GET /query/apps HTTP/1.0"
  Clock::time_point arrival;  // when its head was complete
};

class FakePeer {
 public:
  // Listens on the first free address of 127.0.0.2 ... that takes `port`.
  explicit FakePeer(std::uint16_t port, PeerLimits limits = {});
  // Listens on exactly `address`:`port`, a numeric loopback address (127.x.y.z
  // or "::1"); throws when it cannot.
  FakePeer(const std::string& address, std::uint16_t port, PeerLimits limits = {});
  ~FakePeer();  // stops the thread and closes every socket
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }

  // The reply for requests whose request line starts with `prefix`, such as
  // "GET /query/apps". The longest matching prefix wins; without one the
  // default reply applies (an empty 200 answer).
  void On(const std::string& prefix, Reply reply);
  void SetDefault(Reply reply);

  // Copies of what has arrived so far; nothing when the limits say not to record.
  std::vector<ReceivedRequest> Requests() const;
  std::vector<std::string> RequestLines() const;

  // How many connections were accepted, including those closed at once.
  std::size_t Connections() const;

  // Waits (bounded by `limit`) until at least `count` requests arrived.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

  // Called for every request as it arrives, from the connection's thread and
  // outside the peer's lock. It must return promptly: the destructor joins
  // that thread.
  void OnEachRequest(std::function<void(const ReceivedRequest&)> observer);

  // Asked for the reply to every request after the observer, from the
  // connection's thread and outside the peer's lock; a reply it gives wins
  // over the scripted ones, and without one they apply. For devices whose
  // answers depend on what came before. It must return promptly.
  using Responder = std::function<std::optional<Reply>(const ReceivedRequest&)>;
  void RespondWith(Responder responder);

 private:
  void Listen(const std::string& address);
  // Binds and listens; false, with the reason in `error`, when it cannot.
  bool TryListen(const std::string& address, std::string& error);
  void Serve();
  bool Stopping() const;
  // A worker: serves accepted connections one after another until stopped.
  void Work();
  void Handle(std::intptr_t client, Clock::time_point accepted);
  Reply ReplyFor(const std::string& requestLine) const;

  std::string address_;
  std::uint16_t port_;
  const PeerLimits limits_;
  std::intptr_t listener_ = -1;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  Reply default_;
  std::vector<ReceivedRequest> requests_;
  std::function<void(const ReceivedRequest&)> observer_;
  Responder responder_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
  // Accepted connections wait in pending_ for an idle worker; a new worker
  // starts only when none is idle (and fewer than the bound run), so that
  // without a bound a held connection never delays another. Workers are
  // reused because starting a thread is slow under Wine (milliseconds), and
  // some tests make tens of thousands of requests.
  struct Waiting {
    std::intptr_t client;
    Clock::time_point accepted;
  };
  std::vector<Waiting> pending_;
  std::size_t idle_ = 0;
  std::condition_variable work_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

}  // namespace zapline::sim

// The tests name the peer and the scripted devices as their own support.
namespace zapline::testing {
using namespace zapline::sim;
}  // namespace zapline::testing
