#include "fin_db/ledger.h"

#include <fmt/format.h>

#include <algorithm>

#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/outbox.h"
#include "fin_db/reused_statement.h"
#include "fin_db/try.h"

namespace fin_db {

using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;

PeriodKeys period_keys(Day day) {
  return PeriodKeys{
      Period::start_of(Grain::Week, day).fmt(),
      Period::start_of(Grain::Month, day).fmt(),
      Period::start_of(Grain::Quarter, day).fmt(),
      Period::start_of(Grain::Year, day).fmt(),
  };
}

}  // namespace fin_db

namespace fin_db::ledger {
namespace {

using fin_core::Day;
using fin_core::format_day;
using fin_core::Grain;
using fin_core::Period;

DbError txn_not_found(std::int64_t id) {
  return DbError::not_found(fmt::format("transaction {}", id));
}

using fin_core::money::saturate;

// A sum the store reads as its high and low 32-bit halves, each summed apart (as `sum(x >> 32)`
// and `sum(x & 4294967295)`), so that no sum of the engine's can fail on overflow however far
// the amounts add up; put together here in 128 bits, it is exact.
__int128 from_halves(std::int64_t high, std::int64_t low) {
  return static_cast<__int128>(high) * 4294967296 + low;
}

// An UPDATE of one line that must have hit it.
std::expected<void, DbError> update_txn(const DbConnection& db, std::string_view sql, Params params,
                                        std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t changed, db.execute(sql, params));
  if (changed == 0) return std::unexpected(txn_not_found(id));
  return {};
}

// An UPDATE of one account that must have hit it; a miss is the empty-result database error.
std::expected<void, DbError> update_account(const DbConnection& db, std::string_view sql,
                                            Params params) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t changed, db.execute(sql, params));
  if (changed == 0) return std::unexpected(DbError::no_row());
  return {};
}

std::optional<std::string> trimmed_or_absent(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = fin_core::text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<void, DbError> set_flag_of_lines(const DbConnection& db, std::string_view sql,
                                               const std::vector<std::int64_t>& ids, bool flag) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_ASSIGN_OR_RETURN(ReusedStatement update, ReusedStatement::prepare(db, sql));
  for (const std::int64_t id : ids) FIN_TRY(update.run({flag, id}));
  return tx.commit();
}

std::expected<std::vector<std::int64_t>, DbError> id_list(const DbConnection& db,
                                                          std::string_view sql) {
  return db.query_list(sql, {}, [](const Row& r) { return r.int64(0); });
}

// --- Totals ---------------------------------------------------------------------------------

// The only column names that reach the totals' SQL text.
std::string_view key_column(Grain grain) {
  switch (grain) {
    case Grain::Week:
      return "week_key";
    case Grain::Month:
      return "month_key";
    case Grain::Quarter:
      return "quarter_key";
    case Grain::Year:
      return "year_key";
  }
  return "month_key";
}

constexpr std::string_view kOrdinaryLine =
    "coalesce((SELECT name FROM category WHERE id = category_id), '') <> 'Transfer' AND netted = "
    "0 AND hidden = 0";

// The totals read each line of the range once: a line without split parts counts with its own
// amount and category, a split line through its parts (joined by the split index, so no
// second pass over the range re-reads the lines that have parts). The "Transfer" category is
// looked up once per statement rather than per line (names are unique, so it is one id or
// none), and the side test is only written when a side is asked for.
constexpr std::string_view kNotTransferLine =
    "(t.category_id IS NULL OR t.category_id IS NOT (SELECT id FROM category WHERE name = "
    "'Transfer'))";

// What a line or part adds to the money in and to the money out of the totals below.
constexpr std::string_view kMoneyIn =
    "CASE WHEN s.id IS NULL THEN CASE WHEN t.cents > 0 AND t.refund = 0 THEN t.cents END\n"
    "            ELSE CASE WHEN s.cents > 0 AND t.refund = 0 THEN s.cents END END";
constexpr std::string_view kMoneyOut =
    "CASE WHEN s.id IS NULL THEN CASE WHEN t.cents < 0 OR t.refund = 1 THEN t.cents END\n"
    "            ELSE CASE WHEN s.cents < 0 OR t.refund = 1 THEN s.cents END END";

// {0} key column, {1} line side test, {2} part side test, {3} the not-Transfer line test, {5}
// and {6} the money in and out. Unsplit lines are counted once each, split lines once however
// many parts count. Each sum is read in halves (see from_halves).
constexpr std::string_view kPeriodTotals =
    "SELECT t.{0},\n"
    "       coalesce(sum(({5}) >> 32), 0), coalesce(sum(({5}) & 4294967295), 0),\n"
    "       coalesce(sum(({6}) >> 32), 0), coalesce(sum(({6}) & 4294967295), 0),\n"
    "       count(CASE WHEN s.id IS NULL THEN 1 END)\n"
    "         + count(DISTINCT CASE WHEN s.id IS NOT NULL THEN t.id END)\n"
    "  FROM txn t LEFT JOIN split s ON s.txn_id = t.id LEFT JOIN category c ON c.id = "
    "s.category_id\n"
    " WHERE t.day BETWEEN ?1 AND ?2 AND t.netted = 0 AND t.hidden = 0{4}\n"
    "   AND CASE WHEN s.id IS NULL THEN {3}{1} ELSE c.name <> 'Transfer'{2} END\n"
    " GROUP BY t.{0}";

// {0} key column, {1} direction, {2} line side test, {3} part side test. Rows are grouped by
// the unsplit line's category id (named in memory) or the part's category name; the sum is read
// in halves (see from_halves).
constexpr std::string_view kCategoryTotals =
    "SELECT s.id IS NULL, CASE WHEN s.id IS NULL THEN t.category_id END, c.name,\n"
    "       sum(CASE WHEN s.id IS NULL THEN t.cents ELSE s.cents END >> 32),\n"
    "       sum(CASE WHEN s.id IS NULL THEN t.cents ELSE s.cents END & 4294967295)\n"
    "  FROM txn t LEFT JOIN split s ON s.txn_id = t.id LEFT JOIN category c ON c.id = "
    "s.category_id\n"
    " WHERE t.{0} = ?1 AND {1} AND t.netted = 0 AND t.hidden = 0{4}\n"
    "   AND CASE WHEN s.id IS NULL THEN 1{2} ELSE c.id IS NOT NULL{3} END\n"
    " GROUP BY 1, 2, 3";

// The test of the totals above that keeps only the lines every computer of the household sees.
std::string_view lines_test(Lines lines) {
  if (lines == Lines::all) return {};
  return " AND t.private = 0\n"
         "   AND t.account_id NOT IN (SELECT id FROM account WHERE visibility <> 'shared')";
}

// {0} the side's parameter number. A line without a side of its own takes its account's: the
// accounts of the side are gathered once per statement instead of looked up for every line.
constexpr std::string_view kLineSideTest =
    " AND CASE WHEN t.side IS NOT NULL THEN t.side = ?{0}\n"
    "          ELSE t.account_id IN (SELECT id FROM account WHERE side = ?{0}) END";
constexpr std::string_view kPartSideTest =
    " AND CASE WHEN s.side IS NOT NULL THEN s.side = ?{0} WHEN t.side IS NOT NULL THEN t.side = "
    "?{0}\n"
    "          ELSE t.account_id IN (SELECT id FROM account WHERE side = ?{0}) END";

// The side test of a branch with the side as parameter `number`; none for every side.
std::string side_test(std::string_view test, const std::optional<Side>& side, int number) {
  if (!side) return {};
  return fmt::format(fmt::runtime(test), number);
}

// The parameters of a totals statement: the given ones, then the side when there is one.
std::vector<Value> totals_params(std::vector<Value> values, const std::optional<Side>& side) {
  if (side) values.emplace_back(side->text());
  return values;
}

// The money-out sum is read in halves (see from_halves).
constexpr std::string_view kDailySpending =
    "SELECT k, coalesce(sum(CASE WHEN cents<0 OR refund=1 THEN cents END >> 32),0),\n"
    "       coalesce(sum(CASE WHEN cents<0 OR refund=1 THEN cents END & 4294967295),0)\n"
    "             FROM (\n"
    "               SELECT t.day AS k, t.cents AS cents, t.refund AS refund FROM txn t\n"
    "                WHERE t.day BETWEEN ?1 AND ?2 AND {0}\n"
    "                  AND NOT EXISTS (SELECT 1 FROM split s WHERE s.txn_id=t.id)\n"
    "               UNION ALL\n"
    "               SELECT t.day, s.cents, t.refund FROM split s JOIN txn t ON t.id=s.txn_id\n"
    "                JOIN category c ON c.id=s.category_id\n"
    "                WHERE t.day BETWEEN ?1 AND ?2 AND t.netted = 0 AND t.hidden = 0 AND c.name <> "
    "'Transfer'\n"
    "             ) GROUP BY k ORDER BY k";

// A period's sums, exact in 128 bits.
struct PeriodSums {
  std::string key;
  __int128 money_in = 0;
  __int128 money_out = 0;
  std::int64_t count = 0;
};

// One row per period in order, from the sums of the period keys that have lines; a figure past
// the range of Cents reads as the end of it that it passes.
std::vector<CashFlowPeriod> period_rows(const std::vector<Period>& periods,
                                        const std::unordered_map<std::string, PeriodSums>& by_key) {
  std::vector<CashFlowPeriod> out;
  out.reserve(periods.size());
  for (const Period& period : periods) {
    CashFlowPeriod totals{period.fmt(), 0, 0, 0, 0};
    if (const auto found = by_key.find(totals.period); found != by_key.end()) {
      const PeriodSums& sums = found->second;
      totals.income = saturate(sums.money_in);
      totals.spending = saturate(-sums.money_out);
      totals.net = saturate(sums.money_in + sums.money_out);
      totals.count = sums.count;
    }
    out.push_back(std::move(totals));
  }
  return out;
}

}  // namespace

// --- Accounts -------------------------------------------------------------------------------

std::expected<std::int64_t, DbError> insert_account(const DbConnection& db, std::string_view name,
                                                    std::string_view kind,
                                                    const std::optional<std::string>& institution,
                                                    const std::optional<std::string>& last4) {
  FIN_TRY(db.execute("INSERT INTO account(name, kind, institution, last4) VALUES (?1,?2,?3,?4)",
                     {name, kind, institution, last4}));
  return db.last_insert_rowid();
}

std::expected<std::int64_t, DbError> account_id_or_create(const DbConnection& db,
                                                          std::string_view name,
                                                          std::string_view kind) {
  FIN_ASSIGN_OR_RETURN(auto found, db.query_optional("SELECT id FROM account WHERE name=?1", {name},
                                                     [](const Row& r) { return r.int64(0); }));
  if (found) return *found;
  return insert_account(db, name, kind, std::nullopt, std::nullopt);
}

std::expected<std::unordered_map<std::int64_t, std::string>, DbError> institutions(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(
          "SELECT id, institution FROM account WHERE institution IS NOT NULL AND institution <> ''",
          {}, [](const Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  return std::unordered_map<std::int64_t, std::string>(std::make_move_iterator(rows.begin()),
                                                       std::make_move_iterator(rows.end()));
}

std::expected<void, DbError> set_amounts_reversed(const DbConnection& db, std::int64_t account_id,
                                                  std::optional<bool> reversed) {
  return update_account(db, "UPDATE account SET amounts_reversed=?1 WHERE id=?2",
                        {reversed, account_id});
}

std::expected<std::optional<bool>, DbError> amounts_reversed(const DbConnection& db,
                                                             std::int64_t account_id) {
  FIN_ASSIGN_OR_RETURN(
      auto row, db.query_optional("SELECT amounts_reversed FROM account WHERE id=?1", {account_id},
                                  [](const Row& r) { return r.optional_int64(0); }));
  if (!row || !*row) return std::optional<bool>();
  return std::optional<bool>(**row != 0);
}

std::expected<std::vector<ReversedFlag>, DbError> amounts_reversed_flags(const DbConnection& db) {
  return db.query_list(
      "SELECT id, amounts_reversed FROM account WHERE closed=0 ORDER BY id", {}, [](const Row& r) {
        const std::optional<std::int64_t> flag = r.optional_int64(1);
        return ReversedFlag{r.int64(0), flag ? std::optional<bool>(*flag != 0) : std::nullopt};
      });
}

std::expected<void, DbError> set_opening_cents(const DbConnection& db, std::int64_t account_id,
                                               Cents cents) {
  return update_account(db, "UPDATE account SET opening_cents=?1 WHERE id=?2", {cents, account_id});
}

std::expected<std::vector<OpeningBalance>, DbError> opening_balances(const DbConnection& db) {
  return db.query_list("SELECT id, opening_cents FROM account WHERE closed=0 ORDER BY id", {},
                       [](const Row& r) {
                         return OpeningBalance{r.int64(0), r.int64(1)};
                       });
}

namespace {

// An account's balance: its opening amount and the sum of its lines, read from the kept sum
// while that is exact (an integer), else summed from the lines in halves (see from_halves); the
// two are added here, in 128 bits, as their sum may pass the range of Cents. An amount that is no
// integer counts as the integer the engine makes of it.
constexpr std::string_view kBalanceSelect =
    "SELECT a.id, a.name, a.kind, CAST(a.opening_cents AS INTEGER),\n"
    "       CASE WHEN typeof(s.cents) = 'integer' THEN s.cents END,\n"
    "       CASE WHEN typeof(s.cents) = 'integer' THEN 0 ELSE\n"
    "         (SELECT coalesce(sum(t.cents >> 32), 0) FROM txn t\n"
    "           WHERE t.account_id = a.id) END,\n"
    "       CASE WHEN typeof(s.cents) = 'integer' THEN 0 ELSE\n"
    "         (SELECT coalesce(sum(t.cents & 4294967295), 0) FROM txn t\n"
    "           WHERE t.account_id = a.id) END\n"
    "  FROM account a LEFT JOIN account_total s ON s.account_id=a.id\n";

__int128 exact_balance_of(const Row& r) {
  const std::optional<std::int64_t> kept = r.optional_int64(4);
  return static_cast<__int128>(r.int64(3)) + (kept ? *kept : from_halves(r.int64(5), r.int64(6)));
}

// A balance past the range of Cents reads as the end of it that it passes.
AccountBalance read_balance(const Row& r) {
  return AccountBalance{r.int64(0), r.text(1), r.text(2), saturate(exact_balance_of(r))};
}

}  // namespace

std::expected<std::vector<AccountBalance>, DbError> account_balances(const DbConnection& db) {
  return db.query_list(fmt::format("{} WHERE a.closed=0 ORDER BY a.id", kBalanceSelect), {},
                       read_balance);
}

std::expected<__int128, DbError> exact_balance(const DbConnection& db, std::int64_t account_id) {
  FIN_ASSIGN_OR_RETURN(const auto balance,
                       db.query_optional(fmt::format("{} WHERE a.id=?1", kBalanceSelect),
                                         {account_id}, exact_balance_of));
  return balance.value_or(0);
}

std::expected<std::vector<AccountBalance>, DbError> every_account_balance(const DbConnection& db) {
  return db.query_list(fmt::format("{} ORDER BY a.id", kBalanceSelect), {}, read_balance);
}

std::expected<std::vector<ClosedAccount>, DbError> closed_accounts(const DbConnection& db) {
  return db.query_list(
      fmt::format("SELECT q.*, a.opening_cents, a.amounts_reversed FROM ({} WHERE a.closed<>0) q\n"
                  "  JOIN account a ON a.id=q.id ORDER BY q.id",
                  kBalanceSelect),
      {}, [](const Row& r) {
        // After the columns read_balance reads.
        constexpr int kOpening = 7;
        const std::optional<std::int64_t> reversed = r.optional_int64(kOpening + 1);
        return ClosedAccount{read_balance(r), r.int64(kOpening),
                             reversed ? std::optional<bool>(*reversed != 0) : std::nullopt};
      });
}

std::expected<void, DbError> close_account(const DbConnection& db, std::int64_t account_id) {
  return update_account(db, "UPDATE account SET closed=1 WHERE id=?1", {account_id});
}

std::expected<std::unordered_map<std::int64_t, std::string>, DbError> open_account_names(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows, db.query_list("SELECT id, name FROM account WHERE closed=0", {},
                               [](const Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  return std::unordered_map<std::int64_t, std::string>(std::make_move_iterator(rows.begin()),
                                                       std::make_move_iterator(rows.end()));
}

std::expected<std::vector<AccountBalance>, DbError> open_account_kinds(const DbConnection& db) {
  return db.query_list("SELECT id, name, kind FROM account WHERE closed=0", {}, [](const Row& r) {
    return AccountBalance{r.int64(0), r.text(1), r.text(2), 0};
  });
}

std::expected<std::optional<std::string>, DbError> open_account_kind(const DbConnection& db,
                                                                     std::int64_t account_id) {
  return db.query_optional("SELECT kind FROM account WHERE id=?1 AND closed=0", {account_id},
                           [](const Row& r) { return r.text(0); });
}

std::expected<std::optional<AccountBalance>, DbError> open_account_balance(
    const DbConnection& db, std::int64_t account_id) {
  return db.query_optional(fmt::format("{} WHERE a.id=?1 AND a.closed=0", kBalanceSelect),
                           {account_id}, read_balance);
}

std::expected<bool, DbError> is_open_account(const DbConnection& db, std::int64_t account_id) {
  FIN_ASSIGN_OR_RETURN(
      auto found, db.query_optional("SELECT 1 FROM account WHERE id=?1 AND closed=0", {account_id},
                                    [](const Row& r) { return r.int64(0); }));
  return found.has_value();
}

// --- Categories -----------------------------------------------------------------------------

std::expected<std::int64_t, DbError> category_id_or_create(const DbConnection& db,
                                                           std::string_view name) {
  FIN_ASSIGN_OR_RETURN(auto found,
                       db.query_optional("SELECT id FROM category WHERE name=?1", {name},
                                         [](const Row& r) { return r.int64(0); }));
  if (found) return *found;
  FIN_TRY(db.execute("INSERT INTO category(name, kind) VALUES (?1,'expense')", {name}));
  return db.last_insert_rowid();
}

std::expected<void, DbError> upsert_category(const DbConnection& db, std::string_view name,
                                             std::string_view kind) {
  const std::string_view trimmed = fin_core::text::trim(name);
  if (trimmed.empty()) return std::unexpected(DbError::invalid("name is empty"));
  if (kind != "income" && kind != "expense" && kind != "transfer") {
    return std::unexpected(DbError::invalid(fmt::format("unknown kind {}", kind)));
  }
  FIN_TRY(
      db.execute("INSERT INTO category(name, kind) VALUES (?1, ?2)\n"
                 "             ON CONFLICT(name) DO UPDATE SET kind=excluded.kind",
                 {trimmed, kind}));
  return {};
}

std::expected<std::vector<std::string>, DbError> category_names(const DbConnection& db) {
  return db.query_list("SELECT name FROM category ORDER BY name", {},
                       [](const Row& r) { return r.text(0); });
}

std::expected<std::vector<CategoryUse>, DbError> categories_with_use(const DbConnection& db) {
  return db.query_list(
      "SELECT c.name, c.kind,\n"
      "                    (SELECT COUNT(*) FROM txn t WHERE t.category_id=c.id)\n"
      "                  + (SELECT COUNT(*) FROM split s WHERE s.category_id=c.id)\n"
      "             FROM category c ORDER BY c.name",
      {}, [](const Row& r) {
        return CategoryUse{r.text(0), r.text(1), r.int64(2)};
      });
}

std::expected<std::int64_t, DbError> merge_categories(const DbConnection& db, std::string_view from,
                                                      std::string_view into) {
  const std::string_view target = fin_core::text::trim(into);
  if (from == target) return std::unexpected(DbError::invalid("choose two different categories"));
  FIN_ASSIGN_OR_RETURN(auto from_id,
                       db.query_optional("SELECT id FROM category WHERE name=?1", {from},
                                         [](const Row& r) { return r.int64(0); }));
  if (!from_id) return 0;
  // The target is created inside the transaction too, so a failed merge leaves no empty
  // category behind.
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_ASSIGN_OR_RETURN(const std::int64_t into_id, category_id_or_create(db, target));
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t lines,
      db.execute("UPDATE txn SET category_id=?1 WHERE category_id=?2", {into_id, *from_id}));
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t parts,
      db.execute("UPDATE split SET category_id=?1 WHERE category_id=?2", {into_id, *from_id}));
  FIN_TRY(db.execute("DELETE FROM category WHERE id=?1", {*from_id}));
  FIN_TRY(tx.commit());
  return lines + parts;
}

std::expected<void, DbError> rename_category(const DbConnection& db, std::string_view old_name,
                                             std::string_view new_name) {
  const std::string_view trimmed = fin_core::text::trim(new_name);
  if (trimmed.empty()) return std::unexpected(DbError::invalid("name is empty"));
  if (trimmed == old_name) return {};
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_ASSIGN_OR_RETURN(auto existing,
                       db.query_optional("SELECT id FROM category WHERE name=?1", {trimmed},
                                         [](const Row& r) { return r.int64(0); }));
  if (existing) {
    return std::unexpected(DbError::invalid(fmt::format("{} is already a category", trimmed)));
  }
  FIN_ASSIGN_OR_RETURN(auto renamed,
                       db.query_optional("SELECT id FROM category WHERE name=?1", {old_name},
                                         [](const Row& r) { return r.int64(0); }));
  if (!renamed) return {};
  FIN_TRY(db.execute("UPDATE category SET name=?1 WHERE id=?2", {trimmed, *renamed}));
  // A partner knows a line's category by its name only: the rename reaches the partner's
  // copies of the lines and parts as a merge's rewrite of them would.
  FIN_TRY(outbox::queue_renamed_category(db, *renamed));
  return tx.commit();
}

// --- Lines ----------------------------------------------------------------------------------

Txn read_txn(const Row& r) {
  return Txn{r.int64(0), r.int64(1), r.day(2),           r.int64(3),
             r.text(4),  r.text(5),  r.optional_text(6), r.optional_text(7)};
}

std::expected<Txn, DbError> txn_by_id(const DbConnection& db, std::int64_t id) {
  auto txn = db.query_row(fmt::format("{} WHERE t.id=?1", kTxnSelect), {id}, read_txn);
  if (!txn && txn.error().is_no_row()) return std::unexpected(txn_not_found(id));
  return txn;
}

std::expected<std::vector<Txn>, DbError> txns_between(const DbConnection& db, Day first, Day last) {
  return db.query_list(
      fmt::format("{}\n             WHERE t.day BETWEEN ?1 AND ?2 ORDER BY t.day, t.id",
                  kTxnSelect),
      {format_day(first), format_day(last)}, read_txn);
}

std::expected<void, DbError> each_recurring_line(const DbConnection& db, Day first, Day last,
                                                 const std::function<void(RecurringLine&)>& each) {
  // The flags are NOT NULL, but coalesce keeps a line whose test is unknown, as the whole-table
  // reads (which only take lines whose test holds) did. The account, day, cents and payee stand
  // where the whole-line reads have them, so a column that cannot be read fails with the same
  // text. Category names are unique and have the binary collation, so one id at most is
  // "Transfer" ("transfer" stays in). A name is looked up once per category met, rather than
  // joined on every line.
  FIN_ASSIGN_OR_RETURN(
      auto stmt,
      db.prepare("SELECT t.category_id, t.account_id, t.day, t.cents, t.payee, t.side\n"
                 "  FROM txn t\n"
                 " WHERE t.day BETWEEN ?1 AND ?2 AND t.cents <> 0\n"
                 "   AND NOT coalesce(t.netted = 1 OR t.refund = 1 OR t.hidden <> 0, 0)\n"
                 "   AND NOT coalesce(t.category_id = (SELECT id FROM category\n"
                 "                                     WHERE name = 'Transfer'), 0)\n"
                 " ORDER BY t.day, t.id",
                 {format_day(first), format_day(last)}));
  std::unordered_map<std::int64_t, std::optional<std::string>> names;
  RecurringLine line;
  // Of the line before: lines of one day share their parsed day.
  std::optional<std::string> day_text;
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) return {};
    Row& r = stmt.row();
    r.clear_error();
    const std::optional<std::int64_t> category = r.optional_int64(0);
    line.account_id = r.int64(1);
    if (std::string text = r.text(2); r.error() || text != day_text) {
      line.day = r.day(2);
      day_text = std::move(text);
    }
    line.cents = r.int64(3);
    line.payee = r.text(4);
    const std::optional<std::string> side = r.optional_text(5);
    if (r.error()) return std::unexpected(*r.error());
    line.side.reset();
    if (side) {
      FIN_ASSIGN_OR_RETURN(line.side, Side::parse(*side));
    }
    line.category.reset();
    if (category) {
      auto name = names.find(*category);
      if (name == names.end()) {
        FIN_ASSIGN_OR_RETURN(auto found,
                             db.query_optional("SELECT name FROM category WHERE id=?1", {*category},
                                               [](const Row& n) { return n.text(0); }));
        name = names.emplace(*category, std::move(found)).first;
      }
      line.category = name->second;
    }
    each(line);
  }
}

std::expected<std::vector<Txn>, DbError> uncategorized_txns(const DbConnection& db) {
  return db.query_list(
      fmt::format("{}\n             WHERE t.category_id IS NULL ORDER BY t.day, t.id", kTxnSelect),
      {}, read_txn);
}

std::expected<std::optional<Day>, DbError> first_day(const DbConnection& db) {
  return db.query_row("SELECT min(day) FROM txn", {}, [](const Row& r) -> std::optional<Day> {
    if (r.value(0).is_null()) return std::nullopt;
    return r.day(0);
  });
}

std::expected<std::int64_t, DbError> highest_txn_id(const DbConnection& db, Day first, Day last) {
  auto id = db.query_row(
      "SELECT id FROM txn NOT INDEXED WHERE day BETWEEN ?1 AND ?2 ORDER BY id DESC LIMIT 1",
      {format_day(first), format_day(last)}, [](const Row& r) { return r.int64(0); });
  if (!id && id.error().is_no_row()) return 0;
  return id;
}

std::expected<std::vector<ListedTxn>, DbError> listed_txns(const DbConnection& db,
                                                           const LineQuery& query) {
  // The SQL text is made of fixed pieces only; every value is bound.
  std::vector<Value> params;
  std::string where;
  const auto add = [&](std::string_view test) {
    where += where.empty() ? " WHERE " : " AND ";
    where += test;
  };
  if (query.first) {
    params.emplace_back(format_day(*query.first));
    add(fmt::format("t.day >= ?{}", params.size()));
  }
  if (query.last) {
    params.emplace_back(format_day(*query.last));
    add(fmt::format("t.day <= ?{}", params.size()));
  }
  if (!query.accounts.empty()) {
    std::string marks;
    for (const std::int64_t id : query.accounts) {
      params.emplace_back(id);
      marks += fmt::format("{}?{}", marks.empty() ? "" : ",", params.size());
    }
    add(fmt::format("t.account_id IN ({})", marks));
  }
  if (query.after_id) {
    params.emplace_back(*query.after_id);
    add(fmt::format("t.id > ?{}", params.size()));
  }
  if (query.only_uncategorized) add("c.name IS NULL");
  params.emplace_back(query.limit ? static_cast<std::int64_t>(*query.limit) : std::int64_t{-1});
  // The flags are worked out as the whole-table reads of each once did (netted and refund
  // exactly 1, hidden anything but 0, typed by hand by its key), so every list reads the same;
  // they come in one column, a bit each (the engine's bit operators all bind alike, hence the
  // brackets), as every column read costs on each line.
  const std::string sql = fmt::format(
      "SELECT t.id, t.account_id, t.day, t.cents, t.payee, t.memo, c.name, t.stream,\n"
      "       t.note, t.tags, t.side, t.side_by, t.owner, t.merchant,\n"
      "       (t.netted = 1) | ((t.refund = 1) << 1) | ((t.hidden <> 0) << 2)\n"
      "         | (coalesce(t.dedupe_key LIKE 'manual|%', 0) << 3) | ((t.private = 1) << 4)\n"
      "  FROM txn t{} LEFT JOIN category c ON c.id=t.category_id{}\n"
      " ORDER BY {} LIMIT ?{}",
      // The lines after an id are the newest few: read from that id on and sorted, not found
      // by a walk of the whole day index.
      query.after_id ? " NOT INDEXED" : "", where,
      query.newest_first ? "t.day DESC, t.id DESC" : "t.day, t.id", params.size());
  return db.query_list(sql, params, [](const Row& r) -> std::expected<ListedTxn, DbError> {
    ListedTxn listed;
    listed.line = read_txn(r);
    listed.note = r.text(8);
    listed.tags = r.text(9);
    if (const auto side = r.optional_text(10)) {
      FIN_ASSIGN_OR_RETURN(listed.side, Side::parse(*side));
      if (const auto by = r.optional_text(11)) {
        FIN_ASSIGN_OR_RETURN(listed.side_by, SideSource::parse(*by));
      }
    }
    listed.owner = r.optional_text(12);
    listed.merchant = r.optional_text(13);
    const std::int64_t flags = r.int64(14);
    listed.netted = (flags & 1) != 0;
    listed.refund = (flags & 2) != 0;
    listed.hidden = (flags & 4) != 0;
    listed.by_hand = (flags & 8) != 0;
    listed.is_private = (flags & 16) != 0;
    return listed;
  });
}

std::expected<void, DbError> set_category(const DbConnection& db, std::int64_t txn_id,
                                          std::optional<std::string_view> category) {
  std::optional<std::int64_t> category_id;
  if (const auto name = trimmed_or_absent(category)) {
    FIN_ASSIGN_OR_RETURN(category_id, category_id_or_create(db, *name));
  }
  return update_txn(db, "UPDATE txn SET category_id=?1 WHERE id=?2", {category_id, txn_id}, txn_id);
}

std::expected<void, DbError> set_category_of_lines(const DbConnection& db,
                                                   const std::vector<std::int64_t>& txn_ids,
                                                   std::string_view category) {
  if (txn_ids.empty()) return {};
  // One transaction for all of it, unless the caller's is open: then the lines are filed in it,
  // with no savepoint of their own, which would keep a second copy of each page a filing of
  // thousands of lines touches.
  std::optional<Transaction> tx;
  if (db.is_autocommit()) {
    FIN_ASSIGN_OR_RETURN(auto begun, Transaction::begin_write(db));
    tx.emplace(std::move(begun));
  }
  std::optional<std::int64_t> category_id;
  if (const auto name = trimmed_or_absent(category)) {
    FIN_ASSIGN_OR_RETURN(category_id, category_id_or_create(db, *name));
  }
  FIN_ASSIGN_OR_RETURN(ReusedStatement update,
                       ReusedStatement::prepare(db, "UPDATE txn SET category_id=?1 WHERE id=?2"));
  for (const std::int64_t id : txn_ids) {
    FIN_ASSIGN_OR_RETURN(const std::int64_t changed, update.run({category_id, id}));
    if (changed == 0) return std::unexpected(txn_not_found(id));
  }
  if (tx) return tx->commit();
  return {};
}

std::expected<std::vector<UnfiledLine>, DbError> unfiled_lines_between(const DbConnection& db,
                                                                       fin_core::Day first,
                                                                       fin_core::Day last) {
  return db.query_list(
      "SELECT t.id, t.account_id, t.day, t.cents, t.payee\n"
      "  FROM txn t LEFT JOIN category c ON c.id=t.category_id\n"
      " WHERE t.day >= ?1 AND t.day <= ?2 AND c.name IS NULL AND t.netted <> 1 AND t.refund <> 1\n"
      " ORDER BY t.day, t.id",
      {format_day(first), format_day(last)}, [](const Row& r) {
        return UnfiledLine{r.int64(0), r.int64(1), r.day(2), r.int64(3), r.text(4)};
      });
}

std::expected<void, DbError> set_merchant(const DbConnection& db, std::int64_t txn_id,
                                          std::optional<std::string_view> merchant) {
  return update_txn(db, "UPDATE txn SET merchant=?1 WHERE id=?2",
                    {trimmed_or_absent(merchant), txn_id}, txn_id);
}

std::expected<void, DbError> set_merchant_as_given(const DbConnection& db, std::int64_t txn_id,
                                                   std::optional<std::string_view> merchant) {
  return update_txn(db, "UPDATE txn SET merchant=?1 WHERE id=?2", {merchant, txn_id}, txn_id);
}

std::expected<void, DbError> set_note_tags(const DbConnection& db, std::int64_t txn_id,
                                           std::string_view note, std::string_view tags) {
  return update_txn(db, "UPDATE txn SET note=?1, tags=?2 WHERE id=?3", {note, tags, txn_id},
                    txn_id);
}

std::expected<void, DbError> set_hidden(const DbConnection& db, std::int64_t txn_id, bool hidden) {
  return update_txn(db, "UPDATE txn SET hidden=?1 WHERE id=?2", {hidden, txn_id}, txn_id);
}

std::expected<void, DbError> set_netted(const DbConnection& db,
                                        const std::vector<std::int64_t>& ids, bool netted) {
  return set_flag_of_lines(db, "UPDATE txn SET netted=?1 WHERE id=?2", ids, netted);
}

std::expected<void, DbError> set_refund(const DbConnection& db,
                                        const std::vector<std::int64_t>& ids, bool refund) {
  return set_flag_of_lines(db, "UPDATE txn SET refund=?1 WHERE id=?2", ids, refund);
}

std::expected<std::unordered_set<std::int64_t>, DbError> hidden_ids(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(auto ids, id_list(db, "SELECT id FROM txn WHERE hidden<>0"));
  return std::unordered_set<std::int64_t>(ids.begin(), ids.end());
}

std::expected<std::vector<std::int64_t>, DbError> netted_ids(const DbConnection& db) {
  return id_list(db, "SELECT id FROM txn WHERE netted=1");
}

std::expected<std::vector<std::int64_t>, DbError> netted_ids_after(const DbConnection& db,
                                                                   std::int64_t after_id) {
  return db.query_list("SELECT id FROM txn NOT INDEXED WHERE id > ?1 AND netted=1", {after_id},
                       [](const Row& r) { return r.int64(0); });
}

std::expected<std::vector<std::int64_t>, DbError> refund_ids(const DbConnection& db) {
  return id_list(db, "SELECT id FROM txn WHERE refund=1");
}

std::expected<std::unordered_map<std::int64_t, NettedRefund>, DbError> netted_refund_flags(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT id, netted, refund FROM txn WHERE netted <> 0 OR refund <> 0", {},
                    [](const Row& r) {
                      return std::pair(r.int64(0), NettedRefund{r.flag(1), r.flag(2)});
                    }));
  return std::unordered_map<std::int64_t, NettedRefund>(rows.begin(), rows.end());
}

std::expected<std::unordered_map<std::int64_t, NoteTags>, DbError> notes_and_tags(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows, db.query_list("SELECT id, note, tags FROM txn WHERE note <> '' OR tags <> ''", {},
                               [](const Row& r) {
                                 return std::pair(r.int64(0), NoteTags{r.text(1), r.text(2)});
                               }));
  return std::unordered_map<std::int64_t, NoteTags>(std::make_move_iterator(rows.begin()),
                                                    std::make_move_iterator(rows.end()));
}

std::expected<std::unordered_map<std::int64_t, std::string>, DbError> merchant_overrides(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows, db.query_list("SELECT id, merchant FROM txn WHERE merchant IS NOT NULL", {},
                               [](const Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  return std::unordered_map<std::int64_t, std::string>(std::make_move_iterator(rows.begin()),
                                                       std::make_move_iterator(rows.end()));
}

// --- Split parts ----------------------------------------------------------------------------

std::expected<std::unordered_map<std::int64_t, std::vector<CategoryCents>>, DbError>
split_categories(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows, db.query_list("SELECT s.txn_id, c.name, s.cents FROM split s JOIN category c ON "
                               "c.id=s.category_id ORDER BY s.id",
                               {}, [](const Row& r) {
                                 return std::pair(r.int64(0), CategoryCents{r.text(1), r.int64(2)});
                               }));
  std::unordered_map<std::int64_t, std::vector<CategoryCents>> out;
  for (auto& [txn_id, part] : rows) out[txn_id].push_back(std::move(part));
  return out;
}

std::expected<std::unordered_map<std::int64_t, std::vector<SplitPart>>, DbError> splits_with_side(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT s.txn_id, c.name, s.cents, s.side FROM split s JOIN category c ON "
                    "c.id=s.category_id ORDER BY s.id",
                    {},
                    [](const Row& r) -> std::expected<std::pair<std::int64_t, SplitPart>, DbError> {
                      SplitPart part{r.text(1), r.int64(2), std::nullopt};
                      if (const auto side = r.optional_text(3)) {
                        FIN_ASSIGN_OR_RETURN(part.side, Side::parse(*side));
                      }
                      return std::pair(r.int64(0), std::move(part));
                    }));
  std::unordered_map<std::int64_t, std::vector<SplitPart>> out;
  for (auto& [txn_id, part] : rows) out[txn_id].push_back(std::move(part));
  return out;
}

std::expected<std::unordered_map<std::int64_t, std::vector<SplitPart>>, DbError>
splits_with_side_of(const DbConnection& db, std::span<const std::int64_t> ids) {
  // Past this many lines one read of the whole table costs less than the look-ups.
  constexpr std::size_t kWholeTableFrom = 20'000;
  if (ids.size() >= kWholeTableFrom) return splits_with_side(db);
  std::unordered_map<std::int64_t, std::vector<SplitPart>> out;
  if (ids.empty()) return out;
  // Lines listed together mostly lie close in id, as they came in by statement in day order.
  // While their ids span not much more than their number, one walk of the split index over the
  // span, keeping the listed lines' parts, costs less than a look-up per line. The index keeps
  // each line's parts in split order.
  constexpr std::size_t kSpanPerLine = 4;
  const auto [low, high] = std::ranges::minmax(ids);
  if (static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) <
      kSpanPerLine * ids.size()) {
    return splits_with_side_of_span(db, ids);
  }
  // A chunk's lines hold all their parts, so each line's parts stay in split order.
  constexpr std::size_t kChunk = 500;
  for (std::size_t at = 0; at < ids.size(); at += kChunk) {
    const auto chunk = ids.subspan(at, std::min(kChunk, ids.size() - at));
    std::string marks;
    std::vector<Value> params;
    params.reserve(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      marks += i == 0 ? "?" : ",?";
      params.emplace_back(chunk[i]);
    }
    FIN_ASSIGN_OR_RETURN(
        auto rows,
        db.query_list(
            fmt::format("SELECT s.txn_id, c.name, s.cents, s.side FROM split s JOIN category c ON "
                        "c.id=s.category_id WHERE s.txn_id IN ({}) ORDER BY s.id",
                        marks),
            params, [](const Row& r) -> std::expected<std::pair<std::int64_t, SplitPart>, DbError> {
              SplitPart part{r.text(1), r.int64(2), std::nullopt};
              if (const auto side = r.optional_text(3)) {
                FIN_ASSIGN_OR_RETURN(part.side, Side::parse(*side));
              }
              return std::pair(r.int64(0), std::move(part));
            }));
    for (auto& [txn_id, part] : rows) out[txn_id].push_back(std::move(part));
  }
  return out;
}

std::expected<std::unordered_map<std::int64_t, std::vector<SplitPart>>, DbError>
splits_with_side_of_span(const DbConnection& db, std::span<const std::int64_t> ids) {
  std::unordered_map<std::int64_t, std::vector<SplitPart>> out;
  if (ids.empty()) return out;
  std::vector<std::int64_t> listed(ids.begin(), ids.end());
  std::ranges::sort(listed);
  // The index keeps each line's parts in split order.
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(
          "SELECT s.txn_id, c.name, s.cents, s.side FROM split s JOIN category c ON "
          "c.id=s.category_id WHERE s.txn_id BETWEEN ?1 AND ?2 ORDER BY s.txn_id, s.id",
          {listed.front(), listed.back()},
          [&](const Row& r)
              -> std::expected<std::optional<std::pair<std::int64_t, SplitPart>>, DbError> {
            const std::int64_t txn_id = r.int64(0);
            if (!std::ranges::binary_search(listed, txn_id)) return std::nullopt;
            SplitPart part{r.text(1), r.int64(2), std::nullopt};
            if (const auto side = r.optional_text(3)) {
              FIN_ASSIGN_OR_RETURN(part.side, Side::parse(*side));
            }
            return std::pair(txn_id, std::move(part));
          }));
  for (auto& row : rows) {
    if (row) out[row->first].push_back(std::move(row->second));
  }
  return out;
}

std::expected<void, DbError> each_sided_txn_between(
    const DbConnection& db, Day first, Day last, const std::function<void(const SidedTxn&)>& take) {
  FIN_ASSIGN_OR_RETURN(
      auto stmt,
      db.prepare("SELECT t.id, t.account_id, t.day, t.cents, t.payee, t.memo, c.name, t.stream,\n"
                 "       t.side\n"
                 "  FROM txn t LEFT JOIN category c ON c.id=t.category_id\n"
                 " WHERE t.day BETWEEN ?1 AND ?2 ORDER BY t.day, t.id",
                 {format_day(first), format_day(last)}));
  std::optional<std::pair<std::int64_t, DbError>> damaged;
  const auto read = [&](const Row& r) {
    SidedTxn line{read_txn(r), std::nullopt};
    if (const auto side = r.optional_text(8)) {
      auto parsed = Side::parse(*side);
      if (parsed) {
        line.side = *parsed;
      } else if (!damaged || line.txn.id < damaged->first) {
        damaged.emplace(line.txn.id, std::move(parsed).error());
      }
    }
    return line;
  };
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    FIN_ASSIGN_OR_RETURN(const SidedTxn line, detail::read_row(stmt.row(), read));
    take(line);
  }
  if (damaged) return std::unexpected(std::move(damaged->second));
  return {};
}

std::expected<void, DbError> replace_splits(const DbConnection& db, std::int64_t txn_id,
                                            const std::vector<SplitPart>& parts) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute("DELETE FROM split WHERE txn_id=?1", {txn_id}));
  for (const SplitPart& part : parts) {
    FIN_ASSIGN_OR_RETURN(const std::int64_t category_id,
                         category_id_or_create(db, fin_core::text::trim(part.category)));
    const std::optional<std::string_view> side =
        part.side ? std::optional(part.side->text()) : std::nullopt;
    FIN_TRY(db.execute("INSERT INTO split(txn_id, category_id, cents, side) VALUES (?1,?2,?3,?4)",
                       {txn_id, category_id, part.cents, side}));
  }
  return tx.commit();
}

// --- Totals ---------------------------------------------------------------------------------

namespace {

// A kept day's figures, read only while each is an integer and the day is one this store writes.
struct KeptDay {
  Day day;
  std::string text;
  std::int64_t money_in = 0;
  std::int64_t money_out = 0;
  std::int64_t lines = 0;
  std::int64_t all_lines = 0;
  std::int64_t cents = 0;
};

// The kept totals of the days between the two (both included), by day; none when one of them
// cannot be trusted (a figure that is no integer, a day that is not written as the writers
// write one), and the lines must be read instead.
std::expected<std::optional<std::vector<KeptDay>>, DbError> kept_days(const DbConnection& db,
                                                                      Day from, Day to) {
  bool trusted = true;
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT day, money_in, money_out, lines, all_lines, cents FROM day_total\n"
                    " WHERE day BETWEEN ?1 AND ?2 ORDER BY day",
                    {format_day(from), format_day(to)}, [&](const Row& r) {
                      KeptDay kept;
                      const Value text = r.value(0);
                      const std::string* day = text.if_text();
                      const std::optional<Day> parsed =
                          day ? fin_core::parse_day(*day) : std::nullopt;
                      if (!parsed || format_day(*parsed) != *day) {
                        trusted = false;
                        return kept;
                      }
                      kept.day = *parsed;
                      kept.text = *day;
                      std::int64_t* figures[] = {&kept.money_in, &kept.money_out, &kept.lines,
                                                 &kept.all_lines, &kept.cents};
                      for (int i = 0; i < 5; ++i) {
                        const Value figure = r.value(i + 1);
                        const std::int64_t* number = figure.if_int64();
                        if (!number) {
                          trusted = false;
                          return kept;
                        }
                        *figures[i] = *number;
                      }
                      return kept;
                    }));
  if (!trusted) return std::nullopt;
  return std::optional(std::move(rows));
}

// The sums of each period key read from the kept day totals, in 128 bits; none when they cannot
// be trusted or the count of lines overflows, and the lines are read instead.
std::expected<std::optional<std::unordered_map<std::string, PeriodSums>>, DbError> kept_period_sums(
    const DbConnection& db, Day from, Day to, Grain grain) {
  FIN_ASSIGN_OR_RETURN(auto days, kept_days(db, from, to));
  if (!days) return std::nullopt;
  std::unordered_map<std::string, PeriodSums> by_key;
  for (const KeptDay& kept : *days) {
    std::string key = Period::start_of(grain, kept.day).fmt();
    PeriodSums& sums = by_key[key];
    if (sums.key.empty()) sums.key = std::move(key);
    sums.money_in += kept.money_in;
    sums.money_out += kept.money_out;
    if (__builtin_add_overflow(sums.count, kept.lines, &sums.count)) return std::nullopt;
  }
  return std::optional(std::move(by_key));
}

}  // namespace

std::expected<std::vector<CashFlowPeriod>, DbError> totals_by_period(const DbConnection& db,
                                                                     Day first, Day last,
                                                                     Grain grain,
                                                                     std::optional<Side> side,
                                                                     Lines lines) {
  const std::vector<Period> periods = fin_core::grain::periods_between(grain, first, last);
  if (periods.empty()) return std::vector<CashFlowPeriod>();
  // Whole periods are counted even when the days given fall inside them.
  const Day from = Period::start_of(grain, first).first;
  const Day to = Period::start_of(grain, last).last_day();
  std::optional<std::unordered_map<std::string, PeriodSums>> kept;
  if (!side && lines == Lines::all) {
    FIN_ASSIGN_OR_RETURN(kept, kept_period_sums(db, from, to, grain));
  }
  if (!kept) return line_totals_by_period(db, first, last, grain, side, lines);
  return period_rows(periods, *kept);
}

std::expected<std::vector<CashFlowPeriod>, DbError> line_totals_by_period(const DbConnection& db,
                                                                          Day first, Day last,
                                                                          Grain grain,
                                                                          std::optional<Side> side,
                                                                          Lines lines) {
  const std::vector<Period> periods = fin_core::grain::periods_between(grain, first, last);
  if (periods.empty()) return std::vector<CashFlowPeriod>();
  const Day from = Period::start_of(grain, first).first;
  const Day to = Period::start_of(grain, last).last_day();
  const std::vector<Value> params = totals_params({format_day(from), format_day(to)}, side);
  const auto read = [](const Row& r) {
    return PeriodSums{r.text(0), from_halves(r.int64(1), r.int64(2)),
                      from_halves(r.int64(3), r.int64(4)), r.int64(5)};
  };
  const std::string_view column = key_column(grain);
  FIN_ASSIGN_OR_RETURN(
      auto rows, db.query_list(fmt::format(kPeriodTotals, column, side_test(kLineSideTest, side, 3),
                                           side_test(kPartSideTest, side, 3), kNotTransferLine,
                                           lines_test(lines), kMoneyIn, kMoneyOut),
                               params, read));
  std::unordered_map<std::string, PeriodSums> by_key;
  for (auto& row : rows) by_key.emplace(row.key, std::move(row));
  return period_rows(periods, by_key);
}

std::expected<std::vector<CashFlowPeriod>, DbError> totals_by_period_all_sides(
    const DbConnection& db, Day first, Day last, Grain grain) {
  return totals_by_period(db, first, last, grain, std::nullopt);
}

std::expected<std::vector<MonthSum>, DbError> month_sums_between(const DbConnection& db, Day first,
                                                                 Day last) {
  FIN_ASSIGN_OR_RETURN(auto days, kept_days(db, first, last));
  if (!days) return line_month_sums_between(db, first, last);
  // Days come in order, so the months do too; a month shows only while it holds lines.
  std::vector<MonthSum> out;
  std::int64_t lines = 0;
  for (const KeptDay& kept : *days) {
    const std::string_view month = std::string_view(kept.text).substr(0, 7);
    if (out.empty() || out.back().month != month) {
      if (!out.empty() && lines == 0) out.pop_back();
      out.push_back(MonthSum{std::string(month), 0});
      lines = 0;
    }
    out.back().cents += kept.cents;
    if (__builtin_add_overflow(lines, kept.all_lines, &lines)) {
      return line_month_sums_between(db, first, last);
    }
  }
  if (!out.empty() && lines == 0) out.pop_back();
  return out;
}

std::expected<std::vector<MonthSum>, DbError> line_month_sums_between(const DbConnection& db,
                                                                      Day first, Day last) {
  // The month comes from the day itself, not the stored month key, so a line reads exactly as
  // a walk over the days would count it.
  return db.query_list(
      "SELECT substr(day, 1, 7), sum(cents >> 32), sum(cents & 4294967295) FROM txn\n"
      " WHERE day BETWEEN ?1 AND ?2 GROUP BY 1 ORDER BY 1",
      {format_day(first), format_day(last)}, [](const Row& r) {
        return MonthSum{r.text(0), from_halves(r.int64(1), r.int64(2))};
      });
}

std::expected<std::vector<CategoryAmount>, DbError> category_totals(const DbConnection& db,
                                                                    const Period& period, Flow flow,
                                                                    std::optional<Side> side,
                                                                    Lines lines) {
  const bool money_in = flow == Flow::MoneyIn;
  const std::string_view direction =
      money_in ? "(t.cents > 0 AND t.refund = 0)" : "(t.cents < 0 OR t.refund = 1)";
  const std::string_view column = key_column(period.grain);
  const std::vector<Value> params = totals_params({period.fmt()}, side);

  // A line's category by id; one that names no category (none, or a row that is gone) is
  // "Uncategorized", as the join with the category table makes it.
  FIN_ASSIGN_OR_RETURN(
      auto names, db.query_list("SELECT id, name FROM category", {},
                                [](const Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  const std::unordered_map<std::int64_t, std::string> name_of(
      std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  // Each row's sum exact, in 128 bits.
  struct Sum {
    std::string category;
    __int128 cents = 0;
  };
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(
          fmt::format(kCategoryTotals, column, direction, side_test(kLineSideTest, side, 2),
                      side_test(kPartSideTest, side, 2), lines_test(lines)),
          params, [&](const Row& r) {
            const __int128 cents = from_halves(r.int64(3), r.int64(4));
            if (!r.flag(0)) return Sum{r.text(2), cents};
            const Value id = r.value(1);
            const std::int64_t* number = id.if_int64();
            const auto found = number ? name_of.find(*number) : name_of.end();
            return Sum{found == name_of.end() ? std::string("Uncategorized") : found->second,
                       cents};
          }));
  std::unordered_map<std::string, __int128> by_name;
  for (Sum& row : rows) {
    if (row.category == "Transfer") continue;
    by_name[std::move(row.category)] += row.cents;
  }
  std::vector<Sum> sums;
  sums.reserve(by_name.size());
  for (auto& [name, cents] : by_name) sums.push_back(Sum{name, cents});
  // Largest signed total first (money out is negative here, so the most negative first), then
  // by name.
  std::sort(sums.begin(), sums.end(), [money_in](const Sum& a, const Sum& b) {
    if (a.cents != b.cents) return money_in ? a.cents > b.cents : a.cents < b.cents;
    return a.category < b.category;
  });
  // A total past the range of Cents reads as the end of it that it passes.
  std::vector<CategoryAmount> out;
  out.reserve(sums.size());
  for (Sum& sum : sums) {
    out.push_back(
        CategoryAmount{std::move(sum.category), saturate(money_in ? sum.cents : -sum.cents)});
  }
  return out;
}

std::expected<std::vector<CategoryAmount>, DbError> category_totals_all_sides(
    const DbConnection& db, const Period& period, Flow flow) {
  return category_totals(db, period, flow, std::nullopt);
}

std::expected<std::vector<DaySpending>, DbError> daily_spending(const DbConnection& db, Day first,
                                                                Day last) {
  return db.query_list(
      fmt::format(kDailySpending, kOrdinaryLine), {format_day(first), format_day(last)},
      [](const Row& r) {
        return DaySpending{r.text(0), saturate(from_halves(r.int64(1), r.int64(2)))};
      });
}

}  // namespace fin_db::ledger
