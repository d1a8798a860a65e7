#ifndef BENCH_RATIO_MAIN_H
#define BENCH_RATIO_MAIN_H

// The main of a benchmark that compares implementations against a reference.
//
// Benchmarks are named "implementation/case". Each runs several times, the runs of all
// benchmarks interleaved in random order, so that a machine whose speed drifts (other
// work, frequency changes) weighs on every row alike. For each case the table gives the
// median time of one iteration of each implementation and the ratio reference / it: above
// 1.0x the implementation is the faster.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string reference, std::vector<std::string> others)
      : reference_(std::move(reference)), others_(std::move(others)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name;
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %16s", "case", (reference_ + " ns").c_str());
    for (const std::string& other : others_) std::printf(" %16s %8s", (other + " ns").c_str(), "ratio");
    std::printf("\n");
    for (const auto& row : times_) {
      const auto ref = row.second.find(reference_);
      if (ref == row.second.end()) continue;
      std::printf("%-22s %16.0f", row.first.c_str(), ref->second);
      for (const std::string& other : others_) {
        const auto it = row.second.find(other);
        if (it == row.second.end() || it->second <= 0) {
          std::printf(" %16s %8s", "-", "-");
        } else {
          std::printf(" %16.0f %7.2fx", it->second, ref->second / it->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::string reference_;
  std::vector<std::string> others_;
  std::map<std::string, std::map<std::string, double>> times_;  // case -> implementation -> ns
};

// Runs what is registered with repetitions (9 unless given) interleaved at random.
inline int RunWithRatios(int argc, char** argv, const std::string& reference, const std::vector<std::string>& others) {
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  bool repsGiven = false;
  for (int i = 1; i < argc; ++i) repsGiven = repsGiven || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!repsGiven) args.push_back(&reps[0]);
  args.push_back(&interleave[0]);
  args.push_back(&aggregates[0]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter(reference, others);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#endif  // BENCH_RATIO_MAIN_H
