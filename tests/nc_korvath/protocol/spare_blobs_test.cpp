// Spare blocks of one thread: a block still held elsewhere is never handed out again, and the
// pool keeps no more, and nothing larger, than it was told.
#include "nc_korvath/protocol/spare_blobs.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include <vector>

namespace korvath {
namespace {

TEST(SpareBlobs, ABlockComesBackOnlyOnceNobodyElseHoldsIt) {
  SpareBlobs spares(4, 1024);
  boost::shared_ptr<Blob> first = spares.take(100);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length(), 100u);
  Blob* const block = first.get();

  boost::shared_ptr<Blob> second = spares.take(100);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), block) << "handed out while still held";

  first.reset();
  boost::shared_ptr<Blob> again = spares.take(60);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.get(), block);
  EXPECT_EQ(again->length(), 60u);
  EXPECT_GE(again->size(), 100u);
}

TEST(SpareBlobs, KeepsNoMoreBlocksAndNoLargerBlocksThanItWasTold) {
  SpareBlobs spares(2, 1024);
  // Three held at once: only two are kept.
  std::vector<boost::shared_ptr<Blob> > held = {spares.take(10), spares.take(10), spares.take(10)};
  std::vector<boost::weak_ptr<Blob> > watched(held.begin(), held.end());
  held.clear();
  EXPECT_FALSE(watched[0].expired());
  EXPECT_FALSE(watched[1].expired());
  EXPECT_TRUE(watched[2].expired());

  // A block asked larger than the largest kept is made, not kept.
  boost::shared_ptr<Blob> big = spares.take(2048);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->length(), 2048u);
  boost::weak_ptr<Blob> bigWatched = big;
  big.reset();
  EXPECT_TRUE(bigWatched.expired());

  // A kept block that grew past the largest while out is let go when next looked at.
  boost::shared_ptr<Blob> grown = spares.take(10);
  ASSERT_TRUE(grown);
  ASSERT_TRUE(grown->resize(4096));
  boost::weak_ptr<Blob> grownWatched = grown;
  grown.reset();
  boost::shared_ptr<Blob> other = spares.take(10);
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), grownWatched.lock().get());
  EXPECT_TRUE(grownWatched.expired());

  // Also when the room asked for is too small for it to be taken.
  boost::shared_ptr<Blob> grownAgain = spares.take(0);
  ASSERT_TRUE(grownAgain);
  ASSERT_TRUE(grownAgain->resize(4096));
  boost::weak_ptr<Blob> grownAgainWatched = grownAgain;
  grownAgain.reset();
  EXPECT_TRUE(spares.take(0, 16));
  EXPECT_TRUE(grownAgainWatched.expired());
}

TEST(SpareBlobs, AKeptBlockLargerThanTheRoomLeftIsNotTaken) {
  SpareBlobs spares(4, 64 * 1024);
  boost::shared_ptr<Blob> block = spares.take(0);
  ASSERT_TRUE(block);
  ASSERT_TRUE(block->resize(8192));
  Blob* const kept = block.get();
  block.reset();
  // With 1000 bytes of room left, the 8 KiB block would count for more than that.
  boost::shared_ptr<Blob> small = spares.take(0, 1000);
  ASSERT_TRUE(small);
  EXPECT_NE(small.get(), kept);
  EXPECT_LE(small->size(), 1000u);
  small.reset();
  boost::shared_ptr<Blob> roomy = spares.take(0, 8192);
  EXPECT_EQ(roomy.get(), kept);
}

}  // namespace
}  // namespace korvath
