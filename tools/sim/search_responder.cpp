/*
 * Answers SSDP searches for a simulated box. The constructor starts a thread that receives each
 * datagram on a SearchSocket, turns it into zero or more answers with the static AnswersTo, and
 * queues them with a due time drawn from the search's MX. The same loop then sends every queued
 * answer whose time has come, back to the sender's own address and port. Each answer therefore
 * leaves at most about one receive slice after it falls due. The static methods parse a search and
 * build the answer texts without a running responder, and the destructor sets stop_ and joins the
 * thread.
 */
#include "sim/search_responder.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace zapline::sim {
namespace {

// A search's MX counts at most this many seconds: an answer is never held longer.
constexpr long kMostMx = 120;

// Strips only space characters from the ends. A tab is kept, so "\t3" later fails AnswerWithin's
// digit check and gives 0.
std::string_view Trimmed(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value;
}

// The value of the header `name` (any case) of `datagram`, or nothing.
std::optional<std::string_view> Header(std::string_view datagram, std::string_view name) {
  // The first line whose text before its first colon equals `name`, ignoring case, wins. The name
  // must match exactly, so "ST :" with a space before the colon does not match "ST".
  for (const std::string_view line : SplitLines(datagram)) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualIgnoringAsciiCase(line.substr(0, colon), name))
      return Trimmed(line.substr(colon + 1));
  }
  return std::nullopt;
}

// One answer in the manner of Roku OS 9.2 and 11 (`lf`: with LF alone),
// for the search target `st` under the unique service name `usn`.
std::string Answer(const std::string& st, const std::string& usn, const std::string& location,
                   bool ecp, bool lf) {
  // The LF form changes only the line ends and the "Ext:" header, which it writes without a
  // trailing space.
  const std::string end = lf ? "\n" : "\r\n";
  std::string answer = "HTTP/1.1 200 OK" + end + "Cache-Control: max-age=3600" + end + "ST: " + st +
                       end + "USN: " + usn + end + (lf ? "Ext:" : "Ext: ") + end +
                       "Server: Roku/14.1.4 UPnP/1.0 Roku/14.1.4" + end + "LOCATION: " + location +
                       end;
  // Made up, as the device-info's identifiers; the MAC is of the documentation range.
  if (ecp) answer += "device-group.roku.com: 5E0053015E005302AB12" + end;
  // The extra `end` after the last header gives the empty line that closes the headers.
  return answer + "WAKEUP: MAC=00:00:5e:00:53:01;Timeout=10" + end + end;
}

}  // namespace

// Values outside the three enumerators leave the switch and read as "?".
const char* Name(SearchAnswerForm form) {
  switch (form) {
    case SearchAnswerForm::kCrLf: return "crlf";
    case SearchAnswerForm::kLf: return "lf";
    case SearchAnswerForm::kDocumented: return "documented";
  }
  return "?";
}

// The thread starts only after a successful Join. On failure `error` holds the reason, Answering()
// is false, and the destructor finds no joinable thread.
SearchResponder::SearchResponder(const std::string& address, const std::string& located,
                                 const std::string& serial, std::string& error, SearchManner manner)
    : socket_(SearchSocket::Join(address, error)),
      located_(located),
      serial_(serial),
      manner_(std::move(manner)) {
  if (!socket_) return;
  // A draw given by the caller is kept; only an empty one is replaced by uniform draws from
  // `seed`.
  if (!manner_.draw) manner_.draw = UniformDraw(manner_.seed);
  // The thread reads located_, serial_ and manner_ without a lock; all are set before it starts.
  thread_ = std::thread([this] {
    struct Due {
      Clock::time_point at;
      std::vector<std::string> answers;
      std::uint32_t to;
      std::uint16_t port;
    };
    // Answers waiting for their time, in arrival order. Whatever is still here when stop_ is seen
    // is dropped unsent.
    std::vector<Due> due;
    // Each receive waits one slice, so that the stop and the answers due are seen soon.
    while (!stop_) {
      std::string datagram;
      std::uint32_t from = 0;
      std::uint16_t port = 0;
      // Receive waits at most one slice. False covers both silence and a failed receive, and
      // either way the due list below is still checked.
      if (socket_->Receive(datagram, from, port)) {
        std::vector<std::string> answers = AnswersTo(datagram, located_, serial_, manner_.form);
        if (!answers.empty()) {
          // One delay is drawn per search, so every answer of that search falls due at the same
          // moment.
          const std::chrono::milliseconds late =
              manner_.draw(Delay(std::chrono::milliseconds(0), AnswerWithin(datagram)));
          // The sender's address and port are kept so that the answers go back to it alone, not to
          // the group.
          due.push_back({Clock::now() + late, std::move(answers), from, port});
        }
      }
      const Clock::time_point now = Clock::now();
      // erase returns the next element, so several searches that fall due in the same pass are all
      // sent.
      for (auto it = due.begin(); it != due.end();) {
        if (it->at > now) {
          ++it;
          continue;
        }
        for (const std::string& answer : it->answers) socket_->Answer(answer, it->to, it->port);
        it = due.erase(it);
      }
    }
  });
}

SearchResponder::~SearchResponder() {
  // The thread sees the flag after its current receive, within about one slice. Joining here keeps
  // it from using the socket after the members are destroyed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string SearchResponder::AnswerOf(const std::string& address, const std::string& serial,
                                      SearchAnswerForm form) {
  const std::string location = "http://" + address + ":8060/";
  const std::string usn = "uuid:roku:ecp:" + serial;
  // The documented form bypasses Answer, so the Ext, Server, device-group and WAKEUP headers never
  // appear in it.
  if (form == SearchAnswerForm::kDocumented) {
    return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nLocation: " +
           location + "\r\nUSN: " + usn + "\r\n";
  }
  return Answer("roku:ecp", usn, location, true, form == SearchAnswerForm::kLf);
}

std::vector<std::string> SearchResponder::AnswersTo(const std::string& datagram,
                                                    const std::string& address,
                                                    const std::string& serial,
                                                    SearchAnswerForm form) {
  // Any other datagram gets an empty list, which the thread takes as nothing to schedule.
  if (!AsksForRoku(datagram)) return {};
  const std::string ecp = AnswerOf(address, serial, form);
  // AsksForRoku already required an ST of roku:ecp or ssdp:all, so the single-answer return is
  // taken only for roku:ecp.
  if (!EqualIgnoringAsciiCase(Header(datagram, "ST").value_or(""), "ssdp:all")) return {ecp};
  // The device's UDN, as device-info gives it.
  const std::string udn = "uuid:29380000-0800-1000-8000-00005e005301";
  const std::string location = "http://" + address + ":8060/";
  // With kDocumented the root and DIAL answers still use the CRLF form, since only kLf changes
  // them. Neither carries the device-group header, because `ecp` is false.
  const bool lf = form == SearchAnswerForm::kLf;
  return {Answer("upnp:rootdevice", udn + "::upnp:rootdevice", location, false, lf), ecp,
          Answer("urn:dial-multiscreen-org:service:dial:1",
                 udn + "::urn:dial-multiscreen-org:service:dial:1", location + "dial/dd.xml", false,
                 lf)};
}

bool SearchResponder::AsksForRoku(const std::string& datagram) {
  if (!StartsWithIgnoringAsciiCase(datagram, "M-SEARCH * HTTP/1.1")) return false;
  const std::optional<std::string_view> st = Header(datagram, "ST");
  return st && (EqualIgnoringAsciiCase(*st, "roku:ecp") || EqualIgnoringAsciiCase(*st, "ssdp:all"));
}

std::chrono::milliseconds SearchResponder::AnswerWithin(const std::string& datagram) {
  const std::optional<std::string_view> mx = Header(datagram, "MX");
  long seconds = 0;
  // Only digits are accepted, at most six of them, so `seconds` stays at most 999999 and cannot
  // overflow. A missing, empty, over-long or non-numeric MX gives 0, meaning an answer at once.
  if (!mx || mx->empty() || mx->size() > 6) return std::chrono::milliseconds(0);
  for (const char c : *mx) {
    if (c < '0' || c > '9') return std::chrono::milliseconds(0);
    seconds = seconds * 10 + (c - '0');
  }
  // For example, "MX: 3" gives 3 s, "MX: 500" is capped to 120 s, and "MX: 3x" returned 0 above.
  return std::chrono::seconds(seconds < kMostMx ? seconds : kMostMx);
}

}  // namespace zapline::sim
