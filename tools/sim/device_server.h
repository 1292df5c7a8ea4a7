// The HTTP server of a simulated device (the simulator's box and SageX
// server) on a loopback address, on threads of its own. It shows each
// request to an observer as it arrives, and answers it with the responder's
// reply or the one scripted for its request line (method and target), as
// the simulated devices answer. The tests' peer (tests/support/test_peer.h)
// extends it through its protected hooks: it records the requests and the
// connections, picks a free address, and misbehaves on purpose.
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

// What the server answers one request: these bytes, as they are, and then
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

// What one server may hold at a time. The tests' peers hold what the test
// makes them hold; a server that serves for long, as the simulator's, sets bounds.
struct PeerLimits {
  // Connections served at once, each on a thread of its own; 0 for no
  // bound. Further connections are accepted and wait without a thread (at
  // most kWaitingLimit of them; beyond that the system's queue holds them).
  std::size_t servedAtOnce = 0;
  // A connection whose request has not wholly arrived this long after it
  // was accepted is closed (a request already there is still read and
  // answered); 0 for no limit.
  std::chrono::milliseconds idleLimit{0};

  static constexpr std::size_t kWaitingLimit = 256;
};

struct ReceivedRequest {
  std::string bytes;          // the whole request as it arrived
  std::string requestLine;    // e.g. "GET /query/apps HTTP/1.0"
  Clock::time_point arrival;  // when its head was complete
};

class DeviceServer {
 public:
  // Listens on exactly `address`:`port`, a numeric loopback address (127.x.y.z
  // or "::1"); throws when it cannot.
  DeviceServer(const std::string& address, std::uint16_t port, PeerLimits limits = {});
  virtual ~DeviceServer();  // stops the threads and closes every socket
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }

  // The reply for requests whose request line starts with `prefix`, such as
  // "GET /query/apps". The longest matching prefix wins; without one an
  // empty 200 answer goes out.
  virtual void On(const std::string& prefix, Reply reply);

  // Called for every request as it arrives, from the connection's thread and
  // outside the server's lock. It must return promptly: the destructor joins
  // that thread.
  void OnEachRequest(std::function<void(const ReceivedRequest&)> observer);

  // Asked for the reply to every request after the observer, from the
  // connection's thread and outside the server's lock; a reply it gives wins
  // over the scripted ones, and without one they apply. For devices whose
  // answers depend on what came before. It must return promptly.
  using Responder = std::function<std::optional<Reply>(const ReceivedRequest&)>;
  void RespondWith(Responder responder);

 protected:
  // For a peer that answers in other ways than with a reply's bytes (the
  // hooks below): it listens at once but serves only from StartServing(),
  // which its constructor calls once it is whole; its destructor calls
  // StopServing() before its own members go.
  // Listens on the first of `addresses` that takes `port`; throws when none
  // does.
  enum class Serving { kNow, kLater };
  DeviceServer(const std::vector<std::string>& addresses, std::uint16_t port, PeerLimits limits,
               Serving serving);
  void StartServing();
  void StopServing();  // once; later calls do nothing

  // One connection, while its answer goes out. Each call ends within a
  // slice once the peer is stopping.
  class Connection {
   public:
    Connection(const Socket& socket, const DeviceServer& peer) : socket_(socket), peer_(peer) {}
    // Sends all of `bytes`; false when the client is gone or the peer stops.
    bool Send(std::string_view bytes) const;
    // Reads and drops what the client sends until `span` passed or it
    // closed; false when the connection failed or the peer is stopping.
    // Reading keeps unread input from turning our close into a reset.
    bool Drain(std::chrono::milliseconds span) const;
    bool Stopping() const { return peer_.Stopping(); }

   private:
    const Socket& socket_;
    const DeviceServer& peer_;
  };

  // Called for every connection as it is accepted, also one closed at
  // once, under the server's lock: it must not call the server.
  virtual void Accepted() {}
  // Called for every request as it arrives, before the observer, from the
  // connection's thread and outside the server's lock.
  virtual void Arrived(const ReceivedRequest& /*request*/) {}
  // Whether a connection closes right after accept, before a byte is read
  // (and then no request arrives); never, here.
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
  std::function<void(const ReceivedRequest&)> observer_;
  Responder responder_;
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
