#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/error.h"

// Writing statement batches and hand-entered lines. Every line carries a unique duplicate key
// that tells where it came from:
//   statement line  "{account}|{day}|{cents}|{payee}|{memo}#{n}", n counting identical lines of
//                   one batch from 0;
//   hand-entered    "manual|{nanoseconds since 1970}|{process counter}";
//   bank line       "bank|{item}|{external id}" or "bank|{external id}".
namespace fin_db {
class DbConnection;
}

namespace fin_db::ledger {

// One line to be written. The amount is final (already sign-corrected); the payee is stored as
// given, untrimmed.
struct ImportTxnRow {
  std::int64_t account_id = 0;
  fin_core::Day day;
  fin_core::Cents cents = 0;
  std::string payee;
  std::string memo;
  std::optional<std::string> category;  // looked up exactly as given, created as an expense
  std::optional<std::string> stream;

  bool operator==(const ImportTxnRow&) const = default;
};
using NewTxn = ImportTxnRow;

struct ImportResult {
  std::size_t inserted = 0;
  std::size_t skipped = 0;
  std::vector<std::size_t> refused{};  // positions in the batch, in its order

  bool operator==(const ImportResult&) const = default;
};

// An existing line that a batch line may repeat.
struct ImportCandidate {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  fin_core::Day day;
  fin_core::Cents cents = 0;
  std::string payee;

  bool operator==(const ImportCandidate&) const = default;
};

// Both days included.
struct DaySpan {
  fin_core::Day first;
  fin_core::Day last;

  [[nodiscard]] bool contains(fin_core::Day day) const { return first <= day && day <= last; }
  bool operator==(const DaySpan&) const = default;
};

// The stretches of each account that statements have covered: those recorded by earlier
// imports, and the one of each account in the batch being imported.
struct ImportSpans {
  std::multimap<std::int64_t, DaySpan> earlier;
  std::map<std::int64_t, DaySpan> batch;
};

enum class DuplicatePass : std::uint8_t {
  Exact,  // same day
  Near,   // up to two days apart, inside a covered stretch
};

// Whether the existing candidate is the batch line already in the ledger, for one pass.
[[nodiscard]] bool is_import_duplicate(const ImportCandidate& candidate, const NewTxn& line,
                                       DuplicatePass pass, const ImportSpans& spans);

// Where in the list, in the list's order, the candidate stands that the pass takes for the line:
// the nearest by day among those is_import_duplicate accepts, the earliest of equal distance.
// None when no candidate passes.
[[nodiscard]] std::optional<std::size_t> nearest_import_duplicate(
    const ImportTxnRow& line, std::span<const ImportCandidate> candidates, DuplicatePass pass,
    const ImportSpans& spans);

// The duplicate key of every line of one batch, in the batch's order (see the top of this
// file): identical lines are told apart by their count within this batch alone, so the same
// batch gives the same keys every time.
[[nodiscard]] std::vector<std::string> import_dedupe_keys(const std::vector<ImportTxnRow>& lines);

// Writes a statement batch in one transaction: lines already imported, lines typed by hand
// before the statement came (absorbed, keeping their category and note) and look-alikes of
// existing lines are skipped; of the rest, a line that would take its account's balance past the
// range of cents is refused (see balance_room.h; weighed in the batch's order), and the others
// are inserted. Any failure leaves nothing of the batch, and so do refused lines when no line is
// inserted: nothing is then written at all. inserted + skipped + the refused is the number of
// lines given.
[[nodiscard]] std::expected<ImportResult, DbError> import_txns(DbConnection& db,
                                                               const std::vector<NewTxn>& lines);

// The duplicate key a statement batch gives its line that repeats an identical earlier line of
// the batch `occurrence` times (0 for the first).
[[nodiscard]] std::string statement_dedupe_key(const NewTxn& line, std::size_t occurrence);

[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> txn_id_by_dedupe_key(
    DbConnection& db, std::string_view key);

// Writes a line typed by hand under a fresh "manual|" key and returns its id.
[[nodiscard]] std::expected<std::int64_t, DbError> insert_manual_txn(DbConnection& db,
                                                                     const NewTxn& line);

// Ids of the lines still marked as typed by hand, in id order.
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> manual_txn_ids(DbConnection& db);

}  // namespace fin_db::ledger
