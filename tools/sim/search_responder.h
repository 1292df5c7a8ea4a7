// A box's answers to searches (SSDP): on a thread of its own, each
// M-SEARCH for roku:ecp (or ssdp:all) that reaches the group on loopback
// gets the answer a Roku gives, naming the box's address and serial.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/sockets.h"

namespace zapline::sim {

class SearchResponder {
 public:
  // Answers for the box at `address` until it goes; `error` says why not
  // when Answering() is false (no multicast on loopback, another system).
  SearchResponder(const std::string& address, const std::string& serial, std::string& error)
      : SearchResponder(address, address, serial, error) {}
  // The same, its answer naming `located` as the box's address: a forger's.
  SearchResponder(const std::string& address, const std::string& located, const std::string& serial,
                  std::string& error);
  ~SearchResponder();
  SearchResponder(const SearchResponder&) = delete;
  SearchResponder& operator=(const SearchResponder&) = delete;

  bool Answering() const { return socket_ != nullptr; }

  // The answer that a search for roku:ecp gets from the box.
  static std::string AnswerOf(const std::string& address, const std::string& serial);
  // Whether `datagram` is a search that a Roku answers.
  static bool AsksForRoku(const std::string& datagram);

 private:
  std::unique_ptr<SearchSocket> socket_;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zapline::sim
