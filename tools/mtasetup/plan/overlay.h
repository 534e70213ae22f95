// The planning overlay: a machine above the real one that lets every read through and
// keeps every change to itself. Files, folders, registry keys and values and services
// that the action changes live here, in memory, and are consulted before the machine
// below for every later read, so that the action sees its own changes (it makes a folder
// and then looks for it, writes ~buf0001.tmp and expands it, moves the result into place,
// writes a registry value and reads it back). Programs are not run and services are not
// touched: what they would do is assumed, and each assumption is written in the record.
//
// Nothing here writes to the machine below. To learn whether a change would be allowed
// (a read-only or running file, a file open elsewhere, a key without write access), the
// overlay opens what already exists with the access the change needs, never creating,
// truncating or writing it.
//
// The member functions are the seam's operations, with the seam's contracts; PlanLayer
// (plan_layer.h) hands every stateful operation here.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine_changes.h"
#include "plan_record.h"
#include "platform/platform.h"

namespace mtasetup {

class Overlay {
 public:
  Overlay(Platform& machine, PlanRecord& record);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // What the overlay changed, against the machine below.
  MachineChanges changes();
  // The path as the overlay sees it now.
  FileFacts factsNow(const Text& path);
  // Whether the overlay holds a file at this path (the install log, once opened).
  bool holdsFile(const Text& path);
  // Whether the file at this path got its content from a move (a replaced file).
  bool movedInto(const Text& path);
  // Why the last placement that failed could not put its file in place, if known.
  std::string lastRefusal(Text* path) const;

  // ---- files
  uint32_t getFileAttributes(const Text& path);
  uint32_t getDriveType(const Text& root);
  bool createDirectory(const Text& path);
  bool deleteFile(const Text& path);
  bool removeDirectory(const Text& path);
  bool moveFile(const Text& from, const Text& to);
  bool moveFileEx(const Text& from, const Text& to, uint32_t flags);
  FindHandle findFirstFile(const Text& pattern, FindData* data);
  bool findNextFile(FindHandle find, FindData* data);
  bool findClose(FindHandle find);
  Handle createFile(const Text& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                    uint32_t flagsAndAttributes);
  bool readFile(Handle file, void* buffer, uint32_t size, uint32_t* read);
  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written);
  uint64_t setFilePointer(Handle file, int64_t distance, uint32_t method);
  uint32_t getFileSize(Handle file, uint32_t* high);
  bool setEndOfFile(Handle file);
  bool flushFileBuffers(Handle file);
  bool closeHandle(Handle handle);

  // ---- registry
  int32_t regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                       RegKey* result);
  int32_t regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                         RegKey* result, uint32_t* disposition);
  int32_t regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                          uint32_t* size);
  int32_t regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data,
                        uint32_t size);
  int32_t regDeleteValue(RegKey key, const Text& name);
  int32_t regDeleteKey(RegKey root, const Text& path);
  int32_t regEnumKey(RegKey key, uint32_t index, Text* name);
  int32_t regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type, std::string* data);
  int32_t regCloseKey(RegKey key);

  // ---- services
  ScHandle openSCManager(uint32_t access);
  ScHandle openService(ScHandle manager, const Text& name, uint32_t access);
  bool closeServiceHandle(ScHandle handle);
  bool startService(ScHandle service);
  bool controlService(ScHandle service, uint32_t control, ServiceStatus* status);
  bool queryServiceStatus(ScHandle service, ServiceStatus* status);
  bool getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer, uint32_t* units);
  ScHandle createService(ScHandle manager, const Text& name, const Text& displayName,
                         uint32_t access, uint32_t startType, const Text& imagePath);
  bool deleteService(ScHandle service);

  // ---- processes
  bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                     ProcessInfo* info);
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds);
  bool getExitCodeProcess(Handle process, uint32_t* exitCode);

  // ---- LZ32 and file versions, over the overlay's own files
  int32_t lzOpenFile(const Text& path, uint16_t style);
  int32_t lzCopy(int32_t source, int32_t destination);
  void lzClose(int32_t handle);
  uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle);
  bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data);
  bool verQueryValue(const void* block, const Text& subBlock, const void** value, uint32_t* length);

 private:
  using Bytes = std::vector<uint8_t>;

  // ---- files
  struct FileNode {
    FileFacts::Kind kind = FileFacts::Missing;
    Text path;  // as the action first spelled it, normalised
    std::shared_ptr<Bytes> data;
    uint32_t attributes = 0;
    bool moved = false;  // its content came by a move
  };
  struct OpenFile {
    Text key;
    Text path;
    std::shared_ptr<Bytes> data;
    uint64_t position = 0;
    bool canRead = false;
    bool canWrite = false;
    bool canDelete = false;
    uint32_t share = 0;
    bool deleteOnClose = false;
  };
  struct Listing {
    std::vector<FindData> entries;
    size_t next = 0;
  };
  // Where a path stands: held here, known to be absent here (a parent is gone or was made
  // here), or up to the machine below.
  struct Where {
    enum Place { Held, Absent, Machine } place = Machine;
    FileNode* node = nullptr;
    bool parentMissing = false;
  };
  struct Existing {
    FileFacts::Kind kind = FileFacts::Missing;
    bool onMachine = false;
    uint32_t attributes = 0;
    uint32_t error = 0;  // why it is missing
  };

  Where locate(const Text& path);
  Existing existing(const Text& path, Where* where);
  bool parentIsFolder(const Text& path);
  FileNode& hold(const Text& path);
  bool shareConflict(const Text& key, bool read, bool write, bool remove, uint32_t share);
  bool inUseWithoutDeleteSharing(const Text& key);
  // Whether the machine would let its file at path be deleted or replaced: kErrorSuccess
  // or the error it would give.
  uint32_t replaceDenied(const Text& path, bool asTarget);
  bool loadFromMachine(const Text& path, Bytes* out);
  bool listFolder(const Text& folder, std::vector<FindData>* entries, uint32_t* error);
  bool fail(uint32_t code);
  Handle newHandle() { return next_ += 2; }
  void refuse(const Text& path, uint32_t error, const char* why);

  // ---- registry
  struct ValueNode {
    Text name;
    bool deleted = false;
    uint32_t type = 0;
    std::string data;
  };
  struct KeyNode {
    enum State { Unchanged, Made, Removed } state = Unchanged;
    Text path;  // below the root, as first spelled
    std::map<Text, ValueNode> values;
  };
  struct OpenKey {
    RegKey root;
    Text path;
    RegKey machineKey = 0;  // the machine's key behind it, when it has one
    uint32_t access = 0;
  };
  bool resolveKey(RegKey root, const Text& path, RegKey* base, Text* full);
  KeyNode* keyNode(RegKey root, const Text& path);
  // Whether the key exists: here, or below; 0 when it does, else the error.
  int32_t keyExists(RegKey root, const Text& path);
  std::vector<Text> mergedSubKeys(const OpenKey& key);
  std::vector<ValueNode> mergedValues(const OpenKey& key);

  // ---- services
  struct ServiceNode {
    Text name;
    bool exists = true;
    uint32_t state = kServiceStopped;
    Text displayName;
  };
  struct OpenService {
    bool manager = false;
    Text key;  // the service's folded name
    Text name;
    ScHandle machine = 0;  // the machine's handle behind it, when it has one
  };
  ServiceNode* serviceNode(const Text& name);
  uint32_t currentState(const OpenService& service, bool* exists);
  ServiceNode& changeService(const OpenService& service);
  void assumeSwitch(const Text& commandLine, int assumption);

  // ---- LZ32
  struct LzFile {
    Handle file = kInvalidHandle;
    bool compressed = false;
  };
  bool versionBlock(const Text& path, Bytes* block, uint32_t* error);
  // Everything from the file's position to its end.
  bool readRest(Handle file, Bytes* out);

  Platform& machine_;
  PlanRecord& record_;
  Handle next_ = 0x6F000001 - 2;  // odd: the machines' own handles are even
  std::map<Text, FileNode> files_;
  std::map<Handle, OpenFile> openFiles_;
  std::map<FindHandle, Listing> listings_;
  std::map<Text, KeyNode> keys_;
  std::map<RegKey, OpenKey> openKeys_;
  std::map<Text, ServiceNode> services_;
  std::map<ScHandle, OpenService> openServices_;
  std::map<Handle, bool> processes_;
  std::map<int32_t, LzFile> lzFiles_;
  Text refusedPath_;
  std::string refusedWhy_;
  // The programs of the services assumed stopped (folded paths): no longer running.
  std::set<Text> stoppedImages_;
};

}  // namespace mtasetup
