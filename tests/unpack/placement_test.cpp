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

  void SetUp() override {
    UnpackTest::SetUp();
    dir = pathOf("@\\Dir");
    destination = pathOf("@\\Dir\\a.dll");
    temporary = pathOf("@\\Dir\\~buf0001.tmp");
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
  const char* names[] = {"..\\evil.dll",  "sub\\..\\..\\evil.dll", "sub/../../evil.dll",
                         "...\\evil.dll", "\\Other\\evil.dll",     "/Other/evil.dll",
                         "C:evil.dll",    "C:\\Other\\evil.dll",   "\\\\server\\share\\evil.dll",
                         "a.dll:stream"};
  for (const char* name : names) {
    PackedFile f = file();
    f.name = name;
    Text into = dir;
    EXPECT_EQ(place(f, into), 0) << name;
    EXPECT_EQ(into, dir) << name;
    EXPECT_THAT(takeLines(),
                ElementsAre("Copy file failure (unsafe name) -  " + std::string(name)));
  }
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

TEST_F(PlacementTest, EveryLz32CopyErrorIsAFailedCopy) {
  for (int32_t error :
       {kLzErrorBadInHandle, kLzErrorBadOutHandle, kLzErrorRead, kLzErrorWrite, kLzErrorGloballoc,
        kLzErrorGloblock, kLzErrorBadValue, kLzErrorUnknownAlg}) {
    faults().lzCopyResult = error;
    PackedFile f = file();
    f.shared = 1;
    EXPECT_EQ(place(f), 0) << error;
    EXPECT_TRUE(record.copyDataField.destinationPath.empty()) << error;
    EXPECT_TRUE(exists(temporary)) << error;
    EXPECT_EQ(count(destination), std::nullopt) << error;
    EXPECT_THAT(takeLines(), IsEmpty()) << error;
  }
}

// The expansion takes the destination's place only when it is complete, so a copy that
// fails (or a setup that dies half-way) never leaves an existing file emptied or cut short.
TEST_F(PlacementTest, AFailedCopyLeavesAnExistingDestinationWhole) {
  const Text expansion = pathOf("@\\Dir\\~buf0002.tmp");
  putFile(destination, "old");
  faults().lzCopyResult = kLzErrorWrite;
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
  faults().lzCopyResult = kLzErrorWrite;
  EXPECT_EQ(place(file(std::string(3000, 'x'))), 0);
  EXPECT_TRUE(exists(temporary));
  faults().lzCopyResult.reset();
  EXPECT_EQ(place(file("short")), 1);
  EXPECT_EQ(fileBytes(destination), "short");
  EXPECT_FALSE(exists(temporary));
}

TEST_F(PlacementTest, AMissingDirectoryPlacesNothingQuietly) {
  Text into = pathOf("@\\Missing");
  EXPECT_EQ(place(file(), into), 0);
  EXPECT_EQ(into, pathOf("@\\Missing\\a.dll"));
  EXPECT_THAT(takeLines(), IsEmpty());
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
