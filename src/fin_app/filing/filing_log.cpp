/*
 * Keeps the history of filed files as one JSON text under the "filing_log" setting, oldest entry
 * first. log_filings and import_file_core build entries and hand them to append_filing_entries,
 * which reads the stored list, adds to it, trims it and writes it back whole. filing_log turns the
 * order round for its caller, so the newest entry comes first.
 */
#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/filing_json.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

constexpr std::size_t kKeptEntries = 100;

}  // namespace

std::string local_now_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // Fills the caller's own struct, where localtime would use a shared one.
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give "2025-03". The zero padding
  // makes these texts sort in order of time.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

std::expected<std::vector<FilingEntry>, std::string> read_filing_entry_list(std::string_view text) {
  auto entries = fin_json::json_from_text<std::vector<FilingEntry>>(text);
  if (!entries) return std::unexpected(fin_json::json_error_text(entries.error()));
  return std::move(*entries);
}

std::string serialize_filing_entry_list(std::span<const FilingEntry> entries) {
  // Copies the entries into a vector, the same type that read_filing_entry_list parses, and leaves
  // the caller's span untouched.
  return fin_json::json_to_text(std::vector<FilingEntry>(entries.begin(), entries.end()));
}

// Entries of one call share a single time, and the failed files follow the filed ones. local_now_,
// when set, replaces the system clock.
void App::log_filings(std::string_view source, std::span<const FiledDocument> filed,
                      std::span<const std::pair<std::string, std::string>> failed) {
  const std::string at = local_now_ ? local_now_() : local_now_text();
  std::vector<FilingEntry> entries;
  entries.reserve(filed.size() + failed.size());
  for (const FiledDocument& doc : filed) {
    FilingEntry entry{.at = at,
                      .source = std::string(source),
                      .original = doc.original,
                      .name = doc.name,
                      .kind = doc.kind,
                      .filed_as = doc.filed_as,
                      .duplicate = doc.duplicate,
                      .note = doc.note};
    // For a document without an import, the account stays absent and both counts stay 0.
    if (doc.imported) {
      entry.account = doc.imported->account;
      entry.added = doc.imported->added;
      entry.already = doc.imported->skipped_duplicates;
    }
    entries.push_back(std::move(entry));
  }
  for (const auto& [file_name, message] : failed) {
    entries.push_back(FilingEntry{
        .at = at, .source = std::string(source), .original = file_name, .error = message});
  }
  append_filing_entries(entries);
}

// Logs a single bank file imported directly. The entry is named after the last part of the library
// path, "a/b/may.ofx" giving "may.ofx", or keeps the original name if the file wasn't filed.
void App::import_file_core(std::string_view source, std::string_view original,
                           const ImportSummary& summary) {
  std::string name(original);
  if (summary.filed_as) {
    const auto slash = summary.filed_as->rfind('/');
    name = slash == std::string::npos ? *summary.filed_as : summary.filed_as->substr(slash + 1);
  }
  const FilingEntry entry{.at = local_now_ ? local_now_() : local_now_text(),
                          .source = std::string(source),
                          .original = std::string(original),
                          .name = std::move(name),
                          .kind = "Bank statement",
                          .filed_as = summary.filed_as,
                          .account = summary.account,
                          .added = summary.added,
                          .already = summary.skipped_duplicates};
  append_filing_entries(std::span(&entry, 1));
}

void App::append_filing_entries(std::span<const FilingEntry> entries) {
  // Spares reading and rewriting the setting when there is nothing to add.
  if (entries.empty()) return;
  // An absent, unreadable or unreachable log starts afresh and is replaced below.
  std::vector<FilingEntry> log;
  // Two layers are checked: the query may fail, and the setting may be absent.
  if (const auto stored = fin_db::settings::get(db_, "filing_log"); stored && stored->has_value()) {
    if (auto read = read_filing_entry_list(**stored)) log = std::move(*read);
  }
  // New entries go at the end; the trim below and the reversal in filing_log both rely on that
  // order.
  log.insert(log.end(), entries.begin(), entries.end());
  // The size test is needed because stepping back 100 from the end of a shorter log would pass its
  // beginning. With 98 stored and 5 new entries, 103 are held and the oldest 3 go.
  if (log.size() > kKeptEntries) {
    log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kKeptEntries));
  }
  // Recording the log never fails the filing it records.
  (void)fin_db::settings::set(db_, "filing_log", serialize_filing_entry_list(log));
}

// A failed query is returned as an error, but a text that can't be parsed gives an empty list, in
// line with how appending treats it.
std::expected<std::vector<FilingEntry>, std::string> App::filing_log() const {
  const auto stored = fin_db::settings::get(db_, "filing_log");
  if (!stored) return std::unexpected(stored.error().message);
  if (!stored->has_value()) return std::vector<FilingEntry>{};
  auto log = read_filing_entry_list(**stored);
  if (!log) return std::vector<FilingEntry>{};
  // Reverses the parsed list only; the stored text keeps its order.
  std::reverse(log->begin(), log->end());
  return std::move(*log);
}

// Reports a failed write to the caller, whereas append_filing_entries drops such an error.
std::expected<void, std::string> App::clear_filing_log() {
  if (auto cleared = fin_db::settings::set(db_, "filing_log", ""); !cleared) {
    return std::unexpected(cleared.error().message);
  }
  return {};
}

}  // namespace fin_app
