// The cost of one thumbnail event, 160 x 120 pixels of 16 bits, against a plain console
// doing the same work with no engine code:
// - event_text: the image to its event text (Base64 and JSON);
// - packet_to_line: the student's 0x9B reply to the line the host writes (the codec's
//   parse with the run-length unpacking, the event text, the host's line).

#include <benchmark/benchmark.h>

#include <boost/shared_ptr.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/packed_bitmap.h"
#include "bench/ratio_main.h"
#include "host/line_codec.h"
#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "plugin/page/NCCodes.h"
#include "plugin/page/QLWebmessage.h"

namespace {

using bench::Bytes;

const int kSessionId = 65538;

// ---- the plain console ----

std::string plainEventText(const uint8_t* image, size_t n) {
  std::string text;
  bench::appendPlainThumbnailEvent(text, kSessionId, bench::kThumbWidth, bench::kThumbHeight, image, n);
  return text;
}

// ---- the engine ----

struct Codec {
  Codec() {
    protocol = korvath::CNcProtocol::create(korvath::CObject::Null, "bench");
    context = protocol->allocContext(korvath::CDataObject::create(korvath::CObject::Null, ""));
    view = korvath::CDataObject::create(korvath::CObject::Null, "");
  }
  boost::shared_ptr<korvath::CNcProtocol> protocol;
  int context;
  boost::shared_ptr<korvath::CDataObject> view;
};

// What the session's thumbnail handler and the host do with one reply.
std::string engineLine(Codec& codec, const Bytes& reply) {
  korvath::ProtocolCmd cmd = korvath::kUndefinedCmd;
  codec.protocol->parse(codec.context, reply.data(), reply.size(), codec.view, &cmd);
  std::string line;
  {
    boost::shared_ptr<korvath::Blob> image = codec.view->getTaggedVal(korvath::tagImage, korvath::Blob::Null);
    if (!image) return line;
    line = QLWebMessage::GetImageMessage(kEvThumbnail, kSessionId, codec.view->getTaggedVal(korvath::tagWidth, 0),
                                         codec.view->getTaggedVal(korvath::tagHeight, 0),
                                         static_cast<const unsigned char*>(image->data()), image->length());
  }
  codec.view->setTaggedVal(korvath::tagImage, korvath::Blob::Null);
  // The host's copy of the posted text into its queue of lines.
  std::string queued;
  if (host::IsPlainOutputLine(line)) {
    queued.reserve(line.size() + 1);
    queued = line;
  } else {
    queued = host::QuoteJson(line);
  }
  queued += '\n';
  return queued;
}

std::string plainLine(const Bytes& reply, Bytes& scratch) {
  const size_t n = bench::plainUnpack(reply.data() + 14, reply.size() - 14, scratch.data(), scratch.size());
  std::string line = plainEventText(scratch.data(), n);
  line += '\n';
  return line;
}

void BM_engine_text(benchmark::State& state) {
  const Bytes& pixels = bench::thumbnailPixels();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QLWebMessage::GetImageMessage(kEvThumbnail, kSessionId, bench::kThumbWidth,
                                                           bench::kThumbHeight, pixels.data(), pixels.size()));
  }
}

void BM_plain_text(benchmark::State& state) {
  const Bytes& pixels = bench::thumbnailPixels();
  for (auto _ : state) benchmark::DoNotOptimize(plainEventText(pixels.data(), pixels.size()));
}

void BM_engine_line(benchmark::State& state) {
  Codec codec;
  std::string line;
  for (auto _ : state) {
    line = engineLine(codec, bench::thumbnailReply());
    benchmark::DoNotOptimize(line.data());
  }
  Bytes scratch(bench::thumbnailPixels().size());
  if (line != plainLine(bench::thumbnailReply(), scratch)) state.SkipWithError("the engine's line differs");
}

void BM_plain_line(benchmark::State& state) {
  Bytes scratch(bench::thumbnailPixels().size());
  for (auto _ : state) benchmark::DoNotOptimize(plainLine(bench::thumbnailReply(), scratch));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("engine/event_text", BM_engine_text);
  benchmark::RegisterBenchmark("plain/event_text", BM_plain_text);
  benchmark::RegisterBenchmark("engine/packet_to_line", BM_engine_line);
  benchmark::RegisterBenchmark("plain/packet_to_line", BM_plain_line);
  return bench::RunWithRatios(argc, argv, "plain", {"engine"});
}
