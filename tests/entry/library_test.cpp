// The built setup library, loaded and called the way a setup host does.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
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

}  // namespace
