// File system contract of the seam: the results that the setup logic relies on, as Windows
// documents them and as Wine 8 gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "contract/contract_fixture.h"

namespace mtasetup {
namespace contract {
namespace {

// Checks what the file calls of platform() return and which last error they leave behind.
// ScratchContract gives each test its own machine and empty folder; at() builds paths in that
// folder, and writeText and readText prepare and inspect files through the same seam as the calls
// under test. Those helpers can change the last error themselves, so getLastError is read straight
// after the call it belongs to. Tests with a table run all cases on one machine, so a case has a
// name of its own or closes its handles before the next one starts.
class FilesContract : public ScratchContract {
 protected:
  // Gives the matches in the order the platform reports them, dot entries included. A failed
  // findFirstFile gives an empty list whatever the cause, so a missing folder looks the same here
  // as a pattern without matches.
  std::vector<FindData> list(const Text& pattern) {
    std::vector<FindData> found;
    FindData data;
    FindHandle f = platform().findFirstFile(pattern, &data);
    if (f == kInvalidHandle) return found;
    // findFirstFile has already filled data with the first match, so it is stored before
    // findNextFile overwrites it.
    do found.push_back(data);
    while (platform().findNextFile(f, &data));
    // findNextFile returns false at the end and on a failure alike; only this error proves the
    // list complete. It is read before findClose can change it.
    EXPECT_EQ(platform().getLastError(), kErrorNoMoreFiles);
    EXPECT_TRUE(platform().findClose(f));
    return found;
  }
};

TEST_F(FilesContract, CreateDirectoryTakesTrailingBackslashAndReportsExistingAndMissingParent) {
  EXPECT_TRUE(platform().createDirectory(at(u"probe\\")));
  // Masked, because a folder may carry other attribute bits too. The name without the backslash
  // must find the folder made with it.
  EXPECT_EQ(platform().getFileAttributes(at(u"probe")) & kFileAttributeDirectory,
            kFileAttributeDirectory);
  EXPECT_FALSE(platform().createDirectory(at(u"probe")));
  EXPECT_EQ(platform().getLastError(), kErrorAlreadyExists);
  // Only the last name of a path is made: with its parent absent the call fails instead of making
  // both.
  EXPECT_FALSE(platform().createDirectory(at(u"missing\\probe")));
  EXPECT_EQ(platform().getLastError(), kErrorPathNotFound);
}

TEST_F(FilesContract, AttributesOfMissingFileAndFolderAndFile) {
  EXPECT_EQ(platform().getFileAttributes(at(u"nothing.txt")), kInvalidFileAttributes);
  EXPECT_EQ(platform().getLastError(), kErrorFileNotFound);
  // The error tells which part is absent: the last name gives file not found, a folder on the way
  // to it gives path not found.
  EXPECT_EQ(platform().getFileAttributes(at(u"nothing\\file.txt")), kInvalidFileAttributes);
  EXPECT_EQ(platform().getLastError(), kErrorPathNotFound);
  writeText(at(u"file.txt"), "x");
  uint32_t attributes = platform().getFileAttributes(at(u"file.txt"));
  EXPECT_NE(attributes, kInvalidFileAttributes);
  // Only these two bits must be clear; others, such as the archive bit, may differ between
  // platforms.
  EXPECT_EQ(attributes & (kFileAttributeDirectory | kFileAttributeReadonly), 0u);
}

TEST_F(FilesContract, NamesMatchWithoutRegardToCaseAndKeepTheirOwnCase) {
  writeText(at(u"MixedCase.Txt"), "case");
  EXPECT_EQ(readText(at(u"mixedcase.TXT")), "case");
  ASSERT_TRUE(platform().createDirectory(at(u"SubDir")));
  // The folder is reached by another spelling than the one it was made with, so the file must land
  // in SubDir.
  writeText(at(u"subdir\\Inner.txt"), "inner");
  EXPECT_EQ(readText(at(u"SUBDIR\\INNER.TXT")), "inner");
  // The pattern's case does not matter either. Inner.txt is not listed, since a search does not go
  // down into subfolders, which leaves one match.
  std::vector<FindData> found = list(at(u"*.txt"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, u"MixedCase.Txt");
}

TEST_F(FilesContract, FindFirstFileListsDotEntriesFirstThenTheFiles) {
  ASSERT_TRUE(platform().createDirectory(at(u"probe")));
  writeText(at(u"probe\\a.txt"), "12345");
  ASSERT_TRUE(platform().createDirectory(at(u"probe\\sub")));
  std::vector<FindData> found = list(at(u"probe\\*"));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, u".");
  EXPECT_EQ(found[1].name, u"..");
  EXPECT_EQ(found[0].attributes & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_EQ(found[1].attributes & kFileAttributeDirectory, kFileAttributeDirectory);
  // Only the dot entries have a fixed place; the order of the others is left open, so they are
  // sorted before the comparison.
  std::vector<Text> rest = {found[2].name, found[3].name};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<Text>{u"a.txt", u"sub"}));
  for (const FindData& d : found) {
    if (d.name == u"a.txt") {
      EXPECT_EQ(d.sizeLow, 5u);
    }
  }

  FindData data;
  // An existing folder without a match and a missing folder both give no handle, so there is
  // nothing to close; the last error separates them.
  EXPECT_EQ(platform().findFirstFile(at(u"probe\\*.none"), &data), kInvalidHandle);
  EXPECT_EQ(platform().getLastError(), kErrorFileNotFound);
  EXPECT_EQ(platform().findFirstFile(at(u"missing\\*"), &data), kInvalidHandle);
  EXPECT_EQ(platform().getLastError(), kErrorPathNotFound);
}

TEST_F(FilesContract, DriveTypes) {
  EXPECT_EQ(platform().getDriveType(u"C:\\"), kDriveFixed);
  // Wine maps Z: to the host's /; Windows has no Z: unless someone maps one.
  EXPECT_EQ(platform().getDriveType(u"Z:\\"), kDriveFixed);
  // A letter with no drive behind it is reported as having no root, not as an unknown type.
  EXPECT_EQ(platform().getDriveType(u"Q:\\"), kDriveNoRootDir);
  // Only the first three characters count.
  EXPECT_EQ(platform().getDriveType(u"C:\\Program Files"), kDriveFixed);
}

TEST_F(FilesContract, DeleteAndRemoveErrors) {
  EXPECT_FALSE(platform().deleteFile(at(u"missing.txt")));
  EXPECT_EQ(platform().getLastError(), kErrorFileNotFound);
  ASSERT_TRUE(platform().createDirectory(at(u"full")));
  writeText(at(u"full\\f.txt"), "x");
  // Removal does not reach into a folder: it is refused until the file inside has been deleted, as
  // the calls further down do.
  EXPECT_FALSE(platform().removeDirectory(at(u"full")));
  EXPECT_EQ(platform().getLastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(platform().removeDirectory(at(u"missing")));
  EXPECT_EQ(platform().getLastError(), kErrorFileNotFound);
  EXPECT_TRUE(platform().deleteFile(at(u"full\\f.txt")));
  EXPECT_TRUE(platform().removeDirectory(at(u"full")));
  EXPECT_EQ(platform().getFileAttributes(at(u"full")), kInvalidFileAttributes);
}

// What follows a deletion sees no file at the name, whatever it does there (placement
// deletes its temporary file and makes it again for every file it places).
TEST_F(FilesContract, ADeletedFileIsGoneForWhatFollows) {
  struct Case {
    const char* what;
    // Given the deleted file's path and its folder; true when what it sees is right.
    std::function<bool(const Text& path, const Text& folder)> sees;
  };
  // The cases capture this reference, and the fixture too, for list, readText and writeText; both
  // outlive the loop that calls them.
  Platform& p = platform();
  const Case cases[] = {
      {"attributes",
       [&](const Text& path, const Text&) {
         // && evaluates left to right, so the error is read only after the call that sets it.
         return p.getFileAttributes(path) == kInvalidFileAttributes &&
                p.getLastError() == kErrorFileNotFound;
       }},
      {"listing",
       [&](const Text&, const Text& folder) { return list(folder + u"\\*.tmp").empty(); }},
      {"deleted again",
       [&](const Text& path, const Text&) {
         return !p.deleteFile(path) && p.getLastError() == kErrorFileNotFound;
       }},
      {"opened",
       [&](const Text& path, const Text&) {
         return p.createFile(path, kGenericRead, 7, kOpenExisting, 0) == kInvalidHandle &&
                p.getLastError() == kErrorFileNotFound;
       }},
      {"made new, empty",
       [&](const Text& path, const Text&) {
         Handle h = p.createFile(path, kGenericRead | kGenericWrite, 0, kCreateNew, 0);
         // The file was deleted with content in it, so a size of 0 shows that none of it came
         // back.
         bool made = h != kInvalidHandle && p.getFileSize(h, nullptr) == 0;
         // The handle shares nothing, so it must be closed before readText can open the file.
         // closeHandle stands first so that it also runs when made is false.
         return p.closeHandle(h) && made && readText(path).empty();
       }},
      {"made again, in another case",
       [&](const Text& path, const Text&) {
         // Changes ASCII letters only, in the whole path: \"~buf0001.tmp\" becomes
         // \"~BUF0001.TMP\", since 'a' (97) minus 32 is 'A' (65).
         Text upper = path;
         for (char16_t& c : upper)
           if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
         Handle h = p.createFile(upper, kGenericWrite, 0, kOpenAlways, 0);
         // kOpenAlways opens an old file as well as a new one, so the handle proves little; an old
         // file would leave kErrorAlreadyExists here.
         bool fresh = h != kInvalidHandle && p.getLastError() == kErrorSuccess;
         return p.closeHandle(h) && fresh;
       }},
      {"moved onto",
       [&](const Text& path, const Text& folder) {
         writeText(folder + u"\\other.txt", "other");
         // Without the replace flag the move succeeds only if the target name is really free.
         return p.moveFileEx(folder + u"\\other.txt", path, 0) && readText(path) == "other";
       }},
      {"a folder made at the name",
       [&](const Text& path, const Text&) { return p.createDirectory(path); }},
      {"its folder removed",
       [&](const Text&, const Text& folder) { return p.removeDirectory(folder); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, \"casea\" to \"casei\", so what one leaves behind cannot
    // affect the next.
    const Text folder = at(u"case" + Text(1, static_cast<char16_t>(u'a' + n++)));
    const Text path = folder + u"\\~buf0001.tmp";
    ASSERT_TRUE(p.createDirectory(folder));
    writeText(path, "deleted content");
    ASSERT_TRUE(p.deleteFile(path));
    // The message is built after sees has run, so it shows the last error that the case left.
    EXPECT_TRUE(c.sees(path, folder)) << p.getLastError();
  }
}

TEST_F(FilesContract, MoveFileRefusesExistingTargetAndMoveFileExReplaces) {
  writeText(at(u"old.log"), "old");
  writeText(at(u"new.log"), "new");
  EXPECT_FALSE(platform().moveFile(at(u"new.log"), at(u"old.log")));
  EXPECT_EQ(platform().getLastError(), kErrorAlreadyExists);
  // The refused move must leave the target's content as it was.
  EXPECT_EQ(readText(at(u"old.log")), "old");

  // Only the flag differs in effect from the refused call above: the target now takes the source's
  // content and the source name disappears.
  EXPECT_TRUE(platform().moveFileEx(at(u"new.log"), at(u"old.log"), kMoveFileReplaceExisting));
  EXPECT_EQ(readText(at(u"old.log")), "new");
  EXPECT_EQ(platform().getFileAttributes(at(u"new.log")), kInvalidFileAttributes);

  EXPECT_TRUE(platform().moveFile(at(u"old.log"), at(u"moved.log")));
  EXPECT_EQ(readText(at(u"moved.log")), "new");
  EXPECT_FALSE(platform().moveFile(at(u"gone.log"), at(u"other.log")));
  EXPECT_EQ(platform().getLastError(), kErrorFileNotFound);
}

TEST_F(FilesContract, CreateFileDispositions) {
  struct Case {
    const char* what;
    bool exists;
    uint32_t disposition;
    bool opens;
    // An open that succeeds can still report kErrorAlreadyExists: that is how a caller learns that
    // the file was there before.
    uint32_t error;       // the last error after the call
    std::string content;  // the file's content afterwards ("<2>" when it does not exist)
  };
  const Case cases[] = {
      {"create new, missing", false, kCreateNew, true, 0, ""},
      {"create new, existing", true, kCreateNew, false, kErrorFileExists, "old"},
      {"create always, missing", false, kCreateAlways, true, 0, ""},
      {"create always, existing", true, kCreateAlways, true, kErrorAlreadyExists, ""},
      {"open existing, missing", false, kOpenExisting, false, kErrorFileNotFound, "<2>"},
      {"open existing, existing", true, kOpenExisting, true, 0, "old"},
      {"open always, missing", false, kOpenAlways, true, 0, ""},
      {"open always, existing", true, kOpenAlways, true, kErrorAlreadyExists, "old"},
      {"truncate existing, missing", false, kTruncateExisting, false, kErrorFileNotFound, "<2>"},
      {"truncate existing, existing", true, kTruncateExisting, true, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text path = at(u"disp" + Text(1, static_cast<char16_t>(u'a' + n++)) + u".txt");
    if (c.exists) writeText(path, "old");
    // A value that no case expects: the zeros in the table prove that createFile clears the last
    // error on success and does not just leave it alone.
    platform().setLastError(12345);
    Handle h = platform().createFile(path, kGenericRead | kGenericWrite, 0, c.disposition, 0);
    EXPECT_EQ(h != kInvalidHandle, c.opens);
    EXPECT_EQ(platform().getLastError(), c.error);
    // The open shares nothing, so a handle left open would make readText report a sharing error
    // instead of the content.
    if (h != kInvalidHandle) {
      EXPECT_TRUE(platform().closeHandle(h));
    }
    // readText puts the error in angle brackets, so \"<2>\" (file not found) also proves that the
    // failed open created nothing.
    EXPECT_EQ(readText(path), c.content);
  }
  // kCreateAlways makes the file but not the folders above it.
  EXPECT_EQ(platform().createFile(at(u"missing\\f.txt"), kGenericWrite, 0, kCreateAlways, 0),
            kInvalidHandle);
  EXPECT_EQ(platform().getLastError(), kErrorPathNotFound);
  EXPECT_EQ(platform().createFile(machine.folder(), kGenericRead, kFileShareRead, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(platform().getLastError(), kErrorAccessDenied);
}

// A folder is no file: every open of one without FILE_FLAG_BACKUP_SEMANTICS is refused with
// access denied (CREATE_NEW: it exists), and a file is never put in its place. The embedded
// platform refuses a FIFO or a device in the same way.
TEST_F(FilesContract, AFolderIsNeitherOpenedAsAFileNorReplacedByOne) {
  ASSERT_TRUE(platform().createDirectory(at(u"folder")));
  writeText(at(u"folder\\inside.txt"), "inside");
  struct Open {
    const char* what;
    uint32_t access;
    uint32_t disposition;
    uint32_t error;
  };
  const Open opens[] = {
      {"read", kGenericRead, kOpenExisting, kErrorAccessDenied},
      {"write, open always", kGenericWrite, kOpenAlways, kErrorAccessDenied},
      {"create always", kGenericRead | kGenericWrite, kCreateAlways, kErrorAccessDenied},
      {"truncate existing", kGenericRead | kGenericWrite, kTruncateExisting, kErrorAccessDenied},
      {"create new", kGenericRead | kGenericWrite, kCreateNew, kErrorFileExists},
  };
  for (const Open& o : opens) {
    SCOPED_TRACE(o.what);
    // Cleared in each round, since most cases expect the same error and a leftover from the
    // previous one would pass for it.
    platform().setLastError(0);
    EXPECT_EQ(platform().createFile(at(u"folder"), o.access, 0, o.disposition, 0), kInvalidHandle);
    EXPECT_EQ(platform().getLastError(), o.error);
  }
  writeText(at(u"file.txt"), "file");
  // The replace flag does not extend to folders. It only changes the error: access denied with it,
  // already exists without it.
  EXPECT_FALSE(platform().moveFileEx(at(u"file.txt"), at(u"folder"), kMoveFileReplaceExisting));
  EXPECT_EQ(platform().getLastError(), kErrorAccessDenied);
  EXPECT_FALSE(platform().moveFile(at(u"file.txt"), at(u"folder")));
  EXPECT_EQ(platform().getLastError(), kErrorAlreadyExists);
  // After both refused moves the source and the folder's content must be untouched.
  EXPECT_EQ(readText(at(u"file.txt")), "file");
  EXPECT_EQ(readText(at(u"folder\\inside.txt")), "inside");
}

TEST_F(FilesContract, ReadWriteSeekSizeAndTruncate) {
  Text path = at(u"data.bin");
  Handle h = platform().createFile(path, kGenericRead | kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t done = 0;
  ASSERT_TRUE(platform().writeFile(h, "0123456789", 10, &done));
  // Starts at a value other than 0 to show that getFileSize writes the high half even when it is
  // zero.
  uint32_t high = 99;
  EXPECT_EQ(platform().getFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  // The write left the position at 10. From 4, reading 3 bytes gives \"456\" and moves it to 7.
  EXPECT_EQ(platform().setFilePointer(h, 4, kFileBegin), 4u);
  char buffer[16] = {};
  ASSERT_TRUE(platform().readFile(h, buffer, 3, &done));
  EXPECT_EQ(std::string(buffer, done), "456");
  // Counted from the end: 10 - 2 = 8. The next read asks for 16 bytes, gets the last 2 and still
  // succeeds.
  EXPECT_EQ(platform().setFilePointer(h, -2, kFileEnd), 8u);
  ASSERT_TRUE(platform().readFile(h, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "89");
  ASSERT_TRUE(platform().readFile(h, buffer, sizeof buffer, &done));  // at the end: true, nothing
  EXPECT_EQ(done, 0u);
  // From the end at 10, seven back is 3. setEndOfFile cuts at the current position, so \"012\"
  // remains.
  EXPECT_EQ(platform().setFilePointer(h, -7, kFileCurrent), 3u);
  EXPECT_TRUE(platform().setEndOfFile(h));
  EXPECT_EQ(platform().getFileSize(h, nullptr), 3u);
  // A position before the start is refused. The mask compares the low 32 bits only, whatever the
  // width of the returned value.
  EXPECT_EQ(platform().setFilePointer(h, -1, kFileBegin) & 0xFFFFFFFFu, kInvalidSetFilePointer);
  EXPECT_TRUE(platform().flushFileBuffers(h));
  EXPECT_TRUE(platform().closeHandle(h));
  EXPECT_EQ(readText(path), "012");

  Handle reader = platform().createFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(reader, kInvalidHandle);
  // The access asked for at the open limits the handle, whatever the file itself allows.
  EXPECT_FALSE(platform().writeFile(reader, "x", 1, &done));
  EXPECT_EQ(platform().getLastError(), kErrorAccessDenied);
  EXPECT_TRUE(platform().closeHandle(reader));
  // A closed handle is no longer known, so a second close fails instead of passing silently.
  EXPECT_FALSE(platform().closeHandle(reader));
  EXPECT_EQ(platform().getLastError(), kErrorInvalidHandle);
}

TEST_F(FilesContract, ShareModesDecideWhetherASecondOpenSucceeds) {
  // Sharing is checked both ways: the second open succeeds only if the first's share mode admits
  // its access and its own share mode admits the access the first already has. In \"writer, then a
  // reader denying writes\" the first admits reading, but the second does not admit the writing
  // already under way, so it is refused.
  struct Case {
    const char* what;
    uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const uint32_t rw = kGenericRead | kGenericWrite;
  const uint32_t shareRw = kFileShareRead | kFileShareWrite;
  const Case cases[] = {
      {"no sharing, then a reader", rw, 0, kGenericRead, shareRw, false},
      {"no sharing, reader then reader", kGenericRead, 0, kGenericRead, shareRw, false},
      {"readers sharing reads", kGenericRead, kFileShareRead, kGenericRead, kFileShareRead, true},
      {"writer sharing reads, then reader", rw, kFileShareRead, kGenericRead, shareRw, true},
      {"reader, then one that denies reading", kGenericRead, shareRw, kGenericRead, 0, false},
      {"writer, then a reader denying writes", kGenericWrite, shareRw, kGenericRead, kFileShareRead,
       false},
      {"reader sharing reads, then a writer", kGenericRead, kFileShareRead, kGenericWrite, shareRw,
       false},
  };
  writeText(at(u"shared.log"), "log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle first =
        platform().createFile(at(u"shared.log"), c.firstAccess, c.firstShare, kOpenExisting, 0);
    ASSERT_NE(first, kInvalidHandle);
    // Opened by another spelling on purpose: the share modes belong to the file, not to the name
    // used to open it.
    Handle second =
        platform().createFile(at(u"SHARED.LOG"), c.secondAccess, c.secondShare, kOpenExisting, 0);
    EXPECT_EQ(second != kInvalidHandle, c.secondOpens);
    if (second == kInvalidHandle) {
      EXPECT_EQ(platform().getLastError(), kErrorSharingViolation);
    } else {
      platform().closeHandle(second);
    }
    // Both handles must be closed before the next case, which would otherwise be judged against
    // these share modes as well.
    platform().closeHandle(first);
  }
  // Closing the first opener gives the file free again.
  Handle again = platform().createFile(at(u"shared.log"), rw, 0, kOpenExisting, 0);
  EXPECT_NE(again, kInvalidHandle);
  // A file held without FILE_SHARE_DELETE cannot be deleted or renamed.
  EXPECT_FALSE(platform().deleteFile(at(u"shared.log")));
  EXPECT_EQ(platform().getLastError(), kErrorSharingViolation);
  // Renaming needs the same permission as deleting, so the open handle blocks both until it is
  // closed.
  EXPECT_FALSE(platform().moveFile(at(u"shared.log"), at(u"renamed.log")));
  EXPECT_EQ(platform().getLastError(), kErrorSharingViolation);
  platform().closeHandle(again);
  EXPECT_TRUE(platform().deleteFile(at(u"shared.log")));
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
