// The Windows test machine: the real platform, with a folder of this test on drive C:.
#include <process.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/test_machine.h"

namespace mtasetup {

struct TestMachine::Backend {};

namespace {

// Deletes a folder and all it holds through the seam (no shell, no C runtime paths).
void removeAll(Platform& p, const Text& path) {
  FindData entry;
  FindHandle find = p.findFirstFile(path + u"\\*", &entry);
  if (find != kInvalidHandle) {
    do {
      if (entry.name == u"." || entry.name == u"..") continue;
      const Text child = path + u"\\" + entry.name;
      if ((entry.attributes & kFileAttributeDirectory) != 0) {
        removeAll(p, child);
      } else {
        p.deleteFile(child);
      }
    } while (p.findNextFile(find, &entry));
    p.findClose(find);
  }
  p.removeDirectory(path);
}

// Deletes a registry key and everything below it.
void removeKey(Platform& p, const Text& path) {
  RegKey key = 0;
  if (p.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &key) != 0) return;
  std::vector<Text> children;
  Text child;
  for (uint32_t i = 0; p.regEnumKey(key, i, &child) == 0; ++i) children.push_back(child);
  p.regCloseKey(key);
  for (const Text& name : children) removeKey(p, path + u"\\" + name);
  p.regDeleteKey(kHKeyLocalMachine, path);
}

}  // namespace

TestMachine::TestMachine() : backend_(std::make_unique<Backend>()) {
  platform_ = &defaultPlatform();
  previous_ = &mtasetup::platform();
  setPlatform(platform_);
  static std::atomic<unsigned> serial{0};
  // A name no other run uses: the process id, the clock and a serial.
  const SystemTime now = platform_->systemTimeUtc();
  char name[64];
  std::snprintf(name, sizeof name, "C:\\mtasetup-test-%d-%02u%02u%02u%03u-%u", _getpid(), now.hour,
                now.minute, now.second, now.milliseconds, serial++);
  for (const char* c = name; *c != 0; ++c) folder_.push_back(static_cast<char16_t>(*c));
  platform_->createDirectory(folder_);
  registryPath_ = u"Software\\MtaSetupTest\\" + folder_.substr(3);
}

TestMachine::~TestMachine() {
  removeAll(*platform_, folder_);
  removeKey(*platform_, registryPath_);
  setPlatform(previous_);
}

bool TestMachine::installProgram(const Text& path) {
  namespace fs = std::filesystem;
  // The build runs on Linux and the tests under Wine, whose drive Z: is the host's root.
  const fs::path source = fs::u8path(std::string("Z:") + MTASETUP_TEST_PROGRAM);
  std::error_code error;
  fs::copy_file(source, fs::path(std::u16string(path)), fs::copy_options::overwrite_existing,
                error);
  return !error;
}

std::string TestMachine::hostPath(const Text& windowsPath) { return toUtf8(windowsPath); }

}  // namespace mtasetup
