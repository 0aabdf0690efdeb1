// A console reporter that also keeps the CPU time per item of every run by
// name (the median of repeated runs, else the run itself), for the summaries
// some benchmarks print after their runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter chooses by default.
  SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedCPUTime();
      } else {
        singles_[name] = run.GetAdjustedCPUTime();
      }
    }
  }

  // ns per item of a run; none when it did not run.
  std::optional<double> ns(const std::string& name) const {
    if (const auto found = medians_.find(name); found != medians_.end()) return found->second;
    if (const auto found = singles_.find(name); found != singles_.end()) return found->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

// Runs the benchmarks asked for on the command line, then `summary` with their figures.
inline int run_with_summary(int argc, char** argv, void (*summary)(const SummaryReporter&)) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
