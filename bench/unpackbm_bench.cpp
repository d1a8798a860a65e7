// UnpackBM against a plain unpacker that writes each run unit by unit, on a 160 x 120
// 16-bit thumbnail and on a flat screen (long runs).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/packed_bitmap.h"
#include "bench/ratio_main.h"
#include "nc_korvath/ctl32/UnpackBM.h"

namespace {

using bench::Bytes;

// Times both unpackers over the same packed inputs, writing into a buffer allocated before the
// timed loop and comparing it with the raw bytes after it.
struct Case {
  std::string name;
  Bytes raw;
  Bytes packed;
};

std::vector<Case> makeCases() {
  std::vector<Case> cases;
  cases.push_back({"thumbnail_160x120", bench::thumbnailPixels(), bench::packedThumbnail()});
  // 38400 equal bytes, so each 2-byte unit is 0x5A5A.
  const Bytes flat(160 * 120 * 2, 0x5A);
  cases.push_back({"flat_160x120", flat, support::packBitmap(flat, 2)});
  return cases;
}

void BM_UnpackBM(benchmark::State& state, const Case* c) {
  Bytes out(c->raw.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(UnpackBM(c->packed.data(), c->packed.size(), out.data(), out.size()));
    // Makes the compiler treat the bytes written to out as observed, so the stores stay in the
    // timed work.
    benchmark::ClobberMemory();
  }
  // Sees only the last pass, since each one overwrites the same buffer.
  if (out != c->raw) state.SkipWithError("UnpackBM gave a wrong result");
}

void BM_plain(benchmark::State& state, const Case* c) {
  Bytes out(c->raw.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::plainUnpack(c->packed.data(), c->packed.size(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  if (out != c->raw) state.SkipWithError("the plain unpacker gave a wrong result");
}

}  // namespace

int main(int argc, char** argv) {
  // The registered benchmarks keep pointers into this vector, so it must not grow or change after
  // the loop below.
  static const std::vector<Case> cases = makeCases();
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(("UnpackBM/" + c.name).c_str(), BM_UnpackBM, &c);
    benchmark::RegisterBenchmark(("plain/" + c.name).c_str(), BM_plain, &c);
  }
  return bench::RunWithRatios(argc, argv, "plain", {"UnpackBM"});
}
