// The system-wide counts of shared files, kept in the SharedDLLs key.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mtasetup {

// The key of the counts under HKEY_LOCAL_MACHINE; one REG_DWORD value per file path.
extern const char16_t kSharedDllsKey[];

// Raises the count of the file at path and returns the new count. A file without a count
// starts at 2 when it exists (someone put it there before us) and at 1 otherwise.
int32_t IncrementReferenceCount(const Text& path);
// Lowers the count and returns the new one, or -1 when the file had no count.
int32_t DecrementReferenceCount(const Text& path);

}  // namespace mtasetup
