// SHA-256, for the content digests that diff compares and shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mtasetup::mtapkg {

// The digest of size bytes as 64 lowercase hex digits.
std::string sha256Hex(const uint8_t* data, size_t size);

}  // namespace mtasetup::mtapkg
