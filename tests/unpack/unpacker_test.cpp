/*
 * Runs whole packages through PackageUnpacker and compares everything that is left behind: placed
 * files, shared counts, the archive log on disk and the exact report lines in order. A test writes
 * a package, maps its sections to folders, sets a fault if it needs one and then unpacks. The
 * expected result is 1 even when single files fail, and 0 when the package cannot be read to its
 * end or a write fails. Because takeLines also empties the capture, each comparison covers just
 * the lines since the last one.
 */
#include "package/package_unpacker.h"

#include "package/archive_log.h"
#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds the folders and the package path to the fixture. The members that depend on the test's
// folder are filled in SetUp, since the folder is not known while the object is being constructed.
class UnpackerTest : public UnpackTest {
 protected:
  void SetUp() override {
    // Has to come first: pathOf needs base, which this call sets.
    UnpackTest::SetUp();
    kPackage = pathOf("@\\Transfer\\zantor.pkg");
    initializing = "Initializing file copy using package  " + narrow(kPackage);
    makeDirectory(u"C:\\Program Files\\Common Files\\VORNEX");
    makeDirectory(pathOf("@\\Transfer"));
    makeDirectory(pathOf("@\\App"));
    makeDirectory(pathOf("@\\Work"));
  }

  // The package of an install: maps MTAFILES and MTAWORKING, as the procedures do.
  std::unique_ptr<PackageUnpacker> mapped() {
    auto unpacker = std::make_unique<PackageUnpacker>(kPackage, u"zantor");
    unpacker->addSection(u"MTAFILES", pathOf("@\\App"));
    unpacker->addSection(u"MTAWORKING", pathOf("@\\Work"));
    // Drops the "Copy section" lines of the two mappings, so that the expected lists begin with
    // the unpack itself.
    takeLines();
    return unpacker;
  }

  // What is not passed keeps the defaults of PackedFile: compressed, kind 0, overwrite mode 3, not
  // shared.
  static PackedFile packed(const std::string& section, const std::string& name,
                           const std::string& content) {
    PackedFile f;
    f.section = section;
    f.name = name;
    f.content = content;
    return f;
  }

  // One line of the archive log. The flag is "S" for a shared file and "-" for others; the quotes
  // keep a path with blanks in one field.
  std::string logLine(const std::string& section, const std::string& flag, const Text& path) {
    return section + " " + flag + " \"" + narrow(path) + "\"\r\n";
  }

  // A member of the object and not a static one: kLogPath is defined in another source file, and
  // the order in which statics of different files are initialized is not fixed.
  const std::string opening = "Opening archive log " + narrow(kLogPath);
  Text kPackage;
  std::string initializing;
  const std::string failed = "Error - Unable to copy all installation files   ";
};

// Each record takes a different route: compressed, plain and shared, in a section without a
// mapping, of kind 1, and in a second section.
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

  EXPECT_EQ(fileBytes(pathOf("@\\App\\a.txt")), "compressed text, more than one run");
  EXPECT_EQ(fileBytes(pathOf("@\\App\\util.dll")), "plain bytes");
  EXPECT_EQ(fileBytes(pathOf("@\\Work\\w.cfg")), "cfg");
  EXPECT_FALSE(exists(pathOf("@\\App\\skip.txt")));
  EXPECT_FALSE(exists(pathOf("@\\App\\o.txt")));
  // The file had no count before and has 2 after one unpack. The single removal below therefore
  // brings it to 1, and the file stays.
  EXPECT_EQ(count(pathOf("@\\App\\util.dll")), 2u);
  // 34 + 11 + 7 + 3: the kind 1 record counts, the section that is not mapped does not.
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  55 bytes",
                                       opening, withFolder("Unpacking - @\\App\\a.txt"),
                                       withFolder("IncrementReferenceCount(@\\App\\util.dll)=2"),
                                       withFolder("Unpacking - @\\App\\util.dll"),
                                       withFolder("Unpacking - @\\Work\\w.cfg")));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", pathOf("@\\App\\a.txt")) +
                                     logLine("MTAFILES", "S", pathOf("@\\App\\util.dll")) +
                                     logLine("MTAWORKING", "-", pathOf("@\\Work\\w.cfg")));
  // Only placed files are in this list; the kind 1 record adds to the space total but not here.
  EXPECT_EQ(unpacker->copyList()->copiedFiles().count(), 3u);

  // The removal of MTAFILES takes back what the unpack put there, and nothing else.
  PackageUnpacker remover(u"zantor");
  EXPECT_EQ(remover.removeInstalledFiles(u"MTAFILES", base), 1);
  EXPECT_FALSE(exists(pathOf("@\\App\\a.txt")));
  EXPECT_TRUE(exists(pathOf("@\\App\\util.dll")));
  EXPECT_EQ(count(pathOf("@\\App\\util.dll")), 1u);
  EXPECT_TRUE(exists(pathOf("@\\Work\\w.cfg")));
  // The log keeps the lines of the other section, so a later removal of MTAWORKING still finds its
  // file.
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAWORKING", "-", pathOf("@\\Work\\w.cfg")));
}

// Omega and the euro sign do not fit the log's 8-bit text and stand there as <03A9> and <20AC>,
// while \xe9 fits in one byte. The removal has to turn both kinds back into the names on disk.
TEST_F(UnpackerTest, ANameBeyondLatin1IsRemovedAgain) {
  PackedFile beyond = packed("MTAFILES", "", "omega");
  beyond.wideName = u"\u03a9mega \u20ac.txt";
  writePackage(kPackage, {beyond, packed("MTAFILES", "caf\xe9.txt", "latin")});
  EXPECT_EQ(mapped()->unpack(), 1);
  const Text placed = pathOf("@\\App\\") + beyond.wideName;
  EXPECT_EQ(fileBytes(placed), "omega");

  PackageUnpacker remover(u"zantor");
  EXPECT_EQ(remover.removeInstalledFiles(u"MTAFILES", pathOf("@\\App")), 1);
  EXPECT_FALSE(exists(placed));
  EXPECT_FALSE(exists(pathOf("@\\App\\caf\xe9.txt")));
  // The log remains as an empty file once its last line is gone; a deleted log would give no value
  // here.
  EXPECT_EQ(fileBytes(kLogPath), "");
  // Nothing is left behind in the program directory.
  EXPECT_TRUE(machine().removeDirectory(pathOf("@\\App")));
}

TEST_F(UnpackerTest, FilesThatAreNotPlacedAreReportedButNotLogged) {
  PackedFile kept = packed("MTAFILES", "kept.txt", "new");
  kept.overwriteMode = KeepExisting;
  putFile(pathOf("@\\App\\kept.txt"), "old");
  // With no name, the target path is the section's folder itself, as the report line "Unpacking -
  // @\App" shows.
  PackedFile unnamed = packed("MTAFILES", "", "x");
  PackedFile missingDir = packed("MTAWORKING", "w.cfg", "cfg");
  writePackage(kPackage, {kept, unnamed, missingDir});
  auto unpacker = std::make_unique<PackageUnpacker>(kPackage, u"zantor");
  unpacker->addSection(u"MTAFILES", pathOf("@\\App"));
  unpacker->addSection(u"MTAWORKING", pathOf("@\\Missing"));
  takeLines();
  EXPECT_EQ(unpacker->unpack(), 1);
  // The total is 3 + 1 + 3 = 7 and includes files that are not placed. The log is opened only when
  // the first line is due, hence after "Not overwriting". Of the three records only kept.txt,
  // whose target exists as a file, gets a log line.
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  7 bytes",
                                       withFolder("Not overwriting  @\\App\\kept.txt"), opening,
                                       withFolder("Unpacking - @\\App\\kept.txt"),
                                       withFolder("Unpacking - @\\App"),
                                       withFolder("Copy file failure (temporary file) -  "
                                                  "@\\Missing\\~buf0001.tmp"),
                                       withFolder("Unpacking - @\\Missing\\w.cfg")));
  EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", pathOf("@\\App\\kept.txt")));
}

// A read error concerns one file: the unpack reports it, goes on to the next and still gives 1.
TEST_F(UnpackerTest, ACopyThatFailsMidwayIsNotLogged) {
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), packed("MTAFILES", "b.txt", "bbb")});
  auto unpacker = mapped();
  faults().lzCopyResult = kLzErrorRead;
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_THAT(takeLines(),
              ElementsAre(initializing, "Space requirements for install:  6 bytes",
                          withFolder("Copy file failure (LZ32.DLL error -3) -  @\\App\\a.txt"),
                          withFolder("Unpacking - @\\App\\a.txt"),
                          withFolder("Copy file failure (LZ32.DLL error -3) -  @\\App\\b.txt"),
                          withFolder("Unpacking - @\\App\\b.txt")));
  // No file got as far as being logged, so the log was never created and no "Opening archive log"
  // line appears above.
  EXPECT_FALSE(exists(kLogPath));
}

// No room for an expansion ends the unpack as a failing write of the package's bytes does.
TEST_F(UnpackerTest, AnExpansionWithNoRoomEndsTheUnpack) {
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), packed("MTAFILES", "b.txt", "bbb")});
  auto unpacker = mapped();
  faults().lzCopyResult = kLzErrorWrite;
  // Unlike a read error, this one stops at the first file: b.txt has no report line at all. The
  // real copy has already run when the error is returned, so the check that a.txt is absent shows
  // that its output was taken away again.
  EXPECT_EQ(unpacker->unpack(), 0);
  EXPECT_THAT(
      takeLines(),
      ElementsAre(initializing, "Space requirements for install:  6 bytes",
                  withFolder("Copy file failure (LZ32.DLL error -4) -  @\\App\\a.txt"), failed));
  EXPECT_FALSE(exists(pathOf("@\\App\\a.txt")));
  EXPECT_FALSE(exists(pathOf("@\\App\\b.txt")));
  EXPECT_FALSE(exists(kLogPath));
}

// Content that neither compresses nor repeats, larger than what a record holds in memory, so
// that its stored data is copied from the package in pieces, plain or compressed.
std::string largeContent() {
  std::string content(2 * kStoredDataPiece + 12345, '\0');
  // The fixed start value makes every call return the same bytes, so a test can call this more
  // than once.
  uint32_t state = 20261222;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte, because the low bits of such a generator repeat after short cycles and
    // the content would then compress. The product above wraps at 32 bits, which is well defined
    // for an unsigned type.
    c = static_cast<char>(state >> 24);
  }
  return content;
}

// The small record after the large ones is the real probe: it reads correctly only if the package
// position ends exactly behind the data copied in pieces.
TEST_F(UnpackerTest, LargeFilesAreCopiedFromThePackageAndTheRecordsAfterThemRead) {
  const std::string large = largeContent();
  PackedFile plain = packed("MTAFILES", "large.dat", large);
  plain.compress = false;
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), plain,
                          packed("MTAWORKING", "large.lz", large), packed("MTAWORKING", "w", "w")});
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_EQ(fileBytes(pathOf("@\\App\\large.dat")), large);
  EXPECT_EQ(fileBytes(pathOf("@\\Work\\large.lz")), large);
  EXPECT_EQ(fileBytes(pathOf("@\\App\\a.txt")), "aaa");
  EXPECT_EQ(fileBytes(pathOf("@\\Work\\w")), "w");
  EXPECT_FALSE(exists(pathOf("@\\App\\~buf0001.tmp")));
  // Two large files plus "aaa" and "w", 3 + 1 bytes.
  const std::string total = std::to_string(2 * large.size() + 4);
  EXPECT_THAT(takeLines(),
              ElementsAre(initializing, "Space requirements for install:  " + total + " bytes",
                          opening, withFolder("Unpacking - @\\App\\a.txt"),
                          withFolder("Unpacking - @\\App\\large.dat"),
                          withFolder("Unpacking - @\\Work\\large.lz"),
                          withFolder("Unpacking - @\\Work\\w")));
}

TEST_F(UnpackerTest, APackageThatEndsEarlyFailsAfterItsWholeRecords) {
  PackedFile large = packed("MTAFILES", "b.txt", largeContent());
  large.compress = false;
  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa")});
  // The header has a fixed size whatever the record count, so the length of a package with one
  // record is also the offset at which the second record starts.
  const size_t firstRecordEnds = fileBytes(kPackage)->size();
  // Cut in the stored data or in the description of the last record, small or large.
  for (const PackedFile& last : {packed("MTAFILES", "b.txt", "bbb"), large}) {
    writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa"), last});
    const std::string bytes = *fileBytes(kPackage);
    for (size_t cut : {firstRecordEnds + 4, bytes.size() - 3}) {
      SCOPED_TRACE(std::to_string(last.content.size()) + " bytes cut at " + std::to_string(cut));
      putFile(kPackage, bytes.substr(0, cut));
      // An empty log for each round; otherwise the line of the round before would still be there
      // at the comparison below.
      putFile(kLogPath, "");
      auto unpacker = mapped();
      EXPECT_EQ(unpacker->unpack(), 0);
      // The space total is 3, the size of a.txt alone: a record that is cut off adds nothing, not
      // even when its description is whole.
      EXPECT_THAT(takeLines(),
                  ElementsAre(initializing, "Space requirements for install:  3 bytes", opening,
                              withFolder("Unpacking - @\\App\\a.txt"), failed));
      EXPECT_EQ(fileBytes(pathOf("@\\App\\a.txt")), "aaa");
      EXPECT_FALSE(exists(pathOf("@\\App\\b.txt")));
      EXPECT_FALSE(exists(pathOf("@\\App\\~buf0001.tmp")));
      EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", pathOf("@\\App\\a.txt")));
    }
  }
}

TEST_F(UnpackerTest, AFailingWriteEndsTheUnpack) {
  // Held whole, or copied from the package in pieces.
  for (const std::string& content : {std::string("b"), largeContent()}) {
    SCOPED_TRACE(content.size());
    writePackage(kPackage,
                 {packed("MTAFILES", "a.txt", "aaa"), packed("MTAWORKING", "b.txt", content)});
    putFile(kLogPath, "");
    // The first round ends with b.txt in place, which would spoil the check for its absence in the
    // second.
    machine().deleteFile(pathOf("@\\Work\\b.txt"));
    auto unpacker = mapped();
    // Matches only the temporary file in the Work folder, so a.txt in App is still written and
    // logged before the failure.
    faults().writeFailSuffix = u"Work\\~buf0001.tmp";
    EXPECT_EQ(unpacker->unpack(), 0);
    const std::string total = std::to_string(content.size() + 3);
    EXPECT_THAT(takeLines(),
                ElementsAre(initializing, "Space requirements for install:  " + total + " bytes",
                            opening, withFolder("Unpacking - @\\App\\a.txt"), failed));
    EXPECT_EQ(fileBytes(kLogPath), logLine("MTAFILES", "-", pathOf("@\\App\\a.txt")));
    EXPECT_FALSE(exists(pathOf("@\\Work\\b.txt")));
    // Everything was closed: the package and the log open again at once.
    faults().writeFailSuffix.clear();
    // The same unpacker runs again after its failure. The lines of this run are dropped by
    // mapped() in the next round.
    EXPECT_EQ(unpacker->unpack(), 1);
    EXPECT_EQ(fileBytes(pathOf("@\\Work\\b.txt")), content);
  }
}

// A missing package is a failure and is reported as one. A package of format version 3 instead
// gives 1 with a total of 0 and no error line: its records are passed over and nothing is placed.
TEST_F(UnpackerTest, AMissingPackageOrAnotherFormatVersion) {
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 0);
  EXPECT_THAT(takeLines(),
              ElementsAre(initializing, "Space requirements for install:  0 bytes", failed));

  writePackage(kPackage, {packed("MTAFILES", "a.txt", "aaa")}, 3);
  EXPECT_EQ(unpacker->unpack(), 1);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  0 bytes"));
  EXPECT_FALSE(exists(pathOf("@\\App\\a.txt")));
}

TEST_F(UnpackerTest, TheSpaceTotalWrapsAtThirtyTwoBits) {
  PackedFile big = packed("MTAFILES", "big", "");
  // Kind 1 counts towards the total without being placed, so the huge size needs no content behind
  // it.
  big.recordKind = 1;
  big.expandedSize = 0x7FFFFFFF;
  writePackage(kPackage, {big, big});
  auto unpacker = mapped();
  EXPECT_EQ(unpacker->unpack(), 1);
  // 0x7FFFFFFF twice is 0xFFFFFFFE, which reads as -2 in a signed 32-bit number. The report line
  // shows the same negative value.
  EXPECT_EQ(unpacker->copyList()->byteTotal(), -2);
  EXPECT_THAT(takeLines(), ElementsAre(initializing, "Space requirements for install:  -2 bytes"));
}

TEST_F(UnpackerTest, TheFirstMappingOfASectionCountsAndCaseMatters) {
  PackageUnpacker unpacker(kPackage, u"zantor");
  EXPECT_EQ(unpacker.addSection(u"MTAFILES", pathOf("@\\App")), 1);
  // A second mapping of the same section is accepted, reported and kept, which is why the count
  // below is 2, but the lookup stops at the first. An empty section or directory is refused
  // without a report line.
  EXPECT_EQ(unpacker.addSection(u"MTAFILES", pathOf("@\\Work")), 1);
  EXPECT_EQ(unpacker.addSection(u"", pathOf("@\\Work")), 0);
  EXPECT_EQ(unpacker.addSection(u"MTAWORKING", u""), 0);
  EXPECT_THAT(takeLines(), ElementsAre(withFolder("Copy section  MTAFILES to @\\App"),
                                       withFolder("Copy section  MTAFILES to @\\Work")));
  EXPECT_EQ(unpacker.copyList()->directoryForSection(u"MTAFILES"), pathOf("@\\App"));
  EXPECT_EQ(unpacker.copyList()->directoryForSection(u"mtafiles"), u"");
  EXPECT_EQ(unpacker.copyList()->sectionCount(), 2u);
}

TEST_F(UnpackerTest, AnUnpackerWithoutPackageDoesNothing) {
  // An empty path still takes mappings and fails only at unpack, silently. The constructor without
  // a path refuses the mapping itself.
  PackageUnpacker emptyPath(u"", u"zantor");
  EXPECT_EQ(emptyPath.addSection(u"MTAFILES", pathOf("@\\App")), 1);
  takeLines();
  EXPECT_EQ(emptyPath.unpack(), 0);

  PackageUnpacker removalOnly(u"zantor");
  EXPECT_EQ(removalOnly.addSection(u"MTAFILES", pathOf("@\\App")), 0);
  EXPECT_EQ(removalOnly.unpack(), 0);
  EXPECT_THAT(takeLines(), IsEmpty());
  EXPECT_FALSE(exists(kLogPath));

  EXPECT_EQ(removalOnly.removeInstalledFiles(u"MTAFILES", base), 0);
  // Error 2 is Windows' file not found: a removal depends on the log, and none was ever written
  // here.
  EXPECT_THAT(takeLines(), ElementsAre("File error processing " + narrow(kLogPath) + " - 2"));
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
