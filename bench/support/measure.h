#pragma once

// Ratio benchmarks: every figure times the project's code and a baseline that does the least
// the same job needs, alternately, in one process on the same data, so that a busy machine
// slows both alike and the ratio of their medians stays meaningful.

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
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

// A figure of /proc/self/status in MB ("VmRSS:", "VmHWM:"); none when it isn't there.
[[nodiscard]] std::optional<double> status_mb(std::string_view field);

// Forgets the high-water mark, so that from here on VmHWM is the peak of what follows, and
// answers what the process holds now (MB).
double reset_peak();

// How many runs a figure makes: VANTRY_BENCH_RUNS when set, else `fallback`.
[[nodiscard]] int runs(int fallback);

// The smallest, middle and largest of some measured values (of a figure's samples).
struct Spread {
  double min = 0, median = 0, max = 0;
};
[[nodiscard]] Spread spread(std::vector<double> values);
// The spread of one measure of a figure's samples (a member of their record).
template <class Sample>
[[nodiscard]] Spread spread_of(const std::vector<Sample>& samples, double Sample::*member) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const Sample& sample : samples) values.push_back(sample.*member);
  return spread(std::move(values));
}

// Runs `step` in a child process of its own, so that what it holds (its peak memory) is its
// alone; the `size` bytes it writes at the address it is given come back through a pipe into
// `out`. False when the child failed.
[[nodiscard]] bool in_child_bytes(void* out, std::size_t size,
                                  const std::function<void(void*)>& step);

// The record `step` returns, made in a child process (in_child_bytes); none when it failed.
template <class Sample, class Step>
[[nodiscard]] std::optional<Sample> in_child_sample(const Step& step) {
  static_assert(std::is_trivially_copyable_v<Sample>);
  Sample sample{};
  const bool got = in_child_bytes(&sample, sizeof sample, [&](void* to) {
    const Sample made = step();
    std::memcpy(to, &made, sizeof made);
  });
  if (!got) return std::nullopt;
  return sample;
}

// Aborts the benchmark with the message when a step it relies on failed.
[[noreturn]] void fail(std::string_view what);

}  // namespace vantry_bench
