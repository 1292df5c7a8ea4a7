#include "sim/device_server.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zapline::sim {
namespace {

// A head this long without its blank line is not coming; give up on it.
constexpr std::size_t kHeadLimit = 64 * 1024;
// After the answer, how long to wait for the client's close before ours.
constexpr std::chrono::milliseconds kLingerLimit{2000};
constexpr std::chrono::milliseconds kSlice{kSocketSliceMs};

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// ---- Reply ----------------------------------------------------------------

Reply Reply::Ok(const std::string& body, int status) {
  return {"HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
}

Reply Reply::Raw(const std::string& bytes) { return {bytes}; }

// ---- DeviceServer -------------------------------------------------------------

DeviceServer::DeviceServer(const std::string& address, std::uint16_t port, PeerLimits limits)
    : DeviceServer(std::vector<std::string>{address}, port, limits, Serving::kNow) {}

DeviceServer::DeviceServer(const std::vector<std::string>& addresses, std::uint16_t port,
                           PeerLimits limits, Serving serving)
    : port_(port), limits_(limits) {
  std::string error;
  for (const std::string& address : addresses) {
    if (TryListen(address, error)) {
      if (serving == Serving::kNow) StartServing();
      return;
    }
  }
  throw std::runtime_error(addresses.size() == 1
                               ? "device server: cannot listen on " + addresses.front() + ":" +
                                     std::to_string(port_) + ": " + error
                               : "device server: no free loopback address for port " +
                                     std::to_string(port_) + ": " + error);
}

DeviceServer::~DeviceServer() { StopServing(); }

void DeviceServer::StartServing() { thread_ = std::thread(&DeviceServer::Serve, this); }

void DeviceServer::StopServing() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  work_.notify_all();
  // Every wait of these threads ends within a slice once stopping_ is set,
  // but for accept() where only a connection ends it.
  if (kAcceptWaitsForAConnection && thread_.joinable()) WakeListener(address_, port_);
  if (thread_.joinable()) thread_.join();
  listener_ = Socket();
  // No worker is added once the accepting thread has ended.
  for (std::thread& worker : workers_) worker.join();
}

void DeviceServer::On(const std::string& prefix, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[prefix] = std::move(reply);
}

void DeviceServer::OnEachRequest(std::function<void(const ReceivedRequest&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void DeviceServer::RespondWith(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

bool DeviceServer::TryListen(const std::string& address, std::string& error) {
  Socket listener = Socket::Listen(address, port_, error);
  if (!listener) return false;
  listener_ = std::move(listener);
  address_ = address;
  return true;
}

bool DeviceServer::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void DeviceServer::Serve() {
  const auto full = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return limits_.servedAtOnce > 0 && pending_.size() >= PeerLimits::kWaitingLimit;
  };
  while (!Stopping()) {
    if (full()) {
      std::this_thread::sleep_for(kSlice);
      continue;
    }
    bool failed = false;
    Socket client = listener_.Accept(failed);
    if (!client) {
      if (failed) std::this_thread::sleep_for(kSlice);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) break;  // the destructor's knock, or one too late: it closes as it goes
    Accepted();
    pending_.push_back({std::move(client), Clock::now()});
    if (pending_.size() > idle_ &&
        (limits_.servedAtOnce == 0 || workers_.size() < limits_.servedAtOnce)) {
      ++idle_;  // counted from its start, so the next accept does not start another
      workers_.emplace_back(&DeviceServer::Work, this);
    }
    work_.notify_one();
  }
}

void DeviceServer::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and nothing left to close
    Waiting next = std::move(pending_.front());
    pending_.pop_front();
    --idle_;
    lock.unlock();
    Handle(std::move(next.client), next.accepted);  // ends within a slice once stopping
    lock.lock();
    ++idle_;
  }
}

bool DeviceServer::Connection::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    if (Stopping()) return false;
    std::size_t sent = 0;
    const Io io = socket_.Send(bytes.substr(0, std::size_t{1} << 16), sent);
    if (io == Io::kDone) {
      bytes.remove_prefix(sent);
    } else if (io != Io::kNotYet) {
      return false;
    }
  }
  return true;
}

bool DeviceServer::Connection::Drain(std::chrono::milliseconds span) const {
  const Clock::time_point until = Clock::now() + span;
  std::string ignored;
  while (Clock::now() < until) {
    if (Stopping()) return false;
    ignored.clear();
    const Io io = socket_.Receive(ignored);
    if (io == Io::kClosed) return true;
    if (io == Io::kFailed) return false;
  }
  return true;
}

std::optional<Reply> DeviceServer::Responded(const ReceivedRequest& request) const {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    responder = responder_;
  }
  if (!responder) return std::nullopt;
  return responder(request);
}

bool DeviceServer::Answer(const Connection& connection, const ReceivedRequest& request) {
  std::optional<Reply> reply = Responded(request);
  if (!reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Reply* scripted = LongestPrefix(replies_, request.requestLine);
    reply = scripted != nullptr ? *scripted : Reply::Ok("");
  }
  return connection.Send(reply->bytes);
}

void DeviceServer::Handle(Socket client, Clock::time_point accepted) {
  if (CloseOnAccept()) return;

  std::string bytes;
  bool complete = false;
  Clock::time_point arrival;
  const bool limited = limits_.idleLimit.count() > 0;
  // At least one receive, so that a request that arrived while its
  // connection waited for a worker is still answered.
  for (bool first = true; !complete && bytes.size() < kHeadLimit && !Stopping(); first = false) {
    if (!first && limited && Clock::now() - accepted >= limits_.idleLimit) break;
    const Io io = client.Receive(bytes);
    if (io == Io::kDone) {
      arrival = Clock::now();
      complete = bytes.find("\r\n\r\n") != std::string::npos;
    } else if (io != Io::kNotYet) {
      break;
    }
  }
  if (!complete) return;

  const ReceivedRequest request{bytes, bytes.substr(0, bytes.find("\r\n")), arrival};
  Arrived(request);
  std::function<void(const ReceivedRequest&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(request);
  // Chosen after the observer, so that it can script the answer to this
  // very request.
  const Connection connection(client, *this);
  if (Answer(connection, request)) {
    // Our end first, then a bounded wait for the client's, so that the
    // client reads everything before the connection goes.
    client.ShutdownSending();
    connection.Drain(kLingerLimit);
  }
}

}  // namespace zapline::sim
