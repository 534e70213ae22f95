// The machine the service tests with real processes run on: a fresh root of the embedded
// platform, or the Wine prefix the Windows build's tests run in. Each backend links its
// own makeServiceMachine; test bodies reach the machine only through the seam.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace mtasetup::testing_support {

class ServiceMachine {
 public:
  virtual ~ServiceMachine() = default;
  virtual Platform& platform() = 0;
  // Places the stand-in service as "C:\Program Files\VORNEX\zantor.exe" and returns that path.
  virtual Text placeStandin() = 0;
  // Ends what a test left running of the service (a stalled or refusing stand-in).
  virtual void killService(const Text& name) = 0;
};

std::unique_ptr<ServiceMachine> makeServiceMachine();

}  // namespace mtasetup::testing_support
