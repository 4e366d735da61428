#pragma once

#include <cstdint>
#include <expected>

#include "fin_db/error.h"

// The store side of bank connections: rows a bank connection brought in, settled against the
// statement lines of the same account.
namespace fin_db {
class DbConnection;
}

namespace fin_db::bank {

// Settles the account's statement and hand-entered lines against its bank-synced rows and gives
// how many bank rows it absorbed. Bank rows are written only by a bank sync, which this program
// does not have yet; until it does, an account has none and there is nothing to settle. An
// account that does hold bank rows is refused rather than passed over, so the lines are never
// counted twice without a word.
[[nodiscard]] std::expected<std::uint64_t, DbError> reconcile(const DbConnection& db,
                                                              std::int64_t account_id);

}  // namespace fin_db::bank
