#pragma once

#include <expected>
#include <filesystem>

#include "fin_db/connection.h"
#include "fin_db/error.h"

namespace fin_db {

// A compacted copy of the whole database at `target`, written by the engine and encrypted with
// the connection's own key. Refuses a target at which anything exists already.
[[nodiscard]] std::expected<void, DbError> vacuum_into(const DbConnection& conn,
                                                       const std::filesystem::path& target);

}  // namespace fin_db
