/*
 * Forwards the tool's conversions between UTF-8 and UTF-16 to the platform's shared helpers.
 */
#include "text.h"

#include "platform/common/utf8.h"

namespace mtasetup::mtapkg {

bool fromUtf8(const std::string& bytes, Text* out) { return utf8ToText(bytes, out); }

std::string toUtf8(const Text& text) { return textToUtf8Lossy(text); }

}  // namespace mtasetup::mtapkg
