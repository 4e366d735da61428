#include "fin_db/test_support.h"

#include <string>

#include "fin_core/fatal.h"
#include "fin_db/migrations.h"

namespace fin_db::test_support {

DbConnection memory_db() {
  auto conn = DbConnection::open_in_memory();
  if (!conn) fin_core::fatal("test database: " + conn.error().text());
  if (auto on = conn->execute_batch("PRAGMA foreign_keys = ON"); !on) {
    fin_core::fatal("test database: " + on.error().text());
  }
  if (auto migrated = migrations::migrate(*conn); !migrated) {
    fin_core::fatal("test database: " + migrated.error().text());
  }
  return std::move(*conn);
}

}  // namespace fin_db::test_support
