// The overlay's files and folders.
#include <algorithm>
#include <cstring>
#include <set>

#include "overlay.h"
#include "overlay_paths.h"

namespace mtasetup {

using namespace overlay;

namespace {

// The overlay's own opens share everything, so a sharing error from them comes from how someone
// else holds the file.
constexpr uint32_t kShareAll = kFileShareRead | kFileShareWrite | kFileShareDelete;
constexpr uint32_t kReadChunk = 1 << 20;

FindData entryOf(const Text& name, uint32_t attributes, uint64_t size) {
  FindData data;
  data.name = name;
  data.attributes = attributes;
  // Windows reports a size in two halves: 0x100000005 gives low 5 and high 1.
  data.sizeLow = uint32_t(size);
  data.sizeHigh = uint32_t(size >> 32);
  return data;
}

}  // namespace

// The error is set on the machine, where the action's next getLastError looks for it. Returning
// false lets callers write return fail(code).
bool Overlay::fail(uint32_t code) {
  machine_.setLastError(code);
  return false;
}

Overlay::Where Overlay::locate(const Text& normal) {
  Where where;
  const Text key = foldedText(normal);
  bool madeHere = false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != u'\\') continue;
    const Text above = i == 2 && key[1] == u':' ? key.substr(0, 3) : key.substr(0, i);
    if (above.size() >= key.size()) break;
    auto found = files_.find(above);
    if (found == files_.end()) continue;
    if (found->second.kind != FileFacts::Folder) {
      where.place = Where::Absent;
      where.parentMissing = true;
      return where;
    }
    // Folders held here were made here: nothing the machine has below them counts.
    madeHere = true;
  }
  auto found = files_.find(key);
  if (found != files_.end()) {
    where.place = Where::Held;
    where.node = &found->second;
  } else if (madeHere) {
    where.place = Where::Absent;
  }
  return where;
}

// Also fills where, which callers use afterwards for its node and parentMissing. The error counts
// only when the kind is Missing; a held path gets one set whatever its kind.
Overlay::Existing Overlay::existing(const Text& normal, Where* where) {
  *where = locate(normal);
  Existing e;
  switch (where->place) {
    case Where::Held:
      e.kind = where->node->kind;
      e.attributes =
          e.kind == FileFacts::Folder ? kFileAttributeDirectory : where->node->attributes;
      e.error = kErrorFileNotFound;
      break;
    case Where::Absent:
      e.error = where->parentMissing ? kErrorPathNotFound : kErrorFileNotFound;
      break;
    case Where::Machine: {
      uint32_t attributes = machine_.getFileAttributes(normal);
      if (attributes == kInvalidFileAttributes) {
        e.error = machine_.getLastError();
        break;
      }
      e.onMachine = true;
      e.attributes = attributes;
      e.kind = (attributes & kFileAttributeDirectory) != 0 ? FileFacts::Folder : FileFacts::File;
      break;
    }
  }
  return e;
}

bool Overlay::parentIsFolder(const Text& normal) {
  const Text parent = parentOf(normal);
  // A path with nothing above it has no parent that could be missing.
  if (parent.empty()) return true;
  Where where;
  return existing(parent, &where).kind == FileFacts::Folder;
}

// Finds or makes the node for a path and keeps the first spelling. A new node starts as Missing
// without data, which hides the machine's file, so the caller has to set the kind and content that
// apply.
Overlay::FileNode& Overlay::hold(const Text& normal) {
  FileNode& node = files_[foldedText(normal)];
  if (node.path.empty()) node.path = normal;
  return node;
}

// Sharing is checked both ways: each earlier open must share what the new one wants to do, and the
// new one must share what each earlier open can do. With a writer open that shares reading, a
// reader that shares only reading is refused, because its share mode does not admit the writer.
bool Overlay::shareConflict(const Text& key, bool read, bool write, bool remove, uint32_t share) {
  for (const auto& [handle, open] : openFiles_) {
    if (open.key != key) continue;
    if ((read && !(open.share & kFileShareRead)) || (write && !(open.share & kFileShareWrite)) ||
        (remove && !(open.share & kFileShareDelete)) ||
        (open.canRead && !(share & kFileShareRead)) ||
        (open.canWrite && !(share & kFileShareWrite)) ||
        (open.canDelete && !(share & kFileShareDelete)))
      return true;
  }
  return false;
}

// Looks at the overlay's own handles only; for a file still on the machine, replaceDenied asks the
// machine instead.
bool Overlay::inUseWithoutDeleteSharing(const Text& key) {
  for (const auto& [handle, open] : openFiles_)
    if (open.key == key && !(open.share & kFileShareDelete)) return true;
  return false;
}

uint32_t Overlay::replaceDenied(const Text& normal, bool alsoRunning) {
  // Whoever holds the file without sharing its deletion keeps it in place.
  Handle probe = machine_.createFile(normal, kDeleteAccess, kShareAll, kOpenExisting, 0);
  if (probe == kInvalidHandle) return machine_.getLastError();
  machine_.closeHandle(probe);
  // The source of a move stops here, since Windows lets a running program be renamed though not
  // deleted or overwritten.
  if (!alsoRunning) return kErrorSuccess;
  // A running program cannot be opened for writing; Windows then refuses to delete or
  // replace it with access denied. Opened, never written.
  Handle writer = machine_.createFile(normal, kGenericWrite, kShareAll, kOpenExisting, 0);
  if (writer == kInvalidHandle) {
    uint32_t error = machine_.getLastError();
    // The delete probe has already succeeded, so a sharing violation now means a holder that
    // shares deletion but not writing, as a running program does.
    if (error != kErrorSharingViolation) return error;
    // The program of a service assumed stopped has ended by now.
    return stoppedImages_.count(foldedText(normal)) != 0 ? kErrorSuccess : kErrorAccessDenied;
  }
  machine_.closeHandle(writer);
  return kErrorSuccess;
}

// Copies the whole file into memory. When it returns false, out may be untouched or hold only the
// part read so far, so callers must not use it.
bool Overlay::loadFromMachine(const Text& normal, Bytes* out) {
  Handle file = machine_.createFile(normal, kGenericRead, kShareAll, kOpenExisting, 0);
  if (file == kInvalidHandle) return false;
  out->clear();
  bool ok = true;
  // Each pass grows the buffer by one chunk and trims it to what arrived. With full reads, a file
  // of 1572864 bytes comes as 1048576, then 524288, then 0, and the empty read ends the loop.
  for (;;) {
    size_t at = out->size();
    out->resize(at + kReadChunk);
    uint32_t got = 0;
    if (!machine_.readFile(file, out->data() + at, kReadChunk, &got)) ok = false;
    out->resize(at + got);
    if (!ok || got == 0) break;
  }
  machine_.closeHandle(file);
  return ok;
}

// Kept for lastRefusal. moveFileEx empties the path when it starts but leaves the reason, so the
// reason counts only while the path is not empty.
void Overlay::refuse(const Text& path, uint32_t error, const char* why) {
  refusedPath_ = path;
  refusedWhy_ = std::string(why) + " (error " + std::to_string(error) + ")";
}

std::string Overlay::lastRefusal(Text* path) const {
  *path = refusedPath_;
  return refusedWhy_;
}

uint32_t Overlay::getFileAttributes(const Text& path) {
  const Text normal = normalised(path);
  Where where = locate(normal);
  // The machine gets the path as the action wrote it, so its own rules for odd spellings still
  // apply.
  if (where.place == Where::Machine) return machine_.getFileAttributes(path);
  Existing e = existing(normal, &where);
  if (e.kind == FileFacts::Missing) {
    fail(e.error);
    return kInvalidFileAttributes;
  }
  return e.attributes;
}

uint32_t Overlay::getDriveType(const Text& root) { return machine_.getDriveType(root); }

bool Overlay::createDirectory(const Text& path) {
  const Text normal = normalised(path);
  Where where;
  Existing e = existing(normal, &where);
  // A folder is held only when none stood there before. locate relies on this when it treats
  // everything the machine has below a held folder as absent.
  if (e.kind != FileFacts::Missing) return fail(kErrorAlreadyExists);
  if (where.parentMissing || !parentIsFolder(normal)) return fail(kErrorPathNotFound);
  if (!validName(nameOf(normal))) return fail(kErrorInvalidName);
  FileNode& node = hold(normal);
  node.kind = FileFacts::Folder;
  node.data.reset();
  node.attributes = kFileAttributeDirectory;
  record_.touchPath(node.path);
  return true;
}

// Deleting leaves a node of kind Missing instead of erasing the entry; without it, the next lookup
// would fall through to the machine and find the file again. For a file that existed only here,
// changes() then finds nothing on either side and reports nothing.
bool Overlay::deleteFile(const Text& path) {
  const Text normal = normalised(path);
  Where where;
  Existing e = existing(normal, &where);
  if (e.kind == FileFacts::Missing) return fail(e.error);
  if (e.kind == FileFacts::Folder || (e.attributes & kFileAttributeReadonly) != 0)
    return fail(kErrorAccessDenied);
  const Text key = foldedText(normal);
  // A file on the machine is tested by probing it there, while a held one can only be kept in
  // place by handles opened through the overlay.
  if (e.onMachine) {
    if (uint32_t denied = replaceDenied(normal, true); denied != kErrorSuccess) return fail(denied);
  } else if (inUseWithoutDeleteSharing(key)) {
    return fail(kErrorSharingViolation);
  }
  FileNode& node = hold(normal);
  node.kind = FileFacts::Missing;
  node.data.reset();
  record_.touchPath(node.path);
  return true;
}

bool Overlay::removeDirectory(const Text& path) {
  const Text normal = normalised(path);
  Where where;
  Existing e = existing(normal, &where);
  if (e.kind == FileFacts::Missing) return fail(e.error);
  if (e.kind != FileFacts::Folder) return fail(kErrorDirectory);
  std::vector<FindData> entries;
  uint32_t error = 0;
  // The listing is the merged one, so a folder whose files were all deleted here counts as empty
  // although the machine still has them.
  if (!listFolder(normal, &entries, &error)) return fail(error);
  for (const FindData& entry : entries)
    if (entry.name != u"." && entry.name != u"..") return fail(kErrorDirNotEmpty);
  FileNode& node = hold(normal);
  node.kind = FileFacts::Missing;
  record_.touchPath(node.path);
  return true;
}

bool Overlay::moveFile(const Text& from, const Text& to) {
  // Without the replace flag, the move fails with kErrorAlreadyExists when the target exists.
  return moveFileEx(from, to, kMoveFileCopyAllowed);
}

// Moves a file by giving its content to the target's node and leaving a Missing node at the
// source. All checks come before the first change to either node, so a refused move leaves both as
// they were. Refusals to replace an existing target are also noted for lastRefusal.
bool Overlay::moveFileEx(const Text& from, const Text& to, uint32_t flags) {
  const Text source = normalised(from);
  const Text target = normalised(to);
  refusedPath_.clear();
  Where sourceWhere;
  Existing s = existing(source, &sourceWhere);
  if (s.kind == FileFacts::Missing) return fail(s.error);
  // Setup moves files only; what a folder's move would do is not kept here.
  if (s.kind == FileFacts::Folder) return fail(kErrorNotSupported);
  const Text sourceKey = foldedText(source);
  const Text targetKey = foldedText(target);
  if (sourceKey == targetKey) {
    hold(source).path = target;
    return true;
  }
  Where targetWhere;
  Existing t = existing(target, &targetWhere);
  if (t.kind != FileFacts::Missing) {
    if ((flags & kMoveFileReplaceExisting) == 0) return fail(kErrorAlreadyExists);
    if (t.kind == FileFacts::Folder || (t.attributes & kFileAttributeReadonly) != 0) {
      refuse(target, kErrorAccessDenied, "it cannot be replaced");
      return fail(kErrorAccessDenied);
    }
    uint32_t denied = t.onMachine                            ? replaceDenied(target, true)
                      : inUseWithoutDeleteSharing(targetKey) ? kErrorSharingViolation
                                                             : kErrorSuccess;
    if (denied != kErrorSuccess) {
      refuse(target, denied, "it cannot be replaced");
      return fail(denied);
    }
  } else if (targetWhere.parentMissing || !parentIsFolder(target)) {
    return fail(kErrorPathNotFound);
  } else if (!validName(nameOf(target))) {
    return fail(kErrorInvalidName);
  }
  std::shared_ptr<Bytes> data;
  uint32_t attributes = s.attributes;
  if (s.onMachine) {
    if (uint32_t denied = replaceDenied(source, false); denied != kErrorSuccess)
      return fail(denied);
    // The machine's file stays where it is, so its content has to be copied now. A held file's
    // bytes are passed on by pointer instead.
    data = std::make_shared<Bytes>();
    if (!loadFromMachine(source, data.get())) return fail(kErrorAccessDenied);
  } else {
    if (inUseWithoutDeleteSharing(sourceKey)) return fail(kErrorSharingViolation);
    data = sourceWhere.node->data;
  }
  FileNode& moved = hold(target);
  moved.kind = FileFacts::File;
  moved.data = data;
  moved.attributes = attributes;
  moved.moved = true;
  // This may insert a second node while moved is still in use; std::map keeps references to its
  // elements valid across insertions.
  FileNode& left = hold(source);
  left.kind = FileFacts::Missing;
  left.data.reset();
  // Handles open on the source follow the file to its new name. Otherwise sharing checks and
  // delete-on-close would look under the old key.
  for (auto& [handle, open] : openFiles_)
    if (open.key == sourceKey) open.key = targetKey;
  record_.touchPath(left.path);
  record_.touchPath(moved.path);
  return true;
}

// Merges two sources: the machine's entries, corrected by the nodes held for them, and then the
// held children the machine did not list. A folder made here skips the machine altogether.
bool Overlay::listFolder(const Text& folder, std::vector<FindData>* entries, uint32_t* error) {
  Where where;
  Existing e = existing(folder, &where);
  if (e.kind != FileFacts::Folder) {
    *error = e.kind == FileFacts::File ? kErrorDirectory : kErrorPathNotFound;
    return false;
  }
  const Text key = foldedText(folder);
  const Text prefix = key.back() == u'\\' ? key : key + u"\\";
  std::set<Text> seen;
  entries->clear();
  if (where.place == Where::Machine) {
    FindData data;
    const Text pattern = (folder.back() == u'\\' ? folder : folder + u"\\") + u"*";
    FindHandle find = machine_.findFirstFile(pattern, &data);
    if (find == kInvalidHandle) {
      *error = machine_.getLastError();
      return false;
    }
    do {
      if (data.name != u"." && data.name != u"..") {
        const Text child = prefix + foldedText(data.name);
        // Noted even when the entry turns out to be deleted here, so that the second pass does not
        // consider it again.
        seen.insert(child);
        auto held = files_.find(child);
        if (held != files_.end()) {
          const FileNode& node = held->second;
          // In a do-while loop, continue goes to the condition, so the next entry is fetched and
          // the deleted one is left out.
          if (node.kind == FileFacts::Missing) continue;
          data.attributes =
              node.kind == FileFacts::Folder ? kFileAttributeDirectory : node.attributes;
          uint64_t size = node.data ? node.data->size() : 0;
          data.sizeLow = uint32_t(size);
          data.sizeHigh = uint32_t(size >> 32);
        }
      }
      entries->push_back(data);
    } while (machine_.findNextFile(find, &data));
    machine_.findClose(find);
  } else {
    entries->push_back(entryOf(u".", kFileAttributeDirectory, 0));
    entries->push_back(entryOf(u"..", kFileAttributeDirectory, 0));
  }
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.find(u'\\', prefix.size()) != Text::npos || seen.count(it->first) != 0) continue;
    const FileNode& node = it->second;
    if (node.kind == FileFacts::Missing) continue;
    entries->push_back(
        entryOf(nameOf(node.path),
                node.kind == FileFacts::Folder ? kFileAttributeDirectory : node.attributes,
                node.data ? node.data->size() : 0));
  }
  return true;
}

FindHandle Overlay::findFirstFile(const Text& pattern, FindData* data) {
  size_t cut = pattern.size();
  while (cut > 0 && !isSeparator(pattern[cut - 1])) --cut;
  Text folder = pattern.substr(0, cut);
  const Text names = pattern.substr(cut);
  if (cut == 0 && pattern.size() >= 2 && pattern[1] == u':') folder = pattern.substr(0, 2);
  if (names.empty()) {
    fail(kErrorFileNotFound);
    return kInvalidHandle;
  }
  Listing listing;
  uint32_t error = 0;
  if (!listFolder(normalised(folder.empty() ? Text(u".") : folder), &listing.entries, &error)) {
    fail(error);
    return kInvalidHandle;
  }
  listing.entries.erase(
      std::remove_if(listing.entries.begin(), listing.entries.end(),
                     [&](const FindData& entry) { return !matchesPattern(entry.name, names); }),
      listing.entries.end());
  if (listing.entries.empty()) {
    fail(kErrorFileNotFound);
    return kInvalidHandle;
  }
  *data = listing.entries[0];
  // Entry 0 has just been handed out, so findNextFile goes on from 1.
  listing.next = 1;
  FindHandle find = newHandle();
  listings_[find] = std::move(listing);
  return find;
}

bool Overlay::findNextFile(FindHandle find, FindData* data) {
  auto found = listings_.find(find);
  // A handle not found among the listings is left to the machine.
  if (found == listings_.end()) return machine_.findNextFile(find, data);
  Listing& listing = found->second;
  if (listing.next >= listing.entries.size()) return fail(kErrorNoMoreFiles);
  *data = listing.entries[listing.next++];
  return true;
}

bool Overlay::findClose(FindHandle find) {
  if (listings_.erase(find) != 0) return true;
  return machine_.findClose(find);
}

// Opens a file in memory, copying the machine's file first when the open could change it. Plain
// reads of files not held here go straight to the machine and get its handle, which is why the
// other handle functions pass on handles they do not know.
Handle Overlay::createFile(const Text& path, uint32_t access, uint32_t shareMode,
                           uint32_t disposition, uint32_t flagsAndAttributes) {
  auto failed = [this](uint32_t code) {
    fail(code);
    return kInvalidHandle;
  };
  const bool read = (access & (kGenericRead | kGenericAll | kFileReadData)) != 0;
  const bool write =
      (access & (kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
  const bool deleteOnClose = (flagsAndAttributes & kFileFlagDeleteOnClose) != 0;
  // Deleting on close counts as delete access, so other opens must share deletion.
  const bool remove = (access & (kDeleteAccess | kGenericAll)) != 0 || deleteOnClose;
  if (disposition < kCreateNew || disposition > kTruncateExisting ||
      (disposition == kTruncateExisting && !write))
    return failed(kErrorInvalidParameter);
  if (!path.empty() && isSeparator(path.back())) return failed(kErrorInvalidName);
  const Text normal = normalised(path);
  Where where = locate(normal);
  // Any disposition but kOpenExisting counts as a change, even for a reader, because it may create
  // or empty the file.
  const bool changes = write || disposition != kOpenExisting || deleteOnClose;
  // Reading what the overlay does not hold is the machine's own business.
  if (where.place == Where::Machine && !changes)
    return machine_.createFile(path, access, shareMode, disposition, flagsAndAttributes);

  Existing e = existing(normal, &where);
  const Text key = foldedText(normal);
  const bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
  bool created = false;
  uint32_t lastError = kErrorSuccess;
  // Whatever stands at the name, a folder too.
  if (e.kind != FileFacts::Missing && disposition == kCreateNew) return failed(kErrorFileExists);
  if (e.kind == FileFacts::Folder) return failed(kErrorAccessDenied);
  if (e.kind == FileFacts::File) {
    if ((write || truncates) && (e.attributes & kFileAttributeReadonly) != 0)
      return failed(kErrorAccessDenied);
    // The probe uses the action's own access and share mode, to meet the same refusals. It drops
    // kFileFlagDeleteOnClose, because closing it would otherwise delete the machine's file.
    if (e.onMachine) {
      // The same open on the machine tells whether it would be allowed; it never
      // truncates, and nothing is written through it.
      Handle probe = machine_.createFile(normal, access, shareMode, kOpenExisting,
                                         flagsAndAttributes & ~kFileFlagDeleteOnClose);
      if (probe == kInvalidHandle) return failed(machine_.getLastError());
      machine_.closeHandle(probe);
      auto data = std::make_shared<Bytes>();
      // The content is loaded only if it survives the open; a truncating one starts with the empty
      // buffer.
      if (!truncates && !loadFromMachine(normal, data.get())) return failed(kErrorReadFault);
      FileNode& node = hold(normal);
      node.kind = FileFacts::File;
      node.data = data;
      node.attributes = e.attributes;
    } else if (shareConflict(key, read, write, remove, shareMode)) {
      return failed(kErrorSharingViolation);
    } else if (truncates) {
      where.node->data->clear();
    }
    // As with CreateFile on Windows, the open succeeds and the last error still tells that the
    // file was there before.
    if (disposition == kCreateAlways || disposition == kOpenAlways) lastError = kErrorAlreadyExists;
  } else {
    if (disposition == kOpenExisting || disposition == kTruncateExisting) return failed(e.error);
    if (where.parentMissing || !parentIsFolder(normal)) return failed(kErrorPathNotFound);
    if (!validName(nameOf(normal))) return failed(kErrorInvalidName);
    FileNode& node = hold(normal);
    node.kind = FileFacts::File;
    node.data = std::make_shared<Bytes>();
    node.attributes = kFileAttributeArchive | (flagsAndAttributes & kFileAttributeReadonly);
    // A deleted name keeps its node, so a file created there again must lose the mark of an
    // earlier move.
    node.moved = false;
    created = true;
  }
  // Every path that gets here has a node under this key, so the lookup does not add one.
  FileNode& node = files_[key];
  // Opening an existing file for writing is not recorded yet; the first writeFile or setEndOfFile
  // does that.
  if (created || truncates) record_.touchPath(node.path);
  OpenFile open;
  open.key = key;
  open.path = node.path;
  // The handle shares the node's bytes, so its writes show at once to other handles and to later
  // reads. It also keeps them alive when the node is deleted or given other content.
  open.data = node.data;
  open.canRead = read;
  open.canWrite = write;
  open.canDelete = remove;
  open.share = shareMode;
  open.deleteOnClose = deleteOnClose;
  Handle handle = newHandle();
  openFiles_[handle] = open;
  // Set last, because the probes above may have changed the machine's last error.
  machine_.setLastError(lastError);
  return handle;
}

bool Overlay::readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) {
  auto found = openFiles_.find(file);
  if (found == openFiles_.end()) return machine_.readFile(file, buffer, size, read);
  if (read != nullptr) *read = 0;
  OpenFile& open = found->second;
  if (!open.canRead) return fail(kErrorAccessDenied);
  const Bytes& data = *open.data;
  // The position may lie past the end, where the unsigned subtraction would wrap. With 10 bytes
  // and position 8, a read of 5 returns 2; at the end it succeeds with 0.
  uint64_t available = open.position < data.size() ? data.size() - open.position : 0;
  uint32_t n = uint32_t(std::min<uint64_t>(available, size));
  if (n > 0) std::memcpy(buffer, data.data() + open.position, n);
  open.position += n;
  if (read != nullptr) *read = n;
  return true;
}

bool Overlay::writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  auto found = openFiles_.find(file);
  // The machine's handles here were opened for reading only.
  if (found == openFiles_.end()) return fail(kErrorAccessDenied);
  OpenFile& open = found->second;
  if (!open.canWrite) return fail(kErrorAccessDenied);
  Bytes& data = *open.data;
  // Writing past the end fills the gap with zeros: 5 bytes written at position 20 of a 10-byte
  // file make 25 bytes, with 10 to 19 zero.
  if (data.size() < open.position + size) data.resize(open.position + size);
  if (size > 0) std::memcpy(data.data() + open.position, buffer, size);
  open.position += size;
  if (written != nullptr) *written = size;
  record_.touchPath(open.path);
  return true;
}

uint64_t Overlay::setFilePointer(Handle file, int64_t distance, uint32_t method) {
  auto found = openFiles_.find(file);
  if (found == openFiles_.end()) return machine_.setFilePointer(file, distance, method);
  OpenFile& open = found->second;
  // An unknown method gives -1, which the next check turns into an invalid parameter.
  int64_t base = method == kFileBegin     ? 0
                 : method == kFileCurrent ? int64_t(open.position)
                 : method == kFileEnd     ? int64_t(open.data->size())
                                          : -1;
  if (base < 0) {
    fail(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  int64_t position = base + distance;
  if (position < 0) {
    fail(kErrorNegativeSeek);
    return kInvalidSetFilePointer;
  }
  // Moving past the end is allowed and does not grow the file; a later write or setEndOfFile does.
  open.position = uint64_t(position);
  return open.position;
}

uint32_t Overlay::getFileSize(Handle file, uint32_t* high) {
  auto found = openFiles_.find(file);
  if (found == openFiles_.end()) return machine_.getFileSize(file, high);
  uint64_t size = found->second.data->size();
  if (high != nullptr) *high = uint32_t(size >> 32);
  return uint32_t(size);
}

bool Overlay::setEndOfFile(Handle file) {
  auto found = openFiles_.find(file);
  if (found == openFiles_.end() || !found->second.canWrite) return fail(kErrorAccessDenied);
  OpenFile& open = found->second;
  // Cuts the file at the position, or extends it with zeros when the position lies beyond the end.
  open.data->resize(open.position);
  record_.touchPath(open.path);
  return true;
}

// There is nothing to flush in memory; only the handle's write access is checked, as Windows
// requires it.
bool Overlay::flushFileBuffers(Handle file) {
  auto found = openFiles_.find(file);
  if (found == openFiles_.end() || !found->second.canWrite) return fail(kErrorAccessDenied);
  return true;
}

bool Overlay::closeHandle(Handle handle) {
  auto found = openFiles_.find(handle);
  if (found != openFiles_.end()) {
    // Copied because erasing the entry invalidates found.
    OpenFile open = found->second;
    openFiles_.erase(found);
    auto node = files_.find(open.key);
    // The file is deleted only while the node still has this handle's bytes. If another file was
    // moved over the name meanwhile, the pointers differ and the new file stays.
    if (open.deleteOnClose && node != files_.end() && node->second.data == open.data) {
      node->second.kind = FileFacts::Missing;
      node->second.data.reset();
      record_.touchPath(open.path);
    }
    return true;
  }
  // Handles of processes the overlay stands in for have no counterpart on the machine, so closing
  // one only forgets it.
  if (processes_.erase(handle) != 0) return true;
  return machine_.closeHandle(handle);
}

bool Overlay::holdsFile(const Text& path) {
  Where where = locate(normalised(path));
  return where.place == Where::Held && where.node->kind == FileFacts::File;
}

bool Overlay::movedInto(const Text& path) {
  Where where = locate(normalised(path));
  return where.place == Where::Held && where.node->moved;
}

// Held content is measured from memory and unheld paths on the machine. An absent path gets the
// default facts, whose kind is Missing.
FileFacts Overlay::factsNow(const Text& path) {
  const Text normal = normalised(path);
  Where where = locate(normal);
  if (where.place == Where::Machine) return fileFacts(machine_, normal);
  FileFacts facts;
  if (where.place == Where::Held) {
    if (where.node->kind == FileFacts::File) return factsOfBytes(*where.node->data);
    facts.kind = where.node->kind;
  }
  return facts;
}

}  // namespace mtasetup
