#include "support/test_machine.h"

#include "platform/common/utf8.h"

namespace mtasetup {

bool TestMachine::makeFile(const Text& path, const std::string& bytes) {
  Platform& p = platform();
  const Handle file = p.createFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  if (file == kInvalidHandle) return false;
  uint32_t written = 0;
  const bool ok = bytes.empty() ||
                  (p.writeFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
                   written == bytes.size());
  return p.closeHandle(file) && ok;
}

std::string toUtf8(const Text& text) { return textToUtf8Lossy(text); }

Text fromUtf8(const std::string& text) { return utf8ToTextLossy(text); }

}  // namespace mtasetup
