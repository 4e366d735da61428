#pragma once

// Per-item steps that backups, folder scans, budgets, exports and reports run over their lists.
// Each gives exactly the value the feature stores or shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_json/value.h"

namespace fin_app {

// A line's split parts as the JSON backup keeps them: "category" and "cents", "side" when the
// part has one, and "owner" ("joint" or the person id) when the owner list holds one at the
// part's position. Keys in ascending order.
[[nodiscard]] fin_json::Value split_parts_backup_json(
    const std::vector<fin_db::ledger::SplitPart>& parts,
    const std::vector<std::optional<fin_db::Owner>>& owners);

// One part read back from the backup: the category text ("" when absent or not text), the cents
// (0 when absent or not an integer in range), the side (none when absent or not a side).
[[nodiscard]] fin_db::ledger::SplitPart split_part_from_backup(const fin_json::Value& part);

// One person of a backed-up household: the id, trimmed of Unicode white space, and the name as
// written ("" when it is not a text).
struct BackupPerson {
  std::string id;
  std::string name;

  bool operator==(const BackupPerson&) const = default;
};

// None for an entry that is no object, or whose "id" is not a text or is blank once trimmed.
// Never fails: an odd entry of someone's backup is passed over, not refused.
[[nodiscard]] std::optional<BackupPerson> read_backup_person(const fin_json::Value& entry);

// The folders whose files are taken up, each with its own list of extensions.
enum class FolderKind : std::uint8_t { receipts, inbox, watched };

// A directory entry is taken when it is a file, its name does not begin with "." or "~", and
// its extension (ASCII case ignored) is in the folder's list.
[[nodiscard]] bool takes_folder_file(FolderKind folder, std::string_view file_name, bool is_file);

// A category's monthly budget filled from a period total: the average over the months rounded
// up, then up again to whole dollars. None for fewer than one month.
[[nodiscard]] std::optional<fin_core::Cents> budget_fill_cents(fin_core::Cents total,
                                                               std::int64_t months);

// The kind the net-worth report and the loan candidates show: a manual asset kind of the fixed
// list, else the account's own kind.
[[nodiscard]] std::string_view shown_account_kind(std::string_view kind,
                                                  std::optional<std::string_view> manual_kind);

// An XLSX column's width: the set width, else the longest cell text in characters kept within
// 6 to 60, plus 2.
[[nodiscard]] double xlsx_column_width(std::optional<double> set_width, std::size_t longest_chars);

// Only "Transfer", compared without regard to ASCII case, is locked in the category list.
[[nodiscard]] bool is_locked_category(std::string_view name);

}  // namespace fin_app
