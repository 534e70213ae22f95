// Text helpers of the embedded platform: UTF-16 <-> UTF-8 (host names are UTF-8) and the
// case folding Windows applies when it compares names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

// UTF-16 to UTF-8. False when the text holds a lone surrogate or a NUL (no host name can
// carry either).
bool toHost(const Text& text, std::string* out);
// UTF-8 to UTF-16. False for bytes that are not UTF-8.
bool fromHost(const std::string& bytes, Text* out);
// Convenience forms for texts known to be clean (tools and tests); bad units become '?'.
std::string hostText(const Text& text);
Text windowsText(const std::string& bytes);

// Upper case as the name comparison of Windows sees it (ASCII, Latin-1, Greek, Cyrillic).
char16_t foldUnit(char16_t c);
Text foldCase(const Text& text);
bool equalNoCase(const Text& a, const Text& b);

}  // namespace posix
}  // namespace mtasetup
