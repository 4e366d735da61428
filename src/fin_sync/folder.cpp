/*
 * Keeps the numbered change files and snapshots of each device in that device's own folder below a
 * shared household folder. A write goes to a hidden temporary file beside its target and is then
 * renamed, so that a reader finds either a whole file or none under the final name. Reads go
 * through HouseholdFile, which remembers the file's state when it was opened and compares it after
 * each read, so a file that changes meanwhile ends in an error. A list shared by the whole process
 * names the temporary files now being written, and remove_stale_temporaries leaves those alone.
 * Failures come back as IoResult values, and older files are removed only after the new snapshot
 * has been flushed.
 */
#include "fin_sync/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>

#include "fin_core/text.h"

namespace fin_sync::folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDevices = "devices";
// Change files and snapshots share this ending; only the "snap-" in front tells them apart.
constexpr std::string_view kFileEnd = ".qvh";
constexpr std::string_view kSnapshotStart = "snap-";
// A least width, not a limit: numbers above 999999 simply get longer names.
constexpr std::size_t kMinDigits = 6;
constexpr std::size_t kMaxDeviceId = 32;

// These three hooks are plain variables without a lock, so a test has to set them while no other
// thread is using this code.
testing::RenameFn rename_fn = &::rename;
testing::ListFailureFn list_failure_fn = nullptr;
testing::ReadObserverFn read_observer_fn = nullptr;

// The system category lets the code compare equal to std::errc values, which entries_or_none and
// list_device_folders rely on. Callers pass errno straight in, before another call can change it.
[[nodiscard]] IoError os_error(int error) {
  const std::error_code code(error, std::system_category());
  return IoError{code, code.message()};
}

[[nodiscard]] IoError os_error(const std::error_code& code) {
  return IoError{code, code.message()};
}

// 42 becomes "000042" and 1234567 stays as it is.
[[nodiscard]] std::string padded(std::uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < kMinDigits) digits.insert(0, kMinDigits - digits.size(), '0');
  return digits;
}

[[nodiscard]] std::optional<std::uint64_t> number_of_digits(std::string_view digits) {
  if (digits.size() < kMinDigits) return std::nullopt;
  // Looks at each character itself, so a sign, a blank or a letter makes the name a stranger's.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A run of digits too long for 64 bits, such as 18446744073709551616, gives no number and
  // doesn't wrap round to a small one.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A folder's entries; an entry that cannot be read fails the listing as the folder would.
[[nodiscard]] IoResult<std::vector<fs::directory_entry>> entries_of(const fs::path& dir) {
  // The hook returns an errno value to fail with, or 0 to let the real listing go on.
  if (list_failure_fn != nullptr) {
    if (const int error = list_failure_fn(dir); error != 0) {
      return std::unexpected(os_error(error));
    }
  }
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return std::unexpected(os_error(error));
  std::vector<fs::directory_entry> out;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::unexpected(os_error(error));
    out.push_back(*it);
  }
  // When an increment fails the iterator becomes the end iterator and the loop just stops. Without
  // this check a listing cut short would pass for a complete one.
  if (error) return std::unexpected(os_error(error));
  return out;
}

// A folder that doesn't exist (yet) lists nothing; one that exists and can't be listed is the
// error.
[[nodiscard]] IoResult<std::vector<fs::directory_entry>> entries_or_none(const fs::path& dir) {
  auto entries = entries_of(dir);
  // Only "no such file" becomes an empty list. A folder that can't be read must not look like one
  // without files.
  if (!entries && entries.error().code == std::errc::no_such_file_or_directory) {
    return std::vector<fs::directory_entry>{};
  }
  return entries;
}

// Looks at the entry and not at what a link points to, so a link to a folder is no folder here.
[[nodiscard]] bool is_folder_itself(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.symlink_status(error).type() == fs::file_type::directory && !error;
}

// The entry's name when it is UTF-8.
[[nodiscard]] std::optional<std::string> name_of(const fs::directory_entry& entry) {
  // File names on Linux are plain bytes. The callers skip a name that isn't UTF-8, so one odd
  // entry doesn't fail the whole listing.
  std::string name = entry.path().filename().native();
  if (!fin_core::text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Makes missing parents as well, the household folder included; folders that are already there
// count as success.
[[nodiscard]] IoResult<void> make_dirs(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(os_error(error));
  return {};
}

// Owns one open file and closes it on every way out of a function; -1 means there is nothing to
// close. `release` hands the file to another owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes it, reporting the close's own failure (a delayed write error shows there).
  [[nodiscard]] IoResult<void> close() {
    const int fd = fd_;
    // Cleared before the close, because the number may be free again even if the close fails. The
    // destructor would otherwise close a file that another thread has just opened under the same
    // number.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
  }

 private:
  int fd_;
};

// Creates or cuts the file, writes every byte, optionally flushes it to the disk, closes it.
[[nodiscard]] IoResult<void> write_whole(const fs::path& path, std::span<const std::uint8_t> bytes,
                                         bool flush) {
  // O_TRUNC allows a temporary file left by an interrupted run to be written over.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(os_error(errno));
  std::size_t done = 0;
  // A write may take only part of what it is given: if 4 of 10 bytes went, the next round offers
  // the other 6. A signal that interrupts it before any byte went is no failure, and the write is
  // tried again.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The flush has to come before the caller's rename, or a power cut could leave the final name on
  // a file whose bytes never reached the disk.
  if (flush && ::fsync(file.get()) != 0) return std::unexpected(os_error(errno));
  return file.close();
}

// Flushes the folder's entries, so that a rename into it is on the disk. A file system that
// keeps no such thing for folders (some network and user-space ones) says so with EINVAL.
[[nodiscard]] IoResult<void> flush_folder(const fs::path& dir) {
  Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(os_error(errno));
  if (::fsync(folder.get()) != 0 && errno != EINVAL && errno != EOPNOTSUPP) {
    return std::unexpected(os_error(errno));
  }
  return folder.close();
}

// Source and target lie in the same folder, so the rename is one step that also replaces a file
// already under that name.
[[nodiscard]] IoResult<void> rename_into_place(const fs::path& from, const fs::path& to) {
  if (rename_fn(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

// "000042.qvh" becomes ".000042.qvh.tmp". The leading dot keeps parse_batch_name and
// parse_snapshot_name from taking an unfinished file for a finished one. remove_stale_temporaries
// takes this form apart again, so the two have to change together.
[[nodiscard]] fs::path temporary_of(const fs::path& dir, std::string_view name) {
  std::string temporary = ".";
  temporary.append(name);
  temporary.append(".tmp");
  return dir / temporary;
}

// The temporary files this process is writing now, which no clearing of stale ones removes.
class Writing {
 public:
  void add(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    paths_.insert(path.native());
  }
  void remove(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    // Erases one note through its iterator; erasing by value would drop every note of that path.
    if (const auto found = paths_.find(path.native()); found != paths_.end()) paths_.erase(found);
  }
  [[nodiscard]] bool contains(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    return paths_.contains(path.native());
  }

 private:
  std::mutex mutex_;
  // A multiset, because two writers may have the same path noted at once, and the first to finish
  // must not take away the other's note.
  std::multiset<std::string> paths_;
};

Writing& writing() {
  static Writing files;
  return files;
}

// Notes a temporary file as being written for as long as it lives.
class WritingFile {
 public:
  // The path is noted before the file is made and dropped again by the destructor, so the note
  // covers the whole write and the rename.
  explicit WritingFile(fs::path path) : path_(std::move(path)) { writing().add(path_); }
  ~WritingFile() { writing().remove(path_); }
  WritingFile(const WritingFile&) = delete;
  WritingFile& operator=(const WritingFile&) = delete;

 private:
  fs::path path_;
};

// Writes dir/name through its temporary file; with flush, the file and then the folder reach
// the disk before this returns.
[[nodiscard]] IoResult<void> place_file(const fs::path& dir, std::string_view name,
                                        std::span<const std::uint8_t> bytes, bool flush) {
  const fs::path temporary = temporary_of(dir, name);
  const WritingFile noted(temporary);
  // If this step or the rename fails, the temporary file stays in the folder.
  // remove_stale_temporaries takes it later if it has one of the names that function knows.
  if (auto written = write_whole(temporary, bytes, flush); !written) return written;
  if (auto renamed = rename_into_place(temporary, dir / name); !renamed) return renamed;
  // Comes after the rename because the folder's new entry is what has to reach the disk.
  if (flush) return flush_folder(dir);
  return {};
}

[[nodiscard]] IoError not_regular() {
  return IoError{std::make_error_code(std::errc::invalid_argument), "not a regular file"};
}

[[nodiscard]] IoError too_large() {
  return IoError{std::make_error_code(std::errc::file_too_large), "too large for a household file"};
}

[[nodiscard]] IoError not_change_file() {
  return IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                 "not a Vantry change file"};
}

[[nodiscard]] IoError has_holes() {
  return IoError{std::make_error_code(std::errc::invalid_argument),
                 "has holes: not a file Vantry wrote"};
}

[[nodiscard]] IoError changed() {
  return changed_while_read();
}

// These two kinds start with kChangeFileMagic, which HouseholdFile::open checks; the other kinds
// have no such check.
[[nodiscard]] bool is_sealed_kind(FileKind kind) {
  return kind == FileKind::change_file || kind == FileKind::snapshot;
}

// The parts a file is read whole in, so that a change shows part way and not only at the end.
constexpr std::size_t kReadPart = std::size_t{16} << 20;

// The numbers of the entries of the device folder whose names `parse` reads, ascending.
template <class Parse>
[[nodiscard]] IoResult<std::vector<std::uint64_t>> numbers_named(const fs::path& folder,
                                                                 std::string_view device,
                                                                 Parse parse) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  auto entries = entries_or_none(*dir);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::vector<std::uint64_t> numbers;
  for (const auto& entry : *entries) {
    const auto name = name_of(entry);
    if (!name) continue;
    // Goes by the name alone, so a folder or a link with a fitting name is counted too;
    // numbered_entries tells those apart.
    if (const auto number = parse(*name)) numbers.push_back(*number);
  }
  // A folder lists its entries in no set order, and latest_snapshot takes the last number as the
  // highest.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

[[nodiscard]] IoResult<HouseholdFile> open_numbered(const fs::path& folder, std::string_view device,
                                                    std::string name, FileKind kind) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  return HouseholdFile::open(*dir / name, kind);
}

// Opening and reading go through one handle, so the checks made at opening hold for the file whose
// bytes are returned.
[[nodiscard]] IoResult<Bytes> read_checked(const fs::path& path, FileKind kind) {
  auto file = HouseholdFile::open(path, kind);
  if (!file) return std::unexpected(std::move(file).error());
  return file->read_all();
}

// Removes the snapshots of the device folder numbered below `number` (a folder under such a
// name is left alone).
[[nodiscard]] IoResult<void> remove_older_snapshots(const fs::path& dir, std::uint64_t number) {
  // Both callers have just put a file into this folder, so a folder that is missing here is an
  // error and not an empty list.
  auto entries = entries_of(dir);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::vector<fs::path> older;
  for (const auto& entry : *entries) {
    const auto found = snapshot_number_of_entry(entry);
    // The snapshot with the number itself stays: with 3, 5 and 7 in the folder and `number` 7,
    // only 3 and 5 go.
    if (found && *found < number && !is_folder_itself(entry)) older.push_back(entry.path());
  }
  for (const auto& path : older) {
    // Stops at the first failure; the ones removed before it stay removed.
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  }
  return {};
}

}  // namespace

// The code is the one for "try again", which lets a caller tell a file in motion from a broken
// one.
IoError changed_while_read() {
  return IoError{std::make_error_code(std::errc::resource_unavailable_try_again),
                 "changed while it was read"};
}

// Lower-case hex digits only, 1 to 32 of them. An id therefore can't hold a slash or a dot, and
// the path built from it can't leave the devices folder. "AB" is refused, so one device can't
// appear under two spellings.
bool is_device_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxDeviceId) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The functions that take a device id get their path here, so a bad id fails before the disk is
// touched.
IoResult<fs::path> device_dir(const fs::path& folder, std::string_view device) {
  if (!is_device_id(device)) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::invalid_argument), "bad device id"});
  }
  return folder / kDevices / device;
}

// Number 42 gives "000042.qvh", and as a snapshot "snap-000042.qvh".
std::string batch_file_name(std::uint64_t number) {
  return padded(number) + std::string(kFileEnd);
}

std::string snapshot_file_name(std::uint64_t number) {
  return std::string(kSnapshotStart) + padded(number) + std::string(kFileEnd);
}

std::optional<std::uint64_t> parse_batch_name(std::string_view name) {
  if (!name.ends_with(kFileEnd)) return std::nullopt;
  name.remove_suffix(kFileEnd.size());
  // What is left has to be digits only, so a snapshot's name is refused here and no name counts as
  // both kinds.
  return number_of_digits(name);
}

std::optional<std::uint64_t> parse_snapshot_name(std::string_view name) {
  if (!name.starts_with(kSnapshotStart)) return std::nullopt;
  name.remove_prefix(kSnapshotStart.size());
  // With "snap-" gone, the rest has the form of a change file's name and is read by the same
  // rules.
  return parse_batch_name(name);
}

std::optional<std::uint64_t> snapshot_number_of_entry(const fs::directory_entry& entry) {
  const auto name = name_of(entry);
  if (!name) return std::nullopt;
  return parse_snapshot_name(*name);
}

IoResult<DeviceFolders> list_device_folders(const fs::path& folder) {
  DeviceFolders out;
  // Uses entries_of and not entries_or_none, because a missing devices folder needs a closer look
  // below.
  auto entries = entries_of(folder / kDevices);
  if (!entries) {
    if (entries.error().code != std::errc::no_such_file_or_directory) {
      return std::unexpected(std::move(entries).error());
    }
    // No computer has written yet; but a household folder that isn't there at all (a drive not
    // mounted, a folder moved) is named.
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      // If something other than a folder has that name, is_directory returns false without an
      // error, and "not a directory" is reported in its place.
      return std::unexpected(
          os_error(error ? error : std::make_error_code(std::errc::not_a_directory)));
    }
    return out;
  }
  for (const auto& entry : *entries) {
    auto name = name_of(entry);
    // Strangers' files and folders in here are passed over in silence.
    if (!name || !is_device_id(*name)) continue;
    std::error_code error;
    // Follows links, so a link to a folder counts as a device folder.
    const bool folder_there = entry.is_directory(error);
    // A link to nothing is no folder; one that can't be followed for another reason is named.
    if (error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory) {
      // Put on a list of its own, so that one unreachable device doesn't hide the others.
      out.unreadable.emplace_back(std::move(*name), os_error(error));
      continue;
    }
    if (!folder_there || error) continue;
    out.ids.push_back(std::move(*name));
  }
  // Sorted, so that the result doesn't depend on the order the file system lists in.
  std::sort(out.ids.begin(), out.ids.end());
  std::sort(out.unreadable.begin(), out.unreadable.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  return out;
}

// Any failure becomes an empty list here, and the unreadable devices are dropped. Code that must
// tell "none" from "could not look" needs list_device_folders.
std::vector<std::string> device_ids(const fs::path& folder) {
  auto listed = list_device_folders(folder);
  if (!listed) return {};
  return std::move(listed->ids);
}

// Also false for a bad id or a folder that can't be examined.
bool has_device_folder(const fs::path& folder, std::string_view device) {
  auto dir = device_dir(folder, device);
  if (!dir) return false;
  std::error_code error;
  return fs::is_directory(*dir, error);
}

IoResult<std::vector<std::uint64_t>> batch_numbers(const fs::path& folder,
                                                   std::string_view device) {
  return numbers_named(folder, device,
                       [](std::string_view name) { return parse_batch_name(name); });
}

IoResult<std::vector<std::uint64_t>> snapshot_numbers(const fs::path& folder,
                                                      std::string_view device) {
  return numbers_named(folder, device,
                       [](std::string_view name) { return parse_snapshot_name(name); });
}

// Returns the entries in the order the folder lists them, not by number, and includes links and
// folders with `regular` false, so the caller decides about them.
IoResult<std::vector<NumberedEntry>> numbered_entries(const fs::path& folder,
                                                      std::string_view device) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  auto entries = entries_or_none(*dir);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::vector<NumberedEntry> out;
  for (const auto& entry : *entries) {
    auto name = name_of(entry);
    if (!name) continue;
    const auto snapshot = parse_snapshot_name(*name);
    const auto change = snapshot ? std::nullopt : parse_batch_name(*name);
    if (!snapshot && !change) continue;
    std::error_code error;
    const bool regular = entry.symlink_status(error).type() == fs::file_type::regular && !error;
    out.push_back(NumberedEntry{std::move(*name), snapshot ? *snapshot : *change,
                                snapshot.has_value(), regular});
  }
  return out;
}

std::uint64_t max_file_bytes(FileKind kind) {
  switch (kind) {
    case FileKind::change_file:
      return kMaxChangeFileBytes;
    case FileKind::snapshot:
      return kMaxSnapshotBytes;
    case FileKind::join_answer:
    case FileKind::invite:
      return kMaxNamedFileBytes;
  }
  // Reached only by a value outside the enumerators; it gets the limit of the named files.
  return kMaxNamedFileBytes;
}

HouseholdFile::HouseholdFile(int fd, fs::path path, const Version& version)
    : fd_(fd), path_(std::move(path)), version_(version) {}

// The other object is left with -1, so only one of the two closes the file.
HouseholdFile::HouseholdFile(HouseholdFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), version_(other.version_) {}

HouseholdFile& HouseholdFile::operator=(HouseholdFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the very file it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    version_ = other.version_;
  }
  return *this;
}

HouseholdFile::~HouseholdFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Device and inode say which file it is; size and times say whether it was touched. The change
// time matters beside the modification time because a program can set the latter back, while the
// system itself moves the former.
[[nodiscard]] HouseholdFile::Version version_of(const struct stat& info) {
  return HouseholdFile::Version{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino),
                                static_cast<std::uint64_t>(info.st_size),
                                static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                                static_cast<std::int64_t>(info.st_ctim.tv_sec),
                                static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Exactly out.size() bytes from `offset`; a file that ends sooner has been cut.
[[nodiscard]] IoResult<void> read_exactly(int fd, std::uint64_t offset,
                                          std::span<std::uint8_t> out) {
  // pread takes its own offset and leaves the file's position alone, so reads through one handle
  // don't depend on each other or on the seek in open.
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t got =
        ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) return std::unexpected(changed());
    have += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

IoResult<HouseholdFile> HouseholdFile::open(const fs::path& path, FileKind kind) {
  // No link is followed and no pipe waited on: the open itself never blocks, and what it opened
  // is read only when it is a regular file.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    // With O_NOFOLLOW this is the answer for a link in the last place of the path, so it is
    // reported like any other entry that is no regular file.
    if (errno == ELOOP) return std::unexpected(not_regular());
    return std::unexpected(os_error(errno));
  }
  struct stat info {};
  // Asks about the open file and not the path, so the checks and the later reads concern the same
  // file even if the name is given to another one meanwhile.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Checked before anything is read, because read_all reserves memory for the whole size.
  if (size > max_file_bytes(kind)) return std::unexpected(too_large());
  // From here on `opened` owns the file and closes it on each early return below.
  HouseholdFile opened(file.release(), path, version_of(info));
  if (is_sealed_kind(kind)) {
    std::array<std::uint8_t, kChangeFileMagic.size()> head{};
    // A file shorter than the magic can't be one of these, and the read below would go past its
    // end.
    if (size < head.size()) return std::unexpected(not_change_file());
    if (auto read = opened.read_at(0, head); !read) return std::unexpected(std::move(read).error());
    if (!std::equal(head.begin(), head.end(), kChangeFileMagic.begin(), kChangeFileMagic.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
      return std::unexpected(not_change_file());
    }
  }
  // Where the file system can't tell, the whole file counts as data.
  if (size > 0) {
    // A file without holes answers with its own size, since the end counts as a hole. For 100
    // bytes, 100 is fine, while an answer of 0 means that stretches were never written and would
    // read as zeros.
    const off_t hole = ::lseek(opened.fd_, 0, SEEK_HOLE);
    if (hole >= 0 && static_cast<std::uint64_t>(hole) < size) {
      return std::unexpected(has_holes());
    }
  }
  return opened;
}

IoResult<void> HouseholdFile::check_unchanged() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(os_error(errno));
  // All seven numbers have to be as they were at opening, so even a rewrite that keeps the size is
  // noticed through the times.
  if (version_of(info) != version_) return std::unexpected(changed());
  return {};
}

IoResult<void> HouseholdFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The offset is tested first so that the subtraction can't wrap round. With a size of 100 and an
  // offset of 90, a request for 20 bytes is refused because only 10 are left.
  if (offset > size() || out.size() > size() - offset) return std::unexpected(changed());
  if (auto read = read_exactly(fd_, offset, out); !read) return read;
  // Called between the read and the check, so that a test can alter the file at exactly this
  // point.
  if (read_observer_fn != nullptr) read_observer_fn(path_, offset, out.size());
  // The check follows the read, so the bytes in `out` count only when this returns success.
  return check_unchanged();
}

IoResult<Bytes> HouseholdFile::read_all() const {
  // The size may be more than memory can hold; the failed allocation is then returned as an error
  // like the others and doesn't reach the caller as an exception.
  try {
    Bytes out(static_cast<std::size_t>(size()));
    for (std::size_t done = 0; done < out.size();) {
      // With kReadPart at 16 MiB, a file of 40 MiB is read as 16, 16 and 8, and a change is
      // noticed after the part in which it shows.
      const auto part = std::span(out).subspan(done, std::min(kReadPart, out.size() - done));
      if (auto read = read_at(done, part); !read) return std::unexpected(std::move(read).error());
      done += part.size();
    }
    // For an empty file the loop makes no read and therefore no check, so the check is made here.
    if (out.empty()) {
      if (auto same = check_unchanged(); !same) return std::unexpected(std::move(same).error());
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(os_error(ENOMEM));
  }
}

// Path and version joined with bars: the text differs as soon as one of the seven numbers does. A
// cast may turn a large device or inode number negative, but different numbers stay different.
std::string HouseholdFile::identity() const {
  std::string text = path_.native();
  for (const std::int64_t part :
       {static_cast<std::int64_t>(version_.device), static_cast<std::int64_t>(version_.inode),
        static_cast<std::int64_t>(version_.size), version_.modified_s, version_.modified_ns,
        version_.changed_s, version_.changed_ns}) {
    text.push_back('|');
    text.append(std::to_string(part));
  }
  return text;
}

IoResult<Bytes> read_regular_file(const fs::path& path, FileKind kind) {
  return read_checked(path, kind);
}

IoResult<HouseholdFile> open_batch_file(const fs::path& folder, std::string_view device,
                                        std::uint64_t number) {
  return open_numbered(folder, device, batch_file_name(number), FileKind::change_file);
}

IoResult<HouseholdFile> open_snapshot_file(const fs::path& folder, std::string_view device,
                                           std::uint64_t number) {
  return open_numbered(folder, device, snapshot_file_name(number), FileKind::snapshot);
}

IoResult<Bytes> read_batch_file(const fs::path& folder, std::string_view device,
                                std::uint64_t number) {
  auto file = open_batch_file(folder, device, number);
  if (!file) return std::unexpected(std::move(file).error());
  return file->read_all();
}

IoResult<Bytes> read_snapshot_file(const fs::path& folder, std::string_view device,
                                   std::uint64_t number) {
  auto file = open_snapshot_file(folder, device, number);
  if (!file) return std::unexpected(std::move(file).error());
  return file->read_all();
}

IoResult<fs::path> write_batch_file(const fs::path& folder, std::string_view device,
                                    std::uint64_t number, std::span<const std::uint8_t> bytes) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto made = make_dirs(*dir); !made) return std::unexpected(std::move(made).error());
  const std::string name = batch_file_name(number);
  fs::path final_path = *dir / name;
  struct stat info {};
  // lstat doesn't follow links, so even a link that points nowhere counts as a number in use. The
  // test is needed because the rename in place_file would replace an existing file without a word.
  if (::lstat(final_path.c_str(), &info) == 0) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::file_exists), "file number already used"});
  }
  // Any other error leaves it unknown whether the number is free, so nothing is written.
  if (errno != ENOENT) return std::unexpected(os_error(errno));
  if (auto placed = place_file(*dir, name, bytes, true); !placed) {
    return std::unexpected(std::move(placed).error());
  }
  return final_path;
}

IoResult<std::size_t> prune_batches(const fs::path& folder, std::string_view device,
                                    std::uint64_t limit) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  auto entries = numbered_entries(folder, device);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::vector<std::uint64_t> numbers;
  for (const auto& entry : *entries) {
    // The limit itself is included: with files 1 to 4 and a limit of 3, files 1, 2 and 3 go and
    // the result is 3. Links and folders with such names stay.
    if (!entry.snapshot && entry.number <= limit && entry.regular) numbers.push_back(entry.number);
  }
  // Lowest first, so that a failure part way leaves the newest files without a gap among them.
  std::sort(numbers.begin(), numbers.end());
  std::size_t removed = 0;
  for (const std::uint64_t number : numbers) {
    if (::unlink((*dir / batch_file_name(number)).c_str()) != 0) {
      return std::unexpected(os_error(errno));
    }
    ++removed;
  }
  return removed;
}

IoResult<std::optional<std::pair<std::uint64_t, Bytes>>> latest_snapshot(const fs::path& folder,
                                                                         std::string_view device) {
  auto numbers = snapshot_numbers(folder, device);
  if (!numbers) return std::unexpected(std::move(numbers).error());
  // An empty optional is a success: the device has no snapshot yet.
  if (numbers->empty()) return std::nullopt;
  auto bytes = read_snapshot_file(folder, device, numbers->back());
  // If the newest snapshot can't be read, that is the error; the function doesn't fall back to an
  // older one.
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return std::make_pair(numbers->back(), std::move(*bytes));
}

IoResult<void> write_snapshot(const fs::path& folder, std::string_view device, std::uint64_t number,
                              std::span<const std::uint8_t> bytes) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto made = make_dirs(*dir); !made) return made;
  // The folder is flushed too: the caller prunes the change files this snapshot stands for.
  if (auto placed = place_file(*dir, snapshot_file_name(number), bytes, true); !placed) {
    return placed;
  }
  // Runs only after the new snapshot is in place and flushed, so a failure before this point
  // leaves the older ones there.
  return remove_older_snapshots(*dir, number);
}

SnapshotDraft::SnapshotDraft(int fd, fs::path dir, std::string name, std::uint64_t number)
    : fd_(fd), dir_(std::move(dir)), name_(std::move(name)), number_(number) {}

// The moved-from draft has -1 and its destructor does nothing, so the temporary file and its note
// in writing() pass to the new object.
SnapshotDraft::SnapshotDraft(SnapshotDraft&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      number_(other.number_),
      size_(other.size_) {}

SnapshotDraft::~SnapshotDraft() {
  // Set to -1 by finish and by a move; otherwise the draft was given up, and its temporary file is
  // removed with it.
  if (fd_ < 0) return;
  ::close(fd_);
  const fs::path temporary = temporary_of(dir_, name_);
  ::unlink(temporary.c_str());
  // Dropped last, so that the file is noted for as long as it exists.
  writing().remove(temporary);
}

IoResult<SnapshotDraft> SnapshotDraft::create(const fs::path& folder, std::string_view device,
                                              std::uint64_t number) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto made = make_dirs(*dir); !made) return std::unexpected(std::move(made).error());
  std::string name = snapshot_file_name(number);
  const fs::path temporary = temporary_of(*dir, name);
  // Noted before it exists, so that no clearing of stale temporaries takes it meanwhile.
  writing().add(temporary);
  // Open for reading as well, because read_at lets the caller look again at what was written.
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Kept at once, since removing the note takes a lock and frees memory, which may change errno.
    const int error = errno;
    writing().remove(temporary);
    return std::unexpected(os_error(error));
  }
  return SnapshotDraft(fd, std::move(*dir), std::move(name), number);
}

// Appends at the file's current position. After a failure part of the bytes may be in the file
// without being counted in size_, so the draft should then be dropped and not written further.
IoResult<void> SnapshotDraft::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  size_ += bytes.size();
  return {};
}

IoResult<void> SnapshotDraft::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The same test as in HouseholdFile::read_at, again ordered so that the subtraction can't wrap.
  // Here it means a wrong request, because nobody else is expected to alter the draft.
  if (offset > size_ || out.size() > size_ - offset) {
    return std::unexpected(os_error(std::make_error_code(std::errc::invalid_argument)));
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // The range lies within what was written, so an early end means that the file has lost bytes.
    if (got == 0) return std::unexpected(os_error(std::make_error_code(std::errc::io_error)));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

IoResult<void> SnapshotDraft::finish() {
  // On failure fd_ is still set, so the destructor closes and removes the temporary file.
  if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
  // From here the destructor does nothing more, and each failure up to the rename has to remove
  // the file itself.
  const int fd = std::exchange(fd_, -1);
  const fs::path temporary = temporary_of(dir_, name_);
  // Drops the note on every return below, after the rename or the removal has been done. It holds
  // a reference to `temporary`, which is declared before it and so outlives it.
  const struct Done {
    const fs::path& path;
    ~Done() { writing().remove(path); }
  } done{temporary};
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(error));
  }
  if (auto renamed = rename_into_place(temporary, dir_ / name_); !renamed) {
    ::unlink(temporary.c_str());
    return renamed;
  }
  // If this fails, the new snapshot already has its final name, but the older ones are kept
  // because the rename may not survive a power cut.
  if (auto flushed = flush_folder(dir_); !flushed) return flushed;
  return remove_older_snapshots(dir_, number_);
}

IoResult<Bytes> read_device_file(const fs::path& folder, std::string_view device,
                                 std::string_view name) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  // Read as join_answer, which means the smaller limit for named files and no check of the first
  // bytes.
  return read_checked(*dir / name, FileKind::join_answer);
}

IoResult<void> write_device_file(const fs::path& folder, std::string_view device,
                                 std::string_view name, std::span<const std::uint8_t> bytes) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto made = make_dirs(*dir); !made) return made;
  // Not flushed, unlike change files and snapshots: a power cut soon afterwards can lose the
  // write.
  return place_file(*dir, name, bytes, false);
}

IoResult<std::size_t> remove_stale_temporaries(const fs::path& folder, std::string_view device,
                                               std::chrono::seconds idle) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  auto entries = entries_or_none(*dir);
  if (!entries) return std::unexpected(std::move(entries).error());
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const auto& entry : *entries) {
    const auto name = name_of(entry);
    if (!name || !name->starts_with('.') || !name->ends_with(".tmp")) continue;
    // Takes off the dot and the ".tmp": ".000042.qvh.tmp" has 15 characters, so 10 are taken from
    // the second on, which gives "000042.qvh". For a file called just ".tmp" the length wraps
    // round to the largest value, substr returns "tmp", and the next line passes it over.
    const std::string_view inner =
        std::string_view(*name).substr(1, name->size() - 1 - std::string_view(".tmp").size());
    // Only temporary files of names written by this program are touched; those of other programs
    // stay.
    if (!parse_batch_name(inner) && !parse_snapshot_name(inner) && inner != "join.qvj") continue;
    // The list holds the text of the path, so `folder` has to be spelled as the writer spelled it.
    // It knows only this process; files that other processes are writing are spared by the idle
    // time below.
    if (writing().contains(entry.path())) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A time in the future, as from another computer's clock, gives a negative age, so the file
    // stays. One exactly `idle` old is removed.
    if (now - written < idle) continue;
    // A file that can't be removed is left out of the count and doesn't stop the clearing.
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

namespace testing {

// Passing null brings back the real rename, so rename_fn can always be called without a test. The
// previous function is returned for the caller to restore.
RenameFn set_rename(RenameFn rename) {
  const RenameFn previous = rename_fn;
  rename_fn = rename != nullptr ? rename : &::rename;
  return previous;
}

// Here null is a valid setting and turns the hook off; entries_of tests for it before calling.
ListFailureFn set_list_failure(ListFailureFn fail) {
  const ListFailureFn previous = list_failure_fn;
  list_failure_fn = fail;
  return previous;
}

ReadObserverFn set_read_observer(ReadObserverFn observer) {
  const ReadObserverFn previous = read_observer_fn;
  read_observer_fn = observer;
  return previous;
}

}  // namespace testing

}  // namespace fin_sync::folder
