// The LZ32 compressed-file format (SZDD): an LZSS coder over a 4,096-byte window.
//
// Pure code over memory: no platform calls, so the tools, both backends and the tests use
// the same codec. The expander never reads or writes outside the buffers it is given,
// whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mtasetup::szdd {

constexpr size_t kHeaderSize = 14;
constexpr size_t kWindowSize = 4096;
constexpr uint8_t kSignature[8] = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33};
constexpr uint8_t kModeA = 0x41;

struct Header {
  uint8_t missingChar = 0;    // the last character of the file name, 0 when unknown
  uint32_t expandedSize = 0;  // as stored; the decoder does not rely on it
};

// True when data starts with a complete SZDD header of mode 'A'; fills header if given.
bool parseHeader(const uint8_t* data, size_t size, Header* header);

// The whole compressed file: header, then the coded data.
std::vector<uint8_t> compress(const uint8_t* data, size_t size, uint8_t missingChar = 0);

// The coder takes a file in pieces of kPieceSize bytes, each coded on its own from the
// window of bytes before it, so that threads can share a large file and still give the
// bytes of compress(). A multiple of the coder's parse block, so that pieces cost nothing.
constexpr size_t kPieceSize = size_t(1) << 20;
// Bytes of history a piece is coded against: the window less one.
constexpr size_t kHistorySize = kWindowSize - 1;

// The tokens of one piece, with their literal or match flags kept apart from their bytes
// (token i in bit i % 8 of flags[i / 8]), so that pieces join whatever their token counts.
struct CodedPiece {
  std::vector<uint8_t> flags;
  std::vector<uint8_t> bytes;  // a literal's byte or a match's two, token by token
  size_t tokens = 0;
};

// Codes data[historySize, historySize + size), which starts at offset in the file;
// data[0, historySize) are the bytes just before it (min(offset, kHistorySize) of them).
CodedPiece compressPiece(const uint8_t* data, size_t historySize, size_t size, uint64_t offset);
// The compressed file of the pieces, in file order.
std::vector<uint8_t> joinPieces(const std::vector<CodedPiece>& pieces, uint32_t expandedSize,
                                uint8_t missingChar);

// A streaming decoder of the coded data (what follows the header). Input may arrive in
// pieces of any size, split anywhere; the output goes to a caller's buffer.
class Expander {
 public:
  Expander();

  // Decodes from in[0..inSize) into out[0..outCapacity). Returns the bytes written to out;
  // *consumed says how much input was used. Stops when the input is used up or the output
  // is full; call again with the rest.
  size_t expand(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* out,
                size_t outCapacity);

 private:
  uint8_t window_[kWindowSize];
  uint32_t writePos_;
  uint32_t control_ = 0;    // remaining control bits, shifted; the 0x100 bit marks the end
  bool haveFirst_ = false;  // the first byte of a match arrived without its second
  uint8_t first_ = 0;
  uint32_t matchDist_ = 0;  // a match cut off by a full output buffer
  uint32_t matchLeft_ = 0;
};

// Expands a whole SZDD file in memory. False when data has no SZDD header.
bool expandAll(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

}  // namespace mtasetup::szdd
