// The SZDD expander over any bytes: whole, and streamed in small pieces into small output
// buffers, must give the same bytes; the embedded platform's LZCopy must give them too;
// and an input that is no SZDD file, compressed, must expand back to itself.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/common/szdd.h"

namespace mtasetup::fuzzing {
namespace {

using Bytes = std::vector<uint8_t>;

// The format read the plain way, one token at a time through a ring of 4,096 bytes that
// starts as blanks with the write position 16 before its end: the reference for the
// expander, which decodes differently for speed.
Bytes referenceExpand(const uint8_t* in, size_t size) {
  uint8_t ring[4096];
  std::memset(ring, ' ', sizeof ring);
  uint32_t at = 4096 - 16;
  Bytes out;
  size_t i = 0;
  while (i < size) {
    const uint8_t control = in[i++];
    for (int bit = 0; bit < 8 && i < size; ++bit) {
      if (control & (1u << bit)) {
        out.push_back(ring[at] = in[i++]);
        at = (at + 1) & 4095;
        continue;
      }
      if (size - i < 2) return out;
      uint32_t pos = in[i] | (in[i + 1] & 0xF0u) << 4;
      const uint32_t length = (in[i + 1] & 0x0Fu) + 3;
      i += 2;
      for (uint32_t k = 0; k < length; ++k) {
        out.push_back(ring[at] = ring[pos]);
        at = (at + 1) & 4095;
        pos = (pos + 1) & 4095;
      }
    }
  }
  return out;
}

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
    FUZZ_CHECK(whole == referenceExpand(coded, codedSize));
    // Tokens of up to 18 bytes cut by small buffers, and buffers around 152, the room the
    // expander needs to decode a whole group without checks.
    FUZZ_CHECK(expandInPieces(coded, codedSize, 1, 1) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, 3, 17) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, 7, 151) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, 40, 152) == whole);
    FUZZ_CHECK(expandInPieces(coded, codedSize, codedSize, 153) == whole);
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

  // Any other input, compressed by the coder, expands back to itself. (Only those: the
  // coder's set-up costs more than a whole expansion, and SZDD inputs are for the expander.)
  if (compressed) return 0;
  const Bytes packed = szdd::compress(data, size);
  Bytes unpacked;
  FUZZ_CHECK(szdd::expandAll(packed.data(), packed.size(), &unpacked));
  FUZZ_CHECK(unpacked == Bytes(data, data + size));
  return 0;
}
