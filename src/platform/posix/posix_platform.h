// The embedded platform: a Windows machine kept in a folder (the root).
//
// The root holds drive_c/ (drive C:), the registry database (registry.db), the drive map
// (drives), the gate of the share modes (locks/gate), the exit files of running children
// (exit/) and the shared state of the emulated service manager.
//
// Drives: C: is <root>/drive_c and Z: is the host's /, both fixed. The text file
// <root>/drives maps more letters, or changes these two, one line each:
//     D: /srv/data              a fixed drive on a host folder
//     E: cdrom /srv/image       TYPE is fixed, removable, remote, cdrom or ramdisk
//     Z: none                   the letter is not mapped (GetDriveType gives 1)
// Lines starting with # are comments. mapDrive() rewrites the file; every platform on the
// root sees a change at its next call.
//
// Each area of the seam is implemented in a file of its own, posix_<area>.cpp; the state an
// area keeps is a member of its own type here, defined beside the area.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"

namespace mtasetup {

namespace posix {
class DriveMap;       // posix_drives.h
class Gate;           // posix_share.h
class HandleTable;    // posix_handles.h
class FindTable;      // posix_find.h
struct RegistryArea;  // posix_registry.h
struct ServiceArea;   // posix_services.h
struct LzArea;        // posix_lz.h
}  // namespace posix

class PosixPlatform : public Platform {
 public:
  // rootDir: the folder of the machine. Set up on first use as a new Windows machine is.
  explicit PosixPlatform(std::string rootDir);
  ~PosixPlatform() override;

  const std::string& root() const { return root_; }

  // The root for this process: MTASETUP_ROOT, else $XDG_DATA_HOME/mtasetup, else
  // ~/.local/share/mtasetup.
  static std::string defaultRoot();
  // The machine of this process, on defaultRoot(); defaultPlatform() is this machine.
  static PosixPlatform& processMachine();

  // Maps a Windows path to the host path behind it. Existing components are found
  // whatever their case; components that do not exist are kept as given. False with the
  // Win32 error (3 for an unknown drive or a missing parent folder, 123 for a bad name).
  // *found, when given, is false only when the lookup has just seen the last name missing
  // (ENOENT) in every case, in a folder that is there. *seen, when given, says what lstat
  // of the host path gave during the lookup, for a caller that holds the gate throughout
  // and need not ask again.
  struct Seen {
    enum State { kUnknown, kMissing, kPresent } state = kUnknown;
    struct stat st = {};      // kPresent: lstat of the host path
    bool remembered = false;  // st as this process made the file: its size and times may be old
    // In: the caller serves the gate's memory file (posix_files.h) from memory; for any
    // other it is written out first. Out: the name is that file (kPresent, st its own).
    bool takesMemory = false;
    bool inMemory = false;
    // The same for the gate's nameless file (posix_files.h).
    bool takesNameless = false;
    bool nameless = false;
    // In: the caller moves the nameless file, and its spot is free for it (kMissing); for
    // any other the file is put at its own name first.
    bool takesSpot = false;
  };
  // takesParked: a create, for which a deleted file parked at the name (posix_share.h) is
  // missing and stays for it to take; for any other caller it is put away first.
  bool resolvePath(const Text& windowsPath, std::string* hostPath, uint32_t* error,
                   bool* found = nullptr, Seen* seen = nullptr, bool takesParked = false);

  // Maps a drive letter to a host folder with a GetDriveType type (kDriveFixed,
  // kDriveRemovable, ...), or removes the mapping when hostFolder is empty. False when the
  // drive map cannot be written.
  bool mapDrive(char16_t letter, const std::string& hostFolder, uint32_t type);
  // The host folder and drive type behind a letter; false for an unmapped letter.
  bool driveOf(char16_t letter, std::string* hostFolder, uint32_t* type);

  // Creates the root as a new Windows machine has it (drive C: with "C:\Program
  // Files\Common Files"); done once per platform object, before the first file or registry
  // access. The registry's part is done when the registry database is first created.
  void ensureSetUp();

  // Every operation of the seam; each area's are defined in its own file,
  // posix_<area>.cpp (the area is the first column of platform/operations.def).
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  Result name parameters override;
#include "platform/operations.def"
#undef MTASETUP_OPERATION

  // How every operation fails: code becomes the last error, through setLastError (which a
  // layer deriving from the machine may watch), and the operation gives its failure value,
  // false unless another is given. failWithErrno takes the code from the errno of the host
  // call that has just failed.
  template <typename Result = bool>
  Result failWith(uint32_t code, Result failure = Result()) {
    setLastError(code);
    return failure;
  }
  template <typename Result = bool>
  Result failWithErrno(posix::ErrnoContext context, Result failure = Result()) {
    return failWith(posix::win32Error(errno, context), failure);
  }

  // The state of the areas, for their own files.
  posix::Gate& gate() { return *gate_; }  // taken by every change of a name
  std::shared_ptr<posix::Gate> gateShared() { return gate_; }
  posix::HandleTable& handles() { return *handles_; }
  posix::FindTable& finds() { return *finds_; }
  posix::RegistryArea& registry() { return *registry_; }
  posix::ServiceArea& services() { return *services_; }
  posix::LzArea& lz() { return *lz_; }

  // Where the nameless file made at host may stand until it is moved (posix_files.h): the
  // name last found missing under the hold by a lookup that makes nothing, when it is in the
  // same folder, is still missing, and is no program's. *folded: its last name folded;
  // hostFolded: host's. Taken once.
  bool takeSpot(const std::string& host, const std::string& hostFolded, std::string* spot,
                std::string* folded);
  // Under the hold: host was found missing by a lookup that makes nothing.
  void noteMissing(const std::string& host);

 private:
  // resolvePath without regard to a parked file.
  bool lookUpPath(const Text& windowsPath, std::string* hostPath, uint32_t* error, bool* found,
                  Seen* seen);
  // The last name a lookup under the hold found missing, for takeSpot.
  struct MissingName {
    std::mutex mutex;
    uint64_t lease = 0;
    uint64_t drives = 0;
    std::string host;
  };
  MissingName missing_;
  // The host spelling of a path as written depends on its text and the drive map alone.
  // While this process holds the machine unbroken the map changes only through this process
  // (DriveMap::version), so lookUpPath keeps the last few paths it has spelt: the several
  // calls a placement makes on one name convert it once.
  struct WrittenPath {
    Text path;            // as the caller wrote it; empty: none
    std::string exact;    // the host path as written
    size_t last = 0;      // where its last name starts
    size_t textLast = 0;  // where it starts in path; 0: path does not end in a plain name
    std::string key;      // the last name as the folder cache compares it (posix::foldedName)
    bool keyed = false;   // false: the last name does not fold, and the cache cannot answer
  };
  struct WrittenPaths {
    std::mutex mutex;
    uint64_t lease = 0;
    uint64_t drives = 0;
    size_t next = 0;
    WrittenPath paths[8];
  };
  std::string root_;
  std::once_flag setUpOnce_;
  WrittenPaths written_;
  std::unique_ptr<posix::DriveMap> drives_;
  // The gate before the handles: files closed when the handles go still take it.
  std::shared_ptr<posix::Gate> gate_;  // shared by the process's platforms of the root
  std::unique_ptr<posix::HandleTable> handles_;
  std::unique_ptr<posix::FindTable> finds_;
  std::unique_ptr<posix::RegistryArea> registry_;
  std::unique_ptr<posix::ServiceArea> services_;
  std::unique_ptr<posix::LzArea> lz_;
};

}  // namespace mtasetup
