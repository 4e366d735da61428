#pragma once

// Encrypted stores for the benchmarks, in a private temporary folder: made and migrated as the
// program makes them (a real key, the real open), so every figure pays what the program pays.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fin_db/connection.h"

namespace vantry_bench {

class BenchFolder {
 public:
  BenchFolder();
  ~BenchFolder();
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
};

// Opens (creating) the encrypted store at `path` with the benchmarks' key.
[[nodiscard]] fin_db::DbConnection open_store(const std::filesystem::path& path);

// A new store with the benchmarks' three accounts (checking, card, savings, ids 1 to 3).
[[nodiscard]] fin_db::DbConnection new_store(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::int64_t> bench_accounts();
// The same new store with no trigger on its lines, for baselines of a bare INSERT: the ledger
// table as it is keyed and indexed, without the work the store does for each line written.
[[nodiscard]] fin_db::DbConnection bare_store(const std::filesystem::path& path);

// Copies a closed store file to `to` (replacing it) and opens the copy.
[[nodiscard]] fin_db::DbConnection copy_store(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace vantry_bench
