/*
 * Gathers facts about files, registry values and services through a Platform, and writes lists of
 * before and after facts as text or JSON. The readers do not report errors apart: whatever cannot
 * be opened or queried comes back as missing, unreadable, not existing or kNoService. The describe
 * functions serve the text form and the fact writers the JSON form. Both forms walk files, keys,
 * values and services in the order they are held, so a stable report needs MachineChanges::sort
 * first.
 */
#include "machine_changes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/common/pe_version.h"
#include "platform/common/sha256.h"
#include "platform/common/text_case.h"
#include "platform/common/utf8.h"

namespace mtasetup {

namespace {

// Only what a query needs: the tools must work without the rights a setup has.
constexpr uint32_t kScManagerConnect = 0x0001;
constexpr uint32_t kServiceQueryStatus = 0x0004;
// Files are read in pieces of 1 MiB, so their size does not decide how much memory is used.
constexpr uint32_t kChunk = 1 << 20;
// The text form shows this many digits of a digest; the JSON form carries all of them.
constexpr size_t kShortDigest = 12;

std::string utf8(const Text& text) { return textToUtf8Lossy(text); }

// A file read through the seam, for the version parser.
class HandleSource : public pe::ByteSource {
 public:
  // Borrows the handle and does not close it. The handle must stay open as long as the source is
  // in use.
  HandleSource(Platform& machine, Handle file) : machine_(machine), file_(file) {}
  bool read(uint64_t offset, void* out, size_t size) override {
    // The platform calls take a signed 64-bit offset and a 32-bit size. Larger values are refused,
    // because the casts below would change them.
    if (offset > uint64_t(INT64_MAX) || size > UINT32_MAX) return false;
    if (machine_.setFilePointer(file_, int64_t(offset), kFileBegin) != offset) return false;
    uint32_t got = 0;
    // The parser needs exactly the bytes it asked for, so a short read at the end of the file
    // counts as a failure.
    return machine_.readFile(file_, out, uint32_t(size), &got) && got == size;
  }

 private:
  Platform& machine_;
  Handle file_;
};

Text versionOf(pe::ByteSource& source) {
  std::string text = pe::fileVersionText(source);
  return Text(text.begin(), text.end());
}

bool startsAsProgram(const uint8_t* bytes, size_t size) {
  // The size is tested first because the bytes of an empty file must not be looked at.
  return size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

std::string hexBytes(const std::string& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

const char* typeName(uint32_t type) {
  switch (type) {
    case kRegNone:
      return "REG_NONE";
    case kRegSz:
      return "REG_SZ";
    case kRegExpandSz:
      return "REG_EXPAND_SZ";
    case kRegBinary:
      return "REG_BINARY";
    case kRegDword:
      return "REG_DWORD";
    case kRegMultiSz:
      return "REG_MULTI_SZ";
    case kRegQword:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

bool isText(uint32_t type) { return type == kRegSz || type == kRegExpandSz; }

std::string serviceJsonName(uint32_t state) {
  return state == kNoService ? "none" : serviceStateName(state);
}

}  // namespace

Text foldedText(const Text& text) {
  Text out = text;
  // Folding goes unit by unit and so keeps the length, which lets splitKey compare a prefix of
  // equal size.
  for (char16_t& c : out) c = upcaseUnit(c);
  return out;
}

Text stringOf(const ValueFacts& facts) {
  Text out;
  // Units are stored low byte first, and an odd last byte is ignored. The bytes 41 00 42 00 00 00
  // give "AB" once the closing zero is dropped below.
  for (size_t i = 0; i + 1 < facts.data.size(); i += 2)
    out.push_back(char16_t(uint8_t(facts.data[i]) | uint8_t(facts.data[i + 1]) << 8));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

void writeFileFactsJson(JsonWriter& json, const FileFacts& facts) {
  if (facts.kind == FileFacts::Missing) {
    // A missing file is written as null, so a new file has "before": null and a deleted one
    // "after": null.
    json.null();
    return;
  }
  json.beginObject();
  json.key("kind").string8(facts.kind == FileFacts::Folder ? "folder" : "file");
  if (facts.kind == FileFacts::File) {
    json.key("size").number(int64_t(facts.size));
    // An unreadable file gets a null digest, and its size counts just the bytes that were read
    // before the failure.
    if (facts.readable)
      json.key("sha256").string8(facts.sha256);
    else
      json.key("sha256").null();
    if (!facts.version.empty()) json.key("version").string(facts.version);
  }
  json.endObject();
}

void writeValueFactsJson(JsonWriter& json, const ValueFacts& facts) {
  if (!facts.exists) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("type").string8(typeName(facts.type));
  json.key("data");
  if (isText(facts.type)) {
    json.string(stringOf(facts));
  } else if (facts.type == kRegDword && facts.data.size() == 4) {
    uint32_t value = 0;
    std::memcpy(&value, facts.data.data(), 4);
    json.number(value);
  } else {
    json.string8(hexBytes(facts.data));
  }
  json.endObject();
}

bool FileFacts::sameAs(const FileFacts& other) const {
  if (kind != other.kind) return false;
  // Two folders, or two missing entries, have nothing more to compare. For files the version is
  // left out because it is derived from the content, which the digest already covers.
  if (kind != File) return true;
  return size == other.size && readable == other.readable && sha256 == other.sha256;
}

void MachineChanges::sort() {
  // Paths are compared in folded case, so spellings that differ only in case sort together.
  auto byPath = [](const Text& a, const Text& b) { return foldedText(a) < foldedText(b); };
  std::sort(files.begin(), files.end(),
            [&](const FileChange& a, const FileChange& b) { return byPath(a.path, b.path); });
  std::sort(keys.begin(), keys.end(),
            [&](const KeyChange& a, const KeyChange& b) { return byPath(a.key, b.key); });
  std::sort(values.begin(), values.end(), [&](const ValueChange& a, const ValueChange& b) {
    // Values are grouped by key first and ordered by name within it.
    Text fa = foldedText(a.key), fb = foldedText(b.key);
    return fa != fb ? fa < fb : foldedText(a.name) < foldedText(b.name);
  });
  std::sort(services.begin(), services.end(),
            [&](const ServiceChange& a, const ServiceChange& b) { return byPath(a.name, b.name); });
}

FileFacts fileFacts(Platform& machine, const Text& path) {
  FileFacts facts;
  uint32_t attributes = machine.getFileAttributes(path);
  if (attributes == kInvalidFileAttributes) return facts;
  if ((attributes & kFileAttributeDirectory) != 0) {
    facts.kind = FileFacts::Folder;
    return facts;
  }
  facts.kind = FileFacts::File;
  // Full sharing lets a file be read while another process has it open for writing or is about to
  // delete it.
  Handle file =
      machine.createFile(path, kGenericRead, kFileShareRead | kFileShareWrite | kFileShareDelete,
                         kOpenExisting, kFileAttributeNormal);
  if (file == kInvalidHandle) {
    facts.readable = false;
    return facts;
  }
  std::vector<uint8_t> buffer(kChunk);
  Sha256 digest;
  uint8_t head[2] = {0, 0};
  for (;;) {
    uint32_t got = 0;
    if (!machine.readFile(file, buffer.data(), kChunk, &got)) {
      facts.readable = false;
      break;
    }
    if (got == 0) break;
    // The size is still 0 only for the first piece, so head gets the first two bytes of the file.
    // A one-byte file fills just one of them.
    if (facts.size == 0) std::memcpy(head, buffer.data(), got < 2 ? got : 2);
    digest.add(buffer.data(), got);
    facts.size += got;
  }
  // A digest of half a file would be misleading, so digest and version are set only after a read
  // to the end.
  if (facts.readable) {
    facts.sha256 = digest.hex();
    if (startsAsProgram(head, facts.size)) {
      // Uses the same open handle and moves its file pointer, so it has to come after the digest
      // loop and before the close.
      HandleSource source(machine, file);
      facts.version = versionOf(source);
    }
  }
  machine.closeHandle(file);
  return facts;
}

// Gives the same facts as fileFacts for content held in memory, so that sameAs can compare it with
// a file on the machine.
FileFacts factsOfBytes(const std::vector<uint8_t>& bytes) {
  FileFacts facts;
  facts.kind = FileFacts::File;
  facts.size = bytes.size();
  facts.sha256 = sha256Hex(bytes.data(), bytes.size());
  if (startsAsProgram(bytes.data(), bytes.size())) {
    pe::MemorySource source(bytes.data(), bytes.size());
    facts.version = versionOf(source);
  }
  return facts;
}

bool splitKey(const Text& key, RegKey* root, Text* path) {
  static const char16_t* const kRoots[] = {u"HKLM\\", u"HKEY_LOCAL_MACHINE\\"};
  for (const char16_t* prefix : kRoots) {
    Text head(prefix);
    // The prefix matches in any case: "hklm\Software\X" gives the path "Software\X". For any other
    // root the function returns false and leaves both outputs untouched.
    if (key.size() >= head.size() && foldedText(key.substr(0, head.size())) == foldedText(head)) {
      *root = kHKeyLocalMachine;
      *path = key.substr(head.size());
      return true;
    }
  }
  return false;
}

Text keyText(const Text& path) { return u"HKLM\\" + path; }

ValueFacts valueFacts(Platform& machine, const Text& key, const Text& name) {
  ValueFacts facts;
  RegKey root = 0;
  Text path;
  if (!splitKey(key, &root, &path)) return facts;
  RegKey handle = 0;
  if (machine.regOpenKeyEx(root, path, 0, kKeyRead, &handle) != 0) return facts;
  uint32_t type = 0;
  uint32_t size = 0;
  // The first call passes no buffer and only learns the size; the second fetches the data. An
  // empty value still exists, with no data.
  if (machine.regQueryValueEx(handle, name, &type, nullptr, &size) == 0) {
    std::string data(size, '\0');
    if (machine.regQueryValueEx(handle, name, &type, reinterpret_cast<uint8_t*>(&data[0]), &size) ==
        0) {
      // The second call may report a smaller size than the first, so the buffer is cut to what was
      // really filled.
      data.resize(size);
      facts.exists = true;
      facts.type = type;
      facts.data = data;
    }
  }
  machine.regCloseKey(handle);
  return facts;
}

uint32_t serviceState(Platform& machine, const Text& name) {
  // A failure at any step leaves kNoService, so "none" also stands for a service that could not be
  // opened or queried.
  ScHandle manager = machine.openSCManager(kScManagerConnect);
  if (manager == 0) return kNoService;
  ScHandle service = machine.openService(manager, name, kServiceQueryStatus);
  uint32_t state = kNoService;
  if (service != 0) {
    ServiceStatus status;
    if (machine.queryServiceStatus(service, &status)) state = status.currentState;
    machine.closeServiceHandle(service);
  }
  machine.closeServiceHandle(manager);
  return state;
}

std::string describeFile(const FileFacts& facts) {
  if (facts.kind == FileFacts::Missing) return "nothing";
  if (facts.kind == FileFacts::Folder) return "a folder";
  std::string out = std::to_string(facts.size) + " bytes";
  if (!facts.version.empty()) out += ", version " + utf8(facts.version);
  out += facts.readable ? ", sha256 " + facts.sha256.substr(0, kShortDigest) : ", unreadable";
  return out;
}

std::string describeValue(const ValueFacts& facts) {
  if (!facts.exists) return "none";
  std::string out = typeName(facts.type);
  if (isText(facts.type)) return out + " \"" + utf8(stringOf(facts)) + "\"";
  if (facts.type == kRegDword && facts.data.size() == 4) {
    uint32_t value = 0;
    std::memcpy(&value, facts.data.data(), 4);
    char text[32];
    // On a little-endian host the data 10 00 00 00 is shown as "REG_DWORD 0x10".
    std::snprintf(text, sizeof text, " 0x%x", value);
    return out + text;
  }
  return out + " " + hexBytes(facts.data);
}

std::string describeValueChange(const ValueFacts& before, const ValueFacts& after) {
  std::string was = describeValue(before);
  std::string now = describeValue(after);
  const std::string type = typeName(after.type);
  // When the type stays the same it is shown once: "REG_DWORD 0x2" loses its first ten characters,
  // and the line reads "REG_DWORD 0x1 -> 0x2". The cut fits because describeValue puts the type
  // and one space first.
  if (before.exists && after.exists && before.type == after.type) now = now.substr(type.size() + 1);
  return was + " -> " + now;
}

std::string serviceStateName(uint32_t state) {
  switch (state) {
    case kNoService:
      return "none";
    case kServiceStopped:
      return "stopped";
    case kServiceStartPending:
      return "start pending";
    case kServiceStopPending:
      return "stop pending";
    case kServiceRunning:
      return "running";
    case kServiceContinuePending:
      return "continue pending";
    case kServicePausePending:
      return "pause pending";
    case kServicePaused:
      return "paused";
    default:
      return "state " + std::to_string(state);
  }
}

const char* fileChangeKind(const FileChange& change) {
  using K = FileFacts::Kind;
  // Expects a pair that really differs. Two folders, which sameAs calls equal, would come out as
  // "file made a folder".
  const K before = change.before.kind;
  const K after = change.after.kind;
  if (after == K::Folder) return before == K::Missing ? "folder made" : "file made a folder";
  if (before == K::Folder) return after == K::Missing ? "folder removed" : "folder made a file";
  if (before == K::Missing) return "file new";
  if (after == K::Missing) return "file deleted";
  return "file changed";
}

void writeChangesText(std::string& out, const MachineChanges& changes, const char* indent) {
  char line[64];
  for (const FileChange& c : changes.files) {
    // The kind is padded to 15 columns so that paths line up; a longer kind just pushes its path
    // to the right. The path is appended outside the fixed buffer, so its length does not matter.
    std::snprintf(line, sizeof line, "%s%-15s ", indent, fileChangeKind(c));
    out += line + utf8(c.path);
    // A file on both sides shows both descriptions, a file on one side only that one, and a plain
    // folder change shows none.
    if (c.before.kind == FileFacts::File && c.after.kind == FileFacts::File)
      out += "  (" + describeFile(c.before) + " -> " + describeFile(c.after) + ")";
    else if (c.after.kind == FileFacts::File)
      out += "  (" + describeFile(c.after) + ")";
    else if (c.before.kind == FileFacts::File)
      out += "  (was " + describeFile(c.before) + ")";
    out += '\n';
  }
  for (const KeyChange& c : changes.keys) {
    std::snprintf(line, sizeof line, "%s%-15s ", indent, c.made ? "key made" : "key removed");
    out += line + utf8(c.key) + '\n';
  }
  for (const ValueChange& c : changes.values) {
    const char* kind = !c.before.exists  ? "value new"
                       : !c.after.exists ? "value deleted"
                                         : "value changed";
    std::snprintf(line, sizeof line, "%s%-15s ", indent, kind);
    // An empty name is the default value of the key. The text form spells that out, while the JSON
    // form keeps the empty name.
    out += line + utf8(c.key) + "  " + (c.name.empty() ? "(default)" : utf8(c.name)) + ": " +
           describeValueChange(c.before, c.after) + '\n';
  }
  for (const ServiceChange& c : changes.services) {
    std::snprintf(line, sizeof line, "%s%-15s ", indent, "service");
    out += line + utf8(c.name) + ": " + serviceStateName(c.before) + " -> " +
           serviceStateName(c.after) + '\n';
  }
}

// All four arrays are written even when empty, so a tool can read them without testing for their
// presence.
void writeChangesJson(JsonWriter& json, const MachineChanges& changes) {
  json.beginObject();
  json.key("files").beginArray();
  for (const FileChange& c : changes.files) {
    json.beginObject().key("path").string(c.path).key("change").string8(fileChangeKind(c));
    json.key("before");
    writeFileFactsJson(json, c.before);
    json.key("after");
    writeFileFactsJson(json, c.after);
    json.endObject();
  }
  json.endArray();
  json.key("keys").beginArray();
  for (const KeyChange& c : changes.keys)
    json.beginObject().key("key").string(c.key).key("made").boolean(c.made).endObject();
  json.endArray();
  json.key("values").beginArray();
  for (const ValueChange& c : changes.values) {
    json.beginObject().key("key").string(c.key).key("name").string(c.name);
    json.key("before");
    writeValueFactsJson(json, c.before);
    json.key("after");
    writeValueFactsJson(json, c.after);
    json.endObject();
  }
  json.endArray();
  json.key("services").beginArray();
  for (const ServiceChange& c : changes.services) {
    json.beginObject().key("name").string(c.name);
    json.key("before").string8(serviceJsonName(c.before));
    json.key("after").string8(serviceJsonName(c.after));
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

}  // namespace mtasetup
