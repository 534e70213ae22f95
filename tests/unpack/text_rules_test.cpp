// The text rules of unpacking that need no machine: the version comparison, the splitting
// of archive log lines and the log's 8-bit form of a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/archive_log.h"
#include "package/zip_file.h"
#include "support/test_text.h"

namespace mtasetup {
namespace {

struct VersionCase {
  const char* stored;
  const char* installed;
  int32_t replaces;
};

TEST(IsNewerVersion, ComparesTheFirstFourFields) {
  const VersionCase cases[] = {
      {"1.0.0.10", "1.0.0.9", 1},
      {"1.0.0.9", "1.0.0.10", 0},
      {"1.0.0.9", "1.0.0.9", 0},
      {"3.0.0.0", "2.9.9.9", 1},
      {"2.9.9.9", "3.0.0.0", 0},
      // A text out of fields before its fourth gives 1 when the comparison reaches it.
      {"1.2", "1.2.0.0", 1},
      {"1.0.0.0", "1.2", 1},
      {"", "1.0.0.0", 1},
      {"1.0.0.0", "", 1},
      // The fifth field and what follows are ignored.
      {"1.2.3.4.9", "1.2.3.4", 0},
      {"1.2.3.4", "1.2.3.4.9", 0},
      // atoi: no digits is 0, blanks and a sign lead, at most 12 characters are read.
      {"1.x.0.0", "1.0.0.0", 0},
      {"1.x.0.0", "1.1.0.0", 0},
      {" 1.0.0.2", "1.0.0.1", 1},
      {"-1.0.0.0", "0.0.0.0", 0},
      {"0000000000009.0.0.0", "1.0.0.0", 0},
      {"99999999999.0.0.0", "2147483647.0.0.0", 0},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(isNewerVersion(widen(c.stored), widen(c.installed)), c.replaces)
        << c.stored << " against " << c.installed;
  }
}

struct SplitCase {
  const char* line;
  std::vector<const char*> fields;
};

TEST(SplitFields, SplitsAtSeparatorsAndQuotes) {
  const SplitCase cases[] = {
      {"MTAFILES S \"C:\\My Dir\\a.dll\"", {"MTAFILES", "S", "C:\\My Dir\\a.dll"}},
      {"A \"B\"C", {"A", "B", "C"}},
      {"A B\"C", {"A", "B\"C"}},
      {" \tA\tB\nC  ", {"A", "B", "C"}},
      {"A \"\" B", {"A", "", "B"}},
      {"A \"open to the end", {"A", "open to the end"}},
      {"A\rB", {"A\rB"}},
      {"", {}},
      {"   ", {}},
  };
  std::vector<Text> fields = {u"left over"};
  for (const SplitCase& c : cases) {
    splitFields(widen(c.line), fields);
    std::vector<Text> expected;
    for (const char* f : c.fields) expected.push_back(widen(f));
    EXPECT_EQ(fields, expected) << c.line;
  }
}

TEST(LogText, UnitsBeyondLatin1TakeAFormThatReadsBack) {
  const Text text = u"a\u00e9\u0100\uffff\xd83d\xde00";
  const std::string form = "a\xe9<0100><FFFF><D83D><DE00>";
  EXPECT_EQ(encodeLogText(text), form);
  EXPECT_EQ(decodeLogText(form), text);
  EXPECT_EQ(encodeLogText(u"a\nb"), "a\r\nb");
  // Only the form the writer makes reads as a unit; anything else is text as it stands.
  for (const char* same : {"<0041>", "<00FF>", "<20ac>", "<20AC", "<20AC)", "<20A>", "<>"})
    EXPECT_EQ(decodeLogText(same), widen(same)) << same;
  EXPECT_EQ(decodeLogText("<<20AC>>"), u"<\u20ac>");
}

}  // namespace
}  // namespace mtasetup
