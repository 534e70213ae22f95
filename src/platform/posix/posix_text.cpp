/*
 * Converts names between UTF-16 and UTF-8 and compares them by case-folded units; the lossy
 * conversions try the strict ones first and substitute '?' only when those fail.
 */
#include "platform/posix/posix_text.h"

#include "platform/common/text_case.h"
#include "platform/common/utf8.h"

namespace mtasetup {
namespace posix {

bool appendHost(std::u16string_view text, std::string* out) {
  // A NUL would end the host name early.
  if (text.find(char16_t(0)) != std::u16string_view::npos) return false;
  return appendAsUtf8(text, out);
}

bool toHost(const Text& text, std::string* out) {
  out->clear();
  if (appendHost(text, out)) return true;
  // A failed append may leave the start of the text behind.
  out->clear();
  return false;
}

bool fromHost(const std::string& bytes, Text* out) { return utf8ToText(bytes, out); }

std::string hostText(const Text& text) {
  std::string out;
  if (toHost(text, &out)) return out;
  Text cleaned;
  for (char16_t c : text) cleaned.push_back((c == 0 || (c >= 0xD800 && c <= 0xDFFF)) ? u'?' : c);
  toHost(cleaned, &out);
  return out;
}

Text windowsText(const std::string& bytes) {
  Text out;
  if (fromHost(bytes, &out)) return out;
  out.clear();
  // One '?' per byte, not per character: 41 C3 gives "A?".
  for (unsigned char b : bytes) out.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'?');
  return out;
}

char16_t foldUnit(char16_t c) { return upcaseUnit(c); }

Text foldCase(const Text& text) {
  Text out(text);
  for (char16_t& c : out) c = foldUnit(c);
  return out;
}

bool equalNoCase(const Text& a, const Text& b) {
  // Folding maps unit to unit, so texts of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldUnit(a[i]) != foldUnit(b[i])) return false;
  return true;
}

}  // namespace posix
}  // namespace mtasetup
