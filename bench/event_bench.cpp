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

// Base64 straight into the text, as a plain console would write it.
void appendPlainBase64(std::string& out, const uint8_t* p, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = out.size();
  out.resize(at + (n + 2) / 3 * 4);
  char* o = &out[at];
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < n) {
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | (i + 1 < n ? static_cast<uint32_t>(p[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::string plainEventText(const uint8_t* image, size_t n) {
  char head[96];
  const int headLength =
      std::snprintf(head, sizeof head, "{\"NC\":\"6\",\"ID\":\"%d\",\"width\":\"%u\",\"height\":\"%u\",\"Data\":\"",
                    kSessionId, bench::kThumbWidth, bench::kThumbHeight);
  std::string text;
  text.reserve(static_cast<size_t>(headLength) + (n + 2) / 3 * 4 + 3);
  text.append(head, static_cast<size_t>(headLength));
  appendPlainBase64(text, image, n);
  text += "\"}";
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
