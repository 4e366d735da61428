/*
 * Stores the transactions a bank connection delivers and keeps one payment from standing in the
 * books twice. upsert_txns passes a sync's rows through a SyncWriter inside one write transaction.
 * Both forms of reconcile end in fold, which reads an account's rows, has Matcher pair them in
 * memory, and writes the merges. The two halves meet in bank_reconciled: fold records the ids it
 * folded there, and SyncWriter looks there before it adds a row. The item named in dedupe_key
 * tells which connection a row belongs to, which take_over and remove_item build on.
 */
#include "fin_db/bank.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/dupes.h"
#include "fin_db/ledger.h"
#include "fin_db/manual.h"
#include "fin_db/merge.h"
#include "fin_db/reused_statement.h"
#include "fin_db/trash.h"
#include "fin_db/try.h"

namespace fin_db::bank {
namespace {

using fin_core::Cents;
using fin_core::Day;
using fin_core::format_day;

// The closing bar is part of the prefix, so that one item id can't match a longer one that starts
// alike: "bank|ab|" doesn't begin the key "bank|abc|7".
std::string item_prefix(std::string_view item_id) {
  return fmt::format("bank|{}|", item_id);
}

// ---- Writing a sync's rows ------------------------------------------------------------------

struct PendingRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> category_id;
};

// Opens no transaction of its own: the caller must hold one for the whole sync, or an error
// halfway would leave the earlier rows written. The counts grow as rows are written, so they hold
// for the books only after the commit.
class SyncWriter {
 public:
  explicit SyncWriter(DbConnection& db) : db_(db) {}

  // The first step that fits a row ends its work, so the order matters: a known id is updated, a
  // folded one recorded, then an existing line is looked for, and an insert is the last resort.
  // Looking for folded ids after the insert would bring a merged payment back as a second line.
  std::expected<void, DbError> write(const BankTxnRow& row) {
    const PeriodKeys keys = period_keys(row.day);
    const std::string day = format_day(row.day);
    // category_id and dedupe_key are left out on purpose, so a row delivered again keeps the
    // user's category and its item. The period keys are written along with the day, since a
    // changed day can fall in another week, month, quarter or year.
    FIN_ASSIGN_OR_RETURN(
        const std::int64_t known,
        db_.execute("UPDATE txn SET account_id=?2, day=?3, week_key=?4, month_key=?5, "
                    "quarter_key=?6,\n"
                    "       year_key=?7, cents=?8, payee=?9, memo=?10, pending=?11 "
                    "WHERE external_id=?1",
                    {row.external_id, row.account_id, day, keys.week, keys.month, keys.quarter,
                     keys.year, row.cents, row.payee, row.memo, row.pending}));
    if (known > 0) {
      ++counts_.updated;
      return {};
    }

    FIN_ASSIGN_OR_RETURN(bool absorbed, is_reconciled(db_, row.external_id));
    if (!absorbed && row.pending_transaction_id) {
      FIN_ASSIGN_OR_RETURN(absorbed, is_reconciled(db_, *row.pending_transaction_id));
    }
    if (absorbed) {
      // A posted successor of a folded pending row is remembered too, so it never comes back.
      FIN_TRY(db_.execute(
          "INSERT OR IGNORE INTO bank_reconciled(external_id, account_id) VALUES (?1,?2)",
          {row.external_id, row.account_id}));
      // Such a row counts neither as added nor as updated.
      return {};
    }

    const std::string key = dedupe_key(row.item_id, row.external_id);
    if (row.pending_transaction_id) {
      FIN_ASSIGN_OR_RETURN(
          const std::optional<PendingRow> pending,
          db_.query_optional("SELECT id, category_id FROM txn WHERE external_id=?1",
                             {*row.pending_transaction_id}, [](const Row& r) {
                               return PendingRow{r.int64(0), r.optional_int64(1)};
                             }));
      // With the pending row still stored, the takeover is skipped: insert() carries that row's
      // details over and deletes it, while a takeover would return early and leave it beside the
      // posted one.
      if (!pending && !row.item_id.empty()) {
        FIN_ASSIGN_OR_RETURN(const bool taken, take_over(row, day, key));
        if (taken) return {};
      }
      return insert(row, day, keys, key, pending);
    }
    if (!row.item_id.empty()) {
      FIN_ASSIGN_OR_RETURN(const bool taken, take_over(row, day, key));
      if (taken) return {};
    }
    FIN_ASSIGN_OR_RETURN(const std::optional<std::int64_t> typed,
                         manual::find_manual_match(db_, row.account_id, row.cents, row.day));
    if (typed) {
      // absorb_manual is given neither the external id nor the pending flag, so the next statement
      // sets them. Without the external id, a later delivery would not find this line through the
      // update at the top.
      FIN_TRY(manual::absorb_manual(db_, *typed, row.day, row.payee, row.memo, key));
      FIN_TRY(db_.execute("UPDATE txn SET external_id=?2, pending=?3 WHERE id=?1",
                          {*typed, row.external_id, row.pending}));
      ++counts_.updated;
      return {};
    }
    return insert(row, day, keys, key, std::nullopt);
  }

  // An id without a row is no error: nothing is deleted and the count stays the same.
  std::expected<void, DbError> withdraw(const std::string& external_id) {
    FIN_ASSIGN_OR_RETURN(const std::int64_t gone,
                         db_.execute("DELETE FROM txn WHERE external_id=?1", {external_id}));
    counts_.removed += static_cast<std::uint64_t>(gone);
    return {};
  }

  [[nodiscard]] const BankUpsertCounts& counts() const { return counts_; }

 private:
  // The same bank linked again as a new item delivers the rows of the old item under new ids:
  // the old row becomes the new one, when account, day, amount and payee (exactly) are equal.
  std::expected<bool, DbError> take_over(const BankTxnRow& row, const std::string& day,
                                         const std::string& key) {
    // The item's prefix is compared as a bound text, never as a LIKE pattern: the item id comes
    // from the aggregator, and a "%" or "_" in it would match other items' keys.
    FIN_ASSIGN_OR_RETURN(
        const std::optional<std::int64_t> old,
        db_.query_optional("SELECT id FROM txn WHERE account_id=?1 AND day=?2 AND cents=?3 AND "
                           "payee=?4\n"
                           "   AND external_id IS NOT NULL AND dedupe_key LIKE 'bank|%|%'\n"
                           "   AND substr(dedupe_key, 1, length(?5)) <> ?5\n"
                           " ORDER BY id LIMIT 1",
                           {row.account_id, day, row.cents, row.payee, item_prefix(row.item_id)},
                           [](const Row& r) { return r.int64(0); }));
    // The search passes over rows of the same item, because two equal purchases on one day are two
    // payments there. It also passes over the older key form: "bank|t1" has no second bar for the
    // pattern to match.
    if (!old) return false;
    // The new key takes the row out of later searches for this item. With two equal old rows, ids
    // 7 and 9, the first delivered row takes 7 and the second takes 9. Account, day, amount and
    // payee were equal already and need no update.
    FIN_TRY(
        db_.execute("UPDATE txn SET external_id=?2, dedupe_key=?3, memo=?4, pending=?5 "
                    "WHERE id=?1",
                    {*old, row.external_id, key, row.memo, row.pending}));
    ++counts_.updated;
    return true;
  }

  // The pending row's category when it has one (the user's choice), else the one the row names.
  std::expected<std::optional<std::int64_t>, DbError> category_of(
      const BankTxnRow& row, const std::optional<PendingRow>& pending) {
    if (pending && pending->category_id) return pending->category_id;
    // A name of blanks only counts as no category, so that no category without a name is created.
    if (!row.category || fin_core::text::trim(*row.category).empty()) return std::nullopt;
    return ledger::category_id_or_create(db_, *row.category);
  }

  std::expected<void, DbError> insert(const BankTxnRow& row, const std::string& day,
                                      const PeriodKeys& keys, const std::string& key,
                                      const std::optional<PendingRow>& pending) {
    FIN_ASSIGN_OR_RETURN(const std::optional<std::int64_t> category, category_of(row, pending));
    // The id is fixed before the insert so that the merge further down can name the new row.
    FIN_ASSIGN_OR_RETURN(const std::int64_t id, next_txn_id(db_));
    FIN_ASSIGN_OR_RETURN(
        const std::int64_t written,
        db_.execute("INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, "
                    "year_key, cents,\n"
                    "                payee, memo, category_id, dedupe_key, external_id, pending)\n"
                    "     VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                    {id, row.account_id, day, keys.week, keys.month, keys.quarter, keys.year,
                     row.cents, row.payee, row.memo, category, key, row.external_id, row.pending}));
    ++counts_.added;
    // The trash trigger drops the insert of a line the user deleted: then there is no new row
    // to carry the pending row's work to, and the pending row stays as it is.
    if (written == 0 || !pending) return {};
    // The merge has to run before the delete, while the pending row is still there to take details
    // from.
    FIN_TRY(merge_txn_details(db_, id, pending->id));
    FIN_TRY(db_.execute("DELETE FROM txn WHERE id=?1", {pending->id}));
    return {};
  }

  DbConnection& db_;
  BankUpsertCounts counts_;
};

// ---- Reconciliation -------------------------------------------------------------------------

constexpr int kDayWindow = 3;

// One txn row as the matching sees it. `bank` is set when the row has an external id; `absorbed`
// marks a line that has already taken in a bank row, which keeps a later run from folding a second
// payment into it.
struct AccountRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> day;  // days since the epoch; none when the stored day can't be read
  Cents cents = 0;
  bool bank = false;
  std::string external_id;
  bool pending = false;
  std::string payee;
  bool absorbed = false;
};

// Counting days in one run makes distances plain subtraction across month ends: 31 January and 2
// February are 2 apart.
std::int64_t day_number(Day day) {
  return std::chrono::sys_days(day).time_since_epoch().count();
}

std::int64_t distance(std::int64_t a, std::int64_t b) {
  return a < b ? b - a : a - b;
}

// The least Cents has no positive counterpart in its own type, so 1 is added before the sign is
// turned and given back in the wide type. In 8 bits, -128 becomes -127, then 127, then 128.
unsigned __int128 magnitude(Cents v) {
  return v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
}

// One side of the matching: rows in the account's order (day, then id), each payee taken apart
// only when it is first compared.
struct RowSet {
  std::vector<AccountRow> rows;
  std::vector<std::optional<dupes::PayeeForm>> forms;

  // `forms` must already be as long as `rows`; Matcher sizes it once, after the rows are in. The
  // reference holds until it is resized.
  const dupes::PayeeForm& form(std::size_t i) {
    if (!forms[i]) forms[i].emplace(rows[i].payee);
    return *forms[i];
  }
};

// The candidates of one amount, by day, skipping those already used without looking at them
// again (each points past a run of used ones to the next free one).
struct AmountGroup {
  std::vector<std::size_t> members;  // candidate indexes, by day then order
  std::vector<std::size_t> next_free;

  // Gives the first free slot at or after i, or next_free.size() when none is left. A free slot
  // points to itself. With slots 1 and 2 used, 1 points to 2 and 2 to 3, so starting at 1 gives 3;
  // the second loop then points 1 and 2 straight at 3, which keeps later walks short.
  std::size_t free_from(std::size_t i) {
    std::size_t root = i;
    while (root < next_free.size() && next_free[root] != root) root = next_free[root];
    while (i != root) i = std::exchange(next_free[i], root);
    return root;
  }
};

// Pairs bank rows with the account's other lines without touching the database. A bank row and a
// candidate are each used in at most one pair. The indexes in the pairs refer to the rows held
// here, so the object must outlive their use.
class Matcher {
 public:
  explicit Matcher(std::vector<AccountRow> rows) {
    for (AccountRow& row : rows) {
      // A row whose day can't be read has no distance to another row, so it takes no part on
      // either side.
      if (!row.day) continue;
      if (row.bank) {
        bank_.rows.push_back(std::move(row));
      } else if (!row.absorbed) {
        candidates_.rows.push_back(std::move(row));
      }
    }
    bank_.forms.resize(bank_.rows.size());
    candidates_.forms.resize(candidates_.rows.size());
    used_.assign(candidates_.rows.size(), false);
    matched_.assign(bank_.rows.size(), false);
    by_day_.resize(candidates_.rows.size());
    std::iota(by_day_.begin(), by_day_.end(), std::size_t{0});
    // The binary searches below need the candidates by day. The sort is stable, so candidates of
    // one day stay in the order they came in, which is by id.
    std::stable_sort(by_day_.begin(), by_day_.end(), [&](std::size_t a, std::size_t b) {
      return *candidates_.rows[a].day < *candidates_.rows[b].day;
    });
    // Going through by_day_ fills each group in day order, so the groups need no sorting of their
    // own.
    for (const std::size_t i : by_day_) groups_[candidates_.rows[i].cents].members.push_back(i);
    for (auto& [cents, group] : groups_) {
      group.next_free.resize(group.members.size());
      std::iota(group.next_free.begin(), group.next_free.end(), std::size_t{0});
    }
  }

  // Pairs of (candidate, bank row) indexes, in the order they were made.
  std::vector<std::pair<std::size_t, std::size_t>> match() {
    // The payee round runs over all bank rows before the round without payees. In a single round,
    // a bank row with a strange payee could take the line whose payee fits a later bank row of the
    // same amount.
    same_amount(true);
    same_amount(false);
    // Has to come last: it marks its candidates in used_ alone and not in the groups' next_free,
    // so a same_amount round after it could hand out a line twice.
    settled_higher();
    // Moves the pairs out, so match() is good for one call; the rows stay for candidate() and
    // bank_row().
    return std::move(pairs_);
  }

  const AccountRow& candidate(std::size_t i) const { return candidates_.rows[i]; }
  const AccountRow& bank_row(std::size_t i) const { return bank_.rows[i]; }

 private:
  // Pass 1: the same amount at most 3 days apart, the nearest day first, then the earliest.
  void same_amount(bool payees_must_match) {
    for (std::size_t b = 0; b < bank_.rows.size(); ++b) {
      if (matched_[b]) continue;
      const AccountRow& bank = bank_.rows[b];
      const auto found = groups_.find(bank.cents);
      if (found == groups_.end()) continue;
      AmountGroup& group = found->second;
      const std::int64_t day = *bank.day;
      // Finds the first line inside the window: for a bank row on day 100 that is day 97 or later,
      // and the loop below stops past day 103.
      const auto first = std::partition_point(
          group.members.begin(), group.members.end(),
          [&](std::size_t i) { return *candidates_.rows[i].day < day - kDayWindow; });
      std::optional<std::size_t> best;
      std::size_t best_slot = 0;
      std::int64_t best_distance = 0;
      for (std::size_t slot =
               group.free_from(static_cast<std::size_t>(first - group.members.begin()));
           slot < group.members.size(); slot = group.free_from(slot + 1)) {
        const std::size_t c = group.members[slot];
        if (*candidates_.rows[c].day > day + kDayWindow) break;
        const std::int64_t apart = distance(*candidates_.rows[c].day, day);
        // For day 100, a line on day 98 is taken first, one on day 101 replaces it as nearer, and
        // one on day 102 is passed over. At equal distance the lower index wins. This test stands
        // before the payee comparison so that payees are taken apart only for a line that could
        // win.
        if (best && (apart > best_distance || (apart == best_distance && c > *best))) continue;
        if (payees_must_match && !forms_match(candidates_.form(c), bank_.form(b))) continue;
        best = c;
        best_slot = slot;
        best_distance = apart;
      }
      if (!best) continue;
      // Takes the slot out of the group by pointing it at the next one. For the last slot that is
      // members.size(), which free_from returns as "none left".
      group.next_free[best_slot] = best_slot + 1;
      take(*best, b);
    }
  }

  // Pass 2: a pending card charge that settled for more (a tip added), at most 35% more.
  void settled_higher() {
    for (std::size_t b = 0; b < bank_.rows.size(); ++b) {
      const AccountRow& bank = bank_.rows[b];
      // Only money going out can settle higher here; a pending refund or deposit is left alone.
      if (matched_[b] || !bank.pending || bank.cents >= 0) continue;
      const std::int64_t day = *bank.day;
      // Searches by_day_ and not a group, since the settled amount differs from the pending one.
      const auto first = std::partition_point(by_day_.begin(), by_day_.end(), [&](std::size_t i) {
        return *candidates_.rows[i].day < day - kDayWindow;
      });
      std::optional<std::size_t> best;
      for (auto it = first; it != by_day_.end(); ++it) {
        const std::size_t c = *it;
        const AccountRow& candidate = candidates_.rows[c];
        if (*candidate.day > day + kDayWindow) break;
        // Both amounts are negative, so the settled one must be the smaller number: for a pending
        // -1000, a line of -1200 goes on and one of -1000 does not. Among several that fit, the
        // lowest index wins, not the nearest day.
        if (used_[c] || (best && c > *best) || candidate.cents >= bank.cents) continue;
        // Comparing products keeps the limit exact without fractions. For a pending -1000, a line
        // of -1350 gives 135000 on both sides and passes, while -1351 gives 135100 and is skipped.
        // The 128 bits leave room for the multiplication.
        if (magnitude(candidate.cents) * 100 > magnitude(bank.cents) * 135) continue;
        // There is no second round without payees here: with amounts that differ, the payee is
        // what ties the two rows together.
        if (!forms_match(candidates_.form(c), bank_.form(b))) continue;
        best = c;
      }
      if (best) take(*best, b);
    }
  }

  void take(std::size_t c, std::size_t b) {
    used_[c] = true;
    matched_[b] = true;
    pairs_.emplace_back(c, b);
  }

  RowSet bank_;
  RowSet candidates_;
  std::vector<bool> used_;
  std::vector<bool> matched_;
  std::vector<std::size_t> by_day_;
  std::unordered_map<Cents, AmountGroup> groups_;
  std::vector<std::pair<std::size_t, std::size_t>> pairs_;
};

}  // namespace

// With an item given, the result must begin with item_prefix() of that item, because rows are told
// apart by that prefix elsewhere.
std::string dedupe_key(std::string_view item_id, std::string_view external_id) {
  if (item_id.empty()) return fmt::format("bank|{}", external_id);
  return fmt::format("bank|{}|{}", item_id, external_id);
}

std::expected<bool, DbError> is_reconciled(const DbConnection& db, std::string_view external_id) {
  return db.query_row("SELECT EXISTS (SELECT 1 FROM bank_reconciled WHERE external_id=?1)",
                      {external_id}, [](const Row& r) { return r.flag(0); });
}

std::expected<std::optional<std::int64_t>, DbError> account_for_bank_account(
    const DbConnection& db, std::string_view bank_account_id) {
  return db.query_optional("SELECT account_id FROM bank_account WHERE bank_account_id=?1",
                           {bank_account_id}, [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> link_account(const DbConnection& db, std::string_view bank_account_id,
                                          std::string_view item_id, std::int64_t account_id) {
  FIN_TRY(
      db.execute("INSERT INTO bank_account(bank_account_id, item_id, account_id) "
                 "VALUES (?1,?2,?3)\n"
                 "  ON CONFLICT(bank_account_id) DO UPDATE SET item_id=?2, account_id=?3",
                 {bank_account_id, item_id, account_id}));
  return {};
}

std::expected<std::vector<std::int64_t>, DbError> item_account_ids(const DbConnection& db,
                                                                   std::string_view item_id) {
  // DISTINCT is needed because several bank accounts of one item may be linked to the same ledger
  // account.
  return db.query_list(
      "SELECT DISTINCT account_id FROM bank_account WHERE item_id=?1 ORDER BY account_id",
      {item_id}, [](const Row& r) { return r.int64(0); });
}

// min() only turns the subquery into a single value; the count in the condition makes sure there
// is one item to choose. On an account linked to item A alone, the key "bank|t1" becomes
// "bank|A|t1". That key no longer meets the condition, so a second run leaves it as it is.
std::expected<std::uint64_t, DbError> upgrade_legacy_keys(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t changed,
      db.execute(
          "UPDATE txn SET dedupe_key = 'bank|' || (SELECT min(b.item_id) FROM bank_account b\n"
          "                                         WHERE b.account_id = txn.account_id)\n"
          "                          || '|' || external_id\n"
          " WHERE external_id IS NOT NULL AND dedupe_key = 'bank|' || external_id\n"
          "   AND (SELECT count(DISTINCT b.item_id) FROM bank_account b\n"
          "         WHERE b.account_id = txn.account_id) = 1"));
  return static_cast<std::uint64_t>(changed);
}

std::expected<BankUpsertCounts, DbError> upsert_txns(DbConnection& db,
                                                     std::span<const BankTxnRow> rows,
                                                     std::span<const std::string> withdrawn) {
  FIN_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin_write(db));
  SyncWriter writer(db);
  for (const BankTxnRow& row : rows) FIN_TRY(writer.write(row));
  // Withdrawals run after the writes, so an id found in both lists ends up deleted.
  for (const std::string& id : withdrawn) FIN_TRY(writer.withdraw(id));
  FIN_TRY(tx.commit());
  return writer.counts();
}

namespace {

// The column numbers follow the SELECT in kAccountRows; a column added or moved there has to be
// changed here too.
AccountRow account_row(const Row& r) {
  const std::optional<Day> day = fin_core::parse_day(r.text(1));
  return AccountRow{r.int64(0),
                    day ? std::optional(day_number(*day)) : std::nullopt,
                    r.int64(2),
                    r.flag(3),
                    r.optional_text(4).value_or(""),
                    r.flag(5),
                    r.text(6),
                    r.flag(7)};
}

// Ends inside the WHERE clause so that fold can append a range of days and the order.
constexpr std::string_view kAccountRows =
    "SELECT id, day, cents, external_id IS NOT NULL, external_id, pending, payee,\n"
    "       absorbed_bank\n"
    "  FROM txn WHERE account_id=?1";

// The days of the bank rows to fold (all of them without days).
struct Reach {
  std::optional<std::pair<Day, Day>> days;
};

std::expected<std::uint64_t, DbError> fold(const DbConnection& db, std::int64_t account_id,
                                           Reach reach);

}  // namespace

std::expected<std::uint64_t, DbError> reconcile(const DbConnection& db, std::int64_t account_id) {
  return fold(db, account_id, Reach{});
}

std::expected<std::uint64_t, DbError> reconcile(const DbConnection& db, std::int64_t account_id,
                                                Day first, Day last) {
  if (last < first) return 0;
  // A line changed on the 10th can pair with bank rows from the 7th to the 13th, so the days are
  // widened by the window at both ends.
  return fold(db, account_id,
              Reach{std::pair(fin_core::add_days(first, -kDayWindow),
                              fin_core::add_days(last, kDayWindow))});
}

namespace {

std::expected<std::uint64_t, DbError> fold(const DbConnection& db, std::int64_t account_id,
                                           Reach reach) {
  // Every statement import calls this; an account without bank rows (of the days) neither takes
  // the write lock nor reads its lines. Books without any bank row, as those of every household
  // that links no bank, are told by the bank rows' own index, without a walk of the account.
  FIN_ASSIGN_OR_RETURN(
      const bool any_in_books,
      db.query_row("SELECT EXISTS (SELECT 1 FROM txn WHERE external_id IS NOT NULL)", {},
                   [](const Row& r) { return r.flag(0); }));
  if (!any_in_books) return 0;
  const std::string first = reach.days ? format_day(reach.days->first) : std::string();
  const std::string last = reach.days ? format_day(reach.days->second) : std::string();
  FIN_ASSIGN_OR_RETURN(
      const bool any_bank_row,
      reach.days
          ? db.query_row("SELECT EXISTS (SELECT 1 FROM txn WHERE account_id=?1 AND day BETWEEN ?2 "
                         "AND ?3 AND external_id IS NOT NULL)",
                         {account_id, first, last}, [](const Row& r) { return r.flag(0); })
          : db.query_row("SELECT EXISTS (SELECT 1 FROM txn WHERE account_id=?1 AND external_id IS "
                         "NOT NULL)",
                         {account_id}, [](const Row& r) { return r.flag(0); }));
  if (!any_bank_row) return 0;
  // The rows are read after the write lock is taken, so no other connection can change them
  // between the matching and the merges. The checks above are only a way out before that cost.
  FIN_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin_write(db));
  std::vector<AccountRow> rows;
  if (reach.days) {
    // Widened a second time, now for the lines: with bank rows from the 7th to the 13th, lines
    // from the 4th to the 16th are read. Without the outer days, a bank row at the edge could miss
    // its nearest line and take a worse one.
    const Day from = fin_core::add_days(reach.days->first, -kDayWindow);
    const Day to = fin_core::add_days(reach.days->second, kDayWindow);
    FIN_ASSIGN_OR_RETURN(
        rows,
        db.query_list(std::string(kAccountRows) + " AND day BETWEEN ?2 AND ?3 ORDER BY day, id",
                      {account_id, format_day(from), format_day(to)}, account_row));
    // Bank rows outside the days would be matched without all the lines near them.
    const std::int64_t low = day_number(reach.days->first);
    const std::int64_t high = day_number(reach.days->second);
    std::erase_if(rows, [&](const AccountRow& row) {
      // Lines outside the days stay in the list as candidates; only bank rows are dropped, those
      // with an unreadable day among them.
      return row.bank && (!row.day || *row.day < low || *row.day > high);
    });
  } else {
    FIN_ASSIGN_OR_RETURN(rows, db.query_list(std::string(kAccountRows) + " ORDER BY day, id",
                                             {account_id}, account_row));
  }
  Matcher matcher(std::move(rows));
  const auto pairs = matcher.match();
  if (pairs.empty()) {
    FIN_TRY(tx.commit());
    return 0;
  }

  FIN_ASSIGN_OR_RETURN(TxnMerger merger, TxnMerger::prepare(db));
  // Prepared once and run again for each pair, and only after it is known that there are pairs.
  FIN_ASSIGN_OR_RETURN(ReusedStatement absorb,
                       ReusedStatement::prepare(db, "UPDATE txn SET absorbed_bank=1 WHERE id=?1"));
  FIN_ASSIGN_OR_RETURN(ReusedStatement remove,
                       ReusedStatement::prepare(db, "DELETE FROM txn WHERE id=?1"));
  FIN_ASSIGN_OR_RETURN(
      ReusedStatement remember,
      ReusedStatement::prepare(
          db, "INSERT OR IGNORE INTO bank_reconciled(external_id, account_id) VALUES (?1,?2)"));
  for (const auto& [c, b] : pairs) {
    const AccountRow& kept = matcher.candidate(c);
    const AccountRow& bank = matcher.bank_row(b);
    // The merge comes first, while the bank row still exists. Marking the kept line closes it to
    // later runs, and recording the external id after the delete is what makes SyncWriter pass
    // over the payment when it is delivered again.
    FIN_TRY(merger.merge(kept.id, bank.id));
    FIN_TRY(absorb.run({kept.id}));
    FIN_TRY(remove.run({bank.id}));
    FIN_TRY(remember.run({bank.external_id, account_id}));
  }
  FIN_TRY(tx.commit());
  return pairs.size();
}

}  // namespace

std::expected<std::uint64_t, DbError> remove_item(const DbConnection& db,
                                                  std::string_view item_id) {
  // Runs before the transaction below and commits by itself, so the new keys stay even if the
  // removal fails. Rows that still have the older key afterwards, on an account linked to this
  // item and another, are deleted through the second half of the condition.
  FIN_TRY(upgrade_legacy_keys(db));
  FIN_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin_write(db));
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t deleted,
      // The prefix is a bound text, not a LIKE pattern (see take_over).
      db.execute("DELETE FROM txn WHERE external_id IS NOT NULL\n"
                 "   AND (substr(dedupe_key, 1, length(?1)) = ?1\n"
                 "        OR (dedupe_key = 'bank|' || external_id\n"
                 "            AND account_id IN (SELECT account_id FROM bank_account "
                 "WHERE item_id=?2)))",
                 {item_prefix(item_id), item_id}));
  // The links must go after the rows, because the delete above reads them to find the item's
  // accounts.
  FIN_TRY(db.execute("DELETE FROM bank_account WHERE item_id=?1", {item_id}));
  FIN_TRY(tx.commit());
  return static_cast<std::uint64_t>(deleted);
}

}  // namespace fin_db::bank
