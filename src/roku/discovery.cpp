/*
 * Finds Roku boxes by sending an SSDP search for roku:ecp and reading the answers that come back.
 * FindBoxes builds the search with RokuSearch and gives the platform TrustedAnswer as its test of
 * which answers count, then BoxesIn filters the returned datagrams again. ReadSearchAnswer parses
 * the status, ST, LOCATION and USN of each answer. TrustedAnswer also needs the LOCATION host to
 * equal the sender and pass OrdinaryUnicast. MovedBox later looks up a stored serial among the
 * boxes and confirms it by asking that box for its own serial.
 */
#include "roku/discovery.h"

#include <algorithm>

#include "base/text.h"
#include "roku/address.h"
#include "roku/roku_client.h"

namespace zapline {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  // Empty text and text over five digits both fail, so a port like "118060" is refused.
  // OrdinaryUnicast adds its own three-digit limit on octets.
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// http://host[:port]/ into host and port; false for anything else.
bool ReadLocation(std::string_view location, FoundBox& box) {
  constexpr std::string_view kScheme = "http://";
  if (!StartsWithIgnoringAsciiCase(location, kScheme)) return false;
  location.remove_prefix(kScheme.size());
  const std::size_t slash = location.find('/');
  const std::string_view authority = location.substr(0, slash);
  std::string_view host = authority;
  std::string_view port = kEcpPort;
  const std::size_t colon = authority.rfind(':');
  // The ']' test keeps an IPv6 literal whole. In "[::1]" the last colon sits before ']', so the
  // host stays "[::1]" with the default port. In "[::1]:8060" the colon comes after ']', so the
  // text is split there.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!AllDigits(port)) return false;
  }
  if (host.empty() || host.size() > 255) return false;
  for (const char c : host) {
    // Blanks, control bytes, '@', '?' and '#' would change what a URL host means, so they are
    // refused.
    if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '?' || c == '#') return false;
  }
  box.host = std::string(host);
  box.port = std::string(port);
  return true;
}

}  // namespace

bool UsableSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > 64) return false;
  for (const char c : serial) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string SearchRequest() {
  // This ST must match the "roku:ecp" that ReadSearchAnswer requires in each answer.
  return std::string("M-SEARCH * HTTP/1.1\r\n") + "HOST: " + kSearchGroup + ":" + kSearchPort +
         "\r\n" + "MAN: \"ssdp:discover\"\r\n" + "MX: 3\r\n" + "ST: roku:ecp\r\n" + "\r\n";
}

platform::DatagramSearch RokuSearch(const std::string& toward) {
  platform::DatagramSearch search;
  search.address = kSearchGroup;
  search.toward = toward;
  search.port = kSearchPort;
  search.message = SearchRequest();
  search.sends = kSearchSends;
  search.spacingMs = kSearchSpacingMs;
  search.waitMs = kSearchWaitMs;
  search.mostAnswers = kMostSearchAnswers;
  search.mostBytes = kMostAnswerBytes;
  return search;
}

bool ReadSearchAnswer(std::string_view answer, FoundBox& box) {
  const std::vector<std::string_view> lines = SplitLines(answer);
  if (lines.empty()) return false;
  const std::string_view status = lines.front();
  // Index 8 is the blank after the version: "HTTP/1.1 200 OK" gives " 200". The size check makes
  // sure those four bytes exist.
  if (!StartsWithIgnoringAsciiCase(status, "HTTP/1.") || status.size() < 12 ||
      status.substr(8, 4) != " 200") {
    return false;
  }
  bool roku = false;
  bool located = false;
  std::string serial;
  FoundBox found;
  // The first empty line ends the head, and headers after it are ignored. A repeated header
  // overwrites the earlier one.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(lines[i].substr(0, colon));
    const std::string_view value = TrimBlanks(lines[i].substr(colon + 1));
    if (EqualIgnoringAsciiCase(name, "ST")) {
      roku = EqualIgnoringAsciiCase(value, "roku:ecp");
    } else if (EqualIgnoringAsciiCase(name, "LOCATION")) {
      located = ReadLocation(value, found);
    } else if (EqualIgnoringAsciiCase(name, "USN")) {
      constexpr std::string_view kPrefix = "uuid:roku:ecp:";
      serial = StartsWithIgnoringAsciiCase(value, kPrefix)
                   ? std::string(value.substr(kPrefix.size()))
                   : std::string();
    }
  }
  // The result is built in the local `found`, so `box` stays untouched unless every check passes.
  if (!roku || !located || !UsableSerial(serial)) return false;
  found.serial = serial;
  box = found;
  return true;
}

bool IsLoopbackAddress(std::string_view host) {
  return OrdinaryUnicast(host, true) && host.starts_with("127.");
}

bool OrdinaryUnicast(std::string_view host, bool loopback) {
  unsigned octets[4] = {};
  std::string_view rest = host;
  for (int part = 0; part < 4; ++part) {
    // The last part runs to the end of the text, so "10.0.0.1.2" leaves "1.2", which fails
    // AllDigits.
    const std::size_t dot = part < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view digits = rest.substr(0, dot);
    // AllDigits allows five digits, so the size check is what refuses "1000". A leading zero, as
    // in "010", is refused as well.
    if (!AllDigits(digits) || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0'))
      return false;
    for (const char c : digits) octets[part] = octets[part] * 10 + static_cast<unsigned>(c - '0');
    if (octets[part] > 255) return false;
    rest.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  // This refuses 0.x and everything from 224 up, which covers multicast, the reserved block and
  // broadcast.
  if (octets[0] == 0 || octets[0] >= 224) return false;
  if (octets[0] == 169 && octets[1] == 254) return false;
  return octets[0] != 127 || loopback;
}

bool TrustedAnswer(const platform::Datagram& answer, bool loopback, FoundBox& box) {
  FoundBox found;
  // The sender is compared as text, so the LOCATION host must be written exactly as the system
  // writes the sender.
  if (!ReadSearchAnswer(answer.bytes, found) || found.host != answer.from ||
      !OrdinaryUnicast(found.host, loopback))
    return false;
  box = found;
  return true;
}

std::vector<FoundBox> BoxesIn(const std::vector<platform::Datagram>& answers, bool loopback) {
  std::vector<FoundBox> boxes;
  std::vector<std::string> disputed;
  for (const platform::Datagram& answer : answers) {
    FoundBox box;
    if (!TrustedAnswer(answer, loopback, box)) continue;
    // The match ignores case. With R1 from .5 and r1 from .7, the second is disputed and the erase
    // below removes both. A repeat from the same host is simply skipped.
    const FoundBox* const known = BoxOfSerial(boxes, box.serial);
    if (known == nullptr) {
      boxes.push_back(box);
    } else if (known->host != box.host) {
      disputed.push_back(box.serial);
    }
  }
  std::erase_if(boxes, [&disputed](const FoundBox& box) {
    for (const std::string& serial : disputed) {
      if (EqualIgnoringAsciiCase(serial, box.serial)) return true;
    }
    return false;
  });
  // The cap is applied after disputed serials are removed.
  if (boxes.size() > kMostSearchAnswers) boxes.resize(kMostSearchAnswers);
  return boxes;
}

std::vector<FoundBox> FindBoxes(const std::string& toward, platform::SearchOutcome* outcome) {
  // An empty `toward` counts as loopback, so a plain FindBoxes() accepts boxes answering from
  // 127.x.
  const bool loopback = toward.empty() || IsLoopbackAddress(toward);
  platform::DatagramSearch search = RokuSearch(toward);
  search.counts = [loopback](const platform::Datagram& answer) {
    FoundBox box;
    return TrustedAnswer(answer, loopback, box);
  };
  return BoxesIn(platform::Search(platform::Os(), search, outcome), loopback);
}

// A bracketed IPv6 literal starts with '[', so this leaves only IPv4 addresses.
bool SearchesNear(const std::string& host) { return IsIpAddress(host) && host.front() != '['; }

const FoundBox* BoxOfSerial(const std::vector<FoundBox>& boxes, std::string_view serial) {
  for (const FoundBox& box : boxes) {
    if (EqualIgnoringAsciiCase(box.serial, serial)) return &box;
  }
  return nullptr;
}

// The port is compared as text, so "08060" or "80600" does not pass.
bool Askable(const FoundBox& box) { return IsIpAddress(box.host) && box.port == kEcpPort; }

const FoundBox* MovedBox(const std::vector<FoundBox>& boxes, std::string_view serial,
                         std::string_view address) {
  // No serial stored names no box: an empty one matches none (BoxOfSerial).
  const FoundBox* box = BoxOfSerial(boxes, serial);
  // A box found at the address already held gives null, since nothing has moved.
  if (box == nullptr || !Askable(*box) || box->host == address) return nullptr;
  // Every box gives its serial to anyone who searches: the box at that
  // address must say it is the one.
  std::string own;
  return QueryDeviceSerial(box->host, own) && EqualIgnoringAsciiCase(own, box->serial) ? box
                                                                                       : nullptr;
}

}  // namespace zapline
