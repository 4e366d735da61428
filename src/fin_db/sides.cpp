/*
 * Converts sides and their sources between typed values and stored text, and reads and writes them
 * on accounts and transactions. The map reads go through parsed_map, which hands each text to the
 * type's own parser, and the writes go through update_one, which reports an id without a row. Both
 * transaction setters write side and side_by in one statement, so the two columns can't drift
 * apart. The remaining queries only ask whether a side set by a rule exists.
 */
#include "fin_db/sides.h"

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/try.h"

namespace fin_db {

std::expected<Side, DbError> Side::parse(std::string_view text) {
  // The trim takes Unicode white space such as U+00A0 as well, but only ASCII letters are folded.
  const std::string folded = fin_core::text::ascii_lowercase(fin_core::text::trim(text));
  if (folded == "personal") return Side(Personal);
  if (folded == "business") return Side(Business);
  return std::unexpected(DbError::invalid(fmt::format("unknown side {}", folded)));
}

std::string_view Side::text() const {
  // Everything but Business gives "personal", so a third enum value would need a case both here
  // and in parse.
  return value_ == Business ? "business" : "personal";
}

std::expected<SideSource, DbError> SideSource::parse(std::string_view text) {
  if (text == "rule") return SideSource(Rule);
  if (text == "refund") return SideSource(Refund);
  return std::unexpected(DbError::invalid(fmt::format("unknown side source {}", text)));
}

std::string_view SideSource::text() const {
  return value_ == Refund ? "refund" : "rule";
}

}  // namespace fin_db

namespace fin_db::sides {
namespace {

// Reads (id, text) rows into a map, every text through the type's parser; the first bad row
// ends the read.
template <typename T>
std::expected<std::unordered_map<std::int64_t, T>, DbError> parsed_map(const DbConnection& db,
                                                                       std::string_view sql) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(sql, {},
                    [](const Row& r) -> std::expected<std::pair<std::int64_t, T>, DbError> {
                      const std::int64_t id = r.int64(0);
                      // A text that doesn't parse returns its error from the callback, and
                      // query_list passes it on as the result of the read.
                      FIN_ASSIGN_OR_RETURN(T value, T::parse(r.text(1)));
                      return std::pair(id, value);
                    }));
  return std::unordered_map<std::int64_t, T>(rows.begin(), rows.end());
}

// Runs an update meant for the single row with this id. The arguments what and id serve only the
// error: "transaction" and 99 give "transaction 99".
std::expected<void, DbError> update_one(const DbConnection& db, std::string_view sql, Params params,
                                        std::string_view what, std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t changed, db.execute(sql, params));
  // SQLite counts the rows an UPDATE matches even when their values stay the same, so zero means
  // that no such row exists.
  if (changed == 0) return std::unexpected(DbError::not_found(fmt::format("{} {}", what, id)));
  return {};
}

// No side becomes nullopt, bound as NULL. The view outlives the local Side because text() returns
// a string literal.
std::optional<std::string_view> side_text(std::optional<Side> side) {
  if (!side) return std::nullopt;
  return side->text();
}

}  // namespace

std::expected<std::unordered_map<std::int64_t, Side>, DbError> account_sides(
    const DbConnection& db) {
  return parsed_map<Side>(db, "SELECT id, side FROM account");
}

std::expected<std::unordered_map<std::int64_t, Side>, DbError> txn_sides(const DbConnection& db) {
  // Lines without a side are left out, so NULL never reaches the parser and a missing id means the
  // account's side applies.
  return parsed_map<Side>(db, "SELECT id, side FROM txn WHERE side IS NOT NULL");
}

std::expected<std::unordered_map<std::int64_t, SideSource>, DbError> txn_side_sources(
    const DbConnection& db) {
  return parsed_map<SideSource>(
      db, "SELECT id, side_by FROM txn WHERE side IS NOT NULL AND side_by IS NOT NULL");
}

std::expected<void, DbError> set_txn_side(const DbConnection& db, std::int64_t txn_id,
                                          std::optional<Side> side) {
  // Clearing side_by marks the side as the user's own; a source left behind would make it look
  // automatic.
  return update_one(db, "UPDATE txn SET side=?1, side_by=NULL WHERE id=?2",
                    {side_text(side), txn_id}, "transaction", txn_id);
}

std::expected<void, DbError> set_txn_side_by(const DbConnection& db, std::int64_t txn_id,
                                             std::optional<Side> side, SideSource source) {
  // Without a side the source is dropped: nullopt with Refund writes NULL to both columns.
  const std::optional<std::string_view> source_text =
      side ? std::optional(source.text()) : std::nullopt;
  return update_one(db, "UPDATE txn SET side=?1, side_by=?2 WHERE id=?3",
                    {side_text(side), source_text, txn_id}, "transaction", txn_id);
}

std::expected<bool, DbError> any_rule_side(const DbConnection& db) {
  return db.query_row(
      "SELECT EXISTS (SELECT 1 FROM txn WHERE side IS NOT NULL AND side_by = ?1)",
      {SideSource(SideSource::Rule).text()}, [](const Row& r) { return r.flag(0); });
}

std::expected<bool, DbError> any_rule_side_between(const DbConnection& db,
                                                   std::optional<std::int64_t> account_id,
                                                   fin_core::Day first, fin_core::Day last) {
  // Days are compared as year-month-day text, whose order is the calendar's. BETWEEN includes both
  // ends, and a first day after the last one gives false.
  const std::string_view rule = SideSource(SideSource::Rule).text();
  if (!account_id) {
    return db.query_row(
        "SELECT EXISTS (SELECT 1 FROM txn WHERE day BETWEEN ?1 AND ?2 AND side IS NOT NULL AND "
        "side_by = ?3)",
        {fin_core::format_day(first), fin_core::format_day(last), rule},
        [](const Row& r) { return r.flag(0); });
  }
  // The account takes ?1 here, so the days and the rule each move up one parameter.
  return db.query_row(
      "SELECT EXISTS (SELECT 1 FROM txn WHERE account_id = ?1 AND day BETWEEN ?2 AND ?3 AND "
      "side IS NOT NULL AND side_by = ?4)",
      {*account_id, fin_core::format_day(first), fin_core::format_day(last), rule},
      [](const Row& r) { return r.flag(0); });
}

std::expected<void, DbError> set_account_side(const DbConnection& db, std::int64_t account_id,
                                              Side side) {
  return update_one(db, "UPDATE account SET side=?1 WHERE id=?2", {side.text(), account_id},
                    "account", account_id);
}

}  // namespace fin_db::sides
