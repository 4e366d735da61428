// Applying a partner's batch of new lines (five fields each: account, day, cents, payee,
// category) through App::apply_partner_batch, at 1k, 10k and 100k lines, into three kinds of
// store: an empty one, one holding 100,000 own lines, and one whose trash holds 10,000 deleted
// lines. The own lines were exchanged with the partner before (their fields and, for the deleted
// ones, their delete stamps are kept), as they are in a household's store. The baseline is the
// least the same job needs: one prepared INSERT per line in one transaction into a copy of the
// same store. Every run works on a fresh copy, since both write. The partner's lines lie on its
// latest days, about as many a day as the own lines, so that the refunds and transfers worked
// out again around them meet as many own lines as a household's sync would.
//
// The 100k-line figures take a while; VANTRY_BENCH_RUNS sets the runs of every figure,
// `partner_apply_bench 10000` stops at 10k lines, and VANTRY_BENCH_ONLY=word times only the
// stores whose names hold the word ("empty", "own", "trash").

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_json/value.h"
#include "fin_sync/records.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;
using fin_sync::Hlc;
using fin_sync::Op;

constexpr std::string_view kOwnDevice = "0a0a0a0a0a0a0a0a";
constexpr std::string_view kPartnerDevice = "0b0b0b0b0b0b0b0b";
// The partner's two accounts, known here from an earlier exchange.
constexpr std::int64_t kPartnerChecking = 4;
constexpr std::int64_t kPartnerCard = 5;
constexpr std::string_view kPartnerCheckingGid = "a:0b000000000000000000000000000004";
constexpr std::string_view kPartnerCardGid = "a:0b000000000000000000000000000005";

constexpr std::size_t kOwnLines = 100'000;
constexpr std::size_t kTrashedLines = 10'000;
// Own lines span three years: about 91 a day.
constexpr int kOwnDays = 3 * 365;
constexpr double kLinesPerDay = static_cast<double>(kOwnLines) / kOwnDays;
const fin_core::Day kOwnFirst{std::chrono::year{2023}, std::chrono::January, std::chrono::day{1}};

constexpr std::uint64_t kOwnStampMs = 1'700'000'000'000;
constexpr std::uint64_t kPartnerStampMs = 1'750'000'000'000;

std::string stamp_text(std::uint64_t ms, std::string_view device) {
  return fin_app::sync::hlc_text(Hlc{ms, 0, std::string(device)});
}

// The household's settings and the partner's accounts, on a store with the three own accounts.
void join_household(const DbConnection& db) {
  exec(db, fmt::format("INSERT INTO setting(key, value) VALUES ('sync.device', '{}')", kOwnDevice));
  exec(db, fmt::format("INSERT INTO account(id, name, kind, gid) VALUES ({}, 'Joint checking', "
                       "'checking', '{}'), ({}, 'Partner card', 'credit', '{}')",
                       kPartnerChecking, kPartnerCheckingGid, kPartnerCard, kPartnerCardGid));
}

// Records the five fields of every own line as sent to the partner, as a pass of the sync does
// once they went out.
void record_sent_fields(const DbConnection& db) {
  const std::string at = stamp_text(kOwnStampMs, kOwnDevice);
  static constexpr std::string_view kFields[] = {
      "'account', (SELECT json_quote(a.gid) FROM account a WHERE a.id = t.account_id)",
      "'day', json_quote(t.day)", "'cents', t.cents", "'payee', json_quote(t.payee)",
      "'category', coalesce((SELECT json_quote(c.name) FROM category c WHERE c.id = "
      "t.category_id), 'null')"};
  for (const std::string_view field : kFields) {
    auto done = db.execute(fmt::format("INSERT INTO sync_field(tbl, gid, field, at, value) "
                                       "SELECT 'txn', t.gid, {}, ?1 FROM txn t",
                                       field),
                           {at});
    if (!done) fail(done.error().text());
  }
}

void insert_own_lines(const DbConnection& db, std::size_t count, std::uint64_t seed) {
  const std::vector<NewTxn> lines = statement_lines(seed, count, StatementShape{bench_accounts()});
  (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
}

// The ledger's follow-up steps once over the whole ledger, in the order an import or a bank sync
// runs them, as a store the program has run on has had them.
void settle(fin_app::App& app) {
  check(app.mark_transfers(), "transfers");
  check(app.classify_refunds(), "refunds");
}

enum class StoreKind { Empty, OwnLines, Trash };

std::string_view store_name(StoreKind kind) {
  switch (kind) {
    case StoreKind::Empty:
      return "empty store";
    case StoreKind::OwnLines:
      return "100k own lines";
    case StoreKind::Trash:
      return "10k lines in the trash";
  }
  return "";
}

void make_store(StoreKind kind, const std::filesystem::path& path) {
  {
    DbConnection db = new_store(path);
    join_household(db);
    if (kind == StoreKind::OwnLines) insert_own_lines(db, kOwnLines, 71);
    if (kind == StoreKind::Trash) insert_own_lines(db, kTrashedLines, 72);
    if (kind != StoreKind::Empty) record_sent_fields(db);
  }
  fin_app::App app = app_over(open_store(path));
  settle(app);
  if (kind != StoreKind::Trash) return;
  auto ids = app.db().query_list("SELECT id FROM txn ORDER BY id", {},
                                 [](const fin_db::Row& r) { return r.int64(0); });
  if (!ids) fail(ids.error().text());
  auto moved = app.delete_transactions(*ids);
  check(moved, "delete");
  if (static_cast<std::size_t>(*moved) != kTrashedLines) fail("lines stayed out of the trash");
  // The deletes went out too: their stamps are kept. A partner's batch came in since.
  auto tombs = app.db().execute(
      "INSERT INTO sync_tomb(tbl, gid, at) SELECT DISTINCT 'txn', gid, ?1 FROM sync_field",
      {stamp_text(kOwnStampMs + 1, kOwnDevice)});
  if (!tombs) fail(tombs.error().text());
  check(app.apply_partner_batch({}, kOwnStampMs + 2), "empty batch");
}

// The partner's newest `count` lines: on its latest days, as many a day as the own lines.
std::vector<NewTxn> partner_lines(std::size_t count) {
  StatementShape shape{{kPartnerChecking, kPartnerCard}};
  shape.days = std::max(1, static_cast<int>(static_cast<double>(count) / kLinesPerDay));
  shape.first_day = fin_core::add_days(kOwnFirst, kOwnDays - shape.days);
  return statement_lines(91, count, shape);
}

std::string partner_gid(const NewTxn& line, const std::string& key) {
  const std::string_view account =
      line.account_id == kPartnerChecking ? kPartnerCheckingGid : kPartnerCardGid;
  return fmt::format("d:{}{}", account, key.substr(key.find('|')));
}

// Five changes a line, as the partner's pass sends a new line's fields, one stamp after another.
std::vector<Op> partner_batch(const std::vector<NewTxn>& lines) {
  const std::vector<std::string> keys = statement_keys(lines);
  std::vector<Op> ops;
  ops.reserve(lines.size() * 5);
  std::uint64_t ms = kPartnerStampMs;
  const auto stamp = [&] { return Hlc{++ms, 0, std::string(kPartnerDevice)}; };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const NewTxn& line = lines[i];
    const std::string gid = partner_gid(line, keys[i]);
    const std::string_view account =
        line.account_id == kPartnerChecking ? kPartnerCheckingGid : kPartnerCardGid;
    ops.push_back(Op::set("txn", gid, "account", fin_json::Value(std::string(account)), stamp()));
    ops.push_back(
        Op::set("txn", gid, "day", fin_json::Value(fin_core::format_day(line.day)), stamp()));
    ops.push_back(Op::set("txn", gid, "cents", fin_json::Value(line.cents), stamp()));
    ops.push_back(Op::set("txn", gid, "payee", fin_json::Value(line.payee), stamp()));
    ops.push_back(Op::set("txn", gid, "category",
                          line.category ? fin_json::Value(*line.category) : fin_json::Value(),
                          stamp()));
  }
  return ops;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

void run(std::size_t max_lines) {
  const BenchFolder folder;
  const auto copy = folder.file("run.db");
  const char* only = std::getenv("VANTRY_BENCH_ONLY");
  for (const StoreKind kind : {StoreKind::Empty, StoreKind::OwnLines, StoreKind::Trash}) {
    if (only != nullptr && store_name(kind).find(only) == std::string_view::npos) continue;
    const auto original = folder.file("store.db");
    make_store(kind, original);
    std::vector<std::pair<std::size_t, double>> per_line;  // size, project's median per line
    for (const std::size_t count : {std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}}) {
      if (count > max_lines) break;
      const std::vector<NewTxn> lines = partner_lines(count);
      const std::vector<Op> ops = partner_batch(lines);
      std::vector<NewTxn> local = lines;
      const std::vector<std::string> keys = statement_keys(local);
      std::vector<double> ours;
      figure(
          fmt::format("apply {}k partner lines, {}", count / 1000, store_name(kind)),
          runs(count >= 100'000 ? 1 : count >= 10'000 ? 3 : 5),
          [&] {
            fin_app::App app = app_over(copy_store(original, copy));
            Stopwatch clock;
            auto report = app.apply_partner_batch(ops, kPartnerStampMs + ops.size() + 1);
            const double seconds = clock.seconds();
            check(report, "apply");
            if (report->applied != ops.size()) fail("changes were not applied");
            ours.push_back(seconds);
            return seconds;
          },
          [&] {
            DbConnection db = copy_store(original, copy);
            return insert_rows(db, kInsertRow, local, keys);
          });
      per_line.emplace_back(count, median(ours) / static_cast<double>(count));
    }
    if (per_line.size() > 1) {
      fmt::print("{:<44} per line at {}k / at 1k  {:.2f}\n",
                 fmt::format("apply, {}", store_name(kind)), per_line.back().first / 1000,
                 per_line.back().second / per_line.front().second);
    }
  }
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  std::size_t max_lines = 100'000;
  if (argc > 1) max_lines = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  vantry_bench::run(max_lines);
}
