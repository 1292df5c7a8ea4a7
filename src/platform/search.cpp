// The search by UDP, the same schedule on every system over the seam's
// datagram socket (see platform.h).
#include <algorithm>

#include "platform/platform.h"

namespace zapline::platform {

std::vector<Datagram> Search(Platform& os, const DatagramSearch& search, SearchOutcome* outcome) {
  std::vector<Datagram> answers;
  SearchOutcome ignored;
  SearchOutcome& made = outcome != nullptr ? *outcome : ignored;
  made = SearchOutcome{};
  const std::unique_ptr<DatagramSocket> socket = os.OpenDatagramSocket(search.toward);
  if (!socket) return answers;
  made.opened = true;
  const auto failed = [&made, &socket] {
    if (made.error == 0) made.error = socket->LastError();
  };
  const std::size_t mostBytes = std::max<std::size_t>(search.mostBytes, 1);
  // Answers to an earlier send may still come after a later one fails, so
  // gathering goes on once anything went out.
  for (unsigned send = 0; send < search.sends && answers.size() < search.mostAnswers; ++send) {
    if (socket->SendTo(search.address, search.port, search.message)) {
      ++made.sent;
    } else {
      failed();
    }
    if (made.sent == 0) continue;
    const bool last = send + 1 == search.sends;
    const std::uint64_t until = os.MonotonicMs() + (last ? search.waitMs : search.spacingMs);
    while (answers.size() < search.mostAnswers) {
      const std::uint64_t now = os.MonotonicMs();
      if (now >= until) break;
      Datagram answer;
      const ReceiveStatus status =
          socket->Receive(mostBytes, static_cast<unsigned>(until - now), answer);
      if (status == ReceiveStatus::kFailed) {
        made.receiveFailed = true;
        failed();
      }
      if (status != ReceiveStatus::kData) break;
      if (search.counts && !search.counts(answer)) continue;
      answers.push_back(std::move(answer));
    }
  }
  return answers;
}

}  // namespace zapline::platform
