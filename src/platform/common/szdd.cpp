#include "platform/common/szdd.h"

#include <algorithm>
#include <cstring>

namespace mtasetup::szdd {

namespace {

constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kStartPos = kWindowSize - 16;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
// Distances stop one short of the window so that a match never reads the byte it is
// about to overwrite in another decoder's ring.
constexpr size_t kMaxDistance = kWindowSize - 1;
constexpr int kHashBits = 16;
constexpr int kHash3Bits = 16;
constexpr int kNearTries = 4;
constexpr int kTreeBudget = 16;
constexpr size_t kBlock = size_t(1) << 18;
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 17;
// What the expander's unchecked loop needs left in its buffers: a group of eight tokens and
// eight bytes copied for a run of literals, 24 for a match.
constexpr size_t kFastInput = 17 + 8;
constexpr size_t kFastOutput = 8 * kMaxMatch + 8;
// For a distance below eight, the least multiple of it that is eight or more.
constexpr size_t kPeriodsOfEight[8] = {0, 8, 8, 9, 8, 10, 12, 14};
static_assert(kPieceSize % kBlock == 0, "a piece ends where a parse block ends");
static_assert(kHistorySize == kMaxDistance, "a piece sees as far back as a match reaches");

uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool parseHeader(const uint8_t* data, size_t size, Header* header) {
  if (size < kHeaderSize || std::memcmp(data, kSignature, sizeof kSignature) != 0 ||
      data[8] != kModeA)
    return false;
  if (header != nullptr) {
    header->missingChar = data[9];
    header->expandedSize = readLe32(data + 10);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Compressor: binary search trees over the last 4,095 bytes find the longest match at
// every position, and the cheapest parse is chosen block by block. The decoder's window
// starts as blanks, so the input is coded as if a run of blanks came
// before it; a file that starts with blanks can refer to them.

namespace {

class Coder {
 public:
  // data holds historySize bytes of history and then the size bytes to code, which start at
  // offset in the file. What the history lacks of a window is the decoder's blanks.
  Coder(const uint8_t* data, size_t historySize, size_t size, uint64_t offset) : offset_(offset) {
    historySize = std::min<size_t>(historySize, size_t(kPrefix));
    blanks_ = kPrefix - int64_t(historySize);
    buffer_.assign(size_t(blanks_), ' ');
    buffer_.insert(buffer_.end(), data, data + historySize + size);
    end_ = buffer_.size();
    // Room for the word-wide comparisons at the end of the data.
    buffer_.resize(end_ + kPadding, 0);
    head_.assign(size_t(1) << kHashBits, -1);
    head3_.assign(size_t(1) << kHash3Bits, -1);
    prev3_.assign(kWindowSize, -1);
    left_.assign(kWindowSize, -1);
    right_.assign(kWindowSize, -1);
  }

  void run(CodedPiece& out) {
    out_ = &out;
    const int64_t end = int64_t(end_);
    // Only the blanks nearest the data are worth finding; the rest are all alike. Real
    // history goes into the trees whole.
    for (int64_t s = std::max<int64_t>(0, blanks_ - int64_t(kMaxMatch)); s < kPrefix; ++s) {
      size_t unused;
      insertAndFind(s, &unused);
    }
    std::vector<uint8_t> longest, choice;
    std::vector<uint16_t> distance;
    std::vector<uint32_t> cost;
    for (int64_t block = kPrefix; block < end; block += int64_t(kBlock)) {
      const size_t n = size_t(std::min<int64_t>(end - block, int64_t(kBlock)));
      longest.resize(n);
      distance.resize(n);
      choice.resize(n);
      cost.resize(n + 1);
      for (size_t k = 0; k < n; ++k) {
        size_t dist = 0;
        const size_t len = insertAndFind(block + int64_t(k), &dist);
        longest[k] = uint8_t(std::min(len, n - k));
        distance[k] = uint16_t(dist);
      }
      // Every token has a fixed cost (a literal 9 bits, a match of any length 17), so the
      // cheapest parse of the block follows from the back; any prefix of a match is one.
      cost[n] = 0;
      for (size_t k = n; k-- > 0;) {
        uint32_t best = kLiteralBits + cost[k + 1];
        uint8_t pick = 1;
        for (size_t len = kMinMatch; len <= longest[k]; ++len) {
          if (kMatchBits + cost[k + len] <= best) {
            best = kMatchBits + cost[k + len];
            pick = uint8_t(len);
          }
        }
        cost[k] = best;
        choice[k] = pick;
      }
      for (size_t k = 0; k < n;) {
        if (choice[k] == 1) {
          literal(buffer_[size_t(block) + k]);
          ++k;
        } else {
          match(block + int64_t(k), choice[k], distance[k]);
          k += choice[k];
        }
      }
    }
  }

 private:
  static constexpr int64_t kPrefix = int64_t(kMaxDistance);

  uint32_t hashAt(int64_t s) const {
    uint32_t v;
    std::memcpy(&v, buffer_.data() + s, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  uint32_t hash3At(int64_t s) const {
    const uint8_t* p = buffer_.data() + s;
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHash3Bits);
  }

  // Puts position cur into the search tree of its hash and gives the longest earlier
  // match within reach, with its distance. The tree of each hash orders the positions of
  // the window by the 18 bytes that start there; walking it from the newest position
  // finds the longest match, and the walk rebuilds the tree with cur at its root.
  size_t insertAndFind(int64_t cur, size_t* bestDist) {
    *bestDist = 0;
    const size_t avail = end_ - size_t(cur);
    if (avail < kMinMatch) return 0;
    const size_t limit = std::min(avail, kMaxMatch);
    const uint8_t* here = buffer_.data() + cur;
    size_t best = 0;
    // Three-byte matches come from the last position of the same three bytes; the trees
    // are kept by four bytes, which keeps them small.
    const uint32_t h3 = hash3At(cur);
    int64_t near = head3_[h3];
    prev3_[size_t(cur) & kWindowMask] = near;
    head3_[h3] = cur;
    for (int tries = 0; tries < kNearTries && near >= 0 && cur - near <= int64_t(kMaxDistance);
         ++tries) {
      const size_t n = matchLength(buffer_.data() + near, here, limit);
      if (n >= kMinMatch) {
        best = n;
        *bestDist = size_t(cur - near);
        break;
      }
      const int64_t older = prev3_[size_t(near) & kWindowMask];
      if (older >= near) break;  // the slot was reused by a newer position
      near = older;
    }
    if (avail < 4) return best;
    const uint32_t h = hashAt(cur);
    int64_t cand = head_[h];
    head_[h] = cur;
    int64_t* smaller = &left_[size_t(cur) & kWindowMask];
    int64_t* larger = &right_[size_t(cur) & kWindowMask];
    size_t smallerLen = 0, largerLen = 0;
    for (int budget = kTreeBudget;; --budget) {
      if (cand < 0 || cur - cand > int64_t(kMaxDistance) || budget == 0) {
        *smaller = *larger = -1;
        break;
      }
      const uint8_t* there = buffer_.data() + cand;
      size_t n = std::min(smallerLen, largerLen);
      n += matchLength(there + n, here + n, limit - n);
      const size_t slot = size_t(cand) & kWindowMask;
      if (n > best) {
        best = n;
        *bestDist = size_t(cur - cand);
      }
      if (n == limit) {
        // Equal as far as the tree looks: cur takes the node's place.
        *smaller = left_[slot];
        *larger = right_[slot];
        break;
      }
      if (there[n] < here[n]) {
        *smaller = cand;
        smaller = &right_[slot];
        cand = *smaller;
        smallerLen = n;
      } else {
        *larger = cand;
        larger = &left_[slot];
        cand = *larger;
        largerLen = n;
      }
    }
    return best;
  }

  // How many of the first limit bytes agree, eight at a time.
  static size_t matchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    for (; n < limit; n += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) {
        n += size_t(__builtin_ctzll(x ^ y)) / 8;
        break;
      }
    }
    return n < limit ? n : limit;
  }

  void flag(bool set) {
    if ((out_->tokens & 7) == 0) out_->flags.push_back(0);
    if (set) out_->flags.back() |= uint8_t(1u << (out_->tokens & 7));
    ++out_->tokens;
  }

  void literal(uint8_t c) {
    flag(true);
    out_->bytes.push_back(c);
  }

  void match(int64_t cur, size_t len, size_t dist) {
    flag(false);
    const uint64_t at = offset_ + uint64_t(cur - kPrefix);  // in the file
    const uint32_t src = uint32_t(at - dist + kStartPos) & kWindowMask;
    out_->bytes.push_back(uint8_t(src & 0xFF));
    out_->bytes.push_back(uint8_t(((src >> 4) & 0xF0) | (len - kMinMatch)));
  }

  static constexpr size_t kPadding = 32;
  uint64_t offset_;
  int64_t blanks_ = 0;  // of the window before the history
  std::vector<uint8_t> buffer_;
  size_t end_ = 0;
  std::vector<int64_t> head_;
  std::vector<int64_t> head3_;
  std::vector<int64_t> prev3_;
  std::vector<int64_t> left_;
  std::vector<int64_t> right_;
  CodedPiece* out_ = nullptr;
};

}  // namespace

CodedPiece compressPiece(const uint8_t* data, size_t historySize, size_t size, uint64_t offset) {
  CodedPiece piece;
  piece.flags.reserve(size / 8 + 1);
  piece.bytes.reserve(size + 1);
  Coder(data, historySize, size, offset).run(piece);
  return piece;
}

std::vector<uint8_t> joinPieces(const std::vector<CodedPiece>& pieces, uint32_t expandedSize,
                                uint8_t missingChar) {
  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  out.push_back(kModeA);
  out.push_back(missingChar);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(expandedSize >> (8 * i)));
  size_t total = out.size(), allTokens = 0;
  for (const CodedPiece& p : pieces) {
    total += p.bytes.size();
    allTokens += p.tokens;
  }
  out.resize(total + (allTokens + 7) / 8);
  uint8_t* o = out.data() + kHeaderSize;
  uint8_t* control = nullptr;
  unsigned phase = 0;  // tokens in the group that control heads
  for (const CodedPiece& p : pieces) {
    const uint8_t* bytes = p.bytes.data();
    // Each step moves the piece's flags of the tokens that still fit the group, with
    // their bytes: one per literal, two per match.
    for (size_t t = 0; t < p.tokens;) {
      if (phase == 0) {
        control = o++;
        *control = 0;
      }
      const size_t take = std::min<size_t>(8 - phase, p.tokens - t);
      uint32_t f = p.flags[t / 8];
      if (t / 8 + 1 < p.flags.size()) f |= uint32_t(p.flags[t / 8 + 1]) << 8;
      f = (f >> (t % 8)) & ((1u << take) - 1);
      *control = uint8_t(*control | (f << phase));
      const size_t n = 2 * take - size_t(__builtin_popcount(f));
      std::memcpy(o, bytes, n);
      o += n;
      bytes += n;
      t += take;
      phase = unsigned(phase + take) & 7;
    }
  }
  return out;
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, uint8_t missingChar) {
  std::vector<CodedPiece> pieces;
  for (size_t at = 0; at < size; at += kPieceSize) {
    const size_t history = std::min(at, kHistorySize);
    pieces.push_back(
        compressPiece(data + at - history, history, std::min(kPieceSize, size - at), at));
  }
  return joinPieces(pieces, uint32_t(size), missingChar);
}

// ---------------------------------------------------------------------------------------
// Expander.

Expander::Expander() : writePos_(kStartPos) { std::memset(window_, ' ', sizeof window_); }

// Output goes straight to the caller's buffer, which serves as the window for matches
// that reach back no further than it; older bytes come from the ring, which is brought
// up to date once, when the call ends.
size_t Expander::expand(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* out,
                        size_t outCapacity) {
  const uint32_t start = writePos_;  // ring position of out[0]
  size_t i = 0, o = 0;
  // Byte by byte, since a match may overlap what it writes.
  auto copyMatch = [&](uint32_t dist, size_t len) {
    if (dist <= o) {
      for (size_t k = 0; k < len; ++k, ++o) out[o] = out[o - dist];
      return;
    }
    for (size_t k = 0; k < len; ++k, ++o)
      out[o] = o >= dist ? out[o - dist] : window_[(start + uint32_t(o) - dist) & kWindowMask];
  };
  auto distanceOf = [&](uint8_t b0, uint8_t b1) {
    const uint32_t pos = b0 | ((b1 & 0xF0u) << 4);
    const uint32_t dist = (start + uint32_t(o) - pos) & kWindowMask;
    return dist == 0 ? uint32_t(kWindowSize) : dist;
  };
  for (;;) {
    if (matchLeft_ != 0) {
      size_t n = std::min<size_t>(matchLeft_, outCapacity - o);
      copyMatch(matchDist_, n);
      matchLeft_ -= uint32_t(n);
      if (matchLeft_ != 0) break;
    }
    if (haveFirst_) {
      if (i == inSize) break;
      uint8_t b1 = in[i++];
      haveFirst_ = false;
      matchDist_ = distanceOf(first_, b1);
      matchLeft_ = (b1 & 0x0Fu) + kMinMatch;
      continue;
    }
    // A whole group (a control byte and eight tokens) fits in both buffers, with room for
    // the wide copies below: no bounds checks.
    while (control_ <= 1 && inSize - i >= kFastInput && outCapacity - o >= kFastOutput) {
      uint32_t control = in[i++];
      // Each step copies the run of literals that comes first (eight bytes, however many
      // of them are literals) and the match after it.
      for (uint32_t left = 8;;) {
        const uint32_t run = uint32_t(__builtin_ctz(~control));  // at most left
        std::memcpy(out + o, in + i, 8);
        o += run;
        i += run;
        control >>= run + 1;
        if (run == left) break;
        left -= run + 1;
        const uint32_t b0 = in[i], b1 = in[i + 1];
        i += 2;
        // From 1 to 4,096: a position equal to the write position is the oldest byte.
        const uint32_t dist =
            ((start + uint32_t(o) - (b0 | ((b1 & 0xF0u) << 4)) - 1) & kWindowMask) + 1;
        const size_t len = (b1 & 0x0Fu) + kMinMatch;
        if (dist > o) {
          copyMatch(dist, len);  // reaches back before this buffer
        } else {
          // Words of eight bytes, each read from bytes already written: from the match's
          // source, or for a match that overlaps itself from its own first bytes, a whole
          // number of its periods back. The bytes past len are written again by the
          // tokens that follow.
          uint8_t* const to = out + o;
          const uint8_t* const from = to - dist;
          size_t back = dist;
          if (dist < 8) {
            for (size_t k = 0; k < 8; ++k) to[k] = from[k];
            back = kPeriodsOfEight[dist];
          } else {
            std::memcpy(to, from, 8);
          }
          std::memcpy(to + 8, to + 8 - back, 8);
          std::memcpy(to + 16, to + 16 - back, 8);
          o += len;
        }
        if (left == 0) break;
      }
    }
    if (o == outCapacity) break;
    if (control_ <= 1) {
      if (i == inSize) break;
      control_ = in[i++] | 0x100u;
    }
    if (i == inSize) break;
    const bool isLiteral = (control_ & 1) != 0;
    control_ >>= 1;
    if (isLiteral) {
      out[o++] = in[i++];
    } else {
      first_ = in[i++];
      haveFirst_ = true;
    }
  }
  // The ring keeps the last 4,096 bytes for the next call: at most two pieces, the second
  // where the ring wraps.
  for (size_t j = o > kWindowSize ? o - kWindowSize : 0; j < o;) {
    const uint32_t at = (start + uint32_t(j)) & kWindowMask;
    const size_t n = std::min<size_t>(o - j, kWindowSize - at);
    std::memcpy(window_ + at, out + j, n);
    j += n;
  }
  writePos_ = (start + uint32_t(o)) & kWindowMask;
  *consumed = i;
  return o;
}

bool expandAll(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  if (!parseHeader(data, size, nullptr)) return false;
  out->clear();
  Expander expander;
  const uint8_t* in = data + kHeaderSize;
  size_t left = size - kHeaderSize;
  uint8_t chunk[1 << 16];
  for (;;) {
    size_t used = 0;
    size_t n = expander.expand(in, left, &used, chunk, sizeof chunk);
    out->insert(out->end(), chunk, chunk + n);
    in += used;
    left -= used;
    if (n < sizeof chunk && left == 0) break;
    if (n == 0 && used == 0) break;
  }
  return true;
}

}  // namespace mtasetup::szdd
