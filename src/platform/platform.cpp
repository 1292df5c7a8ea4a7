// The parts of the seam that are the same on every system.
#include "platform/platform.h"

namespace zapline::platform {
namespace {
Platform* current = nullptr;
}  // namespace

Platform& Os() { return current != nullptr ? *current : System(); }

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(current) {
  current = &replacement;
}

ScopedPlatform::~ScopedPlatform() { current = previous_; }

}  // namespace zapline::platform
