// Applying a partner's batch of 1,000 new lines through App::apply_partner_batch into a store
// whose trash holds 1,000, 10,000 and 100,000 deleted lines: each new line looks the trash up
// (for a deleted copy of itself, and for this computer's copy of it kept when it was refused),
// and the batch is to cost about the same however big the trash is. The deleted lines were
// exchanged with the partner before (their fields and delete stamps are kept), and a tenth of
// the trash is this computer's copies of partner lines it refused, as a household's trash holds
// them. The baseline is the least the same job needs: one prepared INSERT per line in one
// transaction into a copy of the same store. Every run works on a fresh copy, since both write.
//
// VANTRY_BENCH_RUNS sets the runs of every figure; `partner_trash_bench 10000` stops at a trash
// of 10,000 lines.

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/import.h"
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
// The partner's account, known here from an earlier exchange.
constexpr std::int64_t kPartnerChecking = 4;
constexpr std::string_view kPartnerCheckingGid = "a:0b000000000000000000000000000004";

constexpr std::size_t kPartnerLines = 1'000;
constexpr std::uint64_t kOwnStampMs = 1'700'000'000'000;
constexpr std::uint64_t kPartnerStampMs = 1'750'000'000'000;

std::string stamp_text(std::uint64_t ms, std::string_view device) {
  return fin_app::sync::hlc_text(Hlc{ms, 0, std::string(device)});
}

// A store with the household's settings and the partner's account, whose trash holds `trashed`
// of this computer's lines, deleted after they were exchanged; every tenth entry is kept as this
// computer's copy of a partner line.
void make_store(std::size_t trashed, const std::filesystem::path& path) {
  {
    DbConnection db = new_store(path);
    exec(db,
         fmt::format("INSERT INTO setting(key, value) VALUES ('sync.device', '{}')", kOwnDevice));
    exec(db, fmt::format("INSERT INTO account(id, name, kind, gid) VALUES ({}, 'Joint checking', "
                         "'checking', '{}')",
                         kPartnerChecking, kPartnerCheckingGid));
    const std::vector<NewTxn> lines =
        statement_lines(72, trashed, StatementShape{bench_accounts()});
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
    const std::string at = stamp_text(kOwnStampMs, kOwnDevice);
    for (const std::string_view field :
         {"'account', (SELECT json_quote(a.gid) FROM account a WHERE a.id = t.account_id)",
          "'day', json_quote(t.day)", "'cents', t.cents", "'payee', json_quote(t.payee)"}) {
      auto done = db.execute(fmt::format("INSERT INTO sync_field(tbl, gid, field, at, value) "
                                         "SELECT 'txn', t.gid, {}, ?1 FROM txn t",
                                         field),
                             {at});
      if (!done) fail(done.error().text());
    }
  }
  fin_app::App app = app_over(open_store(path));
  auto ids = app.db().query_list("SELECT id FROM txn ORDER BY id", {},
                                 [](const fin_db::Row& r) { return r.int64(0); });
  if (!ids) fail(ids.error().text());
  auto moved = app.delete_transactions(*ids);
  check(moved, "delete");
  if (static_cast<std::size_t>(*moved) != trashed) fail("lines stayed out of the trash");
  auto tombs = app.db().execute(
      "INSERT INTO sync_tomb(tbl, gid, at) SELECT DISTINCT 'txn', gid, ?1 FROM sync_field",
      {stamp_text(kOwnStampMs + 1, kOwnDevice)});
  if (!tombs) fail(tombs.error().text());
  // A copy of a partner's line has no household id of its own, only the partner's one.
  auto copies = app.db().execute(
      "UPDATE txn_trash SET row_json = json_set(json_remove(row_json, '$.gid'), '$.copy_of', "
      "'t:' || printf('%032x', id)) WHERE id % 10 = 0");
  if (!copies) fail(copies.error().text());
  check(app.apply_partner_batch({}, kOwnStampMs + 2), "empty batch");
}

// The partner's new lines, on the latest days of the own lines.
std::vector<NewTxn> partner_lines() {
  StatementShape shape{{kPartnerChecking}};
  shape.days = 30;
  shape.first_day = fin_core::add_days(shape.first_day, 3 * 365 - shape.days);
  return statement_lines(91, kPartnerLines, shape);
}

// Five changes a line, as the partner's pass sends a new line's fields.
std::vector<Op> partner_batch(const std::vector<NewTxn>& lines) {
  const std::vector<std::string> keys = statement_keys(lines);
  std::vector<Op> ops;
  ops.reserve(lines.size() * 5);
  std::uint64_t ms = kPartnerStampMs;
  const auto stamp = [&] { return Hlc{++ms, 0, std::string(kPartnerDevice)}; };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const NewTxn& line = lines[i];
    const std::string gid =
        fmt::format("d:{}{}", kPartnerCheckingGid, keys[i].substr(keys[i].find('|')));
    ops.push_back(
        Op::set("txn", gid, "account", fin_json::Value(std::string(kPartnerCheckingGid)), stamp()));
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

void run(std::size_t max_trashed) {
  const BenchFolder folder;
  const auto original = folder.file("store.db");
  const auto copy = folder.file("run.db");
  const std::vector<NewTxn> lines = partner_lines();
  const std::vector<Op> ops = partner_batch(lines);
  const std::vector<std::string> keys = statement_keys(lines);
  for (const std::size_t trashed :
       {std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}}) {
    if (trashed > max_trashed) break;
    make_store(trashed, original);
    figure(
        fmt::format("apply 1k partner lines, {}k lines in the trash", trashed / 1000), runs(5),
        [&] {
          fin_app::App app = app_over(copy_store(original, copy));
          Stopwatch clock;
          auto report = app.apply_partner_batch(ops, kPartnerStampMs + ops.size() + 1);
          const double seconds = clock.seconds();
          check(report, "apply");
          if (report->applied != ops.size()) fail("changes were not applied");
          return seconds;
        },
        [&] {
          DbConnection db = copy_store(original, copy);
          return insert_rows(db, kInsertRow, lines, keys);
        });
  }
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  std::size_t max_trashed = 100'000;
  if (argc > 1) max_trashed = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  vantry_bench::run(max_trashed);
}
