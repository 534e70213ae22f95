// The package layout as the archive reads and writes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "package/zip_file.h"
#include "platform/fake/fake_platform.h"
#include "support/memory_files.h"

// Any single allocation beyond this fails, so that a forged length shows up as an
// out-of-memory error instead of quietly reserving gigabytes.
namespace {
// Checks the byte layout that Archive and the records above it read and write, and how they meet
// damaged input. store() runs a callback against a storing archive and returns the bytes it left
// in an in-memory file; load() puts bytes into another such file and returns an archive reading
// them, so a round trip is a store followed by a load. The error tests cut or forge bytes, or make
// the in-memory files fail, and look at the exception raised.
constexpr size_t kAllocationLimit = size_t(256) << 20;
}
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the allocator of the whole test program. malloc(0) may return null, which would pass
// here for exhausted memory, so a request for nothing takes one byte. Exactly 256 MiB still goes
// through.
void* operator new(size_t size) {
  void* p = size <= kAllocationLimit ? std::malloc(size ? size : 1) : nullptr;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace mtasetup {
namespace {

using Bytes = std::vector<uint8_t>;

class ArchiveTest : public ::testing::Test {
 protected:
  // The archive has a block of its own so that it is gone before its handle is closed, and it is
  // flushed first so that buffered bytes are in the file. kCreateAlways starts each call on an
  // empty file.
  Bytes store(const std::function<void(Archive&)>& fill) {
    Handle h = machine.createFile(u"out", kGenericWrite, 0, kCreateAlways, 0);
    {
      Archive archive(h, Archive::Store);
      fill(archive);
      archive.flush();
    }
    machine.closeHandle(h);
    return machine.file(u"out");
  }

  // Reads bytes through an archive; the handle stays open for the test's life.
  Archive& load(const Bytes& bytes) {
    // Replaces what an earlier load left here. Assigning reader below destroys the archive of that
    // load, so a reference kept from it is dead after the next call.
    machine.file(u"in") = bytes;
    Handle h = machine.createFile(u"in", kGenericRead, 0, kOpenExisting, 0);
    reader = std::make_unique<Archive>(h, Archive::Load);
    return *reader;
  }

  // The order matters: members are destroyed in reverse, so the reader goes while the platform is
  // still installed, and the files go last.
  MemoryFiles machine;
  ScopedPlatform use{machine};
  std::unique_ptr<Archive> reader;
};

Bytes utf16Body(size_t units) {
  Bytes b;
  for (size_t i = 0; i < units; ++i) {
    b.push_back(uint8_t('a' + i % 26));
    b.push_back(0);
  }
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The writer puts FF FE FF first, then the length in the smallest form that holds it: a byte up to
// 254, FF and a WORD up to 65533, FF FF FF and a DWORD beyond. 65534 is 0xFFFE, which as a WORD
// would look like a second marker, so it already takes the DWORD. 70000 is 0x00011170, stored as
// 70 11 01 00.
TEST_F(ArchiveTest, TextLengthTakesTheShapeOfItsSize) {
  struct Case {
    size_t units;
    Bytes prefix;
  };
  const Case cases[] = {
      {0, {0xFF, 0xFE, 0xFF, 0x00}},
      {2, {0xFF, 0xFE, 0xFF, 0x02}},
      {254, {0xFF, 0xFE, 0xFF, 0xFE}},
      {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    Text text;
    for (size_t i = 0; i < c.units; ++i) text.push_back(char16_t('a' + i % 26));
    Bytes bytes = store([&](Archive& a) { a.writeString(text); });
    ASSERT_EQ(bytes, concat({c.prefix, utf16Body(c.units)}));
    EXPECT_EQ(load(bytes).readString(), text);
  }
}

// The writer gives UTF-16 even for an empty text, but the reader also has to take 8-bit texts.
// Their length has the same three shapes without the marker, and a longer shape than needed is
// accepted.
TEST_F(ArchiveTest, EightBitTextsInEveryLengthShape) {
  const Bytes ab = {'A', 'B'};
  EXPECT_EQ(load(concat({{0x02}, ab})).readString(), u"AB");
  EXPECT_EQ(load(concat({{0xFF, 0x02, 0x00}, ab})).readString(), u"AB");
  EXPECT_EQ(load(concat({{0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, ab})).readString(), u"AB");
  EXPECT_EQ(load({0x00}).readString(), u"");
  // The ANSI code page: 0xE9 is e acute.
  EXPECT_EQ(load({0x01, 0xE9}).readString(), u"\u00e9");
  // A terminated string: the text ends at its first zero byte, and the rest is skipped.
  Archive& a = load({0x04, 'A', 0x00, 'B', 'C', 0x07, 0x00});
  EXPECT_EQ(a.readString(), u"A");
  // Shows that all four counted bytes were consumed. A reader that stopped at the zero byte would
  // take B and C here and give 0x4342.
  EXPECT_EQ(a.readWord(), 7);
}

TEST_F(ArchiveTest, SecondUnicodeMarkerIsDamage) {
  EXPECT_THROW(load({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x00}).readString(), ArchiveException);
}

// A count is a WORD up to 0xFFFE; from 0xFFFF on it is FF FF and a DWORD, so 0x10000 becomes FF FF
// 00 00 01 00. Unlike in a text length, FFFE is an ordinary value here.
TEST_F(ArchiveTest, ByteArrayCountEscapesAtFfff) {
  struct Case {
    uint32_t count;
    Bytes stored;
  };
  const Case cases[] = {{0, {0, 0}},
                        {0xFFFE, {0xFE, 0xFF}},
                        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
                        {0x10000, {0xFF, 0xFF, 0, 0, 1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Bytes bytes = store([&](Archive& a) { a.writeCount(c.count); });
    EXPECT_EQ(bytes, c.stored);
    EXPECT_EQ(load(bytes).readCount(), c.count);
  }
}

// The description does not depend on dataSize, so a test that skips the data can compare with
// sampleRecord(0). expandedSize is -5 and unrelated to the data: serialize has to carry the
// numbers as they are, sign included.
CZIPFile sampleRecord(size_t dataSize) {
  CZIPFile r;
  for (size_t i = 0; i < dataSize; ++i) r.fileData.push_back(uint8_t(i * 7));
  r.fileInfo.section = u"MTAFILES";
  r.fileInfo.fileVersion = u"1.2.3.4";
  r.fileInfo.extraText1 = u"one";
  r.fileInfo.fileName = u"zantor.exe";
  r.fileInfo.extraText2 = u"";
  r.fileInfo.extraText3 = u"three";
  r.fileInfo.extraText4 = u"\u00e9\u4e2d";
  r.fileInfo.recordKind = 1;
  r.fileInfo.expandedSize = -5;
  r.fileInfo.extraNumber = 0x7FFFFFFF;
  r.fileInfo.checkVersion = 1;
  r.fileInfo.overwriteMode = KeepExisting;
  r.fileInfo.shared = 9;
  return r;
}

void expectSameRecord(const CZIPFile& a, const CZIPFile& b) {
  EXPECT_EQ(a.fileData, b.fileData);
  const CFileInfo &x = a.fileInfo, &y = b.fileInfo;
  EXPECT_EQ(std::vector<Text>({x.section, x.fileVersion, x.extraText1, x.fileName, x.extraText2,
                               x.extraText3, x.extraText4}),
            std::vector<Text>({y.section, y.fileVersion, y.extraText1, y.fileName, y.extraText2,
                               y.extraText3, y.extraText4}));
  EXPECT_EQ(std::vector<int32_t>({x.recordKind, x.expandedSize, x.extraNumber, x.checkVersion,
                                  x.overwriteMode, x.shared}),
            std::vector<int32_t>({y.recordKind, y.expandedSize, y.extraNumber, y.checkVersion,
                                  y.overwriteMode, y.shared}));
}

// serialize works in the direction of its archive, so one method writes the original and fills the
// copy. With 4095 data bytes the two-byte count makes 4097, one past the buffer.
TEST_F(ArchiveTest, RecordsRoundTripAcrossTheBuffer) {
  // Sizes around the count escape and the 4,096-byte buffer.
  for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(65535), size_t(100000)}) {
    SCOPED_TRACE(size);
    CZIPFile original = sampleRecord(size);
    Bytes bytes = store([&](Archive& a) { original.serialize(a); });
    CZIPFile copy;
    copy.serialize(load(bytes));
    expectSameRecord(copy, original);
  }
}

// readDescription has to step over the data without keeping it and stop exactly at the next
// record; a step wrong by one byte would spoil the description after it.
TEST_F(ArchiveTest, DescriptionsReadPastTheDataOfEachRecord) {
  // Data inside the read buffer, across it, and past it; then a record whose data is cut.
  const size_t sizes[] = {0, 10, 4095, 100000};
  Bytes bytes = store([&](Archive& a) {
    for (size_t size : sizes) sampleRecord(size).serialize(a);
  });
  Archive& archive = load(bytes);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    CZIPFile record;
    record.readDescription(archive);
    EXPECT_TRUE(record.fileData.empty());
    CZIPFile expected = sampleRecord(0);
    expectSameRecord(record, expected);
  }
  Bytes cut = store([&](Archive& a) { sampleRecord(5000).serialize(a); });
  cut.resize(3000);
  CZIPFile record;
  EXPECT_THROW(record.readDescription(load(cut)), ArchiveException);
}

TEST_F(ArchiveTest, RecordMayMixBothTextForms) {
  Bytes bytes = {0x02, 0x00, 'h',  'i',                            // stored data
                 0x03, 'A',  'B',  'C',                            // section, 8-bit
                 0xFF, 0xFE, 0xFF, 0x01, '1',  0x00,               // version, UTF-16
                 0x00,                                             // extra 1, 8-bit empty
                 0xFF, 0x03, 0x00, 'a',  '.',  'b',                // name, 8-bit WORD length
                 0xFF, 0xFE, 0xFF, 0x00,                           // extra 2, UTF-16 empty
                 0x02, 'x',  0x00,                                 // extra 3, cut at zero
                 0xFF, 0xFE, 0xFF, 0xFF, 0x01, 0x00, 0x41, 0x00};  // extra 4, UTF-16 WORD
  // The six numbers that close a record, low byte first. recordKind comes first and shared last,
  // so finding 0 and 5 in them shows that the texts before took the right number of bytes.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(n >> (8 * i)));
  }
  CZIPFile r;
  r.serialize(load(bytes));
  EXPECT_EQ(r.fileData, Bytes({'h', 'i'}));
  EXPECT_EQ(r.section(), u"ABC");
  EXPECT_EQ(r.info().fileVersion, u"1");
  EXPECT_EQ(r.fileName(), u"a.b");
  EXPECT_EQ(r.fileInfo.extraText3, u"x");
  EXPECT_EQ(r.fileInfo.extraText4, u"A");
  EXPECT_EQ(r.fileInfo.shared, 5);
  EXPECT_EQ(r.fileInfo.recordKind, 0);
}

TEST_F(ArchiveTest, PackageCutAnywhereEndsAsEndOfFile) {
  CZIPFile first = sampleRecord(300), second = sampleRecord(5000);
  second.fileInfo.section = Text(300, u's');
  Bytes whole = store([&](Archive& a) {
    a.writeWord(2);
    a.writeWord(2);
    first.serialize(a);
    second.serialize(a);
  });
  // Each cut short of the whole must throw, as even the last byte belongs to the last number.
  // Header, length, data or text, the cause has to be endOfFile.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    Archive& a = load(Bytes(whole.begin(), whole.begin() + long(cut)));
    try {
      a.readWord();
      a.readWord();
      CZIPFile r;
      r.serialize(a);
      r.reset();
      r.serialize(a);
      ADD_FAILURE() << "read past the end";
    } catch (const ArchiveException& e) {
      EXPECT_EQ(e.cause, ArchiveException::endOfFile);
    }
  }
  // Whole, with bytes after the last record: both records and nothing more is needed.
  Bytes longer = whole;
  longer.insert(longer.end(), {1, 2, 3});
  Archive& a = load(longer);
  EXPECT_EQ(a.readWord(), 2);
  EXPECT_EQ(a.readWord(), 2);
  CZIPFile r;
  r.serialize(a);
  r.reset();
  r.serialize(a);
  expectSameRecord(r, second);
}

TEST_F(ArchiveTest, ForgedLengthsFailWithoutTheirMemory) {
  // Counts and lengths far beyond the file: end of file at once.
  const Bytes forged[] = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},                        // data count
      {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},                // 8-bit text
      {0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};  // UTF-16 text
  // The first count claims 4 GiB less one byte, more than operator new grants. Reserving it
  // straight away would raise a memory error, so endOfFile shows that the claim is first held
  // against the file's size.
  for (const Bytes& bytes : forged) {
    CZIPFile r;
    try {
      r.serialize(load(bytes));
      ADD_FAILURE() << "no error";
    } catch (const ArchiveException& e) {
      EXPECT_EQ(e.cause, ArchiveException::endOfFile);
    }
  }
  // Where the size of the file cannot be told, memory that cannot be had is the error.
  machine.sizeUnknown = true;
  CZIPFile r;
  // With the size unknown there is nothing to hold the count against, so the reservation is tried
  // and fails at the limit.
  EXPECT_THROW(r.serialize(load(forged[0])), MemoryException);
}

TEST_F(ArchiveTest, FailedReadRaisesFileError) {
  Archive& a = load(Bytes(10000, 0));
  machine.readsBeforeFailure = 1;
  machine.failReadsWith = kErrorAccessDenied;
  try {
    // The file holds exactly 5000 words, so running out of bytes cannot end this loop; the error
    // comes when the archive goes back for more.
    for (int i = 0; i < 5000; ++i) a.readWord();
    ADD_FAILURE() << "no error";
  } catch (const FileException& e) {
    EXPECT_EQ(e.cause, FileException::accessDenied);
    EXPECT_EQ(e.osError, kErrorAccessDenied);
  }
}

TEST_F(ArchiveTest, FailedWriteRaisesFileError) {
  Handle h = machine.createFile(u"out", kGenericWrite, 0, kCreateAlways, 0);
  machine.writesBeforeFailure = 0;
  machine.failWritesWith = kErrorDiskFull;
  Archive a(h, Archive::Store);
  try {
    a.writeBytes(Bytes(10000, 1).data(), 10000);
    a.flush();
    ADD_FAILURE() << "no error";
  } catch (const FileException& e) {
    EXPECT_EQ(e.cause, FileException::diskFull);
  }
  a.abort();
}

TEST_F(ArchiveTest, ReadBytesGivesWhatIsThere) {
  Archive& a = load(Bytes(5000, 0xAB));
  Bytes sink(9000);
  EXPECT_EQ(a.readBytes(sink.data(), sink.size()), 5000u);
  EXPECT_THROW(a.readWord(), ArchiveException);
}

TEST_F(ArchiveTest, ReaderFlushLeavesTheFileWhereReadingStopped) {
  Archive& a = load({1, 0, 2, 0, 3, 0});
  EXPECT_EQ(a.readWord(), 1);
  // The first read may have buffered all six bytes. flush has to give back the unread ones, or the
  // next word would be lost.
  a.flush();
  EXPECT_EQ(a.readWord(), 2);
}

TEST_F(ArchiveTest, CopyDataAndListRoundTrip) {
  CCopiedDataList list;
  for (int32_t flag : {0, 1, 0x12345, 0xFFFF}) {
    auto entry = std::make_unique<CCopyData>();
    // The digit is flag modulo 10: 0, 1, 5 and 5, as 0x12345 is 74565 and 0xFFFF is 65535. The
    // last two entries share a path, and the list keeps both.
    entry->destinationPath = u"C:\\dir\\file" + Text(1, char16_t('0' + flag % 10));
    entry->shared = flag;
    list.append(std::move(entry));
  }
  Bytes bytes = store([&](Archive& a) { list.serialize(a); });
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[1], 0);
  CCopiedDataList copy;
  copy.serialize(load(bytes));
  ASSERT_EQ(copy.count(), 4u);
  EXPECT_EQ(copy.at(1).destinationPath, list.at(1).destinationPath);
  EXPECT_EQ(copy.at(1).shared, 1);
  EXPECT_EQ(copy.at(2).shared, 0x2345);  // cut to 16 bits
  EXPECT_EQ(copy.at(3).shared, 0xFFFF);  // widened without sign
}

TEST_F(ArchiveTest, FreshRecordResetAndAccessors) {
  CZIPFile r;
  EXPECT_EQ(r.fileInfo.overwriteMode, 3);
  EXPECT_EQ(r.fileInfo.recordKind | r.fileInfo.shared | r.fileInfo.expandedSize, 0);
  r = sampleRecord(1000);
  r.copyDataField.destinationPath = u"C:\\x\\zantor.exe";
  CCopyData out;
  r.copyData(out);
  EXPECT_EQ(out.destinationPath, u"C:\\x\\zantor.exe");
  EXPECT_EQ(out.shared, 9);
  r.reset();
  EXPECT_TRUE(r.fileData.empty());
  // Clearing alone would keep the memory; reset has to release it, as one record object may be
  // reused for a whole package.
  EXPECT_EQ(r.fileData.capacity(), 0u);
  EXPECT_EQ(r.fileName(), u"zantor.exe");  // the description stays
}

TEST(FileErrorTable, MapsWin32ErrorsToCauses) {
  const std::pair<uint32_t, int> cases[] = {
      {kErrorSuccess, FileException::none},
      {kErrorFileNotFound, FileException::fileNotFound},
      {kErrorPathNotFound, FileException::badPath},
      {kErrorTooManyOpenFiles, FileException::tooManyOpenFiles},
      {kErrorAccessDenied, FileException::accessDenied},
      {kErrorCurrentDirectory, FileException::removeCurrentDir},
      {kErrorSeek, FileException::badSeek},
      {kErrorSharingViolation, FileException::sharingViolation},
      {kErrorLockViolation, FileException::lockViolation},
      {kErrorHandleEof, FileException::endOfFile},
      {kErrorDiskFull, FileException::diskFull},
      {kErrorBadExeFormat, FileException::invalidFile},
      {kErrorNotReady, FileException::hardIO},
      {62, FileException::directoryFull},  // ERROR_NO_SPOOL_SPACE
      {12345, FileException::genericException}};
  // The last row stands for errors without a cause of their own, which fall to genericException.
  for (auto [error, cause] : cases) EXPECT_EQ(FileException::causeFromError(error), cause) << error;
}

}  // namespace
}  // namespace mtasetup
