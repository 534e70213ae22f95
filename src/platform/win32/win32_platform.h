// The real Windows API behind the seam. Each operation is the Win32 function of the same
// name; types are translated once, here at the boundary, and nothing else is added.
//
// Only the files of this folder include <windows.h>: its macros (DeleteFile, CreateFile,
// ...) must not reach the logic.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

class Win32Platform : public Platform {
 public:
  // Every operation of the seam; each area's are defined in its own file,
  // win32_<area>.cpp (the area is the first column of platform/operations.def).
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  Result name parameters override;
#include "platform/operations.def"
#undef MTASETUP_OPERATION
};

}  // namespace mtasetup
