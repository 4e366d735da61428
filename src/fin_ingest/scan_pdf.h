#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Binding the JPEG pictures of one scan into one PDF file, a picture per page, each shown over
// its whole page at the resolution its JFIF header states. The pictures are embedded as they
// are, never decoded. Pure functions.
namespace fin_ingest::scan_pdf {

struct JpegInfo {
  std::uint16_t width = 0;   // pixels, 1 to 65535
  std::uint16_t height = 0;  // likewise
  std::uint8_t components = 0;

  bool operator==(const JpegInfo&) const = default;
};

inline constexpr std::size_t kMaxScanPages = 200;

// The frame header of a JPEG file; nothing when it isn't one or is cut off before it.
[[nodiscard]] std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> bytes);

// The PDF (version 1.5) of the pages, or the message for the user.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> jpegs_to_pdf(
    const std::vector<std::vector<std::uint8_t>>& pages);

}  // namespace fin_ingest::scan_pdf
