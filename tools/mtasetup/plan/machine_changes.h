// What a setup action changes on a machine: files and folders, registry keys and values,
// services. The host runner's --changes finds them by comparing two snapshots; the
// planning library by comparing its overlay with the machine below it. Both print them
// through the functions here, as text or as JSON, so that the two can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_writer.h"
#include "platform/platform.h"

namespace mtasetup {

// One path as it stands.
struct FileFacts {
  enum Kind { Missing, File, Folder };
  Kind kind = Missing;
  uint64_t size = 0;
  bool readable = true;  // false: a file whose content could not be read
  std::string sha256;    // of the content, when readable
  Text version;          // the file version of a program or library, else empty

  bool sameAs(const FileFacts& other) const;
};

// One registry value as it stands.
struct ValueFacts {
  bool exists = false;
  uint32_t type = 0;
  std::string data;

  bool sameAs(const ValueFacts& other) const {
    return exists == other.exists && (!exists || (type == other.type && data == other.data));
  }
};

// A service's state as the service manager reports it (kServiceStopped, ...), or this.
constexpr uint32_t kNoService = 0;

struct FileChange {
  Text path;
  FileFacts before;
  FileFacts after;
};

struct KeyChange {
  Text key;           // "HKLM\..."
  bool made = false;  // else removed
};

struct ValueChange {
  Text key;
  Text name;
  ValueFacts before;
  ValueFacts after;
};

struct ServiceChange {
  Text name;
  uint32_t before = kNoService;
  uint32_t after = kNoService;
};

struct MachineChanges {
  std::vector<FileChange> files;  // folders included
  std::vector<KeyChange> keys;
  std::vector<ValueChange> values;
  std::vector<ServiceChange> services;

  bool empty() const { return files.empty() && keys.empty() && values.empty() && services.empty(); }
  // Orders every list by path or name, letter case aside, so that two lists compare.
  void sort();
};

// Reading facts through the seam.
FileFacts fileFacts(Platform& machine, const Text& path);
FileFacts factsOfBytes(const std::vector<uint8_t>& bytes);
ValueFacts valueFacts(Platform& machine, const Text& key, const Text& name);
uint32_t serviceState(Platform& machine, const Text& name);

// The text with each unit in the upper case Windows compares names in.
Text foldedText(const Text& text);
// A REG_SZ value's text, without its terminating zeros.
Text stringOf(const ValueFacts& facts);

// "HKLM\software\..." to the root and the path below it; false for another root.
bool splitKey(const Text& key, RegKey* root, Text* path);
// The key's text as the tools print it: "HKLM\" and the path.
Text keyText(const Text& path);

// Texts for people.
std::string describeFile(const FileFacts& facts);
std::string describeValue(const ValueFacts& facts);
// "REG_DWORD 0x2 -> 0x3", the type said once when it stays.
std::string describeValueChange(const ValueFacts& before, const ValueFacts& after);
std::string serviceStateName(uint32_t state);
// "made", "removed", "new", "changed", "deleted", "kept" and so on, for one file change.
const char* fileChangeKind(const FileChange& change);

void writeFileFactsJson(JsonWriter& json, const FileFacts& facts);
void writeValueFactsJson(JsonWriter& json, const ValueFacts& facts);

// The changes as lines of text, each indented by indent; nothing at all when there are none.
void writeChangesText(std::string& out, const MachineChanges& changes, const char* indent);
// The changes as one JSON object: {"files": [...], "keys": [...], "values": [...],
// "services": [...]}.
void writeChangesJson(JsonWriter& json, const MachineChanges& changes);

}  // namespace mtasetup
