#include "package/shared_counts.h"

#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;

class SharedCountsTest : public UnpackTest {
 protected:
  Text present;
  Text absent;
  void SetUp() override {
    UnpackTest::SetUp();
    present = pathOf("@\\App\\present.dll");
    absent = pathOf("@\\App\\absent.dll");
    makeDirectory(pathOf("@\\App"));
    putFile(present, "dll");
  }
};

TEST_F(SharedCountsTest, AFileWithoutCountStartsAtTwoWhenItExistsAndOneOtherwise) {
  EXPECT_EQ(IncrementReferenceCount(present), 2);
  EXPECT_EQ(IncrementReferenceCount(absent), 1);
  EXPECT_EQ(count(present), 2u);
  EXPECT_EQ(count(absent), 1u);
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("IncrementReferenceCount(@\\App\\present.dll)=2"),
                          withFolder("IncrementReferenceCount(@\\App\\absent.dll)=1")));
}

TEST_F(SharedCountsTest, CountsMoveByOneAndReportTheNewCount) {
  setCount(present, 5);
  EXPECT_EQ(IncrementReferenceCount(present), 6);
  EXPECT_EQ(count(present), 6u);
  setCount(present, 5);
  EXPECT_EQ(DecrementReferenceCount(present), 4);
  EXPECT_EQ(count(present), 4u);
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("IncrementReferenceCount(@\\App\\present.dll)=6"),
                          withFolder("DecrementReferenceCount(@\\App\\present.dll)=4")));
}

TEST_F(SharedCountsTest, ADecrementWithoutCountWritesNothing) {
  EXPECT_EQ(DecrementReferenceCount(present), -1);
  EXPECT_EQ(count(present), std::nullopt);
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("DecrementReferenceCount(@\\App\\present.dll)=-1")));
}

TEST_F(SharedCountsTest, CountsWrapThroughZeroAndKeepTheirValue) {
  setCount(present, 1);
  EXPECT_EQ(DecrementReferenceCount(present), 0);
  EXPECT_EQ(count(present), 0u);
  EXPECT_EQ(DecrementReferenceCount(present), -1);
  EXPECT_EQ(count(present), 0xFFFFFFFFu);
  EXPECT_EQ(IncrementReferenceCount(present), 0);
  EXPECT_EQ(count(present), 0u);
  EXPECT_TRUE(exists(present));
  EXPECT_THAT(takeLines(),
              ElementsAre(withFolder("DecrementReferenceCount(@\\App\\present.dll)=0"),
                          withFolder("DecrementReferenceCount(@\\App\\present.dll)=-1"),
                          withFolder("IncrementReferenceCount(@\\App\\present.dll)=0")));
}

TEST_F(SharedCountsTest, AStringValueIsNoCountAndIsReplaced) {
  setStringValue(present, u"7");
  setStringValue(absent, u"7");
  EXPECT_EQ(DecrementReferenceCount(present), -1);
  EXPECT_EQ(IncrementReferenceCount(present), 2);
  EXPECT_EQ(IncrementReferenceCount(absent), 1);
  EXPECT_EQ(count(present), 2u);
  EXPECT_EQ(count(absent), 1u);
}

TEST_F(SharedCountsTest, PathsDifferingInCaseShareOneCount) {
  Text upper = present;
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
  setCount(upper, 3);
  EXPECT_EQ(IncrementReferenceCount(present), 4);
  Text lower = present;
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? c + 32 : c;
  EXPECT_EQ(DecrementReferenceCount(lower), 3);
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
