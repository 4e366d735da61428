/*
 * Appends lines to a log file and, when the next one would pass the size limit, shifts the
 * numbered older files up by one and starts afresh. open finds the current size, write_line keeps
 * it up to date and calls rotate when needed, and read_tail gathers the last lines back across the
 * files. There is no locking here: callers on several threads must keep writes and tails apart, as
 * Logger does with its mutex.
 */
#include "fin_log/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "fin_core/text.h"

namespace fin_log {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::expected<int, std::error_code> open_for_append(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // O_APPEND keeps what earlier runs wrote and puts each write at the end. O_CLOEXEC keeps the
    // descriptor from programs this process starts.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Text that isn't valid UTF-8 counts as unreadable, so read_tail passes over the whole file.
  if (in.bad() || !fin_core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Lines at line feeds; a carriage return before a line feed is dropped, and a final line feed
// ends the last line rather than starting an empty one.
std::deque<std::string> split_lines(std::string_view text) {
  // "a\r\n\nb" gives "a", an empty line and "b". A carriage return at the very end, with no line
  // feed after it, stays.
  std::deque<std::string> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

RotatingFile::RotatingFile(std::filesystem::path folder, std::string name, std::uint64_t max_bytes,
                           unsigned keep, int fd, std::uint64_t size)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      max_bytes_(max_bytes),
      keep_(keep),
      fd_(fd),
      size_(size) {}

// The source is left with -1, so its destructor doesn't close the descriptor that now belongs to
// this object.
RotatingFile::RotatingFile(RotatingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      max_bytes_(other.max_bytes_),
      keep_(other.keep_),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

RotatingFile& RotatingFile::operator=(RotatingFile&& other) noexcept {
  // Without this check, assigning an object to itself would close its own open file.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    max_bytes_ = other.max_bytes_;
    keep_ = other.keep_;
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RotatingFile, std::error_code> RotatingFile::open(std::filesystem::path folder,
                                                                std::string name,
                                                                std::uint64_t max_bytes,
                                                                unsigned keep) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error);
  // A keep of 0 becomes 1, because rotate would otherwise unlink file_path(0), the current log, as
  // the oldest. From here the object owns the descriptor, so an early return closes it.
  RotatingFile file(std::move(folder), std::move(name), max_bytes, keep == 0 ? 1 : keep, -1, 0);
  auto fd = open_for_append(file.file_path(0));
  if (!fd) return std::unexpected(fd.error());
  file.fd_ = *fd;
  struct stat status {};
  if (::fstat(file.fd_, &status) != 0) return std::unexpected(last_error());
  // Bytes left by earlier runs count towards the limit.
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  return file;
}

std::filesystem::path RotatingFile::file_path(unsigned n) const {
  if (n == 0) return folder_ / fmt::format("{}.log", name_);
  return folder_ / fmt::format("{}.{}.log", name_, n);
}

std::expected<void, std::error_code> RotatingFile::rotate() {
  // The oldest file goes first; when it is not there, there is nothing to make room for.
  (void)::unlink(file_path(keep_).c_str());
  // Highest number first, so no file is overwritten before it has moved on: with keep 3 the moves
  // are 2 to 3, 1 to 2, then the current file to 1. Gaps are skipped. If a rename fails, fd_ and
  // size_ stay as they were and the next write tries again.
  for (unsigned n = keep_; n >= 1; --n) {
    const std::filesystem::path source = file_path(n - 1);
    std::error_code error;
    if (!std::filesystem::exists(source, error)) continue;
    std::filesystem::rename(source, file_path(n), error);
    if (error) return std::unexpected(error);
  }
  // The new file is opened before the old one is closed, so a failure here still leaves fd_ valid.
  auto fd = open_for_append(file_path(0));
  if (!fd) return std::unexpected(fd.error());
  if (fd_ >= 0) ::close(fd_);
  fd_ = *fd;
  size_ = 0;
  return {};
}

std::expected<void, std::error_code> RotatingFile::write_line(std::string_view line) {
  const std::uint64_t needed = line.size() + 1;
  // A line that fills the file exactly to max_bytes_ still fits. An empty file takes a line of any
  // length, since rotating wouldn't make more room.
  if (size_ > 0 && size_ + needed > max_bytes_) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }
  const std::string text = fmt::format("{}\n", line);
  std::string_view rest = text;
  // write may take only part of the text, so the loop goes on with the rest; an interrupted call
  // is repeated.
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  size_ += needed;
  return {};
}

std::string read_tail(const RotatingFile& file, std::uint64_t n) {
  std::deque<std::string> collected;
  // Goes from the newest file to older ones and stops once n lines are there, putting each older
  // file's lines in front. For n = 5, with 3 lines in the current file and 4 in the one before, 7
  // are collected and the oldest 2 dropped. With n = 0 no file is read.
  for (unsigned i = 0; i <= file.keep() && collected.size() < n; ++i) {
    const std::optional<std::string> text = read_text_file(file.file_path(i));
    if (!text) continue;
    std::deque<std::string> lines = split_lines(*text);
    collected.insert(collected.begin(), std::make_move_iterator(lines.begin()),
                     std::make_move_iterator(lines.end()));
  }
  while (collected.size() > n) collected.pop_front();
  // Line feeds go between lines only, so the result has none at its end.
  std::string out;
  bool first = true;
  for (const std::string& line : collected) {
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

}  // namespace fin_log
