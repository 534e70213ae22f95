// Helpers of the file system area that other areas of the embedded platform use.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/posix/posix_platform.h"

namespace mtasetup {
namespace posix {

// Hidden and system attributes live beside the file in this extended attribute (hex text).
constexpr const char* kAttributesXattr = "user.mtasetup.attributes";
uint32_t storedAttributes(const std::string& hostPath);
bool storeAttributes(const std::string& hostPath, uint32_t attributes);
// The attributes GetFileAttributesW gives for the entry at hostPath, whose stat is st.
uint32_t attributesOf(const std::string& hostPath, const struct stat& st);

// Copies the rest of file from (from its position) to file to (at its position), in the
// kernel where the file system allows it. The bytes copied; -1 when reading (*readFailed) or
// writing fails, with *error the Win32 code; -2 when either handle is not a file of this
// machine's table open for it (a layer over the machine may have made it): nothing is done.
int64_t copyRest(PosixPlatform& platform, Handle from, Handle to, bool* readFailed,
                 uint32_t* error);

// True for a name ending in .exe, .com or .bat (any case): a program on Windows.
bool hasProgramName(const std::string& hostPath);

}  // namespace posix
}  // namespace mtasetup
