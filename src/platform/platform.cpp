// The parts of the seam that are the same on every system.
#include "platform/platform.h"

#include "platform/system.h"

namespace zapline::platform {
namespace {
Platform* current = nullptr;
}  // namespace

Platform& Os() { return current != nullptr ? *current : System(); }

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(current) {
  current = &replacement;
}

ScopedPlatform::~ScopedPlatform() { current = previous_; }

const RegionalSettings& SystemRegionalSettings() {
  // Read once: a change of the user's settings during a run has no effect.
  static const RegionalSettings settings = ReadSystemRegionalSettings();
  return settings;
}

}  // namespace zapline::platform
