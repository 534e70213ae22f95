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
    if (!outside_.empty()) deleteTree(outside_);
  }
  Platform& platform() override { return defaultPlatform(); }
  Text scratchFolder() override { return toText(dir_); }
  Text exitCommand(int code) override { return child(u"exit", code); }
  Text sleepCommand(int seconds) override { return child(u"sleep", seconds); }
  // A link as Windows makes it, to a file beside the test's folder. Wine's
  // CreateSymbolicLinkW reports success and makes nothing (and Wine takes a link of the
  // host for the file it leads to, deleting that file through it), so there is no link to
  // be had under Wine.
  Text plantLinkOutside(const Text& link, const std::string& content) override {
    outside_ = dir_ + L"-outside";
    if (!CreateDirectoryW(outside_.c_str(), nullptr)) return Text();
    const std::wstring target = outside_ + L"\\canary";
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Text();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    const std::wstring linkWide(link.begin(), link.end());
    constexpr DWORD kAllowUnprivileged = 0x2;
    if (!CreateSymbolicLinkW(linkWide.c_str(), target.c_str(), kAllowUnprivileged)) return Text();
    const DWORD attributes = GetFileAttributesW(linkWide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      return Text();
    return Text(target.begin(), target.end());
  }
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
  std::wstring outside_;
};

}  // namespace

std::unique_ptr<ContractMachine> makeContractMachine() { return std::make_unique<Win32Machine>(); }

}  // namespace contract
}  // namespace mtasetup
