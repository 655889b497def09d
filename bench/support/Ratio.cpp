/*
 * Runs the registered benchmarks through a console reporter that also copies each iteration run
 * into a Results, which callers then query by name. Run owns that Results and the reporter only
 * refers to it, so the figures are complete once Run returns. A missing name reads as 0, which
 * PrintRatio shows as n/a when it is the denominator.
 */
#include "Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace brindle::bench {

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(Results& results) : m_results(results) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as mean and median are left out, so they cannot overwrite a measured run.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.run_name.function_name;
      // The adjusted time is per iteration in the run's own unit, so 2.5 in milliseconds is stored
      // as 2500000 ns. Repetitions and argument variants share the function name, and the last one
      // reported wins.
      m_results.nsPerIteration[name] = run.GetAdjustedRealTime() * Multiplier(run.time_unit);
      for (const auto& [key, counter] : run.counters) m_results.counters[name][key] = counter.value;
    }
  }

 private:
  static double Multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
  Results& m_results;
};

}  // namespace

double Results::Time(const std::string& name) const {
  const auto it = nsPerIteration.find(name);
  return it == nsPerIteration.end() ? 0.0 : it->second;
}

double Results::Counter(const std::string& name, const std::string& counter) const {
  const auto it = counters.find(name);
  if (it == counters.end()) return 0.0;
  const auto c = it->second.find(counter);
  return c == it->second.end() ? 0.0 : c->second;
}

Results Run(int argc, char** argv) {
  Results results;
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter(results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return results;
}

void PrintRatio(const std::string& name, double numerator, double denominator, const std::string& goal) {
  if (denominator <= 0.0) {
    std::printf("RATIO %s n/a (goal %s)\n", name.c_str(), goal.c_str());
  } else {
    std::printf("RATIO %s %.3f (goal %s)\n", name.c_str(), numerator / denominator, goal.c_str());
  }
  std::fflush(stdout);
}

}  // namespace brindle::bench
