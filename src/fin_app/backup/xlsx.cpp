/*
 * Turns sheets of typed cells into the bytes of an XLSX file, a set of XML parts in an
 * uncompressed ZIP container. The function package() surveys the rows and builds the fixed parts;
 * the sheets are then rendered either as strings, for workbook_parts, or straight into the
 * container, for write_xlsx. The rows are walked twice, once by survey() for widths, filter range
 * and size and once by write_worksheet(), so a row source must give the same cells both times. In
 * the direct path ZipWriter and ByteOut share one byte vector, and ByteOut has to be closed before
 * the entry is ended.
 */
#include "fin_app/backup/xlsx.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include <zlib.h>

#include "fin_core/money.h"
#include "fin_core/text.h"

namespace fin_app::xlsx {
namespace {

using Kind = Cell::Kind;

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kPackageRelsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeRels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Excel's limits for a sheet name and for the text of a cell; a file that goes past them is
// reported as damaged.
constexpr std::size_t kMaxNameLength = 31;
constexpr std::size_t kMaxTextUnits = 32767;

std::string to_string(std::size_t n) {
  return std::to_string(n);
}

// The shortest decimal that reads back as the same double, never with an exponent.
std::string shortest_decimal(double value) {
  // Room for the longest fixed form of a double: about 310 characters for the largest values and
  // about 330 for the tiniest, which start with a long run of zeros. cell_bound counts on the same
  // 400.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

std::int64_t serial_day(fin_core::Day day) {
  using namespace std::chrono;
  // Excel numbers days as if 1900 had a 29 February. Counting from 1899-12-30 makes up for that
  // day: 1900-03-01 comes out as 61, as in Excel, and 2026-03-15 as 46096.
  constexpr sys_days kEpoch = year{1899} / December / 30;
  return (sys_days(day) - kEpoch).count();
}

// Used in both walks: survey() ends the filter range at such a row, and write_worksheet() gives
// the row's blank cells the total style.
bool has_total(const std::vector<Cell>& row) {
  return std::any_of(row.begin(), row.end(), [](const Cell& c) {
    return c.kind == Kind::Total || c.kind == Kind::TotalLabel;
  });
}

bool has_title(const std::vector<Cell>& row) {
  return std::any_of(row.begin(), row.end(), [](const Cell& c) { return c.kind == Kind::Title; });
}

// The text cut before the first character that would take it past 32,767 UTF-16 units.
std::u32string cut_text(std::string_view text) {
  std::u32string chars = fin_core::text::decode_utf8(text);
  std::size_t units = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // A character above U+FFFF takes two UTF-16 units and is kept or dropped whole. With 32,766
    // units used, an emoji would reach 32,768, so the text ends before it and no half pair is
    // written.
    units += chars[i] > 0xFFFF ? 2 : 1;
    if (units > kMaxTextUnits) {
      chars.resize(i);
      break;
    }
  }
  return chars;
}

// Plain ASCII decodes to itself, one character per byte: the writer's texts mostly are.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The workbook's bytes as they are written: an XML part goes straight into the container. The
// bytes grow a step ahead of the writing, so an append is a copy; close() gives back the room
// not written.
class ByteOut {
 public:
  // Writing starts after the bytes already there, so the entry header that ZipWriter has just
  // written stays in front.
  explicit ByteOut(std::vector<std::uint8_t>& bytes) : bytes_(bytes), size_(bytes.size()) {}
  // Not copyable: two writers on one vector would each keep their own size_ and overwrite each
  // other.
  ByteOut(const ByteOut&) = delete;
  ByteOut& operator=(const ByteOut&) = delete;
  ~ByteOut() { close(); }

  ByteOut& operator+=(std::string_view text) {
    if (bytes_.size() - size_ < text.size()) grow(text.size());
    std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += text.size();
    return *this;
  }
  ByteOut& operator+=(char c) {
    if (bytes_.size() == size_) grow(1);
    bytes_[size_++] = static_cast<std::uint8_t>(c);
    return *this;
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  // Can only shorten. write_cell uses it to take back a character it has just written.
  void resize(std::size_t size) { size_ = std::min(size, size_); }
  // Cuts the vector to what was written. It may run more than once, and the destructor calls it
  // again; ZipWriter::end must come after it, because it measures the vector's own size.
  void close() { bytes_.resize(size_); }

 private:
  void grow(std::size_t need) {
    // One MiB at a time, or more when a single text needs it. Resizing fills the new bytes with
    // zeros, so growing for each small append would cost far more than the append.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    bytes_.resize(size_ + std::max(need, kStep));
  }

  std::vector<std::uint8_t>& bytes_;
  // The bytes written so far. The vector is at least this long; what lies beyond is filler until
  // close().
  std::size_t size_;
};

// The entity XML writes for a character that needs one, else empty.
constexpr std::string_view entity_of(char32_t c) {
  // The apostrophe needs no entity, because the attributes written here are in double quotes.
  switch (c) {
    case U'"':
      return "&quot;";
    case U'&':
      return "&amp;";
    case U'<':
      return "&lt;";
    case U'>':
      return "&gt;";
    default:
      return {};
  }
}

// Control characters but tab, line feed and carriage return, and U+FFFE and U+FFFF, have no
// place in XML text.
constexpr bool dropped_from_xml(char32_t c) {
  return (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF;
}

// xml_escape of the text, appended; an ASCII text needs no decoding.
template <class Out>
void append_escaped(Out& out, std::string_view text) {
  if (!is_ascii(text)) {
    out += xml_escape(text);
    return;
  }
  for (const char c : text) {
    const auto code = static_cast<char32_t>(static_cast<unsigned char>(c));
    if (const std::string_view entity = entity_of(code); !entity.empty()) {
      out += entity;
    } else if (!dropped_from_xml(code)) {
      out += c;
    }
  }
}

template <class Out>
void append_number(Out& out, std::int64_t n) {
  // The longest 64-bit number, the lowest negative one, has 20 characters, so the conversion can't
  // run out of room.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out += std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

// The number is a position in the cellXfs list of kStyles, counted from 0, so the two must change
// together. No value means no style attribute, and the cell then takes entry 0, the plain one.
std::optional<int> style_of(const Cell& cell, bool header, bool total_row) {
  switch (cell.kind) {
    case Kind::Text:
      return header ? std::optional<int>(1) : std::nullopt;
    case Kind::Number:
      return std::nullopt;
    case Kind::Count:
      return 10;
    case Kind::Money:
    case Kind::Formula:
      return 2;
    case Kind::Date:
      return 3;
    case Kind::Percent:
      return 4;
    case Kind::Heading:
      // A heading inside the header row looks like the other header cells; elsewhere it is just
      // bold.
      return header ? 1 : 5;
    case Kind::Title:
      return 8;
    case Kind::Note:
      return 9;
    case Kind::TotalLabel:
      return 7;
    case Kind::Total:
      return 6;
    case Kind::Blank:
      // Blanks in a header or total row are styled too, so the row's fill and border run on
      // without gaps.
      if (header) return 1;
      if (total_row) return 7;
      return std::nullopt;
  }
  return std::nullopt;
}

// A cell's reference: its column's letters and its row's number.
struct CellRef {
  // Both are views into strings held by write_worksheet. The number's string is reused for the
  // next row, so a reference mustn't be kept beyond its row.
  std::string_view letters;
  std::string_view number;
};

template <class Out>
void open_cell(Out& out, CellRef ref, std::optional<int> style, std::string_view type = {}) {
  // Leaves the tag open without its closing bracket. The caller goes on with "/>" for an empty
  // cell or ">" and a value.
  out += "<c r=\"";
  out += ref.letters;
  out += ref.number;
  out += '"';
  if (style) {
    out += " s=\"";
    append_number(out, *style);
    out += '"';
  }
  if (!type.empty()) {
    out += " t=\"";
    out += type;
    out += '"';
  }
}

template <class Out>
void write_cell(Out& out, const Cell& cell, CellRef ref, bool header, bool total_row) {
  const auto style = style_of(cell, header, total_row);
  switch (cell.kind) {
    case Kind::Text:
    case Kind::Heading:
    case Kind::Title:
    case Kind::Note:
    case Kind::TotalLabel: {
      // The text is stored in the cell itself and not in a shared table, so the sheet can be
      // written from front to back without collecting its texts first. The preserve attribute
      // keeps leading and trailing spaces.
      open_cell(out, ref, style, "inlineStr");
      out += "><is><t xml:space=\"preserve\"";
      // Remembers the place before the bracket. If no text follows it, the bracket is taken back
      // and the element closes itself.
      const std::size_t open = out.size();
      out += '>';
      // An ASCII text of at most the limit's units is never cut.
      if (cell.text.size() <= kMaxTextUnits && is_ascii(cell.text)) {
        append_escaped(out, cell.text);
      } else {
        // Cut first, then escaped: the limit counts the characters of the text, not the longer
        // entities, and an entity can't be cut in half.
        out += xml_escape(fin_core::text::encode_utf8(cut_text(cell.text)));
      }
      // True for an empty text and also for one made up entirely of characters XML has no place
      // for.
      if (out.size() == open + 1) {
        out.resize(open);
        out += "/></is></c>";
      } else {
        out += "</t></is></c>";
      }
      return;
    }
    case Kind::Number:
    case Kind::Percent:
      // XML numbers have no form for infinity or NaN. The cell is left out, and the gap does no
      // harm because the other cells carry their own references.
      if (!std::isfinite(cell.number)) return;
      open_cell(out, ref, style);
      out += "><v>";
      out += shortest_decimal(cell.number);
      out += "</v></c>";
      return;
    case Kind::Count:
      open_cell(out, ref, style);
      out += "><v>";
      append_number(out, cell.whole);
      out += "</v></c>";
      return;
    case Kind::Money:
      open_cell(out, ref, style);
      out += "><v>";
      out += fin_core::money::decimal_cents(cell.whole);
      out += "</v></c>";
      return;
    case Kind::Date:
      open_cell(out, ref, style);
      out += "><v>";
      append_number(out, serial_day(cell.date));
      out += "</v></c>";
      return;
    case Kind::Total:
    case Kind::Formula:
      open_cell(out, ref, style);
      // Both the formula and its last result are written. A reader that doesn't calculate shows
      // the stored value, and one that does replaces it. The value is taken as cents, as for
      // Money.
      out += "><f>" + xml_escape(cell.text) + "</f><v>" +
             fin_core::money::decimal_cents(cell.whole) + "</v></c>";
      return;
    case Kind::Blank:
      // A blank without a style has nothing to say, so no element is written.
      if (!style) return;
      open_cell(out, ref, style);
      out += "/>";
      return;
  }
}

// The rows of one sheet, walked in order: those it holds, or those a source makes.
class SheetRows {
 public:
  // Keeps pointers and not copies: the sheet and the source must outlive this object.
  explicit SheetRows(const Sheet& sheet) : sheet_(&sheet) {}
  SheetRows(const Sheet& frame, const RowSource& source) : sheet_(&frame), source_(&source) {}

  [[nodiscard]] const Sheet& frame() const { return *sheet_; }
  [[nodiscard]] std::size_t size() const { return source_ ? source_->count : sheet_->rows.size(); }
  // With a source, the row is made in scratch_ and the returned reference holds until the next
  // call. The source gets scratch_ with the previous row still in it and has to replace the
  // content.
  [[nodiscard]] const std::vector<Cell>& at(std::size_t r) {
    if (!source_) return sheet_->rows[r];
    source_->fill(r, scratch_);
    return scratch_;
  }

 private:
  const Sheet* sheet_;
  const RowSource* source_ = nullptr;
  std::vector<Cell> scratch_;
};

// What the XML needs to know of all the rows before it writes the first: the column count and
// widths (as column_widths gives them) and the filter range (as filter_range gives it).
struct Survey {
  std::size_t columns = 0;
  // One width per column, in order; write_worksheet reads it by index.
  std::vector<double> widths;
  std::optional<std::string> filter;
  std::size_t bound = 0;  // bytes the XML takes at most, so its buffer is sized once
};

// At most what write_cell makes of the cell: the markup and reference, and a text escaped
// (six bytes for one at most) or a number in full.
std::size_t cell_bound(const Cell& cell) {
  // A text cell has the most markup, about 80 bytes with a long reference and its style. Six is
  // the length of &quot;, the longest entity.
  constexpr std::size_t kMarkup = 96;
  switch (cell.kind) {
    case Kind::Number:
    case Kind::Percent:
      return kMarkup + 400;
    default:
      return kMarkup + 6 * cell.text.size();
  }
}

// A column's width: the frame's own, else that of its widest cell between 6 and 60, plus 2.
double column_width(const Sheet& frame, std::size_t column, std::size_t widest) {
  // Fixed widths are taken as they are, without the limits or the padding. A measured column of 3
  // characters gets 8, and one of 80 gets 62.
  if (column < frame.widths.size()) return frame.widths[column];
  return static_cast<double>(std::clamp<std::size_t>(widest, 6, 60) + 2);
}

// Reads the rows once, in order, and gathers everything in that pass, because a source may make
// its rows anew on each walk.
Survey survey(SheetRows& rows) {
  const Sheet& frame = rows.frame();
  Survey out;
  std::vector<std::size_t> widest;
  std::optional<std::size_t> header_size;
  std::size_t last = 0;
  bool closed = false;  // a total row ends the filter's rows
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<Cell>& row = rows.at(r);
    // For the row's own tags, with its number and height.
    out.bound += 64;
    for (const Cell& cell : row) out.bound += cell_bound(cell);
    out.columns = std::max(out.columns, row.size());
    if (widest.size() < row.size()) widest.resize(row.size(), 0);
    // Starts behind the frame's fixed widths; cells in those columns needn't be measured.
    for (std::size_t c = frame.widths.size(); c < row.size(); ++c) {
      widest[c] = std::max(widest[c], cell_width(row[c]));
    }
    // False for all rows when the frame has no header row, so no filter results. With header index
    // 2 and lines at 3 to 8, last moves from 2 to 8; a total row at 9 then closes the range.
    if (frame.header_row == r) {
      header_size = row.size();
      last = r;
    } else if (header_size && !closed && r > *frame.header_row) {
      if (has_total(row)) {
        closed = true;
      } else {
        last = r;
      }
    }
  }
  // For the parts around the rows: the opening and closing markup, and a column element for each
  // column.
  out.bound += 2048 + 128 * out.columns;
  for (std::size_t c = 0; c < out.columns; ++c) {
    out.widths.push_back(column_width(frame, c, widest[c]));
  }
  if (frame.autofilter && header_size && *header_size > 0) {
    // Turns the indexes into references counted from 1. Header index 2, eleven columns and last
    // row index 8 give A3:K9. Without lines below it, the range is the header row alone.
    out.filter = "A" + to_string(*frame.header_row + 1) + ":" + column_letters(*header_size - 1) +
                 to_string(last + 1);
  }
  return out;
}

// The survey must come from the same rows, since the column letters are made for its column count
// and indexed by cell. The elements follow the order the spreadsheet schema demands: views,
// columns, data, filter, then page setup. Excel refuses a sheet that has them in another order.
template <class Out>
void write_worksheet(Out& out, SheetRows& rows, const Survey& survey) {
  const Sheet& sheet = rows.frame();
  out += kDeclaration;
  out += "<worksheet xmlns=\"" + std::string(kMainNs) + "\">";
  out += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
  if (sheet.header_row) {
    const std::size_t h = *sheet.header_row;
    // Freezes the rows down to the header. For header index 2 the split is 3 rows and the
    // scrolling part starts at A4.
    out += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"" + to_string(h + 1) +
           "\" topLeftCell=\"A" + to_string(h + 2) +
           "\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
  } else {
    out += "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
  }
  const std::size_t columns = survey.columns;
  // The schema doesn't allow an empty column list, so it is left out for a sheet without cells.
  if (columns > 0) {
    out += "<cols>";
    for (std::size_t i = 0; i < columns; ++i) {
      out += "<col min=\"" + to_string(i + 1) + "\" max=\"" + to_string(i + 1) + "\" width=\"" +
             shortest_decimal(survey.widths[i]) + "\" customWidth=\"1\"/>";
    }
    out += "</cols>";
  }
  if (rows.size() == 0) {
    out += "<sheetData/>";
  } else {
    out += "<sheetData>";
    std::vector<std::string> letters;
    // Made once per sheet, as the letters are the same for every row.
    for (std::size_t j = 0; j < columns; ++j) letters.push_back(column_letters(j));
    std::string number;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& row = rows.at(r);
      const bool header = sheet.header_row == r;
      // The same string serves all rows; clearing it keeps its memory.
      number.clear();
      append_number(number, static_cast<std::int64_t>(r + 1));
      out += "<row r=\"";
      out += number;
      out += '"';
      // The header's height wins if the header row also holds a title.
      if (header) {
        out += " ht=\"20\" customHeight=\"1\"";
      } else if (has_title(row)) {
        out += " ht=\"24\" customHeight=\"1\"";
      }
      out += ">";
      const bool total_row = has_total(row);
      for (std::size_t j = 0; j < row.size(); ++j) {
        write_cell(out, row[j], CellRef{letters[j], number}, header, total_row);
      }
      out += "</row>";
    }
    out += "</sheetData>";
  }
  if (survey.filter) out += "<autoFilter ref=\"" + *survey.filter + "\"/>";
  out +=
      "<pageMargins left=\"0.5\" right=\"0.5\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
      "footer=\"0.3\"/>";
  // Zero for the height means no limit: the sheet is fitted to one page in width and takes as many
  // pages in length as it needs.
  out += "<pageSetup orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/>";
  out += "</worksheet>";
}

// The string form of a sheet, for workbook_parts; write_package sends the same output into the
// container.
std::string worksheet_xml(SheetRows& rows, const Survey& survey) {
  std::string out;
  write_worksheet(out, rows, survey);
  return out;
}

// Fonts, fills, borders and formats are referred to by position, and style_of returns positions in
// cellXfs. Add new entries at the end and raise the list's count, or existing cells change their
// look. The first two fills are reserved by Excel, and numbers from 164 on are free for custom
// formats.
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"3\">"
    "<numFmt numFmtId=\"164\" formatCode=\"&quot;$&quot;#,##0.00;[Red]\\-&quot;$&quot;#,##0.00\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0.0%\"/>"
    "</numFmts>"
    "<fonts count=\"5\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "</font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"16\"/><color rgb=\"FF1C1C1C\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "</font>"
    "<font><i/><sz val=\"10\"/><color rgb=\"FF6B6B6B\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "</font>"
    "</fonts>"
    "<fills count=\"4\">"
    "<fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF1C1C1C\"/><bgColor indexed=\"64\"/>"
    "</patternFill></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF7F3EA\"/><bgColor indexed=\"64\"/>"
    "</patternFill></fill>"
    "</fills>"
    "<borders count=\"3\">"
    "<border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left/><right/><top/><bottom style=\"medium\"><color rgb=\"FFD4A853\"/></bottom>"
    "<diagonal/></border>"
    "<border><left/><right/><top style=\"thin\"><color rgb=\"FFD4A853\"/></top>"
    "<bottom style=\"double\"><color rgb=\"FFD4A853\"/></bottom><diagonal/></border>"
    "</borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"11\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
    "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"2\" fillId=\"3\" borderId=\"2\" xfId=\"0\" "
    "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"3\" borderId=\"2\" xfId=\"0\" applyFont=\"1\" "
    "applyFill=\"1\" applyBorder=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"4\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"3\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// Sheet names cleaned: the seven characters Excel refuses dropped, at most 31 characters,
// trimmed, "Sheet" for nothing.
std::u32string cleaned_name(std::string_view name) {
  std::u32string kept;
  for (const char32_t c : fin_core::text::decode_utf8(name)) {
    if (std::u32string_view(U"[]:*?/\\").find(c) == std::u32string_view::npos) kept += c;
  }
  // Cut before trimming, so a space that the cut leaves at the end goes too. The result is
  // returned as characters, so sheet_names can shorten it further without splitting one.
  if (kept.size() > kMaxNameLength) kept.resize(kMaxNameLength);
  std::string trimmed(fin_core::text::trim(fin_core::text::encode_utf8(kept)));
  if (trimmed.empty()) trimmed = "Sheet";
  return fin_core::text::decode_utf8(trimmed);
}

struct Package;
Package package(std::span<const Sheet> given, const RowSource* source);

}  // namespace

// Takes indexes from 0 and writes references from 1: column 1 with rows 3 to 8 gives SUM(B4:B9). A
// last row before the first stands for no rows and gives the formula "0", which keeps an empty
// section's total valid.
std::string sum_formula(std::size_t column, std::size_t first, std::size_t last) {
  if (last < first) return "0";
  const std::string letters = column_letters(column);
  return "SUM(" + letters + to_string(first + 1) + ":" + letters + to_string(last + 1) + ")";
}

// Counts in 26 letters without a zero, hence the minus one on each step, and builds the name from
// its last letter. 25 is Z; 26 gives A, then 26 / 26 - 1 = 0 gives another A, so AA. 701 is ZZ and
// 702 is AAA.
std::string column_letters(std::size_t index) {
  std::string reversed;
  for (;;) {
    reversed += static_cast<char>('A' + index % 26);
    if (index < 26) break;
    index = index / 26 - 1;
  }
  return {reversed.rbegin(), reversed.rend()};
}

// Works on decoded characters, so that those outside ASCII can be checked and dropped too. The
// result fits both element text and attributes in double quotes.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : fin_core::text::decode_utf8(text)) {
    if (const std::string_view entity = entity_of(c); !entity.empty()) {
      out += entity;
    } else if (!dropped_from_xml(c)) {
      fin_core::text::append_utf8(out, c);
    }
  }
  return out;
}

// An estimate in characters of how wide a cell is shown, which column_width then limits and pads.
std::size_t cell_width(const Cell& cell) {
  switch (cell.kind) {
    case Kind::Text:
    case Kind::Heading:
    case Kind::TotalLabel: {
      std::size_t widest = 0;
      std::size_t start = 0;
      const std::string_view text = cell.text;
      // Measures a text by its longest line. A text that ends in a line break has an empty last
      // line, which start reaches at exactly the text's size.
      while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        widest = std::max(widest,
                          is_ascii(line) ? line.size() : fin_core::text::decode_utf8(line).size());
        if (end == text.size()) break;
        start = end + 1;
      }
      return widest;
    }
    case Kind::Title:
    case Kind::Note:
    // Titles and notes are long and run over the cells beside them; counting them would stretch
    // the first column.
    case Kind::Blank:
      return 0;
    case Kind::Money:
    case Kind::Total:
    case Kind::Formula: {
      // Negated as an unsigned number, because the lowest 64-bit value has no positive
      // counterpart.
      const std::uint64_t magnitude = cell.whole < 0 ? 0 - static_cast<std::uint64_t>(cell.whole)
                                                     : static_cast<std::uint64_t>(cell.whole);
      const std::size_t d = std::to_string(magnitude / 100).size();
      // Digits, one separator per three, and five for the sign, the dollar sign and the two
      // decimals with their point. For -438,300 cents, 4383 has four digits: 4 + 1 + 5 = 10, the
      // length of -$4,383.00.
      return d + (d - 1) / 3 + 5;
    }
    case Kind::Count: {
      const std::size_t length = std::to_string(cell.whole).size();
      // At least the length with separators: 1000 gives 4 + 1 = 5 for 1,000.
      return length + length / 3;
    }
    case Kind::Number:
      // A value that isn't finite gets no cell in write_cell, so it takes no width either.
      return std::isfinite(cell.number) ? shortest_decimal(cell.number).size() : 0;
    case Kind::Date:
      // One more than the ten characters of a date.
      return 11;
    case Kind::Percent:
      return 7;
  }
  return 0;
}

// Runs the whole survey, so the range given here is the one the file will hold.
std::optional<std::string> filter_range(const Sheet& sheet) {
  SheetRows rows(sheet);
  return survey(rows).filter;
}

// Covers the columns from first up to but not including end. A column beyond the cells gets the
// frame's width or, without one, the minimum of 8.
std::vector<double> column_widths(const Sheet& sheet, std::size_t first, std::size_t end) {
  SheetRows rows(sheet);
  const Survey surveyed = survey(rows);
  std::vector<double> widths;
  for (std::size_t column = first; column < end; ++column) {
    // A column past every row's cells has no cell to measure.
    widths.push_back(column < surveyed.widths.size() ? surveyed.widths[column]
                                                     : column_width(sheet, column, 0));
  }
  return widths;
}

// Gives the corners separately and leaves joining them to the caller: A3:K9 becomes $A$3 and $K$9.
std::vector<std::string> absolute_range(std::string_view range) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = range.find(':', start);
    const std::string_view corner = range.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    const std::size_t digits = corner.find_first_of("0123456789");
    const std::string_view letters = corner.substr(0, digits);
    const std::string_view rest =
        digits == std::string_view::npos ? std::string_view() : corner.substr(digits);
    parts.push_back("$" + std::string(letters) + "$" + std::string(rest));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

std::vector<Cell> text_cells(std::span<const std::string> texts) {
  std::vector<Cell> cells;
  cells.reserve(texts.size());
  for (const std::string& text : texts) cells.push_back(Cell::of_text(text));
  return cells;
}

// Gives one name per sheet, in the same order, so both lists can share an index. Excel treats
// names that differ only in case as the same, hence the comparison in lower case.
std::vector<std::string> sheet_names(std::span<const Sheet> sheets) {
  std::vector<std::string> names;
  const auto taken = [&](const std::string& name) {
    const std::string lower = fin_core::text::ascii_lowercase(name);
    return std::any_of(names.begin(), names.end(), [&](const std::string& earlier) {
      return fin_core::text::ascii_lowercase(earlier) == lower;
    });
  };
  for (const Sheet& sheet : sheets) {
    const std::u32string cleaned = cleaned_name(sheet.name);
    std::string name = fin_core::text::encode_utf8(cleaned);
    for (std::size_t n = 2; taken(name); ++n) {
      // The number is added to a shortened copy of the cleaned name, so the total stays within 31
      // characters: " (2)" leaves 27. Starting from the cleaned name on each try keeps suffixes
      // from piling up. "Plan" and "plan" become "Plan" and "plan (2)".
      const std::string suffix = " (" + to_string(n) + ")";
      const std::size_t keep = kMaxNameLength > suffix.size() ? kMaxNameLength - suffix.size() : 0;
      name = fin_core::text::encode_utf8(cleaned.substr(0, keep)) + suffix;
    }
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

// The parts of the package before the sheets, and the sheets' rows ready to be written.
struct Package {
  // The rows point into this vector when no sheet was given. Moving a Package keeps the vector's
  // memory and so the pointers; a copy would still point into the first one.
  std::vector<Sheet> fallback;  // the one empty sheet of a workbook given none
  std::vector<Part> parts;
  // These refer to the caller's sheets and source, which must stay alive until the sheets are
  // written.
  std::vector<SheetRows> rows;
  std::vector<Survey> surveys;

  // Must match the paths that package() writes into the content types and the relationships, or
  // Excel won't find the sheet.
  [[nodiscard]] static std::string sheet_part_name(std::size_t k) {
    return "xl/worksheets/sheet" + to_string(k + 1) + ".xml";
  }
};

// A source, when given, makes the rows of the one sheet.
Package package(std::span<const Sheet> given, const RowSource* source) {
  Package out;
  // A workbook needs at least one sheet, so an empty list gets a blank one.
  if (given.empty()) out.fallback.push_back(Sheet{std::nullopt, "Sheet", {}, {}, false});
  const std::span<const Sheet> sheets =
      given.empty() ? std::span<const Sheet>(out.fallback) : given;
  const std::vector<std::string> names = sheet_names(sheets);
  const std::size_t count = sheets.size();
  std::vector<SheetRows>& rows = out.rows;
  std::vector<Survey>& surveys = out.surveys;
  for (std::size_t k = 0; k < count; ++k) {
    rows.push_back(source && k == 0 ? SheetRows(sheets[k], *source) : SheetRows(sheets[k]));
    // The first of the two walks over the rows. It has to come before the XML below, which needs
    // the filter ranges.
    surveys.push_back(survey(rows.back()));
  }

  std::string types(kDeclaration);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  std::string sheet_list;
  std::string defined;
  std::string rels(kDeclaration);
  rels += "<Relationships xmlns=\"" + std::string(kPackageRelsNs) + "\">";
  // Counts from 1, because sheet ids, relationship ids and part names do. The sheets take rId1 to
  // rId(count), and the styles take the next one, so ids don't collide.
  for (std::size_t k = 1; k <= count; ++k) {
    const std::string n = to_string(k);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    sheet_list += "<sheet name=\"" + xml_escape(names[k - 1]) + "\" sheetId=\"" + n +
                  "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kOfficeRels) +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    // Excel expects a hidden name for each filtered sheet, holding the same range in absolute
    // form.
    if (const auto& range = surveys[k - 1].filter) {
      std::string quoted;
      // An apostrophe inside a quoted sheet name is doubled: Sam's becomes 'Sam''s'!$A$3:$K$9. The
      // XML escaping comes after that, on the finished reference.
      for (const char c : names[k - 1]) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      const auto corners = absolute_range(*range);
      std::string absolute;
      for (std::size_t i = 0; i < corners.size(); ++i) {
        if (i > 0) absolute += ':';
        absolute += corners[i];
      }
      // Unlike the sheet id, localSheetId counts from 0.
      defined += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + to_string(k - 1) +
                 "\" hidden=\"1\">" + xml_escape("'" + quoted + "'!" + absolute) + "</definedName>";
    }
  }
  types += "</Types>";
  rels += "<Relationship Id=\"rId" + to_string(count + 1) + "\" Type=\"" +
          std::string(kOfficeRels) + "/styles\" Target=\"styles.xml\"/></Relationships>";

  std::string root_rels(kDeclaration);
  root_rels += "<Relationships xmlns=\"" + std::string(kPackageRelsNs) +
               "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kOfficeRels) +
               "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";

  std::string workbook(kDeclaration);
  workbook += "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" +
              std::string(kOfficeRels) + "\"><sheets>" + sheet_list + "</sheets>";
  if (!defined.empty()) workbook += "<definedNames>" + defined + "</definedNames>";
  // Asks the application to recalculate all formulas on opening, so the stored results don't have
  // to be trusted to match.
  workbook += "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";

  std::vector<Part>& parts = out.parts;
  // The content types come first, as is customary for these packages; the sheets are added behind
  // these five.
  parts.push_back({"[Content_Types].xml", std::move(types)});
  parts.push_back({"_rels/.rels", std::move(root_rels)});
  parts.push_back({"xl/workbook.xml", std::move(workbook)});
  parts.push_back({"xl/_rels/workbook.xml.rels", std::move(rels)});
  parts.push_back({"xl/styles.xml", std::string(kDeclaration) + std::string(kStyles)});
  return out;
}

// ZIP numbers are written with the low byte first. Higher bits than the field holds are dropped.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
// Overwrites four bytes that must already be there; the length doesn't change.
void patch_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Bytes of the container besides the entries' content.
constexpr std::size_t kLocalHeader = 30;
// The local header is 4 bytes of signature and the 26 of common(); the directory's entry adds 16
// more bytes. ZipWriter::end finds the content by these lengths, so a change to the fields must be
// matched here.
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kEndRecord = 22;

// The ZIP container of stored entries, written in order into the bytes: an entry's content is
// written in place between begin and end, its header's CRC and sizes filled in afterwards.
class ZipWriter {
 public:
  explicit ZipWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // For content that is already complete; larger content is written between begin() and end()
  // instead.
  void add(std::string_view name, std::string_view content) {
    begin(name);
    put_text(out_, content);
    end();
  }

  void begin(std::string_view name) {
    // Notes where the entry starts. The CRC and sizes are written as zeros for now, since they are
    // unknown until the content is there.
    entries_.push_back({std::string(name), 0, 0, static_cast<std::uint32_t>(out_.size())});
    put_text(out_, "PK\x03\x04");
    common(entries_.back());
    put_text(out_, name);
  }

  void end() {
    Entry& entry = entries_.back();
    // The content begins after the fixed header and the name; it runs to the end of the vector, so
    // nothing else may have been appended since.
    const std::size_t start = entry.offset + kLocalHeader + entry.name.size();
    entry.size = static_cast<std::uint32_t>(out_.size() - start);
    entry.crc = static_cast<std::uint32_t>(
        crc32(0L, out_.data() + start, static_cast<uInt>(out_.size() - start)));
    // Offsets within the local header: 4 bytes of signature and five fields of 2 bytes lead to the
    // CRC at 14. The two sizes are equal because the content isn't compressed.
    patch_u32(out_, entry.offset + 14, entry.crc);
    patch_u32(out_, entry.offset + 18, entry.size);
    patch_u32(out_, entry.offset + 22, entry.size);
  }

  // Writes the directory, which repeats the data of each entry with its offset, then the end
  // record. It reads the CRCs and sizes, so the last entry has to be ended first.
  void finish() {
    const auto directory_offset = static_cast<std::uint32_t>(out_.size());
    for (const Entry& entry : entries_) {
      put_text(out_, "PK\x01\x02");
      put_u16(out_, 20);  // made by
      common(entry);
      put_u16(out_, 0);  // comment length
      put_u16(out_, 0);  // disk number
      put_u16(out_, 0);  // internal attributes
      put_u32(out_, 0);  // external attributes
      put_u32(out_, entry.offset);
      put_text(out_, entry.name);
    }
    const auto directory_size = static_cast<std::uint32_t>(out_.size() - directory_offset);
    put_text(out_, "PK\x05\x06");
    put_u16(out_, 0);
    put_u16(out_, 0);
    // Written twice: the entries on this disk and those in the whole archive, which are the same
    // in a single file.
    put_u16(out_, static_cast<std::uint32_t>(entries_.size()));
    put_u16(out_, static_cast<std::uint32_t>(entries_.size()));
    put_u32(out_, directory_size);
    put_u32(out_, directory_offset);
    put_u16(out_, 0);
  }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t offset;
  };

  // Version 2.0, UTF-8 names, stored, time 0 and 1980-01-01: every header byte fixed.
  void common(const Entry& entry) {
    put_u16(out_, 20);
    put_u16(out_, 0x0800);
    put_u16(out_, 0);
    put_u16(out_, 0);
    // The date is packed as years since 1980, month and day: 0 * 512 + 1 * 32 + 1 = 33, or 0x21.
    // With no real time in the headers, equal parts give equal bytes.
    put_u16(out_, 0x0021);
    put_u32(out_, entry.crc);
    put_u32(out_, entry.size);
    put_u32(out_, entry.size);
    put_u16(out_, static_cast<std::uint32_t>(entry.name.size()));
    put_u16(out_, 0);
  }

  std::vector<std::uint8_t>& out_;
  std::vector<Entry> entries_;
};

// The name counts twice because it stands in the local header and again in the directory.
std::size_t entry_room(std::string_view name, std::size_t content) {
  return kLocalHeader + kCentralHeader + 2 * name.size() + content;
}

// The package's parts, then its sheets written straight into the container.
std::vector<std::uint8_t> write_package(Package& package) {
  // Adds up the room in advance from the surveys' upper bounds, so the vector seldom has to move
  // what it already holds.
  std::size_t room = kEndRecord;
  for (const Part& part : package.parts) room += entry_room(part.name, part.content.size());
  for (std::size_t k = 0; k < package.rows.size(); ++k) {
    room += entry_room(Package::sheet_part_name(k), package.surveys[k].bound);
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(room);
  ZipWriter zip(bytes);
  for (const Part& part : package.parts) zip.add(part.name, part.content);
  for (std::size_t k = 0; k < package.rows.size(); ++k) {
    zip.begin(Package::sheet_part_name(k));
    ByteOut out(bytes);
    write_worksheet(out, package.rows[k], package.surveys[k]);
    // Has to happen before the entry ends. Otherwise the filler behind the XML would count as
    // content and go into the size and the CRC; the destructor would run too late.
    out.close();
    zip.end();
  }
  zip.finish();
  return bytes;
}

}  // namespace

// The same parts that write_xlsx puts into the container, in the same order, as separate strings.
std::vector<Part> workbook_parts(std::span<const Sheet> sheets) {
  Package parts = package(sheets, nullptr);
  for (std::size_t k = 0; k < parts.rows.size(); ++k) {
    parts.parts.push_back(
        {Package::sheet_part_name(k), worksheet_xml(parts.rows[k], parts.surveys[k])});
  }
  // A member isn't moved by itself on return, so without the explicit move all the XML would be
  // copied.
  return std::move(parts.parts);
}

// Packs parts that are already complete; the room is exact here, not an estimate.
std::vector<std::uint8_t> zip_stored(std::span<const Part> parts) {
  std::size_t room = kEndRecord;
  for (const Part& part : parts) room += entry_room(part.name, part.content.size());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(room);
  ZipWriter zip(bytes);
  for (const Part& part : parts) zip.add(part.name, part.content);
  zip.finish();
  return bytes;
}

std::vector<std::uint8_t> write_xlsx(std::span<const Sheet> sheets) {
  Package parts = package(sheets, nullptr);
  return write_package(parts);
}

// The frame supplies the name, widths, header row and filter setting; its own rows are ignored in
// favour of the source. The source is asked for each row twice, and both arguments are used only
// during the call.
std::vector<std::uint8_t> write_xlsx(const Sheet& frame, const RowSource& rows) {
  Package parts = package(std::span<const Sheet>(&frame, 1), &rows);
  return write_package(parts);
}

}  // namespace fin_app::xlsx
