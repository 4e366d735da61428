#include "fin_sync/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "fin_core/text.h"

namespace fin_sync::folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDevices = "devices";
constexpr std::string_view kFileEnd = ".qvh";
constexpr std::string_view kSnapshotStart = "snap-";
constexpr std::size_t kMinDigits = 6;
constexpr std::size_t kMaxDeviceId = 32;

testing::RenameFn rename_fn = &::rename;
testing::ListFailureFn list_failure_fn = nullptr;
testing::ReadObserverFn read_observer_fn = nullptr;

[[nodiscard]] IoError os_error(int error) {
  const std::error_code code(error, std::system_category());
  return IoError{code, code.message()};
}

[[nodiscard]] IoError os_error(const std::error_code& code) {
  return IoError{code, code.message()};
}

[[nodiscard]] std::string padded(std::uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < kMinDigits) digits.insert(0, kMinDigits - digits.size(), '0');
  return digits;
}

[[nodiscard]] std::optional<std::uint64_t> number_of_digits(std::string_view digits) {
  if (digits.size() < kMinDigits) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The names of a folder's entries, or none when it cannot be read; an entry that cannot be
// read ends the listing there.
[[nodiscard]] std::optional<std::vector<fs::directory_entry>> entries_of(const fs::path& dir) {
  if (list_failure_fn != nullptr && list_failure_fn(dir) != 0) return std::nullopt;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return std::nullopt;
  std::vector<fs::directory_entry> out;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    out.push_back(*it);
  }
  return out;
}

// The entry's name when it is UTF-8.
[[nodiscard]] std::optional<std::string> name_of(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().native();
  if (!fin_core::text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

[[nodiscard]] IoResult<void> make_dirs(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(os_error(error));
  return {};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes it, reporting the close's own failure (a delayed write error shows there).
  [[nodiscard]] IoResult<void> close() {
    const int fd = fd_;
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
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(os_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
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

[[nodiscard]] IoResult<void> rename_into_place(const fs::path& from, const fs::path& to) {
  if (rename_fn(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

[[nodiscard]] fs::path temporary_of(const fs::path& dir, std::string_view name) {
  std::string temporary = ".";
  temporary.append(name);
  temporary.append(".tmp");
  return dir / temporary;
}

// Writes dir/name through its temporary file; with flush, the file and then the folder reach
// the disk before this returns.
[[nodiscard]] IoResult<void> place_file(const fs::path& dir, std::string_view name,
                                        std::span<const std::uint8_t> bytes, bool flush) {
  const fs::path temporary = temporary_of(dir, name);
  if (auto written = write_whole(temporary, bytes, flush); !written) return written;
  if (auto renamed = rename_into_place(temporary, dir / name); !renamed) return renamed;
  if (flush) return flush_folder(dir);
  return {};
}

[[nodiscard]] IoError not_regular() {
  return IoError{std::make_error_code(std::errc::invalid_argument), "not a regular file"};
}

[[nodiscard]] IoError too_large() {
  return IoError{std::make_error_code(std::errc::file_too_large), "too large for a household file"};
}

// No link is followed and no pipe waited on: the open itself never blocks, and what it opened
// is read only when it is a regular file.
[[nodiscard]] IoError not_change_file() {
  return IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                 "not a Vantry change file"};
}

// Whether the file begins with `magic`; reads only that much.
[[nodiscard]] IoResult<bool> begins_with(int fd, std::string_view magic) {
  std::string head(magic.size(), '\0');
  std::size_t have = 0;
  while (have < head.size()) {
    const ssize_t got = ::read(fd, head.data() + have, head.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(os_error(errno));
  return have == head.size() && head == magic;
}

// `magic`, when given, is what the file must begin with: anything else is refused before the
// rest is read.
[[nodiscard]] IoResult<Bytes> read_whole(const fs::path& path, std::string_view magic = {}) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ELOOP) return std::unexpected(not_regular());
    return std::unexpected(os_error(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular());
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    return std::unexpected(too_large());
  }
  if (!magic.empty()) {
    auto begins = begins_with(file.get(), magic);
    if (!begins) return std::unexpected(std::move(begins).error());
    if (!*begins) return std::unexpected(not_change_file());
  }
  try {
    Bytes out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      if (got == 0) break;
      if (read_observer_fn != nullptr) {
        read_observer_fn(path, out.size(), static_cast<std::size_t>(got));
      }
      // A file still growing stops at the cap as well.
      if (out.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
        return std::unexpected(too_large());
      }
      out.insert(out.end(), chunk, chunk + got);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(os_error(ENOMEM));
  }
}

// The numbers of the entries of the device folder whose names `parse` reads, ascending.
template <class Parse>
[[nodiscard]] IoResult<std::vector<std::uint64_t>> numbers_named(const fs::path& folder,
                                                                 std::string_view device,
                                                                 Parse parse) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  std::vector<std::uint64_t> numbers;
  const auto entries = entries_of(*dir);
  if (!entries) return numbers;
  for (const auto& entry : *entries) {
    const auto name = name_of(entry);
    if (!name) continue;
    if (const auto number = parse(*name)) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

bool is_device_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxDeviceId) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

IoResult<fs::path> device_dir(const fs::path& folder, std::string_view device) {
  if (!is_device_id(device)) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::invalid_argument), "bad device id"});
  }
  return folder / kDevices / device;
}

std::string batch_file_name(std::uint64_t number) {
  return padded(number) + std::string(kFileEnd);
}

std::string snapshot_file_name(std::uint64_t number) {
  return std::string(kSnapshotStart) + padded(number) + std::string(kFileEnd);
}

std::optional<std::uint64_t> parse_batch_name(std::string_view name) {
  if (!name.ends_with(kFileEnd)) return std::nullopt;
  name.remove_suffix(kFileEnd.size());
  return number_of_digits(name);
}

std::optional<std::uint64_t> parse_snapshot_name(std::string_view name) {
  if (!name.starts_with(kSnapshotStart)) return std::nullopt;
  name.remove_prefix(kSnapshotStart.size());
  return parse_batch_name(name);
}

std::optional<std::uint64_t> snapshot_number_of_entry(const fs::directory_entry& entry) {
  const auto name = name_of(entry);
  if (!name) return std::nullopt;
  return parse_snapshot_name(*name);
}

std::vector<std::string> device_ids(const fs::path& folder) {
  std::vector<std::string> ids;
  const auto entries = entries_of(folder / kDevices);
  if (!entries) return ids;
  for (const auto& entry : *entries) {
    auto name = name_of(entry);
    if (!name || !is_device_id(*name)) continue;
    std::error_code error;
    if (!entry.is_directory(error) || error) continue;
    ids.push_back(std::move(*name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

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

IoResult<Bytes> read_regular_file(const fs::path& path) {
  return read_whole(path);
}

IoResult<Bytes> read_batch_file(const fs::path& folder, std::string_view device,
                                std::uint64_t number) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  return read_whole(*dir / batch_file_name(number), kChangeFileMagic);
}

IoResult<Bytes> read_snapshot_file(const fs::path& folder, std::string_view device,
                                   std::uint64_t number) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  return read_whole(*dir / snapshot_file_name(number), kChangeFileMagic);
}

IoResult<fs::path> write_batch_file(const fs::path& folder, std::string_view device,
                                    std::uint64_t number, std::span<const std::uint8_t> bytes) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto made = make_dirs(*dir); !made) return std::unexpected(std::move(made).error());
  const std::string name = batch_file_name(number);
  fs::path final_path = *dir / name;
  struct stat info {};
  if (::lstat(final_path.c_str(), &info) == 0) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::file_exists), "file number already used"});
  }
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
  auto numbers = batch_numbers(folder, device);
  if (!numbers) return std::unexpected(std::move(numbers).error());
  std::size_t removed = 0;
  for (const std::uint64_t number : *numbers) {
    if (number > limit) break;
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
  if (numbers->empty()) return std::nullopt;
  auto bytes = read_snapshot_file(folder, device, numbers->back());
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
  std::error_code error;
  fs::directory_iterator it(*dir, error);
  if (error) return std::unexpected(os_error(error));
  std::vector<fs::path> older;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::unexpected(os_error(error));
    const auto found = snapshot_number_of_entry(*it);
    if (found && *found < number) older.push_back(it->path());
  }
  if (error) return std::unexpected(os_error(error));
  for (const auto& path : older) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  }
  return {};
}

IoResult<Bytes> read_device_file(const fs::path& folder, std::string_view device,
                                 std::string_view name) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  return read_whole(*dir / name);
}

IoResult<void> write_device_file(const fs::path& folder, std::string_view device,
                                 std::string_view name, std::span<const std::uint8_t> bytes) {
  auto dir = device_dir(folder, device);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto made = make_dirs(*dir); !made) return made;
  return place_file(*dir, name, bytes, false);
}

namespace testing {

RenameFn set_rename(RenameFn rename) {
  const RenameFn previous = rename_fn;
  rename_fn = rename != nullptr ? rename : &::rename;
  return previous;
}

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
