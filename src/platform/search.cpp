// The search by UDP, the same schedule on every system over the seam's
// datagram socket (see platform.h).
#include <algorithm>

#include "platform/platform.h"

namespace zapline::platform {

std::vector<Datagram> Search(Platform& os, const DatagramSearch& search) {
  std::vector<Datagram> answers;
  const std::unique_ptr<DatagramSocket> socket = os.OpenDatagramSocket(search.toward);
  if (!socket) return answers;
  const std::size_t mostBytes = std::max<std::size_t>(search.mostBytes, 1);
  // Answers to an earlier send may still come after a later one fails, so
  // gathering goes on once anything went out.
  bool sentAny = false;
  for (unsigned send = 0; send < search.sends && answers.size() < search.mostAnswers; ++send) {
    if (socket->SendTo(search.address, search.port, search.message)) sentAny = true;
    if (!sentAny) continue;
    const bool last = send + 1 == search.sends;
    const std::uint64_t until = os.MonotonicMs() + (last ? search.waitMs : search.spacingMs);
    while (answers.size() < search.mostAnswers) {
      const std::uint64_t now = os.MonotonicMs();
      if (now >= until) break;
      Datagram answer;
      if (socket->Receive(mostBytes, static_cast<unsigned>(until - now), answer) !=
          ReceiveStatus::kData)
        break;
      if (search.counts && !search.counts(answer)) continue;
      answers.push_back(std::move(answer));
    }
  }
  return answers;
}

}  // namespace zapline::platform
