// The embedded platform's test machine: a new PosixPlatform in a mkdtemp root.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/posix/posix_platform.h"
#include "support/test_machine.h"

namespace mtasetup {

struct TestMachine::Backend {
  std::string root;
  std::unique_ptr<PosixPlatform> machine;
};

namespace {

std::string makeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/mtasetup-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TestMachine::TestMachine() : backend_(std::make_unique<Backend>()) {
  backend_->root = makeRoot();
  backend_->machine = std::make_unique<PosixPlatform>(backend_->root);
  platform_ = backend_->machine.get();
  previous_ = &mtasetup::platform();
  setPlatform(platform_);
  folder_ = u"C:\\t";
  registryPath_ = u"Software\\MtaSetupTest";
  platform_->createDirectory(folder_);
}

TestMachine::~TestMachine() {
  setPlatform(previous_);
  backend_->machine.reset();
  std::error_code ignored;
  std::filesystem::remove_all(backend_->root, ignored);
}

bool TestMachine::installProgram(const Text& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target = hostPath(path);
  fs::copy_file(MTASETUP_TEST_PROGRAM, target, fs::copy_options::overwrite_existing, error);
  if (error) return false;
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  error);
  return !error;
}

std::string TestMachine::hostPath(const Text& windowsPath) {
  std::string host;
  uint32_t error = 0;
  if (backend_->machine->resolvePath(windowsPath, &host, &error)) return host;
  // Not resolvable (a missing parent): map drive C: by hand, keeping the case given.
  host = backend_->root + "/drive_c";
  for (char c : toUtf8(windowsPath.size() > 2 ? windowsPath.substr(2) : Text())) {
    host.push_back(c == '\\' ? '/' : c);
  }
  return host;
}

}  // namespace mtasetup
