// A computer with a big book joins a household: its first household-sync pass, which sends the
// whole book, and the partner's first pass after it, which takes it in, each against the bulk
// import of the same N lines (the baseline). Two computers over encrypted stores in a scratch
// folder pair as their users pair them: the first starts the household with a book of its own
// three accounts, the joining one has imported N lines into its checking account before it joins;
// the first accepts it. Then the joining computer makes its pass (App::household_sync_now), and
// the partner makes its pass over what that pass left in the household folder. The import of the
// same N lines goes into a fresh copy of the store of the computer measured against it.
//
// Figures at 100k and 1M lines: the seconds and the peak memory of each pass and of its import
// (VmHWM of /proc/self/status after a reset of the high-water mark through /proc/self/clear_refs,
// with what the process held at the start beside it), and what the household folder holds after
// the joining computer's pass (change files, snapshots, MB): what the partner reads, and what is
// on disk for it. Every run works on copies of the stores and of the folder, in a child process of
// its own, so that one run's memory never shows in another's. VANTRY_BENCH_RUNS sets the runs of
// every figure (1 by default); `sync_join_bench 100000` stops at 100k lines, and so does
// VANTRY_BENCH_SKIP_1M=1 (the 1M figures take many minutes).

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/filing/filing.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_ingest/statement.h"
#include "support/app.h"
#include "support/household.h"
#include "support/measure.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'780'000'000'000;

// One run's seconds and peak resident memory (MB), what it held when it started (MB), and for a
// pass the changes it sent or applied and the files it read.
struct Sample {
  double seconds = 0;
  double peak_mb = 0;
  double start_mb = 0;
  std::uint64_t sent = 0;
  std::uint64_t applied = 0;
  std::uint64_t files = 0;
};

// The scratch places: both stores as the pairing left them (the joining one with its book), the
// folder as the pairing left it and as the joining computer's pass left it, the empty store the
// joining computer's book was imported into, and where each run works on copies. The stored
// memberships name the run's folder, so every copy of the folder goes there.
struct Places {
  fs::path empty_store;
  fs::path joiner_store;
  fs::path partner_store;
  fs::path paired_folder;
  fs::path sent_folder;
  fs::path run_store;
  fs::path run_folder;
};

void import_into(fin_app::App& app, std::size_t count) {
  auto imported = app.add_statement_transactions(household_statement(count), std::nullopt, std::nullopt,
                                                 "Checking", "checking");
  check(imported, "import");
  if (imported->added != count) fail("lines were not imported");
}

// The joining computer's book of `count` lines, and both computers paired over a fresh folder.
Places pair_over_book(const BenchFolder& folder, std::size_t count) {
  Places places{folder.file("empty.db"),        folder.file("joiner.db"),
                folder.file("partner.db"),      folder.file("paired-folder"),
                folder.file("sent-folder"),     folder.file("run.db"),
                folder.file("household")};
  std::error_code ignored;
  fs::remove_all(places.run_folder, ignored);
  fs::create_directories(places.run_folder);
  { fin_app::App empty = app_over(new_store(places.empty_store)); }
  {
    fin_app::App a = app_over(new_store(places.partner_store));
    fin_app::App b = app_over(copy_store(places.empty_store, places.joiner_store));
    import_into(b, count);
    auto invite = a.start_household(places.run_folder.string(), kBenchToday);
    check(invite, "start_household");
    check(b.join_household(places.run_folder.string(), invite->code, kBenchToday),
          "join_household");
    auto b_id = b.device_id();
    check(b_id, "device_id");
    check(a.accept_household_partner(*b_id), "accept_household_partner");
  }
  copy_folder(places.run_folder, places.paired_folder);
  return places;
}

// What the household folder holds: change files, snapshots, and their bytes.
// What a run measures: the joining computer's pass, the partner's pass after it, or the import
// of the same lines into a fresh copy of the store of either.
enum class Step { joiner_pass, partner_pass, joiner_import, partner_import };

// One run in this process (a child of its own).
Sample one_run(const Places& places, std::size_t count, Step step) {
  Sample sample;
  const auto pass = [&](fin_app::App& app, std::uint64_t now, std::string_view name) {
    sample.start_mb = reset_peak();
    const Stopwatch watch;
    auto report = app.household_sync_now(now);
    sample.seconds = watch.seconds();
    check(report, name);
    if (!*report) fail(fmt::format("{} found no household", name));
    if (!(*report)->problems.empty()) fail((*report)->problems.front());
    sample.sent = (*report)->sent;
    sample.applied = (*report)->merge.applied;
    sample.files = (*report)->files_read;
  };
  const auto import = [&](const fs::path& store) {
    fin_app::App app = app_over(copy_store(store, places.run_store));
    auto lines = household_statement(count);
    sample.start_mb = reset_peak();
    const Stopwatch watch;
    auto imported = app.add_statement_transactions(std::move(lines), std::nullopt, std::nullopt,
                                                   "Checking", "checking");
    sample.seconds = watch.seconds();
    check(imported, "import");
    if (imported->added != count) fail("lines were not imported");
  };
  switch (step) {
    case Step::joiner_pass: {
      copy_folder(places.paired_folder, places.run_folder);
      fin_app::App b = app_over(copy_store(places.joiner_store, places.run_store));
      pass(b, kNow, "the joining computer's pass");
      if (sample.sent < count * 10) fail("the joining computer's pass did not send every line");
      break;
    }
    case Step::partner_pass: {
      copy_folder(places.sent_folder, places.run_folder);
      fin_app::App a = app_over(copy_store(places.partner_store, places.run_store));
      pass(a, kNow + 60'000, "the partner's pass");
      if (sample.applied < count * 10) fail("the partner's pass did not take in every line");
      auto lines = a.db().query_row("SELECT count(*) FROM txn", {},
                                    [](const fin_db::Row& r) { return r.int64(0); });
      if (!lines || static_cast<std::size_t>(*lines) != count) {
        fail("the partner's pass did not make every line");
      }
      break;
    }
    case Step::joiner_import:
      import(places.empty_store);
      break;
    case Step::partner_import:
      import(places.partner_store);
      break;
  }
  const auto peak = status_mb("VmHWM:");
  if (!peak) fail("no VmHWM in /proc/self/status");
  sample.peak_mb = *peak;
  return sample;
}

Sample in_child(const Places& places, std::size_t count, Step step) {
  const auto sample = in_child_sample<Sample>([&] { return one_run(places, count, step); });
  if (!sample) fail("a run's child failed");
  return *sample;
}

// One figure (a pass against the import of the same lines) and the line of their peak memory.
std::vector<Sample> measure(const Places& places, std::size_t count, Step project_step,
                            Step baseline_step, std::string_view what) {
  std::vector<Sample> project;
  std::vector<Sample> baseline;
  figure(
      fmt::format("{} of a {}-line book vs the import", what, size_name(count)), runs(1),
      [&] {
        project.push_back(in_child(places, count, project_step));
        return project.back().seconds;
      },
      [&] {
        baseline.push_back(in_child(places, count, baseline_step));
        return baseline.back().seconds;
      });
  const Spread p = spread_of(project, &Sample::peak_mb);
  const Spread b = spread_of(baseline, &Sample::peak_mb);
  fmt::print(
      "{:<44} project {:.1f}/{:.1f}/{:.1f} MB  baseline {:.1f}/{:.1f}/{:.1f} MB  ratio {:.2f}  "
      "n {}  (at their start {:.1f} MB and {:.1f} MB)\n",
      fmt::format("peak memory, {} vs import of {} lines", what, size_name(count)), p.min,
      p.median, p.max, b.min, b.median, b.max, p.median / b.median, project.size(),
      spread_of(project, &Sample::start_mb).median, spread_of(baseline, &Sample::start_mb).median);
  std::fflush(stdout);
  return project;
}

int run(std::size_t max_lines) {
  for (const std::size_t count : {std::size_t{100'000}, std::size_t{1'000'000}}) {
    if (count > max_lines) break;
    const BenchFolder folder;
    const Places places = pair_over_book(folder, count);
    const auto joined =
        measure(places, count, Step::joiner_pass, Step::joiner_import, "joining computer's pass");
    // The folder as the last of the joining computer's runs left it.
    copy_folder(places.run_folder, places.sent_folder);
    const auto sent = count_folder(places.sent_folder);
    fmt::print(
        "counter  {} lines: the joining computer's pass sent {} changes; the folder holds {} "
        "change files and {} snapshots ({:.0f} MB in all)\n",
        size_name(count), joined.back().sent, sent.files, sent.snapshots,
        static_cast<double>(sent.bytes) / 1e6);
    std::fflush(stdout);
    const auto taken =
        measure(places, count, Step::partner_pass, Step::partner_import, "partner's pass after it");
    fmt::print("counter  {} lines: the partner's pass read {} files, applied {} changes\n",
               size_name(count), taken.back().files, taken.back().applied);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  std::size_t max_lines = 1'000'000;
  const char* skip = std::getenv("VANTRY_BENCH_SKIP_1M");
  if (skip != nullptr && *skip != '\0' && *skip != '0') max_lines = 100'000;
  if (argc > 1) max_lines = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  return vantry_bench::run(max_lines);
}
