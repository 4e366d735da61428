#pragma once

// When two rows of the ledger turn out to be one payment (a bank row and the statement line it
// describes, a pending bank row and its posted successor), one row stays and the other goes. The
// user's work on the row that goes (category, side, owner, note, tags, flags, split parts,
// receipts) must not go with it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "fin_db/error.h"
#include "fin_db/reused_statement.h"

namespace fin_db {

class DbConnection;

// Carries the user's work from `other` over to `kept`, inside the caller's transaction (it opens
// none). What the kept row already has wins: its category, side (with the side's source) and
// owner stay when set, its note and tags when not empty; the refund and netted flags become the
// larger of the two. The other row's split parts move only to a kept row that has none, and are
// then evened out so that they add up to the kept row's amount again; its receipts move always.
// The other row is left in place for the caller to delete. Not found when either row is missing.
[[nodiscard]] std::expected<void, DbError> merge_txn_details(const DbConnection& db,
                                                             std::int64_t kept, std::int64_t other);

// The first statement of a merge (?1 the kept row, ?2 the other): the fields of the row itself.
// Every expression reads the kept row as it was before this statement (the engine evaluates them
// all on the old row), so setting the side first does not change the choice of its source.
inline constexpr std::string_view kMergeDetails =
    "UPDATE txn SET\n"
    "  category_id = COALESCE(category_id, o.o_category),\n"
    "  side_by = CASE WHEN side IS NULL THEN o.o_side_by ELSE side_by END,\n"
    "  side = COALESCE(side, o.o_side),\n"
    "  owner = COALESCE(owner, o.o_owner),\n"
    "  note = CASE WHEN note = '' THEN o.o_note ELSE note END,\n"
    "  tags = CASE WHEN tags = '' THEN o.o_tags ELSE tags END,\n"
    "  refund = max(refund, o.o_refund),\n"
    "  netted = max(netted, o.o_netted)\n"
    "FROM (SELECT category_id AS o_category, side_by AS o_side_by, side AS o_side,\n"
    "             owner AS o_owner, note AS o_note, tags AS o_tags, refund AS o_refund,\n"
    "             netted AS o_netted\n"
    "        FROM txn WHERE id = ?2) AS o\n"
    "WHERE txn.id = ?1";

// merge_txn_details for many pairs in one transaction, its statements prepared once.
class TxnMerger {
 public:
  [[nodiscard]] static std::expected<TxnMerger, DbError> prepare(const DbConnection& db);

  [[nodiscard]] std::expected<void, DbError> merge(std::int64_t kept, std::int64_t other);

 private:
  TxnMerger(const DbConnection& db, ReusedStatement details, ReusedStatement splits,
            ReusedStatement receipts)
      : db_(&db),
        details_(std::move(details)),
        splits_(std::move(splits)),
        receipts_(std::move(receipts)) {}

  const DbConnection* db_;
  ReusedStatement details_;
  ReusedStatement splits_;
  ReusedStatement receipts_;
};

}  // namespace fin_db
