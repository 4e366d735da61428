/*
 * Carries the user's work from one transaction row to another with three prepared statements: the
 * row's own fields, then split parts, then receipts. The field update runs first because its row
 * count also proves that both rows exist. Parts that moved are then adjusted to the kept row's
 * amount. An error can come after earlier statements have written, so the caller's transaction has
 * to undo them.
 */
#include "fin_db/merge.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/try.h"

namespace fin_db {
namespace {

// The check looks at the kept row alone, so the other row's parts move all together or not at all.
constexpr std::string_view kMoveSplits =
    "UPDATE split SET txn_id=?1 WHERE txn_id=?2\n"
    "  AND NOT EXISTS (SELECT 1 FROM split WHERE txn_id=?1)";

// A link is keyed by its document, so moving it to a row that already has receipts cannot collide.
constexpr std::string_view kMoveReceipts = "UPDATE receipt_link SET txn_id=?1 WHERE txn_id=?2";

// Adding 1 before negating keeps the lowest 64-bit value in range, as its negation would not fit.
// For -5 this is -(-4) + 1 = 5.
unsigned __int128 magnitude(std::int64_t v) {
  return v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
}

// Changes the largest part (the lowest id among equal ones) by what the parts lack of the row's
// amount. Worked out in 128 bits: the difference of two amounts, or their sum, may not fit in 64.
std::expected<void, DbError> even_out_splits(const DbConnection& db, std::int64_t txn_id) {
  struct Part {
    std::int64_t id;
    std::int64_t cents;
  };
  FIN_ASSIGN_OR_RETURN(const std::int64_t amount,
                       db.query_row("SELECT cents FROM txn WHERE id=?1", {txn_id},
                                    [](const Row& r) { return r.int64(0); }));
  FIN_ASSIGN_OR_RETURN(const std::vector<Part> parts,
                       db.query_list("SELECT id, cents FROM split WHERE txn_id=?1 ORDER BY id",
                                     {txn_id}, [](const Row& r) {
                                       return Part{r.int64(0), r.int64(1)};
                                     }));
  if (parts.empty()) return {};
  __int128 sum = 0;
  const Part* largest = &parts.front();
  for (const Part& part : parts) {
    sum += part.cents;
    // The strict comparison on parts read in id order is what keeps the lowest id among equals.
    if (magnitude(part.cents) > magnitude(largest->cents)) largest = &part;
  }
  // With an amount of -1000 and parts of -700 and -200, the sum is -900, so the larger part
  // becomes -700 + (-100) = -800.
  const __int128 changed = static_cast<__int128>(largest->cents) + (amount - sum);
  if (changed == largest->cents) return {};
  if (changed < std::numeric_limits<std::int64_t>::min() ||
      changed > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(DbError::invalid(
        fmt::format("the split parts of transaction {} can't add up to its amount", txn_id)));
  }
  FIN_TRY(db.execute("UPDATE split SET cents=?2 WHERE id=?1",
                     {largest->id, static_cast<std::int64_t>(changed)}));
  return {};
}

}  // namespace

// The merger keeps a pointer to the connection, which must outlive it.
std::expected<TxnMerger, DbError> TxnMerger::prepare(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(ReusedStatement details, ReusedStatement::prepare(db, kMergeDetails));
  FIN_ASSIGN_OR_RETURN(ReusedStatement splits, ReusedStatement::prepare(db, kMoveSplits));
  FIN_ASSIGN_OR_RETURN(ReusedStatement receipts, ReusedStatement::prepare(db, kMoveReceipts));
  return TxnMerger(db, std::move(details), std::move(splits), std::move(receipts));
}

std::expected<void, DbError> TxnMerger::merge(std::int64_t kept, std::int64_t other) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t updated, details_.run({kept, other}));
  // Without both rows nothing could be carried over; the caller would delete the other row and
  // lose its work.
  if (updated == 0) {
    return std::unexpected(
        DbError::not_found(fmt::format("transaction {} or transaction {}", kept, other)));
  }
  FIN_ASSIGN_OR_RETURN(const std::int64_t moved, splits_.run({kept, other}));
  // Parts the kept row already had are left alone, even if they do not add up to its amount.
  if (moved > 0) FIN_TRY(even_out_splits(*db_, kept));
  FIN_TRY(receipts_.run({kept, other}));
  return {};
}

std::expected<void, DbError> merge_txn_details(const DbConnection& db, std::int64_t kept,
                                               std::int64_t other) {
  FIN_ASSIGN_OR_RETURN(TxnMerger merger, TxnMerger::prepare(db));
  return merger.merge(kept, other);
}

}  // namespace fin_db
