/*
 * Shows how the codec gets its keyboard map from a service registered with the core and turns keys
 * and characters into packets with it. setupKeyboardMaps, or a layout change event, fetches the
 * map; afterwards building a key packet asks that map for codes. Fake services stand in for the
 * real one, including one of the wrong kind. The core has to be running before a service is added,
 * and the fixture starts and stops it around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/protocol/keyboard_maps.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "test_bag.h"

using namespace korvath;

namespace {

// A PC map that knows the Enter key and one character.
class FakeMap : public CBaseObject, public IKeyboardMap {
 public:
  FakeMap() : CBaseObject(CObject::Null, "KeyboardMap", "", "config") {}
  keyseq keyseqForKey(Key key) override { return key == Key_Enter ? keyseq(2, 0x1D, 0x2E) : keyseq(); }
  // The last code already carries the release bit (0x1E | 0x80 = 0x9E), so a character's sequence
  // holds both press and release.
  keyseq keyseqForChar(uint16_t ch) override { return ch == 0x4E2D ? keyseq(3, 0x2A, 0x1E, 0x9E) : keyseq(); }
};

// Hands out the one map it was given and records what was asked for, so that a test can check the
// name and type of the request.
class FakeMaps : public CBaseObject, public IKeyboardMaps {
 public:
  explicit FakeMaps(const boost::shared_ptr<CObject>& map)
      : CBaseObject(CObject::Null, "KeyboardMaps", "", ""), m_map(map) {}
  int getCount(int* count) override {
    if (count) *count = 1;
    return 0;
  }
  // Lookup by token finds nothing, so a codec that used it would end up without a map.
  boost::shared_ptr<CObject> getMap(Token) override { return boost::shared_ptr<CObject>(); }
  boost::shared_ptr<CObject> getMap(const char* name, KeyboardMapType type) override {
    asked.push_back(std::string(name) + (type == kKeyboardMapForPC ? "/pc" : "/mac"));
    return m_map;
  }
  boost::shared_ptr<CObject> getMapAt(size_t) override { return m_map; }

  // One entry per request by name, such as "config/pc".
  std::vector<std::string> asked;

 private:
  boost::shared_ptr<CObject> m_map;
};

// Any other service that happens to carry the name.
class NotMaps : public CBaseObject {
 public:
  NotMaps() : CBaseObject(CObject::Null, "KeyboardMaps", "", "") {}
};

Bytes withZeros(Bytes head, size_t total) {
  head.resize(total, 0);
  return head;
}

class KeyboardMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the codec is used, as the tests register their services with the running core.
    ASSERT_TRUE(core::start(AppSlave, TestBag::create(), PerformFacilitator()));
    codec = CNcProtocol::create(CObject::Null, "test");
    context = codec->allocContext(TestBag::create());
    values = TestBag::create();
  }
  void TearDown() override { core::stop(); }

  // Gives an empty result unless exactly one packet was built, which then fails the comparison in
  // the test.
  Bytes build(ProtocolCmd cmd) {
    std::vector<boost::shared_ptr<Blob> > out;
    codec->format(context, cmd, values, 0, out);
    if (out.size() != 1) return Bytes();
    return blobBytes(out[0]);
  }

  boost::shared_ptr<CNcProtocol> codec;
  int context = 0;
  boost::shared_ptr<TestBag> values;
};

TEST_F(KeyboardMaps, WithoutTheServiceTheCodecHoldsNoMap) {
  codec->setupKeyboardMaps();
  EXPECT_FALSE(codec->getKeyboardMap(context));
  // A key that the fake map would know, so the empty packet is due to the missing map.
  values->ints[tagKeystroke] = Key_Enter;
  EXPECT_EQ(withZeros({0x09, 0x00, 0x00, 0x00}, 24), build(kSendKeyCmd));
}

TEST_F(KeyboardMaps, ThePCMapOfTheServiceGivesTheKeyCodes) {
  boost::shared_ptr<FakeMap> map = boost::make_shared<FakeMap>();
  boost::shared_ptr<FakeMaps> maps = boost::make_shared<FakeMaps>(map);
  // Registered before setupKeyboardMaps, which looks the service up at the time of the call.
  core::addFunction(maps);
  codec->setupKeyboardMaps();
  // Exactly one request, by name and for the PC type.
  EXPECT_EQ(std::vector<std::string>{"config/pc"}, maps->asked);
  EXPECT_EQ(map, codec->getKeyboardMap(context));
  EXPECT_EQ(map, codec->getKeyboardMap(12345));  // one map for every context

  values->ints[tagKeystroke] = Key_Enter;
  values->bools[tagKeyPressed] = true;
  EXPECT_EQ(withZeros({0x09, 0x00, 0x02, 0x00, 0x1D, 0x2E}, 24), build(kSendKeyCmd));
  values->bools[tagKeyPressed] = false;
  // Releasing the key sends the same two codes with the high bit set on the last: 0x2E becomes
  // 0xAE.
  EXPECT_EQ(withZeros({0x09, 0x00, 0x02, 0x00, 0x1D, 0xAE}, 24), build(kSendKeyCmd));
  values->ints[tagKeystroke] = Key_Tab;  // unknown to the map
  // An empty sequence still gives a full 24-byte packet, with a count of 0.
  EXPECT_EQ(withZeros({0x09, 0x00, 0x00, 0x00}, 24), build(kSendKeyCmd));

  // Characters take the low 16 bits and carry no release mark.
  values->ints[tagCharacter] = 0x10000 + 0x4E2D;
  EXPECT_EQ(withZeros({0x09, 0x00, 0x03, 0x00, 0x2A, 0x1E, 0x9E}, 24), build(kSendCharCmd));
}

TEST_F(KeyboardMaps, LayoutChangeEventFetchesTheMapAgain) {
  boost::shared_ptr<FakeMap> map = boost::make_shared<FakeMap>();
  core::addFunction(boost::make_shared<FakeMaps>(map));
  // setupKeyboardMaps is not called here, so the map can only come from the event.
  CMessage event(MSG_EVENT, codec, CObject::Null, boost::shared_ptr<MessageArgs>(), KeyboardLayoutChangedEvt);
  EXPECT_TRUE(codec->messageHandlerInvoker(event));
  EXPECT_EQ(map, codec->getKeyboardMap(context));
}

// Restarts the core with one service. The test keeps no share of the services: the codec's
// handle caches the one it found for as long as it lives.
void restartWith(const boost::shared_ptr<CBaseObject>& service) {
  // Stopping first drops the services of the previous start, so the lookup cannot find an old one.
  core::stop();
  // A failed ASSERT leaves just this helper; the calling test goes on.
  ASSERT_TRUE(core::start(AppSlave, TestBag::create(), PerformFacilitator()));
  core::addFunction(service);
}

TEST_F(KeyboardMaps, ServiceOfAnotherKindLeavesTheMapAsItWas) {
  // Held by the test, so it outlives the service that supplied it and can be compared after the
  // restart.
  boost::shared_ptr<CObject> map = boost::make_shared<FakeMap>();
  restartWith(boost::make_shared<FakeMaps>(map));
  codec->setupKeyboardMaps();
  ASSERT_EQ(map, codec->getKeyboardMap(context));

  // NotMaps registers under the same type name but does not implement IKeyboardMaps. The lookup
  // succeeds and the interface is missing, so the map fetched earlier is kept.
  restartWith(boost::make_shared<NotMaps>());
  codec->setupKeyboardMaps();
  EXPECT_EQ(map, codec->getKeyboardMap(context));
}

TEST_F(KeyboardMaps, MapOfAnotherKindGivesNoCodes) {
  restartWith(boost::make_shared<FakeMaps>(boost::make_shared<NotMaps>()));
  codec->setupKeyboardMaps();
  // The codec stores whatever object the service returns. That it is no IKeyboardMap shows when
  // codes are needed, and the packets then carry none.
  EXPECT_TRUE(codec->getKeyboardMap(context));
  values->ints[tagKeystroke] = Key_Enter;
  EXPECT_EQ(withZeros({0x09, 0x00, 0x00, 0x00}, 24), build(kSendKeyCmd));
  values->ints[tagCharacter] = 0x4E2D;
  EXPECT_EQ(withZeros({0x09, 0x00, 0x00, 0x00}, 24), build(kSendCharCmd));
}

}  // namespace
