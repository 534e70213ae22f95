// Texts of the tests in 8-bit form. Expected lines and paths are easiest to read as plain
// string literals; these turn them into the seam's UTF-16 text and back.
#pragma once

#include <string>

#include "platform/common/utf8.h"
#include "platform/platform.h"

namespace mtasetup {

// Each byte as the unit of the same value (Latin-1), and back, with '?' for a unit beyond
// U+00FF.
inline Text widen(const std::string& latin1) {
  Text out;
  for (unsigned char c : latin1) out.push_back(c);
  return out;
}
inline std::string narrow(const Text& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c > 0xFF ? '?' : static_cast<char>(c));
  return out;
}

// UTF-8 and back, for host paths and messages.
inline std::string toUtf8(const Text& text) { return textToUtf8Lossy(text); }
inline Text fromUtf8(const std::string& text) { return utf8ToTextLossy(text); }

}  // namespace mtasetup
