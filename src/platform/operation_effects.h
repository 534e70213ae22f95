// When an operation of effect "opens" in platform/operations.def changes the machine: the
// layers that count changes (the test-only fault layer) ask these, with the operation's
// own arguments.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

// Opening an existing file for reading changes nothing; creating or opening for writing
// does.
inline bool createFileChanges(const Text&, uint32_t access, uint32_t, uint32_t disposition,
                              uint32_t) {
  return (access & kGenericWrite) != 0 || disposition != kOpenExisting;
}

// OF_CREATE creates or empties the file.
inline bool lzOpenFileChanges(const Text&, uint16_t style) { return (style & kOfCreate) != 0; }

}  // namespace mtasetup
