/*
 * Tests createDirectoryChain and deleteTree on a test machine reached through a fake platform,
 * which counts calls, injects failures and runs hooks. The tests build a small tree, may add hooks
 * or faults, make the call and then compare the result with what is left on the machine and what
 * was logged. A hook replaces its operation, so those here pass the call on to the real one and
 * only watch or alter it.
 */
#include <vector>

#include "system/file_path.h"
#include "system_fixture.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DirectoryChainTest : public SystemTest {
 protected:
  // Records every directory that createDirectoryChain asks for.
  std::vector<Text> asked;
  void recordCreates() {
    fake.on.createDirectory = [this](const Text& path) {
      asked.push_back(path);
      return fake.target().createDirectory(path);
    };
  }
};

// A refused path must be turned down before the first createDirectory call and without a log line.
TEST_F(DirectoryChainTest, RefusalsTouchNothingAndWriteNothing) {
  // Gives three drive letters a type without such drives being there; other roots keep the
  // machine's own answer.
  fake.on.getDriveType = [this](const Text& root) {
    if (root == u"R:\\") return kDriveRemovable;
    if (root == u"N:\\") return kDriveRemote;
    if (root == u"E:\\") return kDriveCdrom;
    return fake.target().getDriveType(root);
  };
  // An empty path, a bare drive, a doubled backslash, a share, the three kinds of drive set above,
  // a device name and two characters not allowed in names.
  const Text refused[] = {
      u"",        u"C:",        at(u"\\a"), u"\\\\server\\share\\dir",
      u"R:\\dir", u"N:\\dir",   u"E:\\dir", u"C:\\con",
      at(u"a|b"), at(u"what?"),
  };
  for (const Text& path : refused) {
    EXPECT_FALSE(createDirectoryChain(path)) << ::testing::PrintToString(path);
  }
  EXPECT_EQ(fake.calls(Operation::createDirectory), 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Each level is asked for from the top down, and only the last lacks the backslash, because the
// path given had none. The first one, the test's own folder, exists already, so that failure must
// not stop the chain. One log line stands for the whole path.
TEST_F(DirectoryChainTest, CreatesEachLevelWithItsTrailingBackslash) {
  recordCreates();
  const Text path = at(u"a\\b\\c");
  EXPECT_TRUE(createDirectoryChain(path));
  EXPECT_TRUE(isDirectory(path));
  // The root itself is never asked for.
  EXPECT_THAT(asked, ElementsAre(at(u""), at(u"a\\"), at(u"a\\b\\"), at(u"a\\b\\c")));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"FileSystem: Created '" + path + u"'"}));
}

// The whole chain exists beforehand and the line still says Created: it tells that the path is
// there, not that a directory is new.
TEST_F(DirectoryChainTest, ExistingChainAndTrailingBackslashStillSucceed) {
  const Text path = at(u"x\\y\\");
  makeDirectory(at(u"x"));
  makeDirectory(at(u"x\\y"));
  recordCreates();
  EXPECT_TRUE(createDirectoryChain(path));
  // The last pass adds nothing and meets "already exists" on the same directory.
  EXPECT_THAT(asked, ElementsAre(at(u""), at(u"x\\"), at(u"x\\y\\"), at(u"x\\y\\")));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"FileSystem: Created '" + path + u"'"}));
}

// Nothing is rolled back: a stays, and no fourth call is made for c. The log names the level that
// failed, with its error code at the end, and not the path asked for.
TEST_F(DirectoryChainTest, FailureHalfWayKeepsWhatWasMade) {
  // Calls: <folder>\, <folder>\a\, then <folder>\a\b\ fails.
  fake.failAt(Operation::createDirectory, 3, kErrorAccessDenied);
  EXPECT_FALSE(createDirectoryChain(at(u"a\\b\\c")));
  EXPECT_TRUE(isDirectory(at(u"a")));
  EXPECT_FALSE(exists(at(u"a\\b")));
  EXPECT_EQ(fake.calls(Operation::createDirectory), 3);
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{
                               5, u"FileSystem: Unable to create '" + at(u"a\\b\\") + u"' - 5"}));
}

TEST_F(DirectoryChainTest, AMissingParentFromThePlatformIsReported) {
  // A file in the way: the platform refuses the directory below it.
  makeFile(at(u"f"));
  EXPECT_FALSE(createDirectoryChain(at(u"f\\sub")));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text.rfind(u"FileSystem: Unable to create '" + at(u"f\\"), 0), 0u)
      << ::testing::PrintToString(log.lines()[0]);
}

class DeleteTreeTest : public SystemTest {};

TEST_F(DeleteTreeTest, DeletesAFileOrAnEmptyDirectory) {
  makeFile(at(u"file.txt"));
  makeDirectory(at(u"empty"));
  // Flags of 1 leave out DeleteContents: a file or an empty directory still goes, a directory with
  // entries does not.
  EXPECT_TRUE(deleteTree(at(u"file.txt"), 1));
  EXPECT_TRUE(deleteTree(at(u"empty"), 1));
  EXPECT_FALSE(exists(at(u"file.txt")));
  EXPECT_FALSE(exists(at(u"empty")));
  EXPECT_THAT(
      log.lines(),
      ElementsAre(ReportLine{5, u"FileSystem : Deleted file '" + at(u"file.txt") + u"'"},
                  ReportLine{5, u"FileSystem : Deleted directory '" + at(u"empty") + u"'"}));
}

// Both modes return false with an empty log, so the result alone does not tell a missing path from
// a failed deletion.
TEST_F(DeleteTreeTest, AMissingPathIsFalseWithoutAMessage) {
  EXPECT_FALSE(deleteTree(at(u"nothing"), 1));
  EXPECT_FALSE(deleteTree(at(u"nothing"), DeleteContents));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(DeleteTreeTest, WithoutDeleteContentsAFullDirectoryIsRefused) {
  makeDirectory(at(u"files"));
  makeFile(at(u"files\\a"));
  makeDirectory(at(u"dirs"));
  makeDirectory(at(u"dirs\\sub"));
  EXPECT_FALSE(deleteTree(at(u"files"), 1));
  EXPECT_FALSE(deleteTree(at(u"dirs"), 1));
  EXPECT_TRUE(exists(at(u"files\\a")));
  EXPECT_TRUE(exists(at(u"dirs\\sub")));
  // The refusal comes from the listing, before a removal is tried. Two closes for two directories
  // show that the search handle is released on this way out too.
  EXPECT_EQ(fake.calls(Operation::removeDirectory), 0);
  EXPECT_EQ(fake.calls(Operation::findClose), 2);
  // The kind of entry found picks the wording: a file gives "files", a directory
  // "sub-directories".
  EXPECT_THAT(
      log.lines(),
      ElementsAre(ReportLine{5, u"FileSystem : Unable to delete directory '" + at(u"files") +
                                    u"' - path still "
                                    u"contains files"},
                  ReportLine{5, u"FileSystem : Unable to delete directory '" + at(u"dirs") +
                                    u"' - path still "
                                    u"contains sub-directories"}));
}

TEST_F(DeleteTreeTest, DeleteContentsRemovesAWholeTree) {
  makeDirectory(at(u"d"));
  makeFile(at(u"d\\a"));
  makeDirectory(at(u"d\\s"));
  makeFile(at(u"d\\s\\b"));
  makeDirectory(at(u"d\\s\\empty"));
  EXPECT_TRUE(deleteTree(at(u"d\\"), DeleteContents));
  EXPECT_FALSE(exists(at(u"d")));
  auto texts = log.texts();
  // Two files and three directories make five messages.
  EXPECT_EQ(texts.size(), 5u);
  // The order within a listing is the platform's, so these two are only looked for. The top
  // directory must come last, as it can go only once it is empty; it is logged as given, with its
  // trailing backslash.
  EXPECT_THAT(texts, ::testing::Contains(u"FileSystem : Deleted file '" + at(u"d\\s\\b") + u"'"));
  EXPECT_THAT(texts,
              ::testing::Contains(u"FileSystem : Deleted directory '" + at(u"d\\s\\empty") + u"'"));
  EXPECT_EQ(texts.back(), u"FileSystem : Deleted directory '" + at(u"d\\") + u"'");
  // Equal counts show that no level of the recursion leaves a search handle open.
  EXPECT_EQ(fake.calls(Operation::findFirstFile), fake.calls(Operation::findClose));
}

TEST_F(DeleteTreeTest, ASystemFileStopsTheDeletionAndKeepsWhatWasDone) {
  makeDirectory(at(u"d"));
  makeDirectory(at(u"d\\s"));
  for (const char16_t* name : {u"d\\s\\1", u"d\\s\\2", u"d\\s\\3"}) makeFile(at(name));
  // The second real entry listed in d\s is marked as a system file, whatever its name.
  std::vector<Text> listed;
  FindHandle inner = kInvalidHandle;
  // Keeps the names in the order listed, which the test cannot know beforehand. The dot entries
  // are skipped so that the second name is a real file.
  auto mark = [&listed](FindData* data) {
    if (data->name == u"." || data->name == u"..") return;
    listed.push_back(data->name);
    if (listed.size() == 2) data->attributes |= kFileAttributeSystem;
  };
  // Remembers the handle of the d\s listing alone. findNextFile gets only a handle, so this is how
  // its hook tells that listing from the one of d.
  fake.on.findFirstFile = [&](const Text& pattern, FindData* data) {
    FindHandle h = fake.target().findFirstFile(pattern, data);
    if (h != kInvalidHandle && pattern == at(u"d\\s\\*")) {
      inner = h;
      mark(data);
    }
    return h;
  };
  fake.on.findNextFile = [&](FindHandle h, FindData* data) {
    bool more = fake.target().findNextFile(h, data);
    // Without the check of more, the end of the listing would count leftover data as another
    // entry.
    if (more && h == inner) mark(data);
    return more;
  };
  EXPECT_FALSE(deleteTree(at(u"d"), DeleteContents));
  // Exactly two names: the walk ended at the marked file and did not ask for the third.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(exists(at(u"d\\s\\") + listed[0]));  // deleted before the system file
  EXPECT_TRUE(exists(at(u"d\\s\\") + listed[1]));
  EXPECT_TRUE(isDirectory(at(u"d\\s")));
  // Neither d\s nor d may be tried after the stop inside.
  EXPECT_EQ(fake.calls(Operation::removeDirectory), 0);
  EXPECT_EQ(log.texts().back(), u"FileSystem : Unable to delete directory '" + at(u"d\\s") +
                                    u"' - path contains system file '" + listed[1] + u"'");
}

TEST_F(DeleteTreeTest, PlatformFailuresAreReportedWithTheirCode) {
  makeFile(at(u"locked"));
  makeDirectory(at(u"dir"));
  makeDirectory(at(u"unlisted"));
  fake.failAt(Operation::deleteFile, 1, kErrorSharingViolation);
  fake.failAt(Operation::removeDirectory, 1, kErrorAccessDenied);
  // The first listing is that of dir, which has to be found empty before its removal can fail, so
  // the second one falls on unlisted.
  fake.failAt(Operation::findFirstFile, 2, kErrorAccessDenied);
  EXPECT_FALSE(deleteTree(at(u"locked"), 1));
  EXPECT_FALSE(deleteTree(at(u"dir"), 1));
  // A directory that cannot be listed is still there: not reported as deleted.
  EXPECT_FALSE(deleteTree(at(u"unlisted"), 1));
  EXPECT_TRUE(exists(at(u"locked")));
  EXPECT_TRUE(exists(at(u"dir")));
  EXPECT_TRUE(exists(at(u"unlisted")));
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          ReportLine{5, u"FileSystem : Unable to delete file '" + at(u"locked") + u"' - 32"},
          ReportLine{5, u"FileSystem : Unable to delete directory '" + at(u"dir") + u"' - 5"},
          ReportLine{5,
                     u"FileSystem : Unable to delete directory '" + at(u"unlisted") + u"' - 5"}));
}

TEST_F(DeleteTreeTest, ErrorModeIsFailCriticalErrorsInsideAndRestoredOnEveryWayOut) {
  makeFile(at(u"f"));
  makeDirectory(at(u"empty"));
  makeDirectory(at(u"full"));
  makeFile(at(u"full\\x"));
  makeDirectory(at(u"tree"));
  makeDirectory(at(u"tree\\sub"));
  makeFile(at(u"tree\\sub\\y"));
  Platform& real = machine.platform();
  std::vector<uint32_t> modesSeen;
  fake.on.deleteFile = [&](const Text& path) {
    // The mode can only be read by setting one, which returns the old; the second call puts it
    // back, so that the look changes nothing for deleteTree.
    const uint32_t mode = real.setErrorMode(0);
    real.setErrorMode(mode);
    modesSeen.push_back(mode);
    return real.deleteFile(path);
  };
  // Differs from 0 and from kSemFailCriticalErrors, so neither a reset nor a mode left over from
  // inside can pass for it.
  constexpr uint32_t kCallerMode = 0x8003;
  struct Case {
    const char16_t* path;
    uint32_t flags;
    bool result;
  };
  // One case for each way out: nothing there, a file, an empty directory, a refusal, and a
  // recursion.
  const Case cases[] = {{u"missing", 1, false},
                        {u"f", 1, true},
                        {u"empty", 1, true},
                        {u"full", 1, false},
                        {u"tree", DeleteContents, true}};
  for (const Case& c : cases) {
    real.setErrorMode(kCallerMode);
    EXPECT_EQ(deleteTree(at(c.path), c.flags), c.result) << ::testing::PrintToString(Text(c.path));
    // The return value is the mode that deleteTree left behind. The 0 set here does not matter, as
    // the next round starts by setting the caller's mode.
    EXPECT_EQ(real.setErrorMode(0), kCallerMode) << ::testing::PrintToString(Text(c.path));
  }
  // Two entries, for f and tree\sub\y; full\x is refused and never reaches deleteFile.
  EXPECT_THAT(modesSeen, ElementsAre(kSemFailCriticalErrors, kSemFailCriticalErrors));
}

}  // namespace
}  // namespace mtasetup
