#include "fin_db/follow_up.h"

#include <fmt/format.h>

#include <optional>

#include "fin_db/connection.h"
#include "fin_db/reused_statement.h"
#include "fin_db/try.h"

namespace fin_db::follow_up {
namespace {

// The notes holding the step's bit, through the index of their steps: ?1 to ?4 are the four
// sets of steps that hold it.
constexpr std::string_view kHolding = "steps IN (?1, ?2, ?3, ?4)";

std::vector<Value> holding(Step step, std::initializer_list<Value> more = {}) {
  std::vector<Value> params;
  for (std::int64_t steps = 1; steps <= 7; ++steps) {
    if ((steps & static_cast<std::int64_t>(step)) != 0) params.emplace_back(steps);
  }
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

}  // namespace

std::expected<Due, DbError> due(const DbConnection& db, Step step) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(
          fmt::format("SELECT id, account_id, first_day, last_day FROM "
                      "follow_up_due WHERE {} ORDER BY id",
                      kHolding),
          holding(step), [](const Row& r) {
            return std::pair(r.int64(0), DueSpan{r.optional_int64(1), r.text(2), r.text(3)});
          }));
  Due due;
  due.spans.reserve(rows.size());
  for (auto& [id, span] : rows) {
    due.through = id;
    due.spans.push_back(std::move(span));
  }
  return due;
}

std::expected<std::int64_t, DbError> due_through(const DbConnection& db, Step step) {
  return db.query_row(
      fmt::format("SELECT coalesce(max(id), 0) FROM follow_up_due WHERE {}", kHolding),
      holding(step), [](const Row& r) { return r.int64(0); });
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
  FIN_TRY(db.execute(fmt::format("UPDATE follow_up_due SET steps = steps & ~?5 WHERE {} AND "
                                 "id <= ?6",
                                 kHolding),
                     holding(step, {bit, through})));
  if (!written.empty()) {
    FIN_ASSIGN_OR_RETURN(
        const auto later,
        db.query_list(
            fmt::format("SELECT id, txn_id FROM follow_up_due WHERE {} AND id > ?5", kHolding),
            holding(step, {through}),
            [](const Row& r) { return std::pair(r.int64(0), r.optional_int64(1)); }));
    std::optional<ReusedStatement> take_out;
    for (const auto& [id, line] : later) {
      if (!line || !written.contains(*line)) continue;
      if (!take_out) {
        FIN_ASSIGN_OR_RETURN(take_out,
                             ReusedStatement::prepare(
                                 db, "UPDATE follow_up_due SET steps = steps & ~?1 WHERE id = ?2"));
      }
      FIN_TRY(take_out->run({bit, id}));
    }
  }
  FIN_TRY(db.execute("DELETE FROM follow_up_due WHERE steps = 0"));
  if (tx) return tx->commit();
  return {};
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
