/*
 * Streams a package file through one buffer, either reading or writing for the life of the object.
 * When loading, the bytes from position_ to limit_ are read ahead, so the file itself stands that
 * far beyond the next byte to be read; when storing, limit_ counts the bytes not yet written. The
 * typed reads draw on need and fill and the typed writes on put, with numbers low byte first.
 * Lengths from the file are checked against what is left of it before memory is taken.
 */
#include "package/archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace mtasetup {

namespace {
// A first byte of 0xFF says that a word follows. That word is 0xFFFE for a UTF-16 text, 0xFFFF
// when a dword holds the length, or else the length itself.
constexpr uint8_t kUnicodeMarkerByte = 0xFF;
constexpr uint16_t kUnicodeMarkerWord = 0xFFFE;
constexpr uint16_t kEscapeWord = 0xFFFF;
}  // namespace

// The floor of 16 bytes keeps room for the four that need is asked for at most; with no room at
// all, put could never store a byte.
Archive::Archive(Handle file, Mode mode, size_t bufferSize)
    : file_(file), mode_(mode), buffer_(std::max<size_t>(bufferSize, 16)) {}

Archive::~Archive() {
  // A writer that was not flushed still gets its bytes out; errors can no longer be told.
  if (isStoring() && !aborted_) {
    try {
      flush();
    } catch (...) {
    }
  }
}

void Archive::raiseLastError() {
  uint32_t error = platform().getLastError();
  throw FileException{FileException::causeFromError(error), error};
}

// ---------------------------------------------------------------------------------------
// Reading

bool Archive::fill() {
  // Unread bytes slide to the front to make room behind them: with 4096 bytes valid and position_
  // at 4094, two are moved and up to 4094 are read.
  if (position_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + position_, limit_ - position_);
    limit_ -= position_;
    position_ = 0;
  }
  uint32_t got = readSome(buffer_.data() + limit_, uint32_t(buffer_.size() - limit_));
  limit_ += got;
  return got > 0;
}

uint32_t Archive::readSome(void* buffer, uint32_t size) {
  uint32_t got = 0;
  if (!platform().readFile(file_, buffer, size, &got)) {
    knownAt_ = false;
    raiseLastError();
  }
  at_ += got;
  return got;
}

uint64_t Archive::movePointer(int64_t distance, uint32_t method) {
  platform().setLastError(kErrorSuccess);
  const uint64_t at = platform().setFilePointer(file_, distance, method);
  // A true position such as 0xFFFFFFFF looks like the failure value, so only the last error,
  // cleared beforehand, tells the two apart.
  if (uint32_t(at) == kInvalidSetFilePointer && platform().getLastError() != kErrorSuccess) {
    knownAt_ = false;
    raiseLastError();
  }
  at_ = at;
  knownAt_ = true;
  return at;
}

void Archive::need(size_t n) {
  while (limit_ - position_ < n)
    if (!fill()) throw ArchiveException{ArchiveException::endOfFile};
}

uint8_t Archive::readByte() {
  need(1);
  return buffer_[position_++];
}

uint16_t Archive::readWord() {
  need(2);
  const uint8_t* p = buffer_.data() + position_;
  position_ += 2;
  return uint16_t(p[0] | p[1] << 8);
}

uint32_t Archive::readDword() {
  need(4);
  const uint8_t* p = buffer_.data() + position_;
  position_ += 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t Archive::readCount() {
  uint16_t word = readWord();
  return word != kEscapeWord ? word : readDword();
}

uint64_t Archive::remaining(uint64_t wanted) {
  const uint64_t buffered = limit_ - position_;
  // Every read and move of the file goes through this reader: where it stands is known
  // once it has been asked.
  uint64_t at = at_;
  if (!knownAt_) {
    platform().setLastError(kErrorSuccess);
    at = platform().setFilePointer(file_, 0, kFileCurrent);
    if (uint32_t(at) == kInvalidSetFilePointer && platform().getLastError() != kErrorSuccess)
      return UINT64_MAX;
    at_ = at;
    knownAt_ = true;
  }
  // The size asked before still covers what is wanted: the file is not asked again.
  if (const uint64_t known = buffered + (knownSize_ > at ? knownSize_ - at : 0); known >= wanted)
    return known;
  uint32_t high = 0;
  platform().setLastError(kErrorSuccess);
  uint32_t low = platform().getFileSize(file_, &high);
  // An unknown size counts as no limit: requireRemaining lets the request through, and readString
  // still throws when its read comes up short.
  if (low == kInvalidFileSize && platform().getLastError() != kErrorSuccess) return UINT64_MAX;
  knownSize_ = uint64_t(high) << 32 | low;
  // With a size of 10000, the file at 4096 and 4000 bytes buffered, 4000 + 5904 = 9904 are left.
  return buffered + (knownSize_ > at ? knownSize_ - at : 0);
}

uint64_t Archive::position() {
  platform().setLastError(kErrorSuccess);
  uint64_t at = platform().setFilePointer(file_, 0, kFileCurrent);
  const uint64_t buffered = limit_ - position_;
  return at >= buffered ? at - buffered : 0;
}

void Archive::requireRemaining(uint64_t n) {
  if (n <= limit_ - position_) return;
  if (n > remaining(n)) throw ArchiveException{ArchiveException::endOfFile};
}

Text Archive::readString() {
  bool unicode = false;
  uint32_t length = readByte();
  // The bytes FF FE FF FF 2C 01 pass here twice: the first word marks UTF-16, the next length byte
  // is again 0xFF, and the word 0x012C gives 300 units. A second UTF-16 marker is refused.
  while (length == kUnicodeMarkerByte) {
    uint16_t word = readWord();
    if (word == kUnicodeMarkerWord) {
      if (unicode) throw ArchiveException{ArchiveException::generic};
      unicode = true;
      length = readByte();
    } else {
      length = word != kEscapeWord ? word : readDword();
      break;
    }
  }
  if (length == 0) return Text();
  // Doubled in 64 bits, since 0x80000000 units would wrap to 0 bytes in 32 and pass the check
  // below.
  const uint64_t bytes = unicode ? uint64_t(length) * 2 : length;
  requireRemaining(bytes);
  try {
    if (unicode) {
      // Read straight into the text and put each unit in the machine's order where it
      // stands: a long text costs its own size, not twice.
      Text text(length, u'\0');
      uint8_t* raw = reinterpret_cast<uint8_t*>(text.data());
      if (readBytes(raw, static_cast<size_t>(bytes)) != bytes)
        throw ArchiveException{ArchiveException::endOfFile};
      // Each unit is built from its own two bytes before it overwrites them, so no later unit is
      // disturbed.
      for (size_t i = 0; i < length; ++i) text[i] = char16_t(raw[2 * i] | raw[2 * i + 1] << 8);
      return text;
    }
    std::string raw(length, '\0');
    if (readBytes(raw.data(), raw.size()) != raw.size())
      throw ArchiveException{ArchiveException::endOfFile};
    // An 8-bit text is a terminated string: it ends at its first zero byte.
    raw.resize(std::strlen(raw.c_str()));
    return platform().ansiToText(raw);
  } catch (const std::bad_alloc&) {
    throw MemoryException{};
  }
}

size_t Archive::readBytes(void* buffer, size_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    // The direct read waits until the buffer is empty; otherwise the bytes read ahead would be
    // passed by and the order lost.
    if (position_ == limit_) {
      // Large reads go straight to the caller's memory.
      if (size - done >= buffer_.size()) {
        // Capped at 1 GiB so that the count fits the 32 bits of one read; the loop fetches the
        // rest.
        uint32_t chunk = uint32_t(std::min<size_t>(size - done, 1u << 30));
        uint32_t got = readSome(out + done, chunk);
        if (got == 0) break;
        done += got;
        continue;
      }
      if (!fill()) break;
    }
    size_t n = std::min(limit_ - position_, size - done);
    std::memcpy(out + done, buffer_.data() + position_, n);
    position_ += n;
    done += n;
  }
  return done;
}

void Archive::skipBytes(uint64_t n) {
  const uint64_t buffered = std::min<uint64_t>(n, limit_ - position_);
  position_ += size_t(buffered);
  n -= buffered;
  if (n == 0) return;
  // The file already stands at the end of the buffered bytes, so only the rest is moved: skipping
  // 250 with 100 buffered moves it by 150.
  movePointer(int64_t(n), kFileCurrent);
}

uint64_t Archive::skipBytesAt(uint64_t n) {
  const uint64_t at = movePointer(0, kFileCurrent);
  // With the file at 4096 and 96 bytes unread, the read position is 4000. readRange passes n as 0
  // to learn just this.
  const uint64_t start = at - (limit_ - position_);
  skipBytes(n);
  return start;
}

// Leaves the buffer alone, so the caller must have emptied it, or old bytes would be read as if
// they came from the new offset.
void Archive::seekTo(uint64_t offset) { movePointer(int64_t(offset), kFileBegin); }

void Archive::readRange(uint64_t offset, uint64_t size, size_t piece,
                        const std::function<void(const uint8_t*, size_t)>& sink) {
  const uint64_t resume = skipBytesAt(0);
  // Filled by each read before it is handed on: not zeroed first.
  const size_t capacity = size_t(std::min<uint64_t>(size, std::max<size_t>(piece, 1)));
  std::unique_ptr<uint8_t[]> bytes;
  try {
    bytes.reset(new uint8_t[capacity]);
  } catch (const std::bad_alloc&) {
    throw MemoryException{};
  }
  // What is buffered belongs to the read position; it is read again from there.
  position_ = limit_ = 0;
  seekTo(offset);
  while (size > 0) {
    const uint32_t want = uint32_t(std::min<uint64_t>(size, capacity));
    const uint32_t got = readSome(bytes.get(), want);
    if (got == 0) throw ArchiveException{ArchiveException::endOfFile};
    // The sink gets what the read gave, which may be less than a full piece.
    sink(bytes.get(), got);
    size -= got;
  }
  seekTo(resume);
}

// ---------------------------------------------------------------------------------------
// Writing

void Archive::put(const void* data, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (limit_ == buffer_.size()) flush();
    size_t n = std::min(buffer_.size() - limit_, size);
    std::memcpy(buffer_.data() + limit_, in, n);
    limit_ += n;
    in += n;
    size -= n;
  }
}

void Archive::writeWord(uint16_t value) {
  uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
  put(b, 2);
}

void Archive::writeDword(uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  put(b, 4);
}

void Archive::writeCount(uint32_t count) {
  // 65534 still fits a word; 65535 would read back as the escape, so it goes out as 0xFFFF and a
  // dword.
  if (count < kEscapeWord) {
    writeWord(uint16_t(count));
  } else {
    writeWord(kEscapeWord);
    writeDword(count);
  }
}

void Archive::writeString(const Text& text) {
  const uint8_t marker = kUnicodeMarkerByte;
  put(&marker, 1);
  writeWord(kUnicodeMarkerWord);
  const size_t length = text.size();
  // A length of 255 would read back as the marker byte, so one byte serves up to 254. An empty
  // text is FF FE FF 00.
  if (length < 0xFF) {
    uint8_t b = uint8_t(length);
    put(&b, 1);
  } else {
    put(&marker, 1);
    // 65534 is the UTF-16 marker itself, so lengths from there on take the dword form, one sooner
    // than in writeCount.
    if (length < kUnicodeMarkerWord) {
      writeWord(uint16_t(length));
    } else {
      writeWord(kEscapeWord);
      writeDword(uint32_t(length));
    }
  }
  for (char16_t unit : text) writeWord(uint16_t(unit));
}

void Archive::writeBytes(const void* buffer, size_t size) { put(buffer, size); }

void Archive::flush() {
  if (aborted_) return;
  if (isStoring()) {
    size_t done = 0;
    while (done < limit_) {
      uint32_t written = 0;
      if (!platform().writeFile(file_, buffer_.data() + done, uint32_t(limit_ - done), &written))
        raiseLastError();
      // A write that succeeds with no bytes would keep this loop going for ever, so it is taken as
      // a full disk.
      if (written == 0) throw FileException{FileException::diskFull, kErrorDiskFull};
      done += written;
    }
    limit_ = 0;
    return;
  }
  // A reader gives back what it read ahead, so the file stands where the reading stopped.
  if (limit_ > position_)
    platform().setFilePointer(file_, -int64_t(limit_ - position_), kFileCurrent);
  // The move back does not go through movePointer, so at_ is out of date and remaining must ask
  // the platform again.
  knownAt_ = false;
  position_ = limit_ = 0;
}

void Archive::abort() {
  // Keeps the destructor from trying the buffered bytes again after a failed write.
  aborted_ = true;
  position_ = limit_ = 0;
}

}  // namespace mtasetup
