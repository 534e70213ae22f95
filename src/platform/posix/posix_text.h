// Text helpers of the embedded platform: UTF-16 <-> UTF-8 (host names are UTF-8) and the
// case folding Windows applies when it compares names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

// UTF-16 to UTF-8. False when the text holds a lone surrogate or a NUL (no host name can
// carry either).
bool toHost(const Text& text, std::string* out);
// The same, appended to out (which then holds part of it when it fails).
bool appendHost(std::u16string_view text, std::string* out);
// UTF-8 to UTF-16. False for bytes that are not UTF-8.
bool fromHost(const std::string& bytes, Text* out);
// The same, never failing: the name encoding of the registry database (and of mtareg,
// which reads and writes it). A text toHost refuses has '?' for every NUL and every
// surrogate, bytes fromHost refuses have '?' for every byte above 0x7F. Names, and the
// folded keys they are found by, are stored so on existing machines, so this stays as it
// is; everything else converts through the lossy forms of platform/common/utf8.h.
std::string hostText(const Text& text);
Text windowsText(const std::string& bytes);

// Upper case as the name comparison of Windows sees it (ASCII, Latin-1, Greek, Cyrillic).
char16_t foldUnit(char16_t c);
Text foldCase(const Text& text);
bool equalNoCase(const Text& a, const Text& b);

}  // namespace posix
}  // namespace mtasetup
