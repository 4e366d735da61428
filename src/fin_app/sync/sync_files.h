#pragma once

// This computer's place in the household folder: its own change files and snapshots (which are
// its own and which are strays), the numbers it keeps of each partner's files (passed over,
// carried past by a snapshot), what it had sent that a partner's batch says it saw, and the
// changes a failed write left unsent. The pass reads and writes the folder through these; the
// App's own-file acts (write_household_snapshot, prune_own_batches, stand_in_for_lost_files,
// partners_read, resume_household_sync, read_cursors, note_partner_read) are defined here too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/sync/sync_ground.h"
#include "fin_sync/folder.h"
#include "fin_sync/records.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app {

// How many own change files a device keeps before it writes a snapshot and prunes.
inline constexpr std::size_t kOwnBatchLimit = 50;

}  // namespace fin_app

namespace fin_app::sync {

// An unsigned decimal setting; none when absent, empty or anything else.
[[nodiscard]] std::optional<std::uint64_t> parse_u64(const std::optional<std::string>& text);

// The words of a folder error.
[[nodiscard]] std::string io_text(const fin_sync::folder::IoError& error);

// The setting that keeps the device's files a snapshot carried past ("sync.behind." + device).
[[nodiscard]] std::string behind_key(std::string_view device);

// The numbers kept under `key` ("sync.passed." or "sync.behind." + device), ascending.
[[nodiscard]] std::expected<std::set<std::uint64_t>, std::string> numbers_at(
    const fin_db::DbConnection& db, const std::string& key);
[[nodiscard]] std::expected<void, std::string> set_numbers_at(
    const fin_db::DbConnection& db, const std::string& key, const std::set<std::uint64_t>& numbers);

// The device's files passed over and not merged since ("sync.passed." + device).
[[nodiscard]] std::expected<std::set<std::uint64_t>, std::string> passed_over(
    const fin_db::DbConnection& db, std::string_view device);
[[nodiscard]] std::expected<void, std::string> set_passed_over(
    const fin_db::DbConnection& db, std::string_view device, const std::set<std::uint64_t>& numbers);

// The stored changes of a failed write ("sync.unsent"); an unreadable text counts as none, but
// is kept aside before anything replaces it.
[[nodiscard]] std::expected<std::vector<fin_sync::Op>, std::string> read_unsent(
    const fin_db::DbConnection& db);

// Notes the highest stamp of this computer's own among the changes of its change file `number`
// ("sync.sent_tops", the latest files only), so that a partner's batch tells which of this
// computer's edits its writer had seen.
[[nodiscard]] std::expected<void, std::string> note_sent_top(const fin_db::DbConnection& db,
                                                             std::uint64_t number,
                                                             const std::vector<fin_sync::Op>& ops,
                                                             std::string_view own);

// Which of this computer's own stamps the writer of a batch had seen, from how far it had read
// this computer's files: every stamp up to `upto`; none of them when it had read none; all when
// it can't be told (the file's note is gone).
struct SeenOwn {
  bool all = true;
  std::optional<fin_sync::Hlc> upto;

  [[nodiscard]] bool saw(const fin_sync::Hlc& stamp) const {
    return all || (upto && !(*upto < stamp));
  }
};
[[nodiscard]] std::expected<SeenOwn, std::string> seen_own(const fin_db::DbConnection& db,
                                                           std::string_view own,
                                                           std::optional<std::uint64_t> read_own);

// This computer's change files and snapshots as far as its numbering goes: a regular file whose
// number it recorded ("sync.seq" and below) and, above that, one that opens as its own. Anything
// else named like them is a stray, whoever put it there: counting it would move the numbers to
// where no partner reads, so it is left alone (and named).
struct OwnFiles {
  std::vector<std::uint64_t> files;      // ascending
  std::vector<std::uint64_t> snapshots;  // ascending
  std::set<std::uint64_t> taken;         // every change-file name there, own or stray
  std::vector<std::string> strays;       // their names
  std::optional<fin_sync::folder::IoError> unlisted;
};

[[nodiscard]] OwnFiles own_files(const std::filesystem::path& folder, const SyncKeys& keys,
                                 std::string_view own, std::uint64_t seq);

// The number of this computer's last change file ("sync.seq"), 0 for none.
[[nodiscard]] std::expected<std::uint64_t, std::string> recorded_seq(const fin_db::DbConnection& db);

}  // namespace fin_app::sync
