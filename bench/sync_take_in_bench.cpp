// The partner's household-sync pass that takes in the change files a bulk import wrote on the
// other computer, against the bulk import of the same lines: two computers paired as their users
// pair them, each over an encrypted store in a scratch folder; the first imports N lines into its
// checking account and makes its pass (App::household_sync_now), which writes the import's changes
// as its change files. Then the partner makes its pass over them (the project's figure), against
// the import of the same N lines into the partner's own store (the baseline). Figures at 100k and
// 1M lines: the seconds of each, and the peak memory of each (VmHWM of /proc/self/status after a
// reset of the high-water mark through /proc/self/clear_refs, with what the process held at the
// start beside it).
//
// The first computer's pass is made once for each size; every run then works on a copy of the
// folder it left and of the partner's store, in a child process of its own, so that one run's
// memory never shows in another's. VANTRY_BENCH_RUNS sets the runs of every figure;
// `sync_take_in_bench 100000` stops at 100k lines, and so does VANTRY_BENCH_SKIP_1M=1 (the 1M
// figures take many minutes).

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// One run's seconds and peak resident memory (MB), what it held when it started (MB), and for
// the partner's pass the files it read and the changes it applied.
struct Sample {
  double seconds = 0;
  double peak_mb = 0;
  double start_mb = 0;
  std::uint64_t files = 0;
  std::uint64_t applied = 0;
};

// The scratch places: both stores and the household folder as the pairing left them, the folder
// as the first computer's pass over an import left it, and where each run works on copies. The
// stored memberships name the run's folder, so every copy goes there.
struct Places {
  fs::path sender_store;
  fs::path partner_store;
  fs::path template_folder;
  fs::path sent_folder;
  fs::path run_store;
  fs::path run_folder;
};

Places make_household(const BenchFolder& folder) {
  Places places{folder.file("sender.db"),       folder.file("partner.db"),
                folder.file("template-folder"), folder.file("sent-folder"),
                folder.file("run.db"),          folder.file("household")};
  fs::create_directories(places.run_folder);
  {
    fin_app::App a = app_over(new_store(places.sender_store));
    fin_app::App b = app_over(new_store(places.partner_store));
    auto invite = a.start_household(places.run_folder.string(), kBenchToday);
    check(invite, "start_household");
    check(b.join_household(places.run_folder.string(), invite->code, kBenchToday),
          "join_household");
    auto b_id = b.device_id();
    check(b_id, "device_id");
    check(a.accept_household_partner(*b_id), "accept_household_partner");
    check(a.household_sync_now(kNow - 60'000), "the first pass");
    check(b.household_sync_now(kNow - 30'000), "the partner's first pass");
    check(a.household_sync_now(kNow - 20'000), "the first computer's second pass");
  }
  copy_folder(places.run_folder, places.template_folder);
  return places;
}

// The first computer's import of `count` lines and its pass after it, on a copy of its store,
// into the folder every partner run then copies.
void send_import(const Places& places, std::size_t count) {
  copy_folder(places.template_folder, places.run_folder);
  fin_app::App a = app_over(copy_store(places.sender_store, places.run_store));
  auto imported = a.add_statement_transactions(household_statement(count), std::nullopt, std::nullopt,
                                               "Checking", "checking");
  check(imported, "import");
  if (imported->added != count) fail("lines were not imported");
  auto report = a.household_sync_now(kNow);
  check(report, "the first computer's pass");
  if (!*report) fail("the pass found no household");
  if (!(*report)->problems.empty()) fail((*report)->problems.front());
  copy_folder(places.run_folder, places.sent_folder);
}

// What the household folder holds: change files, snapshots, and their bytes.
// One run in this process (a child of its own): the partner's pass over the first computer's
// files (project), or the import of the same lines into the partner's store (baseline).
Sample one_run(const Places& places, std::size_t count, bool pass) {
  copy_folder(places.sent_folder, places.run_folder);
  fin_app::App b = app_over(copy_store(places.partner_store, places.run_store));
  Sample sample;
  if (pass) {
    sample.start_mb = reset_peak();
    const Stopwatch watch;
    auto report = b.household_sync_now(kNow + 60'000);
    sample.seconds = watch.seconds();
    check(report, "the partner's pass");
    if (!*report) fail("the partner's pass found no household");
    if (!(*report)->problems.empty()) fail((*report)->problems.front());
    sample.files = (*report)->files_read;
    sample.applied = (*report)->merge.applied;
    if (sample.applied < count * 10) fail("the partner's pass did not take in every line");
  } else {
    auto lines = household_statement(count);
    sample.start_mb = reset_peak();
    const Stopwatch watch;
    auto imported = b.add_statement_transactions(std::move(lines), std::nullopt, std::nullopt,
                                                 "Checking", "checking");
    sample.seconds = watch.seconds();
    check(imported, "import");
    if (imported->added != count) fail("lines were not imported");
  }
  const auto peak = status_mb("VmHWM:");
  if (!peak) fail("no VmHWM in /proc/self/status");
  sample.peak_mb = *peak;
  return sample;
}

Sample in_child(const Places& places, std::size_t count, bool pass) {
  const auto sample = in_child_sample<Sample>([&] { return one_run(places, count, pass); });
  if (!sample) fail("a run's child failed");
  return *sample;
}

int run(std::size_t max_lines) {
  const BenchFolder folder;
  const Places places = make_household(folder);
  for (const std::size_t count : {std::size_t{100'000}, std::size_t{1'000'000}}) {
    if (count > max_lines) break;
    send_import(places, count);
    const auto sent = count_folder(places.sent_folder);
    std::vector<Sample> project;
    std::vector<Sample> baseline;
    figure(
        fmt::format("partner's pass over a {}-line import's files vs the import", size_name(count)),
        runs(1),
        [&] {
          project.push_back(in_child(places, count, true));
          return project.back().seconds;
        },
        [&] {
          baseline.push_back(in_child(places, count, false));
          return baseline.back().seconds;
        });
    const Spread p = spread_of(project, &Sample::peak_mb);
    const Spread b = spread_of(baseline, &Sample::peak_mb);
    fmt::print(
        "{:<44} project {:.1f}/{:.1f}/{:.1f} MB  baseline {:.1f}/{:.1f}/{:.1f} MB  ratio {:.2f}  "
        "n {}  (at their start {:.1f} MB and {:.1f} MB)\n",
        fmt::format("peak memory, take-in vs import of {} lines", size_name(count)), p.min,
        p.median, p.max, b.min, b.median, b.max, p.median / b.median, project.size(),
        spread_of(project, &Sample::start_mb).median,
        spread_of(baseline, &Sample::start_mb).median);
    fmt::print(
        "counter  {} lines: {} change files and {} snapshots in the folder ({:.0f} MB in all), "
        "{} files read, {} changes applied\n",
        size_name(count), sent.files, sent.snapshots, static_cast<double>(sent.bytes) / 1e6,
        project.back().files, project.back().applied);
    std::error_code ignored;
    fs::remove_all(places.sent_folder, ignored);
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
