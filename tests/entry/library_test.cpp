// The built setup library, loaded and called the way a setup host does.
#include <gtest/gtest.h>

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
    std::filesystem::remove_all(root_);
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

TEST_F(LibraryTest, FailedInstallLeavesAClosedLogEndingWithItsLastLines) {
  std::filesystem::create_directories(root_ / "drive_c");
  std::ofstream(root_ / "drive_c" / "blocker") << "a file where a folder should go";
  const char* text = "Options=ZANTOR\nROOTDIR=C:\\blocker\\mta\nLogPath=C:\\setup.log\n";
  EXPECT_EQ(entry("Install")(text, recordLine, 1), -9);
  EXPECT_EQ(entry("Install")(text, recordLine, 1), -9);
  const std::string call =
      "T Starting install of ZANTOR\r\n"
      "T Making directories\r\n"
      "T FileSystem: Unable to create 'C:\\blocker\\mta' - 3\r\n";
  EXPECT_EQ(withoutStamps(readFile(root_ / "drive_c" / "setup.log")), call + call);
  EXPECT_EQ(hostLines, (std::vector<std::string>{"Making directories", "Making directories"}));
}

}  // namespace
