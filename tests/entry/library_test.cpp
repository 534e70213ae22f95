// The built setup library, loaded and called the way a setup host does.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_os.h"
#include "mtasetup.h"

namespace {

using Entry = SetupResult (*)(const char*, HostCallback, uintptr_t);

std::vector<std::string> hostLines;
int recordLine(uintptr_t, int, const char* text) {
  hostLines.push_back(text);
  return 0;
}

// Each test gets a machine folder of its own and a freshly loaded library, whose platform
// takes that folder as its root on first use.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostLines.clear();
    // mkdtemp is not everywhere: a random name that create_directory has not seen yet.
    std::random_device random;
    do {
      root_ =
          std::filesystem::temp_directory_path() / ("mtasetup-library-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(root_));
    ASSERT_TRUE(mtasetup::host::setEnvironment("MTASETUP_ROOT", root_.string()));
    std::string error;
    library_ = mtasetup::host::openLibrary(SETUP_LIBRARY, &error);
    ASSERT_NE(library_, nullptr) << error;
  }
  void TearDown() override {
    if (library_ != nullptr) mtasetup::host::closeLibrary(library_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Entry entry(const char* name) {
    return reinterpret_cast<Entry>(mtasetup::host::findExport(library_, name));
  }

  std::filesystem::path root_;
  void* library_ = nullptr;
};

TEST_F(LibraryTest, ExportsTheThreeActionsAndNothingOfItsInside) {
  for (const char* name : {"Install", "Upgrade", "Remove"}) EXPECT_NE(entry(name), nullptr);
  for (const char* name : {"Report", "_ZN8mtasetup6ReportEiPKDsz", "runFrame"})
    EXPECT_EQ(entry(name), nullptr) << name;
}

TEST_F(LibraryTest, NothingToDoSucceedsWithOrWithoutTheHostChannel) {
  struct Case {
    const char* action;
    const char* text;
    HostCallback callback;
    uintptr_t cookie;
  };
  const Case cases[] = {
      {"Install", "", recordLine, 1},
      {"Upgrade", "Options=BELQIN\n", recordLine, 1},
      {"Remove", "Options=BELQIN\n", nullptr, 1},
      {"Install", "noise\n\n", recordLine, 0},
  };
  for (const Case& c : cases) {
    Entry action = entry(c.action);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action(c.text, c.callback, c.cookie), 0) << c.action << " " << c.text;
  }
  EXPECT_TRUE(hostLines.empty());
}

TEST_F(LibraryTest, ProcedureFailuresComeBackAsResults) {
  struct Case {
    const char* action;
    const char* text;
    SetupResult result;
  };
  const Case cases[] = {
      {"Install", "Options=ZANTOR\n", -9},  // no ROOTDIR to create
      {"Upgrade", "Options=ZANTOR\n", -7},  // no MTA service on a new machine
      {"Remove", "Options=ZANTOR\n", -7},
      {"Upgrade", "Options=BELQIN\n", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(entry(c.action)(c.text, recordLine, 1), c.result) << c.action << " " << c.text;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream all;
  all << file.rdbuf();
  return all.str();
}

// The log with every timestamp replaced by "T ", after checking its shape.
std::string withoutStamps(const std::string& log) {
  static const std::regex stamp("(^|\n)[0-9]{8} [0-2][0-9]:[0-5][0-9]:[0-5][0-9] ");
  return std::regex_replace(log, stamp, "$1T ");
}

// A folder of the machine the library runs on: the host folder behind it, and its Windows
// path. The embedded machine keeps C:\ in the root; on Windows the test's folder is used.
struct MachineFolder {
  std::filesystem::path host;
  std::string windows;
};

MachineFolder machineFolder(const std::filesystem::path& root) {
#ifdef _WIN32
  return {root, root.string()};
#else
  std::filesystem::create_directories(root / "drive_c");
  return {root / "drive_c", "C:"};
#endif
}

TEST_F(LibraryTest, FailedInstallLeavesAClosedLogEndingWithItsLastLines) {
  const MachineFolder folder = machineFolder(root_);
  std::ofstream(folder.host / "blocker") << "a file where a folder should go";
  const std::string text = "Options=ZANTOR\nROOTDIR=" + folder.windows +
                           "\\blocker\\mta\nLogPath=" + folder.windows + "\\setup.log\n";
  EXPECT_EQ(entry("Install")(text.c_str(), recordLine, 1), -9);
  EXPECT_EQ(entry("Install")(text.c_str(), recordLine, 1), -9);
  const std::string call =
      "T Starting install of ZANTOR\r\n"
      "T Making directories\r\n"
      "T FileSystem: Unable to create '" +
      folder.windows + "\\blocker\\mta' - 3\r\n";
  EXPECT_EQ(withoutStamps(readFile(folder.host / "setup.log")), call + call);
  EXPECT_EQ(hostLines, (std::vector<std::string>{"Making directories", "Making directories"}));
}

// A zone fourteen hours east of Greenwich: its clock never shows the UTC hour.
TEST_F(LibraryTest, LogTimestampsAreUtc) {
  const MachineFolder folder = machineFolder(root_);
  ASSERT_TRUE(mtasetup::host::setEnvironment("TZ", "EAST-14"));
  tzset();
  auto utcHour = [] {
    std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d %H", std::gmtime(&now));
    return std::string(text);
  };
  const std::string before = utcHour();
  const std::string text = "LogPath=" + folder.windows + "\\utc.log\nOptions=ZANTOR\n";
  EXPECT_EQ(entry("Install")(text.c_str(), recordLine, 1), -9);
  const std::string after = utcHour();
  mtasetup::host::setEnvironment("TZ", "UTC");
  tzset();
  const std::string stamp = readFile(folder.host / "utc.log").substr(0, 11);
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " is not the UTC " << before;
}

}  // namespace
