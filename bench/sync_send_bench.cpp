// The household-sync pass that sends the lines a statement import just wrote, against that bulk
// import itself: two computers paired as their users pair them, each over an encrypted store in a
// scratch folder; the first imports N lines into its checking account and then makes the pass
// (App::household_sync_now, as the command and the background thread call it), which turns the
// import's outbox rows into change records and writes them as its change files. The baseline is
// the import of the same N lines into the same store. Figures at 10k, 100k and 1M lines: the
// seconds of each, and the peak memory of each (VmHWM of /proc/self/status after a reset of the
// high-water mark through /proc/self/clear_refs, with what the process held at the start beside
// it: the store's page cache, the heap the import left).
//
// Every run is a child process of its own, so that one run's memory never shows in another's.
// VANTRY_BENCH_RUNS sets the runs of every figure; `sync_send_bench 100000` stops at 100k lines,
// and so does VANTRY_BENCH_SKIP_1M=1 (the 1M figures take several minutes).

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One run's seconds and peak resident memory (MB), what it held when it started (MB), and for a
// pass the changes it sent and the change files it wrote.
struct Sample {
  double seconds = 0;
  double peak_mb = 0;
  double start_mb = 0;
  std::uint64_t sent = 0;
  std::uint64_t files = 0;
};

// The scratch places: the two stores and the household folder as the pairing left them (the
// first computer's book sent once, so that its outbox is empty), and where each run works on a
// copy of them. The stored membership names the run's folder, so the copy goes there.
struct Places {
  fs::path template_store;
  fs::path template_folder;
  fs::path run_store;
  fs::path run_folder;
};

Places make_household(const BenchFolder& folder) {
  Places places{folder.file("template.db"), folder.file("template-folder"), folder.file("run.db"),
                folder.file("household")};
  fs::create_directories(places.run_folder);
  {
    fin_app::App a = app_over(new_store(places.template_store));
    fin_app::App b = app_over(new_store(folder.file("partner.db")));
    auto invite = a.start_household(places.run_folder.string(), kBenchToday);
    check(invite, "start_household");
    check(b.join_household(places.run_folder.string(), invite->code, kBenchToday),
          "join_household");
    auto b_id = b.device_id();
    check(b_id, "device_id");
    check(a.accept_household_partner(*b_id), "accept_household_partner");
    auto first = a.household_sync_now(kNow - 60'000);
    check(first, "the first pass");
    check(b.household_sync_now(kNow - 30'000), "the partner's first pass");
  }
  copy_folder(places.run_folder, places.template_folder);
  return places;
}

// One run in this process (a child of its own): the copy of the household, the import, and the
// pass after it; the seconds and peak of the pass (project) or of the import (baseline).
Sample one_run(const Places& places, std::size_t count, bool pass) {
  copy_folder(places.template_folder, places.run_folder);
  fin_app::App a = app_over(copy_store(places.template_store, places.run_store));
  Sample sample;
  {
    auto lines = household_statement(count);
    if (!pass) sample.start_mb = reset_peak();
    const Stopwatch watch;
    auto imported = a.add_statement_transactions(std::move(lines), std::nullopt, std::nullopt,
                                                 "Checking", "checking");
    if (!pass) sample.seconds = watch.seconds();
    check(imported, "import");
    if (imported->added != count) fail("lines were not imported");
  }
  if (pass) {
    sample.start_mb = reset_peak();
    const Stopwatch watch;
    auto report = a.household_sync_now(kNow);
    sample.seconds = watch.seconds();
    check(report, "the pass");
    if (!*report) fail("the pass found no household");
    if ((*report)->sent < count * 18) fail("the pass did not send every line");
    if (!(*report)->problems.empty()) fail((*report)->problems.front());
    sample.sent = (*report)->sent;
    auto files =
        a.db().query_row("SELECT CAST(value AS INTEGER) FROM setting WHERE key = 'sync.seq'", {},
                         [](const fin_db::Row& r) { return r.int64(0); });
    if (!files) fail(files.error().text());
    sample.files = static_cast<std::uint64_t>(*files) - 1;
  }
  const auto peak = status_mb("VmHWM:");
  if (!peak) fail("no VmHWM in /proc/self/status");
  sample.peak_mb = *peak;
  return sample;
}

// One run in a child process.
Sample in_child(const Places& places, std::size_t count, bool pass) {
  const auto sample = in_child_sample<Sample>([&] { return one_run(places, count, pass); });
  if (!sample) fail("a run's child failed");
  return *sample;
}

int run(std::size_t max_lines) {
  const BenchFolder folder;
  const Places places = make_household(folder);
  std::vector<std::pair<std::size_t, double>> per_line;  // size, the pass's median per line
  for (const std::size_t count :
       {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
    if (count > max_lines) break;
    std::vector<Sample> project;
    std::vector<Sample> baseline;
    figure(
        fmt::format("send pass after a bulk import of {} lines vs the import", size_name(count)),
        runs(count >= 100'000 ? 1 : 3),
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
        fmt::format("peak memory, pass vs import of {} lines", size_name(count)), p.min, p.median,
        p.max, b.min, b.median, b.max, p.median / b.median, project.size(),
        spread_of(project, &Sample::start_mb).median,
        spread_of(baseline, &Sample::start_mb).median);
    fmt::print("counter  {} lines: {} changes sent in {} change files\n", size_name(count),
               project.back().sent, project.back().files);
    per_line.emplace_back(count,
                          spread_of(project, &Sample::seconds).median / static_cast<double>(count));
    std::fflush(stdout);
  }
  if (per_line.size() > 1) {
    fmt::print("{:<44} per line at {} / at {}  {:.2f}\n", "send pass",
               size_name(per_line.back().first), size_name(per_line.front().first),
               per_line.back().second / per_line.front().second);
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
