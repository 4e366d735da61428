#pragma once

// Watched folders and the receipt folder: folders outside the library whose new or changed files
// are filed (or, for receipts, stored in the vault) by the folder watcher's passes, and what
// those passes remember so that no file is handled twice.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/filing/filing.h"

namespace fin_db {
class DbConnection;
}

namespace fin_app {

// "copy" leaves a file where it is; "move" deletes it once it is safely filed.
enum class WatchMode : std::uint8_t { copy, move };

struct WatchedFolder {
  std::string path{};
  WatchMode mode = WatchMode::copy;
  bool only_financial = true;
  bool paused = false;
  std::string account{};  // for CSV files, which name no account; empty: CSV files are left
  std::string kind{};     // that account's kind
  std::optional<std::string> last_scan{};  // local "%Y-%m-%d %H:%M" of the last timed pass
  std::uint64_t last_filed = 0;            // documents that pass filed, duplicates left out

  // A folder as the user adds it: copied, only financial documents, CSV files into a checking
  // account once one is named.
  [[nodiscard]] static WatchedFolder make(std::string path);

  bool operator==(const WatchedFolder&) const = default;
};

// One folder's pass.
struct FolderScanResult {
  std::string path{};
  std::vector<FiledDocument> filed{};
  std::vector<std::pair<std::string, std::string>> failed{};  // file name, message
  bool more = false;

  bool operator==(const FolderScanResult&) const = default;
};

// The one folder whose files are stored as receipts, and how its last pass went.
struct ReceiptFolder {
  std::string path{};
  std::optional<std::string> last_scan{};  // "%Y-%m-%d" from the App's clock
  std::uint64_t last_added = 0;
  std::uint64_t last_matched = 0;

  bool operator==(const ReceiptFolder&) const = default;
};

struct ReceiptScanResult {
  std::uint64_t added = 0;
  std::uint64_t matched = 0;
  std::vector<std::string> skipped{};
  bool more = false;

  bool operator==(const ReceiptScanResult&) const = default;
};

// Files taken per folder and pass; the rest wait with `more` set.
inline constexpr std::size_t kFolderFilesPerPass = 20;
// Entries kept in each remembered list (seen hashes, stamps); the oldest go first.
inline constexpr std::size_t kFolderListKept = 20'000;
// How long a file must have stood unchanged before a timed pass takes it, in seconds.
inline constexpr std::uint64_t kWatchMinimumAgeSeconds = 5;

// A JSON array of folders (objects, or arrays of their values); the reader's message otherwise.
[[nodiscard]] std::expected<std::vector<WatchedFolder>, std::string> read_watched_folder_list(
    std::string_view text);
[[nodiscard]] std::string serialize_watched_folder_list(std::span<const WatchedFolder> folders);

// A setting holding a JSON array of texts; missing, unreadable or not readable at all: empty.
[[nodiscard]] std::vector<std::string> text_list_setting(const fin_db::DbConnection& db,
                                                         std::string_view key);

namespace watch {

// The paths' components equal as written (nothing resolved), a trailing separator left out.
[[nodiscard]] bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Both paths resolved (links followed; one that can't be resolved is taken as given) and
// compared component by component, so a trailing separator makes no difference; case counts.
[[nodiscard]] bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// Resolved the same way: the path's components begin with all of the base's (a folder is
// inside itself).
[[nodiscard]] bool is_inside(const std::filesystem::path& path, const std::filesystem::path& base);
// "{path}|{size}|{mtime}": the path as text, the size in bytes, the modification time in whole
// seconds since 1970; none when the metadata can't be read or the time lies before 1970.
[[nodiscard]] std::optional<std::string> file_stamp(const std::filesystem::path& path);
// The local time now as "%Y-%m-%d %H:%M".
[[nodiscard]] std::string scan_time_text();

// The files directly in a watched folder that a pass looks at (documents, pictures and bank
// downloads; no text files), by path; none when the folder can't be listed.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> watched_files(
    const std::filesystem::path& folder, std::uint64_t minimum_age_seconds, std::int64_t now_unix);
// The files directly in the receipt folder (documents, pictures and text files), by path; none
// when the folder can't be listed.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> receipt_files(
    const std::filesystem::path& folder);

}  // namespace watch
}  // namespace fin_app
