// The contract suite's machine in the Windows build: the real API. Under Wine each run of
// the suite has a prefix of its own; each test gets a new, empty folder in it.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "contract/contract_machine.h"
#include "wine/wine_support.h"

namespace mtasetup {
namespace contract {

namespace {

Text toText(const std::wstring& text) { return Text(text.begin(), text.end()); }

// Deletes a folder with everything in it; what cannot be deleted stays.
void deleteTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        deleteTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

class Win32Machine : public ContractMachine {
 public:
  Win32Machine() : dir_(wine::makeTempDir()) {}
  ~Win32Machine() override {
    if (!dir_.empty()) deleteTree(dir_);
  }
  Platform& platform() override { return defaultPlatform(); }
  Text scratchFolder() override { return toText(dir_); }
  Text exitCommand(int code) override { return child(u"exit", code); }
  Text sleepCommand(int seconds) override { return child(u"sleep", seconds); }
  Text mutexHolderCommand(const Text& name, const Text& marker, int seconds) override {
    std::string digits = std::to_string(seconds);
    std::wstring program = wine::buildDir() + L"\\tests\\contract\\contract_mutex_child.exe";
    return u"\"" + toText(program) + u"\" " + name + u" \"" + marker + u"\" " +
           Text(digits.begin(), digits.end());
  }

 private:
  // The child program of the Windows tests, built beside them.
  static Text child(const Text& mode, int number) {
    std::wstring program = wine::buildDir() + L"\\tests\\wine\\wine_child.exe";
    std::string digits = std::to_string(number);
    return u"\"" + toText(program) + u"\" " + mode + u" " + Text(digits.begin(), digits.end());
  }

  std::wstring dir_;
};

}  // namespace

std::unique_ptr<ContractMachine> makeContractMachine() { return std::make_unique<Win32Machine>(); }

}  // namespace contract
}  // namespace mtasetup
