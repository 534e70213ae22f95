// UTF-8 (the tool's input and output) and UTF-16 (the package's texts).
#pragma once

#include <string>

#include "platform/platform.h"

namespace mtasetup::mtapkg {

// False for bytes that are not UTF-8.
bool fromUtf8(const std::string& bytes, Text* out);
// Lone surrogates become U+FFFD.
std::string toUtf8(const Text& text);

}  // namespace mtasetup::mtapkg
