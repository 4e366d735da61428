#pragma once

// The readable JSON backup of the books and its restore; the App's members are declared in
// app.h (backup_json, export_backup, restore_backup).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fin_app {

// What a restore added, in the order the restore reply lists it.
struct RestoreReport {
  // Accounts resolved: one per distinct name of the open entries and of the lines filed by
  // name, and one per closed entry.
  std::size_t accounts = 0;
  std::size_t added = 0;
  std::size_t skipped_duplicates = 0;
  std::size_t skipped_closed = 0;              // lines of closed months, not restored
  std::vector<std::string> settings_restored;  // keys stored, in backup key order
  std::size_t documents_restored = 0;
  std::vector<std::string> unmatched_people;  // backed-up names matching nobody here
  // The lines not added, named, as they would take their account's balance past what it holds.
  std::optional<std::string> refused;

  bool operator==(const RestoreReport&) const = default;
};

}  // namespace fin_app
