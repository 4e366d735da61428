#include "plover_backup/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "fin_core/text.h"

namespace plover_backup {
namespace {

namespace fs = std::filesystem;
using fin_core::LocalDateTime;

constexpr std::string_view kInfix = "-backup-";
constexpr std::size_t kTimeLength = 17;  // "%Y-%m-%d-%H%M%S"
// What an unencrypted database file begins with; an encrypted one begins with random bytes.
constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// Deletes a file (never a folder), ignoring failure; true when it is gone now.
bool remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned> digits_value(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

// "%Y-%m-%d-%H%M%S" with a four-digit year, exactly.
std::optional<LocalDateTime> parse_name_time(std::string_view s) {
  if (s.size() != kTimeLength || s[4] != '-' || s[7] != '-' || s[10] != '-') return std::nullopt;
  const auto y = digits_value(s.substr(0, 4));
  const auto mo = digits_value(s.substr(5, 2));
  const auto d = digits_value(s.substr(8, 2));
  const auto h = digits_value(s.substr(11, 2));
  const auto mi = digits_value(s.substr(13, 2));
  const auto sec = digits_value(s.substr(15, 2));
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  const fin_core::Day date{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*mo),
                           std::chrono::day(*d)};
  return fin_core::local_date_time(date, *h, *mi, *sec);
}

// Whether the copy begins like an unencrypted database; the error text when it can't be read.
std::expected<bool, std::string> starts_plain(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::array<char, kPlainHeader.size()> head{};
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(errno_text(code));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return filled == head.size() && std::string_view(head.data(), head.size()) == kPlainHeader;
}

// Moves the file to a name at which nothing exists, never replacing what appeared meanwhile.
std::expected<void, std::string> move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int code = errno;
  if (code != EINVAL) return std::unexpected(errno_text(code));
  // File systems without the no-replace move (NFS among them): a hard link also refuses an
  // existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  (void)remove_file(from);
  return {};
}

}  // namespace

Naming::Naming(std::string prefix, std::string_view extension) : prefix_(std::move(prefix)) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  extension_ = std::string(extension);
}

std::string Naming::file_name(const LocalDateTime& start, std::uint64_t n) const {
  const std::string time =
      fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", static_cast<int>(start.date.year()),
                  static_cast<unsigned>(start.date.month()),
                  static_cast<unsigned>(start.date.day()), start.hour, start.minute, start.second);
  if (n >= 2) return fmt::format("{}-backup-{}-{}.{}", prefix_, time, n, extension_);
  return fmt::format("{}-backup-{}.{}", prefix_, time, extension_);
}

std::optional<LocalDateTime> Naming::parse_file_name(std::string_view name) const {
  const std::string head = prefix_ + std::string(kInfix);
  const std::string tail = "." + extension_;
  if (name.size() < head.size() + kTimeLength + tail.size() || !name.starts_with(head) ||
      !name.ends_with(tail)) {
    return std::nullopt;
  }
  const std::string_view middle = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (middle.size() > kTimeLength &&
      (middle[kTimeLength] != '-' || !all_digits(middle.substr(kTimeLength + 1)))) {
    return std::nullopt;
  }
  return parse_name_time(middle.substr(0, kTimeLength));
}

std::uint32_t name_counter(std::string_view name) {
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash < 6) return 1;
  std::string_view part = stem.substr(dash + 1);
  if (part.empty() || part.size() > 5) return 1;
  if (part.front() == '+') part.remove_prefix(1);
  const auto value = digits_value(part);
  return value ? static_cast<std::uint32_t>(*value) : 1;
}

std::string path_text(const fs::path& path) {
  return fin_core::text::to_valid_utf8(path.native());
}

std::expected<PendingBackup, std::string> begin_backup(const fs::path& folder, const Naming& naming,
                                                       const LocalDateTime& start) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Couldn't open the backup folder {}: {}", path_text(folder), ec.message()));
  }
  std::string name;
  fs::path final_path;
  for (std::uint64_t n = 1;; ++n) {
    name = naming.file_name(start, n);
    final_path = folder / name;
    std::error_code ignored;
    // An entry that cannot even be looked at counts as free; the move refuses it if it is there.
    if (!fs::exists(fs::symlink_status(final_path, ignored))) break;
  }
  fs::path partial_path = folder / fmt::format(".{}.partial", name);
  (void)remove_file(partial_path);
  return PendingBackup{folder, naming, std::move(final_path), std::move(partial_path)};
}

std::expected<WrittenBackup, std::string> finish_backup(const PendingBackup& pending,
                                                        std::expected<void, std::string> copy,
                                                        std::uint32_t keep) {
  auto fail = [&](std::string message) -> std::expected<WrittenBackup, std::string> {
    (void)remove_file(pending.partial_path);
    return std::unexpected(std::move(message));
  };
  if (!copy) return fail(std::move(copy).error());

  struct stat info {};
  if (::stat(pending.partial_path.c_str(), &info) != 0) {
    return fail(fmt::format("The backup wasn't written: {}", errno_text(errno)));
  }
  if (info.st_size == 0) return fail("The backup came out empty.");
  // The engine is asked for an encrypted copy; should it ever write one in the clear, no file
  // holding the books unencrypted may stay behind.
  const auto plain = starts_plain(pending.partial_path);
  if (!plain) return fail(fmt::format("The backup wasn't written: {}", plain.error()));
  if (*plain) return fail("The backup wasn't written: the copy was not encrypted");
  if (auto moved = move_without_replacing(pending.partial_path, pending.final_path); !moved) {
    return fail(fmt::format("Couldn't save the backup: {}", moved.error()));
  }

  WrittenBackup written{pending.final_path, {}, static_cast<std::uint64_t>(info.st_size)};
  std::vector<BackupFile> listed = list_backups(pending.folder, pending.naming);
  // The copy just made always stays, even when another backup's name carries a later time (the
  // clock was put back, or the time zone changed).
  const auto mine = std::find_if(listed.begin(), listed.end(),
                                 [&](const BackupFile& f) { return f.path == pending.final_path; });
  if (mine != listed.end()) std::rotate(listed.begin(), mine, mine + 1);
  written.removed = prune(listed, std::max(keep, 1u));
  return written;
}

std::vector<BackupFile> list_backups(const fs::path& folder, const Naming& naming) {
  std::vector<BackupFile> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().native();
    if (!fin_core::text::is_valid_utf8(name)) continue;
    const auto taken = naming.parse_file_name(name);
    if (!taken) continue;
    // Only regular files: a folder or a link named like a backup is neither listed nor pruned.
    std::error_code entry_ec;
    if (entry.symlink_status(entry_ec).type() != fs::file_type::regular) continue;
    const std::uintmax_t bytes = entry.file_size(entry_ec);
    if (entry_ec) continue;
    found.push_back(BackupFile{entry.path(), std::move(name), *taken, bytes});
  }
  std::stable_sort(found.begin(), found.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.taken != b.taken) return a.taken > b.taken;
    return name_counter(a.name) > name_counter(b.name);
  });
  return found;
}

std::vector<fs::path> prune(const std::vector<BackupFile>& newest_first, std::uint32_t keep) {
  std::vector<fs::path> removed;
  for (std::size_t i = keep; i < newest_first.size(); ++i) {
    if (remove_file(newest_first[i].path)) removed.push_back(newest_first[i].path);
  }
  return removed;
}

}  // namespace plover_backup
