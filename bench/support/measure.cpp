/*
 * Times two ways of doing a job in turn and reads the process's memory from /proc. figure()
 * collects samples from both runs and sums them up through spread(). A step whose peak memory must
 * stand alone runs in a forked child, which passes its bytes back through a pipe.
 */
#include "support/measure.h"

#include <fmt/format.h>
#include <malloc.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vantry_bench {
Spread spread(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // Needs at least one sample. An even count averages the middle two: 1, 2, 4, 9 gives 3.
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

std::optional<double> status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // stod skips the blanks before the number and stops at the unit, so 2048 kB gives 2.0.
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return std::nullopt;
}

double reset_peak() {
  ::malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto now = status_mb("VmRSS:");
  if (!now) fail("no VmRSS in /proc/self/status");
  return *now;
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

bool in_child_bytes(void* out, std::size_t size, const std::function<void(void*)>& step) {
  int ends[2];
  if (::pipe(ends) != 0) fail("pipe");
  // Text still buffered at the fork would be copied into the child, and printed twice if the step
  // ends through fail().
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    ::close(ends[0]);
    std::vector<char> made(size);
    step(made.data());
    if (::write(ends[1], made.data(), size) != static_cast<ssize_t>(size)) ::_exit(2);
    ::_exit(0);
  }
  ::close(ends[1]);
  // Read before waiting, or a child whose write fills the pipe would never exit.
  const bool got = ::read(ends[0], out, size) == static_cast<ssize_t>(size);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vantry_bench
