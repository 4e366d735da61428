#pragma once

#include <expected>
#include <string_view>

#include "fin_db/error.h"

namespace fin_db {

// The tables whose rows carry household ids: "account", "txn", "split", "document". A sync
// operation passes a table name through here before it goes into SQL text; the name given back
// is the fixed one of this list. Any other name: Invalid "{} has no household ids".
[[nodiscard]] std::expected<std::string_view, DbError> synced_table(std::string_view name);

}  // namespace fin_db
