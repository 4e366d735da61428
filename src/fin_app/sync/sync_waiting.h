#pragma once

// The partner lines that wait here for room in their account's balance: their changes are kept
// aside in the store, so that a later batch, or a pass with no batch at all, weighs them again
// once an amount that fits arrives or the balance has room.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/sync/sync_batch.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app::take_in {

// The changes of partner lines not in the books here that were refused for the balance, kept
// (as a list of changes) until a pass finds room for them: the line waits, made once an amount
// that fits arrives or its account's balance has room for the one it has. The latest refused
// change of a line's field stands for the field.
inline constexpr std::string_view kWaitingAmounts = "sync.waiting_amounts";

// An unreadable list counts as none, but is kept aside before anything replaces it.
[[nodiscard]] std::expected<std::vector<Op>, std::string> read_waiting_amounts(
    const fin_db::DbConnection& db);

[[nodiscard]] std::expected<void, std::string> hold_waiting_amounts(const fin_db::DbConnection& db,
                                                                    std::vector<Op> held);

}  // namespace fin_app::take_in
