// The SZDD expander over any bytes: whole, and streamed in small pieces into small output
// buffers, must give the same bytes; the embedded platform's LZCopy must give them too;
// and the input itself, compressed, must expand back to itself.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/common/szdd.h"

namespace mtasetup::fuzzing {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the coded data in pieces of inPiece bytes into a buffer of outCapacity bytes.
Bytes expandInPieces(const uint8_t* in, size_t size, size_t inPiece, size_t outCapacity) {
  szdd::Expander expander;
  Bytes out, buffer(outCapacity);
  size_t at = 0;
  while (at < size) {
    const size_t piece = std::min(inPiece, size - at);
    size_t offset = 0;
    for (;;) {
      size_t used = 0;
      const size_t n =
          expander.expand(in + at + offset, piece - offset, &used, buffer.data(), outCapacity);
      FUZZ_CHECK(used <= piece - offset && n <= outCapacity);
      out.insert(out.end(), buffer.begin(), buffer.begin() + long(n));
      offset += used;
      if (n < outCapacity && offset == piece) break;
      FUZZ_CHECK(n > 0 || used > 0);  // a call that does nothing would loop for ever
    }
    at += piece;
  }
  return out;
}

}  // namespace
}  // namespace mtasetup::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mtasetup;
  using namespace mtasetup::fuzzing;
  ScratchMachine& scratch = scratchMachine();
  PosixPlatform& machine = scratch.machine();

  Bytes whole;
  const bool compressed = szdd::expandAll(data, size, &whole);
  FUZZ_CHECK(compressed == szdd::parseHeader(data, size, nullptr));
  if (compressed) {
    const uint8_t* coded = data + szdd::kHeaderSize;
    const size_t codedSize = size - szdd::kHeaderSize;
    // A token of up to 18 bytes is cut by a buffer of 1, 17 or 145 (one beyond the size
    // where the expander decodes whole groups without checks).
    FUZZ_CHECK(expandInPieces(coded, codedSize, 1, 1) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, 3, 17) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, 7, 145) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, codedSize, 8 * 18) == whole);
  }

  // LZ32 on the embedded platform: an SZDD file expands as above, any other file is copied.
  {
    const int32_t source = machine.lzOpenFile(scratch.putFile("in.bin", data, size), kOfRead);
    const bool otherMode = size >= szdd::kHeaderSize &&
                           std::memcmp(data, szdd::kSignature, sizeof szdd::kSignature) == 0 &&
                           !compressed;
    if (otherMode) {
      FUZZ_CHECK(source == kLzErrorUnknownAlg);
    } else {
      FUZZ_CHECK(source >= 0);
      const int32_t target = machine.lzOpenFile(u"C:\\out.bin", kOfCreate);
      FUZZ_CHECK(target >= 0);
      const int32_t copied = machine.lzCopy(source, target);
      machine.lzClose(target);
      machine.lzClose(source);
      const Bytes expected = compressed ? whole : Bytes(data, data + size);
      FUZZ_CHECK(copied == int32_t(expected.size()));
      const std::string out = readHostFile(scratch.root() + "/drive_c/out.bin");
      FUZZ_CHECK(Bytes(out.begin(), out.end()) == expected);
    }
  }

  // The coder's output for the input expands back to the input.
  const Bytes packed = szdd::compress(data, size);
  Bytes unpacked;
  FUZZ_CHECK(szdd::expandAll(packed.data(), packed.size(), &unpacked));
  FUZZ_CHECK(unpacked == Bytes(data, data + size));
  return 0;
}
