// SHA-256 (FIPS 180-4): the digests of the files a setup action changes (mtasetup
// --changes) and of package contents (mtapkg diff).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mtasetup {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string hex();

 private:
  void block(const uint8_t* data);

  uint32_t state_[8];
  uint8_t pending_[64];
  size_t pendingSize_ = 0;
  uint64_t total_ = 0;
};

std::string sha256Hex(const void* data, size_t size);

}  // namespace mtasetup
