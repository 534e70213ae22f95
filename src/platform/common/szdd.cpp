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
constexpr int kHashBits = 14;
constexpr int kChainDepth = 48;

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
// Compressor: hash chains over the last 4,095 bytes with one step of lazy matching. The
// decoder's window starts as blanks, so the input is coded as if a run of blanks came
// before it; a file that starts with blanks can refer to them.

namespace {

class Coder {
 public:
  Coder(const uint8_t* data, size_t size) : size_(size) {
    buffer_.assign(kPrefix, ' ');
    buffer_.insert(buffer_.end(), data, data + size);
    head_.assign(size_t(1) << kHashBits, -1);
    prev_.assign(kWindowSize, -1);
  }

  void run(std::vector<uint8_t>& out) {
    out_ = &out;
    const int64_t end = int64_t(buffer_.size());
    // Only the blanks nearest the data are worth finding; the rest are all alike.
    for (int64_t s = kPrefix >= kMaxMatch ? kPrefix - kMaxMatch : 0; s < kPrefix; ++s) insert(s);
    int64_t cur = kPrefix;
    size_t len = 0, dist = 0;
    bool havePending = false;
    while (cur < end) {
      if (!havePending) find(cur, &len, &dist);
      havePending = false;
      if (len < kMinMatch) {
        literal(buffer_[size_t(cur)]);
        insert(cur);
        ++cur;
        continue;
      }
      if (len < kMaxMatch && cur + 1 < end) {
        insert(cur);
        size_t nextLen = 0, nextDist = 0;
        find(cur + 1, &nextLen, &nextDist);
        if (nextLen > len) {
          literal(buffer_[size_t(cur)]);
          ++cur;
          len = nextLen;
          dist = nextDist;
          havePending = true;
          continue;
        }
        match(cur, len, dist);
        for (int64_t s = cur + 1; s < cur + int64_t(len); ++s) insert(s);
      } else {
        match(cur, len, dist);
        for (int64_t s = cur; s < cur + int64_t(len); ++s) insert(s);
      }
      cur += int64_t(len);
    }
  }

 private:
  static constexpr int64_t kPrefix = int64_t(kMaxDistance);

  uint32_t hashAt(int64_t s) const {
    const uint8_t* p = buffer_.data() + s;
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void insert(int64_t s) {
    if (s + int64_t(kMinMatch) > int64_t(buffer_.size())) return;
    uint32_t h = hashAt(s);
    prev_[size_t(s) & kWindowMask] = head_[h];
    head_[h] = s;
  }

  void find(int64_t cur, size_t* bestLen, size_t* bestDist) const {
    *bestLen = 0;
    *bestDist = 0;
    const size_t avail = buffer_.size() - size_t(cur);
    if (avail < kMinMatch) return;
    const size_t limit = std::min(avail, kMaxMatch);
    const uint8_t* here = buffer_.data() + cur;
    int64_t cand = head_[hashAt(cur)];
    for (int depth = 0; cand >= 0 && depth < kChainDepth; ++depth) {
      if (cur - cand > int64_t(kMaxDistance)) break;
      if (cand < cur) {
        const uint8_t* there = buffer_.data() + cand;
        if (there[*bestLen < limit ? *bestLen : 0] == here[*bestLen < limit ? *bestLen : 0]) {
          size_t n = 0;
          while (n < limit && there[n] == here[n]) ++n;
          if (n > *bestLen) {
            *bestLen = n;
            *bestDist = size_t(cur - cand);
            if (n == limit) break;
          }
        }
      }
      int64_t next = prev_[size_t(cand) & kWindowMask];
      if (next >= cand) break;  // the slot was reused by a newer position
      cand = next;
    }
  }

  void flag(bool set) {
    if (bit_ == 0) {
      controlAt_ = out_->size();
      out_->push_back(0);
    }
    if (set) (*out_)[controlAt_] |= uint8_t(1u << bit_);
    bit_ = (bit_ + 1) & 7;
  }

  void literal(uint8_t c) {
    flag(true);
    out_->push_back(c);
  }

  void match(int64_t cur, size_t len, size_t dist) {
    flag(false);
    const uint32_t src = uint32_t(cur - int64_t(dist) - kPrefix + kStartPos) & kWindowMask;
    out_->push_back(uint8_t(src & 0xFF));
    out_->push_back(uint8_t(((src >> 4) & 0xF0) | (len - kMinMatch)));
  }

  std::vector<uint8_t> buffer_;
  size_t size_;
  std::vector<int64_t> head_;
  std::vector<int64_t> prev_;
  std::vector<uint8_t>* out_ = nullptr;
  size_t controlAt_ = SIZE_MAX;
  unsigned bit_ = 0;
};

}  // namespace

std::vector<uint8_t> compress(const uint8_t* data, size_t size, uint8_t missingChar) {
  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  out.push_back(kModeA);
  out.push_back(missingChar);
  const uint32_t n = uint32_t(size);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
  out.reserve(kHeaderSize + size + size / 8 + 2);
  Coder(data, size).run(out);
  return out;
}

// ---------------------------------------------------------------------------------------
// Expander.

Expander::Expander() : writePos_(kStartPos) { std::memset(window_, ' ', sizeof window_); }

inline uint8_t Expander::store(uint8_t c) {
  window_[writePos_] = c;
  writePos_ = (writePos_ + 1) & kWindowMask;
  return c;
}

// Byte by byte, since source and destination may overlap in the window.
inline uint32_t Expander::copyRun(uint32_t pos, size_t length, uint8_t* out) {
  for (size_t k = 0; k < length; ++k) {
    out[k] = store(window_[pos]);
    pos = (pos + 1) & kWindowMask;
  }
  return pos;
}

size_t Expander::expand(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* out,
                        size_t outCapacity) {
  size_t i = 0, o = 0;
  for (;;) {
    if (matchLeft_ != 0) {
      size_t n = std::min<size_t>(matchLeft_, outCapacity - o);
      matchPos_ = copyRun(matchPos_, n, out + o);
      o += n;
      matchLeft_ -= uint32_t(n);
      if (matchLeft_ != 0) break;
    }
    if (haveFirst_) {
      if (i == inSize) break;
      uint8_t b1 = in[i++];
      haveFirst_ = false;
      matchPos_ = first_ | ((b1 & 0xF0u) << 4);
      matchLeft_ = (b1 & 0x0Fu) + kMinMatch;
      continue;
    }
    // A whole group (a control byte and eight tokens) fits in both buffers: no checks.
    while (control_ <= 1 && inSize - i >= 17 && outCapacity - o >= 8 * kMaxMatch) {
      uint32_t control = in[i++];
      for (int bit = 0; bit < 8; ++bit, control >>= 1) {
        if (control & 1) {
          out[o++] = store(in[i++]);
        } else {
          uint32_t pos = in[i] | ((in[i + 1] & 0xF0u) << 4);
          uint32_t len = (in[i + 1] & 0x0Fu) + kMinMatch;
          i += 2;
          copyRun(pos, len, out + o);
          o += len;
        }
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
      out[o++] = store(in[i++]);
    } else {
      first_ = in[i++];
      haveFirst_ = true;
    }
  }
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
