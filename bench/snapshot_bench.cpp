// A household snapshot of a book of N lines (10k, 100k and 1M): written by
// App::write_household_snapshot on the computer that holds the book, then read and applied by
// the partner's pass (App::sync_round on a computer that has nothing of it yet), each against
// the bulk import of the same N lines into a fresh book (fin_db::ledger::import_txns), the
// baseline. Every figure gives its seconds and its peak resident memory: each run is a child
// process of its own, which resets its memory's high-water mark (/proc/self/clear_refs) right
// before the step it measures and reads VmHWM of /proc/self/status after it. The books are
// encrypted store files as the program keeps them (their page cache counts in the peak); the
// import's peak counts the lines it is given, held in memory as a statement's are.
//
// The book's fields are kept with their stamps as a first pass leaves them, each line's 18
// fields and each account's 10, so that the snapshot holds what a household's would. Arguments
// name the sizes to run (`snapshot_bench 10000 100000`); without any it runs 10k and 100k, and
// 1M too unless VANTRY_BENCH_SKIP_1M is set. VANTRY_BENCH_RUNS sets the runs of each figure (3
// below 1M, 1 at 1M). The scratch books and snapshots are removed as each size ends.

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/import.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_sync/folder.h"
#include "fin_sync/pair.h"
#include "fin_sync/records.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;
using fin_db::DbConnection;

constexpr std::string_view kHousehold = "5151515151515151";
constexpr std::string_view kWriter = "0a0a0a0a0a0a0a0a";
constexpr std::string_view kReader = "0b0b0b0b0b0b0b0b";
constexpr std::uint64_t kNow = 1'780'000'000'000;

fin_sync::HouseholdKey household_key() {
  fin_sync::HouseholdKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  return key;
}

fin_sync::SigningKey signer_of(std::uint8_t fill) {
  fin_sync::Seed seed{};
  for (auto& byte : seed) byte = fill;
  return fin_sync::signing_key_from_seed(seed);
}

fin_app::SyncKeys keys_of(const fs::path& folder, bool writer) {
  fin_app::SyncKeys keys;
  keys.folder = folder;
  keys.household = std::string(kHousehold);
  keys.household_key = household_key();
  keys.signer = signer_of(writer ? 0x01 : 0x02);
  keys.partners[std::string(writer ? kReader : kWriter)] =
      signer_of(writer ? 0x02 : 0x01).public_key();
  return keys;
}

// A fresh book of the household's, recording its changes, on `device`.
fin_app::App household_book(const fs::path& path, std::string_view device) {
  DbConnection db = new_store(path);
  exec(db, fmt::format("INSERT INTO setting(key, value) VALUES ('sync.device', '{}')", device));
  fin_app::App app = app_over(std::move(db));
  check(app.begin_household_sync(), "recording");
  return app;
}

double import_lines(fin_app::App& app, const std::vector<fin_db::ledger::NewTxn>& lines) {
  Stopwatch watch;
  auto imported = fin_db::ledger::import_txns(app.db(), lines);
  const double seconds = watch.seconds();
  if (!imported) fail(imported.error().text());
  return seconds;
}

// Every field of every account and line kept under a stamp of the writer's, and the outbox
// emptied, as the first pass that sent the book leaves them.
void keep_fields(const DbConnection& db) {
  const fin_db::KeptStatements kept_statements(db);
  auto tx = fin_db::Transaction::begin_write(db);
  if (!tx) fail(tx.error().text());
  std::uint32_t n = 0;
  const auto keep = [&](std::string_view table, std::span<const std::string_view> fields) {
    auto rows =
        db.query_list(fmt::format("SELECT id, gid FROM {} WHERE gid IS NOT NULL", table), {},
                      [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); });
    if (!rows) fail(rows.error().text());
    for (const auto& [id, gid] : *rows) {
      auto values = fin_db::synced_field_value(db, table, id, fields);
      if (!values || !*values) fail(fmt::format("the fields of {} {}", table, id));
      for (const auto& [field, value] : **values) {
        const auto at =
            fin_app::sync::hlc_text(fin_sync::Hlc{kNow - 86'400'000, n++, std::string(kWriter)});
        if (auto put = fin_db::sync_apply::put_field(db, table, gid, field, at, value); !put) {
          fail(put.error().text());
        }
      }
    }
  };
  keep("account", fin_db::kSyncedAccountFields);
  keep("txn", fin_db::kSyncedTxnFields);
  exec(db, "DELETE FROM sync_outbox");
  if (auto done = tx->commit(); !done) fail(done.error().text());
}

std::optional<double> high_water_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

void reset_high_water() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Sample {
  double seconds = 0;
  double peak_mb = 0;
};

// Runs `step` in a child process of its own.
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
      "{:<34} project {:.3f}/{:.3f}/{:.3f}s  baseline {:.3f}/{:.3f}/{:.3f}s  ratio {:.2f}  n {}\n",
      fmt::format("{} (time)", measure), pt.min, pt.median, pt.max, bt.min, bt.median, bt.max,
      pt.median / bt.median, project.size());
  fmt::print("{:<34} project {:.0f}/{:.0f}/{:.0f} MB  baseline {:.0f}/{:.0f}/{:.0f} MB\n",
             fmt::format("{} (peak memory)", measure), pm.min, pm.median, pm.max, bm.min, bm.median,
             bm.max);
  std::fflush(stdout);
}

std::vector<fin_db::ledger::NewTxn> lines_of(std::size_t count) {
  return statement_lines(21, count, StatementShape{bench_accounts()});
}

void one_size(const fs::path& root, std::size_t count, int n) {
  const fs::path scratch = root / std::to_string(count);
  fs::create_directories(scratch);
  const fs::path kept = scratch / "kept.db";
  // Everything large is made in the children, so that none of it is in a child's memory from
  // its parent.
  (void)in_child([&] {
    auto app = household_book(kept, kWriter);
    (void)import_lines(app, lines_of(count));
    keep_fields(app.db());
    return Sample{};
  });
  const fs::path writer_folder = scratch / "writer-folder";
  const fs::path reader_folder = scratch / "reader-folder";
  const fs::path written =
      writer_folder / "devices" / std::string(kWriter) / fin_sync::folder::snapshot_file_name(1);
  const fs::path delivered =
      reader_folder / "devices" / std::string(kWriter) / fin_sync::folder::snapshot_file_name(1);

  const auto import_run = [&] {
    return in_child([&] {
      const auto lines = lines_of(count);
      auto app = household_book(scratch / "import.db", kWriter);
      reset_high_water();
      const double seconds = import_lines(app, lines);
      return Sample{seconds, high_water_mb().value_or(0)};
    });
  };
  const auto write_run = [&] {
    return in_child([&] {
      fs::create_directories(writer_folder / "devices" / std::string(kWriter));
      auto app = app_over(copy_store(kept, scratch / "writer.db"));
      const auto keys = keys_of(writer_folder, true);
      reset_high_water();
      Stopwatch watch;
      check(app.write_household_snapshot(writer_folder, keys, 1), "writing the snapshot");
      const double seconds = watch.seconds();
      return Sample{seconds, high_water_mb().value_or(0)};
    });
  };
  const auto read_run = [&] {
    return in_child([&] {
      auto app = household_book(scratch / "reader.db", kReader);
      const auto keys = keys_of(reader_folder, false);
      fs::create_directories(reader_folder / "devices" / std::string(kReader));
      fs::create_directories(delivered.parent_path());
      std::error_code ignored;
      fs::remove(delivered, ignored);
      fs::create_hard_link(written, delivered);
      reset_high_water();
      Stopwatch watch;
      const auto report = app.sync_round(keys, kNow);
      const double seconds = watch.seconds();
      const double peak = high_water_mb().value_or(0);
      check(report, "the partner's pass");
      if (report->files_read != 1) fail("the snapshot was not merged");
      auto lines_there = app.db().query_row("SELECT COUNT(*) FROM txn", {},
                                            [](const fin_db::Row& r) { return r.int64(0); });
      if (!lines_there || static_cast<std::size_t>(*lines_there) != count) {
        fail(fmt::format("the partner holds {} lines of {}", lines_there.value_or(-1), count));
      }
      return Sample{seconds, peak};
    });
  };

  std::vector<Sample> imports;
  std::vector<Sample> writes;
  std::vector<Sample> reads;
  for (int i = 0; i < n; ++i) {
    imports.push_back(import_run());
    writes.push_back(write_run());
    reads.push_back(read_run());
  }
  const auto label = count >= 1'000'000 ? fmt::format("{}M lines", count / 1'000'000)
                                        : fmt::format("{}k lines", count / 1000);
  std::error_code size_error;
  const auto bytes = fs::file_size(written, size_error);
  fmt::print("{}: snapshot of {:.1f} MB\n", label, size_error ? 0.0 : bytes / 1e6);
  print(fmt::format("write snapshot, {}", label), writes, imports);
  print(fmt::format("read and apply it, {}", label), reads, imports);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

int run(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) {
    sizes = {10'000, 100'000};
    if (std::getenv("VANTRY_BENCH_SKIP_1M") == nullptr) sizes.push_back(1'000'000);
  }
  const char* dir = std::getenv("VANTRY_BENCH_DIR");
  const fs::path root = (dir != nullptr ? fs::path(dir) : fs::temp_directory_path()) /
                        fmt::format("vantry-snapshot-bench-{}", ::getpid());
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
