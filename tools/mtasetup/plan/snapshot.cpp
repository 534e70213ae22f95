/*
 * Reads chosen folders, files, registry keys and services into maps and works out the net changes
 * between two such readings. actionScope picks the places to look at, takeSnapshot reads them, and
 * compareSnapshots merges a reading from before with one from after. Both readings need the same
 * scope, since an item read on one side only can come out as made or removed. The maps are keyed
 * by folded text, so that spellings which fold alike meet in one entry.
 */
#include "snapshot.h"

namespace mtasetup {

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Without separators at its end, but a drive's root keeps its own ("C:\").
Text trimmed(Text path) {
  while (path.size() > 3 && isSeparator(path.back())) path.pop_back();
  return path;
}

// A second reading of the same path replaces the first, so overlapping folders in a scope give one
// entry.
void noteFile(Snapshot& shot, const Text& path, const FileFacts& facts) {
  shot.files[foldedText(path)] = {path, facts};
}

// The path itself is recorded before the test, so a missing folder or a plain file still gets an
// entry. A folder at depth 65 is recorded but not listed, which bounds the recursion.
void walkFolder(Platform& machine, Snapshot& shot, const Text& folder, int depth) {
  noteFile(shot, folder, fileFacts(machine, folder));
  if (shot.files[foldedText(folder)].second.kind != FileFacts::Folder || depth > 64) return;
  Text prefix = folder;
  if (!isSeparator(prefix.back())) prefix.push_back(u'\\');
  FindData data;
  FindHandle find = machine.findFirstFile(prefix + u"*", &data);
  if (find == kInvalidHandle) return;
  // The listing is gathered and its handle closed before going down, so nested folders don't each
  // hold a search open.
  std::vector<std::pair<Text, bool>> entries;
  do {
    if (data.name == u"." || data.name == u"..") continue;
    entries.emplace_back(prefix + data.name, (data.attributes & kFileAttributeDirectory) != 0);
  } while (machine.findNextFile(find, &data));
  machine.findClose(find);
  for (const auto& [path, isFolder] : entries) {
    if (isFolder)
      walkFolder(machine, shot, path, depth + 1);
    else
      noteFile(shot, path, fileFacts(machine, path));
  }
}

// Whether each folder above this one exists: a folder the action makes on the way is a
// change too.
void noteParents(Platform& machine, Snapshot& shot, const Text& folder) {
  // Starts past "C:\", so the drive root is not noted. For "C:\a\b" the only separator found is at
  // index 4, which notes "C:\a"; the folder itself is left to walkFolder.
  for (size_t i = 3; i < folder.size(); ++i) {
    if (!isSeparator(folder[i])) continue;
    Text parent = folder.substr(0, i);
    if (shot.files.count(foldedText(parent)) == 0)
      noteFile(shot, parent, fileFacts(machine, parent));
  }
}

// A key that can't be opened leaves no entry, and that absence is how compareSnapshots sees a key
// as made or removed. With below false, the values are read but no subkeys.
void walkKey(Platform& machine, Snapshot& shot, const Text& key, bool below, int depth) {
  RegKey root = 0;
  Text path;
  if (!splitKey(key, &root, &path)) return;
  RegKey handle = 0;
  if (machine.regOpenKeyEx(root, path, 0, kKeyRead, &handle) != 0) return;
  shot.keys[foldedText(key)] = key;
  Text name;
  uint32_t type = 0;
  std::string data;
  for (uint32_t i = 0; machine.regEnumValue(handle, i, &name, &type, &data) == 0; ++i) {
    ValueFacts facts;
    facts.exists = true;
    facts.type = type;
    facts.data = data;
    // The line feed keeps key and name apart; without it, key "ab" with value "c" and key "a" with
    // value "bc" would share an entry.
    shot.values[foldedText(key) + u'\n' + foldedText(name)] = {key, name, facts};
  }
  std::vector<Text> subKeys;
  // Names are collected first so that the handle is closed before the recursion. A key at depth 32
  // still has its values recorded, but nothing below it.
  for (uint32_t i = 0; below && depth < 32 && machine.regEnumKey(handle, i, &name) == 0; ++i)
    subKeys.push_back(key + u"\\" + name);
  machine.regCloseKey(handle);
  for (const Text& sub : subKeys) walkKey(machine, shot, sub, true, depth + 1);
}

// Walks two sorted maps in step, passing null for the side that lacks an entry. With before {a, b}
// and after {b, c}, add gets a with null, then b with b if same says they differ, then null with
// c. It relies on both maps having the same key order.
template <typename Map, typename Same, typename Add>
void compareMaps(const Map& before, const Map& after, Same same, Add add) {
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      add(&b->second, nullptr);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      add(nullptr, &a->second);
      ++a;
    } else {
      if (!same(b->second, a->second)) add(&b->second, &a->second);
      ++b;
      ++a;
    }
  }
}

}  // namespace

Snapshot takeSnapshot(Platform& machine, const SnapshotScope& scope) {
  Snapshot shot;
  for (const Text& folder : scope.folders) {
    Text path = trimmed(folder);
    if (path.empty()) continue;
    // Parents are noted only if not yet present, while walkFolder always reads anew.
    noteParents(machine, shot, path);
    walkFolder(machine, shot, path, 0);
  }
  for (const Text& file : scope.files)
    if (!file.empty()) noteFile(shot, file, fileFacts(machine, file));
  for (const Text& key : scope.keyTrees) walkKey(machine, shot, key, true, 0);
  for (const Text& key : scope.keys) walkKey(machine, shot, key, false, 0);
  for (const Text& name : scope.services)
    shot.services[foldedText(name)] = {name, serviceState(machine, name)};
  return shot;
}

MachineChanges compareSnapshots(const Snapshot& before, const Snapshot& after) {
  MachineChanges changes;
  using FileEntry = std::pair<Text, FileFacts>;
  compareMaps(
      before.files, after.files,
      [](const FileEntry& x, const FileEntry& y) { return x.second.sameAs(y.second); },
      [&](const FileEntry* b, const FileEntry* a) {
        FileChange change;
        change.path = a != nullptr ? a->first : b->first;
        if (b != nullptr) change.before = b->second;
        if (a != nullptr) change.after = a->second;
        // A side without an entry keeps the default facts, so an entry equal to that default is
        // dropped here although compareMaps reported it.
        if (!change.before.sameAs(change.after)) changes.files.push_back(change);
      });
  compareMaps(
      before.keys, after.keys, [](const Text&, const Text&) { return true; },
      [&](const Text* b, const Text* a) {
        // Since the comparison above treats shared keys as equal, only keys present on one side
        // arrive here; the flag is true for a key that was made.
        changes.keys.push_back({a != nullptr ? *a : *b, a != nullptr});
      });
  using ValueEntry = std::tuple<Text, Text, ValueFacts>;
  compareMaps(
      before.values, after.values,
      [](const ValueEntry& x, const ValueEntry& y) {
        return std::get<2>(x).sameAs(std::get<2>(y));
      },
      [&](const ValueEntry* b, const ValueEntry* a) {
        // The spelling found afterwards wins; the earlier one serves only for a deleted value.
        const ValueEntry& named = a != nullptr ? *a : *b;
        ValueChange change;
        change.key = std::get<0>(named);
        change.name = std::get<1>(named);
        if (b != nullptr) change.before = std::get<2>(*b);
        if (a != nullptr) change.after = std::get<2>(*a);
        changes.values.push_back(change);
      });
  using ServiceEntry = std::pair<Text, uint32_t>;
  compareMaps(
      before.services, after.services,
      [](const ServiceEntry& x, const ServiceEntry& y) { return x.second == y.second; },
      [&](const ServiceEntry* b, const ServiceEntry* a) {
        changes.services.push_back({a != nullptr ? a->first : b->first,
                                    b != nullptr ? b->second : kNoService,
                                    a != nullptr ? a->second : kNoService});
      });
  changes.sort();
  return changes;
}

// Call it before the action runs, as it reads registry values that lie in key trees the action may
// change. A parameter not given becomes empty text, which takeSnapshot skips.
SnapshotScope actionScope(Platform& machine, const std::map<Text, Text>& parameters) {
  SnapshotScope scope;
  auto parameter = [&](const char16_t* name) {
    auto found = parameters.find(name);
    return found != parameters.end() ? found->second : Text();
  };
  auto stringValue = [&](const Text& key, const Text& name) {
    ValueFacts facts = valueFacts(machine, key, name);
    // Any type other than kRegSz counts as no value.
    return facts.exists && facts.type == kRegSz ? stringOf(facts) : Text();
  };
  scope.folders.push_back(parameter(u"ROOTDIR"));
  scope.folders.push_back(parameter(u"WORKINGDIR"));
  Text program =
      stringValue(u"HKLM\\software\\vornex\\services\\zantor\\currentversion", u"PathName");
  // "C:\Apps\bin\x.exe" gives "C:\Apps\bin"; a value without a separator adds no folder.
  size_t cut = program.find_last_of(u"\\/");
  if (cut != Text::npos) scope.folders.push_back(program.substr(0, cut));
  scope.folders.push_back(
      stringValue(u"HKLM\\software\\vornex\\services\\zantor\\currentversion\\settings",
                  u"X400WorkingDirectory"));
  Text common =
      stringValue(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"CommonFilesDir");
  if (common.empty()) common = u"c:\\Program files\\Common files";
  scope.folders.push_back(trimmed(common) + u"\\VORNEX");
  scope.files.push_back(parameter(u"LogPath"));
  scope.keyTrees = {u"HKLM\\software\\vornex",
                    u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vornex.zantor"};
  scope.keys = {u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"};
  scope.services = {u"vornex.zantor"};
  return scope;
}

}  // namespace mtasetup
