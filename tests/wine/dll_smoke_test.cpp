// The Windows library as a setup host sees it: loaded by name, its actions found with
// GetProcAddress and called with nothing but a log path.
#include <gtest/gtest.h>

#include "mtasetup.h"
#include "wine/wine_support.h"

namespace mtasetup::wine {
namespace {

using Action = SetupResult (*)(const char*, HostCallback, uintptr_t);

// Loads the library afresh for each test and gives it its own log folder, so no log or module
// state passes between tests.
class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW((buildDir() + L"\\mtasetup.dll").c_str());
    ASSERT_NE(module_, nullptr) << "LoadLibraryW failed: " << GetLastError();
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT stopped SetUp, so the module may still be null here.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  Action action(const char* name) {
    // GetProcAddress returns an untyped pointer, null for a name that is not exported. Nothing
    // checks the signature, so Action must match what the library exports.
    return reinterpret_cast<Action>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
  std::wstring dir_;
};

TEST_F(LoadedLibrary, EachActionWithOnlyALogPathCreatesTheLogAndSucceeds) {
  for (const char* name : {"Install", "Upgrade", "Remove"}) {
    SCOPED_TRACE(name);
    Action run = action(name);
    ASSERT_NE(run, nullptr);
    std::wstring log = dir_ + L"\\" + std::wstring(name, name + strlen(name)) + L".log";
    std::string parameters = "LogPath=" + std::string(log.begin(), log.end()) + "\n";

    EXPECT_EQ(run(parameters.c_str(), nullptr, 0), 0);
    EXPECT_NE(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(LoadedLibrary, AnEmptyParameterTextDoesNothing) {
  int calls = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the counter reaches
  // it through the cookie.
  HostCallback count = [](uintptr_t cookie, int, const char*) {
    ++*reinterpret_cast<int*>(cookie);
    return 0;
  };
  EXPECT_EQ(action("Install")("", count, reinterpret_cast<uintptr_t>(&calls)), 0);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace mtasetup::wine
