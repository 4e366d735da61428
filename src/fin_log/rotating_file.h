#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fin_log {

// The current log file "{name}.log" and up to keep rotated files "{name}.{n}.log", 1 the
// newest. The size of the current file is tracked in memory, so writing a line asks the file
// system nothing; a rotation costs one delete, up to keep renames and one open.
class RotatingFile {
 public:
  // Creates the folder when missing and opens the current file for appending. A restarted
  // program continues the same file and counts what it already holds. keep is at least 1.
  [[nodiscard]] static std::expected<RotatingFile, std::error_code> open(
      std::filesystem::path folder, std::string name, std::uint64_t max_bytes, unsigned keep);

  RotatingFile(RotatingFile&& other) noexcept;
  RotatingFile& operator=(RotatingFile&& other) noexcept;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  ~RotatingFile();

  // Writes line and a line feed, rotating first when the line would take a non-empty file past
  // max_bytes. A failed rotation writes nothing; the next write tries it again.
  [[nodiscard]] std::expected<void, std::error_code> write_line(std::string_view line);

  // "{name}.log" for n = 0, else "{name}.{n}.log".
  [[nodiscard]] std::filesystem::path file_path(unsigned n) const;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] unsigned keep() const { return keep_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  RotatingFile(std::filesystem::path folder, std::string name, std::uint64_t max_bytes,
               unsigned keep, int fd, std::uint64_t size);

  [[nodiscard]] std::expected<void, std::error_code> rotate();

  std::filesystem::path folder_;
  std::string name_;
  std::uint64_t max_bytes_ = 0;
  unsigned keep_ = 1;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The last n lines of the current file and the rotated files before it, oldest first, joined
// with line feeds (no trailing one). Files that are missing or not UTF-8 text are skipped.
[[nodiscard]] std::string read_tail(const RotatingFile& file, std::uint64_t n);

}  // namespace fin_log
