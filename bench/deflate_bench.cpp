// Expansion throughput of cp_expand against zlib's inflate on the same raw
// Deflate streams (made by zlib, 16 KiB window). Prints both and their ratio
// (the median of 5 repetitions unless --benchmark_repetitions says otherwise).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../tests/encrypt/sample_data.h"
#include "encrypt/inflate.h"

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
        {"random_20k", sample::randomBytes(20000, 2), {}},
        {"screen565_20k", sample::screen565(160, 64, 3), {}},
        {"text_1m", sample::text(1 << 20, 4), {}},
        {"random_1m", sample::randomBytes(1 << 20, 5), {}},
        {"screen565_1m", sample::screen565(1024, 512, 6), {}},
    };
    for (Stream& st : s) st.compressed = zlibRawDeflate(st.plain, 6);
    return s;
}

void BM_cp_expand(benchmark::State& state, const Stream* st) {
    void* ctx = exp_init();
    Bytes out(st->plain.size());
    // Check once that the output is right before timing it.
    if (cp_expand(ctx, st->compressed.data(), static_cast<uint32_t>(st->compressed.size()), out.data(),
                  static_cast<uint32_t>(out.size())) != st->plain.size() ||
        out != st->plain) {
        state.SkipWithError("cp_expand gave a wrong result");
        exp_term(ctx);
        return;
    }
    for (auto _ : state) {
        const uint32_t n = cp_expand(ctx, st->compressed.data(), static_cast<uint32_t>(st->compressed.size()),
                                     out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(st->plain.size()));
    exp_term(ctx);
}

void BM_zlib_inflate(benchmark::State& state, const Stream* st) {
    z_stream z{};
    inflateInit2(&z, -14);
    Bytes out(st->plain.size());
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(st->compressed.data());
        z.avail_in = static_cast<uInt>(st->compressed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_FINISH);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    if (out != st->plain) state.SkipWithError("zlib gave a wrong result");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(st->plain.size()));
    inflateEnd(&z);
}

// The usual console output, then a table of cp_expand's throughput against zlib's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions, the median; otherwise the single run.
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name != "median" : r.repetitions > 1) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            const std::string name = r.run_name.function_name;
            const size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            rates_[name.substr(slash + 1)][name.substr(0, slash)] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %14s %14s %8s\n", "stream", "cp_expand MB/s", "inflate MB/s", "ratio");
        for (const auto& row : rates_) {
            const auto ours = row.second.find("cp_expand");
            const auto theirs = row.second.find("zlib_inflate");
            if (ours == row.second.end() || theirs == row.second.end()) continue;
            std::printf("%-16s %14.1f %14.1f %7.2fx\n", row.first.c_str(), ours->second / 1e6, theirs->second / 1e6,
                        ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Stream> streams = makeStreams();
    for (const Stream& st : streams) {
        benchmark::RegisterBenchmark(("cp_expand/" + st.name).c_str(), BM_cp_expand, &st);
        benchmark::RegisterBenchmark(("zlib_inflate/" + st.name).c_str(), BM_zlib_inflate, &st);
    }
    // Repetitions by default: a shared machine makes single runs noisy.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) args.push_back(&reps[0]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
