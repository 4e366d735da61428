#pragma once

// The household folder: one folder per computer under "devices", each holding that computer's
// join answer, numbered change files and snapshots. Every file gets its final name by a rename
// of a hidden temporary file, so what another computer (or a cloud-drive client) sees of a file
// it sees whole. The operations hold no state and never look inside the bytes they move.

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

// The largest file the folder reads: four times the snapshot of a 1,000,000-line book (about
// 4 GB), so that a file without end (a link to a device, a pipe, a file still growing) or an
// absurd one costs neither the pass's memory nor its time.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{16} << 30;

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

// The valid device ids naming folders (links followed) under "devices", ascending; a missing
// or unreadable folder lists none.
[[nodiscard]] std::vector<std::string> device_ids(const std::filesystem::path& folder);
// Whether folder/"devices"/device is a folder (links followed); false for an invalid id.
[[nodiscard]] bool has_device_folder(const std::filesystem::path& folder, std::string_view device);

// The numbers of the device's change files, ascending; none for a missing or unreadable folder.
[[nodiscard]] IoResult<std::vector<std::uint64_t>> batch_numbers(
    const std::filesystem::path& folder, std::string_view device);

// The numbers of the device's snapshots by their names alone, ascending; none for a missing or
// unreadable folder.
[[nodiscard]] IoResult<std::vector<std::uint64_t>> snapshot_numbers(
    const std::filesystem::path& folder, std::string_view device);

// Every read of the folder takes only a regular file, never through a link and without waiting
// on a pipe, of at most kMaxFileBytes: anything else is the error "not a regular file" or "too
// large for a household file", and memory running out is its own error, not a crash.
[[nodiscard]] IoResult<Bytes> read_regular_file(const std::filesystem::path& path);

// Change files and snapshots are read as above, and one that doesn't begin as a change file
// does is refused from its first bytes ("not a Vantry change file"), however large it is.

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

// Removes, in ascending order, the change files numbered at or below the limit; the count.
[[nodiscard]] IoResult<std::size_t> prune_batches(const std::filesystem::path& folder,
                                                  std::string_view device, std::uint64_t limit);

// The highest snapshot's number and bytes; none when the device has none.
[[nodiscard]] IoResult<std::optional<std::pair<std::uint64_t, Bytes>>> latest_snapshot(
    const std::filesystem::path& folder, std::string_view device);

// Writes the snapshot as a change file is written (replacing one of the same number), then
// removes every snapshot numbered below it.
[[nodiscard]] IoResult<void> write_snapshot(const std::filesystem::path& folder,
                                            std::string_view device, std::uint64_t number,
                                            std::span<const std::uint8_t> bytes);

// A named file of the device folder ("join.qvj"), read and written whole.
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
