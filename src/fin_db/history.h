#pragma once

// The change history of ledger lines. Most rows are written by the triggers on `txn`; this module
// names the author the triggers record, writes the rows no trigger can (split changes), reads a
// line's history and puts an old value back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_db/error.h"

namespace fin_db {

class DbConnection;

namespace history {

// One recorded change of a line.
struct TxnHistoryRow {
  std::int64_t id = 0;      // increasing in order of writing
  std::int64_t txn_id = 0;  // the line; rows outlive it
  std::string at;           // local time "YYYY-MM-DD HH:MM:SS"
  std::string field;        // "added", "category", "hidden", "note", "tags", "merchant", ...
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::string who;

  bool operator==(const TxnHistoryRow&) const = default;
};

// The text of the error undo_change gives for a field it cannot write back.
inline constexpr std::string_view kCannotUndoHere = "That change can't be undone here.";

// Writes one row under the author in force (or "you"), stamped with the local time now.
[[nodiscard]] std::expected<void, DbError> record_change(const DbConnection& db,
                                                         std::int64_t txn_id,
                                                         std::string_view field,
                                                         const std::optional<std::string>& before,
                                                         const std::optional<std::string>& after);

// Newest first; no rows gives an empty list.
[[nodiscard]] std::expected<std::vector<TxnHistoryRow>, DbError> entries_for_txn(
    const DbConnection& db, std::int64_t txn_id);

// For each field of the line with a row ("note", "tags", "merchant", "category", "split", ...),
// the author of its newest row: who last changed it here.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, DbError>
last_authors(const DbConnection& db, std::int64_t txn_id);

// None when no row has the id.
[[nodiscard]] std::expected<std::optional<TxnHistoryRow>, DbError> entry_by_id(
    const DbConnection& db, std::int64_t id);

// None when no category has the id.
[[nodiscard]] std::expected<std::optional<std::string>, DbError> category_name(
    const DbConnection& db, std::int64_t category_id);

// The column behind one undoable history field ("category" is category_id); none for "added",
// "split" and anything else. This table is the only way a column name reaches the statements of
// current_value and undo_change.
[[nodiscard]] std::optional<std::string_view> column_for_field(std::string_view field);

// What the line holds now for the field, as text, so that it compares with a row's after value.
// None for a field without a column (the database is not read), a missing line or a null value.
[[nodiscard]] std::expected<std::optional<std::string>, DbError> current_value(
    const DbConnection& db, std::int64_t txn_id, std::string_view field);

// The line's split parts in split order: (category name, cents).
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::int64_t>>, DbError> split_parts(
    const DbConnection& db, std::int64_t txn_id);

// The author the triggers record right now; none when none is set.
[[nodiscard]] std::expected<std::optional<std::string>, DbError> actor(const DbConnection& db);

// Sets the author, or clears it with none.
[[nodiscard]] std::expected<void, DbError> set_actor(const DbConnection& db,
                                                     const std::optional<std::string>& who);

// Writes `before` back into the line's column for the field (absent: NULL). "hidden" and
// "category" take a decimal integer; text that is not one writes NULL. The column's trigger
// records the undo as a change of its own. A field without a column fails with Invalid
// kCannotUndoHere and changes nothing; a line that no longer exists is no error.
[[nodiscard]] std::expected<void, DbError> undo_change(const DbConnection& db, std::int64_t txn_id,
                                                       std::string_view field,
                                                       const std::optional<std::string>& before);

// Deletes the line's rows of its texts (note, tags, merchant, category, split parts) written by
// `who`: what they recorded was never this computer's to keep (a partner's texts of a line the
// partner has since marked private). The rows left that start from a text of `who` (the one
// before them is its, or they are the field's first and `first_values_by`: the line came from
// `who`) keep the empty value as their "before".
[[nodiscard]] std::expected<void, DbError> forget_texts_by(const DbConnection& db,
                                                           std::int64_t txn_id,
                                                           std::string_view who,
                                                           bool first_values_by);

// Deletes the rows of lines that are neither in the ledger nor in the trash; returns how many.
[[nodiscard]] std::expected<std::int64_t, DbError> prune(const DbConnection& db);

// Makes the changes of a scope under another author: reads the author in force, sets `who`, and
// puts the saved one back (clearing it when there was none) when the scope ends, on every exit
// path. Failures to read, set or put back are ignored: a wrong author on a history row is better
// than an edit that does not happen, and the App clears the author at every start.
//
//   {
//     fin_db::history::ActorScope as_rule(db, "rule");
//     ... edits recorded with who "rule" ...
//   }  // the earlier author is back
class ActorScope {
 public:
  ActorScope(const DbConnection& db, std::string_view who);
  ~ActorScope();

  ActorScope(const ActorScope&) = delete;
  ActorScope& operator=(const ActorScope&) = delete;
  ActorScope(ActorScope&&) = delete;
  ActorScope& operator=(ActorScope&&) = delete;

  // The first failure of reading or setting the author, for a caller that must not go on
  // without its author (the earlier one is still put back when the scope ends).
  [[nodiscard]] const std::expected<void, DbError>& status() const { return status_; }

 private:
  const DbConnection& db_;
  std::optional<std::string> saved_;
  std::expected<void, DbError> status_;
};

}  // namespace history
}  // namespace fin_db
