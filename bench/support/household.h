#pragma once

// What the household sync benchmarks share: the statement each imports, copies of the household
// folder, and what a folder holds.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fin_ingest/statement.h"

namespace vantry_bench {

// The statement of `count` lines over the benchmarks' accounts (seed 31), as a bank's export
// gives it to the import.
[[nodiscard]] std::vector<fin_ingest::StatementLine> household_statement(std::size_t count);

// Replaces `to` with a copy of the folder `from`.
void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// The change files and snapshots in a household folder, and their bytes.
struct FolderCount {
  std::uint64_t files = 0;
  std::uint64_t snapshots = 0;
  std::uintmax_t bytes = 0;
};
[[nodiscard]] FolderCount count_folder(const std::filesystem::path& folder);

// "100k", "1M": a book's size as the figures name it.
[[nodiscard]] std::string size_name(std::size_t count);

}  // namespace vantry_bench
