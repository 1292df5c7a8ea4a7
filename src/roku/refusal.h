// What a box's refusal tells the user. A box whose "Control by mobile apps"
// is Limited or Disabled answers with 403 or 401 while the run goes on as
// if all went well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/message.h"

namespace zapline {

// For 403 and 401 the cause and the fix, which for a 403 depends on
// whether the box at `RokuIP` is given by its address: a box refuses
// requests that name it. nullopt for any other status.
std::optional<Advice> RokuRefusal(int statusCode, std::string_view RokuIP);

// One notice for the whole run tells the user of a refusal, at the first
// one and never again.
class RefusalNotice {
 public:
  RefusalNotice(LogBuffer* Buffer, bool LogEnabled);

  // Call with the status of every answer from the Roku at `RokuIP`: at the
  // first refusal, writes its advice as a message line, console then log.
  void Note(int statusCode, const std::string& RokuIP);

  // Whether a refusal was told.
  bool Told() const { return told_; }

 private:
  LogBuffer* buffer_;
  bool logEnabled_;
  bool told_ = false;
};

}  // namespace zapline
