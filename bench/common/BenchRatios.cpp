/*
 * Runs the registered benchmarks, then prints the quotients declared between their times.
 * Declarations gather in a function-local static list, so other sources can add to it during
 * static initialisation. The reporter stores seconds per iteration by run name, and once all runs
 * are over each ratio looks up its two names there.
 */
#include "common/BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "tools/common/ToolUsage.h"

namespace {

struct Ratio {
  std::string label;
  std::string numerator;
  std::string denominator;
};

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> ratios;
  return ratios;
}

// The console output as usual, and each run's real time per iteration kept by name.
class TimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      // With repetitions, the median shares its run name with the single runs and is reported
      // after them, so it replaces their time.
      if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
      seconds_[run.run_name.str()] = run.real_accumulated_time / double(run.iterations);
    }
  }

  const double* Seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

void DeclareTimeRatio(const std::string& label, const std::string& numeratorRun,
                      const std::string& denominatorRun) {
  Ratios().push_back({label, numeratorRun, denominatorRun});
}

int BenchRatiosMain(int argc, char** argv) {
  ToolSpellHelpLong(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& ratio : Ratios()) {
    const double* numerator = reporter.Seconds(ratio.numerator);
    const double* denominator = reporter.Seconds(ratio.denominator);
    // A ratio is silently left out when either run was filtered out, skipped or misnamed.
    if (!numerator || !denominator || *denominator <= 0) continue;
    std::printf("RATIO %s: %.2f (%s / %s)\n", ratio.label.c_str(), *numerator / *denominator,
                ratio.numerator.c_str(), ratio.denominator.c_str());
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
