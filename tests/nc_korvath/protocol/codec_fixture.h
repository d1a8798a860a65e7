#ifndef TESTS_NC_KORVATH_PROTOCOL_CODEC_FIXTURE_H
#define TESTS_NC_KORVATH_PROTOCOL_CODEC_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/protocol/ncprotocol.h"
#include "test_bag.h"

// A codec with one context, a bag of values to build from and a fresh bag per parse.
class CodecFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    codec = korvath::CNcProtocol::create(korvath::CObject::Null, "test");
    context = codec->allocContext(TestBag::create());
    values = TestBag::create();
  }

  // The one packet a command builds from `values` on the context; empty unless it is one.
  Bytes build(korvath::ProtocolCmd cmd) { return buildOn(context, cmd); }

  Bytes buildOn(int handle, korvath::ProtocolCmd cmd) {
    std::vector<boost::shared_ptr<korvath::Blob> > out;
    codec->format(handle, cmd, values, 0, out);
    if (out.size() != 1) return Bytes();
    return blobBytes(out[0]);
  }

  int parse(const Bytes& packet, korvath::ProtocolCmd* cmd = nullptr) {
    bag = TestBag::create();
    korvath::ProtocolCmd ignored = korvath::kUndefinedCmd;
    return codec->parse(context, packet.data(), packet.size(), bag, cmd ? cmd : &ignored);
  }

  boost::shared_ptr<korvath::CNcProtocol> codec;
  int context = 0;
  boost::shared_ptr<TestBag> values;
  boost::shared_ptr<TestBag> bag;
};

#endif  // TESTS_NC_KORVATH_PROTOCOL_CODEC_FIXTURE_H
