// Faults made with the host's own calls, so on the embedded platform only: links planted at
// the names that placement writes, and a disk that takes no more. (Wine 8 makes no link
// through CreateSymbolicLinkW, and a link of the host that it meets is no Windows link to
// it: its DeleteFileW removes the target.)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "package/file_errors.h"
#include "platform/posix/posix_platform.h"
#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kCanary[] = "the canary's own bytes";

class PlacementHostTest : public UnpackTest {
 protected:
  void SetUp() override {
    UnpackTest::SetUp();
    dir = pathOf("@\\Dir");
    makeDirectory(dir);
    char pattern[] = "/tmp/mtasetup-outside-XXXXXX";
    outside = mkdtemp(pattern);
    std::ofstream(outside + "/canary") << kCanary;
    ASSERT_EQ(mkdir((outside + "/folder").c_str(), 0777), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(outside, ignored);
    UnpackTest::TearDown();
  }

  std::string host(const Text& path) {
    std::string hostPath;
    uint32_t error = 0;
    EXPECT_TRUE(dynamic_cast<PosixPlatform&>(machine()).resolvePath(path, &hostPath, &error));
    return hostPath;
  }
  static std::string hostBytes(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every name below the folder outside the machine.
  std::set<std::string> outsideNames() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside))
      names.insert(entry.path().string().substr(outside.size()));
    return names;
  }

  Text dir;
  std::string outside;
};

TEST_F(PlacementHostTest, ALinkAtANamePlacementWritesIsReplacedNeverWrittenThrough) {
  enum class Kind { Symbolic, Hard };
  struct Case {
    const char* at;      // in the section's folder
    const char* target;  // below the folder outside the machine
    Kind kind;
  };
  const Case cases[] = {
      {"~buf0001.tmp", "/canary", Kind::Symbolic},
      {"~buf0001.tmp", "/missing", Kind::Symbolic},
      {"~buf0001.tmp", "/folder", Kind::Symbolic},
      {"~buf0001.tmp", "/canary", Kind::Hard},
      {"~buf0002.tmp", "/canary", Kind::Symbolic},
      {"~buf0002.tmp", "/missing", Kind::Symbolic},
      {"~buf0002.tmp", "/folder", Kind::Symbolic},
      {"~buf0002.tmp", "/canary", Kind::Hard},
      {"a.dll", "/canary", Kind::Symbolic},
      {"a.dll", "/missing", Kind::Symbolic},
      {"a.dll", "/canary", Kind::Hard},
  };
  const std::set<std::string> before = outsideNames();
  const Text destination = dir + u"\\a.dll";
  for (const Case& c : cases) {
    for (bool compress : {true, false}) {
      const std::string what = std::string(c.at) + " -> " + c.target +
                               (c.kind == Kind::Hard ? " (hard)" : "") +
                               (compress ? ", compressed" : ", plain");
      SCOPED_TRACE(what);
      machine().deleteFile(destination);
      const std::string at = host(dir + u"\\" + widen(c.at));
      const std::string target = outside + c.target;
      ASSERT_EQ(c.kind == Kind::Hard ? link(target.c_str(), at.c_str())
                                     : symlink(target.c_str(), at.c_str()),
                0);

      PackedFile f;
      f.name = "a.dll";
      f.content = "the package's bytes, " + std::string(3000, 'p');
      f.compress = compress;
      CZIPFile record = recordOf(f);
      Text into = dir;
      EXPECT_EQ(record.placeFile(into), 1);
      EXPECT_EQ(into, destination);

      EXPECT_EQ(hostBytes(outside + "/canary"), kCanary);
      EXPECT_EQ(outsideNames(), before) << "nothing made outside the machine";
      struct stat st;
      ASSERT_EQ(lstat(host(destination).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the placed file is a file of its own";
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(fileBytes(destination), f.content);
      EXPECT_EQ(lstat(host(dir + u"\\~buf0001.tmp").c_str(), &st), -1);
      EXPECT_EQ(lstat(host(dir + u"\\~buf0002.tmp").c_str(), &st), -1);
      EXPECT_THAT(takeLines(), IsEmpty());
    }
  }
}

// Files of this process can grow no larger than a limit while it lives: the kernel's own
// write error, as a full disk gives it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousSignal_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousSignal_);
  }

 private:
  struct rlimit saved_;
  void (*previousSignal_)(int);
};

// The limit is per file, so the stored bytes fit below it and only their expansion does not.
TEST_F(PlacementHostTest, AnExpansionTheDiskCannotHoldEndsWithTheFileErrorAndItsLine) {
  const Text destination = dir + u"\\a.dll";
  putFile(destination, "old");
  PackedFile f;
  f.name = "a.dll";
  f.content = std::string(4 << 20, 'z');
  CZIPFile record = recordOf(f);
  ASSERT_LT(record.fileData.size(), size_t{1} << 20);
  Text into = dir;
  bool raised = false;
  {
    FileSizeLimit limit(1 << 20);
    try {
      record.placeFile(into);
    } catch (const FileException& error) {
      raised = true;
      EXPECT_EQ(error.cause, FileException::diskFull);
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(fileBytes(destination), "old");
  EXPECT_FALSE(exists(dir + u"\\~buf0002.tmp")) << "the partial output is not left behind";
  EXPECT_THAT(takeLines(),
              ElementsAre("Copy file failure (LZ32.DLL error -4) -  " + narrow(destination)));
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
