/*
 * Turns a PdfDoc into page operations, then PDF bytes, then a saved file; save_pdf_report calls
 * write_pdf, which calls lay_out, and a refusal at any step comes back as its text. One
 * PageBuilder carries the state through all blocks: y falls as text is drawn, and lines and table
 * rows check for room before drawing. Measuring and drawing both go through to_win_ansi, so a line
 * is measured as the bytes it is drawn with. Footers are added last, once the page count is known.
 */
#include "fin_app/backup/pdf_report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "fin_app/backup/pdf_report_json.h"
#include "fin_app/backup/report_files.h"
#include "fin_core/text.h"

namespace fin_app::pdf_report {
namespace {

using fin_ingest::pdf_write::Operand;

constexpr float kDark = 0.13F;
constexpr float kGrey = 0.4F;
constexpr float kRuleGrey = 0.85F;
constexpr std::string_view kEllipsis = "\u2026";

// The regular Helvetica widths of bytes 32 to 126 (1/1000 of the size); 39 and 96 draw the
// quotesingle and grave glyphs under WinAnsiEncoding and take their widths.
constexpr std::array<std::uint16_t, 95> kHelvetica = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80-95
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96-111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // 112-126
};

unsigned byte_width(unsigned char byte) {
  if (byte >= 32 && byte <= 126) return kHelvetica[byte - 32];
  if (byte == 0x85 || byte == 0x97) return 1000;
  return 556;
}

char win_ansi_byte(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  switch (c) {
    // Table cells and the footer title are not wrapped, so a line feed in them gets this far and
    // becomes a space to keep them on one line.
    case U'\t':
    case U'\n':
    case U'\r':
      return ' ';
    case U'\u2013':
      return '\x96';
    case U'\u2014':
      return '\x97';
    case U'\u2018':
      return '\x91';
    case U'\u2019':
      return '\x92';
    case U'\u201A':
      return '\x82';
    case U'\u201C':
      return '\x93';
    case U'\u201D':
      return '\x94';
    case U'\u201E':
      return '\x84';
    case U'\u2022':
      return '\x95';
    case U'\u2026':
      return '\x85';
    case U'\u20AC':
      return '\x80';
    // The code page has no minus sign; the hyphen keeps a negative amount from starting with "?".
    case U'\u2212':
      return '-';
    default:
      return '?';
  }
}

// The text without its last character (a whole UTF-8 sequence).
void drop_last_character(std::string& text) {
  // Steps back over UTF-8 continuation bytes to the lead byte, so "é" loses both its bytes. At
  // least one byte goes even from malformed text, which lets the loop in fit_text end.
  if (text.empty()) return;
  std::size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

std::string trimmed(std::string_view text) { return std::string(fin_core::text::trim(text)); }

void table_block(PageBuilder& b, const Table& table) {
  const TableLayout layout = TableLayout::of(table);
  // Empty only when there are no columns and no row has a cell; such a table takes no space at
  // all.
  if (layout.widths.empty()) return;
  auto header = [&] {
    layout.draw_row(b, table.columns, true, true);
    b.lower(4.275F);
    b.rule(b.y());
  };
  // The header with its rule (12.35 + 4.275) and one row (16.15) need 32.775 points, so 38 keeps a
  // header from standing alone at the foot of a page.
  if (b.y() - 38 < PageBuilder::kBottom) b.new_page();
  b.lower(12.35F);
  header();
  for (const auto& row : table.rows) {
    // A row moves y by 16.15 but is let in with 15.2 left, so y may end 0.95 below kBottom; the
    // row's baseline is still at 74.375 or higher.
    if (b.y() - 15.2F < PageBuilder::kBottom) {
      // The header comes back at the top of every page the table runs onto.
      b.new_page();
      // This is kTop less 12.35, the baseline a header has when its table starts at the top of a
      // page.
      b.set_y(725.65F);
      header();
    }
    b.lower(12.825F);
    layout.draw_row(b, row, false, false);
    b.lower(3.325F);
  }
  b.lower(10);
}

}  // namespace

std::string to_win_ansi(std::string_view text) {
  std::string out;
  for (const char32_t c : fin_core::text::decode_utf8(text)) out.push_back(win_ansi_byte(c));
  return out;
}

float text_width(std::string_view text, float size, bool bold) {
  // Whole thousandths are summed and converted once, so rounding does not build up over the
  // characters.
  unsigned long units = 0;
  for (const char byte : to_win_ansi(text)) units += byte_width(static_cast<unsigned char>(byte));
  float width = static_cast<float>(units) / 1000.0F * size;
  if (bold) width *= 1.05F;
  return width;
}

std::vector<std::string> wrap_text(std::string_view text, float size, bool bold,
                                   float max_width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string line;
    for (const std::string_view word : fin_core::text::collect_words(piece)) {
      // The first word is taken unmeasured; otherwise a word wider than the width would leave an
      // empty line before it.
      if (line.empty()) {
        line = word;
        continue;
      }
      std::string longer = line + " ";
      longer += word;
      if (text_width(longer, size, bold) <= max_width) {
        line = std::move(longer);
      } else {
        lines.push_back(std::move(line));
        line = word;
      }
    }
    // Runs for a piece without words too, so an empty text gives one empty line and text_block
    // still takes that line's height.
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string fit_text(std::string_view text, float size, bool bold, float max_width) {
  if (text_width(text, size, bold) <= max_width) return std::string(text);
  std::string copy(text);
  // When no character is left the bare ellipsis is returned, even if it is wider than max_width.
  while (!copy.empty()) {
    if (text_width(copy + std::string(kEllipsis), size, bold) <= max_width) break;
    drop_last_character(copy);
  }
  return copy + std::string(kEllipsis);
}

void PageBuilder::new_page() {
  pages_.emplace_back();
  y_ = kTop;
}

void PageBuilder::text_block(std::string_view text, float size, bool bold, bool grey,
                             float space_after) {
  for (const std::string& line : wrap_text(text, size, bold, kWidth)) {
    // A line takes 1.15 times the size down to its baseline and 0.25 below it. At 10.5 points that
    // is 14.7, so a line starts a new page once y is under 86.7.
    if (y_ - 1.4F * size < kBottom) new_page();
    y_ -= 1.15F * size;
    text_line(kLeft, line, size, bold, grey);
    y_ -= 0.25F * size;
  }
  y_ -= space_after;
}

void PageBuilder::text_line(float x, std::string_view text, float size, bool bold, bool grey) {
  PageContent& page = pages_.back();
  const float colour = grey ? kGrey : kDark;
  // Each line sets its own colour and font, so it does not depend on what was drawn before it;
  // lay_out relies on this when it appends footers. BT resets the text position, which makes the
  // Td operands page coordinates.
  page.push_back(
      {"rg", {Operand::of_real(colour), Operand::of_real(colour), Operand::of_real(colour)}});
  page.push_back({"BT", {}});
  page.push_back({"Tf", {Operand::of_name(bold ? "F2" : "F1"), Operand::of_real(size)}});
  page.push_back({"Td", {Operand::of_real(x), Operand::of_real(y_)}});
  page.push_back({"Tj", {Operand::of_string(to_win_ansi(text))}});
  page.push_back({"ET", {}});
}

void PageBuilder::rule(float y) {
  PageContent& page = pages_.back();
  page.push_back({"RG",
                  {Operand::of_real(kRuleGrey), Operand::of_real(kRuleGrey),
                   Operand::of_real(kRuleGrey)}});
  page.push_back({"w", {Operand::of_real(0.5F)}});
  page.push_back({"m", {Operand::of_real(kLeft), Operand::of_real(y)}});
  page.push_back({"l", {Operand::of_real(kRight), Operand::of_real(y)}});
  page.push_back({"S", {}});
}

TableLayout TableLayout::of(const Table& table) {
  std::size_t n = table.columns.size();
  // Rows longer than the header widen the table; without this their extra cells would index past
  // the end of widths below.
  for (const auto& row : table.rows) n = std::max(n, row.size());
  TableLayout layout;
  if (n == 0) return layout;
  layout.widths.assign(n, 0.0F);
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    layout.widths[i] = std::max(layout.widths[i], text_width(table.columns[i], kSize, true));
  }
  for (const auto& row : table.rows) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      layout.widths[j] = std::max(layout.widths[j], text_width(row[j], kSize, false));
    }
  }
  const float gaps = static_cast<float>(n - 1) * kGap;
  float total = 0;
  for (const float w : layout.widths) total += w;
  if (total + gaps > PageBuilder::kWidth) {
    // The gaps keep their 10 points and the columns shrink alike: 600 and 388 give 494 / 988 =
    // 0.5, so 300 and 194. With 52 columns of empty cells the total is 0 and the product is NaN,
    // which isgreater turns into 0.
    const float factor = (PageBuilder::kWidth - gaps) / total;
    // Past 51 columns the gaps alone pass the text width; such columns draw with no width.
    for (float& w : layout.widths) w = std::isgreater(w * factor, 0.0F) ? w * factor : 0.0F;
  } else {
    // The spare width is shared equally, not in proportion: columns of 100 and 40 leave 354, so
    // they become 277 and 217.
    const float spare = (PageBuilder::kWidth - total - gaps) / static_cast<float>(n);
    for (float& w : layout.widths) w += spare;
  }
  return layout;
}

void TableLayout::draw_row(PageBuilder& builder, const std::vector<std::string>& cells, bool bold,
                           bool grey) const {
  float x = PageBuilder::kLeft;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < cells.size() ? cells[i] : std::string();
    const std::string fitted = fit_text(cell, kSize, bold, widths[i]);
    // The first column is left-aligned and the rest end at their right edge, which needs the width
    // of the text after it was cut.
    const float at = i == 0 ? x : x + widths[i] - text_width(fitted, kSize, bold);
    builder.text_line(at, fitted, kSize, bold, grey);
    x += widths[i] + kGap;
  }
}

std::expected<std::vector<PageContent>, std::string> lay_out(const PdfDoc& doc) {
  // Both limits are checked before anything is laid out.
  if (doc.blocks.size() > kMaxBlocks) {
    return std::unexpected(std::string("That report is too long to save as a PDF."));
  }
  for (const Block& block : doc.blocks) {
    if (const auto* table = std::get_if<Table>(&block);
        table != nullptr && table->rows.size() > kMaxTableRows) {
      return std::unexpected(std::string("That table is too long to save as a PDF."));
    }
  }
  PageBuilder b;
  const std::string title = trimmed(doc.title);
  b.text_block(title, 20, true, false, 2);
  if (const std::string subtitle = trimmed(doc.subtitle); !subtitle.empty()) {
    b.text_block(subtitle, 10.5F, false, true, 8);
  }
  for (const Block& block : doc.blocks) {
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, Heading>) {
            // A one-line heading takes 26.2 points (6 + 1.4 x 13 + 2), so after this check it fits
            // on the page.
            if (b.y() - 40 < PageBuilder::kBottom) b.new_page();
            b.lower(6);
            b.text_block(kind.text, 13, true, false, 2);
          } else if constexpr (std::is_same_v<K, Paragraph>) {
            b.text_block(kind.text, 10.5F, false, false, 6);
          } else if constexpr (std::is_same_v<K, Big>) {
            b.text_block(kind.text, 18, true, false, 6);
          } else if constexpr (std::is_same_v<K, Note>) {
            b.text_block(kind.text, 8.5F, false, true, 6);
          } else {
            table_block(b, kind);
          }
        },
        static_cast<const Block::variant&>(block));
  }
  // Empties the builder, so b must not draw after this.
  std::vector<PageContent> pages = std::move(b.pages());
  const std::string footer_title = fit_text(title, 8, false, 300);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    // The footer's baseline of 48 lies under kBottom, clear of the body text.
    PageBuilder footer(48);
    footer.text_line(PageBuilder::kLeft, footer_title, 8, false, true);
    const std::string label = fmt::format("Page {} of {}", k + 1, pages.size());
    footer.text_line(PageBuilder::kRight - text_width(label, 8, false), label, 8, false, true);
    auto& ops = footer.pages().front();
    pages[k].insert(pages[k].end(), ops.begin(), ops.end());
  }
  return pages;
}

std::expected<std::vector<std::uint8_t>, std::string> write_pdf(const PdfDoc& doc) {
  auto pages = lay_out(doc);
  if (!pages) return std::unexpected(std::move(pages).error());
  // Viewers read the information dictionary as Unicode text, not as the pages' code page.
  return fin_ingest::pdf_write::write_text_document(
      {.title = trimmed(doc.title), .producer = "Vantry", .pages = std::move(*pages)});
}

std::expected<std::filesystem::path, std::string> save_pdf_report(
    const std::filesystem::path& folder, std::string_view stem, const PdfDoc& doc) {
  auto bytes = write_pdf(doc);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return save_report_file(folder, stem, "pdf", *bytes);
}

std::expected<Block, std::string> Block::from_ipc_value(const fin_json::Value& value) {
  // The accepted tags and fields are those listed in pdf_report_json.h; a failure is reduced to
  // its message.
  auto read = fin_json::json_from_value<Block>(value);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

std::expected<PdfDoc, std::string> PdfDoc::from_ipc_value(const fin_json::Value& value) {
  auto read = fin_json::json_from_value<PdfDoc>(value);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

std::expected<PdfDoc, std::string> PdfDoc::from_ipc_array(const fin_json::Value& value) {
  // The same reader takes a document as an object or as an array of title, subtitle and blocks, so
  // both entry points share it.
  return from_ipc_value(value);
}

}  // namespace fin_app::pdf_report
