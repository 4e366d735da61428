// Reading a partner's change file of N changes as a pass reads it, against reading it whole into
// memory and opening it there. The pass's read (fin_sync::seal::open_batch_file) checks the
// signature over the file read in parts, keeping a digest of each part, then reads the sealed
// part again part by part, each part refused unless it gives the digest the check took, and
// decodes the changes as they come, the text never whole in memory. The baseline is the least the
// same job needs: the file read whole (fin_sync::folder::read_batch_file), its signature checked,
// decrypted and decoded there (fin_sync::seal::open_batch). Every figure gives its seconds and
// its peak resident memory: each run is a child process of its own, which resets its memory's
// high-water mark (/proc/self/clear_refs) right before the read and reads VmHWM of
// /proc/self/status after it.
//
// Sizes: 100k changes (the most a pass puts in one file, about 24 MB) and 1M (a computer that
// moved households sends its book whole in one file), 1M left out when VANTRY_BENCH_SKIP_1M is
// set; arguments name other sizes. VANTRY_BENCH_RUNS sets the runs of each figure (3 below 1M, 1
// at 1M).

#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fin_json/value.h"
#include "fin_sync/folder.h"
#include "fin_sync/pair.h"
#include "fin_sync/records.h"
#include "fin_sync/seal.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHousehold = "5151515151515151";
constexpr std::string_view kWriter = "0a0a0a0a0a0a0a0a";
constexpr std::uint64_t kNow = 1'780'000'000'000;

fin_sync::HouseholdKey household_key() {
  fin_sync::HouseholdKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  return key;
}

fin_sync::SigningKey signer() {
  fin_sync::Seed seed{};
  for (auto& byte : seed) byte = 0x01;
  return fin_sync::signing_key_from_seed(seed);
}

// The changes a first pass sends of `count / 6` lines, six fields each, with the texts and
// numbers a book holds.
fin_sync::Batch batch_of(std::size_t count) {
  auto batch = fin_sync::Batch::new_(std::string(kHousehold), std::string(kWriter), 1, {});
  batch.ops.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string gid = fmt::format("h:{:032x}", i / 6);
    const fin_sync::Hlc at{kNow - 86'400'000 + i, 0, std::string(kWriter)};
    const auto set = [&](std::string_view field, fin_json::Value value) {
      batch.ops.push_back(
          fin_sync::Op::set("txn", gid, std::string(field), std::move(value), at)
              .with_base(fin_sync::Hlc{kNow - 172'800'000, 0, std::string(kWriter)}));
    };
    switch (i % 6) {
      case 0:
        set("account", fin_json::Value(fmt::format("a:{:032x}", i % 7)));
        break;
      case 1:
        set("day", fin_json::Value(fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28)));
        break;
      case 2:
        set("cents", fin_json::Value(-static_cast<std::int64_t>(i % 100'000)));
        break;
      case 3:
        set("payee", fin_json::Value(fmt::format("CORNER MARKET #{} SPRINGFIELD", i % 997)));
        break;
      case 4:
        set("memo", fin_json::Value(fmt::format("POS PURCHASE {:08}", i)));
        break;
      default:
        set("private", fin_json::Value(std::int64_t{0}));
    }
  }
  batch.read["0b0b0b0b0b0b0b0b"] = 41;
  return batch;
}

void reset_high_water() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Sample {
  double seconds = 0;
  double peak_mb = 0;
};

template <class Step>
Sample in_child(const Step& step) {
  const auto sample = in_child_sample<Sample>(step);
  if (!sample) fail("a run's child failed");
  return *sample;
}

void print(std::string_view measure, const std::vector<Sample>& project,
           const std::vector<Sample>& baseline) {
  const Spread pt = spread_of(project, &Sample::seconds);
  const Spread bt = spread_of(baseline, &Sample::seconds);
  const Spread pm = spread_of(project, &Sample::peak_mb);
  const Spread bm = spread_of(baseline, &Sample::peak_mb);
  fmt::print(
      "{:<38} project {:.3f}/{:.3f}/{:.3f}s  baseline {:.3f}/{:.3f}/{:.3f}s  ratio {:.2f}  n {}\n",
      fmt::format("{} (time)", measure), pt.min, pt.median, pt.max, bt.min, bt.median, bt.max,
      pt.median / bt.median, project.size());
  fmt::print("{:<38} project {:.0f}/{:.0f}/{:.0f} MB  baseline {:.0f}/{:.0f}/{:.0f} MB\n",
             fmt::format("{} (peak memory)", measure), pm.min, pm.median, pm.max, bm.min, bm.median,
             bm.max);
  std::fflush(stdout);
}

void one_size(const fs::path& root, std::size_t count, int n) {
  const fs::path folder = root / std::to_string(count);
  // Made in a child, so that none of it is in a run's memory from its parent.
  (void)in_child([&] {
    const auto bytes = fin_sync::seal::seal_batch(batch_of(count), household_key(), signer());
    if (!fin_sync::folder::write_batch_file(folder, kWriter, 1, bytes)) fail("writing the file");
    return Sample{};
  });
  const auto key = signer().public_key();
  const auto check = [&](const auto& opened) {
    if (!opened) fail("the file did not open");
    if (opened->ops.size() != count) fail("the file lost changes");
  };
  const auto project_run = [&] {
    return in_child([&] {
      reset_high_water();
      Stopwatch watch;
      auto file = fin_sync::folder::open_batch_file(folder, kWriter, 1);
      if (!file) fail(file.error().message);
      const auto opened = fin_sync::seal::open_batch_file(std::move(*file), kHousehold, kWriter, 1,
                                                          household_key(), key);
      const double seconds = watch.seconds();
      const double peak = status_mb("VmHWM:").value_or(0);
      check(opened);
      return Sample{seconds, peak};
    });
  };
  const auto baseline_run = [&] {
    return in_child([&] {
      reset_high_water();
      Stopwatch watch;
      const auto bytes = fin_sync::folder::read_batch_file(folder, kWriter, 1);
      if (!bytes) fail(bytes.error().message);
      const auto opened =
          fin_sync::seal::open_batch(*bytes, kHousehold, kWriter, 1, household_key(), key);
      const double seconds = watch.seconds();
      const double peak = status_mb("VmHWM:").value_or(0);
      check(opened);
      return Sample{seconds, peak};
    });
  };
  std::vector<Sample> project;
  std::vector<Sample> baseline;
  for (int i = 0; i < n; ++i) {
    project.push_back(project_run());
    baseline.push_back(baseline_run());
  }
  std::error_code size_error;
  const auto bytes = fs::file_size(
      folder / "devices" / std::string(kWriter) / fin_sync::folder::batch_file_name(1), size_error);
  const auto label = count >= 1'000'000 ? fmt::format("{}M changes", count / 1'000'000)
                                        : fmt::format("{}k changes", count / 1000);
  fmt::print("{}: change file of {:.1f} MB\n", label, size_error ? 0.0 : bytes / 1e6);
  print(fmt::format("read a partner file, {}", label), project, baseline);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

int run(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) {
    sizes = {100'000};
    if (std::getenv("VANTRY_BENCH_SKIP_1M") == nullptr) sizes.push_back(1'000'000);
  }
  const char* dir = std::getenv("VANTRY_BENCH_DIR");
  const fs::path root = (dir != nullptr ? fs::path(dir) : fs::temp_directory_path()) /
                        fmt::format("vantry-partner-file-bench-{}", ::getpid());
  for (const auto count : sizes) one_size(root, count, runs(count >= 1'000'000 ? 1 : 3));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  return vantry_bench::run(argc, argv);
}
