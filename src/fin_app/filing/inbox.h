#pragma once

// Filing in batches: what one pass over the Inbox gives, and the list steps of the batch filer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/filing/filing.h"

namespace fin_app {

class TextRecognizer;

// One pass over the Inbox: what was filed, in filing order; each file that failed with its
// message; and whether files were left waiting past the pass's limit.
struct InboxScanResult {
  std::vector<FiledDocument> filed{};
  std::vector<std::pair<std::string, std::string>> failed{};
  bool more = false;

  bool operator==(const InboxScanResult&) const = default;
};

// The most files one Inbox pass handles; the rest wait for the next pass.
inline constexpr std::size_t kInboxFilesPerPass = 20;
// How long a file must have stood unchanged before the regular Inbox pass takes it, in seconds.
inline constexpr std::uint64_t kInboxMinimumAgeSeconds = 5;

// The files directly in the folder the Inbox pass takes: regular files (a link to one counts)
// with one of the Inbox's extensions in any case, a name not starting with "." or "~", and,
// with a minimum age above 0, modified at least that many whole seconds before `now_unix`.
// An unreadable folder gives the system's error text.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> inbox_files(
    const std::filesystem::path& folder, std::uint64_t minimum_age_seconds, std::int64_t now_unix);
// The same tests with the caller's extensions (lower case).
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> folder_files(
    const std::filesystem::path& folder, std::span<const std::string_view> extensions,
    std::uint64_t minimum_age_seconds, std::int64_t now_unix);
// Ascending by path, compared as bytes.
void order_folder_paths(std::vector<std::filesystem::path>& paths);
// The whole file, or the system's error text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path);
// Grows the texts with empty ones so every page that carries pictures has a slot.
void pad_page_texts(std::vector<std::string>& texts, std::size_t image_pages);
// The texts of the pictures the recognizer reads, in order; failed pictures are left out.
[[nodiscard]] std::vector<std::string> recognise_images(
    std::span<const std::vector<std::uint8_t>> images, const TextRecognizer& recognizer);
// Owned copies of the scanned pages, in page order.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> copy_scanned_pages(
    std::span<const std::vector<std::uint8_t>* const> pages);
// "Scan {stamp}" of the stamp's first 20 ASCII letters, digits, spaces and "-", trimmed; "Scan"
// when none is left.
[[nodiscard]] std::string scan_base_name(std::string_view stamp);

}  // namespace fin_app
