// The machine a contract test runs on. The same test sources run against the embedded
// platform (a fresh root in a temporary folder) and, in the Windows build, against the real
// API under Wine (a fresh WINEPREFIX); each backend links its own makeContractMachine.
// Test bodies reach the machine only through the seam.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace mtasetup {
namespace contract {

class ContractMachine {
 public:
  virtual ~ContractMachine() = default;
  virtual Platform& platform() = 0;
  // A Windows folder that exists and is empty, for this test's files (no trailing backslash).
  virtual Text scratchFolder() = 0;
  // A command line of a program that exits with the given code at once.
  virtual Text exitCommand(int code) = 0;
  // A command line of a program that runs for about the given number of seconds.
  virtual Text sleepCommand(int seconds) = 0;
  // Puts a symbolic link at the Windows path link (which must not exist) to a new file
  // outside the machine that holds content, and gives that file's path as the machine sees
  // it; the empty text when this machine cannot make links.
  virtual Text plantLinkOutside(const Text& link, const std::string& content) = 0;
  // A command line of a program that takes the named mutex, makes the file marker once it
  // holds it, runs for about the given number of seconds and dies without releasing it.
  virtual Text mutexHolderCommand(const Text& name, const Text& marker, int seconds) = 0;
};

std::unique_ptr<ContractMachine> makeContractMachine();

}  // namespace contract
}  // namespace mtasetup
