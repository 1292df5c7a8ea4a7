/*
 * Builds the tests' replies, the gate that holds them back, and the test peer that serves them on
 * a device server. A TestReply is a list of delayed pieces, optionally followed by a repeated
 * stream and a held-open drain. The serving threads call Accepted, Arrived and Answer, which share
 * the reply map, default and request record under one mutex, while the connection count is atomic.
 * Framed turns one body into each framing a device may use, and the Play helpers install a whole
 * route list in one framing.
 */
#include "support/test_peer.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace zapline::testing {

// ---- TestReply --------------------------------------------------------------

TestReply::TestReply(const Reply& reply) : pieces{{reply.bytes, std::chrono::milliseconds{0}}} {}

// Goes through the Reply converting constructor, so the answer is one piece with no delay.
TestReply TestReply::Ok(const std::string& body, int status) { return Reply::Ok(body, status); }

TestReply TestReply::Raw(const std::string& bytes) { return Reply::Raw(bytes); }

TestReply TestReply::Stall(const std::string& bytes, std::chrono::milliseconds hold) {
  TestReply reply = Raw(bytes);
  reply.holdOpen = hold;
  return reply;
}

TestReply TestReply::Endless(const std::string& head, const std::string& repeated,
                             std::size_t limit) {
  TestReply reply = Raw(head);
  reply.stream = repeated;
  reply.streamLimit = limit;
  return reply;
}

// A copy, so the same base reply can be held by different gates in different tests.
TestReply TestReply::HeldBy(std::shared_ptr<const Gate> held) const {
  TestReply reply = *this;
  reply.gate = std::move(held);
  return reply;
}

// ---- Gate -------------------------------------------------------------------

void Gate::Open() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  // Notifies after the lock is released, so a woken waiter can take the mutex at once.
  opened_.notify_all();
}

bool Gate::Wait(const std::function<bool()>& stopping) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::unique_lock<std::mutex> lock(mutex_);
  // The loop wakes at least every slice even without a notify, so `stopping` is checked that
  // often. After two minutes it leaves with open_ still false, and Wait reports false.
  while (!open_ && std::chrono::steady_clock::now() < until) {
    if (stopping()) return false;
    opened_.wait_for(lock, std::chrono::milliseconds{kSocketSliceMs});
  }
  return open_;
}

// ---- TestPeer ---------------------------------------------------------------

namespace {

// Addresses 127.0.0.2 ... 127.0.0.254, of which a peer given only a port
// tries this many. Parallel test processes start at different addresses,
// and each peer of one process at the next, so that they rarely meet a
// taken address.
constexpr unsigned kHosts = 253;
constexpr unsigned kTries = 64;

std::vector<std::string> FreeAddressCandidates() {
  static std::atomic<unsigned> made{0};
  const unsigned start = ProcessNumber() * 31u + made.fetch_add(1);
  std::vector<std::string> addresses;
  for (unsigned i = 0; i < kTries; ++i)
    addresses.push_back("127.0.0." + std::to_string(2 + (start + i) % kHosts));
  return addresses;
}

}  // namespace

// Serving starts in the body, not in the base, so default_ is built before any serving thread can
// read it.
TestPeer::TestPeer(std::uint16_t port, PeerLimits limits)
    : DeviceServer(FreeAddressCandidates(), port, limits, Serving::kLater),
      default_(Reply::Ok("")) {
  StartServing();
}

TestPeer::TestPeer(const std::string& address, std::uint16_t port, PeerLimits limits)
    : DeviceServer(std::vector<std::string>{address}, port, limits, Serving::kLater),
      default_(Reply::Ok("")) {
  StartServing();
}

// The serving threads use this peer's replies: they stop before the replies go.
TestPeer::~TestPeer() { StopServing(); }

void TestPeer::On(const std::string& prefix, Reply reply) { On(prefix, TestReply(reply)); }

void TestPeer::On(const std::string& prefix, TestReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[prefix] = std::move(reply);
}

void TestPeer::SetDefault(Reply reply) { SetDefault(TestReply(reply)); }

void TestPeer::SetDefault(TestReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(reply);
}

std::vector<ReceivedRequest> TestPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> TestPeer::RequestLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const ReceivedRequest& request : requests_) lines.push_back(request.requestLine);
  return lines;
}

std::size_t TestPeer::Connections() const { return connections_.load(); }

bool TestPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    if (Clock::now() >= deadline) return false;
    // Polls every 5 ms rather than waiting on a signal, since Arrived notifies no one.
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

void TestPeer::Accepted() { connections_.fetch_add(1); }

void TestPeer::Arrived(const ReceivedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

bool TestPeer::Pause(const Connection& connection, std::chrono::milliseconds span) {
  const Clock::time_point until = Clock::now() + span;
  // A zero span skips the loop and only reports whether the peer is stopping.
  while (Clock::now() < until) {
    if (connection.Stopping()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds{kSocketSliceMs}));
  }
  return !connection.Stopping();
}

bool TestPeer::CloseOnAccept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the default reply decides, since no request has been read to match a prefix yet.
  return default_.closeAtOnce;
}

bool TestPeer::Answer(const Connection& connection, const ReceivedRequest& request) {
  // The responder's reply goes out whole and bypasses gates, pieces, streams and holds.
  if (const std::optional<Reply> responded = Responded(request)) {
    return connection.Send(responded->bytes);
  }
  TestReply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const TestReply* scripted = LongestPrefix(replies_, request.requestLine);
    // Copied under the lock so that the lock is not held while waiting on a gate or sending.
    reply = scripted != nullptr ? *scripted : default_;
  }
  // Returning false is what closes the connection with no answer.
  if (reply.closeAtOnce) return false;
  if (reply.gate && !reply.gate->Wait([&] { return connection.Stopping(); })) return false;
  bool whole = true;
  for (const TestReply::Piece& piece : reply.pieces) {
    // A piece stops the reply when the pause is cut short by stopping or when its send fails.
    whole = Pause(connection, piece.delayBefore) && connection.Send(piece.bytes);
    if (!whole) break;
  }
  // Bounded by the limit, and by the client: once it closes, a send fails.
  for (std::size_t streamed = 0; whole && !reply.stream.empty() && streamed < reply.streamLimit;
       streamed += reply.stream.size()) {
    whole = connection.Send(reply.stream);
  }
  // Runs only when everything before it was sent.
  if (whole && reply.holdOpen.count() > 0) whole = connection.Drain(reply.holdOpen);
  return whole;
}

// ---- framings ---------------------------------------------------------------

const char* Name(Framing framing) {
  switch (framing) {
    case Framing::kLength: return "content-length";
    case Framing::kChunked: return "chunked";
    case Framing::kInterim: return "interim 100";
    case Framing::kToClose: return "read to the close";
    case Framing::kPieces: return "head in pieces";
  }
  return "?";
}

TestReply Framed(const std::string& body, Framing framing) {
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  switch (framing) {
    case Framing::kLength: return TestReply::Ok(body);
    case Framing::kChunked: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      // Chunks of at most 7 bytes keep each size to one hex digit. A 10-byte body gives "7", then
      // "3", then the closing "0" chunk. An empty body gives only the closing chunk.
      for (std::size_t i = 0; i < body.size(); i += 7) {
        const std::string chunk = body.substr(i, 7);
        bytes += std::string(1, kHex[chunk.size()]) + "\r\n" + chunk + "\r\n";
      }
      return TestReply::Raw(bytes + "0\r\n\r\n");
    }
    case Framing::kInterim:
      // The Content-Length in `length` applies to the final 200 answer, not to the 100.
      return TestReply::Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length + body);
    case Framing::kToClose:
      return TestReply::Raw("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body);
    case Framing::kPieces: {
      const std::string head = "HTTP/1.1 200 OK\r\n" + length;
      TestReply reply;
      // The head goes in 5-byte pieces, each a millisecond after the last, and the body follows as
      // one more piece.
      for (std::size_t i = 0; i < head.size(); i += 5) {
        reply.pieces.push_back({head.substr(i, 5), std::chrono::milliseconds(1)});
      }
      reply.pieces.push_back({body, std::chrono::milliseconds(1)});
      return reply;
    }
  }
  // Reached only for a value outside the enumerators, which falls back to the length framing.
  return TestReply::Ok(body);
}

void Play(TestPeer& peer, const std::vector<Route>& routes, Framing framing) {
  // Each route replaces any earlier reply for the same prefix.
  for (const Route& route : routes) peer.On(route.prefix, Framed(route.body, framing));
}

void PlayRoku(TestPeer& peer, const std::string& philoId, const std::string& activeApp,
              Framing framing) {
  Play(peer, RokuRoutes(philoId, activeApp), framing);
}

void PlaySage(TestPeer& peer, const std::vector<SageInput>& inputs, Framing framing) {
  Play(peer, SageRoutes(inputs), framing);
}

}  // namespace zapline::testing
