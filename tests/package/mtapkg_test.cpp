// The package builder and its list and verify commands, read back by the system's reader.
#include <gtest/gtest.h>

#include <sstream>

#include "memory_files.h"
#include "package/zip_file.h"
#include "package_tool.h"
#include "platform/common/szdd.h"
#include "platform/wrapper.h"
#include "test_files.h"

namespace mtasetup {
namespace {

using namespace testing;
using namespace mtapkg;

struct Outcome {
  int status;
  std::string out, err;
};

class MtapkgTest : public ::testing::Test {
 protected:
  void writeText(const std::string& name, const std::string& text) {
    writeHostFile(dir / name, Bytes(text.begin(), text.end()));
  }
  Outcome build(const std::string& manifest) {
    writeText("m.txt", manifest);
    std::ostringstream out, err;
    int status = buildPackage(dir / "m.txt", dir / "p.pkg", out, err);
    return {status, out.str(), err.str()};
  }
  Outcome list(const std::string& package = "p.pkg") {
    std::ostringstream out, err;
    int status = listPackage(dir / package, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome verify(const std::string& package = "p.pkg") {
    std::ostringstream out, err;
    int status = verifyPackage(dir / package, out, err);
    return {status, out.str(), err.str()};
  }
  // The package as the system reads it: header, then records into one reused CZIPFile.
  std::vector<CZIPFile> readBack(const Bytes& package) {
    WithMemoryFiles<PlatformWrapper> machine(defaultPlatform());
    setPlatform(&machine);
    machine.file(u"p") = package;
    Handle h = machine.createFile(u"p", kGenericRead, 0, kOpenExisting, 0);
    std::vector<CZIPFile> records;
    Archive archive(h, Archive::Load);
    EXPECT_EQ(archive.readWord(), 2);
    CZIPFile record;
    for (uint16_t n = archive.readWord(); n > 0; --n) {
      record.reset();
      record.serialize(archive);
      records.push_back(record);
    }
    setPlatform(nullptr);
    return records;
  }

  ScratchDir dir;
};

const char kTwoRecords[] =
    "# the MTA's files\n"
    "[file]\n"
    "section = MTAFILES\n"
    "source = zantor.exe\n"
    "check-version = yes\n"
    "shared = yes\n"
    "\n"
    "[file]\n"
    "  section=MTAWORKING  \n"
    "source = notes.txt\n"
    "name = \"caf\xC3\xA9 notes.txt\"\n"
    "version = 3.1\n"
    "kind = 1\n"
    "overwrite = keep\n"
    "stored = plain\n"
    "extra1 = one\n"
    "extra4 = four\n"
    "extra-number = 0xFFFFFFFF\n";

TEST_F(MtapkgTest, BuiltPackageReadsBackFieldForField) {
  const Bytes program = readHostFile(sourceDir() + "/tests/package/fixtures/version64.exe");
  const Bytes notes = readHostFile(sourceDir() + "/src/platform/platform.h");
  writeHostFile(dir / "zantor.exe", program);
  writeHostFile(dir / "notes.txt", notes);
  // The builder gives back the platform its caller had installed.
  PlatformWrapper installed(defaultPlatform());
  setPlatform(&installed);
  Outcome r = build(kTwoRecords);
  EXPECT_EQ(&platform(), &installed);
  setPlatform(nullptr);
  ASSERT_EQ(r.status, kOk) << r.err;

  const Bytes package = readHostFile(dir / "p.pkg");
  std::vector<CZIPFile> records = readBack(package);
  ASSERT_EQ(records.size(), 2u);

  const CFileInfo& a = records[0].fileInfo;
  EXPECT_EQ(a.section, u"MTAFILES");
  EXPECT_EQ(a.fileName, u"zantor.exe");
  EXPECT_EQ(a.fileVersion, u"1.2.3.65535");  // from the version resource
  EXPECT_EQ(a.expandedSize, int32_t(program.size()));
  EXPECT_EQ(std::vector<int32_t>({a.recordKind, a.checkVersion, a.overwriteMode, a.shared}),
            std::vector<int32_t>({0, 1, 3, 1}));
  Bytes expanded;
  ASSERT_TRUE(szdd::expandAll(records[0].fileData.data(), records[0].fileData.size(), &expanded));
  EXPECT_EQ(expanded, program);

  const CFileInfo& b = records[1].fileInfo;
  EXPECT_EQ(b.section, u"MTAWORKING");
  EXPECT_EQ(b.fileName, u"caf\u00e9 notes.txt");
  EXPECT_EQ(b.fileVersion, u"3.1");
  EXPECT_EQ(records[1].fileData, notes);
  EXPECT_EQ(std::vector<Text>({b.extraText1, b.extraText2, b.extraText3, b.extraText4}),
            std::vector<Text>({u"one", u"", u"", u"four"}));
  EXPECT_EQ(std::vector<int32_t>(
                {b.recordKind, b.checkVersion, b.overwriteMode, b.shared, b.extraNumber}),
            std::vector<int32_t>({1, 0, KeepExisting, 0, -1}));

  // Every text in the UTF-16 form: the first text follows the first record's data.
  const size_t firstText = 4 + 2 + records[0].fileData.size();
  EXPECT_EQ(Bytes(package.begin() + long(firstText), package.begin() + long(firstText) + 3),
            Bytes({0xFF, 0xFE, 0xFF}));

  Outcome l = list();
  EXPECT_EQ(l.status, kOk);
  std::istringstream lines(l.out);
  std::string line1, line2;
  std::getline(lines, line1);
  std::getline(lines, line2);
  EXPECT_NE(line1.find("szdd  MTAFILES 1.2.3.65535 zantor.exe \"\" \"\" \"\" \"\" 0"),
            std::string::npos)
      << line1;
  EXPECT_EQ(line2.rfind("1 0 2 0", 0), 0u) << line2;
  EXPECT_NE(line2.find("plain MTAWORKING 3.1 \"caf\xC3\xA9 notes.txt\" one \"\" \"\" four -1"),
            std::string::npos)
      << line2;
  EXPECT_EQ(verify().status, kOk);
}

TEST_F(MtapkgTest, DamagedAndForeignPackagesSayWhereReadingEnded) {
  writeHostFile(dir / "a", Bytes(5000, 'a'));
  ASSERT_EQ(build("[file]\nsection=S\nsource=a\n").status, kOk);
  Bytes package = readHostFile(dir / "p.pkg");

  writeHostFile(dir / "cut.pkg", Bytes(package.begin(), package.end() - 3));
  Outcome cut = list("cut.pkg");
  EXPECT_EQ(cut.status, kFailed);
  EXPECT_NE(cut.err.find("end of file in record 1 of 1"), std::string::npos) << cut.err;
  EXPECT_EQ(verify("cut.pkg").status, kFailed);

  Bytes longer = package;
  longer.insert(longer.end(), {9, 9});
  writeHostFile(dir / "longer.pkg", longer);
  Outcome more = list("longer.pkg");
  EXPECT_EQ(more.status, kOk);
  EXPECT_NE(more.err.find("2 bytes after the last record"), std::string::npos) << more.err;

  Bytes other = package;
  other[0] = 3;
  writeHostFile(dir / "v3.pkg", other);
  Outcome v3 = list("v3.pkg");
  EXPECT_EQ(v3.status, kFailed);
  EXPECT_EQ(v3.out, "");
  EXPECT_NE(v3.err.find("format version 3"), std::string::npos) << v3.err;
}

TEST_F(MtapkgTest, VerifyFindsARecordThatExpandsToAnotherSize) {
  writeHostFile(dir / "a", Bytes(300, 'a'));
  ASSERT_EQ(
      build("[file]\nsection=S\nsource=a\n[file]\nsection=S\nsource=a\nstored=plain\n").status,
      kOk);
  Bytes package = readHostFile(dir / "p.pkg");
  EXPECT_EQ(verify().status, kOk);
  // expandedSize is the fourth DWORD from the end of the last record.
  package[package.size() - 20] ^= 1;
  writeHostFile(dir / "p.pkg", package);
  Outcome v = verify();
  EXPECT_EQ(v.status, kFailed);
  EXPECT_NE(v.out.find("record 2 a: expands to 300 bytes, expandedSize is 301"), std::string::npos)
      << v.out;
}

TEST_F(MtapkgTest, ClearErrorsForBadInput) {
  writeHostFile(dir / "a", Bytes{'a'});
  const std::pair<const char*, const char*> cases[] = {
      {"[file]\nsection=S\nsource=missing\n", "m.txt:1: cannot read source file"},
      {"section=S\n", "m.txt:1: key outside a [file] block"},
      {"[file]\nsection=S\nsource=a\nbogus line\n", "m.txt:4: expected key = value"},
      {"[file]\nsection=S\nsource=a\ncolour=red\n", "m.txt:4: unknown key 'colour'"},
      {"[file]\nsection=S\nsource=a\nshared=perhaps\n", "m.txt:4: bad value 'perhaps'"},
      {"[file]\nsection=S\nsource=a\nsection=T\n", "m.txt:4: key 'section' given twice"},
      {"\n[file]\nsource=a\n", "m.txt:2: record has no section"},
      {"[file]\nsection=S\nsource=a\nname=\"open\n", "m.txt:4: unterminated quote"},
      {"[files]\n", "m.txt:1: unknown block"},
  };
  for (auto [manifest, message] : cases) {
    Outcome r = build(manifest);
    EXPECT_EQ(r.status, kError) << manifest;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::ifstream(dir / "p.pkg").good());

  writeText("m.txt", "[file]\nsection=S\nsource=a\n");
  std::ostringstream out, err;
  EXPECT_EQ(buildPackage(dir / "m.txt", dir / "no/such/folder/p.pkg", out, err), kError);
  EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
  EXPECT_EQ(list("absent.pkg").status, kError);
}

TEST_F(MtapkgTest, CommandLineExitStatus) {
  const std::string tool = buildDir() + "/tools/mtapkg/mtapkg";
  writeHostFile(dir / "a", Bytes(10, 'a'));
  writeText("m.txt", "[file]\nsection=S\nsource=a\n");
  auto run = [&](const std::string& args) {
    int status = std::system((tool + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("build '" + (dir / "m.txt") + "' -o '" + (dir / "p.pkg") + "'"), kOk);
  EXPECT_EQ(run("verify '" + (dir / "p.pkg") + "'"), kOk);
  EXPECT_EQ(run("list '" + (dir / "p.pkg") + "'"), kOk);
  EXPECT_EQ(run("frobnicate"), kError);
}

}  // namespace
}  // namespace mtasetup
