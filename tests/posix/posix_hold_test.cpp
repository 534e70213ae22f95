// A setup action holds the machine's gate from one call to the next (holdMachine). Other
// processes must still get through at once, see every name the holder makes while it holds
// it, and be seen by the holder, as they are when nobody holds anything.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

class MachineHoldTest : public EmbeddedMachineTest {
 protected:
  bool found(PosixPlatform& on, const Text& path) {
    return on.getFileAttributes(path) != kInvalidFileAttributes;
  }
  static bool makeFile(PosixPlatform& on, const Text& path) {
    Handle h = on.createFile(path, kGenericWrite, 0, kCreateNew, 0);
    return h != kInvalidHandle && on.closeHandle(h);
  }
  static bool makeWith(PosixPlatform& on, const Text& path, const std::string& content) {
    Handle h = on.createFile(path, kGenericRead | kGenericWrite, 0, kCreateNew, 0);
    uint32_t written = 0;
    return h != kInvalidHandle &&
           on.writeFile(h, content.data(), static_cast<uint32_t>(content.size()), &written) &&
           on.closeHandle(h);
  }
  // Made with some content and deleted at once, as placement does with its temporary file.
  static bool makeAndDelete(PosixPlatform& on, const Text& path) {
    return makeWith(on, path, "content") && on.deleteFile(path);
  }
  // The names FindFirstFile gives for pattern; empty when it finds none.
  static std::set<Text> listed(PosixPlatform& on, const Text& pattern) {
    std::set<Text> names;
    FindData data;
    FindHandle find = on.findFirstFile(pattern, &data);
    if (find == kInvalidHandle) return names;
    do names.insert(data.name);
    while (on.findNextFile(find, &data));
    on.findClose(find);
    return names;
  }
  // The names in a host folder.
  static std::set<std::string> onDisk(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }
  // Every name below folder with its mode and size: a file left marked or cut short shows.
  static std::set<std::string> described(const std::string& folder) {
    std::set<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      struct stat st;
      if (lstat(entry.path().c_str(), &st) != 0) continue;
      lines.insert(std::filesystem::relative(entry.path(), folder).string() + " " +
                   std::to_string(st.st_mode & 07777) + " " +
                   std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0));
    }
    return lines;
  }
};

TEST_F(MachineHoldTest, OtherProcessesChangeNamesWhileTheMachineIsHeld) {
  machine().holdMachine(true);
  // The hold has the gate once a name is changed; the holder's cache knows the folder.
  ASSERT_TRUE(makeFile(machine(), u"C:\\Mine.txt"));
  EXPECT_FALSE(found(machine(), u"C:\\THEIRS.TXT"));
  for (int round = 0; round < 5; ++round) {
    Text name = u"C:\\theirs" + widen(std::to_string(round)) + u".txt";
    Text upper = u"C:\\THEIRS" + widen(std::to_string(round)) + u".TXT";
    ASSERT_EQ(inChild([&](PosixPlatform& child) { return makeFile(child, name); }), 0) << round;
    EXPECT_TRUE(found(machine(), upper)) << round;
    ASSERT_EQ(inChild([&](PosixPlatform& child) { return child.deleteFile(upper); }), 0) << round;
    EXPECT_FALSE(found(machine(), name)) << round;
    // And the holder goes on changing names after each of them.
    ASSERT_TRUE(makeFile(machine(), u"C:\\Mine" + widen(std::to_string(round)) + u".txt"));
  }
  // A drive mapped by another process is the holder's at its next call.
  EXPECT_EQ(machine().getDriveType(u"D:\\"), kDriveNoRootDir);
  std::string folder = host("d-drive");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(
      inChild([&](PosixPlatform& child) { return child.mapDrive(u'D', folder, kDriveFixed); }), 0);
  EXPECT_EQ(machine().getDriveType(u"D:\\"), kDriveFixed);
  EXPECT_TRUE(makeFile(machine(), u"D:\\OnD.txt"));
  machine().holdMachine(false);
  EXPECT_TRUE(exists(folder + "/OnD.txt"));
}

// The holder keeps the host spelling of the paths it has just looked up: a drive it maps
// anew, or a current folder it changes, is followed all the same.
TEST_F(MachineHoldTest, APathLookedUpAgainFollowsTheDriveMapAndTheCurrentFolder) {
  const std::string first = host("first");
  const std::string second = host("second");
  for (const std::string& folder : {first, second})
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/Sub"));
  const std::filesystem::path was = std::filesystem::current_path();
  machine().holdMachine(true);
  ASSERT_TRUE(machine().mapDrive(u'D', first, kDriveFixed));
  EXPECT_TRUE(makeFile(machine(), u"D:\\Sub\\OnD.txt"));
  // A name missing has the holder read the folder, which then answers for its names.
  EXPECT_FALSE(found(machine(), u"D:\\Sub\\Missing.txt"));
  EXPECT_TRUE(found(machine(), u"D:\\Sub\\OnD.txt"));
  ASSERT_TRUE(machine().mapDrive(u'D', second, kDriveFixed));
  EXPECT_FALSE(found(machine(), u"D:\\Sub\\OnD.txt"));
  EXPECT_TRUE(makeFile(machine(), u"D:\\Sub\\OnD.txt"));
  std::filesystem::current_path(first);
  EXPECT_TRUE(makeFile(machine(), u"Sub\\Rel.txt"));
  EXPECT_FALSE(found(machine(), u"Sub\\Missing.txt"));
  EXPECT_TRUE(found(machine(), u"Sub\\Rel.txt"));
  std::filesystem::current_path(second);
  EXPECT_FALSE(found(machine(), u"Sub\\Rel.txt"));
  EXPECT_TRUE(makeFile(machine(), u"Sub\\Rel.txt"));
  std::filesystem::current_path(was);
  machine().holdMachine(false);
  for (const std::string& folder : {first, second}) {
    EXPECT_TRUE(exists(folder + "/Sub/OnD.txt")) << folder;
    EXPECT_TRUE(exists(folder + "/Sub/Rel.txt")) << folder;
  }
}

// A name beside one just looked up is spelt from that one's folder: every way of writing the
// last name gives what it gives without the hold.
TEST_F(MachineHoldTest, ANameBesideOneJustLookedUpIsFoundAsWithoutTheHold) {
  ASSERT_TRUE(std::filesystem::create_directories(host("drive_c/Sub/Deeper")));
  ASSERT_TRUE(makeFile(machine(), u"C:\\Sub\\OnC.txt"));
  const Text names[] = {u"OnC.txt", u"ONC.TXT", u"OnC.txt. .", u"Deeper", u"..",
                        u".",       u"...",     u"Missing",    u"a*b",    u"a\x01b",
                        u"Deeper.", u"\xD800x", u"Caf\u00E9",  u"",       u"OnC.txt\\"};
  auto lookUp = [&](const Text& name) {
    machine().setLastError(0);
    const uint32_t attributes = machine().getFileAttributes(u"C:\\Sub\\" + name);
    return std::make_pair(attributes, machine().getLastError());
  };
  std::vector<std::pair<uint32_t, uint32_t>> without;
  for (const Text& name : names) without.push_back(lookUp(name));
  machine().holdMachine(true);
  ASSERT_TRUE(makeFile(machine(), u"C:\\Sub\\Made.txt"));
  for (size_t i = 0; i < std::size(names); ++i) {
    // The folder just looked up, and read, before each.
    EXPECT_FALSE(found(machine(), u"C:\\Sub\\Missing.txt"));
    EXPECT_EQ(lookUp(names[i]), without[i]) << i;
    EXPECT_EQ(lookUp(names[i]), without[i]) << i << " again";
  }
  machine().holdMachine(false);
}

TEST_F(MachineHoldTest, AKnockIsAnsweredWhenItsWakeIsLost) {
  machine().holdMachine(true);
  ASSERT_TRUE(makeFile(machine(), u"C:\\Mine.txt"));
  // The holder's watcher is woken through a FIFO of the root; without it, or with a file
  // in its place, the knocker must still get through.
  for (const char* instead : {"", "file"}) {
    unlink(host("locks/knock").c_str());
    if (*instead != 0) {
      int fd = creat(host("locks/knock").c_str(), 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    Text name = u"C:\\theirs-" + widen(instead) + u".txt";
    EXPECT_EQ(inChild([&](PosixPlatform& child) { return makeFile(child, name); }), 0) << instead;
    EXPECT_TRUE(found(machine(), name)) << instead;
  }
  machine().holdMachine(false);
  struct stat st;
  ASSERT_EQ(stat(host("locks/knock").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // nothing written into the file put there
}

TEST_F(MachineHoldTest, HoldsOfTwoThreadsLeaveNoDescriptorBehind) {
  auto openDescriptors = [] {
    auto listing = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(begin(listing), end(listing));
  };
  auto cycle = [this] {
    machine().holdMachine(true);
    EXPECT_TRUE(machine().deleteFile(u"C:\\None.txt") || machine().getLastError() == 2);
    machine().holdMachine(false);
  };
  cycle();  // the root's shared files are open from now on
  const auto before = openDescriptors();
  // A hold that starts while another thread ends one has a watcher of its own.
  auto cycles = [&] {
    for (int i = 0; i < 300; ++i) cycle();
  };
  std::thread other(cycles);
  cycles();
  other.join();
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(MachineHoldTest, NamesMadeUnderAHoldAreSeenByOthersAtOnce) {
  // The other process knows the folder first (a name looked up in another case), then the
  // holder makes names in it without letting go of the gate in between.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  constexpr int kRounds = 20;
  pid_t pid = fork();
  if (pid == 0) {
    PosixPlatform child(root());
    bool right = true;
    char step = 0;
    for (int round = 0; round < kRounds; ++round) {
      Text upper = u"C:\\HELD" + widen(std::to_string(round)) + u".TXT";
      right = right && !found(child, upper);
      if (write(toParent[1], "r", 1) != 1 || read(toChild[0], &step, 1) != 1) _exit(2);
      right = right && found(child, upper);
    }
    _exit(right ? 0 : 1);
  }
  machine().holdMachine(true);
  char step = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(read(toParent[0], &step, 1), 1);
    ASSERT_TRUE(makeFile(machine(), u"C:\\held" + widen(std::to_string(round)) + u".txt"));
    ASSERT_EQ(write(toChild[1], "m", 1), 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  machine().holdMachine(false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(MachineHoldTest, HandlesOpenUnderAHoldKeepTheirShareModesForOthers) {
  machine().holdMachine(true);
  // Made and opened under the hold, denying everything, then opened again by this process.
  Handle mine = machine().createFile(u"C:\\Locked.txt", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_NE(mine, kInvalidHandle);
  EXPECT_EQ(machine().createFile(u"C:\\LOCKED.TXT", kGenericRead, kFileShareRead | kFileShareWrite,
                                 kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(machine().getLastError(), kErrorSharingViolation);
  Handle reader = machine().createFile(u"C:\\Shared.txt", kGenericRead | kGenericWrite,
                                       kFileShareRead, kCreateNew, 0);
  ASSERT_NE(reader, kInvalidHandle);
  Handle closed = machine().createFile(u"C:\\Closed.txt", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_TRUE(machine().closeHandle(closed));
  auto opens = [](PosixPlatform& child, const Text& path, uint32_t access) {
    Handle h = child.createFile(path, access, kFileShareRead | kFileShareWrite | kFileShareDelete,
                                kOpenExisting, 0);
    if (h == kInvalidHandle) return child.getLastError() == kErrorSharingViolation ? 32 : 1;
    child.closeHandle(h);
    return 0;
  };
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Locked.txt", kGenericRead) == 32; }),
      0);
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Shared.txt", kGenericRead) == 0; }), 0);
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Shared.txt", kGenericWrite) == 32; }),
      0);
  EXPECT_EQ(inChild([&](PosixPlatform& c) {
              return !c.deleteFile(u"C:\\Shared.txt") && c.getLastError() == kErrorSharingViolation;
            }),
            0);
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Closed.txt", kGenericWrite) == 0; }),
      0);
  machine().closeHandle(mine);
  machine().closeHandle(reader);
  machine().holdMachine(false);
}

TEST_F(MachineHoldTest, ChangesFromOutsideAreSeenAfterTheWindowWhileHeld) {
  machine().holdMachine(true);
  ASSERT_TRUE(makeFile(machine(), u"C:\\Known.txt"));
  EXPECT_FALSE(found(machine(), u"C:\\OUTSIDE.TXT"));
  // Made and removed behind the platform's back, in a folder the holder knows well.
  int fd = creat(host("drive_c/outside.txt").c_str(), 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(found(machine(), u"C:\\OUTSIDE.TXT"));
  ASSERT_EQ(unlink(host("drive_c/Known.txt").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(found(machine(), u"C:\\known.txt"));
  EXPECT_TRUE(makeFile(machine(), u"C:\\KNOWN.TXT"));
  machine().holdMachine(false);
  EXPECT_TRUE(exists(host("drive_c/KNOWN.TXT")));
}

TEST_F(MachineHoldTest, AHolderThatDiesLeavesNothingStale) {
  EXPECT_FALSE(found(machine(), u"C:\\LEFT.TXT"));
  // The child ends without giving up its hold: the kernel drops its lock, and its changes
  // must still be seen by everyone.
  ASSERT_EQ(inChild([](PosixPlatform& child) {
              child.holdMachine(true);
              bool made = makeFile(child, u"C:\\left.txt");
              _exit(made ? 0 : 1);
              return made;
            }),
            0);
  EXPECT_TRUE(found(machine(), u"C:\\LEFT.TXT"));
  ASSERT_TRUE(makeFile(machine(), u"C:\\After.txt"));
  EXPECT_TRUE(found(machine(), u"C:\\AFTER.TXT"));
  EXPECT_TRUE(found(machine(), u"C:\\Left.Txt"));
  // Nor a file it deleted just before, in a folder too (which is as empty as it looks).
  ASSERT_TRUE(machine().createDirectory(u"C:\\Left"));
  for (const char16_t* path : {u"C:\\dropped.tmp", u"C:\\Left\\dropped.tmp"})
    ASSERT_EQ(inChild([path](PosixPlatform& child) {
                child.holdMachine(true);
                bool deleted = makeAndDelete(child, path);
                _exit(deleted ? 0 : 1);
                return deleted;
              }),
              0);
  EXPECT_FALSE(found(machine(), u"C:\\DROPPED.TMP"));
  EXPECT_TRUE(listed(machine(), u"C:\\*.tmp").empty());
  EXPECT_TRUE(makeFile(machine(), u"C:\\dropped.tmp"));
  EXPECT_EQ(listed(machine(), u"C:\\*.tmp"), std::set<Text>{u"dropped.tmp"});
  EXPECT_TRUE(machine().removeDirectory(u"C:\\Left")) << machine().getLastError();
  // An empty file stamped with the first second of 1970, as some build tools stamp every
  // file, is no deleted one.
  int fd = creat(host("drive_c/epoch.txt").c_str(), 0644);
  ASSERT_GE(fd, 0);
  const struct timespec epoch[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(futimens(fd, epoch), 0);
  close(fd);
  EXPECT_TRUE(found(machine(), u"C:\\epoch.txt"));
  EXPECT_FALSE(makeFile(machine(), u"C:\\epoch.txt"));
  EXPECT_EQ(machine().getLastError(), kErrorFileExists);
  EXPECT_EQ(listed(machine(), u"C:\\epoch*"), std::set<Text>{u"epoch.txt"});
}

TEST_F(MachineHoldTest, AFileDeletedUnderAHoldIsGoneToEveryCall) {
  PosixPlatform& m = machine();
  m.holdMachine(true);
  ASSERT_TRUE(m.createDirectory(u"C:\\P"));
  ASSERT_TRUE(makeAndDelete(m, u"C:\\P\\tmp.dat"));
  EXPECT_EQ(m.getFileAttributes(u"C:\\P\\TMP.DAT"), kInvalidFileAttributes);
  EXPECT_EQ(m.getLastError(), kErrorFileNotFound);
  EXPECT_FALSE(m.deleteFile(u"C:\\P\\tmp.dat"));
  EXPECT_EQ(m.getLastError(), kErrorFileNotFound);
  EXPECT_EQ(m.createFile(u"C:\\P\\tmp.dat", kGenericRead, 7, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(m.getLastError(), kErrorFileNotFound);
  EXPECT_TRUE(listed(m, u"C:\\P\\*.dat").empty());
  // Nor by another drive onto the same folder.
  ASSERT_TRUE(m.mapDrive(u'D', host("drive_c/P"), kDriveFixed));
  EXPECT_EQ(m.getFileAttributes(u"D:\\tmp.dat"), kInvalidFileAttributes);
  EXPECT_TRUE(listed(m, u"D:\\*").count(u"tmp.dat") == 0);
  // Made again, at the name or in another case, it is a new, empty file of that name.
  Handle again = m.createFile(u"C:\\P\\tmp.dat", kGenericRead, 0, kOpenAlways, 0);
  ASSERT_NE(again, kInvalidHandle);
  EXPECT_EQ(m.getLastError(), kErrorSuccess);
  uint32_t high = 0;
  EXPECT_EQ(m.getFileSize(again, &high), 0u);
  m.closeHandle(again);
  ASSERT_TRUE(m.deleteFile(u"C:\\P\\tmp.dat"));
  Handle upper = m.createFile(u"C:\\P\\TMP.DAT", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_NE(upper, kInvalidHandle);
  m.closeHandle(upper);
  EXPECT_EQ(listed(m, u"C:\\P\\*.dat"), std::set<Text>{u"TMP.DAT"});
  // A folder made, or a file moved, at a deleted name.
  ASSERT_TRUE(makeAndDelete(m, u"C:\\P\\sub"));
  EXPECT_TRUE(m.createDirectory(u"C:\\P\\SUB"));
  ASSERT_TRUE(makeAndDelete(m, u"C:\\P\\moved.dat"));
  ASSERT_TRUE(m.moveFileEx(u"C:\\P\\TMP.DAT", u"C:\\P\\Moved.dat", 0));
  // Folders that held one removed, or moved away without it.
  ASSERT_TRUE(m.createDirectory(u"C:\\Q"));
  ASSERT_TRUE(makeAndDelete(m, u"C:\\Q\\a.txt"));
  EXPECT_TRUE(m.removeDirectory(u"C:\\Q"));
  ASSERT_TRUE(m.createDirectory(u"C:\\R"));
  ASSERT_TRUE(makeAndDelete(m, u"C:\\R\\a.txt"));
  ASSERT_TRUE(m.moveFileEx(u"C:\\R", u"C:\\S", 0));
  ASSERT_TRUE(makeAndDelete(m, u"C:\\P\\last.dat"));
  m.holdMachine(false);
  EXPECT_EQ(onDisk(host("drive_c/P")), (std::set<std::string>{"Moved.dat", "SUB"}));
  EXPECT_TRUE(onDisk(host("drive_c/S")).empty());
  EXPECT_FALSE(exists(host("drive_c/Q")));
}

TEST_F(MachineHoldTest, ANameDeletedUnderAHoldIsFreeForEveryCallThatMakesIt) {
  PosixPlatform& m = machine();
  m.holdMachine(true);
  ASSERT_TRUE(m.createDirectory(u"C:\\P"));
  ASSERT_TRUE(m.mapDrive(u'D', host("drive_c/."), kDriveFixed));
  struct Case {
    const char* name;
    std::function<bool(const Text&)> make;
  };
  const Case cases[] = {
      {"renamed",
       [&](const Text& at) {
         return makeWith(m, at + u".src", "kept") && m.moveFileEx(at + u".src", at, 0);
       }},
      {"replaced",
       [&](const Text& at) {
         return makeWith(m, at + u".src", "kept") &&
                m.moveFileEx(at + u".src", at, kMoveFileReplaceExisting);
       }},
      {"folder", [&](const Text& at) { return m.createDirectory(at); }},
      // Made through another host path of the folder, which the holder has just read.
      {"other",
       [&](const Text& at) {
         m.getFileAttributes(u"D:\\P\\none");
         Handle h = m.createFile(u"D:\\P\\" + at.substr(5), kGenericWrite, 0, kOpenAlways, 0);
         uint32_t written = 0;
         bool made = h != kInvalidHandle && m.getLastError() == kErrorSuccess &&
                     m.writeFile(h, "kept", 4, &written);
         return m.closeHandle(h) && made;
       }},
  };
  for (const Case& c : cases) {
    const Text at = u"C:\\P\\" + widen(c.name);
    ASSERT_TRUE(makeAndDelete(m, at)) << c.name;
    EXPECT_TRUE(c.make(at)) << c.name << ": " << m.getLastError();
  }
  m.holdMachine(false);
  EXPECT_EQ(onDisk(host("drive_c/P")),
            (std::set<std::string>{"folder", "other", "renamed", "replaced"}));
  for (const char* name : {"other", "renamed", "replaced"})
    EXPECT_EQ(readHost(host("drive_c/P/") + name), "kept") << name;
}

TEST_F(MachineHoldTest, AFileDeletedUnderAHoldIsGoneForOtherProcesses) {
  machine().holdMachine(true);
  ASSERT_TRUE(makeAndDelete(machine(), u"C:\\gone.txt"));
  EXPECT_EQ(inChild([&](PosixPlatform& child) {
              return !found(child, u"C:\\GONE.TXT") && listed(child, u"C:\\gone*").empty() &&
                     makeFile(child, u"C:\\gone.txt");
            }),
            0);
  EXPECT_TRUE(found(machine(), u"C:\\gone.txt"));
  EXPECT_FALSE(makeFile(machine(), u"C:\\gone.txt"));
  EXPECT_EQ(machine().getLastError(), kErrorFileExists);
  machine().holdMachine(false);
}

TEST_F(MachineHoldTest, AFileMadeAgainAtADeletedNameIsOneFileForEveryCall) {
  // Under the hold, the file made where one was deleted (as placement makes its temporary
  // file) lives in memory until someone else may look: every call, in this process or
  // another, must meet the same file with the same bytes and share modes.
  PosixPlatform& m = machine();
  m.holdMachine(true);
  ASSERT_TRUE(m.createDirectory(u"C:\\P"));
  auto write = [](PosixPlatform& on, Handle h, const std::string& bytes) {
    uint32_t n = 0;
    return on.writeFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &n) &&
           n == bytes.size();
  };
  auto readFrom = [](PosixPlatform& on, Handle h, uint64_t at) {
    std::string bytes(1 << 21, '\0');
    uint32_t n = 0;
    if (on.setFilePointer(h, static_cast<int64_t>(at), kFileBegin) != at ||
        !on.readFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &n))
      return std::string("(failed)");
    bytes.resize(n);
    return bytes;
  };
  auto madeAgain = [&](const Text& at, uint32_t share) {
    EXPECT_TRUE(makeAndDelete(m, at));
    Handle h = m.createFile(at, kGenericRead | kGenericWrite, share, kCreateNew, 0);
    EXPECT_NE(h, kInvalidHandle);
    EXPECT_TRUE(write(m, h, "first"));
    return h;
  };

  // Another process opens it while this one has it open: the bytes written so far, and the
  // share mode of this process's handle.
  Handle h = madeAgain(u"C:\\P\\read.tmp", kFileShareRead);
  EXPECT_EQ(inChild([&](PosixPlatform& c) {
              // A listing first, which meets the name before it has the gate.
              bool listedFirst = listed(c, u"C:\\P\\*.tmp") == std::set<Text>{u"read.tmp"};
              Handle r = c.createFile(u"C:\\P\\READ.TMP", kGenericRead,
                                      kFileShareRead | kFileShareWrite, kOpenExisting, 0);
              bool read = r != kInvalidHandle && readFrom(c, r, 0) == "first";
              bool denied = c.createFile(u"C:\\P\\read.tmp", kGenericWrite, 7, kOpenExisting, 0) ==
                                kInvalidHandle &&
                            c.getLastError() == kErrorSharingViolation;
              return listedFirst && read && denied;
            }),
            0);
  EXPECT_TRUE(write(m, h, " second"));
  EXPECT_EQ(readFrom(m, h, 0), "first second");
  m.closeHandle(h);

  // Listed with its size, looked at, renamed with its bytes; opened again by this process.
  h = madeAgain(u"C:\\P\\list.tmp", 0);
  EXPECT_EQ(m.createFile(u"C:\\P\\list.tmp", kGenericRead, 7, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(m.getLastError(), kErrorSharingViolation);
  m.closeHandle(h);
  FindData data;
  FindHandle find = m.findFirstFile(u"C:\\P\\list.*", &data);
  ASSERT_NE(find, kInvalidHandle);
  EXPECT_EQ(data.name, u"list.tmp");
  EXPECT_EQ(data.sizeLow, 5u);
  m.findClose(find);
  EXPECT_EQ(m.getFileAttributes(u"C:\\P\\LIST.TMP"), kFileAttributeArchive);
  EXPECT_TRUE(m.moveFileEx(u"C:\\P\\list.tmp", u"C:\\P\\listed.dat", 0));
  h = madeAgain(u"C:\\P\\again.tmp", 0);
  m.closeHandle(h);
  h = m.createFile(u"C:\\P\\AGAIN.TMP", kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(readFrom(m, h, 1), "irst");
  m.closeHandle(h);

  // More than memory holds, and cut short again.
  h = madeAgain(u"C:\\P\\big.tmp", 0);
  const std::string big(size_t(1) << 20, 'x');
  EXPECT_TRUE(write(m, h, big));
  EXPECT_EQ(readFrom(m, h, 0), "first" + big);
  EXPECT_EQ(m.setFilePointer(h, 3, kFileBegin), 3u);
  EXPECT_TRUE(m.setEndOfFile(h));
  m.closeHandle(h);

  // Deleted with nothing open, it leaves nothing; deleted while open, nothing either.
  h = madeAgain(u"C:\\P\\gone.tmp", 0);
  m.closeHandle(h);
  EXPECT_TRUE(m.deleteFile(u"C:\\P\\GONE.TMP"));
  EXPECT_FALSE(found(m, u"C:\\P\\gone.tmp"));
  h = madeAgain(u"C:\\P\\open.tmp", kFileShareDelete);
  EXPECT_TRUE(m.deleteFile(u"C:\\P\\open.tmp"));
  m.closeHandle(h);

  // Replaced by hand meanwhile: writing it out fails, its handle says so from then on, and
  // the file put there is left as it is.
  h = madeAgain(u"C:\\P\\hand.tmp", 0);
  std::ofstream(host("drive_c/P/theirs")) << "theirs";
  ASSERT_EQ(rename(host("drive_c/P/theirs").c_str(), host("drive_c/P/hand.tmp").c_str()), 0);
  EXPECT_EQ(listed(m, u"C:\\P\\hand.*"), std::set<Text>{u"hand.tmp"});
  char byte = 0;
  uint32_t got = 0;
  EXPECT_FALSE(m.readFile(h, &byte, 1, &got));
  EXPECT_NE(m.getLastError(), kErrorSuccess);
  EXPECT_FALSE(write(m, h, "more"));
  m.closeHandle(h);
  m.holdMachine(false);
  EXPECT_EQ(readHost(host("drive_c/P/hand.tmp")), "theirs");

  EXPECT_EQ(readHost(host("drive_c/P/read.tmp")), "first second");
  EXPECT_EQ(readHost(host("drive_c/P/listed.dat")), "first");
  EXPECT_EQ(readHost(host("drive_c/P/again.tmp")), "first");
  EXPECT_EQ(readHost(host("drive_c/P/big.tmp")), "fir");
  EXPECT_EQ(onDisk(host("drive_c/P")),
            (std::set<std::string>{"again.tmp", "big.tmp", "hand.tmp", "listed.dat", "read.tmp"}));
}

// Under the hold, a new file made for reading only (as placement makes its expansion, which
// LZ32 then opens by name and fills) is kept out of its folder until it is moved into place
// or something else needs it there. Every call, in this process or another, must meet it at
// its name as if it stood there, and a holder that dies must leave nothing at the name.
TEST_F(MachineHoldTest, AFileMadeForReadingOnlyIsAtItsNameForEveryCall) {
  PosixPlatform& m = machine();
  m.holdMachine(true);
  ASSERT_TRUE(m.createDirectory(u"C:\\P"));
  // Another host path of the same folder.
  ASSERT_TRUE(m.mapDrive(u'D', host("drive_c/P/."), kDriveFixed));
  constexpr uint32_t kShareReadWrite = kFileShareRead | kFileShareWrite;
  // Made as placement makes it and filled through a second open of another spelling of its
  // name; the first handle stays open unless told.
  auto made = [&](const Text& name, const std::string& bytes, bool keepOpen) {
    Handle held = m.createFile(u"C:\\P\\" + name, kGenericRead, kShareReadWrite, kCreateNew,
                               kFileAttributeNormal | kFileFlagOpenReparsePoint);
    EXPECT_NE(held, kInvalidHandle);
    EXPECT_EQ(m.createFile(u"C:\\P\\" + name, kGenericRead, kShareReadWrite, kCreateNew, 0),
              kInvalidHandle);
    EXPECT_EQ(m.getLastError(), kErrorFileExists);
    Handle filler = m.createFile(u"D:\\" + name, kGenericRead | kGenericWrite, kShareReadWrite,
                                 kCreateAlways, 0);
    EXPECT_NE(filler, kInvalidHandle);
    EXPECT_EQ(m.getLastError(), kErrorAlreadyExists);
    uint32_t n = 0;
    EXPECT_TRUE(m.writeFile(filler, bytes.data(), static_cast<uint32_t>(bytes.size()), &n));
    m.closeHandle(filler);
    uint32_t high = 0;
    EXPECT_EQ(m.getFileSize(held, &high), bytes.size());
    if (!keepOpen) m.closeHandle(held);
    return held;
  };
  auto content = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Moved to a free name: there, and gone from its own.
  made(u"one.tmp", "first", false);
  ASSERT_TRUE(m.moveFileEx(u"C:\\P\\ONE.TMP", u"C:\\P\\one.dat", kMoveFileReplaceExisting));
  EXPECT_EQ(m.getFileAttributes(u"C:\\P\\one.tmp"), kInvalidFileAttributes);
  EXPECT_EQ(content(host("drive_c/P/one.dat")), "first");
  // Listed, asked for, deleted: each finds it at its name.
  made(u"two.tmp", "second", false);
  EXPECT_EQ(listed(m, u"C:\\P\\*.tmp"), std::set<Text>{u"two.tmp"});
  EXPECT_EQ(content(host("drive_c/P/two.tmp")), "second");
  made(u"three.tmp", "third", false);
  EXPECT_NE(m.getFileAttributes(u"D:\\THREE.tmp"), kInvalidFileAttributes);
  EXPECT_EQ(content(host("drive_c/P/three.tmp")), "third");
  made(u"four.tmp", "fourth", false);
  ASSERT_TRUE(m.deleteFile(u"C:\\P\\Four.tmp"));
  EXPECT_EQ(m.getFileAttributes(u"C:\\P\\four.tmp"), kInvalidFileAttributes);
  // Moved while a handle that does not share deletion is open: refused, as for any file.
  Handle open = made(u"five.tmp", "fifth", true);
  EXPECT_FALSE(m.moveFileEx(u"C:\\P\\five.tmp", u"C:\\P\\five.dat", 0));
  EXPECT_EQ(m.getLastError(), kErrorSharingViolation);
  m.closeHandle(open);
  // Another process finds it at its name, and in the listing of its folder.
  made(u"six.tmp", "sixth", false);
  EXPECT_EQ(inChild([&](PosixPlatform& child) {
              return child.getFileAttributes(u"C:\\P\\six.tmp") != kInvalidFileAttributes;
            }),
            0);
  made(u"seven.tmp", "seventh", false);
  EXPECT_EQ(inChild([&](PosixPlatform& child) {
              return listed(child, u"C:\\P\\*").count(u"seven.tmp") == 1;
            }),
            0);
  made(u"eight.tmp", "eighth", false);
  m.holdMachine(false);
  EXPECT_EQ(onDisk(host("drive_c/P")),
            (std::set<std::string>{"one.dat", "two.tmp", "three.tmp", "five.tmp", "six.tmp",
                                   "seven.tmp", "eight.tmp"}));
  EXPECT_EQ(content(host("drive_c/P/eight.tmp")), "eighth");
  // A holder that dies with one leaves nothing at its name, which is free for the next.
  ASSERT_EQ(inChild([&](PosixPlatform& child) {
              child.holdMachine(true);
              Handle h = child.createFile(u"C:\\P\\nine.tmp", kGenericRead, kShareReadWrite,
                                          kCreateNew, 0);
              if (h == kInvalidHandle) return false;
              _exit(0);
              return true;
            }),
            0);
  EXPECT_EQ(m.getFileAttributes(u"C:\\P\\nine.tmp"), kInvalidFileAttributes);
  Handle again = m.createFile(u"C:\\P\\nine.tmp", kGenericRead, 0, kCreateNew, 0);
  EXPECT_NE(again, kInvalidHandle);
  m.closeHandle(again);
}

// The holder's folder cache knows a folder by its host path as written: a name changed
// through one spelling of a folder (a drive mapped onto "drive_c/P/." or onto a link to it)
// must not leave what it knows under another spelling stale.
TEST_F(MachineHoldTest, ANameChangedThroughOneSpellingOfItsFolderIsSeenThroughEvery) {
  PosixPlatform& m = machine();
  m.holdMachine(true);
  ASSERT_TRUE(m.createDirectory(u"C:\\P"));
  ASSERT_TRUE(m.mapDrive(u'D', host("drive_c/P/."), kDriveFixed));
  ASSERT_TRUE(makeFile(m, u"C:\\P\\a.txt"));
  EXPECT_TRUE(found(m, u"D:\\a.txt"));  // both spellings known to the cache
  ASSERT_TRUE(m.moveFileEx(u"D:\\a.txt", u"D:\\b.txt", 0));
  EXPECT_FALSE(found(m, u"C:\\P\\a.txt"));
  EXPECT_TRUE(found(m, u"C:\\P\\b.txt"));
  ASSERT_TRUE(makeFile(m, u"D:\\c.txt"));
  EXPECT_TRUE(found(m, u"C:\\P\\c.txt"));
  ASSERT_TRUE(m.deleteFile(u"C:\\P\\c.txt"));
  EXPECT_FALSE(found(m, u"D:\\c.txt"));
  m.holdMachine(false);
}

// One sequence of calls, run on a file that placement's way of making it keeps out of its
// folder (made for reading only under the hold), on one made so just after a name of its
// folder was found missing (made hidden at that name, its spot: g.dat), and on one made for
// writing too, which stands on disk: every result, error codes included, must be the same.
class NamelessFileTest : public MachineHoldTest {
 protected:
  static constexpr uint32_t kShareReadWrite = kFileShareRead | kFileShareWrite;
  struct Way {
    PosixPlatform& m;
    Text dir;         // the case's own folder, C:\<name>
    uint32_t access;  // what a file of the case is made with
    Handle made = kInvalidHandle;
    std::string log;
    Text at(const Text& name) const { return dir + u"\\" + name; }
    // A file made as placement makes its expansion and filled through a second open by name.
    // Made for writing too, it is opened again for reading only: the handle is the same.
    Handle make(const Text& name, const std::string& bytes) {
      Handle h = m.createFile(at(name), access, kShareReadWrite, kCreateNew,
                              kFileAttributeNormal | kFileFlagOpenReparsePoint);
      if ((access & kGenericWrite) != 0) {
        m.closeHandle(h);
        h = m.createFile(at(name), kGenericRead, kShareReadWrite, kOpenExisting, 0);
      }
      Handle filler =
          m.createFile(at(name), kGenericRead | kGenericWrite, kShareReadWrite, kCreateAlways, 0);
      uint32_t n = 0;
      m.writeFile(filler, bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
      m.closeHandle(filler);
      return h;
    }
    void note(const std::string& what, bool ok) {
      log += what + (ok ? " ok" : " fails " + std::to_string(m.getLastError())) + "\n";
    }
    void value(const std::string& what, uint64_t value) {
      log += what + " " + std::to_string(value) + "\n";
    }
    Handle open(const std::string& what, const Text& name, uint32_t access, uint32_t share,
                uint32_t disposition) {
      Handle h = m.createFile(at(name), access, share, disposition, 0);
      note(what + " (error " + std::to_string(m.getLastError()) + ")", h != kInvalidHandle);
      return h;
    }
    void attributes(const Text& name) {
      uint32_t a = m.getFileAttributes(at(name));
      note("attributes", a != kInvalidFileAttributes);
      if (a != kInvalidFileAttributes) value("  are", a);
    }
    // The size and the bytes at name, read through a handle of its own.
    void content(const Text& name) {
      Handle h = m.createFile(at(name), kGenericRead, kShareReadWrite | kFileShareDelete,
                              kOpenExisting, 0);
      note("open to read", h != kInvalidHandle);
      if (h == kInvalidHandle) return;
      uint32_t high = 0;
      value("  size", m.getFileSize(h, &high));
      char buffer[64];
      uint32_t n = 0;
      m.readFile(h, buffer, sizeof buffer, &n);
      log += "  holds " + std::string(buffer, n) + "\n";
      m.closeHandle(h);
    }
    // The whole of what stands at name, as its size and a hash.
    void whole(const Text& name) {
      Handle h = m.createFile(at(name), kGenericRead, kShareReadWrite, kOpenExisting, 0);
      note("open to read whole", h != kInvalidHandle);
      if (h == kInvalidHandle) return;
      std::string bytes;
      char buffer[65536];
      for (uint32_t n = 0; m.readFile(h, buffer, sizeof buffer, &n) && n > 0;)
        bytes.append(buffer, n);
      value("  size", bytes.size());
      value("  hash", std::hash<std::string>()(bytes));
      m.closeHandle(h);
    }
    void names(const Text& pattern) {
      for (const Text& name : listed(m, dir + u"\\" + pattern)) log += " " + narrow(name);
      log += " listed\n";
    }
    void close() {
      if (made != kInvalidHandle) m.closeHandle(made);
      made = kInvalidHandle;
    }
    // The file made closed, then from moved to to in the case's folder.
    void closeAndMove(const std::string& what, const Text& from, const Text& to) {
      close();
      note(what, m.moveFileEx(at(from), at(to), 0));
    }
  };
  using Steps = std::function<void(Way&)>;
  static std::string narrow(const Text& text) { return std::string(text.begin(), text.end()); }

  // The name found missing before the file is made, in the way that makes it there.
  static constexpr const char16_t* kSpot = u"g.dat";
  // The transcript of steps for a file f.tmp made with access in a new folder named dir,
  // just after kSpot was found missing there (unlogged) when spot is set.
  std::string run(const Text& dir, uint32_t access, const Steps& steps, bool spot = false) {
    PosixPlatform& m = machine();
    Way way{m, u"C:\\" + dir, access, kInvalidHandle, {}};
    EXPECT_TRUE(m.createDirectory(way.dir));
    if (spot) {
      EXPECT_EQ(m.getFileAttributes(way.at(kSpot)), kInvalidFileAttributes);
    }
    // Made at the spot unless a file kept aside from an earlier deletion is taken instead.
    way.made = way.make(u"f.tmp", "content");
    way.note("made", way.made != kInvalidHandle);
    steps(way);
    way.close();
    way.names(u"*");
    return way.log;
  }
  // The three ways, under the hold; the transcripts must match, and so must what the hold
  // leaves on disk once it ends.
  void compare(const std::vector<std::pair<std::string, Steps>>& cases) {
    PosixPlatform& m = machine();
    m.holdMachine(true);
    std::vector<std::array<std::string, 3>> logs;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Text n = widen(std::to_string(i));
      logs.push_back({run(u"Nameless" + n, kGenericRead, cases[i].second),
                      run(u"Spot" + n, kGenericRead, cases[i].second, true),
                      run(u"Written" + n, kGenericRead | kGenericWrite, cases[i].second)});
    }
    m.holdMachine(false);
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(logs[i][0], logs[i][2]) << cases[i].first;
      EXPECT_EQ(logs[i][1], logs[i][2]) << cases[i].first << " (at a spot)";
      const std::string n = std::to_string(i);
      const auto written = described(host("drive_c/Written" + n));
      EXPECT_EQ(described(host("drive_c/Nameless" + n)), written) << cases[i].first;
      EXPECT_EQ(described(host("drive_c/Spot" + n)), written) << cases[i].first << " (at a spot)";
    }
  }
  // steps in another process, on the case's folder: what they log joins w's transcript.
  void inOther(Way& w, const std::function<void(Way&)>& steps) {
    const Text dir = w.dir;
    w.log += childSays([&](PosixPlatform& child) {
      Way there{child, dir, 0, kInvalidHandle, {}};
      steps(there);
      return there.log;
    });
  }
  // What body says in another process, as a transcript.
  std::string childSays(const std::function<std::string(PosixPlatform&)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    int code = inChild([&](PosixPlatform& child) {
      const std::string said = body(child);
      return write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    });
    ::close(fds[1]);
    std::string said(4096, '\0');
    ssize_t n = read(fds[0], said.data(), said.size());
    ::close(fds[0]);
    said.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return code == 0 ? said : "child failed";
  }
};

TEST_F(NamelessFileTest, OpensOfItsNameGiveWhatTheyGiveOnDisk) {
  compare({
      {"made again, emptied",
       [](Way& w) {
         Handle h = w.open("create always", u"F.TMP", kGenericRead | kGenericWrite, kShareReadWrite,
                           kCreateAlways);
         uint32_t high = 0;
         w.value("size", w.m.getFileSize(h, &high));
         w.m.closeHandle(h);
         w.content(u"f.tmp");
       }},
      {"truncated",
       [](Way& w) {
         w.close();
         Handle h = w.open("truncate", u"f.TMP", kGenericWrite, kShareReadWrite, kTruncateExisting);
         w.m.closeHandle(h);
         w.content(u"f.tmp");
       }},
      {"every disposition and share",
       [](Way& w) {
         for (uint32_t disposition : {kCreateNew, kOpenExisting, kOpenAlways, kCreateAlways})
           for (uint32_t share : {0u, kFileShareRead, kShareReadWrite}) {
             Handle h = w.open(
                 "disposition " + std::to_string(disposition) + " share " + std::to_string(share),
                 u"f.tmp", kGenericRead, share, disposition);
             if (h != kInvalidHandle) w.m.closeHandle(h);
           }
         w.close();
         Handle h = w.open("alone", u"f.tmp", kGenericRead, 0, kOpenExisting);
         w.open("beside one that shares nothing", u"f.tmp", kGenericRead, kShareReadWrite,
                kOpenExisting);
         w.m.closeHandle(h);
         w.open("read only", u"f.tmp", kGenericRead, kFileShareRead, kOpenExisting);
       }},
      {"written through one handle, read through another",
       [](Way& w) {
         Handle h = w.open("writer", u"f.tmp", kGenericWrite, kShareReadWrite, kOpenExisting);
         uint32_t n = 0;
         w.note("write", w.m.writeFile(h, "XY", 2, &n));
         char buffer[16];
         w.m.readFile(w.made, buffer, sizeof buffer, &n);
         w.log += std::string(buffer, n) + "\n";
         w.m.closeHandle(h);
         w.content(u"f.tmp");
       }},
      {"grown past what memory keeps, cut, and moved",
       [](Way& w) {
         Handle h = w.open("writer", u"f.tmp", kGenericWrite, kShareReadWrite, kOpenExisting);
         std::string piece(300 * 1024, 'p');
         uint32_t n = 0;
         for (char c : std::string("abcde")) {
           piece[0] = piece[piece.size() / 2] = c;
           w.note("write", w.m.writeFile(h, piece.data(), static_cast<uint32_t>(piece.size()), &n));
         }
         uint32_t high = 0;
         w.value("size", w.m.getFileSize(w.made, &high));
         w.whole(u"f.tmp");
         w.m.setFilePointer(h, 700 * 1024, kFileBegin);
         w.note("cut", w.m.setEndOfFile(h));
         w.m.closeHandle(h);
         w.closeAndMove("moved", u"f.tmp", u"g.dat");
         w.whole(u"g.dat");
       }},
      {"filled by LZ32 from files of every size, on disk and in memory",
       [](Way& w) {
         for (size_t size : {size_t(10), size_t(100 << 10), size_t(300 << 10), size_t(3 << 20)})
           for (bool again : {false, true}) {
             const Text source =
                 u"s" + widen(std::to_string(size)) + (again ? u"again" : u"") + u".dat";
             // Made again where one was deleted under the hold: kept in memory.
             if (again) {
               makeWith(w.m, w.at(source), "deleted");
               w.note("deleted", w.m.deleteFile(w.at(source)));
             }
             Handle s =
                 w.m.createFile(w.at(source), kGenericWrite, 0, kCreateNew, kFileAttributeNormal);
             std::string bytes(size, 's');
             for (size_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>('a' + i % 26);
             uint32_t n = 0;
             w.m.writeFile(s, bytes.data(), static_cast<uint32_t>(size), &n);
             w.m.closeHandle(s);
             w.close();
             const Text expansion = u"x" + source;
             w.made = w.make(expansion, "");
             const int32_t in = w.m.lzOpenFile(w.at(source), kOfRead);
             const int32_t out = w.m.lzOpenFile(w.at(expansion), kOfCreate);
             w.value("copied", static_cast<uint64_t>(w.m.lzCopy(in, out)));
             w.m.lzClose(in);
             w.m.lzClose(out);
             uint32_t high = 0;
             w.value("size", w.m.getFileSize(w.made, &high));
             w.closeAndMove("moved", expansion, u"g" + source);
             w.whole(u"g" + source);
           }
       }},
      {"another name in a folder not there",
       [](Way& w) {
         w.open("through it", u"f.tmp\\x", kGenericRead, kShareReadWrite, kOpenAlways);
         w.open("trailing backslash", u"f.tmp\\", kGenericRead, kShareReadWrite, kOpenExisting);
         w.attributes(u"f.tmp\\x");
       }},
  });
}

TEST_F(NamelessFileTest, NameChangesMeetItAtItsName) {
  compare({
      {"deleted while open, then closed",
       [](Way& w) {
         w.note("delete", w.m.deleteFile(w.at(u"F.tmp")));
         w.close();
         w.note("delete", w.m.deleteFile(w.at(u"F.tmp")));
         w.attributes(u"f.tmp");
       }},
      {"deleted while open sharing deletion",
       [](Way& w) {
         w.close();
         Handle h = w.open("sharing deletion", u"f.tmp", kGenericRead,
                           kShareReadWrite | kFileShareDelete, kOpenExisting);
         w.note("delete", w.m.deleteFile(w.at(u"f.tmp")));
         w.attributes(u"f.tmp");
         w.open("again", u"f.tmp", kGenericRead, kShareReadWrite, kOpenAlways);
         w.m.closeHandle(h);
       }},
      {"moved onto another file",
       [](Way& w) {
         makeWith(w.m, w.at(u"other.dat"), "other");
         w.note("move", w.m.moveFileEx(w.at(u"f.tmp"), w.at(u"OTHER.dat"), 0));
         w.note("replace while open",
                w.m.moveFileEx(w.at(u"f.tmp"), w.at(u"other.dat"), kMoveFileReplaceExisting));
         w.close();
         w.note("replace",
                w.m.moveFileEx(w.at(u"f.tmp"), w.at(u"other.dat"), kMoveFileReplaceExisting));
         w.content(u"other.dat");
         w.attributes(u"f.tmp");
       }},
      {"moved onto itself in another case",
       [](Way& w) {
         w.closeAndMove("move", u"f.tmp", u"F.TMP");
         w.note("back", w.m.moveFileEx(w.at(u"F.TMP"), w.dir + u"\\.\\f.tmp", 0));
         w.content(u"f.tmp");
       }},
      {"moved into another folder, and to a folder not there",
       [](Way& w) {
         w.close();
         w.m.createDirectory(w.at(u"sub"));
         w.note("nowhere", w.m.moveFileEx(w.at(u"f.tmp"), w.at(u"none\\f.tmp"), 0));
         w.note("into sub", w.m.moveFileEx(w.at(u"f.tmp"), w.at(u"SUB\\g.exe"), 0));
         w.content(u"sub\\G.EXE");
         Handle h =
             w.open("made again", u"sub\\g.exe", kGenericRead | kGenericWrite, 0, kCreateAlways);
         w.m.closeHandle(h);
         w.content(u"sub\\g.exe");
       }},
      {"another file moved onto its name",
       [](Way& w) {
         makeWith(w.m, w.at(u"other.dat"), "other");
         w.note("move", w.m.moveFileEx(w.at(u"other.dat"), w.at(u"F.tmp"), 0));
         w.close();
         w.note("replace",
                w.m.moveFileEx(w.at(u"other.dat"), w.at(u"F.tmp"), kMoveFileReplaceExisting));
         w.content(u"f.tmp");
       }},
      {"a folder at its name, its folder removed and moved",
       [](Way& w) {
         w.note("folder", w.m.createDirectory(w.at(u"F.TMP")));
         w.note("remove it as a folder", w.m.removeDirectory(w.at(u"f.tmp")));
         w.note("remove its folder", w.m.removeDirectory(w.dir));
         w.close();
         w.note("move its folder", w.m.moveFileEx(w.dir, w.dir + u"Moved", 0));
         w.note("move it back", w.m.moveFileEx(w.dir + u"Moved", w.dir, 0));
         w.content(u"f.tmp");
       }},
      {"two, one after the other",
       [](Way& w) {
         Handle g = w.make(u"g.tmp", "second");
         w.close();
         w.m.closeHandle(g);
         w.note("move g", w.m.moveFileEx(w.at(u"g.tmp"), w.at(u"g.dat"), 0));
         w.note("move f", w.m.moveFileEx(w.at(u"f.tmp"), w.at(u"f.dat"), 0));
         w.content(u"f.dat");
         w.content(u"g.dat");
         w.names(u"?.*");
       }},
      {"listed by patterns",
       [](Way& w) {
         for (const Text pattern : {u"*", u"F.*", u"?.TMP", u"*.tmp", u"f*", u"g*"})
           w.names(pattern);
       }},
  });
}

TEST_F(NamelessFileTest, OtherSpellingsOfItsNameMeetIt) {
  // The case's folder on the host, and drive D: mapped onto it by another spelling.
  auto mapped = [this](Way& w, const std::string& spelling) {
    const std::string folder = host("drive_c/" + narrow(w.dir.substr(3)));
    if (spelling == "link") symlink(folder.c_str(), (folder + "-link").c_str());
    w.note("mapped",
           w.m.mapDrive(u'D', spelling == "link" ? folder + "-link" : folder + "/.", kDriveFixed));
  };
  auto both = [&](Way& w) {
    w.attributes(u"F.TMP");
    Handle h = w.m.createFile(u"D:\\f.tmp", kGenericRead, kShareReadWrite, kCreateNew, 0);
    w.note("create new through D:", h != kInvalidHandle);
    w.close();
    w.note("moved through D:", w.m.moveFileEx(u"D:\\F.tmp", w.at(u"f.dat"), 0));
    w.attributes(u"f.dat");
    w.attributes(u"f.tmp");
    Handle g = w.m.createFile(u"D:\\g.tmp", w.access, kShareReadWrite, kCreateNew, 0);
    w.note("made through D:", g != kInvalidHandle);
    w.attributes(u"G.tmp");
    w.m.closeHandle(g);
    w.note("moved to D:", w.m.moveFileEx(w.at(u"g.tmp"), u"D:\\g.dat", 0));
    w.attributes(u"g.dat");
    w.content(u"g.dat");
    w.names(u"*");
  };
  compare({
      {"a drive onto its folder's \".\"",
       [&](Way& w) {
         mapped(w, "dot");
         both(w);
       }},
      {"a drive onto a link to its folder",
       [&](Way& w) {
         mapped(w, "link");
         both(w);
       }},
      {"names not as written",
       [](Way& w) {
         w.attributes(u"f.tmp.");
         w.attributes(u"f.tmp  ");
         w.attributes(u"..\\" + w.dir.substr(3) + u"\\f.tmp");
         Handle h = w.make(u"\u00e4\u00df.tmp", "second");
         w.open("create new", u"\u00c4\u00df.TMP", kGenericRead, kShareReadWrite, kCreateNew);
         w.attributes(u"\u00c4\u00df.TMP");
         w.m.closeHandle(h);
         w.closeAndMove("moved", u"\u00c4\u00df.tmp", u"\u00e4.dat");
         w.content(u"\u00c4.DAT");
       }},
      {"moved onto a name deleted under the hold",
       [](Way& w) {
         makeWith(w.m, w.at(u"other.dat"), "other");
         w.note("delete", w.m.deleteFile(w.at(u"other.dat")));
         w.closeAndMove("move", u"f.tmp", u"OTHER.dat");
         w.content(u"other.dat");
         w.names(u"*");
       }},
  });
}

// Its handles open when the hold ends keep their shares for every process.
TEST_F(NamelessFileTest, HandlesOpenAtTheEndOfTheHoldKeepTheirShares) {
  PosixPlatform& m = machine();
  std::vector<std::string> logs;
  for (uint32_t access : {kGenericRead, kGenericRead | kGenericWrite}) {
    const Text dir = access == kGenericRead ? u"C:\\Nameless" : u"C:\\Written";
    m.holdMachine(true);
    ASSERT_TRUE(m.createDirectory(dir));
    Way w{m, dir, access, kInvalidHandle, {}};
    w.made = w.make(u"f.tmp", "content");
    Handle other = w.open("another", u"f.tmp", kGenericRead, kShareReadWrite, kOpenExisting);
    m.holdMachine(false);
    w.log += childSays([&](PosixPlatform& child) {
      Way c{child, dir, 0, kInvalidHandle, {}};
      c.open("shares nothing", u"f.tmp", kGenericRead, 0, kOpenExisting);
      Handle h = c.open("writer", u"f.tmp", kGenericWrite, kShareReadWrite, kOpenExisting);
      uint32_t n = 0;
      c.note("write", c.m.writeFile(h, "XY", 2, &n));
      c.note("delete", c.m.deleteFile(c.at(u"f.tmp")));
      return c.log;
    });
    char buffer[16];
    uint32_t n = 0;
    m.readFile(other, buffer, sizeof buffer, &n);
    w.log += std::string(buffer, n) + "\n";
    m.closeHandle(other);
    w.close();
    w.content(u"f.tmp");
    logs.push_back(w.log);
  }
  EXPECT_EQ(logs[0], logs[1]);
}

// A file system without room for the bytes fails LZ32's copy into it, as it fails the copy
// into a file on disk (here a limit on the size of files, which the kernel enforces on every
// write as it does a full disk).
TEST_F(NamelessFileTest, NoRoomForItsBytesFailsTheCopyIntoIt) {
  const std::string said = childSays([](PosixPlatform& m) {
    signal(SIGXFSZ, SIG_IGN);
    m.holdMachine(true);
    if (!m.createDirectory(u"C:\\R") || !makeWith(m, u"C:\\R\\s.dat", std::string(3000, 's')))
      return std::string("not made");
    const struct rlimit limit = {2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string log;
    for (uint32_t access : {kGenericRead, kGenericRead | kGenericWrite}) {
      Way w{m, u"C:\\R", access, kInvalidHandle, {}};
      const Text expansion = access == kGenericRead ? u"nameless.tmp" : u"written.tmp";
      w.made = w.make(expansion, "");
      const int32_t in = m.lzOpenFile(w.at(u"s.dat"), kOfRead);
      const int32_t out = m.lzOpenFile(w.at(expansion), kOfCreate);
      const int32_t copied = m.lzCopy(in, out);
      log += std::to_string(copied) + " " + std::to_string(m.getLastError()) + "\n";
      m.lzClose(in);
      m.lzClose(out);
      w.close();
    }
    return log;
  });
  const std::string failed =
      std::to_string(kLzErrorWrite) + " " + std::to_string(kErrorFileTooLarge) + "\n";
  EXPECT_EQ(said, failed + failed);
}

// Its bytes may reach the disk only when it is moved: its times are still those of its
// writes, as for a file written on disk.
TEST_F(NamelessFileTest, ItsTimesAreThoseOfItsWritesWhenItIsMovedLater) {
  using std::chrono::system_clock;
  PosixPlatform& m = machine();
  m.holdMachine(true);
  ASSERT_TRUE(m.createDirectory(u"C:\\T"));
  Way w{m, u"C:\\T", kGenericRead, kInvalidHandle, {}};
  w.made = w.make(u"f.tmp", "content");
  const system_clock::time_point written = system_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  w.close();
  ASSERT_TRUE(m.moveFileEx(w.at(u"f.tmp"), w.at(u"g.dat"), 0));
  m.holdMachine(false);
  struct stat st;
  ASSERT_EQ(lstat(host("drive_c/T/g.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
  for (const struct timespec& t : {st.st_mtim, st.st_atim}) {
    const system_clock::time_point at{std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec))};
    EXPECT_LE(at, written);
    EXPECT_GT(at, written - std::chrono::seconds(5));
  }
}

TEST_F(NamelessFileTest, OtherProcessesAndThreadsMeetItAtItsName) {
  auto in = [this](Way& w, const std::function<void(Way&)>& steps) { inOther(w, steps); };
  compare({
      {"asked for", [&](Way& w) { in(w, [](Way& c) { c.attributes(u"F.TMP"); }); }},
      {"made new",
       [&](Way& w) {
         in(w, [](Way& c) { c.open("create new", u"f.tmp", kGenericRead, 7, kCreateNew); });
       }},
      {"made again and written",
       [&](Way& w) {
         in(w, [](Way& c) {
           Handle h =
               c.open("create always", u"f.tmp", kGenericWrite, kShareReadWrite, kCreateAlways);
           uint32_t n = 0;
           c.note("write", c.m.writeFile(h, "theirs", 6, &n));
           c.m.closeHandle(h);
         });
         char buffer[16];
         uint32_t n = 0;
         w.m.readFile(w.made, buffer, sizeof buffer, &n);
         w.log += std::string(buffer, n) + "\n";
       }},
      {"deleted",
       [&](Way& w) {
         in(w, [](Way& c) { c.note("delete", c.m.deleteFile(c.at(u"f.tmp"))); });
         w.close();
         in(w, [](Way& c) { c.note("delete", c.m.deleteFile(c.at(u"f.tmp"))); });
       }},
      {"its folder removed",
       [&](Way& w) { in(w, [](Way& c) { c.note("remove", c.m.removeDirectory(c.dir)); }); }},
      {"listed", [&](Way& w) { in(w, [](Way& c) { c.names(u"*.tmp"); }); }},
      {"asked for by another thread",
       [&](Way& w) {
         std::thread([&] {
           w.attributes(u"f.tmp");
           w.content(u"f.tmp");
         }).join();
       }},
  });
}

// Where the file stands hidden until it is moved (its spot, g.dat in the way that makes it
// there) every call finds nothing; after each call, the file moved there.
TEST_F(NamelessFileTest, ItsSpotHoldsNothingForEveryCall) {
  auto in = [this](Way& w, const std::function<void(Way&)>& steps) { inOther(w, steps); };
  const std::vector<std::pair<std::string, Steps>> calls = {
      {"asked for as written", [](Way& w) { w.attributes(u"g.dat"); }},
      {"asked for in another case", [](Way& w) { w.attributes(u"G.DAT"); }},
      {"asked for with a dot at its end", [](Way& w) { w.attributes(u"g.dat."); }},
      {"a path through it", [](Way& w) { w.attributes(u"g.dat\\x"); }},
      {"opened", [](Way& w) { w.open("open", u"g.dat", kGenericRead, 7, kOpenExisting); }},
      {"made and written",
       [](Way& w) {
         Handle h = w.open("create new", u"G.dat", kGenericWrite, 0, kCreateNew);
         uint32_t n = 0;
         w.note("write", w.m.writeFile(h, "mine", 4, &n));
         w.m.closeHandle(h);
       }},
      {"made a folder", [](Way& w) { w.note("folder", w.m.createDirectory(w.at(u"g.dat"))); }},
      {"deleted", [](Way& w) { w.note("delete", w.m.deleteFile(w.at(u"g.dat"))); }},
      {"its version asked for",
       [](Way& w) {
         uint32_t handle = 0;
         w.value("version size", w.m.getFileVersionInfoSize(w.at(u"g.dat"), &handle));
         w.note("opened by LZ32", w.m.lzOpenFile(w.at(u"g.dat"), kOfRead) >= 0);
       }},
      {"another file moved there",
       [](Way& w) {
         makeWith(w.m, w.at(u"other.dat"), "other");
         w.note("move", w.m.moveFileEx(w.at(u"other.dat"), w.at(u"g.DAT"), 0));
       }},
      {"listed", [](Way& w) { w.names(u"g*"); }},
      {"its folder removed", [](Way& w) { w.note("remove", w.m.removeDirectory(w.dir)); }},
      {"its folder moved and back",
       [](Way& w) {
         w.note("move", w.m.moveFileEx(w.dir, w.dir + u"Moved", 0));
         w.attributes(u"..\\" + w.dir.substr(3) + u"Moved\\f.tmp");
         w.note("back", w.m.moveFileEx(w.dir + u"Moved", w.dir, 0));
       }},
      {"the file moved to another name first",
       [](Way& w) { w.closeAndMove("moved", u"f.tmp", u"h.dat"); }},
      {"the file moved there in another case",
       [](Way& w) { w.closeAndMove("moved", u"f.tmp", u"G.Dat"); }},
      {"the file deleted",
       [](Way& w) {
         w.close();
         w.note("delete", w.m.deleteFile(w.at(u"f.tmp")));
       }},
      {"asked for by another process",
       [&](Way& w) { in(w, [](Way& c) { c.attributes(u"g.dat"); }); }},
      {"listed by another process", [&](Way& w) { in(w, [](Way& c) { c.names(u"*"); }); }},
      {"made by another process",
       [&](Way& w) {
         in(w, [](Way& c) { c.open("create new", u"g.dat", kGenericRead, 7, kCreateNew); });
       }},
  };
  std::vector<std::pair<std::string, Steps>> cases;
  for (const auto& [what, call] : calls)
    cases.emplace_back(what, [call = call](Way& w) {
      call(w);
      w.closeAndMove("to g.dat", u"f.tmp", u"g.dat");
      w.content(u"g.dat");
      w.attributes(u"f.tmp");
    });
  compare(cases);
}

// A large temporary file made where one was deleted under the hold (as placement writes a
// record there) and copied by LZ32 into the expansion made at its destination's spot has its
// bytes handed over instead of copied (the two files trade inodes). Whatever comes next, both
// must be what the copy makes them: the same calls with a second handle open on the
// temporary file during the copy, which keeps it from being handed over, must give the same
// transcript and leave the same files.
TEST_F(NamelessFileTest, ATemporaryFileHandedToItsExpansionIsStillItselfForEveryCall) {
  struct Copy {
    Way w;
    Text temp;  // the temporary file's name in the case's folder
    int32_t in = -1;
    int32_t out = -1;
  };
  using Call = std::function<void(Copy&)>;
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  PosixPlatform& m = machine();
  auto write = [&m](Handle h, const std::string& what) {
    uint32_t n = 0;
    for (size_t at = 0; at < what.size(); at += 65536) {
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(65536, what.size() - at));
      if (!m.writeFile(h, what.data() + at, piece, &n)) return false;
    }
    return true;
  };
  // The copy and the call, then the rest of a placement (whatever the call left of it).
  auto run = [&](const Text& dir, const Text& temp, bool hand, const Call& call, bool* handed) {
    Copy c{Way{m, u"C:\\" + dir, kGenericRead, kInvalidHandle, {}}, temp};
    Way& w = c.w;
    EXPECT_TRUE(m.createDirectory(w.dir));
    EXPECT_TRUE(m.createDirectory(w.at(u"sub")));
    EXPECT_TRUE(makeAndDelete(m, w.at(temp)));
    Handle t = m.createFile(w.at(temp), kGenericWrite, 0, kCreateNew, kFileAttributeNormal);
    w.note("temporary file written", t != kInvalidHandle && write(t, bytes) && m.closeHandle(t));
    // Takes up the file an earlier case's deletion kept aside, which the expansion would take.
    EXPECT_TRUE(makeFile(m, w.at(u"k.dat")));
    EXPECT_EQ(m.getFileAttributes(w.at(u"g.dat")), kInvalidFileAttributes);
    w.made = w.make(u"f.tmp", "");
    c.in = m.lzOpenFile(w.at(temp), kOfRead);
    c.out = m.lzOpenFile(w.at(u"f.tmp"), kOfCreate);
    Handle second = m.createFile(w.at(temp), kGenericRead, 7, kOpenExisting, 0);
    if (hand) m.closeHandle(second);
    const std::string hostDir = host("drive_c/" + narrow(dir));
    std::string tempHost = hostDir + "/" + narrow(temp);
    std::replace(tempHost.begin(), tempHost.end(), '\\', '/');
    struct stat before, spot;
    EXPECT_EQ(lstat(tempHost.c_str(), &before), 0);
    w.value("copied", static_cast<uint64_t>(m.lzCopy(c.in, c.out)));
    if (!hand) m.closeHandle(second);
    *handed = lstat((hostDir + "/g.dat").c_str(), &spot) == 0 && spot.st_ino == before.st_ino;
    call(c);
    m.lzClose(c.in);
    m.lzClose(c.out);
    uint32_t high = 0;
    w.value("expansion's size", m.getFileSize(w.made, &high));
    w.closeAndMove("moved", u"f.tmp", u"g.dat");
    w.whole(u"g.dat");
    w.whole(temp);
    w.note("temporary file deleted", m.deleteFile(w.at(temp)));
    w.names(u"*");
    return w.log;
  };
  auto other = [this](Copy& c, const std::function<void(Way&)>& steps) { inOther(c.w, steps); };
  auto opened = [](Copy& c, const Text& name, uint32_t disposition) {
    return c.w.open("open", name, kGenericRead | kGenericWrite, 7, disposition);
  };
  // Two bytes written at the start of name, then what stands at read.
  auto overwritten = [&](Copy& c, const Text& name, const Text& read) {
    Handle h = opened(c, name, kOpenExisting);
    c.w.note("write", write(h, "XY"));
    m.closeHandle(h);
    c.w.whole(read);
  };
  const std::vector<std::tuple<std::string, Text, Call>> cases = {
      {"nothing else", u"t.tmp", [](Copy&) {}},
      {"nothing else, the temporary file in another folder", u"sub\\t.tmp", [](Copy&) {}},
      {"the temporary file read again", u"t.tmp", [](Copy& c) { c.w.whole(c.temp); }},
      {"the temporary file asked for", u"t.tmp", [](Copy& c) { c.w.attributes(c.temp); }},
      {"the folder listed", u"t.tmp", [](Copy& c) { c.w.names(u"*"); }},
      {"the temporary file asked for in another case, its folder read again", u"t.tmp",
       [](Copy& c) {
         // Past the window in which a folder just changed is read again.
         std::this_thread::sleep_for(std::chrono::milliseconds(60));
         c.w.attributes(u"T.TMP");
       }},
      {"the temporary file written", u"t.tmp", [&](Copy& c) { overwritten(c, c.temp, u"f.tmp"); }},
      {"the temporary file emptied", u"t.tmp",
       [&](Copy& c) { m.closeHandle(opened(c, c.temp, kCreateAlways)); }},
      {"the expansion written", u"t.tmp", [&](Copy& c) { overwritten(c, u"f.tmp", c.temp); }},
      {"the expansion emptied", u"t.tmp",
       [&](Copy& c) {
         m.closeHandle(opened(c, u"f.tmp", kCreateAlways));
         c.w.whole(c.temp);
       }},
      {"the expansion cut", u"t.tmp",
       [&](Copy& c) {
         Handle h = opened(c, u"f.tmp", kOpenExisting);
         m.setFilePointer(h, 10, kFileBegin);
         c.w.note("cut", m.setEndOfFile(h));
         m.closeHandle(h);
         c.w.whole(c.temp);
       }},
      {"the expansion moved, then written", u"t.tmp",
       [&](Copy& c) {
         m.lzClose(c.out);
         c.w.closeAndMove("moved", u"f.tmp", u"g.dat");
         overwritten(c, u"g.dat", c.temp);
       }},
      {"the expansion moved, then deleted", u"t.tmp",
       [&](Copy& c) {
         m.lzClose(c.out);
         c.w.closeAndMove("moved", u"f.tmp", u"g.dat");
         c.w.note("delete", m.deleteFile(c.w.at(u"g.dat")));
         c.w.whole(c.temp);
       }},
      {"the expansion copied into again", u"t.tmp",
       [&](Copy& c) { c.w.value("copied again", static_cast<uint64_t>(m.lzCopy(c.in, c.out))); }},
      {"the expansion copied into from another file", u"t.tmp",
       [&](Copy& c) {
         EXPECT_TRUE(makeWith(m, c.w.at(u"y.dat"), std::string(200 << 10, 'y')));
         const int32_t in = m.lzOpenFile(c.w.at(u"y.dat"), kOfRead);
         c.w.value("copied in", static_cast<uint64_t>(m.lzCopy(in, c.out)));
         m.lzClose(in);
         c.w.whole(c.temp);
       }},
      {"the temporary file copied elsewhere", u"t.tmp",
       [&](Copy& c) {
         const int32_t in = m.lzOpenFile(c.w.at(c.temp), kOfRead);
         const int32_t out = m.lzOpenFile(c.w.at(u"x.dat"), kOfCreate);
         c.w.value("copied elsewhere", static_cast<uint64_t>(m.lzCopy(in, out)));
         m.lzClose(in);
         m.lzClose(out);
         c.w.whole(u"x.dat");
       }},
      {"the temporary file deleted while open", u"t.tmp",
       [&](Copy& c) { c.w.note("delete", m.deleteFile(c.w.at(c.temp))); }},
      {"the folder moved and back", u"t.tmp",
       [&](Copy& c) {
         c.w.note("move", m.moveFileEx(c.w.dir, c.w.dir + u"Moved", 0));
         c.w.note("back", m.moveFileEx(c.w.dir + u"Moved", c.w.dir, 0));
       }},
      {"the hold ended and taken again", u"t.tmp",
       [&](Copy& c) {
         m.holdMachine(false);
         m.holdMachine(true);
         c.w.whole(c.temp);
       }},
      {"the temporary file read by another process", u"t.tmp",
       [&](Copy& c) { other(c, [t = c.temp](Way& o) { o.whole(t); }); }},
      {"the expansion read by another process", u"t.tmp",
       [&](Copy& c) { other(c, [](Way& o) { o.whole(u"f.tmp"); }); }},
  };
  m.holdMachine(true);
  std::vector<std::array<std::string, 2>> logs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [what, temp, call] = cases[i];
    const Text n = widen(std::to_string(i));
    bool handed = false, copied = false;
    logs.push_back({run(u"Handed" + n, temp, true, call, &handed),
                    run(u"Copied" + n, temp, false, call, &copied)});
    EXPECT_TRUE(handed) << what;
    EXPECT_FALSE(copied) << what;
  }
  m.holdMachine(false);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& what = std::get<0>(cases[i]);
    EXPECT_EQ(logs[i][0], logs[i][1]) << what;
    const std::string n = std::to_string(i);
    EXPECT_EQ(described(host("drive_c/Handed" + n)), described(host("drive_c/Copied" + n))) << what;
  }
}

// A holder that dies with the file at its spot leaves nothing there for anyone.
TEST_F(NamelessFileTest, ASpotLeftByAHolderThatDiedHoldsNothing) {
  PosixPlatform& m = machine();
  for (const char16_t* folder : {u"C:\\Looked", u"C:\\Removed", u"C:\\Handed"}) {
    const Text dir = folder;
    const bool handed = dir == u"C:\\Handed";
    ASSERT_EQ(inChild([&](PosixPlatform& child) {
                child.holdMachine(true);
                if (!child.createDirectory(dir)) return false;
                Way w{child, dir, kGenericRead, kInvalidHandle, {}};
                const std::string bytes(3 << 20, 'b');
                // Or filled by LZ32 from a temporary file as large, which hands its bytes over
                // and leaves the emptied expansion at its own name.
                if (handed && !(makeAndDelete(child, w.at(u"t.tmp")) &&
                                makeWith(child, w.at(u"t.tmp"), bytes)))
                  return false;
                if (child.getFileAttributes(w.at(u"g.dat")) != kInvalidFileAttributes) return false;
                // Larger than memory keeps: its bytes are on disk when the holder dies.
                w.made = w.make(u"f.tmp", handed ? "" : bytes);
                if (handed && child.lzCopy(child.lzOpenFile(w.at(u"t.tmp"), kOfRead),
                                           child.lzOpenFile(w.at(u"f.tmp"), kOfCreate)) != 3 << 20)
                  return false;
                _exit(w.made != kInvalidHandle ? 0 : 1);
                return true;
              }),
              0);
    // It was made at its spot, marked; with its bytes.
    struct stat st;
    const std::string spot = host("drive_c/" + narrow(dir.substr(3)) + "/g.dat");
    ASSERT_EQ(lstat(spot.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3 << 20);
    EXPECT_EQ(st.st_mode & 07777, 01600u);
    const std::string temp = host("drive_c/" + narrow(dir.substr(3)) + "/t.tmp");
    if (handed) {
      ASSERT_EQ(lstat(temp.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(m.getFileAttributes(dir + u"\\T.TMP"), kInvalidFileAttributes);
      EXPECT_EQ(m.getLastError(), kErrorFileNotFound);
      EXPECT_FALSE(exists(temp));
    }
    if (dir != u"C:\\Removed") {
      EXPECT_EQ(m.getFileAttributes(dir + u"\\G.DAT"), kInvalidFileAttributes);
      EXPECT_EQ(m.getLastError(), kErrorFileNotFound);
      EXPECT_EQ(listed(m, dir + u"\\*"), (std::set<Text>{u".", u".."}));
      EXPECT_FALSE(exists(spot));
      EXPECT_TRUE(makeWith(m, dir + u"\\g.dat", "after"));
      EXPECT_EQ(listed(m, dir + u"\\g*"), std::set<Text>{u"g.dat"});
    } else {
      EXPECT_TRUE(m.removeDirectory(dir)) << m.getLastError();
    }
  }
}

TEST_F(MachineHoldTest, MemoryFilesWrittenWhileAnotherProcessKnocksKeepEveryByte) {
  // Another process takes the gate while the holder writes a memory file, so that the
  // holder's watcher writes the file out between (or during) the holder's writes.
  PosixPlatform& m = machine();
  ASSERT_TRUE(makeFile(m, u"C:\\other.txt"));
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    close(done[0]);
    PosixPlatform child(root());
    char byte;
    while (read(go[0], &byte, 1) == 1) {
      Handle h = child.createFile(u"C:\\OTHER.TXT", kGenericRead, 7, kOpenExisting, 0);
      if (h == kInvalidHandle || write(done[1], "d", 1) != 1) _exit(1);
      child.closeHandle(h);
    }
    _exit(0);
  }
  close(go[0]);
  close(done[1]);
  m.holdMachine(true);
  for (int round = 0; round < 20; ++round) {
    const Text path = u"C:\\busy" + widen(std::to_string(round)) + u".tmp";
    ASSERT_TRUE(makeAndDelete(m, path)) << round;
    Handle h = m.createFile(path, kGenericRead | kGenericWrite, 0, kCreateNew, 0);
    ASSERT_NE(h, kInvalidHandle) << round;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    std::string expected;
    for (int k = 0; k < 300; ++k) {
      const std::string piece = std::to_string(k) + ",";
      uint32_t n = 0;
      ASSERT_TRUE(m.writeFile(h, piece.data(), static_cast<uint32_t>(piece.size()), &n)) << round;
      expected += piece;
      // Time for the knock to come in at some write or other.
      if (k % 30 == round % 30) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    char byte;
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    std::string got(expected.size() + 1, '\0');
    uint32_t n = 0;
    ASSERT_EQ(m.setFilePointer(h, 0, kFileBegin), 0u);
    ASSERT_TRUE(m.readFile(h, got.data(), static_cast<uint32_t>(got.size()), &n)) << round;
    got.resize(n);
    EXPECT_EQ(got, expected) << round;
    m.closeHandle(h);
    if (round % 2 == 0) {
      ASSERT_TRUE(m.deleteFile(path)) << round;
    }
  }
  m.holdMachine(false);
  close(go[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(done[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readHost(host("drive_c/busy1.tmp")).substr(0, 6), "0,1,2,");
  EXPECT_FALSE(exists(host("drive_c/busy0.tmp")));
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
