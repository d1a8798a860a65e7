// Expansion time of cp_expand against zlib's inflate, and against libdeflate when it is
// installed, on the same raw Deflate streams (made by zlib, 16 KiB window). Streams of the
// console carry at most 20500 bytes, so the 20 KB rows are the ones that matter.
// cp_expand keeps the last 16 KiB of output as history for the next stream; zlib and
// libdeflate here keep none. zlib_history is zlib made to keep it too.

#include <benchmark/benchmark.h>
#include <zlib.h>

#ifdef KORVATH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/encrypt/sample_data.h"
#include "encrypt/inflate.h"
#include "ratio_main.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Stream {
  std::string name;
  Bytes plain;
  Bytes compressed;
};

Bytes zlibRawDeflate(const Bytes& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -14, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Sizes as the stream reader sees them (up to 20500 bytes out), and larger ones.
std::vector<Stream> makeStreams() {
  std::vector<Stream> s = {
      {"text_20k", sample::text(20000, 1), {}},
      {"stored_20k", sample::randomBytes(20000, 2), {}},
      {"screen565_20k", sample::screen565(160, 64, 3), {}},
      {"text_1m", sample::text(1 << 20, 4), {}},
      {"stored_1m", sample::randomBytes(1 << 20, 5), {}},
      {"screen565_1m", sample::screen565(1024, 512, 6), {}},
  };
  for (Stream& st : s) st.compressed = zlibRawDeflate(st.plain, 6);
  return s;
}

void BM_cp_expand(benchmark::State& state, const Stream* st) {
  void* ctx = exp_init();
  Bytes out(st->plain.size());
  for (auto _ : state) {
    const uint32_t n = cp_expand(ctx, st->compressed.data(), static_cast<uint32_t>(st->compressed.size()), out.data(),
                                 static_cast<uint32_t>(out.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  // Checked after timing: the last expansion must be the original.
  if (out != st->plain) state.SkipWithError("cp_expand gave a wrong result");
  exp_term(ctx);
}

// zlib's inflate, reset for every stream. With keepHistory it does all the expander does:
// it also keeps the last 16 KiB of output as the history of the next stream (inflateReset
// forgets it, so it is handed back).
void runZlib(benchmark::State& state, const Stream* st, bool keepHistory) {
  z_stream z{};
  inflateInit2(&z, -14);
  Bytes out(st->plain.size());
  const size_t keep = std::min<size_t>(out.size(), 16384);
  for (auto _ : state) {
    inflateReset(&z);
    if (keepHistory) inflateSetDictionary(&z, out.data() + out.size() - keep, static_cast<uInt>(keep));
    z.next_in = const_cast<Bytef*>(st->compressed.data());
    z.avail_in = static_cast<uInt>(st->compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  if (out != st->plain) state.SkipWithError("zlib gave a wrong result");
  inflateEnd(&z);
}

void BM_zlib(benchmark::State& state, const Stream* st) { runZlib(state, st, false); }

void BM_zlib_history(benchmark::State& state, const Stream* st) { runZlib(state, st, true); }

#ifdef KORVATH_HAVE_LIBDEFLATE
void BM_libdeflate(benchmark::State& state, const Stream* st) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(st->plain.size());
  for (auto _ : state) {
    size_t n = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress(d, st->compressed.data(), st->compressed.size(), out.data(), out.size(), &n);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  if (out != st->plain) state.SkipWithError("libdeflate gave a wrong result");
  libdeflate_free_decompressor(d);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Stream> streams = makeStreams();
  std::vector<std::string> others = {"cp_expand", "zlib_history"};
  for (const Stream& st : streams) {
    benchmark::RegisterBenchmark(("cp_expand/" + st.name).c_str(), BM_cp_expand, &st);
    benchmark::RegisterBenchmark(("zlib/" + st.name).c_str(), BM_zlib, &st);
    benchmark::RegisterBenchmark(("zlib_history/" + st.name).c_str(), BM_zlib_history, &st);
#ifdef KORVATH_HAVE_LIBDEFLATE
    benchmark::RegisterBenchmark(("libdeflate/" + st.name).c_str(), BM_libdeflate, &st);
#endif
  }
#ifdef KORVATH_HAVE_LIBDEFLATE
  others.push_back("libdeflate");
#endif
  // Ratios against zlib: cp_expand's is the goal (at least 1.0x), libdeflate's the mark.
  return bench::RunWithRatios(argc, argv, "zlib", others);
}
