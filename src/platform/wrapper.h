// A platform that forwards every operation to another one. Layers over the seam (the
// scripted fake, the virtual clock, the test-only fault layer, the tests' own doubles)
// derive from it and override only what they change; everything else reaches the target.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(&target) {}
  Platform& target() { return *target_; }

#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  Result name parameters override { return target_->name arguments; }
#include "platform/operations.def"
#undef MTASETUP_OPERATION

 private:
  Platform* target_;
};

}  // namespace mtasetup
