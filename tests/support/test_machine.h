// A fresh machine for one test, installed as platform() for the test's lifetime.
//
// On the embedded platform it is a new PosixPlatform in its own mkdtemp root (drive C: is
// <root>/drive_c), removed with everything in it at the end. On Windows (Wine) it is the
// real platform with a folder of its own on drive C:, removed at the end.
//
//   TestMachine machine;
//   Text dir = machine.folder() + u"\\sub";      // e.g. C:\t1
//   FakePlatform fake(machine.platform());        // to break or script single calls
//   ScopedPlatform use(fake);                     // ... restored when it goes
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace mtasetup {

class TestMachine {
 public:
  TestMachine();
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  Platform& platform() { return *platform_; }
  // An empty folder of this test on drive C:, as a Windows path without a trailing
  // backslash.
  const Text& folder() const { return folder_; }
  // A registry key path of this test below HKEY_LOCAL_MACHINE, not yet created; it and
  // everything below it are removed at the end.
  const Text& registryPath() const { return registryPath_; }
  // The host path behind a Windows path of this machine (the path itself on Windows).
  std::string hostPath(const Text& windowsPath);
  // Creates (or empties) a file through the seam and writes bytes into it; false on any
  // failure. Calls the machine itself, so a FakePlatform on top does not count them.
  bool makeFile(const Text& path, const std::string& bytes = std::string());
  // Puts a copy of the test program (tests/support/test_program.cpp) at path: run as
  // "path CODE [OUTFILE ARGS...]", it exits with CODE and writes ARGS, one a line, into the
  // Windows file OUTFILE. False when it could not be copied.
  bool installProgram(const Text& path);

 private:
  struct Backend;
  std::unique_ptr<Backend> backend_;
  Platform* platform_ = nullptr;
  Platform* previous_ = nullptr;
  Text folder_;
  Text registryPath_;
};

// Windows path to UTF-8 and back, for messages and host paths in tests.
std::string toUtf8(const Text& text);
Text fromUtf8(const std::string& text);

}  // namespace mtasetup
