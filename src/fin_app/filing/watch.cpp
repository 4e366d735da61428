/*
 * Keeps the list of folders the user wants watched and runs passes that file what turns up in
 * them. Each change to the list loads it from the settings, edits it and writes it back whole. A
 * pass lists a folder's files by extension and skips those whose stamp or content hash is
 * remembered. CSV files then go to the account import, the others to document filing, and in move
 * mode the source is deleted afterwards if the library holds its content. The remembered hashes
 * and stamps are shared by all folders and written after the loop over a folder's files.
 */
#include "fin_app/filing/watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/filing/imported_files.h"
#include "fin_app/filing/inbox.h"
#include "fin_app/filing/library.h"
#include "fin_app/filing/library_files.h"
#include "fin_app/filing/vault.h"
#include "fin_app/filing/watch_json.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 11> kWatchedExtensions = {
    "pdf", "jpg", "png", "tif", "ofx", "qfx", "csv", "jpeg", "heic", "heif", "tiff"};
constexpr std::array<std::string_view, 9> kReceiptExtensions = {
    "pdf", "jpg", "png", "tif", "txt", "jpeg", "heic", "heif", "tiff"};

constexpr std::string_view kNoSuchFolder = "That folder doesn't exist.";
constexpr std::string_view kInsideLibrary =
    "That's inside your Vantry folder, where Vantry files things. Use its Inbox instead, which "
    "Vantry already checks.";
constexpr std::string_view kAlreadyWatched = "Vantry already watches that folder.";
constexpr std::string_view kNotWatched = "Vantry doesn't watch that folder.";

// Content hashes, so the same bytes are recognised under another name or in another watched
// folder.
constexpr std::string_view kSeenKey = "watched_docs_seen";
// Stamps of path, size and modification time, which let a pass skip an unchanged file without
// reading it.
constexpr std::string_view kStampsKey = "watched_docs_stamps";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Accepts a path whose last parts don't exist yet. On an error the path comes back as given, so
// comparisons still have something to work with.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path : out;
}

// The path's components without the empty one a trailing separator leaves.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path) {
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

// The error code overload doesn't throw: a path that can't be examined counts as no folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The last component as text, or the whole path when it has none ("/").
std::string folder_source(std::string_view path_text_value) {
  const fs::path path(std::string{path_text_value});
  const auto parts = components(path);
  // "/" splits into the single component "/", which is no name, so the text is returned as it
  // stands. "/home/ann/Scans/" gives "Scans", and a relative "Scans" has no root and also gives
  // "Scans".
  if (parts.empty() || (parts.size() == 1 && path.has_root_directory())) {
    return std::string(path_text_value);
  }
  return fin_core::text::to_valid_utf8(parts.back());
}

// Entries are appended at the end, so the oldest stand at the front: of 20,003 entries the first 3
// go.
void keep_newest(std::vector<std::string>& list) {
  if (list.size() > kFolderListKept) {
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kFolderListKept));
  }
}

bool is_statement_download(std::string_view extension) {
  return extension == "ofx" || extension == "qfx" || extension == "csv";
}

}  // namespace

WatchedFolder WatchedFolder::make(std::string path) {
  return WatchedFolder{.path = std::move(path), .kind = "checking"};
}

std::expected<std::vector<WatchedFolder>, std::string> read_watched_folder_list(
    std::string_view text) {
  auto folders = fin_json::json_from_text<std::vector<WatchedFolder>>(text);
  if (!folders) return std::unexpected(fin_json::json_error_text(folders.error()));
  return std::move(*folders);
}

std::string serialize_watched_folder_list(std::span<const WatchedFolder> folders) {
  return fin_json::json_to_text(std::vector<WatchedFolder>(folders.begin(), folders.end()));
}

std::vector<std::string> text_list_setting(const fin_db::DbConnection& db, std::string_view key) {
  const auto stored = fin_db::settings::get(db, key);
  // Two layers are checked: the read itself may fail, or it succeeds and the key has no value. To
  // a scan, an empty list means nothing is remembered.
  if (!stored || !stored->has_value()) return {};
  auto list = fin_json::json_from_text<std::vector<std::string>>(**stored);
  if (!list) return {};
  return std::move(*list);
}

namespace watch {

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return same_components(resolved(a), resolved(b));
}

bool is_inside(const fs::path& path, const fs::path& base) {
  const auto inner = components(resolved(path));
  const auto outer = components(resolved(base));
  // The size test has to come first, because std::equal reads as many components from the inner
  // path as the outer one has. Comparing components rather than text keeps "/a/bc" from counting
  // as inside "/a/b".
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<std::string> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return fmt::format("{}|{}|{}", path_text(path), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

std::string scan_time_text() {
  return local_now_text();
}

std::optional<std::vector<fs::path>> watched_files(const fs::path& folder,
                                                   std::uint64_t minimum_age_seconds,
                                                   std::int64_t now_unix) {
  auto files = folder_files(folder, kWatchedExtensions, minimum_age_seconds, now_unix);
  if (!files) return std::nullopt;
  // With a fixed order, a pass that stops at its limit has taken the first files by path.
  order_folder_paths(*files);
  return std::move(*files);
}

std::optional<std::vector<fs::path>> receipt_files(const fs::path& folder) {
  auto files = folder_files(folder, kReceiptExtensions, 0, 0);
  if (!files) return std::nullopt;
  order_folder_paths(*files);
  return std::move(*files);
}

}  // namespace watch

// Prefers the list setting and falls back to the one that holds a single folder. A stored empty
// list is the text "[]", which isn't empty text, so removing the last folder doesn't bring the
// single one back. Stored text that can't be parsed gives no folders; only a failed settings read
// is an error.
std::expected<std::vector<WatchedFolder>, std::string> App::watched_folders() const {
  APP_ASSIGN_OR_RETURN(const auto list, fin_db::settings::get(db_, "watched_folders"));
  if (list && !list->empty()) {
    auto folders = read_watched_folder_list(*list);
    return folders ? std::move(*folders) : std::vector<WatchedFolder>{};
  }
  APP_ASSIGN_OR_RETURN(const auto single, fin_db::settings::get(db_, "watched_folder"));
  if (!single || single->empty()) return std::vector<WatchedFolder>{};
  auto folder = fin_json::json_from_text<WatchedFolder>(*single);
  if (!folder) return std::vector<WatchedFolder>{};
  return std::vector<WatchedFolder>{std::move(*folder)};
}

std::expected<std::optional<WatchedFolder>, std::string> App::watched_folder() const {
  APP_ASSIGN_OR_RETURN(auto folders, watched_folders());
  if (folders.empty()) return std::nullopt;
  return std::move(folders.front());
}

// The list is written before the single folder is cleared. If the second write fails, the list is
// already stored and takes precedence when read; the other way round, a failure in between could
// lose the single folder.
std::expected<void, std::string> App::save_watched_folders(std::span<const WatchedFolder> folders) {
  APP_TRY(fin_db::settings::set(db_, "watched_folders", serialize_watched_folder_list(folders)));
  APP_TRY(fin_db::settings::set(db_, "watched_folder", ""));
  return {};
}

// All checks come before the save, so a refused folder leaves the settings untouched. The new
// entry goes to the end of the returned list, and watch_folder relies on that.
std::expected<std::vector<WatchedFolder>, std::string> App::add_watched_folder(
    std::string_view path, WatchMode mode, bool only_financial) {
  const std::string trimmed(fin_core::text::trim(path));
  if (trimmed.empty() || !is_folder(trimmed)) return std::unexpected(std::string(kNoSuchFolder));
  if (library_folder_ && watch::is_inside(trimmed, library_folder_->path)) {
    return std::unexpected(std::string(kInsideLibrary));
  }
  APP_ASSIGN_OR_RETURN(auto folders, watched_folders());
  for (const WatchedFolder& folder : folders) {
    // Compares resolved paths, so a link to a folder that is already watched is refused too.
    if (watch::same_folder(folder.path, trimmed)) {
      return std::unexpected(std::string(kAlreadyWatched));
    }
  }
  WatchedFolder added = WatchedFolder::make(trimmed);
  added.mode = mode;
  added.only_financial = only_financial;
  folders.push_back(std::move(added));
  APP_TRY(save_watched_folders(folders));
  return folders;
}

// Finds the entry by its path exactly as stored, with nothing resolved, so callers should pass
// back an entry they got from the list. The last scan's time and count stay as stored, and an
// empty kind keeps the old one.
std::expected<std::vector<WatchedFolder>, std::string> App::update_watched_folder(
    const WatchedFolder& folder) {
  APP_ASSIGN_OR_RETURN(auto folders, watched_folders());
  const auto stored = std::find_if(folders.begin(), folders.end(),
                                   [&](const WatchedFolder& f) { return f.path == folder.path; });
  if (stored == folders.end()) return std::unexpected(std::string(kNotWatched));
  stored->mode = folder.mode;
  stored->only_financial = folder.only_financial;
  stored->paused = folder.paused;
  stored->account = std::string(fin_core::text::trim(folder.account));
  if (!folder.kind.empty()) stored->kind = folder.kind;
  APP_TRY(save_watched_folders(folders));
  return folders;
}

std::expected<std::vector<WatchedFolder>, std::string> App::remove_watched_folder(
    std::string_view path) {
  APP_ASSIGN_OR_RETURN(auto folders, watched_folders());
  // A path that isn't in the list is no error: the list is saved and returned unchanged.
  std::erase_if(folders, [&](const WatchedFolder& f) { return f.path == path; });
  APP_TRY(save_watched_folders(folders));
  return folders;
}

// Clears both folder settings but leaves the remembered hashes and stamps, so files handled
// earlier are still known if a folder is added again.
std::expected<void, std::string> App::stop_watching() {
  return save_watched_folders({});
}

// Sets the account and kind for a folder, adding it first when it isn't watched. An empty path
// skips the search and gets its error message from add_watched_folder.
std::expected<WatchedFolder, std::string> App::watch_folder(std::string_view path,
                                                            std::string_view account,
                                                            std::string_view kind) {
  const std::string trimmed(fin_core::text::trim(path));
  APP_ASSIGN_OR_RETURN(auto folders, watched_folders());
  std::optional<WatchedFolder> found;
  if (!trimmed.empty()) {
    const auto same = std::find_if(folders.begin(), folders.end(), [&](const WatchedFolder& f) {
      return watch::same_folder(f.path, trimmed);
    });
    if (same != folders.end()) found = *same;
  }
  if (!found) {
    APP_ASSIGN_OR_RETURN(auto added, add_watched_folder(trimmed, WatchMode::copy, true));
    found = std::move(added.back());
  }
  found->account = std::string(fin_core::text::trim(account));
  found->kind = std::string(kind);
  // The entry carries the path as stored, not as typed here, which is what update_watched_folder
  // matches on.
  APP_TRY(update_watched_folder(*found));
  return std::move(*found);
}

FolderScanResult App::scan_watched_folder(const WatchedFolder& folder,
                                          std::uint64_t minimum_age_seconds) {
  FolderScanResult result{.path = folder.path};
  const auto files = watch::watched_files(folder.path, minimum_age_seconds, unix_now());
  // A folder that can't be listed gives an empty result with no failure entry.
  if (!files) return result;

  std::vector<std::string> seen = text_list_setting(db_, kSeenKey);
  std::vector<std::string> stamps = text_list_setting(db_, kStampsKey);
  // The vectors keep the order in which entries were learned, needed for dropping the oldest; the
  // sets answer the lookups.
  std::unordered_set<std::string> seen_set(seen.begin(), seen.end());
  std::unordered_set<std::string> stamp_set(stamps.begin(), stamps.end());
  // The lists only grow during a pass; a pass that learned nothing leaves them unwritten.
  const std::size_t seen_before = seen.size();
  const std::size_t stamps_before = stamps.size();
  const auto record_stamp = [&](const std::optional<std::string>& stamp) {
    if (stamp && stamp_set.insert(*stamp).second) stamps.push_back(*stamp);
  };
  const std::string account(fin_core::text::trim(folder.account));

  std::size_t taken = 0;
  for (const fs::path& path : *files) {
    // Taken before the file is read. If its size or modification second changes during the pass,
    // the next stamp differs and the file is looked at again.
    const auto stamp = watch::file_stamp(path);
    if (stamp && stamp_set.contains(*stamp)) continue;
    struct stat st {};
    // Empty, oversized and unreadable files are passed over without being remembered, so a file
    // that is still empty now can be taken once it has content.
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes) {
      continue;
    }
    const auto read = read_whole_file(path);
    if (!read) continue;
    const std::vector<std::uint8_t>& bytes = *read;
    const std::string hash = file_hash(bytes);
    // In move mode a known hash doesn't end the work, because the source may still have to be
    // deleted. In copy mode only the stamp is added, which spares the next pass reading the file.
    if (seen_set.contains(hash) && folder.mode == WatchMode::copy) {
      record_stamp(stamp);
      continue;
    }
    // Checked after the skips, so known files don't use up the limit. With 25 new files, 20 are
    // taken and `more` is set; the next pass skips those by their stamps and reaches the other 5.
    if (taken == kFolderFilesPerPass) {
      result.more = true;
      break;
    }
    ++taken;

    const std::string name = path_text(path.filename());
    const std::string extension = file_extension_lower(path);
    // Three results are possible: an error, no value when there was nothing to file, or the
    // documents that were filed.
    std::expected<std::optional<std::vector<FiledDocument>>, std::string> outcome;
    if (extension == "csv") {
      outcome = std::nullopt;
      if (!account.empty() && !is_already_imported(bytes)) {
        auto summary = import_file(name, bytes, account, folder.kind);
        if (!summary) {
          outcome = std::unexpected(std::move(summary).error());
        } else {
          FiledDocument doc{.original = name,
                            .name = name,
                            .kind = "Bank statement",
                            .filed_as = summary->filed_as};
          if (summary->filed_as) {
            // The name is what follows the last slash: "Bank/2024/may.csv" gives "may.csv".
            const auto slash = summary->filed_as->rfind('/');
            doc.name = slash == std::string::npos ? *summary->filed_as
                                                  : summary->filed_as->substr(slash + 1);
          }
          // The summary is moved last, since the lines above still read its filed_as.
          doc.imported = std::move(*summary);
          outcome = std::vector<FiledDocument>{std::move(doc)};
        }
      }
    } else {
      outcome = file_watched_document(name, bytes, folder.only_financial);
    }

    // Whatever the outcome: a file that failed is not tried again until it changes.
    if (seen_set.insert(hash).second) seen.push_back(hash);
    // Recorded before the branches below, which leave the loop early for failures and for files
    // with nothing to file.
    record_stamp(stamp);

    if (!outcome) {
      // In a folder limited to financial documents, a failed PDF or picture goes unreported; a
      // failed OFX, QFX or CSV file is reported in every folder.
      if (!folder.only_financial || is_statement_download(extension)) {
        result.failed.emplace_back(name, std::move(outcome).error());
      }
      continue;
    }
    if (!*outcome) continue;
    std::vector<FiledDocument>& docs = **outcome;
    // The emptiness test matters: all_of is true for an empty list, so without it a file that
    // yielded no documents would be deleted.
    if (folder.mode == WatchMode::move && !docs.empty()) {
      // The source goes only when the library holds its content: filed now, or (for a
      // duplicate) filed earlier. A duplicate the library has no copy of stays where it is, so
      // the user's only original is never deleted.
      std::optional<bool> library_copy;
      // One file can yield several documents, and one that fails the test keeps the source in
      // place. The library is searched at most once per file, as the question concerns the file's
      // bytes and not the single document.
      const bool safe = std::all_of(docs.begin(), docs.end(), [&](const FiledDocument& doc) {
        if (doc.filed_as) return true;
        if (!doc.duplicate || !library_folder_) return false;
        if (!library_copy) library_copy = library::holds_copy(library_folder_->path, bytes);
        return *library_copy;
      });
      if (safe) {
        std::error_code ignored;
        // If the removal fails the file simply stays; with its stamp recorded, later passes skip
        // it.
        fs::remove(path, ignored);
      }
    }
    std::move(docs.begin(), docs.end(), std::back_inserter(result.filed));
  }

  // Sizes are compared before trimming, which would change them and could hide that entries were
  // added.
  if (seen.size() != seen_before) {
    keep_newest(seen);
    (void)fin_db::settings::set(db_, kSeenKey, fin_json::json_to_text(seen));
  }
  if (stamps.size() != stamps_before) {
    keep_newest(stamps);
    (void)fin_db::settings::set(db_, kStampsKey, fin_json::json_to_text(stamps));
  }
  return result;
}

std::vector<FolderScanResult> App::scan_watched_folders() {
  auto folders = watched_folders();
  if (!folders) return {};
  std::vector<FolderScanResult> results;
  for (WatchedFolder& folder : *folders) {
    // A paused or absent folder is left out of the results and keeps the time and count of its
    // last pass.
    if (folder.paused || !is_folder(folder.path)) continue;
    FolderScanResult result = scan_watched_folder(folder, kWatchMinimumAgeSeconds);
    folder.last_scan = local_now_ ? local_now_() : watch::scan_time_text();
    // Three documents with one duplicate among them count as 2.
    folder.last_filed = static_cast<std::uint64_t>(
        std::count_if(result.filed.begin(), result.filed.end(),
                      [](const FiledDocument& doc) { return !doc.duplicate; }));
    // Logged before the result is moved into the list, which would leave its vectors empty.
    log_filings(folder_source(folder.path), result.filed, result.failed);
    results.push_back(std::move(result));
  }
  (void)save_watched_folders(*folders);
  return results;
}

// Takes files whatever their age, unlike the timed pass, and neither logs them nor updates the
// folder's last scan. The limit per folder still applies.
void App::import_watched_folders() {
  auto folders = watched_folders();
  if (!folders) return;
  for (const WatchedFolder& folder : *folders) {
    if (folder.paused || !is_folder(folder.path)) continue;
    (void)scan_watched_folder(folder, 0);
  }
}

}  // namespace fin_app
