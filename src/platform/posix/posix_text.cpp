#include "platform/posix/posix_text.h"

#include "platform/common/utf8.h"

namespace mtasetup {
namespace posix {

bool toHost(const Text& text, std::string* out) {
  // A NUL would end the host name early.
  if (text.find(char16_t(0)) != Text::npos) {
    out->clear();
    return false;
  }
  return textToUtf8(text, out);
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
  for (unsigned char b : bytes) out.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'?');
  return out;
}

char16_t foldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: upper case at the even (or, from 0x139 to 0x148 and from
    // 0x179, the odd) position.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    bool isLower = oddUpper ? (c % 2 == 0) : (c % 2 == 1);
    return isLower ? static_cast<char16_t>(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

Text foldCase(const Text& text) {
  Text out(text);
  for (char16_t& c : out) c = foldUnit(c);
  return out;
}

bool equalNoCase(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldUnit(a[i]) != foldUnit(b[i])) return false;
  return true;
}

}  // namespace posix
}  // namespace mtasetup
