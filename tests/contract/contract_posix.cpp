// The contract suite's machine on the embedded platform: a fresh root per test.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "contract/contract_machine.h"
#include "platform/posix/posix_platform.h"

namespace mtasetup {
namespace contract {

namespace {
// Gives each contract test an embedded platform on a new temporary folder and removes that folder
// afterwards. Programs and files of the host are named through drive Z:, with slashes turned into
// backslashes. Files that must lie outside the machine go into a sibling folder, removed along
// with the root.
class PosixMachine : public ContractMachine {
 public:
  PosixMachine() {
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/mtasetup-contract-XXXXXX";
    root_ = mkdtemp(pattern);
    platform_ = std::make_unique<PosixPlatform>(root_);
    platform_->createDirectory(u"C:\\scratch");
  }
  ~PosixMachine() override {
    // The platform goes first, while its root still exists.
    platform_.reset();
    std::error_code ignored;
    // The error_code form does not throw, which a destructor must not do; a missing outside folder
    // is no error.
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove_all(outside(), ignored);
  }
  Platform& platform() override { return *platform_; }
  Text scratchFolder() override { return u"C:\\scratch"; }
  Text exitCommand(int code) override { return u"Z:\\bin\\sh -c \"exit " + asText(code) + u"\""; }
  Text sleepCommand(int seconds) override { return u"Z:\\bin\\sleep " + asText(seconds); }
  Text plantLinkOutside(const Text& link, const std::string& content) override {
    std::string host;
    uint32_t error = 0;
    if (!platform_->resolvePath(link, &host, &error)) return Text();
    std::filesystem::create_directories(outside());
    const std::string target = outside() + "/canary";
    // The temporary stream closes at the end of the statement, so the content is written before
    // the link is made.
    std::ofstream(target, std::ios::binary) << content;
    if (symlink(target.c_str(), host.c_str()) != 0) return Text();
    // Drive Z: is the host's root.
    Text windows = u"Z:";
    for (char c : target) windows.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return windows;
  }
  Text mutexHolderCommand(const Text& name, const Text& marker, int seconds) override {
    // Built beside the suite; drive Z: is the host's root.
    const char* build = std::getenv("MTASETUP_BUILD_DIR");
    std::string host =
        std::string(build != nullptr ? build : ".") + "/tests/contract/contract_mutex_child";
    Text program = u"Z:";
    for (char c : host) program.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    // The name stands unquoted, so it must not contain blanks.
    return u"\"" + program + u"\" " + name + u" \"" + marker + u"\" " + asText(seconds);
  }

 private:
  static Text asText(int n) {
    std::string s = std::to_string(n);
    return Text(s.begin(), s.end());
  }
  // Beside the machine's root, not in it.
  std::string outside() const { return root_ + "-outside"; }

  std::string root_;
  std::unique_ptr<PosixPlatform> platform_;
};
}  // namespace

std::unique_ptr<ContractMachine> makeContractMachine() { return std::make_unique<PosixMachine>(); }

}  // namespace contract
}  // namespace mtasetup
