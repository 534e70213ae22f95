#include "package/shared_counts.h"

#include "unpack_fixture.h"

namespace mtasetup {
namespace unpacktest {
namespace {

using ::testing::ElementsAre;

class SharedCountsTest : public UnpackTest {
 protected:
  const Text present = u"C:\\App\\present.dll";
  const Text absent = u"C:\\App\\absent.dll";
  void SetUp() override {
    UnpackTest::SetUp();
    makeDirectory(u"C:\\App");
    putFile(present, "dll");
  }
};

TEST_F(SharedCountsTest, AFileWithoutCountStartsAtTwoWhenItExistsAndOneOtherwise) {
  EXPECT_EQ(IncrementReferenceCount(present), 2);
  EXPECT_EQ(IncrementReferenceCount(absent), 1);
  EXPECT_EQ(count(present), 2u);
  EXPECT_EQ(count(absent), 1u);
  EXPECT_THAT(takeLines(), ElementsAre("IncrementReferenceCount(C:\\App\\present.dll)=2",
                                       "IncrementReferenceCount(C:\\App\\absent.dll)=1"));
}

TEST_F(SharedCountsTest, CountsMoveByOneAndReportTheNewCount) {
  setCount(present, 5);
  EXPECT_EQ(IncrementReferenceCount(present), 6);
  EXPECT_EQ(count(present), 6u);
  setCount(present, 5);
  EXPECT_EQ(DecrementReferenceCount(present), 4);
  EXPECT_EQ(count(present), 4u);
  EXPECT_THAT(takeLines(), ElementsAre("IncrementReferenceCount(C:\\App\\present.dll)=6",
                                       "DecrementReferenceCount(C:\\App\\present.dll)=4"));
}

TEST_F(SharedCountsTest, ADecrementWithoutCountWritesNothing) {
  EXPECT_EQ(DecrementReferenceCount(present), -1);
  EXPECT_EQ(count(present), std::nullopt);
  EXPECT_THAT(takeLines(), ElementsAre("DecrementReferenceCount(C:\\App\\present.dll)=-1"));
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
  EXPECT_THAT(takeLines(), ElementsAre("DecrementReferenceCount(C:\\App\\present.dll)=0",
                                       "DecrementReferenceCount(C:\\App\\present.dll)=-1",
                                       "IncrementReferenceCount(C:\\App\\present.dll)=0"));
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
  setCount(u"C:\\APP\\PRESENT.DLL", 3);
  EXPECT_EQ(IncrementReferenceCount(present), 4);
  EXPECT_EQ(DecrementReferenceCount(u"c:\\app\\present.dll"), 3);
}

}  // namespace
}  // namespace unpacktest
}  // namespace mtasetup
