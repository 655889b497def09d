// Runs the registered benchmarks and keeps each one's time per iteration, so that a benchmark
// program can print its figures as ratios of two runs of the same process:
//   int main(int argc, char** argv) {
//     brindle::bench::Results r = brindle::bench::Run(argc, argv);
//     brindle::bench::PrintRatio("frame.call_vs_lock", r.Time("BM_Call"), r.Time("BM_Lock"), "<= 3");
//   }
#pragma once

#include <map>
#include <string>

namespace brindle::bench {

struct Results {
  std::map<std::string, double> nsPerIteration;  // by benchmark name (real time)
  std::map<std::string, std::map<std::string, double>> counters;
  // Time per iteration in ns; 0 when the benchmark did not run.
  double Time(const std::string& name) const;
  double Counter(const std::string& name, const std::string& counter) const;
};

// Initialises Google Benchmark with the arguments, runs every benchmark with the console output
// and returns what they measured.
Results Run(int argc, char** argv);

// Prints "RATIO <name> <value> (goal <goal>)"; a zero denominator prints "n/a".
void PrintRatio(const std::string& name, double numerator, double denominator, const std::string& goal);

}  // namespace brindle::bench
