/*
 * Makes the encrypted stores the benchmarks work on, in a temporary folder that is deleted along
 * with its BenchFolder. Stores are opened through open_store() with one fixed key, so a copied
 * file opens again. new_store() adds the accounts, and bare_store() builds on it by taking the
 * triggers off txn. A failed open or statement ends the run through fail().
 */
#include "support/store.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "fin_db/open.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

// A fixed key: these stores hold generated lines only.
constexpr std::string_view kKey =
    "62656e63682d6b65792d62656e63682d6b65792d62656e63682d6b65792d2121";

}  // namespace

BenchFolder::BenchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantry-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
  root_ = pattern;
}

BenchFolder::~BenchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

fin_db::DbConnection open_store(const std::filesystem::path& path) {
  auto db = fin_db::open_with_key(path, kKey);
  if (!db) fail(fmt::format("open {}: {}", path.string(), db.error().text()));
  return std::move(*db);
}

std::vector<std::int64_t> bench_accounts() {
  // Must match the ids new_store() inserts, checking first, because statement_lines() pays
  // salaries into the front account.
  return {1, 2, 3};
}

fin_db::DbConnection new_store(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(path.string() + suffix, ignored);
  }
  fin_db::DbConnection db = open_store(path);
  auto made = db.execute_batch(
      "INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking');"
      "INSERT INTO account(id, name, kind, side) VALUES (2, 'Card', 'credit', 'business');"
      "INSERT INTO account(id, name, kind) VALUES (3, 'Savings', 'savings');");
  if (!made) fail(made.error().text());
  return db;
}

fin_db::DbConnection bare_store(const std::filesystem::path& path) {
  fin_db::DbConnection db = new_store(path);
  // The names are gathered into a list before the first DROP changes the schema they are read
  // from.
  auto triggers =
      db.query_list("SELECT name FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'txn'",
                    {}, [](const fin_db::Row& r) { return r.text(0); });
  if (!triggers) fail(triggers.error().text());
  for (const std::string& name : *triggers) {
    if (auto dropped = db.execute_batch(fmt::format("DROP TRIGGER \"{}\"", name)); !dropped) {
      fail(dropped.error().text());
    }
  }
  return db;
}

fin_db::DbConnection copy_store(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(to.string() + suffix, ignored);
  }
  // Copies the main file alone, so changes still waiting in the -wal file of `from` would be
  // missing.
  std::filesystem::copy_file(from, to);
  return open_store(to);
}

}  // namespace vantry_bench
