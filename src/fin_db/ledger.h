#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/grain.h"
#include "fin_core/money.h"
#include "fin_db/error.h"
#include "fin_db/sides.h"

namespace fin_db {

class DbConnection;
class Row;

// The four period keys stored with every line, so totals group without date arithmetic.
struct PeriodKeys {
  std::string week;
  std::string month;
  std::string quarter;
  std::string year;

  bool operator==(const PeriodKeys&) const = default;
};

[[nodiscard]] PeriodKeys period_keys(fin_core::Day day);

}  // namespace fin_db

namespace fin_db::ledger {

using fin_core::Cents;

// --- Accounts and categories ----------------------------------------------------------------

struct AccountBalance {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  Cents balance = 0;

  bool operator==(const AccountBalance&) const = default;
};

struct OpeningBalance {
  std::int64_t id = 0;
  Cents opening_cents = 0;

  bool operator==(const OpeningBalance&) const = default;
};

struct ReversedFlag {
  std::int64_t id = 0;
  std::optional<bool> amounts_reversed;

  bool operator==(const ReversedFlag&) const = default;
};

struct CategoryUse {
  std::string name;
  std::string kind;
  std::int64_t uses = 0;  // lines plus split parts filed under it

  bool operator==(const CategoryUse&) const = default;
};

[[nodiscard]] std::expected<std::int64_t, DbError> insert_account(
    const DbConnection& db, std::string_view name, std::string_view kind,
    const std::optional<std::string>& institution, const std::optional<std::string>& last4);
// An account found by name is returned as it is, whatever its kind.
[[nodiscard]] std::expected<std::int64_t, DbError> account_id_or_create(const DbConnection& db,
                                                                        std::string_view name,
                                                                        std::string_view kind);
// Open accounts' names by id, without their balances.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::string>, DbError>
open_account_names(const DbConnection& db);
// Open accounts with their kinds and no balance (0), without summing their lines.
[[nodiscard]] std::expected<std::vector<AccountBalance>, DbError> open_account_kinds(
    const DbConnection& db);
// The open account's kind, without summing its lines; none when no open account has the id.
[[nodiscard]] std::expected<std::optional<std::string>, DbError> open_account_kind(
    const DbConnection& db, std::int64_t account_id);
// The open account's balance row; none when no open account has the id.
[[nodiscard]] std::expected<std::optional<AccountBalance>, DbError> open_account_balance(
    const DbConnection& db, std::int64_t account_id);
// Whether an open account has the id.
[[nodiscard]] std::expected<bool, DbError> is_open_account(const DbConnection& db,
                                                           std::int64_t account_id);
// Closed accounts included; empty institutions left out.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::string>, DbError> institutions(
    const DbConnection& db);
// Fails with the empty-result database error when no account has the id.
[[nodiscard]] std::expected<void, DbError> set_amounts_reversed(const DbConnection& db,
                                                                std::int64_t account_id,
                                                                std::optional<bool> reversed);
// Absent when not decided and also when no account has the id.
[[nodiscard]] std::expected<std::optional<bool>, DbError> amounts_reversed(const DbConnection& db,
                                                                           std::int64_t account_id);
[[nodiscard]] std::expected<std::vector<ReversedFlag>, DbError> amounts_reversed_flags(
    const DbConnection& db);
// Fails with the empty-result database error when no account has the id.
[[nodiscard]] std::expected<void, DbError> set_opening_cents(const DbConnection& db,
                                                             std::int64_t account_id, Cents cents);
[[nodiscard]] std::expected<std::vector<OpeningBalance>, DbError> opening_balances(
    const DbConnection& db);
// A closed account as a backup keeps it: what an open account's entry shows of it.
struct ClosedAccount {
  AccountBalance account;  // opening amount plus every line
  Cents opening_cents = 0;
  std::optional<bool> amounts_reversed;

  bool operator==(const ClosedAccount&) const = default;
};

// Closed accounts, ascending id.
[[nodiscard]] std::expected<std::vector<ClosedAccount>, DbError> closed_accounts(
    const DbConnection& db);
// Fails with the empty-result database error when no account has the id.
[[nodiscard]] std::expected<void, DbError> close_account(const DbConnection& db,
                                                         std::int64_t account_id);
// Open accounts: opening amount plus every line, whatever its flags, category or side. A balance
// past the range of Cents (lines written before such lines were refused, or an amount edited or
// a line taken away since) reads as the end of the range that it passes; so do the open
// account's balance row and the totals below.
[[nodiscard]] std::expected<std::vector<AccountBalance>, DbError> account_balances(
    const DbConnection& db);
// The account's balance as account_balances adds it up, open or closed, exactly; 0 when no
// account has the id.
[[nodiscard]] std::expected<__int128, DbError> exact_balance(const DbConnection& db,
                                                             std::int64_t account_id);
// The same for every account, closed ones too.
[[nodiscard]] std::expected<std::vector<AccountBalance>, DbError> every_account_balance(
    const DbConnection& db);

// The name is used exactly as passed; a new category is an expense category.
[[nodiscard]] std::expected<std::int64_t, DbError> category_id_or_create(const DbConnection& db,
                                                                         std::string_view name);
// Adds the category or gives an existing one the kind ("income", "expense" or "transfer").
[[nodiscard]] std::expected<void, DbError> upsert_category(const DbConnection& db,
                                                           std::string_view name,
                                                           std::string_view kind);
[[nodiscard]] std::expected<std::vector<std::string>, DbError> category_names(
    const DbConnection& db);
[[nodiscard]] std::expected<std::vector<CategoryUse>, DbError> categories_with_use(
    const DbConnection& db);
// Files every line and split part of from under into (created when missing) and deletes from,
// all in one transaction. Returns how many lines and parts moved; 0 when from does not exist.
[[nodiscard]] std::expected<std::int64_t, DbError> merge_categories(const DbConnection& db,
                                                                    std::string_view from,
                                                                    std::string_view into);
// Lines and parts follow the category's new name; an unknown old name changes nothing. In a
// household the lines and parts filed under it are queued for the partner, in one transaction.
[[nodiscard]] std::expected<void, DbError> rename_category(const DbConnection& db,
                                                           std::string_view old_name,
                                                           std::string_view new_name);

// --- Lines ----------------------------------------------------------------------------------

// One stored line as read.
struct Txn {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  fin_core::Day day;
  Cents cents = 0;
  std::string payee;
  std::string memo;
  std::optional<std::string> category;  // its category's name
  std::optional<std::string> stream;

  bool operator==(const Txn&) const = default;
};

// The select list and joins every line reader shares; read_txn reads one of its rows. A query
// appends its WHERE and ORDER BY. A column that cannot be read is recorded in the Row and fails
// the query (see connection.h).
inline constexpr std::string_view kTxnSelect =
    "SELECT t.id, t.account_id, t.day, t.cents, t.payee, t.memo, c.name, t.stream\n"
    "             FROM txn t LEFT JOIN category c ON c.id=t.category_id";
[[nodiscard]] Txn read_txn(const Row& row);

// One part of a split line.
struct SplitPart {
  std::string category;
  Cents cents = 0;
  std::optional<Side> side;

  bool operator==(const SplitPart&) const = default;
};

// NotFound "transaction {}" when no line has the id.
[[nodiscard]] std::expected<Txn, DbError> txn_by_id(const DbConnection& db, std::int64_t id);
// Both days included, by day then id.
[[nodiscard]] std::expected<std::vector<Txn>, DbError> txns_between(const DbConnection& db,
                                                                    fin_core::Day first,
                                                                    fin_core::Day last);

// One line as the recurring search reads it.
struct RecurringLine {
  fin_core::Day day;
  Cents cents = 0;
  std::string payee;
  std::optional<std::string> category;  // its category's name
  std::int64_t account_id = 0;
  std::optional<Side> side;  // the line's own
};
// The lines from `first` to `last` (both included) that may repeat, by day then id, each handed
// to `each` as it is read; the line handed over is refilled for the next row, so `each` may move
// its texts away. Left out by the store, as the whole-table reads define them: netted and refund
// lines (the flag exactly 1), hidden ones (anything but 0), lines of the category named exactly
// "Transfer" and lines of zero cents. A stored side that does not parse fails the read, but only
// on a line that is read.
[[nodiscard]] std::expected<void, DbError> each_recurring_line(
    const DbConnection& db, fin_core::Day first, fin_core::Day last,
    const std::function<void(RecurringLine&)>& each);
[[nodiscard]] std::expected<std::vector<Txn>, DbError> uncategorized_txns(const DbConnection& db);

// The sum of every line of one month ("YYYY-MM" from the line's day), whatever its flags;
// exact, as a month's lines can add up past the range of Cents and a running total carries it on.
struct MonthSum {
  std::string month;
  __int128 cents = 0;
};
// Months with lines between the two days (both included), oldest first. Read from the store's
// day totals while they can be trusted, else from the lines, as line_month_sums_between does.
[[nodiscard]] std::expected<std::vector<MonthSum>, DbError> month_sums_between(
    const DbConnection& db, fin_core::Day first, fin_core::Day last);
[[nodiscard]] std::expected<std::vector<MonthSum>, DbError> line_month_sums_between(
    const DbConnection& db, fin_core::Day first, fin_core::Day last);

// A line with everything a list shows beside it, read in the same row.
struct ListedTxn {
  Txn line;
  std::string note;
  std::string tags;
  std::optional<Side> side;             // the line's own
  std::optional<SideSource> side_by;    // only with a side of its own
  std::optional<std::string> owner;     // the line's own stored owner text
  std::optional<std::string> merchant;  // the hand-set name
  bool netted = false;
  bool refund = false;
  bool hidden = false;
  bool by_hand = false;
  bool is_private = false;

  bool operator==(const ListedTxn&) const = default;
};

// Which lines a list reads; every part left empty lets every line through.
struct LineQuery {
  std::optional<fin_core::Day> first;  // both days included
  std::optional<fin_core::Day> last;
  std::vector<std::int64_t> accounts;    // none: every account
  std::optional<std::int64_t> after_id;  // only lines with a larger id
  bool only_uncategorized = false;       // lines whose category names none
  bool newest_first = false;             // else the store's order: day, then id
  std::optional<std::size_t> limit;
};

// The lines of the query in its order, walked through the day (or account) index so that a
// limit stops the read there. A stored side that does not parse fails it.
[[nodiscard]] std::expected<std::vector<ListedTxn>, DbError> listed_txns(const DbConnection& db,
                                                                         const LineQuery& query);
// A line transfer pairing may file: of no category, neither netted nor a refund (the flags
// exactly 1, as listed_txns reads them).
struct UnfiledLine {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  fin_core::Day day;
  Cents cents = 0;
  std::string payee;

  bool operator==(const UnfiledLine&) const = default;
};
// Those lines from `first` to `last` (both included), in the store's order: day, then id.
[[nodiscard]] std::expected<std::vector<UnfiledLine>, DbError> unfiled_lines_between(
    const DbConnection& db, fin_core::Day first, fin_core::Day last);

[[nodiscard]] std::expected<std::optional<fin_core::Day>, DbError> first_day(
    const DbConnection& db);
// The largest id of the lines dated from `first` to `last`, 0 when none is; read from the newest
// id back, so it stops at the first line in range.
[[nodiscard]] std::expected<std::int64_t, DbError> highest_txn_id(const DbConnection& db,
                                                                  fin_core::Day first,
                                                                  fin_core::Day last);

// Single-line edits; each fails with NotFound "transaction {}" when no line has the id.
// A blank or absent category uncategorises the line; a new name becomes an expense category.
[[nodiscard]] std::expected<void, DbError> set_category(const DbConnection& db, std::int64_t txn_id,
                                                        std::optional<std::string_view> category);
// Files every listed line under the category (trimmed; made as set_category makes it), line by
// line in the list's order, all in one transaction (the caller's, when one is open: it then
// holds the whole); a missing line fails the whole.
[[nodiscard]] std::expected<void, DbError> set_category_of_lines(
    const DbConnection& db, const std::vector<std::int64_t>& txn_ids, std::string_view category);
// A blank or absent name removes the hand-set merchant name.
[[nodiscard]] std::expected<void, DbError> set_merchant(const DbConnection& db, std::int64_t txn_id,
                                                        std::optional<std::string_view> merchant);
// The hand-set merchant name exactly as given, an empty text included; absent removes it.
[[nodiscard]] std::expected<void, DbError> set_merchant_as_given(
    const DbConnection& db, std::int64_t txn_id, std::optional<std::string_view> merchant);
[[nodiscard]] std::expected<void, DbError> set_note_tags(const DbConnection& db,
                                                         std::int64_t txn_id, std::string_view note,
                                                         std::string_view tags);
[[nodiscard]] std::expected<void, DbError> set_hidden(const DbConnection& db, std::int64_t txn_id,
                                                      bool hidden);

// Flags of many lines, all or nothing; ids of no line are passed over.
[[nodiscard]] std::expected<void, DbError> set_netted(const DbConnection& db,
                                                      const std::vector<std::int64_t>& ids,
                                                      bool netted);
[[nodiscard]] std::expected<void, DbError> set_refund(const DbConnection& db,
                                                      const std::vector<std::int64_t>& ids,
                                                      bool refund);

struct NettedRefund {
  bool netted = false;
  bool refund = false;

  bool operator==(const NettedRefund&) const = default;
};

struct NoteTags {
  std::string note;
  std::string tags;

  bool operator==(const NoteTags&) const = default;
};

// Whole-table reads that the list views join in memory; no order is promised.
[[nodiscard]] std::expected<std::unordered_set<std::int64_t>, DbError> hidden_ids(
    const DbConnection& db);
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> netted_ids(const DbConnection& db);
// The netted lines among those with an id above `after_id`, read from that id on.
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> netted_ids_after(
    const DbConnection& db, std::int64_t after_id);
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> refund_ids(const DbConnection& db);
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, NettedRefund>, DbError>
netted_refund_flags(const DbConnection& db);
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, NoteTags>, DbError> notes_and_tags(
    const DbConnection& db);
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::string>, DbError>
merchant_overrides(const DbConnection& db);

// --- Split parts ----------------------------------------------------------------------------

struct CategoryCents {
  std::string category;
  Cents cents = 0;

  bool operator==(const CategoryCents&) const = default;
};

// Line id to its parts in split order.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::vector<CategoryCents>>, DbError>
split_categories(const DbConnection& db);
// As split_categories with each part's own side; a stored side that does not parse fails it all.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::vector<SplitPart>>, DbError>
splits_with_side(const DbConnection& db);
// As splits_with_side for the given lines only (ids of no line, or of unsplit ones, are
// passed over).
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::vector<SplitPart>>, DbError>
splits_with_side_of(const DbConnection& db, std::span<const std::int64_t> ids);
// As splits_with_side_of, always by one walk of the split index over the span of the ids: for
// many lines close in id it reads only their stretch of the table, and however many lines are
// given, a stored side that does not parse fails the read only on a part of a given line.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::vector<SplitPart>>, DbError>
splits_with_side_of_span(const DbConnection& db, std::span<const std::int64_t> ids);
// A line as read with its own side, none when it takes its account's.
struct SidedTxn {
  Txn txn;
  std::optional<Side> side;

  bool operator==(const SidedTxn&) const = default;
};
// As txns_between, each line with its own side, handed to `take` as it is read rather than
// held (the line given is valid during the call only), in one read of the days' lines. A stored
// side that does not parse fails the read once every line was read; of several, the one of the
// lowest id fails it, as a read of every line's side in id order would meet it first. What was
// handed before a failure is to be dropped.
[[nodiscard]] std::expected<void, DbError> each_sided_txn_between(
    const DbConnection& db, fin_core::Day first, fin_core::Day last,
    const std::function<void(const SidedTxn&)>& take);
// Replaces the line's parts in one transaction (categories trimmed, missing ones created); an
// empty list leaves the line unsplit. The parts are not checked here.
[[nodiscard]] std::expected<void, DbError> replace_splits(const DbConnection& db,
                                                          std::int64_t txn_id,
                                                          const std::vector<SplitPart>& parts);

// --- Totals ---------------------------------------------------------------------------------
// Transfer lines and parts, netted and hidden lines stay out; a split line counts by its parts.
// A refund is counted with the spending, which it makes smaller. Every sum is worked out exactly,
// and a figure past the range of Cents reads as the end of it that it passes (the spending of a
// line at the least amount, for one): never a wrapped number, nor a failure.

struct CashFlowPeriod {
  std::string period;  // the period key
  Cents income = 0;
  Cents spending = 0;  // positive for money out
  Cents net = 0;       // income minus spending
  std::int64_t count = 0;

  bool operator==(const CashFlowPeriod&) const = default;
};

struct CategoryAmount {
  std::string category;
  Cents cents = 0;

  bool operator==(const CategoryAmount&) const = default;
};

enum class Flow : std::uint8_t { MoneyOut, MoneyIn };

// The lines a total counts: all of them, or only those that every computer of the household sees
// whole (not marked private, in an account that is shared).
enum class Lines : std::uint8_t { all, shared };

// One entry per period from the one holding first to the one holding last, each counted whole;
// periods without lines are zeros. No side means every side, read from the store's day totals
// while they can be trusted; otherwise, and for one side, from the lines, as
// line_totals_by_period reads them; the shared lines alone are always read from the lines.
[[nodiscard]] std::expected<std::vector<CashFlowPeriod>, DbError> totals_by_period(
    const DbConnection& db, fin_core::Day first, fin_core::Day last, fin_core::Grain grain,
    std::optional<Side> side, Lines lines = Lines::all);
[[nodiscard]] std::expected<std::vector<CashFlowPeriod>, DbError> line_totals_by_period(
    const DbConnection& db, fin_core::Day first, fin_core::Day last, fin_core::Grain grain,
    std::optional<Side> side, Lines lines = Lines::all);
[[nodiscard]] std::expected<std::vector<CashFlowPeriod>, DbError> totals_by_period_all_sides(
    const DbConnection& db, fin_core::Day first, fin_core::Day last, fin_core::Grain grain);
// The categories of one period, largest total first (money out as positive numbers), then by
// name; lines without a category under "Uncategorized".
[[nodiscard]] std::expected<std::vector<CategoryAmount>, DbError> category_totals(
    const DbConnection& db, const fin_core::Period& period, Flow flow, std::optional<Side> side,
    Lines lines = Lines::all);
[[nodiscard]] std::expected<std::vector<CategoryAmount>, DbError> category_totals_all_sides(
    const DbConnection& db, const fin_core::Period& period, Flow flow);

struct DaySpending {
  std::string day;
  Cents cents = 0;  // zero or negative: the money-out sum, not negated

  bool operator==(const DaySpending&) const = default;
};

// Days with counted lines, in day order, with their money-out sum. Every side.
[[nodiscard]] std::expected<std::vector<DaySpending>, DbError> daily_spending(
    const DbConnection& db, fin_core::Day first, fin_core::Day last);

}  // namespace fin_db::ledger
