#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class QPDF;
class QPDFObjectHandle;

// The pictures of scanned PDF pages, taken out for text recognition without rendering: JPEG
// streams as stored, fax images wrapped in a TIFF file, deflated pixels re-packed as PNG. Every
// other image is left out. Pure functions; nothing is reported or logged.
namespace fin_ingest::scan {

// One complete JPEG, TIFF or PNG file; the recognizer goes by its signature.
using Picture = std::vector<std::uint8_t>;

enum class ColorKind { Gray, Rgb, Indexed, Other };

// One entry per page in page order, each the page's pictures in the order of their resource
// names. Empty when the file can't be loaded or anything inside fails, pages done included.
[[nodiscard]] std::vector<std::vector<Picture>> pdf_page_images(
    std::span<const std::uint8_t> bytes);

// The pictures of every page as one list, page after page.
[[nodiscard]] std::vector<Picture> all_images(std::span<const std::uint8_t> bytes);

// The work of pdf_page_images without its fence: the object model's faults escape.
[[nodiscard]] std::vector<std::vector<Picture>> decode_page_images(
    std::span<const std::uint8_t> bytes);

// Inflates a zlib stream, never producing more than limit + 1 bytes; nothing when the output
// is longer than the limit or the stream is corrupt or cut short.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> inflate_limited(
    std::span<const std::uint8_t> data, std::size_t limit);

// Appends one PNG chunk: length, the 4-byte type, the data and the CRC-32 of type and data.
void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                     std::span<const std::uint8_t> data);

// An indirect reference followed to its object (nothing when it names none); any other object
// as it is.
[[nodiscard]] std::optional<QPDFObjectHandle> resolve(QPDF& document,
                                                      const QPDFObjectHandle& object);

// 2^bits RGB entries from white down to black.
[[nodiscard]] std::vector<std::uint8_t> inverted_gray_palette(int bits);

// Each grey entry written three times.
[[nodiscard]] std::vector<std::uint8_t> gray_to_rgb_palette(std::span<const std::uint8_t> lookup);

}  // namespace fin_ingest::scan
