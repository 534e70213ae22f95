// The case folding Windows applies when it compares file names, for the backends and for
// the logic that compares paths as Windows would.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

// Upper case as the name comparison of Windows sees it (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic). Where unsure, a unit stays as it is: two names then compare as
// different, never as the same file when Windows would tell them apart.
char16_t upcaseUnit(char16_t c);
bool equalNoCase(char16_t a, char16_t b);

}  // namespace mtasetup
