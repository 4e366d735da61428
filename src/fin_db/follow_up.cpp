#include "fin_db/follow_up.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "fin_db/connection.h"
#include "fin_db/reused_statement.h"
#include "fin_db/try.h"

namespace fin_db::follow_up {
namespace {

// The notes holding the step's bit, through the index of their steps: ?1 to ?8 are the eight
// sets of steps that hold it (the parameters after them are ?9 on).
constexpr std::string_view kHolding = "steps IN (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::int64_t kEverySteps = 15;

std::vector<Value> holding(Step step, std::initializer_list<Value> more = {}) {
  std::vector<Value> params;
  for (std::int64_t steps = 1; steps <= kEverySteps; ++steps) {
    if ((steps & static_cast<std::int64_t>(step)) != 0) params.emplace_back(steps);
  }
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

// Takes the step's bit out of those of the later notes (id, line) that are of lines the step
// wrote itself; the one statement is prepared at the first such note and kept across calls.
std::expected<void, DbError> take_out_of_written(
    const DbConnection& db, std::int64_t bit,
    const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>& later,
    const std::unordered_set<std::int64_t>& written, std::optional<ReusedStatement>& take_out) {
  for (const auto& [id, line] : later) {
    if (!line || !written.contains(*line)) continue;
    if (!take_out) {
      FIN_ASSIGN_OR_RETURN(take_out,
                           ReusedStatement::prepare(
                               db, "UPDATE follow_up_due SET steps = steps & ~?1 WHERE id = ?2"));
    }
    FIN_TRY(take_out->run({bit, id}));
  }
  return {};
}

}  // namespace

std::expected<void, DbError> each_due_span(const DbConnection& db, Step step,
                                           const std::function<bool(const DueSpan&)>& each) {
  // Through the index of steps the notes are sorted by id in memory, and after a snapshot there
  // are millions: many are read in the table's own order. But a step's few notes may lie among
  // millions of other steps' (of a big import the steps after it have yet to go over), and the
  // table read whole then costs more than all the rest of the step's run. The index tells first
  // how many there are, reading no more entries than the most it sorts.
  constexpr std::int64_t kSortedNotes = 50'000;
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t holding_notes,
      db.query_row(fmt::format("SELECT count(*) FROM (SELECT 1 FROM follow_up_due INDEXED BY "
                               "follow_up_due_steps WHERE {} LIMIT ?9)",
                               kHolding),
                   holding(step, {kSortedNotes + 1}), [](const Row& r) { return r.int64(0); }));
  if (holding_notes == 0) return {};
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.prepare(fmt::format("SELECT account_id, first_day, last_day, id FROM follow_up_due {} "
                             "WHERE {} ORDER BY id",
                             holding_notes > kSortedNotes ? "NOT INDEXED"
                                                          : "INDEXED BY follow_up_due_steps",
                             kHolding),
                 holding(step)));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, rows.step());
    if (!more) return {};
    const Row& r = rows.row();
    const DueSpan span{r.optional_int64(0), r.text(1), r.text(2), r.int64(3)};
    if (r.error()) return std::unexpected(*r.error());
    if (!each(span)) return {};
  }
}

std::expected<Due, DbError> due(const DbConnection& db, Step step) {
  Due due;
  FIN_TRY(each_due_span(db, step, [&](const DueSpan& span) {
    due.through = span.id;
    due.spans.push_back(span);
    return true;
  }));
  return due;
}

std::expected<std::int64_t, DbError> due_through(const DbConnection& db, Step step) {
  return db.query_row(
      fmt::format("SELECT coalesce(max(id), 0) FROM follow_up_due WHERE {}", kHolding),
      holding(step), [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> clear_due_together(const DbConnection& db,
                                               const std::vector<Clearing>& clearings) {
  if (clearings.empty()) return {};
  std::optional<Transaction> tx;
  if (db.is_autocommit()) {
    auto begun = Transaction::begin_write(db);
    if (!begun) return std::unexpected(begun.error());
    tx.emplace(std::move(*begun));
  }
  // The steps a note up to the furthest `through` loses: those whose notes it was among. Bits
  // only ever leave a note, so in whichever order they go it ends the same, and goes once none
  // is left.
  std::string lost = "0";
  std::vector<Value> params;
  std::int64_t reach = 0;
  for (const Clearing& clearing : clearings) {
    params.emplace_back(clearing.through);
    lost += fmt::format(" | CASE WHEN id <= ?{} THEN {} ELSE 0 END", params.size(),
                        static_cast<std::int64_t>(clearing.step));
    reach = std::max(reach, clearing.through);
  }
  params.emplace_back(reach);
  const std::size_t reach_at = params.size();
  FIN_TRY(db.execute(
      fmt::format("DELETE FROM follow_up_due WHERE id <= ?{} AND (steps & ~({})) = 0", reach_at,
                  lost),
      params));
  // OR FAIL as in clear_due.
  FIN_TRY(db.execute(fmt::format("UPDATE OR FAIL follow_up_due SET steps = steps & ~({0}) WHERE "
                                 "id <= ?{1} AND (steps & ({0})) <> 0",
                                 lost, reach_at),
                     params));
  // The later notes of the lines each step wrote itself, up to the newest when it was done.
  std::optional<ReusedStatement> take_out;
  for (const Clearing& clearing : clearings) {
    if (clearing.written.empty()) continue;
    const auto bit = static_cast<std::int64_t>(clearing.step);
    FIN_ASSIGN_OR_RETURN(
        const auto later,
        db.query_list("SELECT id, txn_id FROM follow_up_due WHERE id > ?1 AND id <= ?2 AND "
                      "(steps & ?3) <> 0",
                      {clearing.through, clearing.last, bit},
                      [](const Row& r) { return std::pair(r.int64(0), r.optional_int64(1)); }));
    FIN_TRY(take_out_of_written(db, bit, later, clearing.written, take_out));
  }
  FIN_TRY(db.execute("DELETE FROM follow_up_due WHERE steps = 0"));
  if (tx) return tx->commit();
  return {};
}

std::expected<std::optional<Seen>, DbError> seen(const DbConnection& db, Step step) {
  return db.query_optional("SELECT closed_months, rules FROM follow_up_seen WHERE step = ?1",
                           {static_cast<std::int64_t>(step)}, [](const Row& r) {
                             return Seen{r.text(0), r.text(1)};
                           });
}

std::expected<void, DbError> clear_due(const DbConnection& db, Step step, std::int64_t through,
                                       const std::unordered_set<std::int64_t>& written) {
  const auto bit = static_cast<std::int64_t>(step);
  // One transaction for all of it, unless the caller's is open: the notes of a step's own
  // writes can be thousands, and each update on its own would be a commit to disk.
  std::optional<Transaction> tx;
  if (db.is_autocommit()) {
    auto begun = Transaction::begin_write(db);
    if (!begun) return std::unexpected(begun.error());
    tx.emplace(std::move(*begun));
  }
  // A note left to this step alone goes at once (as it would once its bit is out).
  FIN_TRY(db.execute("DELETE FROM follow_up_due WHERE steps = ?1 AND id <= ?2", {bit, through}));
  // OR FAIL: a bit taken out of a note breaks no constraint, and an update that could abort
  // keeps the first copy of each page it writes in memory until it ends (after a snapshot of a
  // million lines, the notes of all of them).
  FIN_TRY(db.execute(fmt::format("UPDATE OR FAIL follow_up_due SET steps = steps & ~?9 WHERE {} "
                                 "AND id <= ?10",
                                 kHolding),
                     holding(step, {bit, through})));
  if (!written.empty()) {
    FIN_ASSIGN_OR_RETURN(
        const auto later,
        db.query_list(
            fmt::format("SELECT id, txn_id FROM follow_up_due WHERE {} AND id > ?9", kHolding),
            holding(step, {through}),
            [](const Row& r) { return std::pair(r.int64(0), r.optional_int64(1)); }));
    std::optional<ReusedStatement> take_out;
    FIN_TRY(take_out_of_written(db, bit, later, written, take_out));
  }
  FIN_TRY(db.execute("DELETE FROM follow_up_due WHERE steps = 0"));
  if (tx) return tx->commit();
  return {};
}

std::expected<std::int64_t, DbError> last_note(const DbConnection& db) {
  return db.query_row("SELECT coalesce(max(id), 0) FROM follow_up_due", {},
                      [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> take_out_of_own_notes(
    const DbConnection& db, std::int64_t after,
    const std::unordered_map<std::int64_t, std::uint8_t>& steps_of) {
  if (steps_of.empty()) return {};
  std::optional<Transaction> tx;
  if (db.is_autocommit()) {
    auto begun = Transaction::begin_write(db);
    if (!begun) return std::unexpected(begun.error());
    tx.emplace(std::move(*begun));
  }
  // The notes after `after` are the write's own: few beside the store's others, read by id.
  FIN_ASSIGN_OR_RETURN(
      const auto notes,
      db.query_list("SELECT id, txn_id FROM follow_up_due WHERE id > ?1 AND txn_id IS NOT NULL",
                    {after}, [](const Row& r) { return std::pair(r.int64(0), r.int64(1)); }));
  std::optional<ReusedStatement> take_out;
  bool emptied = false;
  for (const auto& [id, line] : notes) {
    const auto found = steps_of.find(line);
    if (found == steps_of.end() || found->second == 0) continue;
    if (!take_out) {
      FIN_ASSIGN_OR_RETURN(take_out,
                           ReusedStatement::prepare(
                               db, "UPDATE follow_up_due SET steps = steps & ~?1 WHERE id = ?2"));
    }
    FIN_TRY(take_out->run({static_cast<std::int64_t>(found->second), id}));
    emptied = true;
  }
  if (emptied) {
    FIN_TRY(db.execute("DELETE FROM follow_up_due WHERE id > ?1 AND steps = 0", {after}));
  }
  if (tx) return tx->commit();
  return {};
}

std::expected<void, DbError> take_steps_out_after(const DbConnection& db, std::int64_t after,
                                                  std::uint8_t steps) {
  if (steps == 0) return {};
  std::optional<Transaction> tx;
  if (db.is_autocommit()) {
    auto begun = Transaction::begin_write(db);
    if (!begun) return std::unexpected(begun.error());
    tx.emplace(std::move(*begun));
  }
  // The notes after `after` are found by their ids; OR FAIL as in clear_due.
  FIN_TRY(
      db.execute("UPDATE OR FAIL follow_up_due SET steps = steps & ~?2 WHERE id > ?1 AND "
                 "(steps & ?2) <> 0",
                 {after, static_cast<std::int64_t>(steps)}));
  FIN_TRY(db.execute("DELETE FROM follow_up_due WHERE id > ?1 AND steps = 0", {after}));
  if (tx) return tx->commit();
  return {};
}

namespace {

// Money out that is neither netted nor filed under "Transfer", told by the line's category id:
// the store's foreign key keeps that id one of a category, so a line without one has none, and
// the id of "Transfer" is looked up once for the statement (none when there is no such
// category). A ledger read whole otherwise looks up the category of each of its lines.
constexpr std::string_view kPurchase =
    "t.cents < 0 AND t.netted <> 1 AND (t.category_id IS NULL OR t.category_id IS NOT "
    "(SELECT id FROM category WHERE name = 'Transfer'))";

// The columns of a PairingLine, read the way unfiled_lines_between (fin_db/ledger.h) tells an
// unfiled line and the refund check a purchase and a refund.
// `txn_read` tells the engine how to read the lines ("" for its own choice).
std::string pairing_select(std::string_view txn_read = "") {
  return fmt::format(
      "SELECT t.id, t.account_id, t.day, t.cents, t.payee,\n"
      "       t.category_id IS NULL AND t.netted <> 1 AND t.refund <> 1,\n"
      "       {},\n"
      "       t.cents > 0 AND t.netted <> 1 AND t.refund = 1, {}\n"
      "  FROM txn t{}\n",
      kPurchase, kSharedLine, txn_read);
}

PairingLine pairing_line(const Row& r) {
  return PairingLine{r.int64(0), r.int64(1), r.day(2),  r.int64(3), r.text(4),
                     r.flag(5),  r.flag(6),  r.flag(7), r.flag(8)};
}

}  // namespace

std::expected<std::vector<PairingLine>, DbError> pairing_lines(const DbConnection& db,
                                                               fin_core::Day first,
                                                               fin_core::Day last) {
  // Every row read in its order and the lines sorted here: walked in day order, the lines of a
  // ledger made in any other order (a partner's snapshot makes them in the order of their ids)
  // are each a page read of its own, and a big ledger's pages don't stay in the cache. Pairing
  // reads the whole ledger, so no index would narrow the read.
  FIN_ASSIGN_OR_RETURN(
      auto lines,
      db.query_list(
          fmt::format("{} WHERE t.day >= ?1 AND t.day <= ?2", pairing_select(" NOT INDEXED")),
          {fin_core::format_day(first), fin_core::format_day(last)}, pairing_line));
  // Statements imported in day order leave the rows in it already.
  const auto in_order = [](const PairingLine& a, const PairingLine& b) {
    return a.day != b.day ? a.day < b.day : a.id < b.id;
  };
  if (!std::ranges::is_sorted(lines, in_order)) std::ranges::sort(lines, in_order);
  return lines;
}

std::expected<std::vector<PairingLine>, DbError> unfiled_lines(
    const DbConnection& db, fin_core::Day first, fin_core::Day last,
    const std::vector<std::int64_t>& payees_in) {
  std::vector<Value> params = {fin_core::format_day(first), fin_core::format_day(last)};
  std::string accounts;
  for (const std::int64_t account : payees_in) {
    params.emplace_back(account);
    accounts += fmt::format("{}?{}", accounts.empty() ? "" : ",", params.size());
  }
  const std::string payee =
      accounts.empty()
          ? "''"
          : fmt::format("CASE WHEN t.account_id IN ({}) THEN t.payee ELSE '' END", accounts);
  // The store's foreign key keeps a line's category id one of a category: a line with none is
  // one without a category, and the lines need no lookup of theirs (most lines have one). Every
  // line read is one pairing may file, neither netted nor a refund: only what tells the lines
  // apart is read (a big book's window holds tens of thousands).
  return db.query_list(
      fmt::format("SELECT t.id, t.account_id, t.day, t.cents, {}, {}\n"
                  "  FROM txn t\n"
                  " WHERE t.day >= ?1 AND t.day <= ?2 AND t.category_id IS NULL AND "
                  "t.netted <> 1 AND t.refund <> 1 ORDER BY t.day, t.id",
                  payee, kSharedLine),
      params, [](const Row& r) {
        const std::int64_t cents = r.int64(3);
        return PairingLine{r.int64(0), r.int64(1), r.day(2), cents, r.text(4),
                           true,       cents < 0,  false,    r.flag(5)};
      });
}

std::expected<std::vector<std::pair<std::int64_t, std::string>>, DbError> payees(
    const DbConnection& db, const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, std::string>> found;
  if (ids.empty()) return found;
  FIN_ASSIGN_OR_RETURN(ReusedStatement read,
                       ReusedStatement::prepare(db, "SELECT payee FROM txn WHERE id = ?1"));
  for (const std::int64_t id : ids) {
    FIN_ASSIGN_OR_RETURN(auto payee, read.first({id}, [](const Row& r) { return r.text(0); }));
    if (payee) found.emplace_back(id, std::move(*payee));
  }
  return found;
}

namespace {

// The lines of one account from `first` to `last` that meet `condition`, in store order.
std::expected<std::vector<PairingLine>, DbError> account_lines(const DbConnection& db,
                                                               std::int64_t account,
                                                               fin_core::Day first,
                                                               fin_core::Day last,
                                                               std::string_view condition) {
  return db.query_list(
      fmt::format("{} WHERE t.account_id = ?1 AND {} AND t.day >= ?2 AND t.day <= ?3 "
                  "ORDER BY t.day, t.id",
                  pairing_select(), condition),
      {account, fin_core::format_day(first), fin_core::format_day(last)}, pairing_line);
}

}  // namespace

std::expected<std::vector<PairingLine>, DbError> refund_lines(const DbConnection& db,
                                                              std::int64_t account,
                                                              fin_core::Day first,
                                                              fin_core::Day last) {
  // "t.refund = 1" as written lets the engine read the index of the refund lines alone.
  return account_lines(db, account, first, last, "t.refund = 1 AND t.netted <> 1 AND t.cents > 0");
}

std::expected<std::vector<PairingLine>, DbError> purchase_lines(const DbConnection& db,
                                                                std::int64_t account,
                                                                fin_core::Day first,
                                                                fin_core::Day last) {
  return account_lines(db, account, first, last, kPurchase);
}

std::expected<void, DbError> each_refund_check_line(
    const DbConnection& db, fin_core::Day first, fin_core::Day last,
    std::optional<std::int64_t> account, const std::function<bool(const RefundCheckLine&)>& each,
    LineOrder order) {
  std::vector<Value> params = {fin_core::format_day(first), fin_core::format_day(last)};
  if (account) params.emplace_back(*account);
  // `txn_read` tells the engine how to read the lines ("" for its own choice).
  const auto columns = [](std::string_view txn_read) {
    return fmt::format(
        "SELECT t.id, t.account_id, t.day, t.cents, t.payee, c.name, t.netted = 1, t.refund = 1, "
        "t.side, t.side_by, {}\n"
        "  FROM txn t{} LEFT JOIN category c ON c.id = t.category_id\n",
        kSharedLine, txn_read);
  };
  // In the order of the rows (see pairing_lines), the ids are found through an index first: a
  // check after a change reads the days since, of one account. Days that hold every line of
  // the ledger (the check over all of it) are read in one pass over the table: the ids of a
  // million lines are then not first gathered and sorted to be looked up one by one.
  bool every_day = false;
  if (order == LineOrder::Rows && !account) {
    FIN_ASSIGN_OR_RETURN(
        every_day,
        db.query_row("SELECT coalesce((SELECT min(day) FROM txn) >= ?1 AND "
                     "(SELECT max(day) FROM txn) <= ?2, 0)",
                     {params[0], params[1]}, [](const Row& r) { return r.flag(0); }));
  }
  std::string sql;
  if (every_day) {
    sql = fmt::format("{} WHERE t.day >= ?1 AND t.day <= ?2", columns(" NOT INDEXED"));
  } else if (order == LineOrder::Rows) {
    sql = fmt::format("{} WHERE t.id IN (SELECT id FROM txn WHERE day >= ?1 AND day <= ?2{})",
                      columns(""), account ? " AND account_id IN (?3)" : "");
  } else {
    sql = fmt::format("{} WHERE t.day >= ?1 AND t.day <= ?2{} ORDER BY t.day, t.id", columns(""),
                      account ? " AND t.account_id IN (?3)" : "");
  }
  FIN_ASSIGN_OR_RETURN(auto rows, db.prepare(sql, params));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, rows.step());
    if (!more) return {};
    const Row& r = rows.row();
    // The texts as the engine holds them, until the next row: `each` keeps what it needs.
    RefundCheckLine line;
    line.id = r.int64(0);
    line.account_id = r.int64(1);
    line.day = r.day(2);
    line.cents = r.int64(3);
    line.payee = r.text_view(4);
    line.category = r.optional_text_view(5);
    line.netted = r.flag(6);
    line.refund = r.flag(7);
    line.shared = r.flag(10);
    if (const auto side = r.optional_text(8)) {
      FIN_ASSIGN_OR_RETURN(line.side, Side::parse(*side));
      if (const auto by = r.optional_text(9)) {
        FIN_TRY(SideSource::parse(*by));
        line.side_by = true;
      }
    }
    if (r.error()) return std::unexpected(*r.error());
    if (!each(line)) return {};
  }
}

std::expected<void, DbError> set_seen(const DbConnection& db, Step step,
                                      const std::optional<Seen>& seen) {
  const auto bit = static_cast<std::int64_t>(step);
  if (!seen) {
    FIN_TRY(db.execute("DELETE FROM follow_up_seen WHERE step = ?1", {bit}));
    return {};
  }
  FIN_TRY(
      db.execute("INSERT INTO follow_up_seen(step, closed_months, rules) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(step) DO UPDATE SET closed_months = excluded.closed_months, "
                 "rules = excluded.rules",
                 {bit, seen->closed_months, seen->rules}));
  return {};
}

}  // namespace fin_db::follow_up
