/*
 * Wraps JPEG files into a PDF, one per page, by writing the PDF objects as text around the
 * untouched image bytes. jpegs_to_pdf first checks each page with jpeg_info, then sizes the page
 * from pixels and resolution, and feeds a Writer that notes where each object starts. Page n uses
 * objects 3n - 1 (image), 3n (drawing commands) and 3n + 1 (page), between the page tree as object
 * 1 and the catalog at the end. The cross-reference table can be written only after them, as it
 * lists their offsets.
 */
#include "fin_ingest/scan_pdf.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cstdio>

namespace fin_ingest::scan_pdf {
namespace {

constexpr float kDefaultDpi = 150.0f;

// Doesn't check the range: the caller must make sure that at + 1 lies within the bytes.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// 0xC4, 0xC8 and 0xCC lie in the same range but don't start a frame, so a plain range test would
// misread a Huffman table as the picture's size.
bool is_frame_marker(std::uint8_t marker) {
  switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
      return true;
    default:
      return false;
  }
}

// Dots per inch from a JFIF header; 150 for anything else or outside 100 to 1200.
float resolution(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0};
  if (bytes.size() < 18 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF ||
      bytes[3] != 0xE0 || !std::equal(std::begin(kJfif), std::end(kJfif), bytes.begin() + 6)) {
    return kDefaultDpi;
  }
  const std::uint8_t unit = bytes[13];
  // The horizontal density serves for both directions.
  const auto density = static_cast<float>(be16(bytes, 14));
  float dpi = kDefaultDpi;
  if (unit == 1) dpi = density;
  // Unit 2 counts dots per centimetre: 118 becomes about 299.7 per inch.
  if (unit == 2) dpi = density * 2.54f;
  if (dpi < 100.0f || dpi > 1200.0f) dpi = kDefaultDpi;
  return dpi;
}

// A real in plain decimal, never with an exponent: the shortest digits that read back as the
// same 32-bit float.
std::string real(float value) {
  // PDF has no exponent notation for numbers. Page sizes here run from 0.06 (1 pixel at 1200) to
  // 47185.2 (65535 at 100), so 64 characters are plenty.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

const char* colour_space(std::uint8_t components) {
  if (components == 1) return "/DeviceGray";
  if (components == 4) return "/DeviceCMYK";
  return "/DeviceRGB";
}

// Collects the file in out and the start of each object in offsets. Numbers begin at 1 and may
// leave no gap, since a skipped one would be listed with offset 0.
struct Writer {
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;  // of objects 1, 2, ...

  void object(std::size_t number, const std::string& body) {
    if (offsets.size() < number) offsets.resize(number);
    // Must be taken before the object's text is appended.
    offsets[number - 1] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  }

  void stream(std::size_t number, const std::string& dict_entries,
              std::span<const std::uint8_t> content) {
    if (offsets.size() < number) offsets.resize(number);
    offsets[number - 1] = out.size();
    // The length covers the content alone, not the line break in front of endstream.
    out +=
        fmt::format("{} 0 obj\n<<{} /Length {} >>\nstream\n", number, dict_entries, content.size());
    out.append(content.begin(), content.end());
    out += "\nendstream\nendobj\n";
  }

  std::vector<std::uint8_t> finish(std::size_t root) {
    const std::size_t xref = out.size();
    // The extra entry is number 0, the head of the free list that the format demands.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    // Entries must be exactly 20 bytes long, which is why a space stands before the line break.
    for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                       offsets.size() + 1, root, xref);
    return {out.begin(), out.end()};
  }
};

}  // namespace

std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> bytes) {
  // Six bytes make the loop's first reads valid, as it starts at 2 and needs 4 more.
  if (bytes.size() < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (true) {
    // The position plus 4 stays within the bytes, so i and i + 1 are readable here.
    if (bytes[i] != 0xFF) {
      i += 1;
    } else {
      const std::uint8_t marker = bytes[i + 1];
      // A marker may be preceded by any number of 0xFF fill bytes, so only one is skipped.
      if (marker == 0xFF) {
        i += 1;
      } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
        i += 2;
      } else if (is_frame_marker(marker)) {
        // The last byte read below is at i + 9.
        if (i + 10 > bytes.size()) return std::nullopt;
        JpegInfo info{
            .width = be16(bytes, i + 7), .height = be16(bytes, i + 5), .components = bytes[i + 9]};
        if (info.width == 0 || info.height == 0) return std::nullopt;
        return info;
      } else {
        // The length includes its own two bytes but not the marker: a stored 16 moves 18 ahead.
        // Even a stored 0 moves on by 2, so the loop always ends.
        i += 2 + std::size_t{be16(bytes, i + 2)};
      }
    }
    if (i + 4 > bytes.size()) return std::nullopt;
  }
}

std::expected<std::vector<std::uint8_t>, std::string> jpegs_to_pdf(
    const std::vector<std::vector<std::uint8_t>>& pages) {
  if (pages.empty()) return std::unexpected(std::string("Take at least one page."));
  if (pages.size() > kMaxScanPages) {
    return std::unexpected(fmt::format("A scan can have at most {} pages.", kMaxScanPages));
  }
  std::vector<JpegInfo> infos;
  infos.reserve(pages.size());
  // Every page is checked before any output is built; n counts from 1 because it appears in the
  // message.
  for (std::size_t n = 1; n <= pages.size(); ++n) {
    const auto info = jpeg_info(pages[n - 1]);
    if (!info) return std::unexpected(fmt::format("Page {} isn't a JPEG picture.", n));
    infos.push_back(*info);
  }

  // Every page's number is known ahead, so the objects go out in number order.
  std::string kids;
  for (std::size_t n = 1; n <= pages.size(); ++n) {
    if (n > 1) kids += ' ';
    kids += fmt::format("{} 0 R", 3 * n + 1);
  }
  Writer writer;
  writer.object(1, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (std::size_t n = 1; n <= pages.size(); ++n) {
    const JpegInfo& info = infos[n - 1];
    const float dpi = resolution(pages[n - 1]);
    // PDF units are 1/72 inch: 1275 pixels at 150 dots per inch give 612, or 8.5 inches.
    const std::string w = real(static_cast<float>(info.width) * 72.0f / dpi);
    const std::string h = real(static_cast<float>(info.height) * 72.0f / dpi);
    writer.stream(3 * n - 1,
                  fmt::format(" /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                              "{} /BitsPerComponent 8 /Filter /DCTDecode",
                              info.width, info.height, colour_space(info.components)),
                  pages[n - 1]);
    // An image is drawn into a square of side 1, so the matrix stretches it to the page's width
    // and height.
    const std::string content = fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ", w, h);
    writer.stream(3 * n, "",
                  std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    writer.object(3 * n + 1,
                  fmt::format("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 {} {}] /Contents {} "
                              "0 R /Resources << /XObject << /Im0 {} 0 R >> >> >>",
                              w, h, 3 * n, 3 * n - 1));
  }
  // The number after the last page object: for 2 pages that one is 7 and the catalog 8.
  const std::size_t catalog = 3 * pages.size() + 2;
  writer.object(catalog, "<< /Type /Catalog /Pages 1 0 R >>");
  return writer.finish(catalog);
}

}  // namespace fin_ingest::scan_pdf
