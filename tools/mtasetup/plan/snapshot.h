// What a part of the machine holds at one moment, read through the seam, and the changes
// between two such moments: the host runner's --changes.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "machine_changes.h"

namespace mtasetup {

struct SnapshotScope {
  std::vector<Text> folders;   // walked whole; whether their parents exist is noted too
  std::vector<Text> files;     // single files
  std::vector<Text> keyTrees;  // "HKLM\...": the key, its values and every key below it
  std::vector<Text> keys;      // "HKLM\...": the key and its values only
  std::vector<Text> services;
};

struct Snapshot {
  // Keyed by the folded text; each keeps the text as found.
  std::map<Text, std::pair<Text, FileFacts>> files;
  std::map<Text, Text> keys;
  std::map<Text, std::tuple<Text, Text, ValueFacts>> values;
  std::map<Text, std::pair<Text, uint32_t>> services;
};

Snapshot takeSnapshot(Platform& machine, const SnapshotScope& scope);
MachineChanges compareSnapshots(const Snapshot& before, const Snapshot& after);

// Where a setup action of the MTA may change the machine, from its parameters (ROOTDIR,
// WORKINGDIR, LogPath) and what the registry says before it runs (the installed program
// folder, the working folder, the Common Files folder).
SnapshotScope actionScope(Platform& machine, const std::map<Text, Text>& parameters);

}  // namespace mtasetup
