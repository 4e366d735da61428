#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/error.h"

// A purchase typed by hand before its statement or bank line arrives is taken over by that line
// rather than doubled: the hand-entered line keeps its id, category, note, splits and household
// id, and takes the arriving line's day, payee and key.
namespace fin_db {
class DbConnection;
}

namespace fin_db::manual {

// The hand-entered line of the account with this amount nearest to the day (at most 5 days
// away; on equal distance the lowest id). The payee is not compared.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> find_manual_match(
    DbConnection& db, std::int64_t account_id, fin_core::Cents cents, fin_core::Day day);

// Rewrites the hand-entered line from the arriving line. Its memo is kept unless empty. After
// this the line is no longer a hand-entered line.
[[nodiscard]] std::expected<void, DbError> absorb_manual(DbConnection& db, std::int64_t txn_id,
                                                         fin_core::Day day, std::string_view payee,
                                                         std::string_view memo,
                                                         std::string_view dedupe_key);

}  // namespace fin_db::manual
