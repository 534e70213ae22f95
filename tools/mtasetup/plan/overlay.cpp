/*
 * Ties an overlay to its record for as long as the overlay lives, and turns what its maps hold
 * into a list of differences from the machine below. The listing reads the machine anew on each
 * call and reports a held entry only where the two sides differ. Something changed and then put
 * back as it was therefore drops out.
 */
#include "overlay.h"

namespace mtasetup {

Overlay::Overlay(Platform& machine, PlanRecord& record) : machine_(machine), record_(record) {
  record_.attach(this);
}

Overlay::~Overlay() {
  // What the action left open on the machine (it should leave nothing) is closed here.
  for (auto& [handle, key] : openKeys_)
    if (key.machineKey != 0) machine_.regCloseKey(key.machineKey);
  for (auto& [handle, service] : openServices_)
    if (service.machine != 0) machine_.closeServiceHandle(service.machine);
  // Both references are used up to here, so the machine and the record must outlive the overlay.
  record_.attach(nullptr);
}

MachineChanges Overlay::changes() {
  MachineChanges changes;
  for (const auto& [key, node] : files_) {
    FileChange change;
    change.path = node.path;
    change.before = fileFacts(machine_, node.path);
    change.after.kind = node.kind;
    if (node.kind == FileFacts::File) change.after = factsOfBytes(*node.data);
    if (!change.before.sameAs(change.after)) changes.files.push_back(change);
  }
  for (const auto& [id, node] : keys_) {
    if (node.state != KeyNode::Unchanged) {
      RegKey probe = 0;
      const bool onMachine =
          machine_.regOpenKeyEx(kHKeyLocalMachine, node.path, 0, kKeyRead, &probe) == 0;
      if (onMachine) machine_.regCloseKey(probe);
      // A key made here that the machine already has compares true with true and is left out, as
      // is a removed key the machine lacks.
      if ((node.state == KeyNode::Made) != onMachine)
        changes.keys.push_back({keyText(node.path), node.state == KeyNode::Made});
    }
    for (const auto& [folded, value] : node.values) {
      ValueChange change;
      change.key = keyText(node.path);
      change.name = value.name;
      change.before = valueFacts(machine_, change.key, value.name);
      change.after.exists = !value.deleted;
      if (!value.deleted) {
        change.after.type = value.type;
        change.after.data = value.data;
      }
      if (!change.before.sameAs(change.after)) changes.values.push_back(change);
    }
  }
  for (const auto& [key, node] : services_) {
    ServiceChange change{node.name, serviceState(machine_, node.name),
                         node.exists ? node.state : kNoService};
    if (change.before != change.after) changes.services.push_back(change);
  }
  changes.sort();
  return changes;
}

}  // namespace mtasetup
