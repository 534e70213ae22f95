/*
 * Checks how newline-separated name=value text becomes an ordered parameter list, and how names
 * are then looked up and set. Each case fills a fresh list and compares either single lookups or
 * the whole list flattened to pairs. Order counts in the flattened form, so a parser or setter
 * that moved an entry would fail.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/parameter_list.h"

namespace mtasetup {
namespace {

using Pairs = std::vector<std::pair<Text, Text>>;

Pairs contents(const ParameterList& list) {
  Pairs out;
  for (const auto& p : list) out.emplace_back(p->name(), p->value());
  return out;
}

struct TextCase {
  const char16_t* text;
  Pairs expected;
};

// A line splits at its first '=', so ArchiveFile=a=b keeps a=b as its value. A line without '=' is
// dropped, but =x is kept under the empty name. A repeated name overwrites in place: MTAID stays
// first and ends as second. Only \n ends a line, so a \r stays in the value, and spaces are not
// trimmed.
TEST(ParameterText, ParsesLinesAsTheHostWritesThem) {
  const TextCase cases[] = {
      {u"", {}},
      {u"\n\n", {}},
      {u"Options=ZANTOR\nLogPath=C:\\setup.log",
       {{u"Options", u"ZANTOR"}, {u"LogPath", u"C:\\setup.log"}}},
      {u"Options=ZANTOR\nLogPath=C:\\setup.log\n",
       {{u"Options", u"ZANTOR"}, {u"LogPath", u"C:\\setup.log"}}},
      {u"ArchiveFile=a=b", {{u"ArchiveFile", u"a=b"}}},
      {u"ZANTOR", {}},
      {u"=x", {{u"", u"x"}}},
      {u"MTAID=first\nOptions=Z\nMTAID=second", {{u"MTAID", u"second"}, {u"Options", u"Z"}}},
      {u"Options=ZANTOR\r\nLogPath=C:\\setup.log",
       {{u"Options", u"ZANTOR\r"}, {u"LogPath", u"C:\\setup.log"}}},
      {u"logpath=C:\\setup.log", {{u"logpath", u"C:\\setup.log"}}},
      {u" LogPath = x ", {{u" LogPath ", u" x "}}},
      {u"A=\nnoise\n\nB=2", {{u"A", u""}, {u"B", u"2"}}},
  };
  for (const TextCase& c : cases) {
    ParameterList list;
    parseParameterText(list, c.text);
    EXPECT_EQ(contents(list), c.expected) << "text #" << (&c - cases);
  }
}

TEST(ParameterText, LookupsAreExactAndTellAbsentFromEmpty) {
  ParameterList list;
  parseParameterText(list, u"=x\nlogpath=a\n LogPath=b\nWORKINGDIR=\nOptions=ZANTOR\r\n");
  ASSERT_NE(findParameter(list, u""), nullptr);
  EXPECT_EQ(*parameterValue(list, u""), u"x");
  EXPECT_EQ(parameterValue(list, u"LogPath"), nullptr);
  ASSERT_NE(parameterValue(list, u"WORKINGDIR"), nullptr);
  EXPECT_EQ(*parameterValue(list, u"WORKINGDIR"), u"");
  // parameterText gives an empty text for an absent name too; only the null from parameterValue
  // tells the two apart.
  EXPECT_EQ(parameterText(list, u"LogPath"), u"");
  EXPECT_EQ(parameterText(list, u"Options"), u"ZANTOR\r");
}

TEST(ParameterList, SetParameterAppendsNewNamesAndKeepsThePositionOfKnownOnes) {
  ParameterList list;
  parseParameterText(list, u"A=1\nB=2");
  setParameter(list, u"C", u"3");
  setParameter(list, u"A", u"changed");
  EXPECT_EQ(contents(list), (Pairs{{u"A", u"changed"}, {u"B", u"2"}, {u"C", u"3"}}));
}

TEST(ParameterList, ALookupFindsTheFirstOfTwoEntriesWithOneName) {
  // Only setParameter keeps names unique; an entry appended beside an equal name must not
  // take over the lookups.
  ParameterList list;
  list.append(std::make_unique<Parameter>(u"A", u"first"));
  list.append(std::make_unique<Parameter>(u"A", u"second"));
  EXPECT_EQ(parameterText(list, u"A"), u"first");
  // The setter changes the entry a lookup finds, the first, and leaves its double alone.
  setParameter(list, u"A", u"changed");
  EXPECT_EQ(contents(list), (Pairs{{u"A", u"changed"}, {u"A", u"second"}}));
}

}  // namespace
}  // namespace mtasetup
