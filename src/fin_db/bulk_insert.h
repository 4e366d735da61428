#pragma once

// A statement batch's new lines written in one go. Every line the store takes runs the insert
// triggers on txn one by one: the trash check before it, and after it its history entry, its
// household id, its outbox entry, its share of its account's and its day's kept totals and its
// note for the steps that follow a write. For a batch of thousands of lines that work costs
// several times the inserts themselves, so here the triggers are switched off on this connection
// while the batch's rows go in, and their work is then done for all the new lines at once,
// writing the rows, values and order the triggers would have written line by line. Only fin_db
// sources include this header.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fin_core/days.h"
#include "fin_db/error.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"

namespace fin_db {
class DbConnection;
}

namespace fin_db::ledger::bulk {

// The day's text and period keys, worked out once for each day of a batch.
class DayTexts {
 public:
  struct Texts {
    std::string day;
    PeriodKeys keys;
  };
  [[nodiscard]] const Texts& of(fin_core::Day day);

 private:
  std::unordered_map<std::int64_t, Texts> known_;
};

// One line to write under its statement key (which holds a '|', as every statement key does).
// A line that comes with its household id (a partner's, or one the import already found free)
// is written under it, and may have no key (an empty one).
struct NewLine {
  const NewTxn* line = nullptr;
  std::string_view key;
  std::optional<std::int64_t> category_id;
  std::string_view gid;  // empty: made from the key as the insert trigger makes it
};

// Whether the triggers on txn are exactly the ones insert_lines does the work of: the insert
// triggers with the texts their upgrade steps gave them, and no trigger unknown to it. When not,
// the lines are to be inserted one by one with the triggers on.
[[nodiscard]] std::expected<bool, DbError> replaces_insert_triggers(const DbConnection& db);

// Inside the batch's transaction, once replaces_insert_triggers holds: writes the lines in
// order, the first one written taking `first_id` and each later one the next id, and leaves the
// store as the insert triggers would have left it. A line whose key is in the trash is not
// written, as the trash trigger refuses it. Gives how many lines were written.
[[nodiscard]] std::expected<std::size_t, DbError> insert_lines(const DbConnection& db,
                                                               std::span<const NewLine> lines,
                                                               std::int64_t first_id,
                                                               DayTexts& days);

}  // namespace fin_db::ledger::bulk
