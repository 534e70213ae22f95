/*
 * Drives RegistryKey against the test machine's registry and pins when it touches the platform:
 * the first read or write opens the key, a write may also create it, and a key that was not opened
 * is not closed. Reads fill the caller's variable and answer true or false, while the report lines
 * tell an open for reading (AutoOpen) from one for writing (AutoCreate). The fixture's raw helpers
 * use the machine's platform past the fake, so call counts cover only what RegistryKey does.
 */
#include "system/registry_key.h"

#include "system_fixture.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RegistryKeyTest : public SystemTest {
 protected:
  // The base class is built before this member, so machine is ready when the path is made.
  const Text kPath = machine.registryPath() + u"\\Settings";
  // Reads a value behind the logic's back: its type and its size in bytes.
  bool rawValue(const Text& name, uint32_t* type, uint32_t* size) {
    Platform& p = machine.platform();
    RegKey key = 0;
    // Opens without creating, so looking for an absent key leaves it absent.
    if (p.regOpenKeyEx(kHKeyLocalMachine, kPath, 0, kKeyRead, &key) != 0) return false;
    // A null data pointer asks for the type and size alone.
    const int32_t error = p.regQueryValueEx(key, name, type, nullptr, size);
    p.regCloseKey(key);
    return error == 0;
  }
  void putRaw(const Text& name, uint32_t type, const Text& text) {
    Platform& p = machine.platform();
    RegKey key = 0;
    uint32_t disposition = 0;
    ASSERT_EQ(p.regCreateKeyEx(kHKeyLocalMachine, kPath, 0, kKeyAllAccess, &key, &disposition), 0);
    // The size is in bytes and includes the closing NUL: "x" takes (1 + 1) * 2 = 4.
    EXPECT_EQ(p.regSetValueEx(key, name, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                              static_cast<uint32_t>((text.size() + 1) * 2)),
              0);
    p.regCloseKey(key);
  }
};

TEST_F(RegistryKeyTest, AKeyNeverUsedIsNeverOpened) {
  { RegistryKey key(kHKeyLocalMachine, kPath); }
  // The block above has ended, so these zeros cover the destructor as well.
  EXPECT_EQ(fake.calls(Operation::regOpenKeyEx), 0);
  EXPECT_EQ(fake.calls(Operation::regCreateKeyEx), 0);
  EXPECT_EQ(fake.calls(Operation::regCloseKey), 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(RegistryKeyTest, AnEmptyPathIsNeverOpened) {
  RegistryKey key(kHKeyLocalMachine, u"");
  // Start values that differ from empty and zero show that a failing read leaves its output alone.
  Text text = u"kept";
  uint32_t number = 7;
  EXPECT_FALSE(key.queryString(u"A", text));
  EXPECT_FALSE(key.queryNumber(u"A", number));
  EXPECT_FALSE(key.setString(u"A", u"x"));
  EXPECT_FALSE(key.setNumber(u"A", 1));
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(fake.calls(Operation::regOpenKeyEx) + fake.calls(Operation::regCreateKeyEx), 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(RegistryKeyTest, AReadOfAMissingKeyFailsEveryTimeAndCreatesNothing) {
  {
    RegistryKey key(kHKeyLocalMachine, kPath);
    Text text = u"kept";
    EXPECT_FALSE(key.queryString(u"Name", text));
    EXPECT_EQ(text, u"kept");
    uint32_t number = 0;
    EXPECT_FALSE(key.queryNumber(u"Count", number));
  }
  const ReportLine open{0, u"Registry - AutoOpen '" + kPath + u"'"};
  const ReportLine failed{5, u"Registry - Unable to open registry key '" + kPath + u"' - 2"};
  // One pair of lines for each read: a failed open is not remembered, so the second read tries
  // again.
  EXPECT_THAT(log.lines(), ElementsAre(open, failed, open, failed));
  EXPECT_EQ(fake.calls(Operation::regCreateKeyEx), 0);
  EXPECT_EQ(fake.calls(Operation::regCloseKey), 0);
  uint32_t type = 0, size = 0;
  EXPECT_FALSE(rawValue(u"Name", &type, &size));
}

TEST_F(RegistryKeyTest, AWriteCreatesTheKeyOnceAndValuesReadBack) {
  std::vector<uint32_t> access;
  fake.on.regOpenKeyEx = [&](RegKey root, const Text& path, uint32_t options, uint32_t wanted,
                             RegKey* result) {
    // Notes the access asked for, then passes the call on so that the key is really opened.
    access.push_back(wanted);
    EXPECT_EQ(options, 0u);
    return fake.target().regOpenKeyEx(root, path, options, wanted, result);
  };
  {
    RegistryKey key(kHKeyLocalMachine, kPath);
    EXPECT_TRUE(key.setString(u"MTAName", u"mta-1"));
    EXPECT_TRUE(key.setNumber(u"Count", 42));
    EXPECT_TRUE(key.isOpen());
  }
  // Opening is tried before creating, hence the line with error 2 although the write succeeds. The
  // second write finds the key open and adds no line.
  EXPECT_THAT(
      log.lines(),
      ElementsAre(ReportLine{0, u"Registry - AutoCreate '" + kPath + u"'"},
                  ReportLine{5, u"Registry - Unable to open registry key '" + kPath + u"' - 2"},
                  ReportLine{5, u"Registry - Created registry key '" + kPath + u"'"}));
  // The one close comes from the destructor at the end of the block.
  EXPECT_EQ(fake.calls(Operation::regCloseKey), 1);
  log.clear();

  RegistryKey reader(kHKeyLocalMachine, kPath);
  Text text;
  uint32_t number = 0;
  EXPECT_TRUE(reader.queryString(u"mtaname", text));  // names ignore case
  EXPECT_EQ(text, u"mta-1");
  EXPECT_TRUE(reader.queryNumber(u"Count", number));
  EXPECT_EQ(number, 42u);
  // Mistyped reads are false.
  EXPECT_FALSE(reader.queryNumber(u"MTAName", number));
  EXPECT_FALSE(reader.queryString(u"Missing", text));
  // Still the result of the last read that succeeded.
  EXPECT_EQ(text, u"mta-1");
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{0, u"Registry - AutoOpen '" + kPath + u"'"}));
  // One open by the writer and one by the reader, both with full access, even though the reader
  // only reads. Later calls reuse the open key.
  EXPECT_THAT(access, ElementsAre(kKeyAllAccess, kKeyAllAccess));
}

TEST_F(RegistryKeyTest, AnExistingKeyIsOpenedWithoutACreationMessage) {
  // Creates the key past the fake, so this creation is not in the count checked below.
  putRaw(u"Other", kRegSz, u"x");
  RegistryKey key(kHKeyLocalMachine, kPath);
  EXPECT_TRUE(key.setString(u"A", u"b"));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{0, u"Registry - AutoCreate '" + kPath + u"'"}));
  EXPECT_EQ(fake.calls(Operation::regCreateKeyEx), 0);
}

TEST_F(RegistryKeyTest, StringLimitsTypesAndTheStoredSize) {
  // The limit lies between these two: 511 characters and the NUL make 1024 bytes and read back,
  // while 512 and the NUL make 1026, which are stored but not read.
  const Text of511(511, u'x');
  const Text of512(512, u'y');
  {
    RegistryKey key(kHKeyLocalMachine, kPath);
    ASSERT_TRUE(key.setString(u"Fits", of511));
    ASSERT_TRUE(key.setString(u"TooLong", of512));
    ASSERT_TRUE(key.setString(u"Empty", u""));
  }
  putRaw(u"Expand", kRegExpandSz, u"%SystemRoot%\\x");
  uint32_t type = 0, size = 0;
  ASSERT_TRUE(rawValue(u"Empty", &type, &size));
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 2u);  // the NUL alone
  ASSERT_TRUE(rawValue(u"Fits", &type, &size));
  EXPECT_EQ(size, 1024u);

  RegistryKey key(kHKeyLocalMachine, kPath);
  Text text = u"before";
  EXPECT_FALSE(key.queryString(u"TooLong", text));
  EXPECT_EQ(text, u"before");
  EXPECT_TRUE(key.queryString(u"Fits", text));
  EXPECT_EQ(text, of511);
  EXPECT_TRUE(key.queryString(u"Empty", text));
  EXPECT_EQ(text, u"");
  // Another type that fits is copied, but the read is false.
  EXPECT_FALSE(key.queryString(u"Expand", text));
  EXPECT_EQ(text, u"%SystemRoot%\\x");
}

TEST_F(RegistryKeyTest, PlatformFailuresGiveFalse) {
  fake.failAt(Operation::regCreateKeyEx, 1, kErrorAccessDenied);
  // Counts calls of regSetValueEx: the first setString fails before it writes, so its retry is
  // write one and setNumber for B is write two.
  fake.failAt(Operation::regSetValueEx, 2, kErrorRegistryIoFailed);
  RegistryKey key(kHKeyLocalMachine, kPath);
  EXPECT_FALSE(key.setString(u"A", u"1"));
  // The 2 comes from the open that found no key, the 5 from the refused creation.
  EXPECT_THAT(log.texts(kLevelDetail),
              ElementsAre(u"Registry - Unable to open registry key '" + kPath + u"' - 2",
                          u"Registry - unable to create registry key '" + kPath + u"' - 5"));
  log.clear();
  EXPECT_TRUE(key.setString(u"A", u"1"));  // tried again: now created
  EXPECT_FALSE(key.setNumber(u"B", 2));    // the write itself fails, without a message
  EXPECT_TRUE(key.setNumber(u"C", 3));
  // Both lines belong to the retry: the failed open and the creation. The failed write of B adds
  // none.
  EXPECT_EQ(log.texts(kLevelDetail).size(), 2u);
}

}  // namespace
}  // namespace mtasetup
