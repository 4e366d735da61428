#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fin_ingest/pdf_helper.h"

// PDF files for tests, written here rather than taken from anywhere: pages of text in the base
// font Helvetica, one text line per string, each drawn by its own Tj, with a correct cross
// reference table.
namespace fin_ingest::testing {

inline std::string pdf_string_literal(std::string_view text) {
  std::string out = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// One page per element, its lines from the top.
inline std::vector<std::uint8_t> text_pdf_pages(
    const std::vector<std::vector<std::string>>& pages) {
  const std::size_t n = pages.size();
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
        "<< /F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    std::string content = "BT /F1 10 Tf 12 TL 40 750 Td\n";
    for (const std::string& line : pages[i]) content += pdf_string_literal(line) + " Tj T*\n";
    content += "ET\n";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

inline std::vector<std::uint8_t> text_pdf(const std::vector<std::string>& lines) {
  return text_pdf_pages({lines});
}

// A damaged PDF that keeps a reader rebuilding its cross-reference table: a catalog, then
// `trailers` unterminated trailer dictionaries, then a startxref pointing nowhere. About 80 KB
// at the default, which costs the PDF libraries well over a minute of CPU time.
inline std::vector<std::uint8_t> trailer_bomb_pdf(std::size_t trailers = 2600) {
  std::string out = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  for (std::size_t i = 0; i < trailers; ++i) out += "trailer\n<< /Size 3 /Root 1 0 R\n";
  out += "startxref\n999999\n%%EOF\n";
  return {out.begin(), out.end()};
}

// Shortens the PDF helper's CPU limit for one test, so that a damaged file is refused in
// about a second. A refused file stays refused for the rest of the run, so a test that needs
// a fresh refusal gives the bomb a trailer count of its own.
class ShortPdfLimits {
 public:
  explicit ShortPdfLimits(unsigned cpu_seconds = 1) : saved_(pdf_helper::limits()) {
    pdf_helper::Limits limits = saved_;
    limits.cpu_seconds = cpu_seconds;
    pdf_helper::set_limits(limits);
  }
  ShortPdfLimits(const ShortPdfLimits&) = delete;
  ShortPdfLimits& operator=(const ShortPdfLimits&) = delete;
  ~ShortPdfLimits() { pdf_helper::set_limits(saved_); }

 private:
  pdf_helper::Limits saved_;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace fin_ingest::testing
