#pragma once

// What filing a file gives and what the filing log keeps: the summary of a statement import,
// the outcome of filing one document and one entry of the log.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

// The result of importing one statement into the ledger.
struct ImportSummary {
  std::string account{};
  std::uint64_t parsed = 0;
  std::uint64_t added = 0;
  std::uint64_t skipped_duplicates = 0;
  std::uint64_t uncategorized = 0;
  std::int64_t total_cents = 0;
  std::optional<std::string> period_end{};  // "%Y-%m-%d" of the latest line
  std::optional<std::string> filed_as{};    // the library path of the filed statement file
  std::optional<std::int64_t> statement_balance_cents{};
  std::optional<std::int64_t> balance_after_cents{};
  std::optional<bool> reconciled{};
  std::optional<std::int64_t> difference_cents{};
  // The lines not added, named, as they would take the account's balance past what it holds.
  std::optional<std::string> refused{};

  // Sets the statement's closing balance and the account's balance after the import, and what
  // they say together: reconciled and the difference, null unless both are known. A difference
  // past 64 bits is left null too (the balances are then plainly not reconciled).
  void set_balances(std::optional<std::int64_t> statement, std::optional<std::int64_t> after);

  bool operator==(const ImportSummary&) const = default;
};

// The CSV columns picked for each role, counted from 0 in the header row; none when unpicked.
struct ColumnPick {
  std::optional<std::uint64_t> date{};
  std::optional<std::uint64_t> description{};
  std::optional<std::uint64_t> amount{};
  std::optional<std::uint64_t> debit{};
  std::optional<std::uint64_t> credit{};

  bool operator==(const ColumnPick&) const = default;
};

// What the column-picking screen shows of a CSV file.
struct CsvPreview {
  std::vector<std::string> headers{};
  std::vector<std::vector<std::string>> rows{};
  ColumnPick guess{};

  bool operator==(const CsvPreview&) const = default;
};

// One file of a folder import that could not be imported.
struct ImportFailure {
  std::string name{};
  std::string error{};

  bool operator==(const ImportFailure&) const = default;
};

// What a folder import did: every file taken is counted in exactly one of alreadyImported,
// imported and failed.
struct FolderImportResult {
  std::uint64_t found = 0;
  std::uint64_t already_imported = 0;
  std::vector<ImportSummary> imported{};
  std::vector<ImportFailure> failed{};

  bool operator==(const FolderImportResult&) const = default;
};

// The result of filing one document.
struct FiledDocument {
  std::string original{};
  std::string name{};
  std::string kind{};
  std::optional<std::string> filed_as{};
  std::optional<std::int64_t> document_id{};
  std::optional<ImportSummary> imported{};
  bool duplicate = false;
  std::optional<std::string> note{};
  std::optional<std::string> pages{};

  bool operator==(const FiledDocument&) const = default;
};

// One file that came in, and what became of it.
struct FilingEntry {
  std::string at{};  // local time "%Y-%m-%d %H:%M"
  std::string source{};
  std::string original{};
  std::string name{};
  std::string kind{};
  std::optional<std::string> filed_as{};
  std::optional<std::string> account{};
  std::uint64_t added = 0;
  std::uint64_t already = 0;
  bool duplicate = false;
  std::optional<std::string> note{};
  std::optional<std::string> error{};

  bool operator==(const FilingEntry&) const = default;
};

// A JSON array of entries (objects or arrays of their values); the reader's message otherwise.
[[nodiscard]] std::expected<std::vector<FilingEntry>, std::string> read_filing_entry_list(
    std::string_view text);
// Compact JSON, keys in their declared order, absent texts as null.
[[nodiscard]] std::string serialize_filing_entry_list(std::span<const FilingEntry> entries);

// The current local time as "%Y-%m-%d %H:%M".
[[nodiscard]] std::string local_now_text();

struct AccountInfo;

// The accounts whose name holds the text exactly.
[[nodiscard]] std::vector<const AccountInfo*> accounts_named_with(
    const std::vector<AccountInfo>& accounts, std::string_view text);
// The accounts whose lower-cased name holds the (already lower-cased) institution.
[[nodiscard]] std::vector<const AccountInfo*> accounts_named_like(
    const std::vector<AccountInfo>& accounts, std::string_view institution);
// The last path component of a name handed in with a file, without NUL, trimmed: a file is never
// filed under a path of the sender's choosing.
[[nodiscard]] std::string plain_document_name(std::string_view name);

}  // namespace fin_app
