// The reconciliation of one account (50,000 statement lines and 5,000 bank rows that pair with
// them) against the least the same job needs: in one transaction, the reconciliation's own SELECT
// and then, for the same pairs worked out beforehand, the statements that fold each pair, each
// prepared once.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fin_db/bank.h"
#include "fin_db/dupes.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/merge.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;

constexpr std::size_t kLines = 50'000;
constexpr std::size_t kBankRows = 5'000;

struct Pair {
  std::int64_t line = 0;
  std::int64_t bank = 0;
  std::string external_id;
  int pass = 0;  // 0 payees matching, 1 not, 2 settled higher: the order they are folded in
  fin_core::Day bank_day;
};

struct StoredLine {
  std::int64_t id = 0;
  fin_core::Day day;
  fin_core::Cents cents = 0;
  std::string payee;
};

// The rows the reconciliation reads, as its own SELECT reads them.
constexpr std::string_view kAccountRows =
    "SELECT id, day, cents, external_id IS NOT NULL, external_id, pending, payee,\n"
    "       absorbed_bank\n"
    "  FROM txn WHERE account_id=?1 ORDER BY day, id";

// Whether another line of the same amount lies within `days` of line i (lines of one amount,
// by day).
bool crowded(const std::vector<const StoredLine*>& same_amount, std::size_t i, int days) {
  const auto near = [&](std::size_t j) {
    return std::abs(fin_core::days_between(same_amount[i]->day, same_amount[j]->day)) <= days;
  };
  return (i > 0 && near(i - 1)) || (i + 1 < same_amount.size() && near(i + 1));
}

// Whether a line other than `line` could take a pending charge of `cents` made from it (the
// settled amount up to 35% higher, a matching payee, the days near enough).
bool rival_for_tip(const std::vector<StoredLine>& lines, const StoredLine* line,
                   fin_core::Cents cents) {
  for (const StoredLine& other : lines) {
    if (&other == line || std::abs(fin_core::days_between(other.day, line->day)) > 6) continue;
    if (other.cents >= cents || -other.cents * 100 > -cents * 135) continue;
    if (fin_db::dupes::payees_match(other.payee, line->payee)) return true;
  }
  return false;
}

// Statement lines of one account, and bank rows made from 5,000 of them: a day up to 3 days off,
// half with the statement's payee and half with an unrelated one, every twentieth a pending card
// charge that settled 20% higher, some with a note or a category of the user's. Only lines
// whose amount no other line has nearby are used, so each bank row has exactly one partner.
std::vector<Pair> build_store(const std::filesystem::path& path) {
  DbConnection db = new_store(path);
  const auto lines = statement_lines(31, kLines, StatementShape{{1}});
  if (auto done = fin_db::ledger::import_txns(db, lines); !done) fail(done.error().text());
  auto stored = db.query_list("SELECT id, day, cents, payee FROM txn ORDER BY day, id", {},
                              [](const fin_db::Row& r) {
                                return StoredLine{r.int64(0), r.day(1), r.int64(2), r.text(3)};
                              });
  if (!stored) fail(stored.error().text());
  std::map<fin_core::Cents, std::vector<const StoredLine*>> by_amount;
  for (const StoredLine& line : *stored) by_amount[line.cents].push_back(&line);
  std::vector<const StoredLine*> lonely;
  for (const auto& [cents, group] : by_amount) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (!crowded(group, i, 7)) lonely.push_back(group[i]);
    }
  }
  std::mt19937_64 rng(32);
  std::shuffle(lonely.begin(), lonely.end(), rng);

  auto category = fin_db::ledger::category_id_or_create(db, "Dining");
  if (!category) fail(category.error().text());
  std::vector<Pair> pairs;
  exec(db, "BEGIN");
  {
    RawStatement insert(
        db,
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
        "payee, memo, category_id, dedupe_key, external_id, pending, note) "
        "VALUES (1,?1,?2,?3,?4,?5,?6,?7,'',?8,?9,?10,?11,?12)");
    for (const StoredLine* line : lonely) {
      if (pairs.size() == kBankRows) break;
      const std::size_t k = pairs.size();
      const bool settled_higher = k % 20 == 0;
      // A tip on a card charge: only charges the bank could have held for less.
      if (settled_higher && (line->cents > -500 || by_amount.contains(line->cents * 5 / 6) ||
                             rival_for_tip(*stored, line, line->cents * 5 / 6))) {
        continue;
      }
      const fin_core::Cents cents = settled_higher ? line->cents * 5 / 6 : line->cents;
      const fin_core::Day day = fin_core::add_days(line->day, static_cast<int>(k % 7) - 3);
      const fin_db::PeriodKeys keys = fin_db::period_keys(day);
      const std::string external_id = fmt::format("bank-{}", k);
      // The statement reads the texts when it runs: they must live until then.
      const std::string day_text = fin_core::format_day(day);
      const std::string payee =
          settled_higher || k % 2 == 1 ? line->payee : fmt::format("PAYMENT {}", k);
      const std::string key = fin_db::bank::dedupe_key("item-1", external_id);
      insert.text(1, day_text);
      insert.text(2, keys.week);
      insert.text(3, keys.month);
      insert.text(4, keys.quarter);
      insert.text(5, keys.year);
      insert.int64(6, cents);
      insert.text(7, payee);
      if (k % 3 == 0) {
        insert.int64(8, *category);
      } else {
        insert.null(8);
      }
      insert.text(9, key);
      insert.text(10, external_id);
      insert.int64(11, settled_higher ? 1 : 0);
      insert.text(12, k % 5 == 0 ? "from the bank row" : "");
      insert.run();
      pairs.push_back(Pair{line->id, db.last_insert_rowid(), external_id,
                           settled_higher ? 2
                           : k % 2 == 1   ? 0
                                          : 1,
                           day});
    }
  }
  exec(db, "COMMIT");
  if (pairs.size() != kBankRows) fail("not enough lines to pair with");
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return std::tie(a.pass, a.bank_day, a.bank) < std::tie(b.pass, b.bank_day, b.bank);
  });
  return pairs;
}

struct ReadRow {
  std::int64_t id;
  std::string day;
  std::int64_t cents;
  bool bank;
  std::optional<std::string> external_id;
  bool pending;
  std::string payee;
  bool absorbed;
};

double baseline_seconds(const DbConnection& db, const std::vector<Pair>& pairs) {
  Stopwatch clock;
  exec(db, "BEGIN IMMEDIATE");
  auto rows = db.query_list(kAccountRows, {1}, [](const fin_db::Row& r) {
    return ReadRow{r.int64(0),         r.text(1), r.int64(2), r.flag(3),
                   r.optional_text(4), r.flag(5), r.text(6),  r.flag(7)};
  });
  if (!rows) fail(rows.error().text());
  {
    RawStatement merge(db, fin_db::kMergeDetails);
    RawStatement absorb(db, "UPDATE txn SET absorbed_bank=1 WHERE id=?1");
    RawStatement remove(db, "DELETE FROM txn WHERE id=?1");
    RawStatement remember(
        db, "INSERT OR IGNORE INTO bank_reconciled(external_id, account_id) VALUES (?1,?2)");
    for (const Pair& pair : pairs) {
      merge.int64(1, pair.line);
      merge.int64(2, pair.bank);
      merge.run();
      absorb.int64(1, pair.line);
      absorb.run();
      remove.int64(1, pair.bank);
      remove.run();
      remember.text(1, pair.external_id);
      remember.int64(2, 1);
      remember.run();
    }
  }
  exec(db, "COMMIT");
  return clock.seconds();
}

double project_seconds(const DbConnection& db) {
  Stopwatch clock;
  auto folded = fin_db::bank::reconcile(db, 1);
  const double seconds = clock.seconds();
  if (!folded) fail(folded.error().text());
  if (*folded != kBankRows) fail(fmt::format("reconciled {} pairs, not {}", *folded, kBankRows));
  return seconds;
}

// What the two leave behind, to check that they folded the same pairs.
std::vector<std::string> outcome(const DbConnection& db) {
  auto rows = db.query_list(
      "SELECT id || '|' || absorbed_bank || '|' || note || '|' || coalesce(category_id, '') "
      "FROM txn UNION ALL SELECT external_id FROM bank_reconciled",
      {}, [](const fin_db::Row& r) { return r.text(0); });
  if (!rows) fail(rows.error().text());
  std::sort(rows->begin(), rows->end());
  return std::move(*rows);
}

}  // namespace
}  // namespace vantry_bench

int main() {
  using namespace vantry_bench;
  const BenchFolder folder;
  const auto kept = folder.file("reconcile-template.db");
  const std::vector<Pair> pairs = build_store(kept);
  const auto path = folder.file("reconcile.db");
  {
    DbConnection project = copy_store(kept, path);
    project_seconds(project);
    const auto folded = outcome(project);
    DbConnection baseline = copy_store(kept, folder.file("reconcile-check.db"));
    baseline_seconds(baseline, pairs);
    const auto expected = outcome(baseline);
    if (expected != folded) {
      std::vector<std::string> diff;
      std::set_symmetric_difference(expected.begin(), expected.end(), folded.begin(), folded.end(),
                                    std::back_inserter(diff));
      fail(fmt::format("the reconciliation paired other rows than the baseline ({} differ, {})",
                       diff.size(), diff.front()));
    }
  }
  figure(
      "reconcile 50k statement lines with 5k bank rows", runs(5),
      [&] {
        DbConnection db = copy_store(kept, path);
        return project_seconds(db);
      },
      [&] {
        DbConnection db = copy_store(kept, path);
        return baseline_seconds(db, pairs);
      });
}
