#pragma once

#include <array>
#include <expected>
#include <string_view>

#include "fin_db/error.h"

namespace fin_db {
class DbConnection;
}

// The schema is built and upgraded by numbered steps; the file's "user_version" is the number of
// steps it has seen. The step texts are part of the stored format: once released, a step never
// changes, and new schema comes only as new steps.
namespace fin_db::migrations {

inline constexpr int kLatestVersion = 41;

// Entry i takes the schema from version i to version i + 1.
extern const std::array<std::string_view, kLatestVersion> MIGRATIONS;

// Brings the file up to kLatestVersion, one write transaction per step. A file from a newer
// program is refused and left unchanged; a failing step is rolled back, so the version stays at
// the last committed step and the next open resumes there. Each step reads the version inside
// its own transaction, so two processes migrating one file at once run every step once.
[[nodiscard]] std::expected<void, DbError> migrate(const DbConnection& conn);

// On this connection alone, a test's edit clock (fin_db::set_edit_time_for_tests) stamps the
// notes of setting edits: the store's own triggers call no function of this program, so that a
// SQLite shell can still write the store. Run on a migrated file.
[[nodiscard]] std::expected<void, DbError> add_edit_clock(const DbConnection& conn);

}  // namespace fin_db::migrations
