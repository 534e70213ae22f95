// The contract suite's machine seen through the planning layer: every change stays in the
// overlay, every read sees the overlay first and the backend's machine below it; and the
// machine below is as it was when the test ends.
#include <gtest/gtest.h>

#include "contract/contract_machine.h"
#include "overlay.h"
#include "plan_layer.h"
#include "snapshot.h"

namespace mtasetup {
namespace contract {

std::unique_ptr<ContractMachine> makeBackendMachine();

namespace {

class PlannedMachine : public ContractMachine {
 public:
  explicit PlannedMachine(std::unique_ptr<ContractMachine> below)
      : below_(std::move(below)),
        overlay_(below_->platform(), record_),
        layer_(below_->platform(), overlay_),
        before_(takeSnapshot(below_->platform(), scope())) {}
  ~PlannedMachine() override {
    std::string changed;
    writeChangesText(changed, compareSnapshots(before_, takeSnapshot(below_->platform(), scope())),
                     "  ");
    if (!changed.empty()) ADD_FAILURE() << "the machine below the plan changed:\n" << changed;
  }
  Platform& platform() override { return layer_; }
  Text scratchFolder() override { return below_->scratchFolder(); }
  Text exitCommand(int code) override { return below_->exitCommand(code); }
  Text sleepCommand(int seconds) override { return below_->sleepCommand(seconds); }
  Text plantLinkOutside(const Text& link, const std::string& content) override {
    // The test's own change of the machine below.
    Text planted = below_->plantLinkOutside(link, content);
    before_ = takeSnapshot(below_->platform(), scope());
    return planted;
  }
  Text mutexHolderCommand(const Text& name, const Text& marker, int seconds) override {
    return below_->mutexHolderCommand(name, marker, seconds);
  }

 private:
  SnapshotScope scope() {
    SnapshotScope scope;
    scope.folders = {below_->scratchFolder()};
    scope.keyTrees = {u"HKLM\\SOFTWARE"};
    return scope;
  }

  std::unique_ptr<ContractMachine> below_;
  PlanRecord record_{"contract"};
  Overlay overlay_;
  PlanLayer layer_;
  Snapshot before_;
};

}  // namespace

std::unique_ptr<ContractMachine> makeContractMachine() {
  return std::make_unique<PlannedMachine>(makeBackendMachine());
}

}  // namespace contract
}  // namespace mtasetup
