// LZ32 expansion and file version information through the seam, as Windows documents them
// and as Wine 8 gives them.
#include <string>

#include "contract/contract_fixture.h"
#include "support/test_paths.h"

namespace mtasetup {
namespace contract {
namespace {

class LzVersionContract : public ScratchContract {
 protected:
  // LZOpenFileW of source and destination, LZCopy, LZClose: the copy's result.
  int32_t expand(const Text& from, const Text& to) {
    int32_t source = platform().lzOpenFile(from, kOfRead);
    if (source < 0) return source;
    int32_t destination = platform().lzOpenFile(to, kOfCreate);
    if (destination < 0) {
      platform().lzClose(source);
      return destination;
    }
    int32_t copied = platform().lzCopy(source, destination);
    platform().lzClose(destination);
    platform().lzClose(source);
    return copied;
  }
  // A fixture of the package tests, read through drive Z: (the host's root on both).
  Text fixture(const std::string& name) {
    return onDriveZ(sourceDir() + "/tests/package/fixtures/" + name);
  }
};

TEST_F(LzVersionContract, CopyExpandsSzddAndCopiesOtherFilesUnchanged) {
  // Eight literals; then a match of them (window position 0xFF0, where writing starts), a
  // match of three blanks from the window's initial fill, a literal, and a match that
  // overlaps its own output; the input ends inside the second control byte. The header's
  // length (99) is not what comes out: the decoder does not check it.
  const std::string szdd = std::string(
                               "SZDD\x88\xF0\x27\x33"
                               "A\0",
                               10) +
                           std::string("\x63\0\0\0", 4) +
                           "\xFF"
                           "ABCDEFGH" +
                           std::string(
                               "\x04\xF0\xF5\x00\x10"
                               "Z\x03\x01",
                               8);
  writeText(at(u"packed.ex_"), szdd);
  EXPECT_EQ(expand(at(u"packed.ex_"), at(u"packed.exe")), 24);
  EXPECT_EQ(readText(at(u"packed.exe")), "ABCDEFGHABCDEFGH   ZZZZZ");

  writeText(at(u"plain.txt"), "not compressed\r\n");
  EXPECT_EQ(expand(at(u"plain.txt"), at(u"copy.txt")), 16);
  EXPECT_EQ(readText(at(u"copy.txt")), "not compressed\r\n");

  // The destination is emptied first.
  writeText(at(u"short.txt"), "ab");
  EXPECT_EQ(expand(at(u"short.txt"), at(u"copy.txt")), 2);
  EXPECT_EQ(readText(at(u"copy.txt")), "ab");

  EXPECT_EQ(platform().lzOpenFile(at(u"missing.ex_"), kOfRead), kLzErrorBadInHandle);
  ASSERT_TRUE(platform().createDirectory(at(u"folder.ex_")));
  EXPECT_EQ(platform().lzOpenFile(at(u"folder.ex_"), kOfRead), kLzErrorBadInHandle);
}

TEST_F(LzVersionContract, VersionInfoOfAnImageAndOfFilesWithoutOne) {
  const Text image = fixture("version64.exe");
  uint32_t zero = 7;
  uint32_t size = platform().getFileVersionInfoSize(image, &zero);
  ASSERT_GT(size, 0u) << platform().getLastError();
  EXPECT_EQ(zero, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(platform().getFileVersionInfo(image, 0, size, &block[0]));
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(platform().verQueryValue(block.data(), u"\\", &value, &length));
  ASSERT_GE(length, 13u * 4u);
  const uint32_t* fixed = static_cast<const uint32_t*>(value);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);  // signature
  EXPECT_EQ(fixed[2], 0x00010002u);  // file version 1.2
  EXPECT_EQ(fixed[3], 0x0003FFFFu);  // .3.65535

  // No version: a size of 0 and ERROR_RESOURCE_DATA_NOT_FOUND, for an image without
  // resources, one whose resources hold no version, and a file that is no image.
  writeText(at(u"notes.txt"), "text, no image");
  for (const Text& path :
       {fixture("no_resources.exe"), fixture("data_only.exe"), at(u"notes.txt")}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    platform().setLastError(0);
    EXPECT_EQ(platform().getFileVersionInfoSize(path, nullptr), 0u);
    EXPECT_EQ(platform().getLastError(), kErrorResourceDataNotFound);
  }
  // A folder is not read at all: access denied, as for any open of one.
  ASSERT_TRUE(platform().createDirectory(at(u"folder.dll")));
  EXPECT_EQ(platform().getFileVersionInfoSize(at(u"folder.dll"), nullptr), 0u);
  EXPECT_EQ(platform().getLastError(), kErrorAccessDenied);
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
