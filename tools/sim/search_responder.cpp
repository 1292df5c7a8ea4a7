#include "sim/search_responder.h"

#include "base/text.h"

namespace zapline::sim {

SearchResponder::SearchResponder(const std::string& address, const std::string& located,
                                 const std::string& serial, std::string& error)
    : socket_(SearchSocket::Join(address, error)), answer_(AnswerOf(located, serial)) {
  if (!socket_) return;
  thread_ = std::thread([this] {
    // Each receive waits one slice, so that the stop is seen soon.
    while (!stop_) {
      std::string datagram;
      std::uint32_t from = 0;
      std::uint16_t port = 0;
      if (socket_->Receive(datagram, from, port) && AsksForRoku(datagram))
        socket_->Answer(answer_, from, port);
    }
  });
}

SearchResponder::~SearchResponder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string SearchResponder::AnswerOf(const std::string& address, const std::string& serial) {
  return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nLOCATION: http://" +
         address + ":8060/\r\nUSN: uuid:roku:ecp:" + serial +
         "\r\nExt: \r\nServer: Roku/14.1.4 UPnP/1.0 "
         "zapline-sim\r\n\r\n";
}

bool SearchResponder::AsksForRoku(const std::string& datagram) {
  if (!StartsWithIgnoringAsciiCase(datagram, "M-SEARCH * HTTP/1.1")) return false;
  for (const std::string_view line : SplitLines(datagram)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualIgnoringAsciiCase(line.substr(0, colon), "ST"))
      continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return EqualIgnoringAsciiCase(value, "roku:ecp") || EqualIgnoringAsciiCase(value, "ssdp:all");
  }
  return false;
}

}  // namespace zapline::sim
