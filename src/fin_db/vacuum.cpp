/*
 * Checks that nothing stands at the target path, then has the engine write the copy there.
 */
#include "fin_db/vacuum.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace fin_db {

std::expected<void, DbError> vacuum_into(const DbConnection& conn,
                                         const std::filesystem::path& target) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing too.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ignored))) {
    return std::unexpected(DbError::invalid(fmt::format("{} already exists", target.string())));
  }
  auto done = conn.execute("VACUUM INTO ?1", {target.native()});
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace fin_db
