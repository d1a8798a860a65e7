/*
 * Checks a byte buffer that keeps its capacity, size(), apart from the bytes in use, length(). The
 * tests take it through creation, appending, adopting a malloc block, zeroing and clearing, and
 * compare the two counts along the way. Where content matters they read back length() bytes, so
 * reserved space stays out of the comparison.
 */
#include "nc_korvath/base/blob.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace korvath {
namespace {

std::string contents(const Blob& b) { return std::string(static_cast<const char*>(b.data()), b.length()); }

TEST(BlobTest, CreateReservesCopiesOrMakesAnEmptyBlob) {
  const char ten[] = "0123456789";
  struct Case {
    const char* what;
    size_t size;
    const void* data;
    size_t length;
    bool valid;
    size_t capacity;
    size_t used;
  } cases[] = {
      {"nothing", 0, nullptr, 0, false, 0, 0},
      {"capacity only", 100, nullptr, 0, true, 100, 0},
      {"data longer than the size", 4, ten, 10, true, 10, 10},
      {"data, no size", 0, ten, 10, true, 10, 10},
      {"size larger than the data", 32, ten, 3, true, 32, 3},
      {"length without data only reserves", 0, nullptr, 7, true, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capacity is the larger of size and length: 4 and 10 give 10, 32 and 3 give 32. Without
    // data the length adds to the capacity alone, so 0 and 7 give capacity 7 with nothing used.
    boost::shared_ptr<Blob> b = Blob::create(c.size, c.data, c.length);
    ASSERT_TRUE(b);
    EXPECT_EQ(c.valid, b->valid());
    EXPECT_EQ(c.capacity, b->size());
    EXPECT_EQ(c.used, b->length());
    if (c.used) {
      EXPECT_EQ(0, std::memcmp(b->data(), c.data, c.used));
    }
  }
}

TEST(BlobTest, AppendGrowsExactlyAndWithoutDataOnlyReserves) {
  boost::shared_ptr<Blob> b = Blob::create(100, nullptr, 0);
  std::string filler(95, 'a');
  EXPECT_EQ(95u, b->append(filler.data(), filler.size()));
  EXPECT_EQ(100u, b->size());
  // 95 + 10 = 105 no longer fits in 100, and the buffer grows to exactly 105, with no slack.
  EXPECT_EQ(105u, b->append("0123456789", 10));
  EXPECT_EQ(105u, b->size());
  EXPECT_EQ(filler + "0123456789", contents(*b));

  boost::shared_ptr<Blob> small = Blob::create(0, "0123456789", 10);
  // The reserve counts from the used length, 10 + 20 = 30, and the returned length stays 10.
  EXPECT_EQ(10u, small->append(nullptr, 20));
  EXPECT_EQ(30u, small->size());
  EXPECT_EQ(10u, small->length());
  EXPECT_EQ("0123456789", contents(*small));
}

TEST(BlobTest, AppendToAnEmptyBlobAndOfItsOwnBytes) {
  boost::shared_ptr<Blob> b = Blob::create(0, nullptr, 0);
  EXPECT_EQ(0u, b->append(nullptr, 0));
  EXPECT_FALSE(b->valid());
  EXPECT_EQ(3u, b->append("abc", 3));
  EXPECT_TRUE(b->valid());
  // The source lies in the buffer that has to move.
  EXPECT_EQ(6u, b->append(b->data(), 3));
  EXPECT_EQ("abcabc", contents(*b));
}

TEST(BlobTest, AssignTakesAMallocBlockAndClearReleasesIt) {
  boost::shared_ptr<Blob> b = Blob::create(16, "xy", 2);
  char* block = static_cast<char*>(std::malloc(5));
  std::memcpy(block, "hello", 5);
  b->assign(block, 5);
  // The same address shows that the block was adopted, not copied, so the test must not free it.
  EXPECT_EQ(block, b->data());
  EXPECT_EQ(5u, b->size());
  EXPECT_EQ(5u, b->length());
  EXPECT_EQ("hello", contents(*b));

  b->clear();
  EXPECT_FALSE(b->valid());
  EXPECT_EQ(0u, b->size());
  EXPECT_EQ(0u, b->length());

  b->assign(nullptr, 5);
  EXPECT_FALSE(b->valid());
  EXPECT_EQ(0u, b->size());
}

TEST(BlobTest, ManageAndZeroAndNull) {
  boost::shared_ptr<Blob> b = Blob::create(0, nullptr, 0);
  void* block = std::malloc(8);
  b->manage(block, 8);
  // manage() counts the block as capacity, not as content, and zero() still has to reach all 8
  // bytes.
  EXPECT_EQ(8u, b->size());
  EXPECT_EQ(0u, b->length());
  b->zero();
  EXPECT_EQ(std::string(8, '\0'), std::string(static_cast<char*>(b->data()), 8));
  EXPECT_FALSE(Blob::Null);
}

}  // namespace
}  // namespace korvath
