// The contract suite's machines seen through the planning layer: every change stays in the
// overlay, every read sees the overlay first and the backend's machine below it; and the
// machine below is as it was when the test ends.
#include <gtest/gtest.h>

#include "overlay.h"
#include "plan_layer.h"
#include "snapshot.h"
#include "support/test_machine.h"

namespace mtasetup {
namespace {

class PlannedMachine : public TestLayer {
 public:
  explicit PlannedMachine(TestMachine& machine)
      : TestLayer(machine.platform()),
        below_(machine.platform()),
        folder_(machine.folder()),
        overlay_(below_, record_),
        layer_(below_, overlay_),
        before_(takeSnapshot(below_, scope())) {}
  ~PlannedMachine() override {
    std::string changed;
    writeChangesText(changed, compareSnapshots(before_, takeSnapshot(below_, scope())), "  ");
    if (!changed.empty()) ADD_FAILURE() << "the machine below the plan changed:\n" << changed;
  }

#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  Result name parameters override { return layer_.name arguments; }
#include "platform/operations.def"
#undef MTASETUP_OPERATION

 private:
  SnapshotScope scope() {
    SnapshotScope scope;
    scope.folders = {folder_};
    scope.keyTrees = {u"HKLM\\SOFTWARE"};
    return scope;
  }

  Platform& below_;
  Text folder_;
  PlanRecord record_{"contract"};
  Overlay overlay_;
  PlanLayer layer_;
  Snapshot before_;
};

// Every machine of this program gets the layer.
const bool kLayered = [] {
  TestMachine::layerEveryMachine(
      [](TestMachine& machine) { return std::make_unique<PlannedMachine>(machine); });
  return true;
}();

}  // namespace
}  // namespace mtasetup
