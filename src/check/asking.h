// What the checks share: how they ask the box and the server, and how they
// word what they saw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check/check.h"
#include "http/http_exchange.h"
#include "platform/platform.h"
#include "roku/answers.h"

namespace zapline {

// Bounds every receive to kCheckWaitMs, so that the code zapline runs with
// its long waits (a test tune) also keeps a person waiting a few seconds at
// most.
class ShortWaitConnection : public platform::TcpConnection {
 public:
  explicit ShortWaitConnection(std::unique_ptr<platform::TcpConnection> inner)
      : inner_(std::move(inner)) {}
  bool SendAll(std::string_view bytes) override { return inner_->SendAll(bytes); }
  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    return inner_->Receive(buffer, capacity, waitMs < kCheckWaitMs ? waitMs : kCheckWaitMs,
                           received);
  }

 private:
  std::unique_ptr<platform::TcpConnection> inner_;
};

// The system as the check uses it: no receive waits long.
class ShortWaitPlatform : public platform::PlatformWrapper {
 public:
  explicit ShortWaitPlatform(platform::Platform& target) : PlatformWrapper(target) {}

  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host, const std::string& port,
                                                   unsigned limitMs) override {
    auto connection = PlatformWrapper::Connect(host, port, limitMs);
    if (!connection) return nullptr;
    return std::make_unique<ShortWaitConnection>(std::move(connection));
  }
};

// Indents every console write, so that a test tune's own lines stand under
// the check's. Each message line is one write.
class IndentedConsole : public platform::PlatformWrapper {
 public:
  explicit IndentedConsole(platform::Platform& target) : PlatformWrapper(target) {}

  bool WriteStdout(std::string_view bytes) override {
    return PlatformWrapper::WriteStdout(std::string(kAdviceIndent) + std::string(bytes));
  }
};

struct Answer {
  bool complete = false;  // the head and the whole body arrived
  int status = 0;         // 0: no head arrived (no connection, or no answer)
  ResponseLines lines;
};

// One exchange, its receives bounded to kCheckWaitMs.
Answer Ask(std::string_view method, const std::string& url);

// Reports a Roku answer that is no usable one; true when it is.
bool RokuAnswered(const Answer& answer, std::string_view asked, const CheckRequest& request,
                  Report& report);

std::string Quoted(std::string_view text);

std::string Ms(std::uint16_t value);

// An app in front as a person knows it: its name, its ID, or both.
std::string Describe(const ActiveApp& app);

}  // namespace zapline
