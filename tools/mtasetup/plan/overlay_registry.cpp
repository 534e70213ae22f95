// The overlay's registry: keys made, values written and deleted.
#include <cstdio>
#include <cstring>
#include <set>

#include "overlay.h"

namespace mtasetup {

namespace {

constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr int32_t kSuccess = 0;

// These root handles need no opening. resolveKey looks up other handles in openKeys_.
bool isPredefined(RegKey key) { return key >= 0x80000000u && key <= 0x80000006u; }

// The path with single backslashes and none at its ends.
Text tidyKeyPath(const Text& path) {
  Text out;
  for (char16_t c : path) {
    // A backslash is kept only after another character, which drops leading and doubled ones; a
    // single trailing one can remain and is popped after the loop.
    if (c == u'\\' && (out.empty() || out.back() == u'\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == u'\\') out.pop_back();
  return out;
}

// Builds the map key for a registry key: the root in hex, a colon, then the folded path, so
// 0x80000002 starts with "80000002:". Folding makes spellings that differ in case share one node.
// The root in front keeps equal paths under different roots apart.
Text keyId(RegKey root, const Text& path) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "%llx:", static_cast<unsigned long long>(root));
  Text id(prefix, prefix + std::strlen(prefix));
  return id + foldedText(path);
}

// Follows the registry's query convention. Without a buffer it reports just the length. With 10
// bytes stored and room for 4, it sets the size to 10, copies nothing and returns kErrorMoreData,
// so the caller can retry with a larger buffer. The type is filled in on both of these paths.
int32_t serve(const std::string& bytes, uint32_t storedType, uint32_t* type, uint8_t* data,
              uint32_t* size) {
  if (type != nullptr) *type = storedType;
  const uint32_t length = uint32_t(bytes.size());
  if (data == nullptr) {
    if (size != nullptr) *size = length;
    return kSuccess;
  }
  if (size == nullptr) return int32_t(kErrorInvalidParameter);
  if (*size < length) {
    *size = length;
    return int32_t(kErrorMoreData);
  }
  std::memcpy(data, bytes.data(), length);
  *size = length;
  return kSuccess;
}

}  // namespace

// Reduces a handle and a path below it to a predefined root and a full path, the pair that keyId
// needs. A handle opened on "A" with path "B\C" gives "A\B\C", so the same key reached through
// different handles finds the same node. Returns false for a handle that is neither predefined nor
// in openKeys_.
bool Overlay::resolveKey(RegKey root, const Text& path, RegKey* base, Text* full) {
  if (isPredefined(root)) {
    *base = root;
    *full = tidyKeyPath(path);
    return true;
  }
  auto open = openKeys_.find(root);
  if (open == openKeys_.end()) return false;
  *base = open->second.root;
  Text below = tidyKeyPath(path);
  *full = open->second.path.empty() ? below
          : below.empty()           ? open->second.path
                                    : open->second.path + u"\\" + below;
  return true;
}

// Null means the overlay holds nothing on this key itself; a key above it may still decide whether
// it exists, which is what keyExists works out.
Overlay::KeyNode* Overlay::keyNode(RegKey root, const Text& path) {
  auto found = keys_.find(keyId(root, path));
  return found != keys_.end() ? &found->second : nullptr;
}

int32_t Overlay::keyExists(RegKey root, const Text& path) {
  // A key above that was removed or made here decides for everything below it.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != u'\\') continue;
    // With "A" removed or made here and no node for "A\B", the machine's "A\B" must stay hidden,
    // even if the machine has one. A node of the key's own takes precedence and is judged after
    // the loop.
    if (KeyNode* above = keyNode(root, path.substr(0, i)))
      if (above->state != KeyNode::Unchanged && keyNode(root, path) == nullptr)
        return int32_t(kErrorFileNotFound);
  }
  if (KeyNode* node = keyNode(root, path))
    return node->state == KeyNode::Removed ? int32_t(kErrorFileNotFound) : kSuccess;
  // Nothing here decides, so the machine is asked by opening the key for reading and closing it at
  // once. Its status goes back unchanged.
  RegKey probe = 0;
  int32_t status = machine_.regOpenKeyEx(root, path, 0, kKeyRead, &probe);
  if (status == kSuccess) machine_.regCloseKey(probe);
  return status;
}

int32_t Overlay::regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                              RegKey* result) {
  RegKey base = 0;
  Text full;
  if (!resolveKey(root, path, &base, &full)) return int32_t(kErrorInvalidHandle);
  OpenKey open{base, full, 0, access};
  // The pointer stays good across keyExists, which adds no nodes. Once that check passes, a node
  // found here is either Made or Unchanged, never Removed.
  KeyNode* node = keyNode(base, full);
  if (int32_t status = keyExists(base, full); status != kSuccess) return status;
  // A key made here is not opened on the machine, so its machineKey stays 0. The code that reads
  // or closes handles relies on that.
  if (node == nullptr || node->state == KeyNode::Unchanged) {
    // The machine's own open, with the access asked for, says whether it is allowed.
    if (int32_t status = machine_.regOpenKeyEx(base, full, options, access, &open.machineKey);
        status != kSuccess)
      return status;
  }
  RegKey handle = RegKey(newHandle());
  openKeys_[handle] = open;
  *result = handle;
  return kSuccess;
}

int32_t Overlay::regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                                RegKey* result, uint32_t* disposition) {
  RegKey base = 0;
  Text full;
  if (!resolveKey(root, path, &base, &full)) return int32_t(kErrorInvalidHandle);
  if (keyExists(base, full) == kSuccess) {
    if (disposition != nullptr) *disposition = kRegOpenedExistingKey;
    return regOpenKeyEx(base, full, options, access, result);
  }
  // Every key from the first missing one down is made; the machine must allow the first.
  size_t firstMissing = 0;
  // Finds where the first missing name starts. For "A\B\C" with only "A" present, the prefix "A"
  // sets firstMissing to 2 and "A\B" stops the loop, so the parent is "A". If even the first name
  // is missing, firstMissing stays 0 and the parent is the root itself.
  for (size_t i = 0; i <= full.size(); ++i) {
    if (i < full.size() && full[i] != u'\\') continue;
    if (keyExists(base, full.substr(0, i)) != kSuccess) break;
    firstMissing = i + 1;
  }
  Text parent = firstMissing == 0 ? Text() : full.substr(0, firstMissing - 1);
  KeyNode* parentNode = keyNode(base, parent);
  // A parent made here is not checked against the machine, which may not have that key.
  if (parentNode == nullptr || parentNode->state == KeyNode::Unchanged) {
    RegKey probe = 0;
    if (int32_t status = machine_.regOpenKeyEx(base, parent, 0, kKeyCreateSubKey, &probe);
        status != kSuccess)
      return status;
    machine_.regCloseKey(probe);
  }
  for (size_t i = firstMissing; i <= full.size(); ++i) {
    if (i < full.size() && full[i] != u'\\') continue;
    // Reuses the node if the key was removed earlier. Made then hides whatever the machine still
    // holds under that path, and the cleared values let the new key start empty.
    KeyNode& made = keys_[keyId(base, full.substr(0, i))];
    made.state = KeyNode::Made;
    made.path = full.substr(0, i);
    made.values.clear();
    record_.touchKey(keyText(made.path));
  }
  if (disposition != nullptr) *disposition = kRegCreatedNewKey;
  RegKey handle = RegKey(newHandle());
  openKeys_[handle] = OpenKey{base, full, 0, access};
  *result = handle;
  return kSuccess;
}

int32_t Overlay::regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                                 uint32_t* size) {
  auto open = openKeys_.find(key);
  // A handle not opened through the overlay is passed to the machine as it is. Writes in
  // regSetValueEx and regDeleteValue refuse such a handle instead, so they don't reach the
  // machine.
  if (open == openKeys_.end()) return machine_.regQueryValueEx(key, name, type, data, size);
  const OpenKey& k = open->second;
  if ((k.access & kKeyQueryValue) == 0) return int32_t(kErrorAccessDenied);
  if (KeyNode* node = keyNode(k.root, k.path)) {
    // A handle opened before the key was deleted still finds the node, and this tells its holder
    // that the key is gone.
    if (node->state == KeyNode::Removed) return int32_t(kErrorKeyDeleted);
    auto value = node->values.find(foldedText(name));
    if (value != node->values.end()) {
      // A deleted value must end the search here; falling through would bring back the machine's
      // copy.
      if (value->second.deleted) return int32_t(kErrorFileNotFound);
      return serve(value->second.data, value->second.type, type, data, size);
    }
    // A made key has just the values set here, so the machine is not asked, even if the handle
    // dates from before the key was removed and made again.
    if (node->state == KeyNode::Made) return int32_t(kErrorFileNotFound);
  }
  return machine_.regQueryValueEx(k.machineKey, name, type, data, size);
}

int32_t Overlay::regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data,
                               uint32_t size) {
  auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return int32_t(kErrorInvalidHandle);
  const OpenKey& k = open->second;
  if ((k.access & kKeySetValue) == 0) return int32_t(kErrorAccessDenied);
  // The first write to a machine key creates its node here, and the path is filled in below
  // because keys_ itself holds only the folded form. The machine's key is left alone.
  KeyNode& node = keys_[keyId(k.root, k.path)];
  if (node.state == KeyNode::Removed) return int32_t(kErrorKeyDeleted);
  if (node.path.empty()) node.path = k.path;
  ValueNode& value = node.values[foldedText(name)];
  if (value.name.empty()) value.name = name;
  // Setting a value again after deleting it brings it back. The spelling of its name stays as
  // first stored.
  value.deleted = false;
  value.type = type;
  value.data.assign(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
  record_.touchValue(keyText(node.path), value.name);
  return kSuccess;
}

int32_t Overlay::regDeleteValue(RegKey key, const Text& name) {
  auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return int32_t(kErrorInvalidHandle);
  const OpenKey& k = open->second;
  if ((k.access & kKeySetValue) == 0) return int32_t(kErrorAccessDenied);
  if (regQueryValueEx(key, name, nullptr, nullptr, nullptr) != kSuccess)
    return int32_t(kErrorFileNotFound);
  KeyNode& node = keys_[keyId(k.root, k.path)];
  if (node.path.empty()) node.path = k.path;
  // The entry is kept and marked as deleted rather than erased, since without it a query would
  // fall through to the machine's value.
  ValueNode& value = node.values[foldedText(name)];
  if (value.name.empty()) value.name = name;
  value.deleted = true;
  value.data.clear();
  record_.touchValue(keyText(node.path), value.name);
  return kSuccess;
}

int32_t Overlay::regDeleteKey(RegKey root, const Text& path) {
  RegKey base = 0;
  Text full;
  if (!resolveKey(root, path, &base, &full)) return int32_t(kErrorInvalidHandle);
  RegKey handle = 0;
  // Opening the key first makes a missing one fail with the status of the open, and gives
  // mergedSubKeys a machine handle to list from.
  if (int32_t status = regOpenKeyEx(base, full, 0, kKeyRead, &handle); status != kSuccess)
    return status;
  // Subkeys are counted as the overlay sees them: those removed here no longer block the deletion,
  // while those made here do. Children therefore have to be deleted before their parent.
  const bool hasSubKeys = !mergedSubKeys(openKeys_[handle]).empty();
  regCloseKey(handle);
  if (hasSubKeys) return int32_t(kErrorAccessDenied);
  // The node stays behind as Removed so that keyExists and mergedSubKeys hide the machine's key.
  KeyNode& node = keys_[keyId(base, full)];
  node.state = KeyNode::Removed;
  node.path = full;
  node.values.clear();
  record_.touchKey(keyText(full));
  return kSuccess;
}

// Lists the direct subkeys: first the machine's in its own order, less those removed here, then
// those made here in the order of their folded ids. The machine is skipped for a key made here,
// because its old subkeys don't belong to the new one.
std::vector<Text> Overlay::mergedSubKeys(const OpenKey& key) {
  std::vector<Text> names;
  std::set<Text> seen;
  const Text id = keyId(key.root, key.path);
  const Text prefix = key.path.empty() ? id : id + u"\\";
  KeyNode* node = keyNode(key.root, key.path);
  if (key.machineKey != 0 && (node == nullptr || node->state == KeyNode::Unchanged)) {
    Text name;
    for (uint32_t i = 0; machine_.regEnumKey(key.machineKey, i, &name) == kSuccess; ++i) {
      // Removed names are noted too. A machine key that was removed and made again is listed in
      // this loop, and the next loop must not list it twice.
      seen.insert(foldedText(name));
      auto held = keys_.find(prefix + foldedText(name));
      if (held == keys_.end() || held->second.state != KeyNode::Removed) names.push_back(name);
    }
  }
  // The ids are sorted, so those sharing the prefix lie together and the loop can stop at the
  // first that differs.
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    const Text rest = it->first.substr(prefix.size());
    // An empty rest is the root's own node, whose id equals the prefix when the path is empty. A
    // backslash in the rest means a deeper key, such as "B\C" below "A".
    if (rest.empty() || rest.find(u'\\') != Text::npos || seen.count(rest) != 0) continue;
    if (it->second.state == KeyNode::Made)
      names.push_back(it->second.path.substr(it->second.path.rfind(u'\\') + 1));
  }
  return names;
}

// Merges values as mergedSubKeys does keys: a machine value keeps its place but gives way to the
// one set here, and is left out if deleted here. Values known only to the overlay follow.
std::vector<Overlay::ValueNode> Overlay::mergedValues(const OpenKey& key) {
  std::vector<ValueNode> values;
  std::set<Text> seen;
  KeyNode* node = keyNode(key.root, key.path);
  if (key.machineKey != 0 && (node == nullptr || node->state == KeyNode::Unchanged)) {
    ValueNode value;
    for (uint32_t i = 0; machine_.regEnumValue(key.machineKey, i, &value.name, &value.type,
                                               &value.data) == kSuccess;
         ++i) {
      const Text folded = foldedText(value.name);
      seen.insert(folded);
      // The default iterator only fills the other branch; it is not compared or read when there is
      // no node.
      auto held =
          node != nullptr ? node->values.find(folded) : std::map<Text, ValueNode>::iterator();
      if (node == nullptr || held == node->values.end())
        values.push_back(value);
      else if (!held->second.deleted)
        values.push_back(held->second);
    }
  }
  if (node != nullptr)
    for (const auto& [folded, value] : node->values)
      if (!value.deleted && seen.count(folded) == 0) values.push_back(value);
  return values;
}

int32_t Overlay::regEnumKey(RegKey key, uint32_t index, Text* name) {
  auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return machine_.regEnumKey(key, index, name);
  // The list is built anew on each call, so changes between calls shift the indexes. After
  // deleting the first of three subkeys, index 1 gives what was the third. Deleting from the
  // highest index down avoids skipping any.
  std::vector<Text> names = mergedSubKeys(open->second);
  if (index >= names.size()) return int32_t(kErrorNoMoreItems);
  if (name != nullptr) *name = names[index];
  return kSuccess;
}

int32_t Overlay::regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                              std::string* data) {
  auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return machine_.regEnumValue(key, index, name, type, data);
  std::vector<ValueNode> values = mergedValues(open->second);
  if (index >= values.size()) return int32_t(kErrorNoMoreItems);
  if (name != nullptr) *name = values[index].name;
  if (type != nullptr) *type = values[index].type;
  if (data != nullptr) *data = values[index].data;
  return kSuccess;
}

int32_t Overlay::regCloseKey(RegKey key) {
  auto open = openKeys_.find(key);
  if (open == openKeys_.end()) return machine_.regCloseKey(key);
  // The machine handle opened by regOpenKeyEx belongs to this entry and is closed with it. It is 0
  // for a key that was made here when opened. The key's node stays in keys_, so changes outlive
  // the handle.
  if (open->second.machineKey != 0) machine_.regCloseKey(open->second.machineKey);
  openKeys_.erase(open);
  return kSuccess;
}

}  // namespace mtasetup
