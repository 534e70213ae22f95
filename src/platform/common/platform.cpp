/*
 * Selects the platform that callers get: the replacement if one is set, otherwise the default.
 */
#include "platform/platform.h"

namespace mtasetup {

Platform::~Platform() = default;

namespace {
Platform* installed = nullptr;
}

Platform& platform() { return installed != nullptr ? *installed : defaultPlatform(); }

// Ownership stays with the caller; null restores the default.
void setPlatform(Platform* replacement) { installed = replacement; }

}  // namespace mtasetup
