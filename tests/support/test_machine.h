// A fresh machine for one test, installed as platform() for the test's lifetime; every suite
// that needs a machine of the build's backend uses this one.
//
// On the embedded platform it is a new PosixPlatform in its own mkdtemp root (drive C: is
// <root>/drive_c), removed with everything in it at the end. On Windows (Wine) it is the
// real platform with a folder of its own on drive C:, removed at the end with the registry
// key of the test. Either way a service the stand-in MTA left running is ended first.
//
//   TestMachine machine;
//   Text dir = machine.folder() + u"\\sub";      // e.g. C:\t
//   FakePlatform fake(machine.platform());        // to break or script single calls
//   ScopedPlatform use(fake);                     // ... restored when it goes
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "support/test_text.h"

namespace mtasetup {

class PosixPlatform;
class TestMachine;

// A layer that a suite puts over every machine (the planning layer, say): installed above
// the machine's platform once the machine is set up, dropped first when it goes.
class TestLayer : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
};

class TestMachine {
 public:
  enum class Start {
    withFolder,  // the test's folder exists
    untouched,   // nothing is made; on the embedded platform not even drive C: is set up
  };
  explicit TestMachine(Start start = Start::withFolder);
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  Platform& platform();
  // An empty folder of this test on drive C:, as a Windows path without a trailing
  // backslash; empty when the machine started untouched.
  const Text& folder() const { return folder_; }
  // A registry key path of this test below HKEY_LOCAL_MACHINE, not yet created; it and
  // everything below it are removed at the end.
  const Text& registryPath() const { return registryPath_; }
  // The host path behind a Windows path of this machine (the path itself on Windows).
  std::string hostPath(const Text& windowsPath);
  // Creates (or empties) a file through the seam and writes bytes into it; false on any
  // failure. Calls the machine itself, so a FakePlatform on top does not count them.
  bool makeFile(const Text& path, const std::string& bytes = std::string());

  // ---- programs the tests run on the machine
  // Puts a copy of the test program (tests/support/test_program.cpp) at path: run as
  // "path CODE [OUTFILE ARGS...]", it exits with CODE and writes ARGS, one a line, into the
  // Windows file OUTFILE. False when it could not be copied.
  bool installProgram(const Text& path);
  // A command line of a program that exits with the given code at once.
  Text exitCommand(int code);
  // A command line of a program that runs for about the given number of seconds.
  Text sleepCommand(int seconds);
  // A command line of a program that takes the named mutex, makes the file marker once it
  // holds it, runs for about the given number of seconds and dies without releasing it.
  Text mutexHolderCommand(const Text& name, const Text& marker, int seconds);
  // Puts a symbolic link at the Windows path link (which must not exist) to a new file
  // outside the machine that holds content, and gives that file's path as the machine sees
  // it; the empty text when this machine cannot make links.
  Text plantLinkOutside(const Text& link, const std::string& content);

  // ---- the stand-in MTA service (tools/mta-standin)
  // Places the stand-in as "C:\Program Files\VORNEX\zantor.exe" and returns that path.
  Text placeStandin();
  // Ends the service's process, if one runs, and waits until it is gone (on Windows the
  // service is deleted too). A stopped service's process may still be on its way out: it
  // gets a moment before it is killed.
  void killService(const Text& name = kStandinService);
  static constexpr const char16_t* kStandinService = u"vornex.zantor";

  // ---- the embedded platform only
  PosixPlatform& posix();
  // The machine's root folder on the host.
  const std::string& root() const;
  // The host path of a file of the root, given relative to it ("drive_c/x.txt").
  std::string inRoot(const std::string& relative) const { return root() + "/" + relative; }
  // Drops the machine's platform object, so that a process forked now inherits none of its
  // descriptors; the next call of platform() or posix() makes a new one over the same root.
  // Only while nothing is installed above the machine.
  void closePlatform();

  // ---- a layer over every machine of the test program (set once, before the tests run)
  using Layer = std::function<std::unique_ptr<TestLayer>(TestMachine&)>;
  static void layerEveryMachine(Layer layer);

 private:
  void putLayerOn();
  void takeLayerOff();

  struct Backend;
  std::unique_ptr<Backend> backend_;
  std::optional<ScopedPlatform> use_;
  std::unique_ptr<TestLayer> layer_;
  std::optional<ScopedPlatform> useLayer_;
  Text folder_;
  Text registryPath_;
};

}  // namespace mtasetup
