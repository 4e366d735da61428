/*
 * Prepares input for the sync benchmarks and measures the household folders they use. Statement
 * lines come from the seeded generator, cut down to payee, memo, cents and day. Folders are copied
 * and tallied directly on the file system.
 */
#include "support/household.h"

#include <fmt/format.h>

#include <system_error>

#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {

namespace fs = std::filesystem;

std::vector<fin_ingest::StatementLine> household_statement(std::size_t count) {
  const auto lines = statement_lines(31, count, StatementShape{bench_accounts()});
  std::vector<fin_ingest::StatementLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back({line.payee, line.memo, line.cents, line.day});
  return out;
}

void copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  // Cleared first: the copy below has no overwrite option and would throw on a file already in
  // `to`.
  fs::remove_all(to, ignored);
  fs::copy(from, to, fs::copy_options::recursive);
}

FolderCount count_folder(const fs::path& folder) {
  FolderCount out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qvh") continue;
    const auto name = entry.path().filename().string();
    if (name.starts_with("snap-")) {
      ++out.snapshots;
    } else if (!name.starts_with(".")) {
      ++out.files;
    }
    out.bytes += entry.file_size();
  }
  return out;
}

std::string size_name(std::size_t count) {
  // Rounds down: 1'500'000 gives "1M" and 250'999 gives "250k".
  return count >= 1'000'000 ? fmt::format("{}M", count / 1'000'000)
                            : fmt::format("{}k", count / 1000);
}

}  // namespace vantry_bench
