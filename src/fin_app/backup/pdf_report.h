#pragma once

// The page's reports as PDF files: a title, a subtitle and blocks (headings, paragraphs, large
// lines, notes and tables of formatted text) laid out on US Letter pages in the two standard
// Helvetica faces, with a footer of the title and "Page k of m" on every page. Layout is done
// here, in single precision as the page's own preview does; the PDF object model writes it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fin_ingest/pdf_write.h"

namespace fin_json {
class Value;
}

namespace fin_app::pdf_report {

struct Heading {
  std::string text;
  bool operator==(const Heading&) const = default;
};
struct Paragraph {
  std::string text;
  bool operator==(const Paragraph&) const = default;
};
struct Big {
  std::string text;
  bool operator==(const Big&) const = default;
};
struct Note {
  std::string text;
  bool operator==(const Note&) const = default;
};
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // any number of cells each
  bool operator==(const Table&) const = default;
};

struct Block : std::variant<Heading, Paragraph, Big, Note, Table> {
  using variant::variant;
  // One element of `blocks`, tagged by its key "type".
  [[nodiscard]] static std::expected<Block, std::string> from_ipc_value(
      const fin_json::Value& value);
};

struct PdfDoc {
  std::string title;
  std::string subtitle;  // may be empty
  std::vector<Block> blocks;
  bool operator==(const PdfDoc&) const = default;

  [[nodiscard]] static std::expected<PdfDoc, std::string> from_ipc_value(
      const fin_json::Value& value);
  [[nodiscard]] static std::expected<PdfDoc, std::string> from_ipc_array(
      const fin_json::Value& value);
};

inline constexpr std::size_t kMaxBlocks = 2000;
inline constexpr std::size_t kMaxTableRows = 5000;

// The text's Windows-1252 bytes, one per character ("?" for what the code page lacks).
[[nodiscard]] std::string to_win_ansi(std::string_view text);
// The width in points of the text's Windows-1252 bytes in Helvetica; bold is 5% wider.
[[nodiscard]] float text_width(std::string_view text, float size, bool bold);
// The lines of the text at the size and face within the width: a line per line feed, words
// joined by one space while they fit, a word wider than the width alone and unbroken.
[[nodiscard]] std::vector<std::string> wrap_text(std::string_view text, float size, bool bold,
                                                 float max_width);
// The text, cut to fit the width with "…" when it is wider.
[[nodiscard]] std::string fit_text(std::string_view text, float size, bool bold,
                                   float max_width);

using fin_ingest::pdf_write::Operation;
using fin_ingest::pdf_write::PageContent;

// The layout state: the pages' content operations and the current baseline.
class PageBuilder {
 public:
  static constexpr float kTop = 738;
  static constexpr float kBottom = 72;
  static constexpr float kLeft = 54;
  static constexpr float kRight = 558;
  static constexpr float kWidth = 504;

  PageBuilder() { new_page(); }
  explicit PageBuilder(float y) : pages_(1), y_(y) {}

  void new_page();
  // The wrapped lines, each 1.4 times the size high, starting a page where one does not fit.
  void text_block(std::string_view text, float size, bool bold, bool grey, float space_after);
  // One line at x and the builder's baseline.
  void text_line(float x, std::string_view text, float size, bool bold, bool grey);
  void rule(float y);

  [[nodiscard]] float y() const { return y_; }
  void set_y(float y) { y_ = y; }
  void lower(float by) { y_ -= by; }
  [[nodiscard]] std::vector<PageContent>& pages() { return pages_; }
  [[nodiscard]] const std::vector<PageContent>& pages() const { return pages_; }

 private:
  std::vector<PageContent> pages_;
  float y_ = kTop;
};

// A table's columns fitted to the text width.
struct TableLayout {
  static constexpr float kSize = 9.5F;
  static constexpr float kGap = 10;
  std::vector<float> widths;

  [[nodiscard]] static TableLayout of(const Table& table);
  void draw_row(PageBuilder& builder, const std::vector<std::string>& cells, bool bold,
                bool grey) const;
};

// The laid-out pages of the report, footers included; the reason when it is too long.
[[nodiscard]] std::expected<std::vector<PageContent>, std::string> lay_out(const PdfDoc& doc);
// The finished PDF file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> write_pdf(const PdfDoc& doc);
// Writes the PDF into the folder under the cleaned stem (never replacing a file); its path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_pdf_report(
    const std::filesystem::path& folder, std::string_view stem, const PdfDoc& doc);

}  // namespace fin_app::pdf_report
