// The package builder and its list, verify, extract and diff commands, read back by the
// system's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "package/zip_file.h"
#include "package_tool.h"
#include "platform/common/sha256.h"
#include "platform/common/szdd.h"
#include "platform/fake/fake_platform.h"
#include "support/memory_files.h"
#include "test_files.h"
#include "text.h"

namespace mtasetup {
namespace {

using namespace mtapkg;

// Runs the package tool's functions in a scratch folder and checks the status, both output streams
// and the files they leave. The fixture's command helpers each wrap one command and return an
// Outcome. Packages come from build and buildFrom, or from writePackage where a test chooses its
// records freely; readBack parses the bytes without the tool's own list and verify. kOk means
// success, kFailed that a package was found damaged, different or not fully extracted, kError that
// the command could not do its work. Only the last test starts the built program itself.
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
    // Uses the fixed names m.txt and p.pkg, so another build in the same test writes over the
    // manifest and, if it succeeds, the package. Tests that compare packages name their files
    // through buildFrom.
    writeText("m.txt", manifest);
    std::ostringstream out, err;
    int status = buildPackage(dir / "m.txt", dir / "p.pkg", out, err);
    return {status, out.str(), err.str()};
  }
  Outcome buildFrom(const std::string& input, const std::string& package, unsigned jobs,
                    const std::string& defaults = "") {
    std::ostringstream out, err;
    BuildOptions options;
    options.jobs = jobs;
    // An empty name has to stay empty, meaning no defaults file; joined to the scratch folder it
    // would name the folder itself.
    options.defaultsPath = defaults.empty() ? "" : dir / defaults;
    int status = buildPackage(dir / input, dir / package, options, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome extract(const std::string& package, const std::string& into,
                  const ExtractOptions& options = {}) {
    std::ostringstream out, err;
    int status = extractPackage(dir / package, dir / into, options, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome diff(const std::string& before, const std::string& after, bool json = false) {
    std::ostringstream out, err;
    int status = diffPackages(dir / before, dir / after, json, out, err);
    return {status, out.str(), err.str()};
  }
  // Every file below a folder, by its path there.
  std::map<std::string, Bytes> treeOf(const std::string& name) {
    std::map<std::string, Bytes> tree;
    const std::filesystem::path top = dir / name;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      const std::string path = e.path().lexically_relative(top).string();
      // The link test has to come first, since is_directory follows a link and would take a link
      // to a folder for a folder. The marks @ and / keep links and folders apart from empty files,
      // which also map to no bytes.
      if (e.is_symlink())
        tree[path + "@"] = {};
      else if (e.is_directory())
        tree[path + "/"] = {};
      else
        tree[path] = readHostFile(e.path());
    }
    return tree;
  }
  void makeFolders(const std::string& path) { std::filesystem::create_directories(dir / path); }
  // A package of the given records, written as the builder writes them.
  void writePackage(const std::string& name, std::vector<CZIPFile>& records) {
    // Uses Archive directly and not the builder, so a test can store names that extract must
    // refuse. The header is the WORD 2 and the record count as a WORD; the records follow.
    MemoryFiles machine;
    {
      ScopedPlatform use(machine);
      Handle h = machine.createFile(u"p", kGenericWrite, 0, kCreateAlways, 0);
      {
        Archive archive(h, Archive::Store);
        archive.writeWord(2);
        archive.writeWord(uint16_t(records.size()));
        for (CZIPFile& r : records) r.serialize(archive);
        archive.flush();
      }
      machine.closeHandle(h);
    }
    writeHostFile(dir / name, machine.file(u"p"));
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
    MemoryFiles machine;
    ScopedPlatform use(machine);
    machine.file(u"p") = package;
    Handle h = machine.createFile(u"p", kGenericRead, 0, kOpenExisting, 0);
    std::vector<CZIPFile> records;
    Archive archive(h, Archive::Load);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A package that is
    // cut short leaves this function through the archive's exception.
    EXPECT_EQ(archive.readWord(), 2);
    CZIPFile record;
    for (uint16_t n = archive.readWord(); n > 0; --n) {
      // One record object serves the whole package: reset drops the data of the record before, and
      // push_back copies the result out before the next turn.
      record.reset();
      record.serialize(archive);
      records.push_back(record);
    }
    return records;
  }

  ScratchDir dir;
};

// The first record leaves name, version, kind, overwrite and storage to the builder, which takes
// them from the source or its defaults. The second sets them itself, with spaces around a key, a
// quoted UTF-8 name and a number given as unsigned hex.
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
  Outcome r;
  {
    // A wrapper with an address of its own is installed, so that the comparison below notices a
    // builder that leaves the default platform in place of its caller's.
    PlatformWrapper installed(defaultPlatform());
    ScopedPlatform use(installed);
    r = build(kTwoRecords);
    EXPECT_EQ(&platform(), &installed);
  }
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
  // 0xFFFFFFFF in the manifest and -1 here are the same 32 bits; the field is signed.
  EXPECT_EQ(std::vector<int32_t>(
                {b.recordKind, b.checkVersion, b.overwriteMode, b.shared, b.extraNumber}),
            std::vector<int32_t>({1, 0, KeepExisting, 0, -1}));

  // Every text in the UTF-16 form: the first text follows the first record's data.
  const size_t firstText = 4 + 2 + records[0].fileData.size();
  // In firstText the 4 stands for the header's two WORDs and the 2 for the record's data count.
  // This holds only while the stored data is shorter than 0xFFFF bytes; a larger count would take
  // 6.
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
  // rfind from position 0 tests the beginning of the line. The numbers are kind 1, check-version
  // 0, overwrite 2 for keep, and shared 0; an empty text is listed as two quotes.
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

  // Three bytes less leave the last number of the only record incomplete, so list names record 1
  // of 1.
  writeHostFile(dir / "cut.pkg", Bytes(package.begin(), package.end() - 3));
  Outcome cut = list("cut.pkg");
  EXPECT_EQ(cut.status, kFailed);
  EXPECT_NE(cut.err.find("end of file in record 1 of 1"), std::string::npos) << cut.err;
  EXPECT_EQ(verify("cut.pkg").status, kFailed);

  Bytes longer = package;
  longer.insert(longer.end(), {9, 9});
  writeHostFile(dir / "longer.pkg", longer);
  Outcome more = list("longer.pkg");
  // Trailing bytes are worth a message but no failure, as the record itself is whole.
  EXPECT_EQ(more.status, kOk);
  EXPECT_NE(more.err.find("2 bytes after the last record"), std::string::npos) << more.err;

  Bytes other = package;
  // The first byte is the low half of the format version, so 2 becomes 3. Nothing may be listed
  // then, as the layout of the rest cannot be relied on.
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
  // 300 is 0x12C; flipping the lowest bit of its low byte gives 0x12D, 301. The package still
  // parses to its end, so only a comparison with the size of the data can find this.
  writeHostFile(dir / "p.pkg", package);
  Outcome v = verify();
  EXPECT_EQ(v.status, kFailed);
  EXPECT_NE(v.out.find("record 2 a: expands to 300 bytes, expandedSize is 301"), std::string::npos)
      << v.out;
}

TEST_F(MtapkgTest, ClearErrorsForBadInput) {
  writeHostFile(dir / "a", Bytes{'a'});
  // A mistake on a line is reported with that line's number. A fault of the record as a whole,
  // such as a missing section or an unreadable source, carries the number of its [file] line,
  // which is 2 where a blank line comes first.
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
  // A package that cannot be opened gives kError, while a damaged one gives kFailed.
  EXPECT_EQ(list("absent.pkg").status, kError);
}

// A file of more than one piece of the coder, so that threads share it.
Bytes largeFile() {
  Bytes text = readHostFile(sourceDir() + "/src/platform/platform.h");
  // Random bytes first, then the text of platform.h over and over, cut to 2,700,001 bytes: one
  // stretch that hardly compresses and one that compresses well.
  Bytes data = randomBytes(1200000, 3);
  while (data.size() < 2700001) data.insert(data.end(), text.begin(), text.end());
  data.resize(2700001);
  return data;
}

TEST_F(MtapkgTest, FolderTreeGivesTheSameBytesWhateverTheJobsAndExtractsToItself) {
  makeFolders("tree/MTAFILES");
  makeFolders("tree/MTAWORKING");
  const Bytes large = largeFile();
  writeHostFile(dir / "tree/MTAFILES/zantor.exe",
                readHostFile(sourceDir() + "/tests/package/fixtures/version64.exe"));
  writeHostFile(dir / "tree/MTAFILES/x400.dll", large);
  writeText("tree/MTAFILES/caf\xC3\xA9.txt", "notes\r\n");
  writeText("tree/MTAWORKING/mta.ini", "[mta]\nname=one\n");
  writeText("tree/MTAWORKING/empty.dat", "");
  // Later blocks win over earlier ones, key by key. mta.ini gets check-version yes from the first
  // block, keep and plain from the third and check-version no from the last, so its flags end as
  // 0, keep, 0.
  writeText("d.txt",
            "[*]\ncheck-version = yes\n"
            "[*.dll]\nshared = yes\n"
            "[MTAWORKING/*.ini]\noverwrite = keep\nstored = plain\n"
            "[MTAWORKING/*]\ncheck-version = no\n");

  Outcome one = buildFrom("tree", "j1.pkg", 1, "d.txt");
  ASSERT_EQ(one.status, kOk) << one.err;
  EXPECT_EQ(one.err, "");
  // The build with one job is the reference. The number of threads must not show in the package,
  // neither against that build nor between two runs with four jobs.
  ASSERT_EQ(buildFrom("tree", "j4.pkg", 4, "d.txt").status, kOk);
  ASSERT_EQ(buildFrom("tree", "again.pkg", 4, "d.txt").status, kOk);
  const Bytes package = readHostFile(dir / "j1.pkg");
  EXPECT_EQ(readHostFile(dir / "j4.pkg"), package);
  EXPECT_EQ(readHostFile(dir / "again.pkg"), package);

  // Sections and files in the byte order of their names; the defaults by pattern.
  std::vector<CZIPFile> records = readBack(package);
  ASSERT_EQ(records.size(), 5u);
  std::vector<std::string> names;
  for (const CZIPFile& r : records)
    names.push_back(toUtf8(r.fileInfo.section) + "/" + toUtf8(r.fileInfo.fileName));
  EXPECT_EQ(names, std::vector<std::string>({"MTAFILES/caf\xC3\xA9.txt", "MTAFILES/x400.dll",
                                             "MTAFILES/zantor.exe", "MTAWORKING/empty.dat",
                                             "MTAWORKING/mta.ini"}));
  auto flags = [&](int i) {
    const CFileInfo& f = records[size_t(i)].fileInfo;
    return std::vector<int32_t>({f.checkVersion, f.overwriteMode, f.shared});
  };
  EXPECT_EQ(flags(0), std::vector<int32_t>({1, 3, 0}));
  EXPECT_EQ(flags(1), std::vector<int32_t>({1, 3, 1}));
  EXPECT_EQ(flags(4), std::vector<int32_t>({0, KeepExisting, 0}));
  EXPECT_EQ(records[2].fileInfo.fileVersion, u"1.2.3.65535");
  EXPECT_EQ(records[4].fileData,
            Bytes({'[', 'm', 't', 'a', ']', '\n', 'n', 'a', 'm', 'e', '=', 'o', 'n', 'e', '\n'}));
  Bytes expanded;
  ASSERT_TRUE(szdd::expandAll(records[1].fileData.data(), records[1].fileData.size(), &expanded));
  EXPECT_EQ(expanded, large);
  // Coding the pieces in threads must give what one call of compress gives. The 'l' is the last
  // letter of x400.dll, which the SZDD header keeps.
  EXPECT_EQ(records[1].fileData, szdd::compress(large.data(), large.size(), 'l'));

  Outcome x = extract("j1.pkg", "out");
  ASSERT_EQ(x.status, kOk) << x.err;
  // This covers the folders, the empty file and the UTF-8 name as well as the contents.
  EXPECT_EQ(treeOf("out"), treeOf("tree"));
  Outcome same = diff("j1.pkg", "j4.pkg");
  EXPECT_EQ(same.status, kOk);
  EXPECT_EQ(same.out, "");
}

TEST_F(MtapkgTest, FolderBuildRefusesWhatIsNoRecord) {
  writeText("a", "a");
  writeText("m.txt", "[file]\nsection=S\nsource=a\n");
  const struct {
    const char* file;      // made below tree/
    const char* defaults;  // the defaults file, if any
    const char* message;
  } cases[] = {
      {"loose.txt", nullptr, "tree/loose.txt: not a folder"},
      {"S/sub/inner.txt", nullptr, "tree/S/sub: not a file"},
      {"S/a\\b", nullptr, "cannot be a record: a '\\' in the name"},
      {"S/a", "shared = yes\n", "d.txt:1: key outside a [PATTERN] block"},
      {"S/a", "[*]\nname = b\n", "d.txt:2: 'name' comes from the folder tree"},
      {"S/a", "[*]\ncolour = red\n", "d.txt:2: unknown key 'colour'"},
      {"S/a", "[*]\nstored = zip\n", "d.txt:2: bad value 'zip' for stored"},
  };
  for (const auto& c : cases) {
    // Removes the file of the case before; left in place, it could fail the build first and hide
    // the message looked for here.
    std::filesystem::remove_all(dir / "tree");
    const std::string path = dir / ("tree/" + std::string(c.file));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeHostFile(path, Bytes{'x'});
    if (c.defaults != nullptr) writeText("d.txt", c.defaults);
    Outcome r = buildFrom("tree", "p.pkg", 2, c.defaults != nullptr ? "d.txt" : "");
    EXPECT_EQ(r.status, kError) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::ifstream(dir / "p.pkg").good());
  // d.txt still holds the last bad case, yet the message must be about the option, as a manifest
  // gives its settings itself.
  Outcome r = buildFrom("m.txt", "p.pkg", 2, "d.txt");
  EXPECT_EQ(r.status, kError);
  EXPECT_NE(r.err.find("--defaults is for a build from a folder"), std::string::npos) << r.err;
}

// Records pair without regard to case or order: CASE.TXT meets case.txt and only its name differs,
// while keep.txt in T has moved to the front and counts as unchanged. S and T both hold a
// keep.txt, so the name alone could not pair them.
TEST_F(MtapkgTest, DiffPairsRecordsBySectionAndName) {
  writeText("a", "a");
  writeText("b", "bb");
  writeText("old.txt",
            "[file]\nsection=S\nsource=a\nname=keep.txt\nversion=1.0\n"
            "[file]\nsection=S\nsource=a\nname=CASE.TXT\n"
            "[file]\nsection=S\nsource=a\nname=gone.txt\n"
            "[file]\nsection=T\nsource=a\nname=keep.txt\n");
  writeText("new.txt",
            "[file]\nsection=T\nsource=a\nname=keep.txt\n"
            "[file]\nsection=S\nsource=b\nname=keep.txt\nversion=1.1\nshared=yes\n"
            "[file]\nsection=S\nsource=a\nname=case.txt\n"
            "[file]\nsection=s\nsource=a\nname=new.txt\nstored=plain\n");
  ASSERT_EQ(buildFrom("old.txt", "old.pkg", 2).status, kOk);
  ASSERT_EQ(buildFrom("new.txt", "new.pkg", 2).status, kOk);
  // The digests are of the expanded content and not of the stored bytes: the record is SZDD, but
  // its digest is that of the single letter a. The table shows the first 12 digits, JSON the whole
  // digest.
  const std::string a = sha256Hex(reinterpret_cast<const uint8_t*>("a"), 1);
  const std::string b = sha256Hex(reinterpret_cast<const uint8_t*>("bb"), 2);

  Outcome table = diff("old.pkg", "new.pkg");
  EXPECT_EQ(table.status, kFailed);
  EXPECT_EQ(table.out,
            "changed  S CASE.TXT name CASE.TXT -> case.txt\n"
            "removed  S gone.txt version \"\", size 1, kind 0, check-version 0, overwrite 3, "
            "shared 0, stored szdd, sha256 " +
                a.substr(0, 12) +
                "\n"
                "changed  S keep.txt version 1.0 -> 1.1, size 1 -> 2, shared 0 -> 1, sha256 " +
                a.substr(0, 12) + " -> " + b.substr(0, 12) +
                "\n"
                "added    s new.txt version \"\", size 1, kind 0, check-version 0, overwrite 3, "
                "shared 0, stored plain, sha256 " +
                a.substr(0, 12) +
                "\n"
                "1 added, 1 removed, 2 changed\n");

  Outcome json = diff("old.pkg", "new.pkg", true);
  EXPECT_EQ(json.status, kFailed);
  EXPECT_NE(json.out.find("\"added\": [\n    {\"section\": \"s\", \"name\": \"new.txt\", "
                          "\"version\": \"\", \"size\": 1, \"kind\": 0, \"check-version\": 0, "
                          "\"overwrite\": 3, \"shared\": 0, \"stored\": \"plain\", \"sha256\": \"" +
                          a + "\"}\n  ]"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("{\"section\": \"S\", \"name\": \"keep.txt\", \"changes\": "
                    "{\"version\": {\"old\": \"1.0\", \"new\": \"1.1\"}, \"size\": {\"old\": 1, "
                    "\"new\": 2}, \"shared\": {\"old\": 0, \"new\": 1}, \"sha256\": {\"old\": \"" +
                    a + "\", \"new\": \"" + b + "\"}}}"),
      std::string::npos)
      << json.out;

  // When nothing differs, JSON still has its three lists, empty, whereas the table has no output.
  Outcome self = diff("new.pkg", "new.pkg", true);
  EXPECT_EQ(self.status, kOk);
  EXPECT_NE(self.out.find("\"added\": [],\n  \"removed\": [],\n  \"changed\": []"),
            std::string::npos)
      << self.out;
  const Bytes whole = readHostFile(dir / "new.pkg");
  writeHostFile(dir / "cut.pkg", Bytes(whole.begin(), whole.end() - 1));
  // A difference already takes kFailed, so a package that cannot be read to its end has to give
  // kError here, although list answers kFailed for such a package.
  EXPECT_EQ(diff("old.pkg", "cut.pkg").status, kError);
}

TEST_F(MtapkgTest, ExtractNeverWritesOutsideItsFolder) {
  makeFolders("outside");
  makeFolders("out");
  // A link that already waits in the target folder. Section L would be written through it into
  // outside, though neither the section nor the name looks odd.
  std::filesystem::create_directory_symlink(dir / "outside", dir / "out/L");
  const struct {
    std::u16string section, name;
    const char* why;  // null: extracted
  } cases[] = {
      {u"S", u"plain.txt", nullptr},
      {u"S", u"sub\\inner.txt", nullptr},
      {u"S", u"..\\evil", "dots in the name"},
      {u"S", u"../evil", "dots"},
      {u"S", u"sub\\..\\..\\evil", "dots"},
      {u"S", u". .", "dots"},
      {u"S", u"\\evil", "absolute"},
      {u"S", u"/tmp/evil", "absolute"},
      {u"S", u"C:evil", "drive letter"},
      {u"S", u"C:\\evil", "drive letter"},
      {u"S", u"sub\\", "empty path element"},
      {u"S", u"", "empty name"},
      {u"S", u"a\u0001b", "control character"},
      {u"..", u"evil", "dots in the section"},
      {u"S\\..", u"evil", "separator in the section"},
      {u"", u"evil", "empty section"},
      {u"L", u"evil", "is a link"},
  };
  std::vector<CZIPFile> records;
  // Data and size agree in each record, so a refusal can only come from the place it would be
  // written to. One package holds all the cases, so a refused record must not end the extraction.
  for (const auto& c : cases) {
    records.emplace_back();
    records.back().fileInfo.section = c.section;
    records.back().fileInfo.fileName = c.name;
    records.back().fileData = {'x'};
    records.back().fileInfo.expandedSize = 1;
  }
  writePackage("p.pkg", records);
  Outcome x = extract("p.pkg", "out");
  EXPECT_EQ(x.status, kFailed);
  for (const auto& c : cases) {
    if (c.why == nullptr) continue;
    SCOPED_TRACE(toUtf8(c.name));
    EXPECT_NE(x.err.find(c.why), std::string::npos) << x.err;
  }
  EXPECT_NE(x.err.find("15 records not extracted"), std::string::npos) << x.err;
  // Compares the whole scratch folder and not just out, so a file that landed beside it would
  // show. outside is still empty, L is still a link, and the backslash in sub\inner.txt has become
  // a folder.
  EXPECT_EQ(treeOf(""), (std::map<std::string, Bytes>{{"outside/", {}},
                                                      {"out/", {}},
                                                      {"out/L@", {}},
                                                      {"out/S/", {}},
                                                      {"out/S/plain.txt", {'x'}},
                                                      {"out/S/sub/", {}},
                                                      {"out/S/sub/inner.txt", {'x'}},
                                                      {"p.pkg", readHostFile(dir / "p.pkg")}}));
}

TEST_F(MtapkgTest, ExtractOfADamagedPackageFailsAndSaysWhy) {
  writeHostFile(dir / "a", Bytes(300, 'a'));
  writeText("m.txt", "[file]\nsection=S\nsource=a\n[file]\nsection=T\nsource=a\nname=b\n");
  ASSERT_EQ(buildFrom("m.txt", "p.pkg", 2).status, kOk);
  const Bytes package = readHostFile(dir / "p.pkg");

  writeHostFile(dir / "cut.pkg", Bytes(package.begin(), package.end() - 3));
  Outcome cut = extract("cut.pkg", "cut");
  EXPECT_EQ(cut.status, kFailed);
  EXPECT_NE(cut.err.find("end of file in record 2 of 2"), std::string::npos) << cut.err;
  // The first record was complete and stays; of the second there is not even its folder T.
  EXPECT_EQ(treeOf("cut"), (std::map<std::string, Bytes>{{"S/", {}}, {"S/a", Bytes(300, 'a')}}));

  // expandedSize of the last record one more than its data gives.
  Bytes bad = package;
  bad[bad.size() - 20] ^= 1;
  writeHostFile(dir / "bad.pkg", bad);
  Outcome size = extract("bad.pkg", "bad");
  EXPECT_EQ(size.status, kFailed);
  EXPECT_NE(size.err.find("record 2 T/b: expands to 300 bytes, expandedSize is 301; not written"),
            std::string::npos)
      << size.err;
  // A record of the wrong size must leave nothing on disk, so T is missing here too, while the
  // sound record before it is kept.
  EXPECT_EQ(treeOf("bad"), (std::map<std::string, Bytes>{{"S/", {}}, {"S/a", Bytes(300, 'a')}}));

  ExtractOptions listing;
  listing.listOnly = true;
  listing.sections = {"T"};
  Outcome l = extract("p.pkg", "listed", listing);
  EXPECT_EQ(l.status, kOk) << l.err;
  // The totals count the chosen section alone: one of the two files, at its expanded size.
  EXPECT_EQ(l.out, "       300  T/b\nmtapkg: 1 files, 300 bytes\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "listed"));
  listing.sections = {"U"};
  Outcome none = extract("p.pkg", "listed", listing);
  // A section that matches no record is a failure and not an empty success, so a mistyped name
  // shows.
  EXPECT_EQ(none.status, kFailed);
  EXPECT_NE(none.err.find("no record of section U"), std::string::npos) << none.err;
  EXPECT_EQ(extract("absent.pkg", "x").status, kError);
}

TEST_F(MtapkgTest, CommandLineExitStatus) {
  const std::string tool = buildDir() + "/tools/mtapkg/mtapkg";
  writeHostFile(dir / "a", Bytes(10, 'a'));
  writeText("m.txt", "[file]\nsection=S\nsource=a\n");
  auto run = [&](const std::string& args) {
    // The shell splits this line, which is why the paths below stand in single quotes. If the
    // command did not exit normally, the lambda gives -1 in place of an exit status.
    int status = std::system((tool + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("build '" + (dir / "m.txt") + "' -o '" + (dir / "p.pkg") + "'"), kOk);
  EXPECT_EQ(run("verify '" + (dir / "p.pkg") + "'"), kOk);
  EXPECT_EQ(run("list '" + (dir / "p.pkg") + "'"), kOk);
  // Options may stand before or after the input. The same manifest built with three jobs must give
  // a package that diff finds equal to the first.
  EXPECT_EQ(run("build -j 3 -o '" + (dir / "q.pkg") + "' '" + (dir / "m.txt") + "'"), kOk);
  EXPECT_EQ(run("diff '" + (dir / "p.pkg") + "' '" + (dir / "q.pkg") + "'"), kOk);
  EXPECT_EQ(run("extract --list-only '" + (dir / "p.pkg") + "' '" + (dir / "x") + "'"), kOk);
  // Zero jobs and, below, an option without its value are errors of use and give kError.
  EXPECT_EQ(run("build -j0 '" + (dir / "m.txt") + "' -o '" + (dir / "r.pkg") + "'"), kError);
  EXPECT_EQ(run("extract '" + (dir / "p.pkg") + "' --section"), kError);
  EXPECT_EQ(run("--help"), kOk);
  EXPECT_EQ(run("frobnicate"), kError);
}

}  // namespace
}  // namespace mtasetup
