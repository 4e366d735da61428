#include "fin_db/test_support.h"

#include <string>
#include <vector>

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

std::vector<std::string> dump(const DbConnection& conn, const std::string& sql) {
  return conn
      .query_list(sql, {},
                  [](const Row& r) {
                    std::string line;
                    for (int i = 0; i < r.column_count(); ++i) {
                      if (i > 0) line += '|';
                      const Value v = r.value(i);
                      if (v.is_null())
                        line += '~';
                      else if (v.if_int64())
                        line += std::to_string(*v.if_int64());
                      else if (v.if_text())
                        line += *v.if_text();
                      else
                        line += '?';
                    }
                    return line;
                  })
      .value();
}

}  // namespace fin_db::test_support
