// The fault layer of the test build of the setup library (libmtasetup-faults.so): the same
// library as libmtasetup.so with a wrapper over the embedded platform that the interruption
// tests steer through the environment, the way SQLite's test VFS fails its n-th write. The
// library users run has none of this. The variable selects one mode:
//   MTASETUP_FAULTS=kill-at=N    the process SIGKILLs itself just before its N-th mutating
//                                call of the seam (N counted from 1)
//   MTASETUP_FAULTS=count=FILE   counts the mutating calls and writes the total, in decimal,
//                                to the host file FILE when the library is unloaded
// Mutating calls: everything that changes the machine (files, directories, registry,
// services, processes, LZ32 output). The variable is taken out of the environment when the
// library is loaded, so that the programs the host starts (the service's own executable)
// run without it. Without the variable the library behaves as libmtasetup.so does.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/posix_platform.h"
#include "platform/wrapper.h"

namespace mtasetup {

namespace {

class FaultLayer : public PlatformWrapper {
 public:
  FaultLayer(Platform& machine, long killAt, std::string countFile)
      : PlatformWrapper(machine), killAt_(killAt), countFile_(std::move(countFile)) {}
  ~FaultLayer() override {
    setPlatform(nullptr);
    if (countFile_.empty()) return;
    if (FILE* out = std::fopen(countFile_.c_str(), "w")) {
      std::fprintf(out, "%ld\n", calls_);
      std::fclose(out);
    }
  }

  bool createDirectory(const Text& path) override {
    return tick(), PlatformWrapper::createDirectory(path);
  }
  bool deleteFile(const Text& path) override { return tick(), PlatformWrapper::deleteFile(path); }
  bool removeDirectory(const Text& path) override {
    return tick(), PlatformWrapper::removeDirectory(path);
  }
  bool moveFile(const Text& from, const Text& to) override {
    return tick(), PlatformWrapper::moveFile(from, to);
  }
  bool moveFileEx(const Text& from, const Text& to, uint32_t flags) override {
    return tick(), PlatformWrapper::moveFileEx(from, to, flags);
  }
  Handle createFile(const Text& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                    uint32_t flags) override {
    // Opening an existing file for reading changes nothing.
    if ((access & kGenericWrite) != 0 || disposition != kOpenExisting) tick();
    return PlatformWrapper::createFile(path, access, shareMode, disposition, flags);
  }
  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) override {
    return tick(), PlatformWrapper::writeFile(file, buffer, size, written);
  }
  bool setEndOfFile(Handle file) override { return tick(), PlatformWrapper::setEndOfFile(file); }
  bool flushFileBuffers(Handle file) override {
    return tick(), PlatformWrapper::flushFileBuffers(file);
  }
  int32_t regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                         RegKey* result, uint32_t* disposition) override {
    return tick(),
           PlatformWrapper::regCreateKeyEx(root, path, options, access, result, disposition);
  }
  int32_t regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data,
                        uint32_t size) override {
    return tick(), PlatformWrapper::regSetValueEx(key, name, type, data, size);
  }
  int32_t regDeleteValue(RegKey key, const Text& name) override {
    return tick(), PlatformWrapper::regDeleteValue(key, name);
  }
  int32_t regDeleteKey(RegKey root, const Text& path) override {
    return tick(), PlatformWrapper::regDeleteKey(root, path);
  }
  bool startService(ScHandle service) override {
    return tick(), PlatformWrapper::startService(service);
  }
  bool controlService(ScHandle service, uint32_t control, ServiceStatus* status) override {
    return tick(), PlatformWrapper::controlService(service, control, status);
  }
  ScHandle createService(ScHandle manager, const Text& name, const Text& displayName,
                         uint32_t access, uint32_t startType, const Text& imagePath) override {
    return tick(),
           PlatformWrapper::createService(manager, name, displayName, access, startType, imagePath);
  }
  bool deleteService(ScHandle service) override {
    return tick(), PlatformWrapper::deleteService(service);
  }
  bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                     ProcessInfo* info) override {
    return tick(), PlatformWrapper::createProcess(commandLine, inheritHandles, flags, info);
  }
  int32_t lzOpenFile(const Text& path, uint16_t style) override {
    if ((style & kOfCreate) != 0) tick();
    return PlatformWrapper::lzOpenFile(path, style);
  }
  int32_t lzCopy(int32_t source, int32_t destination) override {
    return tick(), PlatformWrapper::lzCopy(source, destination);
  }

 private:
  void tick() {
    if (++calls_ == killAt_) kill(getpid(), SIGKILL);
  }

  long calls_ = 0;
  long killAt_;
  std::string countFile_;
};

// Installed as the platform of the library when it is loaded, before any export runs.
__attribute__((constructor)) void installFaultLayer() {
  const char* setting = std::getenv("MTASETUP_FAULTS");
  if (setting == nullptr || *setting == 0) return;
  std::string mode = setting;
  unsetenv("MTASETUP_FAULTS");
  long killAt = 0;
  std::string countFile;
  if (mode.rfind("kill-at=", 0) == 0) {
    killAt = std::strtol(mode.c_str() + 8, nullptr, 10);
  } else if (mode.rfind("count=", 0) == 0) {
    countFile = mode.substr(6);
  } else {
    // A mistyped mode must not pass for a run with faults.
    std::fprintf(stderr, "MTASETUP_FAULTS: unknown mode %s\n", mode.c_str());
    kill(getpid(), SIGABRT);
  }
  static FaultLayer layer(PosixPlatform::processMachine(), killAt, countFile);
  setPlatform(&layer);
}

}  // namespace
}  // namespace mtasetup
