// UTF-16 to UTF-8 and back: host file names, tool input and output, status files.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mtasetup {

// False for a lone surrogate; *out holds what came before it.
bool textToUtf8(const Text& text, std::string* out);
// Appends text to out as UTF-8. False for a lone surrogate (out then holds part of it).
bool appendAsUtf8(std::u16string_view text, std::string* out);
// False for bytes that are not well-formed UTF-8 (overlong forms and surrogates included).
bool utf8ToText(const std::string& bytes, Text* out);

// The same, never failing: a lone surrogate becomes U+FFFD, and each byte of a malformed
// sequence becomes the character of the same value.
std::string textToUtf8Lossy(const Text& text);
Text utf8ToTextLossy(const std::string& bytes);

}  // namespace mtasetup
