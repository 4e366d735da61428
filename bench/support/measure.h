#pragma once

// Ratio benchmarks: every figure times the project's code and a baseline that does the least
// the same job needs, alternately, in one process on the same data, so that a busy machine
// slows both alike and the ratio of their medians stays meaningful.

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace vantry_bench {

// Wall time from construction (or the last restart).
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  [[nodiscard]] double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// One run: prepares what it needs, then returns the seconds of the part it measures.
using Run = std::function<double()>;

// Runs project and baseline `n` times each, alternately, and prints one line:
//   measure  project min/median/max  baseline min/median/max  ratio (of medians)  n
void figure(std::string_view measure, int n, const Run& project, const Run& baseline);

// How many runs a figure makes: VANTRY_BENCH_RUNS when set, else `fallback`.
[[nodiscard]] int runs(int fallback);

// The smallest, middle and largest of some measured values (of a figure's samples).
struct Spread {
  double min = 0, median = 0, max = 0;
};
[[nodiscard]] Spread spread(std::vector<double> values);

// Aborts the benchmark with the message when a step it relies on failed.
[[noreturn]] void fail(std::string_view what);

}  // namespace vantry_bench
