// The seam's contract suite with every machine held for the whole test, as a setup action
// holds it (holdMachine): what a call gives must not depend on the hold, nor may another
// process that the tests start wait for it.
#include <memory>

#include "support/test_machine.h"

namespace mtasetup {
namespace {

class HeldMachine : public TestLayer {
 public:
  explicit HeldMachine(TestMachine& machine) : TestLayer(machine.platform()) {
    target().holdMachine(true);
  }
  ~HeldMachine() override { target().holdMachine(false); }
};

const bool kHeld = [] {
  TestMachine::layerEveryMachine(
      [](TestMachine& machine) { return std::make_unique<HeldMachine>(machine); });
  return true;
}();

}  // namespace
}  // namespace mtasetup
