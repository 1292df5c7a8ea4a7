// A network played from scripts, for unit tests without sockets or threads:
// each connection's answer is a script of pieces, closes, stalls and
// failures (a send that fails among them), every connection asked for and
// every byte the program sends are recorded. The pieces come
// out exactly as scripted, so a test decides where the peer's bytes split.
// A search's datagram socket gets the scripted answers to its sends at
// their times on the clock, and records each datagram and each wait.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/scripted_devices.h"

namespace zapline::testing {

// What a peer sends on one connection, step by step.
class Script {
 public:
  enum class Kind {
    kData,       // bytes that have arrived by the next receive
    kLate,       // bytes still on their way: a receive that does not wait finds
                 // nothing yet, one that waits gets them
    kStall,      // nothing arrives for the whole wait of one receive
    kFail,       // the connection breaks (a reset)
    kClose,      // the peer closes; every later receive sees the close
    kSendFails,  // first only: the request cannot be sent (SendAll reports
                 // failure), and a receive after that fails the test
    kHang,       // nothing arrives ever, and each receive's whole wait passes
                 // on the network's clock
  };
  struct Step {
    Kind kind;
    std::string bytes;
  };

  // A whole answer with Content-Length, then the close.
  static Script Ok(const std::string& body, int status = 200) {
    return Script()
        .Data("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
        .Close();
  }
  // Raw bytes, each receive getting at most `pieceSize` of them, then the close.
  static Script Raw(const std::string& bytes, std::size_t pieceSize = std::string::npos) {
    Script script;
    for (std::size_t i = 0; i < bytes.size(); i += pieceSize)
      script.Data(bytes.substr(i, pieceSize));
    return script.Close();
  }

  Script& Data(const std::string& bytes) { return Add(Kind::kData, bytes); }
  Script& Late(const std::string& bytes) { return Add(Kind::kLate, bytes); }
  Script& Stall() { return Add(Kind::kStall, {}); }
  Script& Fail() { return Add(Kind::kFail, {}); }
  Script& Close() { return Add(Kind::kClose, {}); }
  // A peer that took the connection and never answers.
  static Script Hang() { return Script().Add(Kind::kHang, {}); }
  // A connection on which the request cannot be sent.
  static Script SendFails() { return Script().Add(Kind::kSendFails, {}); }

  const std::vector<Step>& Steps() const { return steps_; }

 private:
  Script& Add(Kind kind, std::string bytes) {
    steps_.push_back({kind, std::move(bytes)});
    return *this;
  }
  std::vector<Step> steps_;
};

// One connection that plays a script. A receive past the script's end fails
// the test: every script ends in a close, a stall or a failure, and a reader
// that asks for more after those has lost track of the connection.
class ScriptedConnection : public platform::TcpConnection {
 public:
  explicit ScriptedConnection(const Script& script = Script())
      : steps_(script.Steps().begin(), script.Steps().end()) {}

  void Play(const Script& script) { steps_.assign(script.Steps().begin(), script.Steps().end()); }

  bool SendAll(std::string_view bytes) override {
    sent.append(bytes);
    return !refuseSend && !SendFails();
  }

  // Whether the script says the request cannot be sent.
  bool SendFails() const {
    return !steps_.empty() && steps_.front().kind == Script::Kind::kSendFails;
  }

  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    waits.push_back(waitMs);
    if (steps_.empty()) {
      ADD_FAILURE() << "receive past the end of the script";
      return platform::ReceiveStatus::kFailed;
    }
    Script::Step& step = steps_.front();
    switch (step.kind) {
      case Script::Kind::kClose: return platform::ReceiveStatus::kClosed;
      case Script::Kind::kSendFails:
        ADD_FAILURE() << "receive after a failed send";
        return platform::ReceiveStatus::kFailed;
      case Script::Kind::kStall: steps_.pop_front(); return platform::ReceiveStatus::kTimedOut;
      case Script::Kind::kHang:
        if (pass) pass(static_cast<std::uint64_t>(waitMs));
        return platform::ReceiveStatus::kTimedOut;
      case Script::Kind::kFail: steps_.pop_front(); return platform::ReceiveStatus::kFailed;
      case Script::Kind::kLate:
        if (waitMs == 0) {
          step.kind = Script::Kind::kData;  // here by the next receive
          return platform::ReceiveStatus::kTimedOut;
        }
        break;
      case Script::Kind::kData: break;
    }
    received = std::min(capacity, step.bytes.size());
    std::memcpy(buffer, step.bytes.data(), received);
    step.bytes.erase(0, received);
    if (step.bytes.empty()) steps_.pop_front();
    return platform::ReceiveStatus::kData;
  }

  std::string sent;        // every byte sent, in order
  std::vector<int> waits;  // the wait of every receive, in order
  bool refuseSend = false;
  // Moves the clock by a hang's wait.
  std::function<void(std::uint64_t)> pass;

 private:
  std::deque<Script::Step> steps_;
};

// A connection as the scripted network was asked for it.
struct ConnectAttempt {
  std::string host;
  std::string port;
  unsigned limitMs = 0;
};

// A request as the scripted network saw it.
struct SentRequest {
  std::string host;
  std::string port;
  std::string bytes;        // everything sent on the connection
  std::string requestLine;  // its first line, without the line end
  std::vector<int> waits;   // the wait of each receive on the connection
};

// A search's socket as the scripted network saw it.
struct ScriptedSearch {
  struct Sent {
    std::string address;
    std::string port;
    std::string bytes;
    std::uint64_t atMs;  // on the network's clock
    bool went;           // not one of failedSends
  };
  std::string toward;
  std::vector<Sent> sent;
  std::vector<unsigned> waits;  // the wait of every receive, in order
};

// The connections of a run: a script chosen by the request line's longest
// matching prefix, hosts that refuse, and a record of every request.
class ScriptedNetwork {
 public:
  void On(const std::string& prefix, Script script) { scripts_[prefix] = std::move(script); }
  // A script for one host alone, ahead of those for every host: a network
  // of several boxes.
  void OnHost(const std::string& host, const std::string& prefix, Script script) {
    hostScripts_[host][prefix] = std::move(script);
  }
  void SetDefault(Script script) { default_ = std::move(script); }
  void Refuse(const std::string& host) { refused_.push_back(host); }
  // A datagram that answers the `send`th datagram of every search's socket
  // (0 the first), arriving `afterMs` after it: a box whose answer to the
  // first got lost answers only the second.
  void AnswerSearch(unsigned send, platform::Datagram answer, unsigned afterMs = 0) {
    searchAnswers_.push_back({send, afterMs, std::move(answer)});
  }
  // No datagram socket opens.
  bool refuseSearch = false;
  // The sends of each search that fail, and its receives that fail (0 the
  // first of each).
  std::vector<unsigned> failedSends;
  std::vector<unsigned> failedReceives;
  // The LastError() of a socket whose send or receive failed.
  int searchError = 0;

  // A datagram socket whose answers arrive by the clock below; a receive
  // waits on it. Null when refuseSearch.
  std::unique_ptr<platform::DatagramSocket> OpenDatagramSocket(const std::string& toward);
  const std::vector<ScriptedSearch>& Searches() const { return searches_; }

  // The clock that answers arrive by and that a receive's wait moves: the
  // recording platform's where it sets these, else one of the network's own.
  std::function<std::uint64_t()> clock;
  std::function<void(std::uint64_t)> pass;
  // Called with the address and port of each datagram as it is sent.
  std::function<void(const std::string&, const std::string&)> onDatagram;

  void Play(const std::vector<sim::Route>& routes) {
    for (const sim::Route& route : routes) On(route.prefix, Script::Ok(route.body));
  }

  // Null for a refused host. The script is chosen once the request is sent.
  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host, const std::string& port,
                                                   unsigned limitMs);

  const std::vector<SentRequest>& Requests() const { return requests_; }
  // Every connection asked for, refused ones included, whether or not a
  // request was sent on it.
  const std::vector<ConnectAttempt>& Connects() const { return connects_; }
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const SentRequest& request : requests_) lines.push_back(request.requestLine);
    return lines;
  }

  // Called with each request line as it is sent.
  std::function<void(const std::string&)> onRequest;
  // Asked first for the answer to each request line, for a box whose
  // answers depend on what came before and on the clock; the scripts
  // apply when it gives none.
  std::function<std::optional<Script>(const std::string&)> respond;

 private:
  class Connection;
  const Script& ScriptFor(const std::string& host, const std::string& requestLine) const {
    const Script* best = &default_;
    std::size_t bestLength = 0;
    const auto own = hostScripts_.find(host);
    if (own != hostScripts_.end()) {
      for (const auto& [prefix, script] : own->second) {
        if (requestLine.starts_with(prefix) && prefix.size() >= bestLength) {
          best = &script;
          bestLength = prefix.size();
        }
      }
      if (bestLength > 0) return *best;
    }
    for (const auto& [prefix, script] : scripts_) {
      if (requestLine.starts_with(prefix) && prefix.size() >= bestLength) {
        best = &script;
        bestLength = prefix.size();
      }
    }
    return *best;
  }

  std::map<std::string, Script> scripts_;
  std::map<std::string, std::map<std::string, Script>> hostScripts_;
  Script default_ = Script::Ok("");
  std::vector<std::string> refused_;
  std::vector<SentRequest> requests_;
  std::vector<ConnectAttempt> connects_;
  struct SearchAnswer {
    unsigned send;
    unsigned afterMs;
    platform::Datagram datagram;
  };
  class DatagramSocket;
  std::uint64_t Now() const { return clock ? clock() : ownClockMs_; }
  void Pass(std::uint64_t ms) {
    if (pass) {
      pass(ms);
    } else {
      ownClockMs_ += ms;
    }
  }
  std::vector<SearchAnswer> searchAnswers_;
  std::vector<ScriptedSearch> searches_;
  std::uint64_t ownClockMs_ = 0;
};

// Records its request when it is sent and picks its script then.
class ScriptedNetwork::Connection : public platform::TcpConnection {
 public:
  Connection(ScriptedNetwork& network, std::string host, std::string port)
      : network_(network), host_(std::move(host)), port_(std::move(port)) {
    inner_.pass = [this](std::uint64_t ms) { network_.Pass(ms); };
  }
  ~Connection() override {
    if (index_ < network_.requests_.size()) network_.requests_[index_].waits = inner_.waits;
  }

  bool SendAll(std::string_view bytes) override {
    inner_.SendAll(bytes);
    if (index_ == npos) {
      const std::string line = inner_.sent.substr(0, inner_.sent.find("\r\n"));
      index_ = network_.requests_.size();
      network_.requests_.push_back({host_, port_, inner_.sent, line, {}});
      std::optional<Script> given;
      if (network_.respond) given = network_.respond(line);
      inner_.Play(given ? *given : network_.ScriptFor(host_, line));
      if (network_.onRequest) network_.onRequest(line);
    } else {
      network_.requests_[index_].bytes = inner_.sent;
    }
    return !inner_.SendFails();
  }

  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    return inner_.Receive(buffer, capacity, waitMs, received);
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  ScriptedNetwork& network_;
  std::string host_;
  std::string port_;
  std::size_t index_ = npos;
  ScriptedConnection inner_;
};

// Each answer comes once per socket, to a send that went out, at its time
// on the clock; a receive takes the first to have arrived, or waits its
// whole wait for one.
class ScriptedNetwork::DatagramSocket : public platform::DatagramSocket {
 public:
  DatagramSocket(ScriptedNetwork& network, std::size_t index) : network_(network), index_(index) {}

  bool SendTo(const std::string& address, const std::string& port,
              std::string_view bytes) override {
    ScriptedSearch& search = network_.searches_[index_];
    const auto send = static_cast<unsigned>(search.sent.size());
    const bool went = std::find(network_.failedSends.begin(), network_.failedSends.end(), send) ==
                      network_.failedSends.end();
    search.sent.push_back({address, port, std::string(bytes), network_.Now(), went});
    if (network_.onDatagram) network_.onDatagram(address, port);
    if (!went) {
      failed_ = true;
      return false;
    }
    for (const SearchAnswer& answer : network_.searchAnswers_) {
      if (answer.send == send)
        coming_.push_back({network_.Now() + answer.afterMs, answer.datagram});
    }
    // The first to arrive first; those arriving together in the order scripted.
    std::stable_sort(coming_.begin(), coming_.end(),
                     [](const Coming& a, const Coming& b) { return a.atMs < b.atMs; });
    return true;
  }

  platform::ReceiveStatus Receive(std::size_t mostBytes, unsigned waitMs,
                                  platform::Datagram& datagram) override {
    ScriptedSearch& search = network_.searches_[index_];
    const auto receive = static_cast<unsigned>(search.waits.size());
    search.waits.push_back(waitMs);
    if (std::find(network_.failedReceives.begin(), network_.failedReceives.end(), receive) !=
        network_.failedReceives.end()) {
      failed_ = true;
      return platform::ReceiveStatus::kFailed;
    }
    const std::uint64_t start = network_.Now();
    if (coming_.empty() || coming_.front().atMs > start + waitMs) {
      network_.Pass(waitMs);
      return platform::ReceiveStatus::kTimedOut;
    }
    if (coming_.front().atMs > start) network_.Pass(coming_.front().atMs - start);
    datagram = {coming_.front().datagram.from, coming_.front().datagram.bytes.substr(0, mostBytes)};
    coming_.erase(coming_.begin());
    return platform::ReceiveStatus::kData;
  }

  int LastError() const override { return failed_ ? network_.searchError : 0; }

 private:
  struct Coming {
    std::uint64_t atMs;
    platform::Datagram datagram;
  };
  ScriptedNetwork& network_;
  std::size_t index_;
  std::vector<Coming> coming_;
  bool failed_ = false;
};

inline std::unique_ptr<platform::DatagramSocket> ScriptedNetwork::OpenDatagramSocket(
    const std::string& toward) {
  if (refuseSearch) return nullptr;
  searches_.push_back({toward, {}, {}});
  return std::make_unique<DatagramSocket>(*this, searches_.size() - 1);
}

inline std::unique_ptr<platform::TcpConnection> ScriptedNetwork::Connect(const std::string& host,
                                                                         const std::string& port,
                                                                         unsigned limitMs) {
  connects_.push_back({host, port, limitMs});
  if (std::find(refused_.begin(), refused_.end(), host) != refused_.end()) return nullptr;
  return std::make_unique<Connection>(*this, host, port);
}

}  // namespace zapline::testing
