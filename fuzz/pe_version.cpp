// The PE version reader over any bytes: the version resource found in memory, the same
// through the embedded platform's version calls (also into a buffer cut short), and the
// input taken as a version block of its own.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "package/zip_file.h"
#include "platform/common/pe_version.h"

namespace mtasetup::fuzzing {
namespace {

using Bytes = std::vector<uint8_t>;

// The fixed part of a block, checked to lie inside it.
bool fixedPart(const Bytes& block, pe::FixedVersion* version) {
  const uint8_t* info = nullptr;
  if (!pe::findFixedFileInfo(block.data(), block.size(), &info)) return false;
  FUZZ_CHECK(info >= block.data() &&
             size_t(info - block.data()) + pe::kFixedFileInfoSize <= block.size());
  *version = pe::fixedVersionOf(info);
  return true;
}

Text versionText(const pe::FixedVersion& v) {
  const uint32_t parts[4] = {v.fileVersionMS >> 16, v.fileVersionMS & 0xFFFF, v.fileVersionLS >> 16,
                             v.fileVersionLS & 0xFFFF};
  std::string text;
  for (int i = 0; i < 4; ++i) text += (i > 0 ? "." : "") + std::to_string(parts[i]);
  return Text(text.begin(), text.end());
}

}  // namespace
}  // namespace mtasetup::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mtasetup;
  using namespace mtasetup::fuzzing;
  // The input as a version block: whatever its length says, nothing outside it is read.
  {
    Bytes block(data, data + size);
    pe::FixedVersion ignored;
    fixedPart(block, &ignored);
  }

  ScratchMachine& scratch = scratchMachine();
  PosixPlatform& machine = scratch.machine();
  pe::MemorySource source(data, size);
  Bytes block;
  const uint32_t error = pe::readVersionResource(source, &block);
  if (error == 0) FUZZ_CHECK(!block.empty() && block.size() <= pe::kMaxVersionBlock);
  if (error != 0) block.clear();  // what a failed search leaves there means nothing
  pe::FixedVersion fixed;
  const bool haveFixed = error == 0 && fixedPart(block, &fixed);

  // The same file through the platform, as file placement asks for its version.
  const Text path = scratch.putFile("image.exe", data, size);
  uint32_t handle = 7;
  const uint32_t infoSize = machine.getFileVersionInfoSize(path, &handle);
  FUZZ_CHECK(handle == 0);
  // Room for twice the resource and four bytes, as the system asks for.
  FUZZ_CHECK(infoSize == (block.empty() ? 0 : block.size() * 2 + 4));
  if (infoSize == 0) FUZZ_CHECK(machine.getLastError() == error);
  if (infoSize != 0) {
    // Whole, and cut short: a query of the cut block stays inside the cut buffer.
    const uint32_t resource = uint32_t(block.size());
    for (uint32_t given : {infoSize, resource, resource / 2, uint32_t(2), uint32_t(1)}) {
      if (given == 0) continue;
      Bytes buffer(given);
      FUZZ_CHECK(machine.getFileVersionInfo(path, 0, given, buffer.data()));
      const void* value = nullptr;
      uint32_t length = 0;
      // A block of one byte has no length of its own to bound the query.
      if (given < 2) continue;
      const bool found = machine.verQueryValue(buffer.data(), u"\\", &value, &length);
      if (given >= resource) FUZZ_CHECK(found == haveFixed);
      if (found) {
        const uint8_t* at = static_cast<const uint8_t*>(value);
        FUZZ_CHECK(length == pe::kFixedFileInfoSize && at >= buffer.data() &&
                   size_t(at - buffer.data()) + length <= buffer.size());
      }
    }
  }
  Text version;
  const int32_t haveText = fileVersionText(path, version);
  FUZZ_CHECK(haveText == (haveFixed ? 1 : 0));
  if (haveFixed) FUZZ_CHECK(version == versionText(fixed));
  return 0;
}
