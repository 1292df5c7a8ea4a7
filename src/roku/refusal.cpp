/*
 * Maps a 401 or 403 status from the Roku to advice. A RefusalNotice writes that advice only at the
 * first refusal it is told of.
 */
#include "roku/refusal.h"

#include "roku/address.h"

namespace zapline {

std::optional<Advice> RokuRefusal(int statusCode, std::string_view RokuIP) {
  if (statusCode != 401 && statusCode != 403) return std::nullopt;
  // A box refuses requests that name it, whatever its mode.
  if (statusCode == 403 && !IsIpAddress(RokuIP)) {
    return Advice{"The Roku refused a remote-control command (HTTP 403).",
                  "Give the Roku by its IP address: it refuses requests that name it."};
  }
  // Used for every 401, and for a 403 when RokuIP is an address.
  return Advice{
      "The Roku refused a remote-control command (HTTP " + std::to_string(statusCode) + ").",
      "Set Control by mobile apps to Enabled in its Advanced system settings."};
}

RefusalNotice::RefusalNotice(LogBuffer* Buffer, bool LogEnabled)
    : buffer_(Buffer), logEnabled_(LogEnabled) {}

void RefusalNotice::Note(int statusCode, const std::string& RokuIP) {
  if (told_) return;
  const std::optional<Advice> advice = RokuRefusal(statusCode, RokuIP);
  // told_ is set only after a refusal gives advice, so other statuses never use up the notice.
  if (!advice) return;
  told_ = true;
  // logEnabled_ decides whether the line also goes to buffer_ as well as the console.
  WriteLine(ShortMessage(AdviceText(*advice)), buffer_, logEnabled_);
}

}  // namespace zapline
