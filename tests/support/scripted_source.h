// A byte source that hands out scripted pieces, for reading responses
// without a socket: each step gives bytes, a close, a stall or a failure.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zapline::testing {

class ScriptedSource : public platform::ByteSource {
 public:
  struct Step {
    platform::ReceiveStatus status;
    std::string bytes;
  };

  // Hands out `bytes` in pieces of at most `pieceSize`, then closes.
  static ScriptedSource Of(const std::string& bytes, std::size_t pieceSize = 1 << 20) {
    ScriptedSource source;
    for (std::size_t i = 0; i < bytes.size(); i += pieceSize) source.Add(bytes.substr(i, pieceSize));
    source.Then(platform::ReceiveStatus::kClosed);
    return source;
  }

  ScriptedSource& Add(const std::string& bytes) {
    steps_.push_back({platform::ReceiveStatus::kData, bytes});
    return *this;
  }
  ScriptedSource& Then(platform::ReceiveStatus status) {
    steps_.push_back({status, {}});
    return *this;
  }

  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    waits.push_back(waitMs);
    // Past the script the peer says nothing more: the wait runs out.
    if (steps_.empty()) return platform::ReceiveStatus::kTimedOut;
    Step& step = steps_.front();
    if (step.status != platform::ReceiveStatus::kData) {
      const auto status = step.status;
      if (status != platform::ReceiveStatus::kClosed) steps_.pop_front();
      return status;
    }
    received = std::min(capacity, step.bytes.size());
    std::memcpy(buffer, step.bytes.data(), received);
    step.bytes.erase(0, received);
    if (step.bytes.empty()) steps_.pop_front();
    return platform::ReceiveStatus::kData;
  }

  std::vector<int> waits;  // the wait of every receive, in order

 private:
  std::deque<Step> steps_;
};

}  // namespace zapline::testing
