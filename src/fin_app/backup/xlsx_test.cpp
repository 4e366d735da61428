// The XLSX writer: golden parts of a small workbook, the edge cases of names, cells, widths and
// filters, and the container read back with libzip.

#include "fin_app/backup/xlsx.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fin_core/test_folder.h"

namespace fin_app::xlsx {
namespace {

using C = Cell;

fin_core::Day day(int y, unsigned m, unsigned d) {
  return fin_core::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Golden files lie in one flat folder under the directory the build passes in as VANTRY_TESTDATA,
// so the name must hold no slashes.
std::string golden(std::string_view name) {
  return fin_core::testing::read_file(std::string(VANTRY_TESTDATA) + "/backup/testdata/xlsx/" +
                                      std::string(name));
}

// Returns a reference into the caller's vector, so parts must be a named variable that outlives
// the result, not a temporary.
const Part& part_named(const std::vector<Part>& parts, std::string_view name) {
  for (const Part& part : parts) {
    if (part.name == name) return part;
  }
  // Static, so the reference handed back for a missing name stays valid. ADD_FAILURE marks the
  // test failed but lets it run on, and the content checks then see an empty part.
  static const Part none;
  ADD_FAILURE() << "no part " << name;
  return none;
}

// A budget sheet: a title, a header at row 2, data, a totals row, and every cell kind.
Sheet small_sheet() {
  Sheet sheet;
  sheet.name = "O'Brien & Co";
  // Rows here are 0-based, so 2 is the sheet's row 3. The two rows above it hold the title and the
  // note.
  sheet.header_row = 2;
  sheet.autofilter = true;
  // Only column A has a given width; B to F fall back to estimates, so the golden worksheet covers
  // both cases.
  sheet.widths = {12.5};
  // The empty row, the NaN and the blanks check that gaps do not shift what follows. The total
  // covers row indexes 3 to 5 of column 1, which is SUM(B4:B6), and its cents are -120000 + 5 =
  // -119995.
  sheet.rows = {
      {C::of_title("Budget <2026>")},
      {C::of_note("Figures in dollars")},
      {C::of_text("Item"), C::of_heading("Amount"), C::blank(), C::of_text("When"),
       C::of_text("Share"), C::of_text("Count")},
      {C::of_text("Rent"), C::of_money(-120000), C::blank(), C::of_date(day(2026, 1, 1)),
       C::of_percent(0.25), C::of_count(1234567)},
      {},
      {C::of_text("Line\nbreak \"quoted\""), C::of_money(5), C::of_number(1.5),
       C::of_number(std::nan("")), C::of_formula(5, "B4*1"), C::of_heading("bold")},
      {C::of_total_label("Total"), C::of_total(-119995, sum_formula(1, 3, 5)), C::blank()},
  };
  return sheet;
}

TEST(XlsxParts, GoldenWorksheetWorkbookAndStyles) {
  const std::vector<Sheet> sheets = {small_sheet()};
  const auto parts = workbook_parts(sheets);
  // Five parts belong to the workbook as a whole and each sheet adds one, so one sheet gives 6.
  ASSERT_EQ(parts.size(), 6u);
  for (const char* name :
       {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
        "xl/styles.xml", "xl/worksheets/sheet1.xml"}) {
    SCOPED_TRACE(name);
    std::string file = name;
    // Turns a part name into its flat golden file name: "xl/worksheets/sheet1.xml" is read from
    // "xl_worksheets_sheet1.xml".
    for (char& c : file) {
      if (c == '/') c = '_';
    }
    EXPECT_EQ(part_named(parts, name).content, golden(file));
  }
}

TEST(XlsxParts, SheetNamesAndFilters) {
  // Longer than the 31 characters a sheet name may have. The first copy is cut to 31; the second
  // is cut to 27 so that the four characters of " (2)" still fit. Names with nothing left after
  // cleaning become "Sheet" and are numbered like any other duplicate.
  const std::string forty(40, 'x');
  const struct {
    std::vector<std::string> given;
    std::vector<std::string> stored;
  } names[] = {
      {{"Budget", "budget", "BUDGET"}, {"Budget", "budget (2)", "BUDGET (3)"}},
      {{forty, forty}, {std::string(31, 'x'), std::string(27, 'x') + " (2)"}},
      {{"[]:*?/\\", "  \t ", "a/b"}, {"Sheet", "Sheet (2)", "ab"}},
      {{"  Padded  ", "Caf\xc3\xa9 \xe6\x97\xa5"}, {"Padded", "Caf\xc3\xa9 \xe6\x97\xa5"}},
  };
  for (const auto& c : names) {
    std::vector<Sheet> sheets;
    // Positional initialisation: the values follow the field order of Sheet, so reordering those
    // fields breaks this line.
    for (const auto& name : c.given) sheets.push_back(Sheet{std::nullopt, name, {}, {}, false});
    EXPECT_EQ(sheet_names(sheets), c.stored);
  }

  // No sheets: one empty sheet named Sheet.
  const auto empty = workbook_parts({});
  ASSERT_EQ(empty.size(), 6u);
  EXPECT_NE(
      part_named(empty, "xl/workbook.xml").content.find("<sheet name=\"Sheet\" sheetId=\"1\""),
      std::string::npos);
  EXPECT_NE(part_named(empty, "xl/worksheets/sheet1.xml").content.find("<sheetData/>"),
            std::string::npos);

  // A header at row 2 with six cells and data to row 40, then totals: A3:F41.
  Sheet sheet;
  sheet.name = "Name";
  sheet.header_row = 2;
  sheet.autofilter = true;
  // Rows 3 to 39 stay empty on purpose: the filter range has to run across them to the last data
  // row. Index 40 is sheet row 41, and the total label at index 41 ends the range before itself.
  sheet.rows.resize(42);
  sheet.rows[2] = std::vector<Cell>(6, C::of_text("h"));
  sheet.rows[40] = {C::of_text("last")};
  sheet.rows[41] = {C::of_total_label("Total")};
  EXPECT_EQ(filter_range(sheet), "A3:F41");
  const auto parts = workbook_parts(std::vector<Sheet>{sheet});
  EXPECT_NE(part_named(parts, "xl/workbook.xml")
                .content.find("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" "
                              "hidden=\"1\">'Name'!$A$3:$F$41</definedName>"),
            std::string::npos);
  const auto& worksheet = part_named(parts, "xl/worksheets/sheet1.xml").content;
  // The header at index 2 freezes three rows, so the scrolling pane starts at A4.
  EXPECT_NE(worksheet.find("<pane ySplit=\"3\" topLeftCell=\"A4\" activePane=\"bottomLeft\" "
                           "state=\"frozen\"/>"),
            std::string::npos);
  EXPECT_NE(worksheet.find("<autoFilter ref=\"A3:F41\"/>"), std::string::npos);
  sheet.autofilter = false;
  EXPECT_EQ(filter_range(sheet), std::nullopt);
  sheet.autofilter = true;
  // A header row without cells gives the filter no columns, so there is no range even with
  // autofilter on.
  sheet.rows[2].clear();
  EXPECT_EQ(filter_range(sheet), std::nullopt);

  EXPECT_EQ(absolute_range("A1:G57"), (std::vector<std::string>{"$A$1", "$G$57"}));
  EXPECT_EQ(sum_formula(2, 1, 39), "SUM(C2:C40)");
  EXPECT_EQ(sum_formula(2, 5, 4), "0");
  // The cases sit on the edges where a letter is added: 26 single letters and 26 * 26 = 676 pairs
  // make 702 names, so index 701 is the last pair and 702 the first with three letters.
  for (const auto& [index, letters] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}}) {
    EXPECT_EQ(column_letters(index), letters) << index;
  }
}

// Returns just the row XML of a one-sheet workbook. With no rows the element is self-closing, the
// opening tag is not found, and the whole worksheet comes back instead. The 11 is the length of
// "<sheetData>".
std::string worksheet_of(std::vector<std::vector<Cell>> rows) {
  Sheet sheet;
  sheet.name = "S";
  sheet.rows = std::move(rows);
  const auto parts = workbook_parts(std::vector<Sheet>{sheet});
  const std::string& xml = part_named(parts, "xl/worksheets/sheet1.xml").content;
  const auto start = xml.find("<sheetData>");
  const auto end = xml.find("</sheetData>");
  return start == std::string::npos ? xml : xml.substr(start + 11, end - start - 11);
}

// Covers the smallest 64-bit amount, whose sign cannot be flipped without overflow, and amounts
// under one unit, where -1 cent must keep its minus sign and leading zeros. Infinity and NaN have
// no form in the XML, so they write no cell, yet the row element remains.
TEST(XlsxCells, ValuesTextsAndBlanks) {
  const struct {
    Cell cell;
    const char* xml;
  } cells[] = {
      {C::of_money(0), "<c r=\"A1\" s=\"2\"><v>0.00</v></c>"},
      {C::of_money(-1), "<c r=\"A1\" s=\"2\"><v>-0.01</v></c>"},
      {C::of_money(-705), "<c r=\"A1\" s=\"2\"><v>-7.05</v></c>"},
      {C::of_money(std::numeric_limits<std::int64_t>::min()),
       "<c r=\"A1\" s=\"2\"><v>-92233720368547758.08</v></c>"},
      {C::of_date(day(2026, 1, 1)), "<c r=\"A1\" s=\"3\"><v>46023</v></c>"},
      {C::of_number(0.1), "<c r=\"A1\"><v>0.1</v></c>"},
      {C::of_number(1e20), "<c r=\"A1\"><v>100000000000000000000</v></c>"},
      {C::of_number(std::numeric_limits<double>::infinity()), ""},
      {C::of_percent(std::nan("")), ""},
      {C::of_text("a & <b> \"c\" 'd'\x0b\x01\tz"),
       "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a &amp; &lt;b&gt; &quot;c&quot; "
       "'d'\tz</t></is></c>"},
      {C::of_text(""), "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"/></is></c>"},
      // Nothing left once the control characters are dropped is an empty text too.
      {C::of_text("\x01\x1f"),
       "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"/></is></c>"},
      {C::of_text("caf\xc3\xa9 & \x01"),
       "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">caf\xc3\xa9 &amp; </t></is></c>"},
      {C::blank(), ""},
  };
  for (const auto& c : cells) {
    EXPECT_EQ(worksheet_of({{c.cell}}), std::string("<row r=\"1\">") + c.xml + "</row>") << c.xml;
  }
  // A blank that writes nothing still takes its column.
  EXPECT_EQ(worksheet_of({{C::blank(), C::of_count(-5)}}),
            "<row r=\"1\"><c r=\"B1\" s=\"10\"><v>-5</v></c></row>");
  // The first six bytes are U+FFFE and U+FFFF in UTF-8, which XML does not allow.
  EXPECT_EQ(xml_escape("\xef\xbf\xbe\xef\xbf\xbfok\r\n"), "ok\r\n");

  // 40,000 characters keep the first 32,767 UTF-16 units; characters outside the Basic
  // Multilingual Plane count twice.
  const auto text_length = [](const std::string& xml) {
    // Counts bytes, not characters; the 10 skips the searched text itself. The inputs need no
    // escaping, which would add to the count.
    const auto start = xml.find("preserve\">") + 10;
    return xml.find("</t>") - start;
  };
  EXPECT_EQ(text_length(worksheet_of({{C::of_text(std::string(40'000, 'a'))}})), 32'767u);
  EXPECT_EQ(text_length(worksheet_of({{C::of_text(std::string(32'767, 'a'))}})), 32'767u);
  EXPECT_EQ(text_length(worksheet_of({{C::of_text(std::string(32'768, 'a'))}})), 32'767u);
  std::string wide;
  for (int i = 0; i < 20'000; ++i) wide += "\xf0\x9f\x98\x80";  // U+1F600, 4 bytes, 2 units
  // 32,767 units hold 16,383 whole pairs with one unit left over. That unit stays unused, as
  // filling it would split a character, so 16,383 characters of 4 bytes remain.
  EXPECT_EQ(text_length(worksheet_of({{C::of_text(wide)}})), 16'383u * 4);
}

TEST(XlsxCells, Widths) {
  Sheet sheet;
  sheet.rows = {{C::of_text("abc"), C::of_text(std::string(100, 'x')), C::of_money(-123456789),
                 C::of_count(-1000), C::of_date(day(2026, 1, 1)), C::of_title("a long title")},
                {C::of_text("two\r\nlines of text")}};
  // Column A takes the longest line of a text, "lines of text" with 13 characters, plus 2. The 100
  // characters are capped at 60 before the 2 is added. The title does not widen its column, which
  // stays at the minimum of 6 + 2.
  EXPECT_EQ(column_widths(sheet, 0, 6), (std::vector<double>{15, 62, 16, 8, 13, 8}));
  sheet.widths = {3.5};
  // A given width is used as it is, with neither the minimum of 6 nor the extra 2 applied.
  EXPECT_EQ(column_widths(sheet, 0, 2), (std::vector<double>{3.5, 62}));
  EXPECT_EQ(cell_width(C::of_money(99)), 6u);          // d 1
  EXPECT_EQ(cell_width(C::of_money(123456789)), 14u);  // d 7: 7 + 2 + 5
  EXPECT_EQ(cell_width(C::of_count(-1000)), 6u);       // "-1000": 5 + 1
  EXPECT_EQ(cell_width(C::of_number(12.5)), 4u);
  EXPECT_EQ(cell_width(C::of_percent(0.5)), 7u);
}

TEST(XlsxContainer, ReadBackWithLibzip) {
  const std::vector<Sheet> sheets = {small_sheet(),
                                     Sheet{0, "Second", {{C::of_text("x")}}, {}, true}};
  const std::vector<std::uint8_t> bytes = write_xlsx(sheets);
  const auto parts = workbook_parts(sheets);
  EXPECT_EQ(bytes, write_xlsx(sheets));  // the same sheets, the same file

  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from bytes directly, so bytes must live
  // until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so a mismatch
  // between the two fails the open.
  zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
  // Five workbook parts plus two sheets.
  ASSERT_EQ(zip_get_num_entries(archive, 0), 7);
  for (zip_int64_t i = 0; i < 7; ++i) {
    // Compared by index, so the stored order is checked along with the names.
    const Part& part = parts[static_cast<std::size_t>(i)];
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
    EXPECT_EQ(std::string(stat.name), part.name);
    EXPECT_EQ(stat.size, part.content.size());
    EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
    // Computed here with zlib, independently of the writer's own checksum.
    EXPECT_EQ(stat.crc, crc32(0L, reinterpret_cast<const Bytef*>(part.content.data()),
                              static_cast<uInt>(part.content.size())));
    std::string read(part.content.size(), '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, read.data(), read.size()), static_cast<zip_int64_t>(read.size()));
    zip_fclose(file);
    EXPECT_EQ(read, part.content);
  }
  // Closes without writing anything back and releases the source too.
  zip_discard(archive);
  // The fixed header bytes: version 20, UTF-8 names, stored, time 0, 1980-01-01.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 14),
            (std::vector<std::uint8_t>{0x50, 0x4B, 3, 4, 20, 0, 0, 8, 0, 0, 0, 0, 0x21, 0}));
}

// A sheet whose rows a source makes is the same file as the sheet holding them: widths given
// and estimated, the filter range cut by a total row, rows of different lengths.
TEST(XlsxRowSource, SameBytesAsTheHeldSheet) {
  Sheet held;
  held.name = "Rows: all";
  held.header_row = 1;
  held.autofilter = true;
  held.widths = {4.5};
  held.rows = {{C::of_title("Title")},
               {C::of_heading("Date"), C::of_heading("Payee"), C::blank()},
               {C::of_date(day(2026, 1, 2)), C::of_text("caf\xc3\xa9 & <co>"), C::of_money(-5)},
               {C::of_date(day(2026, 1, 3)), C::of_text(std::string(70, 'w'))},
               {C::of_total_label("Total"), C::blank(), C::of_total(-5, "SUM(C3:C4)")},
               {C::of_note("after the total"), C::of_percent(0.25), C::of_number(1.5)}};
  // The source keeps a reference to the sheet, which must outlive it. Assigning to cells replaces
  // whatever the previous row left, including its length; appending instead would carry old cells
  // into shorter rows, such as the two-cell row after a three-cell one.
  const auto source_of = [](const Sheet& sheet) {
    return RowSource{sheet.rows.size(),
                     [&sheet](std::size_t r, std::vector<Cell>& cells) { cells = sheet.rows[r]; }};
  };
  Sheet frame = held;
  // With its rows gone, the frame can only match the held sheet if the writer takes rows, widths
  // and filter range from the source.
  frame.rows.clear();
  EXPECT_EQ(write_xlsx(frame, source_of(held)), write_xlsx(std::span<const Sheet>(&held, 1)));
  // The header is the first row here and a single data row follows, with the filter on and off.
  for (const bool autofilter : {false, true}) {
    Sheet plain{0, "Plain", {{C::of_text("only")}, {C::of_count(3)}}, {}, autofilter};
    Sheet empty_frame = plain;
    empty_frame.rows.clear();
    EXPECT_EQ(write_xlsx(empty_frame, source_of(plain)),
              write_xlsx(std::span<const Sheet>(&plain, 1)));
  }
  const Sheet none{std::nullopt, "None", {}, {}, true};
  // The empty function would throw std::bad_function_call if called, so this also checks that a
  // count of 0 never asks for a row.
  EXPECT_EQ(write_xlsx(none, RowSource{0, {}}), write_xlsx(std::span<const Sheet>(&none, 1)));
}

}  // namespace
}  // namespace fin_app::xlsx
