/*
 * Checks the UTF-8 conversions in both directions: the strict ones, which refuse malformed input,
 * and the lossy ones, which replace it.
 */
#include "platform/common/utf8.h"

#include <gtest/gtest.h>

namespace mtasetup {
namespace {

TEST(Utf8, WellFormedTextGoesBothWays) {
  // Covers two, three and four byte sequences; the surrogate pair D83D DCE6 becomes f0 9f 93 a6.
  const Text text = u"C:\\Gr\u00fc\u00dfe\\\u65e5\u672c\\\U0001F4E6.txt";
  std::string bytes;
  ASSERT_TRUE(textToUtf8(text, &bytes));
  // The literal is split before the e, which would otherwise be read as another hex digit of \x9f.
  EXPECT_EQ(bytes,
            "C:\\Gr\xc3\xbc\xc3\x9f"
            "e\\\xe6\x97\xa5\xe6\x9c\xac\\\xf0\x9f\x93\xa6.txt");
  Text back;
  ASSERT_TRUE(utf8ToText(bytes, &back));
  EXPECT_EQ(back, text);
}

TEST(Utf8, MalformedInputIsRefusedOrReplaced) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"overlong slash", "\xc0\xaf"},          {"encoded surrogate", "\xed\xa0\x80"},
      {"cut sequence", "a\xe6\x97"},           {"stray continuation", "\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"}, {"invalid lead", "\xff"},
  };
  for (const Case& c : cases) {
    Text out;
    EXPECT_FALSE(utf8ToText(c.bytes, &out)) << c.what;
    // Lossy: every byte of the bad sequence stands for itself.
    Text lossy = utf8ToTextLossy(c.bytes);
    EXPECT_EQ(lossy.size(), c.bytes.size()) << c.what;
  }
  std::string bytes;
  // A high surrogate followed by b has no partner and is refused; the lossy form turns a lone
  // surrogate into U+FFFD, ef bf bd.
  EXPECT_FALSE(textToUtf8(Text(u"a") + char16_t(0xD800) + u"b", &bytes));
  EXPECT_EQ(textToUtf8Lossy(Text(u"a") + char16_t(0xDC00)), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace mtasetup
