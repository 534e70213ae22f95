/*
 * Converts between UTF-16 and UTF-8 one code point at a time: nextUnit() and nextCodePoint()
 * decode, appendUtf8() and appendUtf16() encode. The strict functions stop at the first malformed
 * input, leaving in the output what was converted so far. The lossy ones put in a substitute and
 * go on, relying on how far each decoder moves the index when it fails.
 */
#include "platform/common/utf8.h"

#include <algorithm>

namespace mtasetup {

namespace {

bool isHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendUtf16(uint32_t c, Text* out) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c));
  }
}

// One code point from text at *i; false for a lone surrogate.
bool nextUnit(std::u16string_view text, size_t* i, uint32_t* c) {
  *c = text[*i];
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (isHigh(*c) && *i + 1 < text.size() && isLow(text[*i + 1])) {
    *c = 0x10000 + ((*c - 0xD800) << 10) + (text[*i + 1] - 0xDC00);
    *i += 2;
    return true;
  }
  *i += 1;
  // On failure *i is already past the lone surrogate, so a lossy caller can simply continue.
  return !isHigh(*c) && !isLow(*c);
}

// One code point from bytes at *i; false (with *i unchanged) for a malformed sequence.
bool nextCodePoint(const std::string& bytes, size_t* i, uint32_t* c) {
  const unsigned char lead = static_cast<unsigned char>(bytes[*i]);
  // Continuation bytes (0x80 to 0xBF) and leads from 0xF8 up give -1.
  const int extra = lead < 0x80         ? 0
                    : (lead >> 5) == 6  ? 1
                    : (lead >> 4) == 14 ? 2
                    : (lead >> 3) == 30 ? 3
                                        : -1;
  // Also refuses a sequence cut short by the end of the input, before its bytes are read.
  if (extra < 0 || bytes.size() - *i <= static_cast<size_t>(extra)) return false;
  // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three extra bytes.
  uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char b = static_cast<unsigned char>(bytes[*i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0, below the least value of 0x80 for two bytes, and is refused as overlong.
  if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *c = cp;
  *i += static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace

bool appendAsUtf8(std::u16string_view text, std::string* out) {
  size_t i = 0;
  // Names are mostly ASCII: a unit at a time, without the code point's way round, a
  // buffer's worth at once (measured first, so that the copy is a plain loop).
  for (;;) {
    size_t n = 0;
    const size_t most = std::min<size_t>(text.size() - i, 256);
    while (n < most && text[i + n] < 0x80) ++n;
    if (n == 0) break;
    char ascii[256];
    for (size_t k = 0; k < n; ++k) ascii[k] = static_cast<char>(text[i + k]);
    out->append(ascii, n);
    i += n;
  }
  // The first unit outside ASCII ends the fast path for good; the rest goes by code points.
  while (i < text.size()) {
    uint32_t c = 0;
    if (!nextUnit(text, &i, &c)) return false;
    appendUtf8(c, out);
  }
  return true;
}

bool textToUtf8(const Text& text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  return appendAsUtf8(text, out);
}

std::string textToUtf8Lossy(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    appendUtf8(nextUnit(text, &i, &c) ? c : 0xFFFD, &out);
  }
  return out;
}

bool utf8ToText(const std::string& bytes, Text* out) {
  out->clear();
  // Enough for any result: no sequence yields more units than it has bytes, four bytes giving two.
  out->reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    uint32_t c = 0;
    if (!nextCodePoint(bytes, &i, &c)) return false;
    appendUtf16(c, out);
  }
  return true;
}

Text utf8ToTextLossy(const std::string& bytes) {
  Text out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    uint32_t c = 0;
    // The index has not moved, so one byte is taken and decoding resumes at the next: E2 82 41
    // becomes U+00E2, U+0082 and 'A'.
    if (!nextCodePoint(bytes, &i, &c)) c = static_cast<unsigned char>(bytes[i++]);
    appendUtf16(c, &out);
  }
  return out;
}

}  // namespace mtasetup
