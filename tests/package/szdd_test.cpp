// The SZDD codec against two implementations written elsewhere: libmspack's decompressor
// and the mscompress / msexpand programs.
#include <gtest/gtest.h>
#include <mspack.h>

#include "platform/common/szdd.h"
#include "platform/posix/posix_lz.h"
#include "platform/posix/posix_platform.h"
#include "support/memory_files.h"
#include "support/test_machine.h"
#include "test_files.h"

namespace mtasetup {
namespace {

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> samples() {
  Bytes program = readHostFile("/proc/self/exe");
  program.resize(std::min<size_t>(program.size(), 1500000));
  Bytes text = readHostFile(sourceDir() + "/src/platform/platform.h");
  Bytes repeated;
  for (int i = 0; i < 20; ++i) repeated.insert(repeated.end(), text.begin(), text.end());
  Bytes runs;
  for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), size_t(1 + i % 40), uint8_t(i % 3));
  return {{"empty", {}},
          {"one byte", {'x'}},
          {"blanks", Bytes(10000, ' ')},
          {"blanks then text",
           [] {
             Bytes b(17, ' ');
             b.insert(b.end(), {'a', 'b', 'c', ' ', ' ', ' '});
             return b;
           }()},
          {"runs", runs},
          {"random", randomBytes(70000, 7)},
          {"text", text},
          {"repeated text", repeated},
          {"program", program}};
}

bool mspackExpand(const std::string& in, const std::string& out) {
  msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
  if (d == nullptr) return false;
  int error = d->decompress(d, in.c_str(), out.c_str());
  mspack_destroy_szdd_decompressor(d);
  return error == MSPACK_ERR_OK;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

Bytes expandInMemory(const Bytes& file) {
  Bytes out;
  EXPECT_TRUE(szdd::expandAll(file.data(), file.size(), &out));
  return out;
}

TEST(Szdd, WhatWeCompressBothOthersExpand) {
  ScratchDir dir;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    Bytes packed = szdd::compress(s.data.data(), s.data.size(), 'e');
    ASSERT_TRUE(szdd::parseHeader(packed.data(), packed.size(), nullptr));
    EXPECT_EQ(expandInMemory(packed), s.data);
    writeHostFile(dir / "ours.bi_", packed);
    ASSERT_TRUE(mspackExpand(dir / "ours.bi_", dir / "mspack.out"));
    EXPECT_EQ(readHostFile(dir / "mspack.out"), s.data);
    ASSERT_TRUE(run("msexpand < '" + (dir / "ours.bi_") + "' > '" + (dir / "ms.out") + "'"));
    EXPECT_EQ(readHostFile(dir / "ms.out"), s.data);
  }
}

TEST(Szdd, WhatMscompressWritesWeExpand) {
  ScratchDir dir;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    writeHostFile(dir / "plain.bin", s.data);
    ASSERT_TRUE(run("cd '" + dir.path() + "' && mscompress plain.bin >/dev/null 2>&1"));
    Bytes theirs = readHostFile(dir / "plain.bin_");
    // Compared with libmspack's reading of the same file: mscompress mangles files of
    // fewer than two bytes, so its output is the reference, not the original.
    ASSERT_TRUE(mspackExpand(dir / "plain.bin_", dir / "mspack.out"));
    EXPECT_EQ(expandInMemory(theirs), readHostFile(dir / "mspack.out"));
    if (s.data.size() >= 2) {
      EXPECT_EQ(expandInMemory(theirs), s.data);
    }
    // And no larger than theirs, on anything that compresses at all.
    Bytes ours = szdd::compress(s.data.data(), s.data.size());
    EXPECT_LE(ours.size(), theirs.size() + (s.data.size() < 64 ? 2 : 0));
    std::remove((dir / "plain.bin_").c_str());
  }
}

TEST(Szdd, PiecesCodedApartJoinIntoTheWholeFile) {
  // Random bytes and text, so that the pieces end on token counts of every kind.
  Bytes data = randomBytes(szdd::kPieceSize + 12345, 11);
  const Bytes text = readHostFile(sourceDir() + "/src/platform/platform.h");
  while (data.size() < 3 * szdd::kPieceSize + 999)
    data.insert(data.end(), text.begin(), text.end());
  // Each piece from a copy of its own stretch of the file, last piece first, as threads
  // that see only what they read would code them.
  std::vector<szdd::CodedPiece> pieces(4);
  for (size_t i = pieces.size(); i-- > 0;) {
    const size_t at = i * szdd::kPieceSize;
    const size_t history = std::min(at, szdd::kHistorySize);
    const size_t size = std::min(szdd::kPieceSize, data.size() - at);
    const Bytes stretch(data.begin() + long(at - history), data.begin() + long(at + size));
    pieces[i] = szdd::compressPiece(stretch.data(), history, size, at);
  }
  const Bytes joined = szdd::joinPieces(pieces, uint32_t(data.size()), 'x');
  EXPECT_EQ(joined, szdd::compress(data.data(), data.size(), 'x'));
  EXPECT_EQ(expandInMemory(joined), data);
}

TEST(Szdd, InputAndOutputMaySplitAnywhere) {
  Bytes data = readHostFile(sourceDir() + "/src/platform/platform.h");
  Bytes packed = szdd::compress(data.data(), data.size());
  for (size_t inStep : {size_t(1), size_t(2), size_t(17), size_t(4096)}) {
    for (size_t outStep : {size_t(1), size_t(7), size_t(144), size_t(100000)}) {
      szdd::Expander e;
      Bytes out, piece(outStep);
      size_t at = szdd::kHeaderSize;
      while (at < packed.size()) {
        size_t n = std::min(inStep, packed.size() - at), used = 0;
        size_t made = e.expand(packed.data() + at, n, &used, piece.data(), piece.size());
        out.insert(out.end(), piece.begin(), piece.begin() + long(made));
        at += used;
      }
      for (size_t made; (made = [&] {
                          size_t used = 0;
                          return e.expand(nullptr, 0, &used, piece.data(), piece.size());
                        }()) > 0;)
        out.insert(out.end(), piece.begin(), piece.begin() + long(made));
      EXPECT_EQ(out, data) << inStep << " " << outStep;
    }
  }
}

TEST(Szdd, DamagedInputStaysInBounds) {
  // Any bytes are a valid stream; the output is bounded by 8.5 times the input.
  for (uint32_t seed = 0; seed < 200; ++seed) {
    Bytes junk = randomBytes(seed * 13, seed);
    Bytes file(szdd::kSignature, szdd::kSignature + 8);
    file.insert(file.end(), {szdd::kModeA, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    file.insert(file.end(), junk.begin(), junk.end());
    Bytes out;
    ASSERT_TRUE(szdd::expandAll(file.data(), file.size(), &out));
    EXPECT_LE(out.size(), junk.size() * 144 / 17 + 144);
  }
  // Not SZDD: a bad signature, another mode, a short header.
  Bytes good = szdd::compress(reinterpret_cast<const uint8_t*>("abc"), 3);
  Bytes out;
  for (size_t i : {size_t(0), size_t(7), size_t(8)}) {
    Bytes bad = good;
    bad[i] ^= 1;
    EXPECT_FALSE(szdd::expandAll(bad.data(), bad.size(), &out)) << i;
  }
  EXPECT_FALSE(szdd::expandAll(good.data(), 13, &out));
}

// LZOpenFileW, LZCopy and LZClose of the embedded platform, over files in memory.
class LzArea : public ::testing::Test {
 protected:
  ScratchDir root;
  WithMemoryFiles<PosixPlatform> machine{root.path()};
};

TEST_F(LzArea, ExpandsCompressedAndCopiesPlainFiles) {
  Bytes data = readHostFile(sourceDir() + "/src/platform/platform.h");
  machine.file(u"C:\\packed") = szdd::compress(data.data(), data.size());
  machine.file(u"C:\\plain") = data;
  for (const char16_t* source : {u"C:\\packed", u"C:\\plain"}) {
    int32_t in = machine.lzOpenFile(source, kOfRead);
    int32_t out = machine.lzOpenFile(u"C:\\out", kOfCreate);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(machine.lzCopy(in, out), int32_t(data.size()));
    machine.lzClose(in);
    machine.lzClose(out);
    EXPECT_EQ(machine.file(u"C:\\out"), data);
  }
  EXPECT_EQ(machine.openHandles(), 0u);
}

TEST_F(LzArea, ResultsOfFailures) {
  machine.file(u"C:\\plain") = Bytes(100000, 'p');
  EXPECT_EQ(machine.lzOpenFile(u"C:\\missing", kOfRead), kLzErrorBadInHandle);
  int32_t in = machine.lzOpenFile(u"C:\\plain", kOfRead);
  EXPECT_EQ(machine.lzCopy(in, 12345), kLzErrorBadOutHandle);
  EXPECT_EQ(machine.lzCopy(-3, in), kLzErrorBadInHandle);
  int32_t out = machine.lzOpenFile(u"C:\\out", kOfCreate);
  machine.writesBeforeFailure = 0;
  machine.failWritesWith = kErrorDiskFull;
  EXPECT_EQ(machine.lzCopy(in, out), kLzErrorWrite);
  machine.writesBeforeFailure = -1;
  machine.readsBeforeFailure = 0;
  machine.failReadsWith = kErrorReadFault;
  EXPECT_EQ(machine.lzCopy(in, out), kLzErrorRead);
  machine.lzClose(in);
  machine.lzClose(out);
  machine.lzClose(out);  // closing twice is harmless
  machine.readsBeforeFailure = -1;
  EXPECT_EQ(machine.openHandles(), 0u);
  // A file with the signature but another mode.
  Bytes other(szdd::kSignature, szdd::kSignature + 8);
  other.insert(other.end(), {'B', 0, 0, 0, 0, 0});
  machine.file(u"C:\\other") = other;
  EXPECT_EQ(machine.lzOpenFile(u"C:\\other", kOfRead), kLzErrorUnknownAlg);
  EXPECT_EQ(machine.openHandles(), 0u);
}

// Whole files through a machine's own file calls, so that the same cases run over files in
// memory and over the drive.
void putFile(Platform& m, const Text& path, const Bytes& data) {
  Handle h = m.createFile(path, kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t written = 0;
  EXPECT_TRUE(m.writeFile(h, data.data(), uint32_t(data.size()), &written));
  m.closeHandle(h);
}

Bytes getFile(Platform& m, const Text& path) {
  Handle h = m.createFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
  if (h == kInvalidHandle) return {};
  Bytes data(m.getFileSize(h, nullptr));
  uint32_t got = 0;
  EXPECT_TRUE(m.readFile(h, data.data(), uint32_t(data.size()), &got));
  m.closeHandle(h);
  return data;
}

int32_t lzExpand(Platform& m, const Text& from, const Text& to) {
  int32_t in = m.lzOpenFile(from, kOfRead);
  if (in < 0) return in;
  int32_t out = m.lzOpenFile(to, kOfCreate);
  int32_t copied = out < 0 ? out : m.lzCopy(in, out);
  m.lzClose(in);
  m.lzClose(out);
  return copied;
}

// Files of the sizes around the powers of two that reads and writes come in, of coded data
// that is junk, of coded data that expands 8.5 times (every match cut somewhere by a full
// output buffer) and not compressed: LZCopy gives what the expansion in memory gives.
TEST(LzSizes, CopyGivesTheExpansionWhateverTheFileSize) {
  ScratchDir root;
  WithMemoryFiles<PosixPlatform> inMemory{root.path()};
  TestMachine fresh{TestMachine::Start::untouched};
  Bytes header(szdd::kSignature, szdd::kSignature + 8);
  header.insert(header.end(), {szdd::kModeA, 0, 0, 0, 0, 0});
  for (size_t size :
       {size_t(0), size_t(13), size_t(14), size_t(15), size_t(4097), size_t(65535), size_t(65536),
        size_t(65537), size_t(65550), size_t(131072), size_t(131073), size_t(300001)}) {
    Bytes junk = header, runs = header, plain = randomBytes(size, uint32_t(size));
    const Bytes noise = randomBytes(size, uint32_t(size) + 1);
    junk.insert(junk.end(), noise.begin(), noise.end());
    // A group of eight matches of 18 bytes, all from window position 0.
    while (runs.size() < size) {
      runs.push_back(0);
      for (int k = 0; k < 8; ++k) runs.insert(runs.end(), {0x00, 0x0F});
    }
    junk.resize(std::max(size, header.size()));
    runs.resize(std::max(size, header.size()));
    if (!plain.empty()) plain[0] = 'x';
    for (const Bytes* file : {&junk, &runs, &plain}) {
      Bytes expected = *file;
      if (file != &plain) {
        ASSERT_TRUE(szdd::expandAll(file->data(), file->size(), &expected));
      }
      for (PosixPlatform* m : {static_cast<PosixPlatform*>(&inMemory), &fresh.posix()}) {
        SCOPED_TRACE(testing::Message() << size
                                        << (file == &junk   ? " junk"
                                            : file == &runs ? " runs"
                                                            : " plain")
                                        << (m == &inMemory ? " in memory" : " on the drive"));
        putFile(*m, u"C:\\in.bi_", *file);
        EXPECT_EQ(lzExpand(*m, u"C:\\in.bi_", u"C:\\out.bin"), int32_t(expected.size()));
        EXPECT_TRUE(getFile(*m, u"C:\\out.bin") == expected);
      }
    }
  }
  EXPECT_EQ(inMemory.openHandles(), 0u);
}

// The output buffer full in the middle of the file's last token, a match, for files that end
// within the first read, with it, and within a later one: the rest of the match is written.
TEST(LzSizes, AMatchCutByTheFullBufferAtTheEnd) {
  const size_t full = posix::LzArea::kOutputPiece;
  for (size_t size : {posix::LzArea::kReadAhead - 1, posix::LzArea::kReadAhead,
                      posix::LzArea::kReadAhead + posix::LzArea::kInputPiece / 2}) {
    SCOPED_TRACE(size);
    const size_t coded = size - szdd::kHeaderSize;
    // Groups of eight matches of 18 bytes (17 bytes, 144 out) and of eight literals (9, 8),
    // then a group of j literals and the match (3 + j, j + 18) that the full buffer cuts.
    size_t matches = 0, literals = 0, j = 8;
    for (size_t k = 0; k * 17 <= coded && j == 8; ++k) {
      for (size_t n = 0; n < 8; ++n) {
        const size_t rest = coded - 17 * k;
        if (rest < 3 + n || (rest - 3 - n) % 9 != 0) continue;
        const size_t out = 144 * k + 8 * ((rest - 3 - n) / 9) + n;
        if (out < full && out + 18 > full) {
          matches = k, literals = (rest - 3 - n) / 9, j = n;
          break;
        }
      }
    }
    ASSERT_LT(j, 8u);
    Bytes file(szdd::kSignature, szdd::kSignature + 8);
    file.insert(file.end(), {szdd::kModeA, 0, 0, 0, 0, 0});
    for (size_t k = 0; k < matches; ++k) {
      file.push_back(0);
      for (int t = 0; t < 8; ++t) file.insert(file.end(), {0x00, 0x0F});
    }
    for (size_t k = 0; k < literals; ++k) {
      file.push_back(0xFF);
      file.insert(file.end(), 8, uint8_t('a' + k % 26));
    }
    file.push_back(uint8_t((1u << j) - 1));
    file.insert(file.end(), j, 'z');
    file.insert(file.end(), {0x00, 0x0F});
    ASSERT_EQ(file.size(), size);
    Bytes expected;
    ASSERT_TRUE(szdd::expandAll(file.data(), file.size(), &expected));
    ScratchDir root;
    WithMemoryFiles<PosixPlatform> machine{root.path()};
    machine.file(u"C:\\in.bi_") = file;
    EXPECT_EQ(lzExpand(machine, u"C:\\in.bi_", u"C:\\out.bin"), int32_t(expected.size()));
    EXPECT_TRUE(machine.file(u"C:\\out.bin") == expected);
  }
}

// A read that fails: at the header, LZOpenFileW fails; past it, the file opens and LZCopy
// fails without using the bytes of the failed read.
TEST(LzReads, FailuresAtOpenAndAfterTheHeader) {
  // A file that cannot be read past a given offset, as with a bad sector there.
  struct FailingReads : WithMemoryFiles<PosixPlatform> {
    using WithMemoryFiles<PosixPlatform>::WithMemoryFiles;
    uint64_t failAt = 0;
    bool readFile(Handle h, void* buffer, uint32_t size, uint32_t* read) override {
      const uint64_t at = setFilePointer(h, 0, kFileCurrent);
      if (at + size <= failAt)
        return WithMemoryFiles<PosixPlatform>::readFile(h, buffer, size, read);
      WithMemoryFiles<PosixPlatform>::readFile(h, buffer, uint32_t(failAt - at), read);
      setLastError(kErrorReadFault);
      return false;
    }
  };
  ScratchDir root;
  FailingReads machine{root.path()};
  Bytes data = readHostFile(sourceDir() + "/src/platform/platform.h");
  machine.file(u"C:\\packed") = szdd::compress(data.data(), data.size());
  machine.file(u"C:\\plain") = data;
  for (const char16_t* source : {u"C:\\packed", u"C:\\plain"}) {
    machine.failAt = szdd::kHeaderSize - 1;
    EXPECT_EQ(machine.lzOpenFile(source, kOfRead), kLzErrorRead);
    EXPECT_EQ(machine.openHandles(), 0u);
    machine.failAt = 1000;
    EXPECT_EQ(lzExpand(machine, source, u"C:\\out"), kLzErrorRead);
    EXPECT_EQ(machine.getLastError(), kErrorReadFault);
    EXPECT_TRUE(machine.file(u"C:\\out").empty());
    EXPECT_EQ(machine.openHandles(), 0u);
  }
}

// The same over the embedded platform's own drive C:.
TEST(LzOnDrive, ExpandsIntoAFileOfTheMachine) {
  TestMachine fresh{TestMachine::Start::untouched};
  PosixPlatform& machine = fresh.posix();
  Bytes data = readHostFile(sourceDir() + "/src/platform/platform.h");
  Bytes packed = szdd::compress(data.data(), data.size());
  Handle h = machine.createFile(u"C:\\packed.h_", kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t written = 0;
  ASSERT_TRUE(machine.writeFile(h, packed.data(), uint32_t(packed.size()), &written));
  machine.closeHandle(h);

  EXPECT_EQ(machine.lzOpenFile(u"C:\\missing", kOfRead), kLzErrorBadInHandle);
  int32_t in = machine.lzOpenFile(u"C:\\packed.h_", kOfRead);
  int32_t out = machine.lzOpenFile(u"C:\\PLATFORM.H", kOfCreate);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  EXPECT_EQ(machine.lzCopy(in, out), int32_t(data.size()));
  machine.lzClose(in);
  machine.lzClose(out);
  std::string host;
  uint32_t error = 0;
  ASSERT_TRUE(machine.resolvePath(u"C:\\platform.h", &host, &error));
  EXPECT_EQ(readHostFile(host), data);
}

}  // namespace
}  // namespace mtasetup
