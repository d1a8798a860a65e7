/*
 * Checks the platform id table and the conversions around it: from a system, variant and
 * architecture to an id, and from a peer's id back to those three. The second direction needs a
 * context handle from allocContext, because its result goes both to the target bag and to the
 * context behind the handle. The application flags and the encryption ranking are plain mappings,
 * checked value by value.
 */
#include "nc_korvath/protocol/platform.h"

#include <gtest/gtest.h>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// The row number is not the id and the ids are not sorted: 7 stands in row 3, before 4 in row 7.
// The size is asserted first because row 34 is read below.
TEST(Platform, TableHas35RowsInItsOrder) {
  ASSERT_EQ(35u, platform_table_size);
  EXPECT_EQ(0, platform_table[0].platid);
  EXPECT_EQ(7, platform_table[3].platid);
  EXPECT_EQ(4, platform_table[7].platid);
  EXPECT_EQ(1200, platform_table[31].platid);
  EXPECT_EQ(4000, platform_table[34].platid);
}

TEST(Platform, IdsFromDescriptions) {
  boost::shared_ptr<CNcProtocol> codec = CNcProtocol::create(CObject::Null, "test");
  EXPECT_EQ(1200, codec->myPlatformId());
  EXPECT_EQ(1200, platformIdFor(kChromeOS, kUndefinedVariant, kUndefinedArch));
  EXPECT_EQ(4, platformIdFor(kWindowsOS, kWindowsNT, kX86Arch));
  EXPECT_EQ(0, platformIdFor(kLinuxOS, kUndefinedVariant, kX64Arch));
  EXPECT_EQ(23, platformIdFor(kWindowsOS, kWindows2012, kX64Arch));
}

TEST(Platform, ProcessPlatformIdDescribesThePeer) {
  boost::shared_ptr<CNcProtocol> codec = CNcProtocol::create(CObject::Null, "test");
  int context = codec->allocContext(TestBag::create());
  boost::shared_ptr<TestBag> bag = TestBag::create();
  codec->processPlaformId(context, 1003, bag);
  EXPECT_EQ(1003, bag->ints[tagPlatform]);
  EXPECT_EQ(kLinuxOS, bag->ints[tagPlatformOS]);
  EXPECT_EQ(kRedhat, bag->ints[tagPlatformVariant]);
  EXPECT_EQ(kX86Arch, bag->ints[tagPlatformArch]);
  EXPECT_EQ(kLinuxOS, codec->derefContext(context)->platformOS);
  EXPECT_EQ((std::vector<Tag>{tagPlatform, tagPlatformOS, tagPlatformVariant, tagPlatformArch}), bag->order);

  // A fresh bag, so that values from the first peer cannot satisfy the checks. The id 9999 is
  // still stored as received, its description becomes undefined, and the Linux entry left in the
  // context by the first call is replaced.
  bag = TestBag::create();
  codec->processPlaformId(context, 9999, bag);
  EXPECT_EQ(9999, bag->ints[tagPlatform]);
  EXPECT_EQ(kUndefinedOS, bag->ints[tagPlatformOS]);
  EXPECT_EQ(kUndefinedVariant, bag->ints[tagPlatformVariant]);
  EXPECT_EQ(kUndefinedArch, bag->ints[tagPlatformArch]);
  EXPECT_EQ(kUndefinedOS, codec->derefContext(context)->platformOS);

  // An unknown handle or no target: no crash.
  codec->processPlaformId(555, 1003, bag);
  codec->processPlaformId(context, 1003, boost::shared_ptr<ISettable>());
}

TEST(Platform, ApplicationTypeFlags) {
  // Indexed by application type. Types 0, 6 and 7 have no flag and give 0, as do numbers outside
  // the table.
  const int expected[] = {0, 0x008, 0x200, 0x100, 0x800, 0x400, 0, 0};
  for (int app = 0; app < 8; ++app) EXPECT_EQ(expected[app], toQdrAppType(app)) << app;
  EXPECT_EQ(0, toQdrAppType(-1));
  EXPECT_EQ(0, toQdrAppType(99));
}

// With true a method number becomes its rank, with false a rank becomes its method: 3 ranks 2, and
// rank 2 gives back 3. Strength follows the rank and not the number, so 2, with rank 4, beats 3.
TEST(Platform, EncryptionRanking) {
  EXPECT_EQ(4, CNcProtocol::orderEncryption(2, true));
  EXPECT_EQ(2, CNcProtocol::orderEncryption(4, false));
  EXPECT_EQ(1, CNcProtocol::orderEncryption(1, true));
  EXPECT_EQ(2, CNcProtocol::orderEncryption(3, true));
  EXPECT_EQ(3, CNcProtocol::orderEncryption(2, false));
  EXPECT_EQ(0, CNcProtocol::orderEncryption(0, true));
  EXPECT_EQ(7, CNcProtocol::orderEncryption(7, false));
  EXPECT_EQ(4, CNcProtocol::strongestEncryption(3, 4));
  EXPECT_EQ(2, CNcProtocol::strongestEncryption(2, 3));
  EXPECT_EQ(1, CNcProtocol::strongestEncryption(1, 1));
}

}  // namespace
