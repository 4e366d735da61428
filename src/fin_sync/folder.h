#pragma once

// The household folder: one folder per computer under "devices", each holding that computer's
// join answer, numbered change files and snapshots. Every file gets its final name by a rename
// of a hidden temporary file, so what another computer (or a cloud-drive client) sees of a file
// it sees whole. The operations hold no state and never look inside the bytes they move.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fin_sync::folder {

// An operating-system error, or one of the two of this layer: invalid_argument "bad device id"
// and file_exists "file number already used".
struct IoError {
  std::error_code code;
  std::string message;  // the display text

  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

using Bytes = std::vector<std::uint8_t>;

// What a file of the household folder is, for the most it may hold.
enum class FileKind : std::uint8_t { change_file, snapshot, join_answer, invite };

// The largest file of each kind the folder reads. A snapshot: four times that of a 1,000,000-line
// book (about 4 GB). A change file: half that, since a first pass carries a whole book. A join
// answer or an invite: a few hundred bytes of JSON, with room to spare. Anything larger (a file
// without end, a link to a device, a file still growing, an absurd one) is refused from its size.
inline constexpr std::uint64_t kMaxSnapshotBytes = std::uint64_t{16} << 30;
inline constexpr std::uint64_t kMaxChangeFileBytes = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kMaxNamedFileBytes = std::uint64_t{64} << 10;
// The largest of them.
inline constexpr std::uint64_t kMaxFileBytes = kMaxSnapshotBytes;
[[nodiscard]] std::uint64_t max_file_bytes(FileKind kind);

// The error of a read that found the file no longer as it was when it was opened or checked:
// "changed while it was read".
[[nodiscard]] IoError changed_while_read();

// The first bytes of every change file and snapshot.
inline constexpr std::string_view kChangeFileMagic = "QVH1";

// 1 to 32 characters, each 0-9 or a-f.
[[nodiscard]] bool is_device_id(std::string_view text);

// folder/"devices"/device; "bad device id" for an invalid id, before anything is touched.
[[nodiscard]] IoResult<std::filesystem::path> device_dir(const std::filesystem::path& folder,
                                                         std::string_view device);

// "000001.qvh" and "snap-000001.qvh": the number with at least six digits.
[[nodiscard]] std::string batch_file_name(std::uint64_t number);
[[nodiscard]] std::string snapshot_file_name(std::uint64_t number);
// The number of a change-file or snapshot name: six or more decimal digits that fit in 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_batch_name(std::string_view name);
[[nodiscard]] std::optional<std::uint64_t> parse_snapshot_name(std::string_view name);
// None as well when the entry's name is not UTF-8.
[[nodiscard]] std::optional<std::uint64_t> snapshot_number_of_entry(
    const std::filesystem::directory_entry& entry);

// The device folders of the household folder.
struct DeviceFolders {
  // Valid device ids naming folders (links followed) under "devices", ascending.
  std::vector<std::string> ids;
  // Entries named as device ids that could not be looked at (a link that can't be followed).
  std::vector<std::pair<std::string, IoError>> unreadable;
};
// A household folder without "devices" yet has none; a household folder that is missing, or a
// "devices" that can't be listed, is the error.
[[nodiscard]] IoResult<DeviceFolders> list_device_folders(const std::filesystem::path& folder);
// The ids of list_device_folders; none when that fails.
[[nodiscard]] std::vector<std::string> device_ids(const std::filesystem::path& folder);
// Whether folder/"devices"/device is a folder (links followed); false for an invalid id.
[[nodiscard]] bool has_device_folder(const std::filesystem::path& folder, std::string_view device);

// The numbers of the device's change files by their names, ascending; none for a folder that
// doesn't exist (yet), the error for one that can't be listed.
[[nodiscard]] IoResult<std::vector<std::uint64_t>> batch_numbers(
    const std::filesystem::path& folder, std::string_view device);

// The numbers of the device's snapshots by their names alone, ascending; as batch_numbers.
[[nodiscard]] IoResult<std::vector<std::uint64_t>> snapshot_numbers(
    const std::filesystem::path& folder, std::string_view device);

// An entry of a device folder named as a change file or a snapshot.
struct NumberedEntry {
  std::string name;
  std::uint64_t number = 0;
  bool snapshot = false;
  bool regular = false;  // a regular file itself, not a link or a folder
};
// Those entries, in no order; as batch_numbers for a missing or unlistable folder.
[[nodiscard]] IoResult<std::vector<NumberedEntry>> numbered_entries(
    const std::filesystem::path& folder, std::string_view device);

// A file of the household folder, open for reading in parts. Anyone who can write to the folder
// can put a file there, so nothing of it is trusted before it is checked: it must be a regular
// file (never through a link, never waited on), no larger than its kind allows, without holes
// (no computer of the household writes one, and one costs its writer nothing whatever size it
// claims), and a change file or snapshot must begin as one ("not a Vantry change file"). Every
// read refuses the file once it is no longer as it was opened (grown, cut, written to or its
// times set), so what was checked in one read is what a later read gets.
class HouseholdFile {
 public:
  [[nodiscard]] static IoResult<HouseholdFile> open(const std::filesystem::path& path,
                                                    FileKind kind);
  HouseholdFile(HouseholdFile&& other) noexcept;
  HouseholdFile& operator=(HouseholdFile&& other) noexcept;
  HouseholdFile(const HouseholdFile&) = delete;
  HouseholdFile& operator=(const HouseholdFile&) = delete;
  ~HouseholdFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::uint64_t size() const { return version_.size; }
  // Exactly out.size() bytes from `offset`, within the size.
  [[nodiscard]] IoResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The whole file: memory as large as it is, so only for a small file or one already checked.
  [[nodiscard]] IoResult<Bytes> read_all() const;
  // Names this file as it stands (path, device, inode, size and times): a file that changes, or
  // another in its place, has another.
  [[nodiscard]] std::string identity() const;

  // What tells one state of a file from another.
  struct Version {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const Version&) const = default;
  };

 private:
  HouseholdFile(int fd, std::filesystem::path path, const Version& version);
  [[nodiscard]] IoResult<void> check_unchanged() const;

  int fd_ = -1;
  std::filesystem::path path_;
  Version version_;
};

// Every read of the folder takes the file as HouseholdFile::open does; memory running out is
// its own error, not a crash. A named file is bounded as a join answer or an invite.
[[nodiscard]] IoResult<Bytes> read_regular_file(const std::filesystem::path& path,
                                                FileKind kind = FileKind::invite);

// Change files and snapshots, open to be checked before anything of them is kept.
[[nodiscard]] IoResult<HouseholdFile> open_batch_file(const std::filesystem::path& folder,
                                                      std::string_view device,
                                                      std::uint64_t number);
[[nodiscard]] IoResult<HouseholdFile> open_snapshot_file(const std::filesystem::path& folder,
                                                         std::string_view device,
                                                         std::uint64_t number);
// The same read whole: for files this computer wrote, or tests.
[[nodiscard]] IoResult<Bytes> read_batch_file(const std::filesystem::path& folder,
                                              std::string_view device, std::uint64_t number);
[[nodiscard]] IoResult<Bytes> read_snapshot_file(const std::filesystem::path& folder,
                                                 std::string_view device, std::uint64_t number);

// Refuses a number already on disk; otherwise writes a temporary file, flushes it to the disk,
// renames it to its final name and flushes the device folder, so that a number the caller
// records once this returns survives a power cut. Returns the final path.
[[nodiscard]] IoResult<std::filesystem::path> write_batch_file(const std::filesystem::path& folder,
                                                               std::string_view device,
                                                               std::uint64_t number,
                                                               std::span<const std::uint8_t> bytes);

// Removes, in ascending order, the change files numbered at or below the limit; the count. A
// folder under such a name is no change file and is left alone.
[[nodiscard]] IoResult<std::size_t> prune_batches(const std::filesystem::path& folder,
                                                  std::string_view device, std::uint64_t limit);

// The highest snapshot's number and bytes; none when the device has none.
[[nodiscard]] IoResult<std::optional<std::pair<std::uint64_t, Bytes>>> latest_snapshot(
    const std::filesystem::path& folder, std::string_view device);

// Writes the snapshot as a change file is written (replacing one of the same number), then
// removes every snapshot numbered below it (a folder under such a name is left alone).
[[nodiscard]] IoResult<void> write_snapshot(const std::filesystem::path& folder,
                                            std::string_view device, std::uint64_t number,
                                            std::span<const std::uint8_t> bytes);

// A snapshot written in parts: its hidden temporary file in the device folder, which takes the
// snapshot's name (the older snapshots then going, as write_snapshot does) only when finished.
// One dropped unfinished takes its temporary file with it.
class SnapshotDraft {
 public:
  [[nodiscard]] static IoResult<SnapshotDraft> create(const std::filesystem::path& folder,
                                                      std::string_view device,
                                                      std::uint64_t number);
  SnapshotDraft(SnapshotDraft&& other) noexcept;
  SnapshotDraft& operator=(SnapshotDraft&&) = delete;
  SnapshotDraft(const SnapshotDraft&) = delete;
  SnapshotDraft& operator=(const SnapshotDraft&) = delete;
  ~SnapshotDraft();

  [[nodiscard]] IoResult<void> write(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Exactly out.size() bytes of what was written, from `offset`.
  [[nodiscard]] IoResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Flushes the file to the disk, renames it into place, flushes the folder and removes the
  // device's snapshots numbered below it.
  [[nodiscard]] IoResult<void> finish();

 private:
  SnapshotDraft(int fd, std::filesystem::path dir, std::string name, std::uint64_t number);

  int fd_ = -1;
  std::filesystem::path dir_;
  std::string name_;
  std::uint64_t number_ = 0;
  std::uint64_t size_ = 0;
};

// How long nothing must have been written to a temporary file of this computer's before it
// counts as left by a write that never finished (the program stopped, or the computer did): a
// write under way adds to its file all along, but a large snapshot is read back whole to be
// signed before its last bytes, which takes a minute or two.
inline constexpr std::chrono::minutes kStaleTemporaryAfter{60};

// Removes the temporary files of the device's folder that a write of the device's own left
// behind (a regular file named "." + the name of a change file, snapshot or named file +
// ".tmp"), unless a write of this process is under way there or the file was written to within
// `idle`; the count removed. Anything else in the folder is left alone; a file that can't be
// removed stays for the next time. A folder that doesn't exist has none.
[[nodiscard]] IoResult<std::size_t> remove_stale_temporaries(const std::filesystem::path& folder,
                                                             std::string_view device,
                                                             std::chrono::seconds idle);

// A named file of the device folder ("join.qvj"), read and written whole; read as a join answer.
[[nodiscard]] IoResult<Bytes> read_device_file(const std::filesystem::path& folder,
                                               std::string_view device, std::string_view name);
[[nodiscard]] IoResult<void> write_device_file(const std::filesystem::path& folder,
                                               std::string_view device, std::string_view name,
                                               std::span<const std::uint8_t> bytes);

namespace testing {
// Replaces the rename the writers use (nullptr puts ::rename back); returns the previous one.
using RenameFn = int (*)(const char* from, const char* to);
RenameFn set_rename(RenameFn rename);
// Makes the listing of a folder fail with the errno it returns (0 lists as usual); nullptr puts
// the plain listing back. Returns the previous one.
using ListFailureFn = int (*)(const std::filesystem::path& dir);
ListFailureFn set_list_failure(ListFailureFn fail);
// Called after every part read from a household file, with the part's offset and size; nullptr
// for none. Returns the previous one.
using ReadObserverFn = void (*)(const std::filesystem::path& file, std::uint64_t offset,
                                std::size_t bytes);
ReadObserverFn set_read_observer(ReadObserverFn observer);
}  // namespace testing

}  // namespace fin_sync::folder
