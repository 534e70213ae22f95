// The unpacker on packages that the package builder made from a manifest.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "package/package_unpacker.h"
#include "package_tool.h"
#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;

class BuilderTest : public UnpackTest {
 protected:
  void SetUp() override {
    UnpackTest::SetUp();
    char pattern[] = "/tmp/unpack-builder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    hostDir = pattern;
    // The builder reaches the build's default machine for what is not a host file: keep
    // that machine inside this test's folder too.
    setenv("MTASETUP_ROOT", (hostDir + "/default-root").c_str(), 1);
    makeDirectory(u"C:\\Program Files\\Common Files\\VORNEX");
    makeDirectory(pathOf("@\\Transfer"));
    makeDirectory(pathOf("@\\App"));
    makeDirectory(pathOf("@\\Work"));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(hostDir, ignored);
    UnpackTest::TearDown();
  }

  void hostFile(const std::string& name, const std::string& bytes) {
    std::ofstream(hostDir + "/" + name, std::ios::binary) << bytes;
  }

  // Builds the manifest's package and puts it on the machine; returns its bytes.
  std::string build(const std::string& manifest) {
    hostFile("manifest.txt", manifest);
    std::ostringstream out, err;
    EXPECT_EQ(mtapkg::buildPackage(hostDir + "/manifest.txt", hostDir + "/p.pkg", out, err),
              mtapkg::kOk)
        << err.str();
    std::ifstream in(hostDir + "/p.pkg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    putFile(package(), bytes);
    return bytes;
  }

  Text package() const { return pathOf("@\\Transfer\\zantor.pkg"); }

  int unpack() {
    PackageUnpacker unpacker(package(), u"zantor");
    unpacker.addSection(u"MTAFILES", pathOf("@\\App"));
    unpacker.addSection(u"MTAWORKING", pathOf("@\\Work"));
    takeLines();
    return unpacker.unpack();
  }

  std::string hostDir;
};

TEST_F(BuilderTest, UnpacksCompressedAndPlainFilesOfTheMappedSections) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "record " + std::to_string(i % 37) + ";\n";
  hostFile("big.txt", big);
  hostFile("util.dll", "plain bytes");
  hostFile("other.txt", std::string(50, 'o'));
  hostFile("skip.txt", "1234567");
  hostFile("w.cfg", "cfg");
  const std::string bytes = build(
      "[file]\nsection = MTAFILES\nsource = big.txt\nversion = 1.0.0.0\n"
      "[file]\nsection = MTAFILES\nsource = util.dll\nversion = 1.0.0.0\nstored = plain\n"
      "shared = yes\n"
      "[file]\nsection = OTHER\nsource = other.txt\nversion = 1.0.0.0\n"
      "[file]\nsection = MTAFILES\nsource = skip.txt\nversion = 1.0.0.0\nkind = 1\n"
      "[file]\nsection = MTAWORKING\nsource = w.cfg\nversion = 1.0.0.0\n");
  ASSERT_LT(bytes.size(), big.size()) << "the big file is stored compressed";

  EXPECT_EQ(unpack(), 1);
  EXPECT_TRUE(fileBytes(pathOf("@\\App\\big.txt")) == big) << "the expanded big file";
  EXPECT_EQ(fileBytes(pathOf("@\\App\\util.dll")), "plain bytes");
  EXPECT_EQ(fileBytes(pathOf("@\\Work\\w.cfg")), "cfg");
  EXPECT_FALSE(exists(pathOf("@\\App\\skip.txt")));
  EXPECT_FALSE(exists(pathOf("@\\App\\~buf0001.tmp")));
  const std::string space =
      "Space requirements for install:  " + std::to_string(big.size() + 11 + 7 + 3) + " bytes";
  EXPECT_THAT(takeLines(), ElementsAre("Initializing file copy using package  " + narrow(package()),
                                       space, "Opening archive log " + narrow(kLogPath),
                                       withFolder("Unpacking - @\\App\\big.txt"),
                                       withFolder("IncrementReferenceCount(@\\App\\util.dll)=2"),
                                       withFolder("Unpacking - @\\App\\util.dll"),
                                       withFolder("Unpacking - @\\Work\\w.cfg")));
  EXPECT_EQ(fileBytes(kLogPath), withFolder("MTAFILES - \"@\\App\\big.txt\"\r\n"
                                            "MTAFILES S \"@\\App\\util.dll\"\r\n"
                                            "MTAWORKING - \"@\\Work\\w.cfg\"\r\n"));
}

TEST_F(BuilderTest, ADamagedPackageKeepsWhatWasPlacedBeforeTheDamage) {
  hostFile("a.txt", "first");
  hostFile("b.txt", "second");
  const std::string bytes = build(
      "[file]\nsection = MTAFILES\nsource = a.txt\nversion = 1.0.0.0\n"
      "[file]\nsection = MTAFILES\nsource = b.txt\nversion = 1.0.0.0\n");
  putFile(package(), bytes.substr(0, bytes.size() - 1));

  EXPECT_EQ(unpack(), 0);
  EXPECT_EQ(fileBytes(pathOf("@\\App\\a.txt")), "first");
  EXPECT_FALSE(exists(pathOf("@\\App\\b.txt")));
  EXPECT_THAT(takeLines(), ElementsAre("Initializing file copy using package  " + narrow(package()),
                                       "Space requirements for install:  5 bytes",
                                       "Opening archive log " + narrow(kLogPath),
                                       withFolder("Unpacking - @\\App\\a.txt"),
                                       "Error - Unable to copy all installation files   "));
  EXPECT_EQ(fileBytes(kLogPath), withFolder("MTAFILES - \"@\\App\\a.txt\"\r\n"));
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
