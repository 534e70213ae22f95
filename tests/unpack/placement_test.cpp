#include "package/file_errors.h"
#include "package/zip_file.h"
#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PlacementTest : public UnpackTest {
 protected:
  Text dir;
  Text destination;
  Text temporary;
  Text expansion;  // where the file is expanded before it takes the destination's place

  void SetUp() override {
    UnpackTest::SetUp();
    dir = pathOf("@\\Dir");
    destination = pathOf("@\\Dir\\a.dll");
    temporary = pathOf("@\\Dir\\~buf0001.tmp");
    expansion = pathOf("@\\Dir\\~buf0002.tmp");
    makeDirectory(dir);
  }

  PackedFile file(const std::string& content = "new content") {
    PackedFile f;
    f.name = "a.dll";
    f.content = content;
    return f;
  }

  // Places f into directory text `into`, which placement may extend.
  int32_t place(const PackedFile& f, Text& into) {
    record = recordOf(f);
    return record.placeFile(into);
  }
  // A record of this name places nothing, with the unsafe-name line.
  void expectRefusedName(const char* name) {
    PackedFile f = file();
    f.name = name;
    Text into = dir;
    EXPECT_EQ(place(f, into), 0) << name;
    EXPECT_EQ(into, dir) << name;
    EXPECT_THAT(takeLines(),
                ElementsAre("Copy file failure (unsafe name) -  " + std::string(name)));
  }
  int32_t place(const PackedFile& f) {
    Text into = dir;
    int32_t result = place(f, into);
    EXPECT_EQ(into, destination);
    return result;
  }

  CZIPFile record;
};

TEST_F(PlacementTest, ExpandsOrCopiesIntoTheDirectoryWithOrWithoutItsBackslash) {
  for (bool compress : {true, false}) {
    for (const Text& given : {dir, dir + u"\\"}) {
      PackedFile f = file("line one\nline two, line two, line two" + std::string(5000, 'z'));
      f.compress = compress;
      Text into = given;
      EXPECT_EQ(place(f, into), 1);
      EXPECT_EQ(into, destination);
      EXPECT_EQ(fileBytes(destination), f.content);
      EXPECT_EQ(record.copyDataField.destinationPath, destination);
      EXPECT_FALSE(exists(temporary));
    }
  }
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(PlacementTest, KeepExistingLeavesTheFileAndItsCountAlone) {
  putFile(destination, "old");
  setCount(destination, 5);
  PackedFile f = file();
  f.overwriteMode = KeepExisting;
  f.shared = 1;
  EXPECT_EQ(place(f), 1);
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_FALSE(exists(temporary));
  EXPECT_EQ(count(destination), 5u);
  EXPECT_TRUE(record.copyDataField.destinationPath.empty());
  EXPECT_THAT(takeLines(), ElementsAre(withFolder("Not overwriting  @\\Dir\\a.dll")));
}

TEST_F(PlacementTest, AnInstalledFileThatIsNewerOrTheSameStays) {
  struct Case {
    std::array<uint16_t, 4> installed;
    int32_t shared;
    std::string name;
  };
  const Case cases[] = {{{1, 0, 0, 9}, 0, "same.dll"},
                        {{1, 0, 0, 9}, 1, "same-shared.dll"},
                        {{2, 0, 0, 0}, 1, "newer-shared.dll"}};
  for (const Case& c : cases) {
    const Text path = dir + u"\\" + widen(c.name);
    putFile(path, "old");
    faults().installedVersion = c.installed;
    PackedFile f = file();
    f.name = c.name;
    f.version = "1.0.0.9";
    f.checkVersion = 1;
    f.shared = c.shared;
    Text into = dir;
    EXPECT_EQ(place(f, into), 1) << c.name;
    EXPECT_EQ(fileBytes(path), "old") << c.name;
    EXPECT_FALSE(exists(temporary));
    std::vector<std::string> expected = {"Current file is newer/same  " + narrow(path)};
    // A shared file kept for its version is counted as installed once more.
    if (c.shared != 0) expected.push_back("IncrementReferenceCount(" + narrow(path) + ")=2");
    EXPECT_EQ(takeLines(), expected);
  }
}

TEST_F(PlacementTest, AnOlderOrUnreadableInstalledVersionIsReplaced) {
  putFile(destination, "old");
  faults().installedVersion = std::array<uint16_t, 4>{1, 0, 0, 8};
  PackedFile f = file();
  f.version = "1.0.0.9";
  f.checkVersion = 1;
  EXPECT_EQ(place(f), 1);
  EXPECT_EQ(fileBytes(destination), f.content);

  // A plain text file has no version resource: the packed file wins.
  faults().installedVersion.reset();
  putFile(destination, "old");
  EXPECT_EQ(place(f), 1);
  EXPECT_EQ(fileBytes(destination), f.content);
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(PlacementTest, WithoutVersionCheckAnExistingFileIsReplacedUnread) {
  putFile(destination, "old");
  faults().installedVersion = std::array<uint16_t, 4>{9, 9, 9, 9};
  EXPECT_EQ(place(file()), 1);
  EXPECT_EQ(fileBytes(destination), "new content");
  EXPECT_EQ(faults().versionQueries, 0);
}

TEST_F(PlacementTest, ASharedFilePlacedForTheFirstTimeCountsTwo) {
  PackedFile f = file();
  f.shared = 7;
  EXPECT_EQ(place(f), 1);
  EXPECT_EQ(count(destination), 2u);
  EXPECT_THAT(takeLines(), ElementsAre(withFolder("IncrementReferenceCount(@\\Dir\\a.dll)=2")));
}

TEST_F(PlacementTest, AnEmptyOrEscapingNameIsNotPlaced) {
  // A component of dots or blanks alone too: removal would never act on the file.
  const char* names[] = {"..\\evil.dll",  "sub\\..\\..\\evil.dll", "sub/../../evil.dll",
                         "...\\evil.dll", "\\Other\\evil.dll",     "/Other/evil.dll",
                         "C:evil.dll",    "C:\\Other\\evil.dll",   "\\\\server\\share\\evil.dll",
                         "a.dll:stream",  ".\\evil.dll",           "./\\evil.dll",
                         " \\evil.dll",   "sub\\. \\evil.dll"};
  for (const char* name : names) expectRefusedName(name);
  EXPECT_FALSE(exists(pathOf("@\\evil.dll")));
  EXPECT_FALSE(exists(u"C:\\evil.dll"));
  EXPECT_FALSE(exists(temporary));

  PackedFile empty = file();
  empty.name.clear();
  Text into = dir;
  EXPECT_EQ(place(empty, into), 0);
  EXPECT_EQ(into, dir);
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(PlacementTest, ANameInASubdirectoryOfTheSectionIsPlaced) {
  makeDirectory(pathOf("@\\Dir\\sub"));
  PackedFile f = file();
  f.name = "sub\\b.dll";
  Text into = dir;
  EXPECT_EQ(place(f, into), 1);
  EXPECT_EQ(fileBytes(pathOf("@\\Dir\\sub\\b.dll")), f.content);
}

// A device name would send the package's bytes to a port or the console, and a record named
// as one of placement's own temporary files would be emptied or deleted by the next
// placement: both are refused like names that leave the folder. Near misses are files.
TEST_F(PlacementTest, DeviceNamesAndTheTemporaryNamesAreNotPlaced) {
  const char* refused[] = {"CON",          "con.txt",       "Prn.dll",       "AUX",
                           "nul.tar.gz",   "NUL.",          "nul .txt",      "COM1",
                           "com9.log",     "COM0",          "LPT1",          "lpt9.dll",
                           "COM\xB9",      "lpt\xB3.txt",   "CONIN$",        "conout$",
                           "sub\\NUL",     "sub\\Con.cfg",  "~buf0001.tmp",  "~BUF0001.TMP",
                           "~buf0002.tmp", "~Buf0002.Tmp.", "~buf0001.tmp ", "sub\\~buf0001.tmp"};
  makeDirectory(pathOf("@\\Dir\\sub"));
  for (const char* name : refused) expectRefusedName(name);
  EXPECT_FALSE(exists(temporary));
  EXPECT_FALSE(exists(expansion));
  EXPECT_FALSE(exists(pathOf("@\\Dir\\sub\\~buf0001.tmp")));

  const char* placed[] = {"CONSOLE.dll",      "nul1.txt",        "COM10",        "LPT",
                          "com.txt",          "auxiliary.cfg",   "~buf0003.tmp", "a~buf0001.tmp",
                          "~buf0001.tmp.bak", "sub\\connect.dll"};
  for (const char* name : placed) {
    PackedFile f = file();
    f.name = name;
    Text into = dir;
    EXPECT_EQ(place(f, into), 1) << name;
    EXPECT_EQ(fileBytes(dir + u"\\" + widen(name)), f.content) << name;
  }
  EXPECT_THAT(takeLines(), IsEmpty());
}

// Whatever stands at a temporary name is cleared first; what cannot be cleared (here a
// folder) is a refusal with its line, and the destination stays as it was.
TEST_F(PlacementTest, ATemporaryNameThatCannotBeClearedIsRefusedWithItsLine) {
  for (const Text& taken : {temporary, expansion}) {
    makeDirectory(taken + u"\\inside");
    putFile(destination, "old");
    EXPECT_EQ(place(file()), 0) << narrow(taken);
    EXPECT_EQ(fileBytes(destination), "old") << narrow(taken);
    EXPECT_TRUE(record.copyDataField.destinationPath.empty());
    EXPECT_THAT(takeLines(), ElementsAre("Copy file failure (temporary file) -  " + narrow(taken)));
    ASSERT_TRUE(machine().removeDirectory(taken + u"\\inside"));
    ASSERT_TRUE(machine().removeDirectory(taken));
  }
  // A leftover file at either name is no obstacle.
  putFile(temporary, "left behind");
  putFile(expansion, "left behind as well");
  EXPECT_EQ(place(file()), 1);
  EXPECT_EQ(fileBytes(destination), "new content");
  EXPECT_FALSE(exists(temporary));
  EXPECT_FALSE(exists(expansion));
}

TEST_F(PlacementTest, AFailedLz32OpenLeavesTheDestinationAndTheTemporaryFile) {
  putFile(destination, "old");
  faults().lzOpenReadResult = kLzErrorBadInHandle;
  EXPECT_EQ(place(file()), 0);
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_EQ(fileBytes(temporary).value_or("").substr(0, 4), "SZDD") << "the stored bytes stay";
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("Copy file failure (LZ32.DLL) -  @\\Dir\\~buf0001.tmp")));

  // The destination cannot be created: the source handle is closed again.
  faults().lzOpenReadResult.reset();
  faults().lzOpenCreateResult = kLzErrorBadInHandle;
  EXPECT_EQ(place(file()), 0);
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_TRUE(record.copyDataField.destinationPath.empty());
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("Copy file failure (LZ32.DLL) -  @\\Dir\\~buf0001.tmp")));
}

TEST_F(PlacementTest, AReadOnlyDestinationIsNotReplaced) {
  Handle holder =
      machine().createFile(destination, kGenericWrite, 0, kCreateNew, kFileAttributeReadonly);
  ASSERT_NE(holder, kInvalidHandle);
  uint32_t written = 0;
  machine().writeFile(holder, "old", 3, &written);
  machine().closeHandle(holder);
  // Wine run as root writes read-only files, as the kernel lets it.
  Handle writer = machine().createFile(destination, kGenericWrite, 0, kOpenExisting, 0);
  if (writer != kInvalidHandle) {
    machine().closeHandle(writer);
    GTEST_SKIP() << "this machine writes read-only files";
  }
  EXPECT_EQ(place(file()), 0);
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_TRUE(exists(temporary));
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("Copy file failure (LZ32.DLL) -  @\\Dir\\~buf0001.tmp")));
}

// Every failed expansion says so, with the LZ32 code, and places nothing.
TEST_F(PlacementTest, EveryLz32CopyErrorIsAFailedCopyWithItsLine) {
  for (int32_t error : {kLzErrorBadInHandle, kLzErrorBadOutHandle, kLzErrorRead, kLzErrorGloballoc,
                        kLzErrorGloblock, kLzErrorBadValue, kLzErrorUnknownAlg, -1234}) {
    faults().lzCopyResult = error;
    PackedFile f = file();
    f.shared = 1;
    EXPECT_EQ(place(f), 0) << error;
    EXPECT_TRUE(record.copyDataField.destinationPath.empty()) << error;
    EXPECT_TRUE(exists(temporary)) << error;
    EXPECT_FALSE(exists(expansion)) << error;
    EXPECT_FALSE(exists(destination)) << error;
    EXPECT_EQ(count(destination), std::nullopt) << error;
    EXPECT_THAT(takeLines(), ElementsAre("Copy file failure (LZ32.DLL error " +
                                         std::to_string(error) + ") -  " + narrow(destination)))
        << error;
  }
}

// No room for the output (a full disk): every later file would fail alike, so it is the file
// error that a failing write of the temporary file raises, and it ends the unpack.
TEST_F(PlacementTest, AnLz32WriteErrorIsTheFileErrorOfAFullDisk) {
  putFile(destination, "old");
  faults().lzCopyResult = kLzErrorWrite;
  Text into = dir;
  record = recordOf(file(std::string(5000, 'n')));
  try {
    record.placeFile(into);
    ADD_FAILURE() << "no file error";
  } catch (const FileException& error) {
    EXPECT_EQ(error.cause, FileException::diskFull);
  }
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_FALSE(exists(expansion)) << "the partial output is not left to fill the disk";
  EXPECT_TRUE(record.copyDataField.destinationPath.empty());
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("Copy file failure (LZ32.DLL error -4) -  @\\Dir\\a.dll")));
}

// LZCopy counts in 32 signed bits: an expansion of 2 GiB or more is no file placed, whether
// LZCopy calls it an error or gives a count that wrapped.
TEST_F(PlacementTest, AnExpansionTooLargeForItsSizeIsAFailedCopy) {
  struct Case {
    std::optional<int32_t> copied;
    uint64_t size;
  };
  const Case cases[] = {{std::nullopt, uint64_t{1} << 31},
                        {kLzErrorWrite, (uint64_t{1} << 31) + 1},
                        {5, (uint64_t{1} << 32) + 5}};
  putFile(destination, "old");
  for (const Case& c : cases) {
    faults().lzCopyResult = c.copied;
    faults().fileSize = c.size;
    PackedFile f = file("12345");
    f.shared = 1;
    EXPECT_EQ(place(f), 0) << c.size;
    EXPECT_EQ(fileBytes(destination), "old") << c.size;
    EXPECT_FALSE(exists(expansion)) << c.size;
    EXPECT_EQ(count(destination), std::nullopt) << c.size;
    EXPECT_THAT(
        takeLines(),
        ElementsAre(withFolder("Copy file failure (expanded size too large) -  @\\Dir\\a.dll")))
        << c.size;
  }
  // Just below the limit the file is placed, and its size checked as ever.
  faults().lzCopyResult.reset();
  faults().fileSize = uint64_t{INT32_MAX};
  EXPECT_EQ(place(file("12345")), 1);
  EXPECT_EQ(fileBytes(destination), "12345");
  EXPECT_THAT(takeLines(),
              ElementsAre("Copy file error:  (Source and destination sizes do not match)",
                          "Copy file error: Original size = 5, Copied size = 2147483647 \n"));
}

// The expansion takes the destination's place only when it is complete, so a copy that
// fails (or a setup that dies half-way) never leaves an existing file emptied or cut short.
TEST_F(PlacementTest, AFailedCopyLeavesAnExistingDestinationWhole) {
  putFile(destination, "old");
  faults().lzCopyResult = kLzErrorRead;
  EXPECT_EQ(place(file(std::string(5000, 'n'))), 0);
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_FALSE(exists(expansion));
  faults().lzCopyResult.reset();
  EXPECT_EQ(place(file("replaced")), 1);
  EXPECT_EQ(fileBytes(destination), "replaced");
  EXPECT_FALSE(exists(expansion));
  EXPECT_FALSE(exists(temporary));
}

TEST_F(PlacementTest, ASizeMismatchIsReportedButTheFileIsPlaced) {
  PackedFile f = file("12345");
  f.expandedSize = 99;
  EXPECT_EQ(place(f), 1);
  EXPECT_EQ(fileBytes(destination), "12345");
  EXPECT_FALSE(exists(temporary));
  EXPECT_THAT(takeLines(),
              ElementsAre("Copy file error:  (Source and destination sizes do not match)",
                          "Copy file error: Original size = 99, Copied size = 5 \n"));
}

TEST_F(PlacementTest, ATemporaryFileLeftBehindIsEmptiedAndRemovedByTheNextCopy) {
  faults().lzCopyResult = kLzErrorRead;
  EXPECT_EQ(place(file(std::string(3000, 'x'))), 0);
  EXPECT_TRUE(exists(temporary));
  faults().lzCopyResult.reset();
  EXPECT_EQ(place(file("short")), 1);
  EXPECT_EQ(fileBytes(destination), "short");
  EXPECT_FALSE(exists(temporary));
}

TEST_F(PlacementTest, AMissingDirectoryPlacesNothingAndSaysSo) {
  Text into = pathOf("@\\Missing");
  EXPECT_EQ(place(file(), into), 0);
  EXPECT_EQ(into, pathOf("@\\Missing\\a.dll"));
  EXPECT_THAT(
      takeLines(),
      ElementsAre(withFolder("Copy file failure (temporary file) -  @\\Missing\\~buf0001.tmp")));
}

TEST_F(PlacementTest, AFailingWriteOfTheTemporaryFileRaisesAFileError) {
  faults().writeFailSuffix = u"~buf0001.tmp";
  faults().writeFailError = kErrorHandleDiskFull;
  PackedFile f = file();
  try {
    place(f);
    ADD_FAILURE() << "no file error";
  } catch (const FileException& error) {
    EXPECT_EQ(error.cause, FileException::diskFull);
  }
  EXPECT_FALSE(exists(destination));
  // The handle was closed on the way out: the file can be opened again.
  faults().writeFailSuffix.clear();
  EXPECT_EQ(place(f), 1);
}

TEST_F(PlacementTest, FileSizeOfGivesZeroForWhatItCannotOpenForWriting) {
  putFile(destination, "12345");
  EXPECT_EQ(fileSizeOf(destination), 5u);
  EXPECT_EQ(fileSizeOf(u""), 0u);
  EXPECT_EQ(fileSizeOf(pathOf("@\\Dir\\none")), 0u);
  Handle holder = machine().createFile(destination, kGenericRead, 0, kOpenExisting, 0);
  EXPECT_EQ(fileSizeOf(destination), 0u);
  machine().closeHandle(holder);
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
