/*
 * Records values of each kind in a TagRecorder, replays them into a TestBag, and checks that
 * values, kinds and order arrive unchanged.
 */
#include "nc_korvath/protocol/tag_recorder.h"

#include <gtest/gtest.h>

#include "test_bag.h"

using namespace korvath;

namespace {

TEST(TagRecorder, ReplaysEveryKindInOrder) {
  TagRecorder recorder;
  boost::shared_ptr<Blob> blob = Blob::create(3, "abc", 3);
  recorder.setTaggedVal(tagPort, 5405);
  recorder.setTaggedVal(tagName, std::string("n"));
  recorder.setTaggedVal(tagAwaitAccept, true);
  recorder.setTaggedVal(tagBlob, blob);
  recorder.setTaggedVal(tagSerialNumber, "sn");
  recorder.setTaggedVal(tagToken, static_cast<int64_t>(1) << 40);
  // The repeated tag must be replayed twice, not merged: tagPort stands first and last in the
  // order, and the later value, -1, is the one left in the bag.
  recorder.setTaggedVal(tagPort, -1);

  TestBag bag;
  EXPECT_EQ(0u, bag.writes()) << "nothing reaches a target before the replay";
  recorder.replay(bag);
  EXPECT_EQ((std::vector<Tag>{tagPort, tagName, tagAwaitAccept, tagBlob, tagSerialNumber, tagToken, tagPort}),
            bag.order);
  EXPECT_EQ(-1, bag.ints[tagPort]);
  EXPECT_EQ("n", bag.texts[tagName]);
  EXPECT_TRUE(bag.bools[tagAwaitAccept]);
  EXPECT_EQ(blob, bag.blobs[tagBlob]) << "blobs are handed on, not copied";
  EXPECT_EQ("sn", bag.texts[tagSerialNumber]);
  EXPECT_EQ(static_cast<int64_t>(1) << 40, bag.int64s[tagToken]);
}

}  // namespace
