// Version resources of real PE files, built by MinGW-w64 from fixtures/version.rc.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/common/pe_version.h"
#include "platform/posix/posix_platform.h"
#include "support/memory_files.h"
#include "test_files.h"

namespace mtasetup {
namespace {

Bytes fixture(const std::string& name) {
  Bytes b = readHostFile(sourceDir() + "/tests/package/fixtures/" + name);
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

uint32_t versionOf(const Bytes& image, pe::FixedVersion* version) {
  pe::MemorySource source(image.data(), image.size());
  std::vector<uint8_t> block;
  uint32_t error = pe::readVersionResource(source, &block);
  if (error != 0) return error;
  const uint8_t* info = nullptr;
  if (!pe::findFixedFileInfo(block.data(), block.size(), &info)) return 0xBAD;
  *version = pe::fixedVersionOf(info);
  return 0;
}

TEST(PeVersion, ReadsTheFixedVersionOrSaysWhyNot) {
  struct Case {
    const char* file;
    uint32_t error;
  };
  const Case cases[] = {{"version64.exe", 0},
                        {"version32.exe", 0},
                        {"data_only.exe", kErrorResourceDataNotFound},
                        {"no_resources.exe", kErrorResourceDataNotFound},
                        {"entry.c", kErrorResourceDataNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    pe::FixedVersion v;
    ASSERT_EQ(versionOf(fixture(c.file), &v), c.error);
    if (c.error == 0) {
      EXPECT_EQ(v.fileVersionMS, 0x00010002u);
      EXPECT_EQ(v.fileVersionLS, 0x0003FFFFu);
      EXPECT_EQ(v.productVersionMS, 0x00090008u);
      EXPECT_EQ(v.productVersionLS, 0x00070006u);
    }
  }
}

TEST(PeVersion, DamagedFilesNeverReadOutside) {
  for (const char* name : {"version64.exe", "version32.exe"}) {
    const Bytes image = fixture(name);
    pe::FixedVersion v;
    // Cut anywhere; the copy is exactly as long as the cut, so ASan sees any overrun.
    for (size_t cut = 0; cut < image.size(); cut += 7) {
      Bytes part(image.begin(), image.begin() + long(cut));
      versionOf(part, &v);
    }
    // Bytes changed at random, many times over.
    std::mt19937 gen(1);
    for (int round = 0; round < 3000; ++round) {
      Bytes bad = image;
      for (int k = 0; k < 1 + round % 6; ++k) bad[gen() % bad.size()] = uint8_t(gen());
      versionOf(bad, &v);
    }
  }
  // A version block whose lengths lie.
  Bytes block(200, 0);
  block[0] = 0xFF;
  block[1] = 0xFF;
  block[2] = 52;
  const uint8_t* info = nullptr;
  EXPECT_FALSE(pe::findFixedFileInfo(block.data(), 10, &info));
  EXPECT_FALSE(pe::findFixedFileInfo(block.data(), block.size(), &info));
}

class VersionArea : public ::testing::Test {
 protected:
  ScratchDir root;
  WithMemoryFiles<PosixPlatform> machine{root.path()};
};

TEST_F(VersionArea, RootBlockOfAFileWithVersion) {
  machine.file(u"C:\\v.exe") = fixture("version64.exe");
  uint32_t handle = 7;
  uint32_t size = machine.getFileVersionInfoSize(u"C:\\v.exe", &handle);
  EXPECT_EQ(size, 348u * 2 + 4);  // as Wine gives for this file
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size * 2);
  ASSERT_TRUE(machine.getFileVersionInfo(u"C:\\v.exe", 0, size, block.data()));
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(machine.verQueryValue(block.data(), u"\\", &value, &length));
  EXPECT_EQ(length, 52u);
  pe::FixedVersion v = pe::fixedVersionOf(static_cast<const uint8_t*>(value));
  EXPECT_EQ(v.fileVersionMS, 0x00010002u);
  EXPECT_EQ(v.fileVersionLS, 0x0003FFFFu);
  EXPECT_FALSE(machine.verQueryValue(block.data(), u"\\StringFileInfo", &value, &length));
  EXPECT_EQ(machine.openHandles(), 0u);
}

// A resource shorter than the length its block claims, down to a single byte that does not
// even hold the length: the copy's own length says what was copied, so the query reads
// nothing beyond it.
TEST_F(VersionArea, ABlockClaimingMoreThanItsResourceIsQueriedInsideIt) {
  const Bytes image = fixture("version64.exe");
  machine.file(u"C:\\v.exe") = image;
  // The size asked for is twice the resource and four bytes.
  const uint32_t size = (machine.getFileVersionInfoSize(u"C:\\v.exe", nullptr) - 4) / 2;
  ASSERT_GT(size, 8u);
  // The resource data entry: the block's RVA, then its size.
  size_t entry = 0;
  for (size_t i = 0; i + 8 <= image.size() && entry == 0; ++i) {
    uint32_t rva, length;
    std::memcpy(&rva, &image[i], 4);
    std::memcpy(&length, &image[i + 4], 4);
    if (length == size && rva >= 0x1000 && rva < 0x100000) entry = i;
  }
  ASSERT_NE(entry, 0u);
  // 8 ends inside the block's key, before its terminator.
  for (const uint32_t shortSize : {8u, 1u}) {
    SCOPED_TRACE(shortSize);
    Bytes changed = image;
    std::memcpy(&changed[entry + 4], &shortSize, 4);
    machine.file(u"C:\\v.exe") = changed;

    const uint32_t infoSize = machine.getFileVersionInfoSize(u"C:\\v.exe", nullptr);
    ASSERT_EQ(infoSize, shortSize * 2 + 4);
    // Exactly as long as asked for, so that ASan sees a read beyond it.
    std::vector<uint8_t> block(infoSize, 0xCC);
    ASSERT_TRUE(machine.getFileVersionInfo(u"C:\\v.exe", 0, infoSize, block.data()));
    EXPECT_EQ(block[0] | block[1] << 8, int(shortSize));
    const void* value = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(machine.verQueryValue(block.data(), u"\\", &value, &length));
  }
}

TEST_F(VersionArea, NoVersionGivesZeroAndTheError) {
  machine.file(u"C:\\t.txt") = Bytes{'t', 'e', 'x', 't'};
  machine.file(u"C:\\d.exe") = fixture("data_only.exe");
  const std::pair<const char16_t*, uint32_t> cases[] = {{u"C:\\t.txt", kErrorResourceDataNotFound},
                                                        {u"C:\\d.exe", kErrorResourceDataNotFound},
                                                        {u"C:\\missing.exe", kErrorFileNotFound}};
  for (auto [path, error] : cases) {
    machine.setLastError(0);
    uint32_t handle = 0;
    EXPECT_EQ(machine.getFileVersionInfoSize(path, &handle), 0u);
    EXPECT_EQ(machine.getLastError(), error);
    uint8_t block[64];
    EXPECT_FALSE(machine.getFileVersionInfo(path, 0, sizeof block, block));
  }
  EXPECT_EQ(machine.openHandles(), 0u);
}

}  // namespace
}  // namespace mtasetup
