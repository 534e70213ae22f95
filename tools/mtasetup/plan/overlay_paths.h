// Paths as the overlay keeps them.
#pragma once

#include "platform/platform.h"

namespace mtasetup::overlay {

bool isSeparator(char16_t c);
// One form per path: "X:\a\b" with backslashes, "." and ".." resolved, no separator at
// the end and the trailing dots and blanks of a name dropped, as Windows drops them. A
// path without a drive (relative, or a network path) keeps its form, with backslashes.
Text normalised(const Text& path);
// The folder a normalised path is in; empty for a drive's root.
Text parentOf(const Text& normal);
// The last name of a normalised path.
Text nameOf(const Text& normal);
// Whether a new file or folder may have this name (no < > : " | ? * or control character).
bool validName(const Text& name);
// FindFirstFileW's wildcards, * and ?, letter case aside.
bool matchesPattern(const Text& name, const Text& pattern);

}  // namespace mtasetup::overlay
