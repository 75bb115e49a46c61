// Side-by-side figures for a benchmark program: Google Benchmark's console
// output, then a closing table of speed ratios between runs of the same
// program (so both sides of a ratio ran under the same load).
//
//   int main(int argc, char** argv) {
//     return trawlbox::bench::RunWithRatios(argc, argv, [](const trawlbox::bench::TRunTimes& t) {
//       const double* ours = trawlbox::bench::TimeOf(t, "BM_Ours");
//       const double* theirs = trawlbox::bench::TimeOf(t, "BM_Theirs");
//       if (ours != nullptr && theirs != nullptr)
//         trawlbox::bench::PrintRatio(16, "Ours", *theirs / *ours);
//     });
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trawlbox::bench {

// Adjusted real time of every run that completed, by benchmark name.
using TRunTimes = std::map<std::string, double>;
using TRatioTable = std::function<void(const TRunTimes&)>;

// Console output; once every run is reported, `table` prints from the times.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(TRatioTable table) : table_(std::move(table)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    table_(times_);
  }

 private:
  TRatioTable table_;
  TRunTimes times_;
};

// The time of benchmark `name`; null when it did not run (filtered out or
// failed).
inline const double* TimeOf(const TRunTimes& times, const std::string& name) {
  const auto it = times.find(name);
  return it == times.end() ? nullptr : &it->second;
}

// One line of the table: the label left-aligned in `width` columns, then the
// ratio.
inline void PrintRatio(int width, const std::string& label, double ratio) {
  std::printf("  %-*s %6.2fx\n", width, label.c_str(), ratio);
}

// The whole main of a side-by-side benchmark program.
inline int RunWithRatios(int argc, char** argv, TRatioTable table) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter(std::move(table));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace trawlbox::bench
