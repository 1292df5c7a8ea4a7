// A scripted HTTP server on a loopback address, on threads of its own: the
// simulator's box and server, and the tests' peers. It records every
// request's raw bytes and arrival time, and answers each with the reply
// scripted for its request line (method and target). It answers as the
// simulated devices do; peers that misbehave on purpose extend it through
// its protected hooks (the tests' own, in tests/support/test_peer.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/sockets.h"

namespace zapline::sim {

using Clock = std::chrono::steady_clock;

// What the peer answers one request: these bytes, as they are, and then
// it closes the connection (after the client's close, or a bounded wait
// for it), as the simulated box and server answer.
struct Reply {
  std::string bytes;

  // A complete answer with Content-Length.
  static Reply Ok(const std::string& body, int status = 200);
  // Raw bytes sent as they are.
  static Reply Raw(const std::string& bytes);
};

// The scripted reply for `requestLine` in `table`: the one under the
// longest prefix that starts the line, or nothing.
template <class R>
const R* LongestPrefix(const std::map<std::string, R>& table, const std::string& requestLine) {
  const R* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& [prefix, reply] : table) {
    if (requestLine.compare(0, prefix.size(), prefix) == 0 &&
        (best == nullptr || prefix.size() > bestLength)) {
      best = &reply;
      bestLength = prefix.size();
    }
  }
  return best;
}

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
  virtual ~FakePeer();  // stops the threads and closes every socket
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }

  // The reply for requests whose request line starts with `prefix`, such as
  // "GET /query/apps". The longest matching prefix wins; without one the
  // default reply applies (an empty 200 answer).
  virtual void On(const std::string& prefix, Reply reply);
  virtual void SetDefault(Reply reply);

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

 protected:
  // For a peer that answers in other ways than with a reply's bytes (the
  // hooks below): it listens at once but serves only from StartServing(),
  // which its constructor calls once it is whole; its destructor calls
  // StopServing() before its own members go.
  enum class Serving { kNow, kLater };
  FakePeer(std::uint16_t port, PeerLimits limits, Serving serving);
  FakePeer(const std::string& address, std::uint16_t port, PeerLimits limits, Serving serving);
  void StartServing();
  void StopServing();  // once; later calls do nothing

  // One connection, while its answer goes out. Each call ends within a
  // slice once the peer is stopping.
  class Connection {
   public:
    Connection(const Socket& socket, const FakePeer& peer) : socket_(socket), peer_(peer) {}
    // Sends all of `bytes`; false when the client is gone or the peer stops.
    bool Send(std::string_view bytes) const;
    // Reads and drops what the client sends until `span` passed or it
    // closed; false when the connection failed or the peer is stopping.
    // Reading keeps unread input from turning our close into a reset.
    bool Drain(std::chrono::milliseconds span) const;
    bool Stopping() const { return peer_.Stopping(); }

   private:
    const Socket& socket_;
    const FakePeer& peer_;
  };

  // Whether a connection closes right after accept, before a byte is read
  // (and then nothing is recorded); never, here.
  virtual bool CloseOnAccept() const { return false; }
  // Sends the answer to `request`; true when the peer is then to close its
  // side and wait for the client's close, false to close at once. Here:
  // the responder's reply or the scripted one.
  virtual bool Answer(const Connection& connection, const ReceivedRequest& request);
  // The responder's reply to `request`, when there is a responder and it gives one.
  std::optional<Reply> Responded(const ReceivedRequest& request) const;

 private:
  // Binds and listens; false, with the reason in `error`, when it cannot.
  bool TryListen(const std::string& address, std::string& error);
  void Serve();
  bool Stopping() const;
  // A worker: serves accepted connections one after another until stopped.
  void Work();
  void Handle(Socket client, Clock::time_point accepted);

  std::string address_;
  std::uint16_t port_;
  const PeerLimits limits_;
  Socket listener_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  Reply default_;
  std::vector<ReceivedRequest> requests_;
  std::function<void(const ReceivedRequest&)> observer_;
  Responder responder_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  // Accepted connections wait in pending_ for an idle worker; a new worker
  // starts only when none is idle (and fewer than the bound run), so that
  // without a bound a held connection never delays another. Workers are
  // reused because starting a thread is slow under Wine (milliseconds), and
  // some tests make tens of thousands of requests.
  struct Waiting {
    Socket client;
    Clock::time_point accepted;
  };
  std::deque<Waiting> pending_;
  std::size_t idle_ = 0;
  std::condition_variable work_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

}  // namespace zapline::sim
