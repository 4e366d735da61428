/*
 * Reads and writes the `txn_history` table, together with the `history_actor` row that names the
 * author of new changes. Undo and current-value lookups go through a fixed table from history
 * field to `txn` column, so the SQL they build takes nothing from the caller but bound values. The
 * functions hand database errors back to the caller, and none opens a transaction, so calls that
 * must succeed together need one around them. ActorScope builds on actor and set_actor: it
 * remembers the author it found and restores it at the end, which lets scopes nest.
 */
#include "fin_db/history.h"

#include <array>
#include <charconv>

#include "fin_db/connection.h"

namespace fin_db::history {
namespace {

// How a history text goes back into its column: as it stands, or parsed to a 64-bit number first.
enum class Written { text, integer };

struct FieldColumn {
  std::string_view field;
  // Views a string literal, so what column_for_field hands out stays valid for the whole run.
  std::string_view column;
  Written written;
};

// Names match exactly, case included, so "category" is found and "category_id" is not. The size
// must equal the number of entries: with more entries it does not compile, and with fewer the
// spare ones would hold empty names, which an empty field would match.
constexpr std::array<FieldColumn, 7> kFieldColumns{{
    {"note", "note", Written::text},
    {"tags", "tags", Written::text},
    {"side", "side", Written::text},
    {"owner", "owner", Written::text},
    {"merchant", "merchant", Written::text},
    {"hidden", "hidden", Written::integer},
    {"category", "category_id", Written::integer},
}};

// Points into the constant table, so the result never dangles; null means the field has no column.
const FieldColumn* find_field(std::string_view field) {
  for (const auto& entry : kFieldColumns) {
    if (entry.field == field) return &entry;
  }
  return nullptr;
}

// An optional "+" or "-", then one or more ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text) {
  // A copy without the sign, for checking; `text` keeps its "-" for the parse.
  std::string_view digits = text;
  // Drops one sign at most: "+-12" leaves "-12", whose "-" fails the digit check below. Without
  // that check from_chars would read it as -12.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Catches the empty text and a lone sign, which also makes text.front() below valid.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not a "+".
  std::string_view parsed = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  // Digits alone can still be too large: twenty nines pass the loop, then from_chars reports a
  // range error and the result is none, not a clamped number.
  if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

// Reads by position, so a query that uses it must select id, txn_id, at, field, before, after, who
// in this order.
TxnHistoryRow read_row(const Row& r) {
  return TxnHistoryRow{r.int64(0),         r.int64(1),         r.text(2), r.text(3),
                       r.optional_text(4), r.optional_text(5), r.text(6)};
}

}  // namespace

std::expected<void, DbError> record_change(const DbConnection& db, std::int64_t txn_id,
                                           std::string_view field,
                                           const std::optional<std::string>& before,
                                           const std::optional<std::string>& after) {
  // The INSERT looks the author up itself. With no row in history_actor the subquery gives NULL,
  // and coalesce turns that into 'you'.
  auto done = db.execute(
      "INSERT INTO txn_history(txn_id, at, field, before, after, who) "
      "VALUES (?1, datetime('now','localtime'), ?2, ?3, ?4, "
      "coalesce((SELECT who FROM history_actor WHERE k = 1), 'you'))",
      {txn_id, field, before, after});
  if (!done) return std::unexpected(done.error());
  return {};
}

// The update must come before the delete, because it recognises a row to empty by the author of
// the field's previous row, and the delete removes those previous rows. Say the partner wrote note
// row 1 (after "gift") and you wrote row 2 (before "gift"): forgetting the partner sets row 2's
// before to '' and then drops row 1.
std::expected<void, DbError> forget_texts_by(const DbConnection& db, std::int64_t txn_id,
                                             std::string_view who, bool first_values_by) {
  // The rows of others that start from what `who` wrote hold its text as their "before" (and
  // undoing them would write it back): they keep the empty value in its place. A field's first
  // row starts from what the line first held, which came from `who` where the line did.
  auto emptied = db.execute(
      "UPDATE txn_history AS h SET before = CASE WHEN h.field IN ('note', 'tags') THEN '' ELSE "
      "NULL END WHERE h.txn_id = ?1 AND h.who <> ?2 AND h.field IN ('note', 'tags', 'merchant', "
      "'category', 'split') AND h.before IS NOT NULL AND coalesce((SELECT p.who = ?2 FROM "
      "txn_history p WHERE p.txn_id = h.txn_id AND p.field = h.field AND p.id < h.id ORDER BY "
      "p.id DESC LIMIT 1), ?3)",
      {txn_id, who, static_cast<std::int64_t>(first_values_by ? 1 : 0)});
  if (!emptied) return std::unexpected(emptied.error());
  // Takes the same five fields as the update, so the two lists must change together. Rows by `who`
  // for other fields, such as "hidden" or "added", stay.
  auto done = db.execute(
      "DELETE FROM txn_history WHERE txn_id = ?1 AND who = ?2 AND field IN ('note', 'tags', "
      "'merchant', 'category', 'split')",
      {txn_id, who});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::vector<TxnHistoryRow>, DbError> entries_for_txn(const DbConnection& db,
                                                                   std::int64_t txn_id) {
  // Sorted by id because `at` has whole seconds, and several changes can share one.
  return db.query_list(
      "SELECT id, txn_id, at, field, before, after, who FROM txn_history WHERE txn_id = ?1 "
      "ORDER BY id DESC",
      {txn_id}, read_row);
}

std::expected<std::vector<std::pair<std::string, std::string>>, DbError> last_authors(
    const DbConnection& db, std::int64_t txn_id) {
  // The subquery keeps the row with the highest id per field, so a field appears once, and the
  // list comes sorted by field name.
  return db.query_list(
      "SELECT h.field, h.who FROM txn_history h WHERE h.txn_id = ?1 AND h.field <> 'added' AND "
      "h.id = (SELECT max(n.id) FROM txn_history n WHERE n.txn_id = h.txn_id AND n.field = "
      "h.field) ORDER BY h.field",
      {txn_id}, [](const Row& r) { return std::pair(r.text(0), r.text(1)); });
}

std::expected<std::optional<TxnHistoryRow>, DbError> entry_by_id(const DbConnection& db,
                                                                 std::int64_t id) {
  return db.query_optional(
      "SELECT id, txn_id, at, field, before, after, who FROM txn_history WHERE id = ?1", {id},
      read_row);
}

std::expected<std::optional<std::string>, DbError> category_name(const DbConnection& db,
                                                                 std::int64_t category_id) {
  return db.query_optional("SELECT name FROM category WHERE id = ?1", {category_id},
                           [](const Row& r) { return r.text(0); });
}

std::optional<std::string_view> column_for_field(std::string_view field) {
  const FieldColumn* entry = find_field(field);
  if (entry == nullptr) return std::nullopt;
  return entry->column;
}

std::expected<std::optional<std::string>, DbError> current_value(const DbConnection& db,
                                                                 std::int64_t txn_id,
                                                                 std::string_view field) {
  const FieldColumn* entry = find_field(field);
  if (entry == nullptr) return std::optional<std::string>();
  // The cast turns a number column into the text form history rows use (category_id 7 reads "7")
  // and leaves NULL as NULL. A column name can't be a bound parameter, hence the concatenation.
  std::string sql = "SELECT CAST(";
  sql += entry->column;
  sql += " AS TEXT) FROM txn WHERE id = ?1";
  auto value = db.query_optional(sql, {txn_id}, [](const Row& r) { return r.optional_text(0); });
  if (!value) return std::unexpected(value.error());
  // Two optionals are nested here: the outer is empty when no line has the id, the inner when the
  // column is NULL. Both end up as none.
  if (!value->has_value()) return std::optional<std::string>();
  return std::move(**value);
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, DbError> split_parts(
    const DbConnection& db, std::int64_t txn_id) {
  // The inner join leaves out a part whose category has no row.
  return db.query_list(
      "SELECT c.name, s.cents FROM split s JOIN category c ON c.id = s.category_id "
      "WHERE s.txn_id = ?1 ORDER BY s.id",
      {txn_id}, [](const Row& r) {
        return std::pair{r.text(0), r.int64(1)};
      });
}

std::expected<std::optional<std::string>, DbError> actor(const DbConnection& db) {
  return db.query_optional("SELECT who FROM history_actor WHERE k = 1", {},
                           [](const Row& r) { return r.text(0); });
}

std::expected<void, DbError> set_actor(const DbConnection& db,
                                       const std::optional<std::string>& who) {
  // Writing under the fixed key 1 replaces the author instead of adding a second row. No author
  // means no row at all, which is what record_change's fallback to 'you' relies on.
  auto done = who ? db.execute(
                        "INSERT INTO history_actor(k, who) VALUES (1, ?1) "
                        "ON CONFLICT(k) DO UPDATE SET who = excluded.who",
                        {*who})
                  : db.execute("DELETE FROM history_actor");
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, DbError> undo_change(const DbConnection& db, std::int64_t txn_id,
                                         std::string_view field,
                                         const std::optional<std::string>& before) {
  const FieldColumn* entry = find_field(field);
  if (entry == nullptr) return std::unexpected(DbError::invalid(std::string(kCannotUndoHere)));
  // Stays as constructed when `before` is absent, and that is written as NULL. A column that does
  // not allow NULL then makes the update fail.
  Value value;
  if (before) {
    if (entry->written == Written::integer) {
      value = Value(read_integer(*before));
    } else {
      value = Value(*before);
    }
  }
  std::string sql = "UPDATE txn SET ";
  sql += entry->column;
  sql += " = ?1 WHERE id = ?2";
  // The number of changed rows is not looked at, which is why an id without a line still counts as
  // success.
  auto done = db.execute(sql, {value, txn_id});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::int64_t, DbError> prune(const DbConnection& db) {
  // Both conditions are needed: a line in the trash is no longer in `txn`, but its history is
  // kept.
  return db.execute(
      "DELETE FROM txn_history WHERE txn_id NOT IN (SELECT id FROM txn) "
      "AND txn_id NOT IN (SELECT id FROM txn_trash)");
}

// The current author has to be read before the new one is set, or the scope would save its own.
// The connection is held by reference and must outlive the scope.
ActorScope::ActorScope(const DbConnection& db, std::string_view who) : db_(db) {
  if (auto current = actor(db_)) {
    saved_ = std::move(*current);
  } else {
    // With nothing read, saved_ stays empty, so the destructor will clear the author. The new
    // author is still set below.
    status_ = std::unexpected(std::move(current).error());
  }
  auto set = set_actor(db_, std::string(who));
  // Keeps the first failure: an error from the read is not replaced by one from the set.
  if (!set && status_) status_ = std::unexpected(std::move(set).error());
}

// A destructor has no way to return an error, so the result is dropped and status() never reflects
// it. Nested scopes must end in reverse order for the right author to come back, as blocks ensure.
ActorScope::~ActorScope() {
  (void)set_actor(db_, saved_);
}

}  // namespace fin_db::history
