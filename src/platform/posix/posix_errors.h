// The one translation of host errno values into Win32 error codes. Every area of the
// embedded platform reports host failures through it.
#pragma once

#include <cstdint>

namespace mtasetup {
namespace posix {

// ENOENT gives 2 (the name's parents were checked when the path was resolved, so only the
// last component can be missing); callers that know better pass their own code.
uint32_t win32Error(int err);

}  // namespace posix
}  // namespace mtasetup
