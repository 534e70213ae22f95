// Whether a record's section and file name can stand as a path below a folder: the check
// that keeps extract inside its folder and folder builds free of names extract refuses.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace mtasetup::mtapkg {

// Empty when SECTION/NAME is a path inside any folder, with its elements in UTF-8 in parts
// (the section first; a name may hold folders, split at '\' or '/'). Otherwise why not:
// an empty or absolute name, '.' or '..' (or an element of dots and blanks alone, which
// Windows reads as one of them), a ':' (a drive letter or a stream), a control character,
// a separator in the section.
std::string unsafeRecordPath(const Text& section, const Text& name,
                             std::vector<std::string>* parts);

}  // namespace mtasetup::mtapkg
