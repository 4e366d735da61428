// A household-sync pass on the computer that reads, with a forged file in its partner's folder,
// against the same pass without it: the pass's time and its peak memory. Anyone who can write to
// the household folder can leave such a file, so the pass must pay for what the file really
// holds and never for what it claims. The forged files: a sparse 4 GiB change file and a sparse
// 15 GiB one, a sparse 15 GiB snapshot (each the magic of a change file and nothing else), and
// 512 MiB of noise after that magic (really written: its signature is checked in full).
//
// Every run is a child process of its own, so that one run's memory never shows in another's:
// it builds the two computers (the partner's books of 2,000 lines in its first change file),
// leaves the forged file in place, resets its memory's high-water mark (/proc/self/clear_refs)
// and makes the pass; the peak is then VmHWM of /proc/self/status. The baseline is the same run
// without the forged file. VANTRY_BENCH_RUNS sets the runs of every figure.

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_sync/folder.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr int kLines = 2'000;

struct Forgery {
  std::string what;
  std::string name;  // in b's copy of a's folder
  std::uint64_t size;
  bool sparse;
};

// A pass's seconds and peak resident memory in MB.
struct Sample {
  double seconds = 0;
  double peak_mb = 0;
};

void write_forgery(const fs::path& path, const Forgery& forgery) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "QVH1";
    if (!forgery.sparse) {
      std::mt19937_64 rng(7);
      std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
      for (std::uint64_t done = 4; done < forgery.size;) {
        for (auto& word : block) word = rng();
        const auto n = std::min<std::uint64_t>(block.size() * 8, forgery.size - done);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
      }
    }
  }
  if (forgery.sparse) fs::resize_file(path, forgery.size);
}

std::optional<double> high_water_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

// One run, in this process (a child of its own): fails unless the pass ends well and names the
// forged file.
Sample one_run(const fs::path& scratch, const Forgery* forgery) {
  auto home = fin_app::testing::make_household(scratch);
  auto& a = *home.a.app;
  const auto account = fin_app::test_support::add_account(a, "Joint checking");
  for (int i = 0; i < kLines; ++i) {
    fin_app::test_support::add_line(a, account,
                                    fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28),
                                    -100 - i, fmt::format("PAYEE {}", i % 97));
  }
  if (!a.begin_household_sync()) fail("recording did not start");
  if (!a.sync_round(home.a.keys, kNow)) fail("the partner's pass failed");
  const auto from = home.a.keys.folder / "devices" / home.a.id;
  const auto to = home.b.keys.folder / "devices" / home.a.id;
  fs::create_directories(to);
  fs::copy_file(from / "000001.qvh", to / "000001.qvh");
  if (forgery != nullptr) write_forgery(to / forgery->name, *forgery);

  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const Stopwatch watch;
  const auto report = home.b.app->sync_round(home.b.keys, kNow + 1000);
  const double seconds = watch.seconds();
  const auto peak = high_water_mb();
  if (!report) fail(fmt::format("the pass failed: {}", report.error()));
  if (report->files_read != 1) fail("the partner's file was not merged");
  if (forgery != nullptr) {
    const bool named =
        std::any_of(report->problems.begin(), report->problems.end(), [&](const std::string& line) {
          return line.find(forgery->name) != std::string::npos ||
                 line.find("/2) was not merged") != std::string::npos;
        });
    if (!named) fail(fmt::format("no problem line named the forged file ({})", forgery->what));
  }
  if (!peak) fail("no VmHWM in /proc/self/status");
  return Sample{seconds, *peak};
}

// One run in a child process; its scratch goes with it.
Sample in_child(const fs::path& scratch, const Forgery* forgery) {
  const auto sample = in_child_sample<Sample>([&] { return one_run(scratch, forgery); });
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (!sample) fail("a run's child failed");
  return *sample;
}

int run() {
  const auto root = fs::temp_directory_path() / fmt::format("vantry-file-bench-{}", ::getpid());
  const int n = runs(5);
  const std::vector<Forgery> forgeries{
      {"sparse 4 GiB change file", "000002.qvh", std::uint64_t{4} << 30, true},
      {"sparse 15 GiB change file", "000002.qvh", std::uint64_t{15} << 30, true},
      {"sparse 15 GiB snapshot", "snap-000002.qvh", std::uint64_t{15} << 30, true},
      {"512 MiB of noise", "000002.qvh", std::uint64_t{512} << 20, false},
  };
  int run_number = 0;
  for (const auto& forgery : forgeries) {
    std::vector<Sample> project;
    std::vector<Sample> baseline;
    figure(
        fmt::format("pass, forged {} vs none (time)", forgery.what), n,
        [&] {
          project.push_back(in_child(root / std::to_string(++run_number), &forgery));
          return project.back().seconds;
        },
        [&] {
          baseline.push_back(in_child(root / std::to_string(++run_number), nullptr));
          return baseline.back().seconds;
        });
    const auto peaks = [](const std::vector<Sample>& samples) {
      std::vector<double> out;
      for (const auto& s : samples) out.push_back(s.peak_mb);
      return spread(out);
    };
    const Spread p = peaks(project);
    const Spread b = peaks(baseline);
    fmt::print(
        "{:<44} project {:.1f}/{:.1f}/{:.1f} MB  baseline {:.1f}/{:.1f}/{:.1f} MB  ratio {:.2f}  "
        "n {}  ({:+.1f} MB)\n",
        fmt::format("pass, forged {} vs none (peak memory)", forgery.what), p.min, p.median, p.max,
        b.min, b.median, b.max, p.median / b.median, n, p.median - b.median);
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

}  // namespace
}  // namespace vantry_bench

int main() {
  return vantry_bench::run();
}
