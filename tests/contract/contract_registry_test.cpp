// Registry contract of the seam (HKEY_LOCAL_MACHINE), as Windows documents it and as
// Wine 8 gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/test_machine.h"

namespace mtasetup {
namespace contract {
namespace {

// Each test has a key of its own, removed at the end: a Windows registry outlives the test.
class RegistryContract : public ::testing::Test {
 protected:
  // Clears what an interrupted earlier run may have left, so that key_ starts without values or
  // sub-keys.
  void SetUp() override {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Widens the test's name unit by unit, which is enough because test names are plain ASCII
    // identifiers.
    testKey_ = u"SOFTWARE\\ContractTest\\" + Text(test.begin(), test.end());
    deleteTree(kHKeyLocalMachine, testKey_);
    uint32_t disposition = 0;
    ASSERT_EQ(platform().regCreateKeyEx(kHKeyLocalMachine, testKey_, kRegOptionNonVolatile,
                                        kKeyAllAccess, &key_, &disposition),
              0);
  }
  void TearDown() override {
    // The handle goes first; deleteTree opens the key again by its path.
    platform().regCloseKey(key_);
    deleteTree(kHKeyLocalMachine, testKey_);
  }
  // Deletes depth first, because regDeleteKey refuses a key that still has sub-keys. Gives false
  // when the key cannot be opened, as for a key that does not exist, or cannot be deleted.
  bool deleteTree(RegKey root, const Text& path) {
    RegKey key = 0;
    if (platform().regOpenKeyEx(root, path, 0, kKeyAllAccess, &key) != 0) return false;
    Text sub;
    // The index stays 0 because each deletion moves the next sub-key to the front. A sub-key that
    // cannot be deleted ends the loop; otherwise index 0 would give the same name for ever.
    while (platform().regEnumKey(key, 0, &sub) == 0 && deleteTree(key, sub)) {
    }
    platform().regCloseKey(key);
    return platform().regDeleteKey(root, path) == 0;
  }

  // Sizes are in bytes and include the terminator: "soon" has 4 units and is stored as (4 + 1) * 2
  // = 10 bytes.
  int32_t setText(RegKey key, const Text& name, const Text& value, uint32_t type = kRegSz) {
    return platform().regSetValueEx(key, name, type,
                                    reinterpret_cast<const uint8_t*>(value.c_str()),
                                    static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t)));
  }

  TestMachine machine;
  RegKey key_ = 0;
  Text testKey_;
};

TEST_F(RegistryContract, NewMachineKnowsCommonFilesFolder) {
  RegKey key = 0;
  ASSERT_EQ(
      platform().regOpenKeyEx(kHKeyLocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion", 0,
                              kKeyRead, &key),
      0);
  char16_t buffer[260] = {};
  // In bytes, not units: 260 units of 2 bytes give 520.
  uint32_t size = sizeof buffer;
  uint32_t type = 0;
  ASSERT_EQ(platform().regQueryValueEx(key, u"CommonFilesDir", &type,
                                       reinterpret_cast<uint8_t*>(buffer), &size),
            0);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(Text(buffer), u"C:\\Program Files\\Common Files");
  EXPECT_EQ(platform().regCloseKey(key), 0);
}

TEST_F(RegistryContract, OpenAndCreateFindKeysWithoutRegardToCase) {
  RegKey key = 0;
  EXPECT_EQ(platform().regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE\\NoSuchKey", 0, kKeyRead, &key),
            static_cast<int32_t>(kErrorFileNotFound));
  uint32_t disposition = 0;
  // Makes both missing levels in one call.
  ASSERT_EQ(platform().regCreateKeyEx(kHKeyLocalMachine, testKey_ + u"\\Deep\\Er", 0, kKeyAllAccess,
                                      &key, &disposition),
            0);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  EXPECT_EQ(platform().regCloseKey(key), 0);
  // The path spells out this test's name, from which SetUp builds testKey_. If the test is
  // renamed, this string must follow, or the call makes a new key that TearDown does not remove.
  ASSERT_EQ(platform().regCreateKeyEx(
                kHKeyLocalMachine,
                u"software\\CONTRACTTEST\\OpenAndCreateFindKeysWithoutRegardToCase\\deep\\ER", 0,
                kKeyAllAccess, &key, &disposition),
            0);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  EXPECT_EQ(platform().regCloseKey(key), 0);
  ASSERT_EQ(platform().regOpenKeyEx(key_, u"DEEP", 0, kKeyRead, &key), 0);
  Text name;
  EXPECT_EQ(platform().regEnumKey(key, 0, &name), 0);
  EXPECT_EQ(name, u"Er");  // the case of creation
  // One sub-key only: the second create, with its other spelling, added nothing beside "Er".
  EXPECT_EQ(platform().regEnumKey(key, 1, &name), static_cast<int32_t>(kErrorNoMoreItems));
  EXPECT_EQ(platform().regCloseKey(key), 0);
}

TEST_F(RegistryContract, QueryGivesMoreDataWithTheSizeNeeded) {
  // Strings are stored with their terminator: 511 units fill 1,024 bytes exactly.
  struct Case {
    size_t units;
    int32_t result;
    uint32_t size;
  };
  // The terminator decides: (511 + 1) * 2 = 1024 bytes just fit the buffer, while (512 + 1) * 2 =
  // 1026 do not. The failing call must still report the type and the size needed.
  const Case cases[] = {{511, 0, 1024}, {512, static_cast<int32_t>(kErrorMoreData), 1026}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    ASSERT_EQ(setText(key_, u"Long", Text(c.units, u'x')), 0);
    uint8_t buffer[1024];
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    EXPECT_EQ(platform().regQueryValueEx(key_, u"Long", &type, buffer, &size), c.result);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, kRegSz);
  }
  // The value still holds the 512 units of the last case. With no buffer the call succeeds and
  // gives the 1026 bytes instead of reporting more data, even though the size passed in is 0.
  uint32_t size = 0;
  EXPECT_EQ(platform().regQueryValueEx(key_, u"long", nullptr, nullptr, &size), 0);  // size only
  EXPECT_EQ(size, 1026u);
}

TEST_F(RegistryContract, ValuesKeepTypeAndDataAndMatchNamesInAnyCase) {
  const uint32_t dword = 0x12345678;
  const uint8_t binary[] = {0, 1, 2, 0xFF};
  // The literal's own terminator is the second zero that ends the list: "one" and "two" with a
  // zero each, plus that one, make 9 units or 18 bytes.
  const char16_t multi[] = u"one\0two\0";
  struct Case {
    const char16_t* name;
    uint32_t type;
    const void* data;
    uint32_t size;
  };
  // Text sizes count the terminator: "hello" is (5 + 1) * 2 = 12 bytes and "%SystemRoot%" is (12 +
  // 1) * 2 = 26.
  const Case cases[] = {
      {u"Text", kRegSz, u"hello", 12},
      {u"Expand", kRegExpandSz, u"%SystemRoot%", 26},
      {u"Number", kRegDword, &dword, 4},
      {u"Blob", kRegBinary, binary, 4},
      {u"List", kRegMultiSz, multi, sizeof multi},
  };
  for (const Case& c : cases)
    ASSERT_EQ(
        platform().regSetValueEx(key_, c.name, c.type, static_cast<const uint8_t*>(c.data), c.size),
        0);
  for (const Case& c : cases) {
    Text other(c.name);
    SCOPED_TRACE(std::string(other.begin(), other.end()));
    // Turns a to z into capitals and leaves other units alone, so "Blob" is written under that
    // name and read as "BLOB".
    for (char16_t& u : other) u = (u >= u'a' && u <= u'z') ? u - 32 : u;
    uint8_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    ASSERT_EQ(platform().regQueryValueEx(key_, other, &type, buffer, &size), 0);
    EXPECT_EQ(type, c.type);
    // Must hold before the comparison below, which reads c.size bytes of the buffer.
    ASSERT_EQ(size, c.size);
    EXPECT_EQ(std::memcmp(buffer, c.data, c.size), 0);
  }
  uint32_t size = 64;
  uint8_t buffer[64];
  EXPECT_EQ(platform().regQueryValueEx(key_, u"Missing", nullptr, buffer, &size),
            static_cast<int32_t>(kErrorFileNotFound));

  // Enumeration gives each value once, under the case of its first name. Its order is not
  // part of the contract: Windows gives the order of creation, Wine the order of names.
  ASSERT_EQ(setText(key_, u"TEXT", u"again"), 0);
  std::vector<Text> names;
  Text name;
  uint32_t type = 0;
  std::string data;
  for (uint32_t i = 0; platform().regEnumValue(key_, i, &name, &type, &data) == 0; ++i)
    names.push_back(name);
  std::sort(names.begin(), names.end());
  // Five names although six writes were made: writing "TEXT" replaced the data of "Text" and kept
  // the first spelling.
  EXPECT_EQ(names, (std::vector<Text>{u"Blob", u"Expand", u"List", u"Number", u"Text"}));
}

TEST_F(RegistryContract, DeletingValuesAndKeys) {
  ASSERT_EQ(setText(key_, u"Gone", u"soon"), 0);
  EXPECT_EQ(platform().regDeleteValue(key_, u"GONE"), 0);
  EXPECT_EQ(platform().regDeleteValue(key_, u"Gone"), static_cast<int32_t>(kErrorFileNotFound));
  uint32_t size = 0;
  EXPECT_EQ(platform().regQueryValueEx(key_, u"Gone", nullptr, nullptr, &size),
            static_cast<int32_t>(kErrorFileNotFound));

  RegKey child = 0;
  // Passes null for the disposition, which a caller may leave out.
  ASSERT_EQ(platform().regCreateKeyEx(key_, u"Parent\\Child", 0, kKeyAllAccess, &child, nullptr),
            0);
  ASSERT_EQ(setText(child, u"V", u"v"), 0);
  EXPECT_EQ(platform().regCloseKey(child), 0);
  // A key with a sub-key is refused. The child goes in the next step although it still holds the
  // value "V": values do not stop a deletion.
  EXPECT_EQ(platform().regDeleteKey(key_, u"Parent"), static_cast<int32_t>(kErrorAccessDenied));
  EXPECT_EQ(platform().regDeleteKey(key_, u"parent\\child"), 0);
  EXPECT_EQ(platform().regDeleteKey(key_, u"Parent"), 0);
  EXPECT_EQ(platform().regOpenKeyEx(key_, u"Parent", 0, kKeyRead, &child),
            static_cast<int32_t>(kErrorFileNotFound));
  EXPECT_EQ(platform().regDeleteKey(key_, u"Parent"), static_cast<int32_t>(kErrorFileNotFound));
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
