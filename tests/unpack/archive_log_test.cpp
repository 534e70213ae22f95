/*
 * Exercises the archive log from both ends: ArchiveLog appends a line for each file, and
 * removeLoggedFiles reads such lines back, deletes files or lowers reference counts, and rewrites
 * the log. A line holds a section, a flag field and a quoted path, where S in the flags marks a
 * shared file. Removal writes the lines it keeps to a second file, named like the log with .new
 * added, and then moves that over the log, so tests break single stages and check what is left. In
 * paths and expected texts, @ stands for the test's folder.
 */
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
    // The log's folder has to exist: without it addEntry cannot open the log and fails with error
    // 3.
    makeDirectory(kVornex);
  }
  // The Wine prefix is shared by the tests of a run: the folder value goes back as it was.
  void TearDown() override {
    // Done before the base class tears down, because setCommonFilesDir still writes through
    // machine().
    if (changedCommonFiles) setCommonFilesDir(kCommonFiles);
    UnpackTest::TearDown();
  }
  const Text kCommonFiles = u"C:\\Program Files\\Common Files";
  bool changedCommonFiles = false;

  // Stores the folder, or deletes the value when given nullopt, which is not the same as storing
  // an empty text.
  void setCommonFilesDir(const std::optional<Text>& folder) {
    RegKey key = 0;
    uint32_t disposition = 0;
    // Set before the assertion, which leaves this function when it fails; TearDown then still puts
    // the value back.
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
  // The backslash at the end must not be doubled in the path that results.
  setCommonFilesDir(u"D:\\Shared\\");
  EXPECT_EQ(archiveLogPath(u"zantor"), u"D:\\Shared\\VORNEX\\zantor.arclog");
  // Without the value a built-in folder is used. The comparison is exact, so its letter case
  // matters here and differs from kCommonFiles.
  setCommonFilesDir(std::nullopt);
  EXPECT_EQ(archiveLogPath(u"zantor"), u"c:\\Program files\\Common files\\VORNEX\\zantor.arclog");
}

TEST_F(ArchiveLogTest, EntriesAreAppendedAsEightBitLinesWithCrLf) {
  // An earlier line shows that opening the log appends and does not cut it off.
  putFile(kLogPath, "EARLIER - \"C:\\x\"\r\n");
  {
    ArchiveLog log(u"zantor");
    EXPECT_EQ(log.path(), kLogPath);
    EXPECT_EQ(log.addEntry(u"MTAFILES", pathOf("@\\App\\a.txt"), 0), 1);
    EXPECT_EQ(log.addEntry(u"MTAFILES", pathOf("@\\App\\util.dll"), 1), 1);
    EXPECT_EQ(log.addEntry(u"MTAFILES", pathOf("@\\App\\two.dll"), 2), 1);  // only bit 0 counts
    // 3 is binary 11, so bit 0 is set and gives S. U+00E9 fits into the one byte E9; U+0100 does
    // not and is written as <0100>.
    EXPECT_EQ(log.addEntry(u"MTAFILES", base + u"\\App\\caf\u00e9\u0100.txt", 3), 1);
  }
  EXPECT_EQ(fileBytes(kLogPath), withFolder("EARLIER - \"C:\\x\"\r\n"
                                            "MTAFILES - \"@\\App\\a.txt\"\r\n"
                                            "MTAFILES S \"@\\App\\util.dll\"\r\n"
                                            "MTAFILES - \"@\\App\\two.dll\"\r\n"
                                            "MTAFILES S \"@\\App\\caf\xe9<0100>.txt\"\r\n"));
  // A single opening line for four entries: the file stays open between them.
  EXPECT_THAT(takeLines(), ElementsAre("Opening archive log " + narrow(kLogPath)));
}

TEST_F(ArchiveLogTest, AFailedOpenIsReportedAndTriedAgain) {
  // Removing the folder makes the open fail with error 3.
  machine().removeDirectory(kVornex);
  ArchiveLog log(u"zantor");
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\a", 0), 0);
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\b", 0), 0);
  const std::string opening = "Opening archive log " + narrow(kLogPath);
  const std::string error = "File error processing " + narrow(kLogPath) + " - 3";
  // Each entry tries the open anew and reports it, so the same object works again once the folder
  // is back.
  EXPECT_THAT(takeLines(), ElementsAre(opening, error, opening, error));
  makeDirectory(kVornex);
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\c", 0), 1);
}

TEST_F(ArchiveLogTest, AFailedWriteKeepsTheLogOpen) {
  faults().writeFailSuffix = u"zantor.arclog";
  ArchiveLog log(u"zantor");
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\a", 0), 0);
  EXPECT_EQ(log.addEntry(u"MTAFILES", u"C:\\b", 0), 0);
  const std::string error = "File error processing " + narrow(kLogPath) + " - 13";
  // Only one opening line but two errors: the second entry uses the file that is already open.
  EXPECT_THAT(takeLines(), ElementsAre("Opening archive log " + narrow(kLogPath), error, error));
}

TEST_F(ArchiveLogTest, AnOpenLogCannotBeOpenedASecondTime) {
  ArchiveLog writer(u"zantor");
  ASSERT_EQ(writer.addEntry(u"MTAFILES", u"C:\\a", 0), 1);
  // Drops the writer's own opening line, so that the check below sees only what follows.
  takeLines();
  ArchiveLog second(u"zantor");
  EXPECT_EQ(second.addEntry(u"MTAFILES", u"C:\\b", 0), 0);
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 0);
  const std::string error = "File error processing " + narrow(kLogPath) + " - 11";
  // The opening line and the first error come from second; the other error comes from
  // removeLoggedFiles, which stops before its Processing line.
  EXPECT_THAT(takeLines(), ElementsAre("Opening archive log " + narrow(kLogPath), error, error));
  writer.close();
  // Only the writer's entry is there: neither of the refused calls changed the log.
  EXPECT_EQ(fileBytes(kLogPath), "MTAFILES - \"C:\\a\"\r\n");
}

// Adds files, reference counts and a log that mixes valid entries, repeated ones and lines that
// are not entries, so that one removal meets them all.
class RemovalTest : public ArchiveLogTest {
 protected:
  void SetUp() override {
    ArchiveLogTest::SetUp();
    makeDirectory(pathOf("@\\App"));
    makeDirectory(pathOf("@\\Work"));
    for (const char* path :
         {"@\\App\\a.txt", "@\\App\\s.dll", "@\\App\\t.dll", "@\\App\\u.dll", "@\\Work\\w.txt"})
      putFile(pathOf(path), "x");
    // Different start counts show what happened to each file: s.dll goes from 5 to 4, t.dll from 1
    // to 0, and u.dll stays at 3.
    setCount(pathOf("@\\App\\s.dll"), 5);
    setCount(pathOf("@\\App\\t.dll"), 1);
    setCount(pathOf("@\\App\\u.dll"), 3);
    writeLog();
  }

  // The log's exact bytes, kept so that tests of a failed removal can show that nothing in it
  // changed.
  std::string kLog;

  void writeLog() {
    // a.txt and s.dll are listed twice, and S counts on either side of X. Text after the path, or
    // no path at all, makes a line that is not an entry, and mtafiles is another section because
    // case matters.
    kLog = withFolder(
        "MTAFILES - \"@\\App\\a.txt\"\r\n"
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
  Faults& watch = faults();
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 1);
  EXPECT_FALSE(exists(pathOf("@\\App\\a.txt")));
  // t.dll stays on the disk even though its count reaches 0: removal lowers the count of a shared
  // file but does not delete it.
  for (const char* kept : {"@\\App\\s.dll", "@\\App\\t.dll", "@\\App\\u.dll", "@\\Work\\w.txt"})
    EXPECT_TRUE(exists(pathOf(kept))) << kept;
  // Two lines name s.dll, but its count falls only once, from 5 to 4.
  EXPECT_EQ(count(pathOf("@\\App\\s.dll")), 4u);
  EXPECT_EQ(count(pathOf("@\\App\\t.dll")), 0u);
  EXPECT_EQ(count(pathOf("@\\App\\u.dll")), 3u);
  // The kept lines stay in their order with their bytes unchanged. The line for gone.txt leaves
  // although there was no such file to delete.
  EXPECT_EQ(fileBytes(kLogPath), withFolder("MTAWORKING - \"@\\Work\\w.txt\"\r\n"
                                            "MTAFILES - \"@\\App\\u.dll\" extra\r\n"
                                            "MTAFILES -\r\n"
                                            "mtafiles - \"@\\App\\u.dll\"\r\n"
                                            "\r\n"));
  EXPECT_FALSE(exists(kLogPath + u".new"));
  std::vector<std::string> reported = takeLines();
  EXPECT_EQ(reported.front(), "Processing " + narrow(kLogPath) + " for files for MTAFILES");
  // The old log is replaced, never deleted first; what stood at the new log's name goes
  // before the new log is made.
  EXPECT_THAT(watch.deletedFiles, ElementsAre(kLogPath + u".new", pathOf("@\\App\\a.txt")));
  EXPECT_THAT(reported, Contains(withFolder("DecrementReferenceCount(@\\App\\s.dll)=4")));
  EXPECT_THAT(reported, Contains(withFolder("DecrementReferenceCount(@\\App\\t.dll)=0")));
}

TEST_F(ArchiveLogTest, PathsAreReadBackAsTheyWereWritten) {
  // Latin-1 as its bytes; beyond it in a form that the removal takes back to the name.
  const Text latin = base + u"\\caf\u00e9.txt";
  // U+03A9 and U+20AC lie beyond Latin-1, so each is written as four hex digits in angle brackets.
  const Text beyond = base + u"\\\u03a9\u20ac.txt";
  putFile(latin, "x");
  putFile(beyond, "x");
  {
    ArchiveLog log(u"zantor");
    log.addEntry(u"MTAFILES", latin, 0);
    log.addEntry(u"MTAFILES", beyond, 0);
  }
  EXPECT_EQ(fileBytes(kLogPath), withFolder("MTAFILES - \"@\\caf\xe9.txt\"\r\n"
                                            "MTAFILES - \"@\\<03A9><20AC>.txt\"\r\n"));
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 1);
  EXPECT_FALSE(exists(latin));
  EXPECT_FALSE(exists(beyond));
  // With no line left the log stays as an empty file; it is not deleted.
  EXPECT_EQ(fileBytes(kLogPath), "");
}

// Without a section, entries of all sections match, including mtafiles. Its line has no S, so
// u.dll is deleted whatever its count; the two malformed lines and the blank one still stay.
TEST_F(RemovalTest, WithoutSectionEveryEntryLeaves) {
  EXPECT_EQ(removeLoggedFiles(kLogPath, std::nullopt, base), 1);
  EXPECT_FALSE(exists(pathOf("@\\Work\\w.txt")));
  EXPECT_FALSE(exists(pathOf("@\\App\\u.dll")));
  EXPECT_EQ(fileBytes(kLogPath), withFolder("MTAFILES - \"@\\App\\u.dll\" extra\r\n"
                                            "MTAFILES -\r\n"
                                            "\r\n"));
  EXPECT_EQ(takeLines().front(), "Processing " + narrow(kLogPath) + " for files for all");
}

TEST_F(RemovalTest, AFailedReplaceKeepsTheOldLogWhole) {
  // Makes the last step fail, the move of the new log over the old one.
  faults().moveFileExResult = false;
  // The result is still 1, so it does not tell the caller that the old log is still in place.
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 1);
  EXPECT_EQ(fileBytes(kLogPath), kLog);
  // The finished new log is left beside the old one.
  EXPECT_TRUE(exists(kLogPath + u".new"));
}

TEST_F(RemovalTest, AFailedWriteOfTheNewLogChangesNoCount) {
  // The suffix matches only the new log, so reading the old one still works.
  faults().writeFailSuffix = u".arclog.new";
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 0);
  EXPECT_EQ(fileBytes(kLogPath), kLog);
  // Still 5: counts are lowered only after the new log has been written.
  EXPECT_EQ(count(pathOf("@\\App\\s.dll")), 5u);
  EXPECT_THAT(takeLines(), Contains("File error processing " + narrow(kLogPath) + " - 13"));
}

TEST_F(ArchiveLogTest, ALinkAtTheNewLogsNameIsReplacedNotWrittenThrough) {
  // Puts a link at the new log's name that leads to a file outside holding "canary", and gives
  // that file's path, or an empty text where links cannot be made.
  const Text outside = host().plantLinkOutside(kLogPath + u".new", "canary");
  if (outside.empty()) GTEST_SKIP() << "this machine makes no symbolic links";
  // An entry of another section, so the removal has a line to write into the new log.
  const std::string log = "MTAWORKING - \"C:\\w\"\r\n";
  putFile(kLogPath, log);
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 1);
  // Writing through the link would have replaced this text with the log's line.
  EXPECT_EQ(fileBytes(outside), "canary");
  EXPECT_EQ(fileBytes(kLogPath), log);
  // The log is a file of its own again: writing it leaves the canary alone.
  {
    // Had the link itself been moved to the log's name, this entry would land in the file outside.
    ArchiveLog writer(u"zantor");
    writer.addEntry(u"MTAFILES", u"C:\\a", 0);
  }
  EXPECT_EQ(fileBytes(outside), "canary");
}

// Entries that Remove must not act on, whoever wrote them into the log: each stays in the
// log with a line that says why, and what it names stays on the disk.
TEST_F(ArchiveLogTest, OnlyEntriesInsideTheProgramDirectoryAreRemoved) {
  const Text program = pathOf("@\\Prog\\MTA");
  makeDirectory(program);
  // A neighbour whose name begins with the program directory's name: comparing only the start of
  // the text would take MTA2\x for a file inside MTA.
  makeDirectory(pathOf("@\\Prog\\MTA2"));
  makeDirectory(pathOf("@\\Prog\\MTA\\empty"));
  for (const char* canary : {"@\\canary.txt", "@\\canary.dll", "@\\Prog\\MTA2\\x"})
    putFile(pathOf(canary), "canary");
  for (const char* own : {"@\\Prog\\MTA\\own.txt", "@\\Prog\\MTA\\upper.txt",
                          "@\\Prog\\MTA\\slash.txt", "@\\Prog\\MTA\\own.dll"})
    putFile(pathOf(own), "own");
  setCount(pathOf("@\\canary.dll"), 5);
  setCount(pathOf("@\\Prog\\MTA\\own.dll"), 5);
  const Text drivePath = base.substr(2);  // the folder without its drive
  // A path that must be refused and the reason expected in brackets in its report line.
  struct Hostile {
    Text path;
    std::string reason;
  };
  // The rows also fix which reason wins: MTA\empty\.. leads to the program directory itself but is
  // reported for its relative component, and own.txt:stream is refused although own.txt lies
  // inside. Three dots count as a relative component too.
  const Hostile hostile[] = {
      {u"D:" + drivePath + u"\\canary.txt", "on another drive"},
      {u"\\\\?\\" + pathOf("@\\canary.txt"), "not a plain local path"},
      {u"\\\\.\\" + pathOf("@\\canary.txt"), "not a plain local path"},
      {u"\\\\server\\share\\canary.txt", "not a plain local path"},
      {u"\\\\?\\UNC\\server\\share\\canary.txt", "not a plain local path"},
      {drivePath + u"\\canary.txt", "not a plain local path"},
      {u"canary.txt", "not a plain local path"},
      {u"C:canary.txt", "not a plain local path"},
      {pathOf("@\\Prog\\MTA\\own.txt:stream"), "not a plain local path"},
      {pathOf("@\\Prog\\MTA\\..\\..\\canary.txt"), "a relative component in the path"},
      {pathOf("@\\Prog\\MTA\\...\\canary.txt"), "a relative component in the path"},
      {pathOf("@\\Prog\\MTA\\.\\own.txt"), "a relative component in the path"},
      {pathOf("@\\canary.txt"), "outside the program directory"},
      {pathOf("@\\Prog\\MTA2\\x"), "outside the program directory"},
      {pathOf("@\\Prog"), "outside the program directory"},
      {pathOf("@\\Prog\\MTA\\empty\\.."), "a relative component in the path"},
      {program, "the program directory itself"},
      {program + u"\\", "the program directory itself"},
  };
  std::string log;
  // The log expected afterwards: each refused line, unchanged and in order.
  std::string kept;
  for (const Hostile& entry : hostile) {
    log += "MTAFILES - \"" + narrow(entry.path) + "\"\r\n";
    kept += "MTAFILES - \"" + narrow(entry.path) + "\"\r\n";
  }
  // A shared entry outside: its count stays.
  log += withFolder("MTAFILES S \"@\\canary.dll\"\r\n");
  kept += withFolder("MTAFILES S \"@\\canary.dll\"\r\n");
  // Inside, whatever the case of the letters and the separators.
  log += withFolder("MTAFILES - \"@\\Prog\\MTA\\own.txt\"\r\n");
  // Differs from the real path only in letter case, so the check for inside has to ignore case.
  log += withFolder("MTAFILES - \"") + narrow(base) + "\\PROG\\mta\\upper.txt\"\r\n";
  // Forward and doubled separators still name a file inside the program directory.
  log += "MTAFILES - \"" + narrow(base) + "/Prog//MTA/slash.txt\"\r\n";
  log += withFolder("MTAFILES S \"@\\Prog\\MTA\\own.dll\"\r\n");
  putFile(kLogPath, log);

  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", program), 1);
  for (const char* canary : {"@\\canary.txt", "@\\canary.dll", "@\\Prog\\MTA2\\x"})
    EXPECT_EQ(fileBytes(pathOf(canary)), "canary") << canary;
  EXPECT_TRUE(exists(program));
  // The refused entry with empty\.. must not remove this folder either.
  EXPECT_TRUE(exists(pathOf("@\\Prog\\MTA\\empty")));
  for (const char* own :
       {"@\\Prog\\MTA\\own.txt", "@\\Prog\\MTA\\upper.txt", "@\\Prog\\MTA\\slash.txt"})
    EXPECT_FALSE(exists(pathOf(own))) << own;
  // The place is checked for shared entries as well: the count outside stays at 5, while the one
  // inside goes from 5 to 4.
  EXPECT_EQ(count(pathOf("@\\canary.dll")), 5u);
  EXPECT_EQ(count(pathOf("@\\Prog\\MTA\\own.dll")), 4u);
  EXPECT_EQ(fileBytes(kLogPath), kept);
  const std::vector<std::string> reported = takeLines();
  for (const Hostile& entry : hostile)
    EXPECT_THAT(reported,
                Contains("Archive log entry kept (" + entry.reason + "): " + narrow(entry.path)));
  EXPECT_THAT(reported,
              Contains(withFolder(
                  "Archive log entry kept (outside the program directory): @\\canary.dll")));
}

TEST_F(ArchiveLogTest, AMissingLogLeavesAnEmptyNewLog) {
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MTAFILES", base), 0);
  EXPECT_THAT(takeLines(), ElementsAre("File error processing " + narrow(kLogPath) + " - 2"));
  // The new log is there although the old one could not be opened, so the next removal finds a
  // file at that name.
  EXPECT_EQ(fileBytes(kLogPath + u".new"), "");
  EXPECT_FALSE(exists(kLogPath));
}

// Blanks separate the fields of a line, so a section name that contains one is written as given
// but not matched on the way back.
TEST_F(ArchiveLogTest, ASectionNameWithABlankIsLoggedButNeverRemoved) {
  makeDirectory(pathOf("@\\App"));
  putFile(pathOf("@\\App\\a.txt"), "x");
  {
    ArchiveLog log(u"zantor");
    log.addEntry(u"MY SECTION", pathOf("@\\App\\a.txt"), 0);
  }
  // The result is 1 although no entry matched: it does not say that something was removed.
  EXPECT_EQ(removeLoggedFiles(kLogPath, u"MY SECTION", base), 1);
  EXPECT_TRUE(exists(pathOf("@\\App\\a.txt")));
  EXPECT_EQ(fileBytes(kLogPath), withFolder("MY SECTION - \"@\\App\\a.txt\"\r\n"));
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
