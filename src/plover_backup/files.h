#pragma once

// Backup files: their names and the times read back from them, the run of one backup from the
// folder to the pruning (the copy itself is made by the caller between begin and finish), and the
// listing of a folder's backups. Only a whole, non-empty, encrypted copy ever carries a backup
// name: it is written under a hidden partial name and moved into place without replacing
// anything.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/local_time.h"

namespace plover_backup {

// A prefix and an extension: "{prefix}-backup-{time}[-{n}].{extension}".
class Naming {
 public:
  // Every leading "." is removed from the extension.
  Naming(std::string prefix, std::string_view extension);

  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  [[nodiscard]] const std::string& extension() const { return extension_; }

  // The time as "%Y-%m-%d-%H%M%S"; "-{n}" only for n of 2 or more.
  [[nodiscard]] std::string file_name(const fin_core::LocalDateTime& start, std::uint64_t n) const;
  // The time in a name of exactly this naming's form (fraction 0); none for any other name.
  [[nodiscard]] std::optional<fin_core::LocalDateTime> parse_file_name(std::string_view name) const;

 private:
  std::string prefix_;
  std::string extension_;
};

// The counter of a backup name; 1 when it has none.
[[nodiscard]] std::uint32_t name_counter(std::string_view name);

struct PendingBackup {
  std::filesystem::path folder;
  Naming naming;
  std::filesystem::path final_path;
  std::filesystem::path partial_path;  // ".{name}.partial" in the same folder
};

struct WrittenBackup {
  std::filesystem::path path;
  std::vector<std::filesystem::path> removed;  // by pruning
  std::uint64_t bytes = 0;
};

struct BackupFile {
  std::filesystem::path path;
  std::string name;
  fin_core::LocalDateTime taken;
  std::uint64_t bytes = 0;

  bool operator==(const BackupFile&) const = default;
};

// Makes the folder, picks the first free name for the start time and clears a stale partial
// file, so the copy starts from nothing.
[[nodiscard]] std::expected<PendingBackup, std::string> begin_backup(
    const std::filesystem::path& folder, const Naming& naming,
    const fin_core::LocalDateTime& start);

// Checks the copy, moves it to its name and prunes the folder to `keep` backups (0 counts as
// 1). Every failure deletes the partial file and leaves the earlier backups alone.
[[nodiscard]] std::expected<WrittenBackup, std::string> finish_backup(
    const PendingBackup& pending, std::expected<void, std::string> copy, std::uint32_t keep);

// The regular files of this naming in the folder, newest first (the higher counter first within
// one second). A folder that cannot be read lists as empty.
[[nodiscard]] std::vector<BackupFile> list_backups(const std::filesystem::path& folder,
                                                   const Naming& naming);

// Deletes the files after the first `keep`; the paths it deleted. A file that cannot be deleted
// stays and is not listed.
[[nodiscard]] std::vector<std::filesystem::path> prune(const std::vector<BackupFile>& newest_first,
                                                       std::uint32_t keep);

// The path as text, each sequence that is not UTF-8 shown as U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace plover_backup
