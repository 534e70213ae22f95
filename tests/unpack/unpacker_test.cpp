#include "package/package_unpacker.h"

#include "package/archive_log.h"
#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Text kPackage = u"C:\\Transfer\\zantor.pkg";

class UnpackerTest : public UnpackTest {
 protected:
  void SetUp() override {
    UnpackTest::SetUp();
    makeDirectory(u"C:\\Program Files\\Common Files\\VORNEX");
    makeDirectory(u"C:\\Transfer");
    makeDirectory(u"C:\\App");
    makeDirectory(u"C:\\Work");
  }

  // The package of an install: maps MTAFILES and MTAWORKING, as the procedures do.
  std::unique_ptr<PackageUnpacker> mapped() {
    auto unpacker = std::make_unique<PackageUnpacker>(kPackage, u"zantor");
    unpacker->addSection(u"MTAFILES", u"C:\\App");
    unpacker->addSection(u"MTAWORKING", u"C:\\Work");
    takeLines();
    return unpacker;
  }

  static PackedFile packed(const std::string& section, const std::string& name,
                           const std::string& content) {
    PackedFile f;
    f.section = section;
    f.name = name;
    f.content = content;
    return f;
  }

  std::string logLine(const std::string& section, const std::string& flag, const Text& path) {
    return section + " " + flag + " \"" + N(path) + "\"\r\n";
  }

  const std::string opening = "Opening archive log " + N(kLogPath);
  const std::string initializing = "Initializing file copy using package  " + N(kPackage);
  const std::string failed = "Error - Unable to copy all installation files   ";
};

TEST_F(UnpackerTest, PlacesAndLogsEveryFileOfTheMappedSections) {
  PackedFile plainShared = packed("MTAFILES", "util.dll", "plain bytes");
  plainShared.compress = false;
  plainShared.shared = 1;
  PackedFile kindOne = packed("MTAFILES", "skip.txt", "1234567");
  kindOne.recordKind = 1;
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "compressed text, more than one run"),
                          plainShared, packed("OTHER", "o.txt", std::string(50, 'o')), kindOne,
                          packed("MTAWORKING", "w.cfg", "cfg")});
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 1);

  EXPECT_EQ(fileBytes(u"C:\\App\\a.txt"), "compressed text, more than one run");
  EXPECT_EQ(fileBytes(u"C:\\App\\util.dll"), "plain bytes");
  EXPECT_EQ(fileBytes(u"C:\\Work\\w.cfg"), "cfg");
  EXPECT_FALSE(exists(u"C:\\App\\skip.txt"));
  EXPECT_FALSE(exists(u"C:\\App\\o.txt"));
  EXPECT_EQ(count(u"C:\\App\\util.dll"), 2u);
  // 34 + 11 + 7 + 3: the kind 1 record counts, the section that is not mapped does not.
  EXPECT_THAT(
      takeLines(),
      ElementsAre(initializing, "Space requirements for install:  55 bytes", opening,
                  "Unpacking - C:\\App\\a.txt", "IncrementReferenceCount(C:\\App\\util.dll)=2",
                  "Unpacking - C:\\App\\util.dll", "Unpacking - C:\\Work\\w.cfg"));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", u"C:\\App\\a.txt") +
                                     logLine("MTAFILES", "S", u"C:\\App\\util.dll") +
                                     logLine("MTAWORKING", "-", u"C:\\Work\\w.cfg"));
  EXPECT_EQ(unpacker->copyList()->copiedFiles().count(), 3u);

  // The removal of MTAFILES takes back what the unpack put there, and nothing else.
  PackageUnpacker remover(u"zantor");
  EXPECT_EQ(remover.removeInstalledFiles(u"MTAFILES"), 1);
  EXPECT_FALSE(exists(u"C:\\App\\a.txt"));
  EXPECT_TRUE(exists(u"C:\\App\\util.dll"));
  EXPECT_EQ(count(u"C:\\App\\util.dll"), 1u);
  EXPECT_TRUE(exists(u"C:\\Work\\w.cfg"));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAWORKING", "-", u"C:\\Work\\w.cfg"));
}

TEST_F(UnpackerTest, FilesThatAreNotPlacedAreReportedButNotLogged) {
  PackedFile kept = packed("MTAFILES", "kept.txt", "new");
  kept.overwriteMode = KeepExisting;
  putFile(u"C:\\App\\kept.txt", "old");
  PackedFile unnamed = packed("MTAFILES", "", "x");
  PackedFile missingDir = packed("MTAWORKING", "w.cfg", "cfg");
  writePackage(kPackage, {kept, unnamed, missingDir});
  auto unpacker = std::make_unique<PackageUnpacker>(kPackage, u"zantor");
  unpacker->addSection(u"MTAFILES", u"C:\\App");
  unpacker->addSection(u"MTAWORKING", u"C:\\Missing");
  takeLines();
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  5 bytes",
                                       "Not overwriting  C:\\App\\kept.txt", opening,
                                       "Unpacking - C:\\App\\kept.txt", "Unpacking - C:\\App",
                                       "Unpacking - C:\\Missing\\w.cfg"));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", u"C:\\App\\kept.txt"));
}

TEST_F(UnpackerTest, ACopyThatFailsMidwayIsNotLogged) {
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), packed("MTAFILES", "b.txt", "bbb")});
  auto unpacker = mapped();
  faults().lzCopyResult = kLzErrorWrite;
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  6 bytes",
                                       "Unpacking - C:\\App\\a.txt", "Unpacking - C:\\App\\b.txt"));
  EXPECT_FALSE(exists(kLogPath));
}

TEST_F(UnpackerTest, APackageThatEndsEarlyFailsAfterItsWholeRecords) {
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), packed("MTAFILES", "b.txt", "bbb")});
  std::string bytes = *fileBytes(kPackage);
  putFile(kPackage, bytes.substr(0, bytes.size() - 3));
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 0);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  3 bytes",
                                       opening, "Unpacking - C:\\App\\a.txt", failed));
  EXPECT_EQ(fileBytes(u"C:\\App\\a.txt"), "aaa");
  EXPECT_FALSE(exists(u"C:\\App\\b.txt"));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", u"C:\\App\\a.txt"));
}

TEST_F(UnpackerTest, AFailingWriteEndsTheUnpack) {
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), packed("MTAWORKING", "b.txt", "b")});
  auto unpacker = mapped();
  faults().writeFailSuffix = u"Work\\~buf0001.tmp";
  EXPECT_EQ(unpacker->unpack(), 0);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  4 bytes",
                                       opening, "Unpacking - C:\\App\\a.txt", failed));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", u"C:\\App\\a.txt"));
  // Everything was closed: the package and the log open again at once.
  faults().writeFailSuffix.clear();
  EXPECT_EQ(unpacker->unpack(), 1);
}

TEST_F(UnpackerTest, AMissingPackageOrAnotherFormatVersion) {
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 0);
  EXPECT_THAT(takeLines(),
              ElementsAre(initializing, "Space requirements for install:  0 bytes", failed));

  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa")}, 3);
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  0 bytes"));
  EXPECT_FALSE(exists(u"C:\\App\\a.txt"));
}

TEST_F(UnpackerTest, TheSpaceTotalWrapsAtThirtyTwoBits) {
  PackedFile big = packed("MTAFILES", "big", "");
  big.recordKind = 1;
  big.expandedSize = 0x7FFFFFFF;
  writePackage(kPackage, {big, big});
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_EQ(unpacker->copyList()->byteTotal(), -2);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  -2 bytes"));
}

TEST_F(UnpackerTest, TheFirstMappingOfASectionCountsAndCaseMatters) {
  PackageUnpacker unpacker(kPackage, u"zantor");
  EXPECT_EQ(unpacker.addSection(u"MTAFILES", u"C:\\App"), 1);
  EXPECT_EQ(unpacker.addSection(u"MTAFILES", u"C:\\Work"), 1);
  EXPECT_EQ(unpacker.addSection(u"", u"C:\\Work"), 0);
  EXPECT_EQ(unpacker.addSection(u"MTAWORKING", u""), 0);
  EXPECT_THAT(takeLines(), ElementsAre("Copy section  MTAFILES to C:\\App",
                                       "Copy section  MTAFILES to C:\\Work"));
  EXPECT_EQ(unpacker.copyList()->directoryForSection(u"MTAFILES"), u"C:\\App");
  EXPECT_EQ(unpacker.copyList()->directoryForSection(u"mtafiles"), u"");
  EXPECT_EQ(unpacker.copyList()->sectionCount(), 2u);
}

TEST_F(UnpackerTest, AnUnpackerWithoutPackageDoesNothing) {
  PackageUnpacker emptyPath(u"", u"zantor");
  EXPECT_EQ(emptyPath.addSection(u"MTAFILES", u"C:\\App"), 1);
  takeLines();
  EXPECT_EQ(emptyPath.unpack(), 0);

  PackageUnpacker removalOnly(u"zantor");
  EXPECT_EQ(removalOnly.addSection(u"MTAFILES", u"C:\\App"), 0);
  EXPECT_EQ(removalOnly.unpack(), 0);
  EXPECT_THAT(takeLines(), IsEmpty());
  EXPECT_FALSE(exists(kLogPath));

  EXPECT_EQ(removalOnly.removeInstalledFiles(u"MTAFILES"), 0);
  EXPECT_THAT(takeLines(), ElementsAre("File error processing " + N(kLogPath) + " - 2"));
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
