/*
 * Tests FilePath, a text with a kind that decides its separator: a backslash for LocalDrive and
 * Backslash, a slash for Slash, a space for Blank. Append, removal and validity run through tables
 * of cases, whose messages name the text that failed. The work is on text alone, so no machine or
 * fixture is needed.
 */
#include "system/file_path.h"

#include <gtest/gtest.h>

namespace mtasetup {
namespace {

struct AppendCase {
  PathKind kind;
  const char16_t* text;
  const char16_t* component;
  const char16_t* expected;
};

TEST(FilePathTest, AppendAddsOneSeparatorOfTheKind) {
  const AppendCase cases[] = {
      {LocalDrive, u"D:\\Apps", u"Bin", u"D:\\Apps\\Bin"},
      {LocalDrive, u"D:\\Apps\\", u"Bin", u"D:\\Apps\\Bin"},
      {LocalDrive, u"", u"Bin", u"\\Bin"},
      {LocalDrive, u"D:\\Apps", u"\\Bin", u"D:\\Apps\\\\Bin"},  // the component is not trimmed
      {LocalDrive, u"D:\\Apps", u"", u"D:\\Apps\\"},
      {Backslash, u"a", u"b", u"a\\b"},
      {Blank, u"-install", u"-quiet", u"-install -quiet"},
      {Blank, u"a ", u"b", u"a b"},
      {Slash, u"usr/", u"lib", u"usr/lib"},
      {Slash, u"a\\", u"b", u"a\\/b"},
  };
  for (const AppendCase& c : cases) {
    EXPECT_EQ(FilePath(c.text, c.kind).append(c.component).text(), c.expected)
        << "kind " << c.kind << " text " << ::testing::PrintToString(Text(c.text));
  }
}

TEST(FilePathTest, OperationsChainAndKeepTheKind) {
  FilePath path(LocalDrive);
  EXPECT_EQ(path.text(), u"");
  EXPECT_EQ(path.assign(u"C:").append(u"a").append(u"b").text(), u"C:\\a\\b");
  // Goes on from the C:\a\b of the check before, which shows that the calls change the object
  // itself: C:\a after the removal, then C:\a\c.
  EXPECT_EQ(path.removeLastComponent().append(u"c").text(), u"C:\\a\\c");
  EXPECT_EQ(path.kind(), LocalDrive);
}

TEST(FilePathTest, RemoveLastComponentCutsAtTheLastSeparator) {
  const AppendCase cases[] = {
      // component unused: text, expected
      {LocalDrive, u"D:\\Apps\\Bin", nullptr, u"D:\\Apps"},
      {LocalDrive, u"D:\\Apps\\", nullptr, u"D:\\Apps"},
      {LocalDrive, u"D:\\", nullptr, u"D:"},
      {LocalDrive, u"Apps", nullptr, u"Apps"},
      {LocalDrive, u"", nullptr, u""},
      {LocalDrive, u"\\", nullptr, u""},
      {Slash, u"a/b\\c", nullptr, u"a"},
      {Slash, u"a\\b", nullptr, u"a\\b"},
      {Blank, u"prog -install", nullptr, u"prog"},
  };
  for (const AppendCase& c : cases) {
    EXPECT_EQ(FilePath(c.text, c.kind).removeLastComponent().text(), c.expected)
        << ::testing::PrintToString(Text(c.text));
  }
}

TEST(FilePathTest, IsValidChecksLocalDrivePathsOnly) {
  struct Case {
    PathKind kind;
    const char16_t* text;
    bool valid;
  };
  const Case cases[] = {
      {LocalDrive, u"D:\\CON", false},
      {LocalDrive, u"D:\\con\\", false},
      {LocalDrive, u"D:\\Aux", false},
      {LocalDrive, u"D:\\aux\\", false},
      {LocalDrive, u"D:\\PRN", false},
      {LocalDrive, u"D:\\prn\\", false},
      {LocalDrive, u"D:\\a:b", false},
      {LocalDrive, u"D:\\a<b", false},
      {LocalDrive, u"D:\\a>b", false},
      {LocalDrive, u"D:\\a|b", false},
      {LocalDrive, u"D:\\a\"b", false},
      {LocalDrive, u"D:\\a*", false},
      {LocalDrive, u"D:\\a?", false},
      {LocalDrive, u"D:\\data\\con", true},  // only a first-level device name is refused
      {LocalDrive, u"D:\\con\\x", true},
      {LocalDrive, u"D:\\con\\\\", true},
      {LocalDrive, u"D:\\console", true},
      {LocalDrive, u"D:\\nul", true},  // not among the names refused
      {LocalDrive, u"D:\\", true},
      {LocalDrive, u"D:", true},
      {LocalDrive, u"", true},
      {LocalDrive, u"con", true},    // three characters: nothing is left to check
      {LocalDrive, u"::\\x", true},  // the first three characters are not looked at
      {Backslash, u"D:\\con", true},
      {Slash, u"a*b?", true},
      {Blank, u"D:\\a|b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePath(c.text, c.kind).isValid(), c.valid)
        << "kind " << c.kind << " " << ::testing::PrintToString(Text(c.text));
  }
}

}  // namespace
}  // namespace mtasetup
