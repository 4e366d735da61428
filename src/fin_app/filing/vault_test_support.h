#pragma once

// For the tests of the vault and of filing: a large file's bytes without their memory, a
// picture's first bytes, a text recognizer that answers with a fixed text, and files dated for
// the folder passes.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/filing/library.h"
#include "fin_core/test_folder.h"

namespace fin_app::test_support {

// A sparse file of zeros mapped read-only: 25 MiB without writing or holding 25 MiB. bytes() is
// empty when the file could not be made or mapped.
class SparseBytes {
 public:
  explicit SparseBytes(std::size_t size) : size_(size) {
    const auto path = folder_ / "sparse";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
      void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) mapped_ = mapped;
    }
    ::close(fd);
  }
  ~SparseBytes() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
  }
  SparseBytes(const SparseBytes&) = delete;
  SparseBytes& operator=(const SparseBytes&) = delete;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    if (mapped_ == nullptr) return {};
    return {static_cast<const std::uint8_t*>(mapped_), size_};
  }

 private:
  fin_core::testing::TestFolder folder_;
  std::size_t size_ = 0;
  void* mapped_ = nullptr;
};

// Sets the file's modification time `seconds` before now (negative: in the future).
inline void age(const std::filesystem::path& path, std::int64_t seconds) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the file and dates it `aged` seconds back, old enough for the folder passes.
inline void put_file(const std::filesystem::path& path, std::string_view content,
                     std::int64_t aged = 60) {
  std::ofstream(path, std::ios::binary) << content;
  age(path, aged);
}

// A JPEG frame header with nothing to decode: enough to count as a picture or a scanned page.
inline std::vector<std::uint8_t> tiny_jpeg(std::uint8_t mark = 0) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22,
          0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x02, mark, 0xFF, 0xD9};
}

// Answers every picture with one text, or fails when it has none; keeps what it was given.
class FakeRecognizer : public TextRecognizer {
 public:
  explicit FakeRecognizer(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::expected<std::string, std::string> recognize(
      std::span<const std::uint8_t> image) const override {
    seen.emplace_back(image.begin(), image.end());
    if (!answer_) return std::unexpected(std::string("Text recognition stopped unexpectedly."));
    return *answer_;
  }
  mutable std::vector<std::vector<std::uint8_t>> seen;

 private:
  std::optional<std::string> answer_;
};

}  // namespace fin_app::test_support
