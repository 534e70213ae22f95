#include "package/archive_log.h"

#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

const Text kVornex = u"C:\\Program Files\\Common Files\\VORNEX";
const Text kCurrentVersion = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

class ArchiveLogTest : public UnpackTest {
 protected:
  void SetUp() override {
    UnpackTest::SetUp();
    makeDirectory(kVornex);
  }
  // The Wine prefix is shared by the tests of a run: the folder value goes back as it was.
  void TearDown() override {
    if (changedCommonFiles) setCommonFilesDir(kCommonFiles);
    UnpackTest::TearDown();
  }
  const Text kCommonFiles = u"C:\\Program Files\\Common Files";
  bool changedCommonFiles = false;

  void setCommonFilesDir(const std::optional<Text>& folder) {
    RegKey key = 0;
    uint32_t disposition = 0;
    changedCommonFiles = true;
    ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, kCurrentVersion, 0, kKeyAllAccess, &key,
                                       &disposition),
              0);
    if (folder) {
      machine().regSetValueEx(key, u"CommonFilesDir", kRegSz,
                              reinterpret_cast<const uint8_t*>(folder->c_str()),
                              static_cast<uint32_t>((folder->size() + 1) * 2));
    } else {
      machine().regDeleteValue(key, u"CommonFilesDir");
    }
    machine().regCloseKey(key);
  }
};

TEST_F(ArchiveLogTest, ThePathFollowsCommonFilesDir) {
  EXPECT_EQ(archiveLogPath(u"zantor"), kLogPath);
  setCommonFilesDir(u"D:\\Shared\\");
  EXPECT_EQ(archiveLogPath(u"zantor"), u"D:\\Shared\\VORNEX\\zantor.arclog");
  setCommonFilesDir(std::nullopt);
  EXPECT_EQ(archiveLogPath(u"zantor"), u"c:\\Program files\\Common files\\VORNEX\\zantor.arclog");
}

TEST_F(ArchiveLogTest, EntriesAreAppendedAsEightBitLinesWithCrLf) {
  putFile(kLogPath, "EARLIER - \"C:\\x\"\r\n");
  {
    ArchiveLog log(u"zantor");
    EXPECT_EQ(log.path(), kLogPath);
    EXPECT_EQ(log.addEntry(u"MTAFILES", P("@\\App\\a.txt"), 0), 1);
    EXPECT_EQ(log.addEntry(u"MTAFILES", P("@\\App\\util.dll"), 1), 1);
    EXPECT_EQ(log.addEntry(u"MTAFILES", P("@\\App\\two.dll"), 2), 1);  // only bit 0 counts
    EXPECT_EQ(log.addEntry(u"MTAFILES", base + u"\\App\\caf\u00e9\u0100.txt", 3), 1);
  }
  EXPECT_EQ(fileBytes(kLogPath), S("EARLIER - \"C:\\x\"\r\n"
                                   "MTAFILES - \"@\\App\\a.txt\"\r\n"
                                   "MTAFILES S \"@\\App\\util.dll\"\r\n"
                                   "MTAFILES - \"@\\App\\two.dll\"\r\n"
                                   "MTAFILES S \"@\\App\\caf\xe9?.txt\"\r\n"));
  EXPECT_THAT(takeLines(), ElementsAre("Opening archive log " + N(kLogPath)));
}

TEST_F(ArchiveLogTest, AFailedOpenIsReportedAndTriedAgain) {
  machine().removeDirectory(kVornex);
  ArchiveLog log(u"zantor");
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\a", 0), 0);
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\b", 0), 0);
  const std::string opening = "Opening archive log " + N(kLogPath);
  const std::string error = "File error processing " + N(kLogPath) + " - 3";
  EXPECT_THAT(takeLines(), ElementsAre(opening, error, opening, error));
  makeDirectory(kVornex);
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\c", 0), 1);
}

TEST_F(ArchiveLogTest, AFailedWriteKeepsTheLogOpen) {
  faults().writeFailSuffix = u"zantor.arclog";
  ArchiveLog log(u"zantor");
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\a", 0), 0);
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\b", 0), 0);
  const std::string error = "File error processing " + N(kLogPath) + " - 13";
  EXPECT_THAT(takeLines(), ElementsAre("Opening archive log " + N(kLogPath), error, error));
}

TEST_F(ArchiveLogTest, AnOpenLogCannotBeOpenedASecondTime) {
  ArchiveLog writer(u"zantor");
  ASSERT_EQ(writer.addEntry(u"MTAFILES", u"C:\\a", 0), 1);
  takeLines();
  ArchiveLog second(u"zantor");
  EXPECT_EQ(second.addEntry(u"MTAFILES", u"C:\\b", 0), 0);
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES"), 0);
  const std::string error = "File error processing " + N(kLogPath) + " - 11";
  EXPECT_THAT(takeLines(), ElementsAre("Opening archive log " + N(kLogPath), error, error));
  writer.close();
  EXPECT_EQ(fileBytes(kLogPath), "MTAFILES - \"C:\\a\"\r\n");
}

class RemovalTest : public ArchiveLogTest {
 protected:
  void SetUp() override {
    ArchiveLogTest::SetUp();
    makeDirectory(P("@\\App"));
    makeDirectory(P("@\\Work"));
    for (const char* path :
         {"@\\App\\a.txt", "@\\App\\s.dll", "@\\App\\t.dll", "@\\App\\u.dll", "@\\Work\\w.txt"})
      putFile(P(path), "x");
    setCount(P("@\\App\\s.dll"), 5);
    setCount(P("@\\App\\t.dll"), 1);
    setCount(P("@\\App\\u.dll"), 3);
    writeLog();
  }

  std::string kLog;

  void writeLog() {
    kLog =
        S("MTAFILES - \"@\\App\\a.txt\"\r\n"
          "MTAWORKING - \"@\\Work\\w.txt\"\r\n"
          "MTAFILES - \"@\\App\\a.txt\"\r\n"
          "MTAFILES S \"@\\App\\s.dll\"\r\n"
          "MTAFILES SX \"@\\App\\s.dll\"\r\n"
          "MTAFILES XS \"@\\App\\t.dll\"\r\n"
          "MTAFILES - \"@\\App\\u.dll\" extra\r\n"
          "MTAFILES -\r\n"
          "mtafiles - \"@\\App\\u.dll\"\r\n"
          "\r\n"
          "MTAFILES - \"@\\App\\gone.txt\"");  // the last line may lack its line end
    putFile(kLogPath, kLog);
  }
};

TEST_F(RemovalTest, RemovesTheSectionsFilesOnceAndKeepsEveryOtherLine) {
  FaultPlatform& watch = faults();
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES"), 1);
  EXPECT_FALSE(exists(P("@\\App\\a.txt")));
  for (const char* kept : {"@\\App\\s.dll", "@\\App\\t.dll", "@\\App\\u.dll", "@\\Work\\w.txt"})
    EXPECT_TRUE(exists(P(kept))) << kept;
  EXPECT_EQ(count(P("@\\App\\s.dll")), 4u);
  EXPECT_EQ(count(P("@\\App\\t.dll")), 0u);
  EXPECT_EQ(count(P("@\\App\\u.dll")), 3u);
  EXPECT_EQ(fileBytes(kLogPath), S("MTAWORKING - \"@\\Work\\w.txt\"\r\n"
                                   "MTAFILES - \"@\\App\\u.dll\" extra\r\n"
                                   "MTAFILES -\r\n"
                                   "mtafiles - \"@\\App\\u.dll\"\r\n"
                                   "\r\n"));
  EXPECT_FALSE(exists(kLogPath + u".new"));
  std::vector<std::string> reported = takeLines();
  EXPECT_EQ(reported.front(), "Processing " + N(kLogPath) + " for files for MTAFILES");
  // The old log is replaced, never deleted first.
  EXPECT_THAT(watch.deletedFiles, ElementsAre(P("@\\App\\a.txt")));
  EXPECT_THAT(reported, Contains(S("DecrementReferenceCount(@\\App\\s.dll)=4")));
  EXPECT_THAT(reported, Contains(S("DecrementReferenceCount(@\\App\\t.dll)=0")));
}

TEST_F(ArchiveLogTest, EightBitPathsAreReadBackAsTheyWereWritten) {
  const Text path = base + u"\\caf\u00e9.txt";
  putFile(path, "x");
  {
    ArchiveLog log(u"zantor");
    log.addEntry(u"MTAFILES", path, 0);
  }
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES"), 1);
  EXPECT_FALSE(exists(path));
}

TEST_F(RemovalTest, WithoutSectionEveryEntryLeaves) {
  EXPECT_EQ(removeLoggedFiles(kLogPath, std::nullopt), 1);
  EXPECT_FALSE(exists(P("@\\Work\\w.txt")));
  EXPECT_FALSE(exists(P("@\\App\\u.dll")));
  EXPECT_EQ(fileBytes(kLogPath), S("MTAFILES - \"@\\App\\u.dll\" extra\r\n"
                                   "MTAFILES -\r\n"
                                   "\r\n"));
  EXPECT_EQ(takeLines().front(), "Processing " + N(kLogPath) + " for files for all");
}

TEST_F(RemovalTest, AFailedReplaceKeepsTheOldLogWhole) {
  faults().moveFileExResult = false;
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES"), 1);
  EXPECT_EQ(fileBytes(kLogPath), kLog);
  EXPECT_TRUE(exists(kLogPath + u".new"));
}

TEST_F(RemovalTest, AFailedWriteOfTheNewLogChangesNoCount) {
  faults().writeFailSuffix = u".arclog.new";
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES"), 0);
  EXPECT_EQ(fileBytes(kLogPath), kLog);
  EXPECT_EQ(count(P("@\\App\\s.dll")), 5u);
  EXPECT_THAT(takeLines(), Contains("File error processing " + N(kLogPath) + " - 13"));
}

TEST_F(ArchiveLogTest, AMissingLogLeavesAnEmptyNewLog) {
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES"), 0);
  EXPECT_THAT(takeLines(), ElementsAre("File error processing " + N(kLogPath) + " - 2"));
  EXPECT_EQ(fileBytes(kLogPath + u".new"), "");
  EXPECT_FALSE(exists(kLogPath));
}

TEST_F(ArchiveLogTest, ASectionNameWithABlankIsLoggedButNeverRemoved) {
  makeDirectory(P("@\\App"));
  putFile(P("@\\App\\a.txt"), "x");
  {
    ArchiveLog log(u"zantor");
    log.addEntry(u"MY SECTION", P("@\\App\\a.txt"), 0);
  }
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MY SECTION"), 1);
  EXPECT_TRUE(exists(P("@\\App\\a.txt")));
  EXPECT_EQ(fileBytes(kLogPath), S("MY SECTION - \"@\\App\\a.txt\"\r\n"));
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
