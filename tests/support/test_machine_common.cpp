/*
 * Holds what TestMachine does alike on every platform: an optional process-wide layer that a
 * machine builds over itself, and a file writer that goes through the platform seam.
 */
#include "support/test_machine.h"

namespace mtasetup {

namespace {
TestMachine::Layer& everyMachineLayer() {
  static TestMachine::Layer layer;
  return layer;
}
}  // namespace

void TestMachine::layerEveryMachine(Layer layer) { everyMachineLayer() = std::move(layer); }

void TestMachine::putLayerOn() {
  if (!everyMachineLayer()) return;
  layer_ = everyMachineLayer()(*this);
  useLayer_.emplace(*layer_);
}

// useLayer_ was built from *layer_, so it goes first, the reverse of putLayerOn.
void TestMachine::takeLayerOff() {
  useLayer_.reset();
  layer_.reset();
}

bool TestMachine::makeFile(const Text& path, const std::string& bytes) {
  Platform& p = platform();
  const Handle file = p.createFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  if (file == kInvalidHandle) return false;
  uint32_t written = 0;
  const bool ok = bytes.empty() ||
                  (p.writeFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
                   written == bytes.size());
  // closeHandle stands first in the condition so that the handle is closed after a failed write
  // too.
  return p.closeHandle(file) && ok;
}

}  // namespace mtasetup
