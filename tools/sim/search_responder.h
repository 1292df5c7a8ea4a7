// A box's answers to searches (SSDP): on a thread of its own, each
// M-SEARCH for roku:ecp (or ssdp:all) that reaches the group on loopback
// gets the answer a Roku gives, naming the box's address and serial. As
// real boxes, it answers late within the search's MX (a span drawn from
// the seed for each search; at once without an MX), an ssdp:all search
// three times (root device, roku:ecp, DIAL), and in the form it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/roku_box.h"
#include "sim/sockets.h"

namespace zapline::sim {

// How the box writes its answer, each as real boxes do.
enum class SearchAnswerForm {
  kCrLf,        // Roku OS 11: header names as "LOCATION", "Ext", "device-group.roku.com"
  kLf,          // Roku OS 9.2: the same headers, each line ended by LF alone
  kDocumented,  // Roku's documentation: "Location", four headers and no empty line
};
const char* Name(SearchAnswerForm form);  // "crlf", "lf", "documented"
inline constexpr SearchAnswerForm kSearchAnswerForms[] = {
    SearchAnswerForm::kCrLf, SearchAnswerForm::kLf, SearchAnswerForm::kDocumented};

struct SearchManner {
  SearchAnswerForm form = SearchAnswerForm::kCrLf;
  // Each search's answers wait a span drawn from 0 to its MX; by default
  // uniform draws from `seed`.
  std::uint64_t seed = 20240601;
  std::function<std::chrono::milliseconds(const Delay&)> draw;
};

class SearchResponder {
 public:
  // Answers for the box at `address` until it goes; `error` says why not
  // when Answering() is false (no multicast on loopback, another system).
  SearchResponder(const std::string& address, const std::string& serial, std::string& error,
                  SearchManner manner = {})
      : SearchResponder(address, address, serial, error, std::move(manner)) {}
  // The same, its answer naming `located` as the box's address: a forger's.
  SearchResponder(const std::string& address, const std::string& located, const std::string& serial,
                  std::string& error, SearchManner manner = {});
  ~SearchResponder();
  SearchResponder(const SearchResponder&) = delete;
  SearchResponder& operator=(const SearchResponder&) = delete;

  bool Answering() const { return socket_ != nullptr; }

  // The answer that a search for roku:ecp gets from the box.
  static std::string AnswerOf(const std::string& address, const std::string& serial,
                              SearchAnswerForm form = SearchAnswerForm::kCrLf);
  // The answers that `datagram` gets, in order; none when it is no search
  // that a Roku answers.
  static std::vector<std::string> AnswersTo(const std::string& datagram, const std::string& address,
                                            const std::string& serial, SearchAnswerForm form);
  // Whether `datagram` is a search that a Roku answers.
  static bool AsksForRoku(const std::string& datagram);
  // The search's MX in seconds, as a span to answer within; 0 without one.
  static std::chrono::milliseconds AnswerWithin(const std::string& datagram);

 private:
  std::unique_ptr<SearchSocket> socket_;
  std::string located_;
  std::string serial_;
  SearchManner manner_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zapline::sim
