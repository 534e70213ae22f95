// Helpers of the file system area that other areas of the embedded platform use.
#pragma once

#include <cstdint>
#include <string>

namespace mtasetup {
namespace posix {

// Hidden and system attributes live beside the file in this extended attribute (hex text).
constexpr const char* kAttributesXattr = "user.mtasetup.attributes";
uint32_t storedAttributes(const std::string& hostPath);
bool storeAttributes(const std::string& hostPath, uint32_t attributes);

// True for a name ending in .exe, .com or .bat (any case): a program on Windows.
bool hasProgramName(const std::string& hostPath);

}  // namespace posix
}  // namespace mtasetup
