#include "support/measure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantry_bench {
Spread spread(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
  return Spread{samples.front(), median, samples.back()};
}

void figure(std::string_view measure, int n, const Run& project, const Run& baseline) {
  std::vector<double> ours;
  std::vector<double> base;
  for (int i = 0; i < n; ++i) {
    ours.push_back(project());
    base.push_back(baseline());
  }
  const Spread p = spread(ours);
  const Spread b = spread(base);
  fmt::print(
      "{:<44} project {:.4f}/{:.4f}/{:.4f} s  baseline {:.4f}/{:.4f}/{:.4f} s  ratio {:.2f}  n "
      "{}\n",
      measure, p.min, p.median, p.max, b.min, b.median, b.max, p.median / b.median, n);
  std::fflush(stdout);
}

int runs(int fallback) {
  if (const char* text = std::getenv("VANTRY_BENCH_RUNS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return fallback;
}

void fail(std::string_view what) {
  fmt::print(stderr, "benchmark stopped: {}\n", what);
  std::exit(1);
}

}  // namespace vantry_bench
