// One Windows service of the product: its registry record and its control operations.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mtasetup {

class ServiceRecord {
 public:
  // From known values: touches neither the registry nor the service control manager.
  ServiceRecord(const Text& serviceName, const Text& executablePath, const Text& displayName);
  // From the registry: reads the record below HKEY_LOCAL_MACHINE and opens the service.
  ServiceRecord(const Text& serviceName, const Text& registryPath);
  ~ServiceRecord();
  ServiceRecord(const ServiceRecord&) = delete;
  ServiceRecord& operator=(const ServiceRecord&) = delete;

  bool openService();
  bool queryState(uint32_t& state);
  bool start();
  bool stop(uint32_t seconds);
  bool install(const Text* arguments = nullptr);
  bool upgrade(const Text* arguments = nullptr);
  bool uninstall(bool erase, const Text* arguments = nullptr);

  const Text& serviceName() const { return serviceName_; }
  const Text& registryPath() const { return registryPath_; }
  const Text& executablePath() const { return executablePath_; }
  const Text& displayName() const { return displayName_; }
  const Text& version() const { return version_; }
  bool hasHandle() const { return serviceHandle_ != 0; }
  // True when the last attempt to open the service found no service of that name.
  bool serviceMissing() const { return serviceMissing_; }

 private:
  // Runs the executable with a switch ("\"<exe>\" <switch> [arguments]"); true on exit code 0.
  bool runExecutable(const char16_t* switchText, const Text* arguments);

  Text serviceName_;
  Text registryPath_;
  Text executablePath_;
  Text displayName_;
  Text version_;
  ScHandle serviceHandle_ = 0;
  bool serviceMissing_ = false;
};

}  // namespace mtasetup
