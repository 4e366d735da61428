#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Finding where one document ends and the next begins inside a PDF that holds several, and
// copying a run of pages out into a PDF of its own. Pure functions.
namespace fin_ingest::split {

// Pages start + 1 to end: 0-based, end excluded.
struct PageRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const PageRange&) const = default;
};

// One text per page, in the statements' printed layout; empty when the file can't be read.
[[nodiscard]] std::vector<std::string> page_texts(std::span<const std::uint8_t> bytes);

// The page number N of the text's first qualifying "page N of", "pg. N/" or "pg N of" mark.
[[nodiscard]] std::optional<std::uint32_t> page_mark(std::string_view text);

// The documents' page ranges, covering every page once, in page order.
[[nodiscard]] std::vector<PageRange> find_documents(const std::vector<std::string>& texts);

// A new PDF of the range's pages, or the message for the user; a fault inside reads "That PDF
// couldn't be read."
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> extract_pages(
    std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end);

// The copy behind extract_pages, without its fence.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> copy_pages(
    std::span<const std::uint8_t> bytes, PageRange range);

}  // namespace fin_ingest::split
