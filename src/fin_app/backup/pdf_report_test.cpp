// The PDF report writer: the layout as operation lists a reviewer reads, the character mapping
// and widths, the limits, the page's document reader, the saved file names, and a written file
// read back by the PDF text reader.

#include "fin_app/backup/pdf_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/backup/pdf_report_json.h"
#include "fin_app/backup/report_files.h"
#include "fin_core/test_folder.h"
#include "fin_ingest/pdf_text.h"
#include "fin_json/reader.h"

namespace fin_app::pdf_report {
namespace {

// "Td 54 710" style lines; text shown as the drawn bytes with non-ASCII as \xNN.
std::string ops_text(const PageContent& page) {
  std::string out;
  for (const auto& op : page) {
    if (op.op == "rg" || op.op == "BT" || op.op == "ET" || op.op == "RG" || op.op == "w" ||
        op.op == "S") {
      continue;  // the colour and framing steps of every line; tested once below
    }
    out += op.op;
    for (const auto& operand : op.operands) {
      using K = fin_ingest::pdf_write::Operand::Kind;
      if (operand.kind == K::Real) out += fmt::format(" {:.3f}", operand.real);
      if (operand.kind == K::Name) out += " /" + operand.text;
      if (operand.kind == K::String) {
        out += " (";
        for (const char c : operand.text) {
          const auto b = static_cast<unsigned char>(c);
          // The cast to unsigned matters where char is signed: byte E9 would otherwise be negative
          // and print as something other than \xE9.
          out += b >= 32 && b < 127 ? std::string(1, c) : fmt::format("\\x{:02X}", b);
        }
        out += ")";
      }
    }
    out += "\n";
  }
  return out;
}

std::vector<PageContent> pages_of(const PdfDoc& doc) {
  auto pages = lay_out(doc);
  // The message is evaluated only when the check fails, so error() is not called on a value. A
  // refused document then gives an empty list, which is why callers assert the page count before
  // they index.
  EXPECT_TRUE(pages.has_value()) << pages.error();
  return pages ? *pages : std::vector<PageContent>{};
}

TEST(PdfReport, CharactersMapToOneByteAndItsWidth) {
  // The check mark is not in the code page and becomes "?", the minus sign becomes a hyphen and
  // the tab a space; the others have a byte of their own.
  EXPECT_EQ(to_win_ansi("é✓\u2212\t€\u2026\u2014"), "\xE9?-\x20\x80\x85\x97");
  const struct {
    const char* text;
    float size;
    bool bold;
    // Expected widths are sums from the Helvetica table times size / 1000: "Ai 0" is 667 + 222 +
    // 278 + 556 = 1723, the quote and grave are 191 + 333 = 524, and the bold W is 9.44 x 1.05.
    float width;
  } widths[] = {
      {"W", 10, false, 9.44F},   {"W", 10, true, 9.912F},  {"é", 10, false, 5.56F},
      {"\u2026", 10, false, 10}, {"'`", 10, false, 5.24F}, {"Ai 0", 1000, false, 1723},
  };
  for (const auto& c : widths) {
    EXPECT_FLOAT_EQ(text_width(c.text, c.size, c.bold), c.width) << c.text;
  }
}

TEST(PdfReport, TextBlocksWrapBreakAndFit) {
  // The final line feed opens one more, empty line.
  EXPECT_EQ(wrap_text("a\n\nb\n", 10, false, 504), (std::vector<std::string>{"a", "", "b", ""}));
  // Runs of blanks collapse to one space, and the no-break space separates words like any other.
  EXPECT_EQ(wrap_text("  one \t two\u00a0three  ", 10, false, 504),
            (std::vector<std::string>{"one two three"}));
  // 120 W's at size 10 are 1132.8 points, more than twice the width, so the word stands alone and
  // unbroken.
  const std::string wide(120, 'W');
  EXPECT_EQ(wrap_text("x " + wide + " y", 10, false, 504),
            (std::vector<std::string>{"x", wide, "y"}));
  EXPECT_EQ(fit_text("short", 9.5F, false, 100), "short");
  // "Grocer" and the ellipsis are 4056 units, 38.53 points at 9.5; the next letter would bring
  // them to 40.64, over the 40 allowed.
  EXPECT_EQ(fit_text("Groceries and more", 9.5F, false, 40), "Grocer\u2026");
  // The ellipsis alone is 9.5 points and is returned although only 5 are allowed.
  EXPECT_EQ(fit_text("abc", 9.5F, false, 5), "\u2026");
  EXPECT_EQ(fit_text("éééééé", 9.5F, false, 20), "é\u2026");  // whole characters only
}

TEST(PdfReport, TitleSubtitleAndBlocksLayOut) {
  // Each baseline is y less 1.15 times the size. After the title y is 708, so "one" sits at 708 -
  // 12.075 = 695.925 and "two" 14.7 lower; 6 points after the paragraph, the note sits at 672.6 -
  // 9.775 = 662.825.
  PdfDoc doc{.title = "", .subtitle = "   ", .blocks = {Paragraph{"one\ntwo"}, Note{"n"}}};
  auto pages = pages_of(doc);
  ASSERT_EQ(pages.size(), 1u);
  // The empty title takes its line (28) and its 2 points; the blank subtitle takes nothing.
  EXPECT_EQ(ops_text(pages[0]),
            "Tf /F2 20.000\nTd 54.000 715.000\nTj ()\n"
            "Tf /F1 10.500\nTd 54.000 695.925\nTj (one)\n"
            "Tf /F1 10.500\nTd 54.000 681.225\nTj (two)\n"
            "Tf /F1 8.500\nTd 54.000 662.825\nTj (n)\n"
            "Tf /F1 8.000\nTd 54.000 48.000\nTj ()\n"
            "Tf /F1 8.000\nTd 517.080 48.000\nTj (Page 1 of 1)\n");
  // Every line is dark or grey text in one BT/ET pair.
  EXPECT_EQ(pages[0][0].op, "rg");
  EXPECT_FLOAT_EQ(pages[0][0].operands[0].real, 0.13F);
  EXPECT_EQ(pages[0][1].op, "BT");
  EXPECT_EQ(pages[0][5].op, "ET");
  // A text line is six operations, so the sixth from the end is the colour of the last line drawn,
  // the grey page label.
  EXPECT_FLOAT_EQ(pages[0][pages[0].size() - 6].operands[0].real, 0.4F);
}

TEST(PdfReport, AHeadingNearTheBottomStartsAPage) {
  PdfDoc doc{.title = "T", .subtitle = "", .blocks = {}};
  // 29 paragraphs of one line (14.7 points and 6 after) bring y from 708 to 107.7, below 112.
  for (int i = 0; i < 29; ++i) doc.blocks.push_back(Paragraph{fmt::format("line {}", i)});
  // The heading asks for 40 points above the bottom margin of 72, so at 107.7 it moves on although
  // its own 26.2 points would still fit.
  doc.blocks.push_back(Heading{"Next"});
  auto pages = pages_of(doc);
  ASSERT_EQ(pages.size(), 2u);
  // On the fresh page the heading still drops 6 points first: 738 - 6 - 1.15 x 13.
  EXPECT_EQ(ops_text(pages[1]).substr(0, ops_text(pages[1]).find("Tf /F1 8.000")),
            "Tf /F2 13.000\nTd 54.000 717.050\nTj (Next)\n");
}

TEST(PdfReport, TablesShareTheWidthAndRepeatTheirHeader) {
  // Two narrow columns share the spare width; a longer row adds a column with an empty header,
  // a shorter one leaves its cells empty; a cell too wide ends in the ellipsis.
  const Table table{{"A", "B"}, {{"x", "1.00", "extra"}, {"y"}}};
  const TableLayout layout = TableLayout::of(table);
  ASSERT_EQ(layout.widths.size(), 3u);
  float total = 0;
  for (const float w : layout.widths) total += w;
  // Three columns have two gaps of 10 points between them.
  EXPECT_NEAR(total + 20, 504, 0.001);
  // Every column gets the same share of the spare width, so the difference between two columns is
  // that of their widest texts: "1.00" in regular type against the bold header "A".
  EXPECT_NEAR(layout.widths[1] - layout.widths[0],
              text_width("1.00", 9.5F, false) - text_width("A", 9.5F, true), 0.001);

  const Table wide{{"Payee"}, {{std::string(200, 'M')}}};
  // 200 M's measure about 1583 points and are scaled down to the full text width, as one column
  // has no gaps.
  EXPECT_NEAR(TableLayout::of(wide).widths[0], 504, 0.001);

  PdfDoc doc{.title = "Rows", .subtitle = "", .blocks = {table}};
  auto pages = pages_of(doc);
  ASSERT_EQ(pages.size(), 1u);
  const std::string text = ops_text(pages[0]);
  // Header at 738 - 28 - 2 - 12.35; the rule 4.275 below; rows 16.15 apart, right-aligned
  // after the first column.
  EXPECT_NE(text.find("Tf /F2 9.500\nTd 54.000 695.650\nTj (A)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("m 54.000 691.375\nl 558.000 691.375\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Td 54.000 678.550\nTj (x)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Td 54.000 662.400\nTj (y)\n"), std::string::npos) << text;

  // A long table breaks: the new page starts with the header at 725.65 and its rule.
  Table longer{{"Day", "Amount"}, {}};
  // The first page holds 38 rows: y is 691.375 after the header, a row needs y to be at least
  // 87.2, and each takes 16.15. The other 22 go to the second page. The remainder by 28 keeps the
  // days valid.
  for (int i = 0; i < 60; ++i) longer.rows.push_back({fmt::format("2026-03-{:02}", i % 28 + 1), "1"});
  doc.blocks = {longer};
  pages = pages_of(doc);
  ASSERT_EQ(pages.size(), 2u);
  const std::string second = ops_text(pages[1]);
  // Searching backwards from position 0 can match only at the start, so this checks what the page
  // begins with.
  EXPECT_EQ(second.rfind("Tf /F2 9.500\nTd 54.000 725.650\nTj (Day)\n", 0), 0u) << second;
  EXPECT_NE(second.find("m 54.000 721.375\n"), std::string::npos);
  EXPECT_NE(second.find("Tj (Page 2 of 2)"), std::string::npos);
  EXPECT_NE(ops_text(pages[0]).find("Tj (Page 1 of 2)"), std::string::npos);
}

TEST(PdfReport, TooLongReportsAreRefused) {
  // Exactly 2000 blocks pass and one more is refused; the row limit of 5000 is tested the same way
  // below.
  PdfDoc doc{.title = "T", .subtitle = "", .blocks = std::vector<Block>(2000, Note{"n"})};
  EXPECT_TRUE(lay_out(doc).has_value());
  doc.blocks.push_back(Note{"n"});
  EXPECT_EQ(lay_out(doc).error(), "That report is too long to save as a PDF.");
  Table rows{{"a"}, std::vector<std::vector<std::string>>(5000, {"1"})};
  doc.blocks = {rows};
  EXPECT_TRUE(lay_out(doc).has_value());
  std::get<Table>(doc.blocks[0]).rows.push_back({"1"});
  EXPECT_EQ(lay_out(doc).error(), "That table is too long to save as a PDF.");
}

std::string read_error(std::string_view text) {
  // Malformed JSON gets a result of its own, so a mistyped case cannot pass for a message of the
  // document reader.
  auto value = fin_json::json_read_value(text);
  if (!value) return "not JSON";
  auto doc = PdfDoc::from_ipc_value(*value);
  return doc ? "ok" : doc.error();
}

TEST(PdfReport, TheDocumentReaderFollowsThePagesForms) {
  // The subtitle may be left out but not null, unknown keys are ignored, and the tag need not be
  // the first key. A bad block is reported ahead of a missing title. In array form ["x"] reports
  // length 2, since the subtitle falls back to its default and reading stops at the blocks.
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {R"({"title":"Spending","blocks":[]})", "ok"},
      {R"({"title":"Spending","subtitle":null,"blocks":[]})",
       "invalid type: null, expected a string"},
      {R"({})", "missing field `title`"},
      {R"({"title":"x"})", "missing field `blocks`"},
      {R"({"blocks":[{"type":"chart"}]})",
       "unknown variant `chart`, expected one of `heading`, `paragraph`, `big`, `note`, `table`"},
      {R"({"title":"x","blocks":[{"type":"Heading","text":"a"}]})",
       "unknown variant `Heading`, expected one of `heading`, `paragraph`, `big`, `note`, "
       "`table`"},
      {R"({"title":"x","blocks":[{"text":"a","type":"note","level":2}]})", "ok"},
      {R"({"title":"x","blocks":[{"type":"table","columns":["a"],"rows":[["1","2","3"],[]]}]})",
       "ok"},
      {R"({"title":"x","blocks":[{"type":"table","columns":["a"],"rows":[[5]]}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"title":"x","blocks":[{"type":"table","rows":[]}]})", "missing field `columns`"},
      {R"({"title":"x","blocks":[{"type":"table","columns":[]}]})", "missing field `rows`"},
      {R"(5)", "invalid type: integer `5`, expected struct PdfDoc"},
      {R"(["x","",[["heading","a"]]])", "ok"},
      {R"([])", "invalid length 0, expected struct PdfDoc with 3 elements"},
      {R"(["x"])", "invalid length 2, expected struct PdfDoc with 3 elements"},
      {R"(["x","",[["table",[]]]])",
       "invalid length 1, expected struct variant Block::Table with 2 elements"},
      {R"({"title":"a","title":"b","blocks":[]})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.result) << c.text;
  auto value = fin_json::json_read_value(R"({"title":"a","title":"b","blocks":[{"type":"big","text":"B"}]})");
  const auto doc = PdfDoc::from_ipc_value(*value).value();
  // Of two equal keys the later one wins.
  EXPECT_EQ(doc.title, "b");
  EXPECT_EQ(doc.blocks, (std::vector<Block>{Big{"B"}}));
}

TEST(PdfReport, SavedReportsTakeAFreeCleanName) {
  const fin_core::testing::TestFolder folder;
  // The test does not create this folder itself; the first save into it has to work all the same.
  const auto exports = folder.path() / "Exports";
  // Characters that are not kept are removed, not replaced, so "May/June" closes up while the
  // space after the colon stays.
  EXPECT_EQ(report_stem("Budget: May/June"), "Budget MayJune");
  EXPECT_EQ(report_stem("!!!"), "vantry-report");
  EXPECT_EQ(report_stem("  Étude 2026_a-b  "), "Étude 2026_a-b");
  const PdfDoc doc{.title = "Budget", .subtitle = "", .blocks = {}};
  EXPECT_EQ(save_pdf_report(exports, "Budget: May/June", doc).value(),
            exports / "Budget MayJune.pdf");
  // The same name again takes a number and leaves the first file in place.
  EXPECT_EQ(save_pdf_report(exports, "Budget: May/June", doc).value(),
            exports / "Budget MayJune (2).pdf");
  // The kind is compared with its case, so "CSV" is refused, and the check below shows that no
  // file was made.
  EXPECT_EQ(App::save_report(exports, "x", "CSV", "a,b").error(),
            "Reports can be saved as html, csv, json.");
  EXPECT_FALSE(std::filesystem::exists(exports / "x.CSV"));
  EXPECT_EQ(App::save_report(exports, "x", "csv", "a,b").value(), exports / "x.csv");
  EXPECT_EQ(fin_core::testing::read_file(exports / "x.csv"), "a,b");
}

// Three pages read back by the PDF text reader; the CTest check runs qpdf --check and pdftotext
// over the same file (VANTRY_PDF_REPORT_OUT).
TEST(PdfReport, AWrittenReportReadsBack) {
  PdfDoc doc{.title = "Caf\u00e9 report \u2026", .subtitle = "March", .blocks = {}};
  Table table{{"Payee", "Amount"}, {}};
  // With title, subtitle and heading above it, the table gets 35 rows on the first page and 40 on
  // the second, which leaves 15 of the 90 for a third.
  for (int i = 0; i < 90; ++i) table.rows.push_back({fmt::format("Shop {}", i), "12.50"});
  doc.blocks = {Heading{"Spending"}, table};
  const auto bytes = write_pdf(doc);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // Holds only while nothing that changes between runs, such as the time, gets into the file.
  EXPECT_EQ(write_pdf(doc).value(), *bytes);  // the same report, the same bytes
  const auto texts = fin_ingest::pdf::page_texts(*bytes);
  ASSERT_TRUE(texts.has_value());
  ASSERT_EQ(texts->size(), 3u);
  EXPECT_NE((*texts)[0].find("Caf\u00e9 report"), std::string::npos) << (*texts)[0];
  EXPECT_NE((*texts)[1].find("Page 2 of 3"), std::string::npos);
  // Without the variable the test writes no file and ends here.
  if (const char* out = std::getenv("VANTRY_PDF_REPORT_OUT")) {
    // Binary mode prevents line-end translation, which would shift the byte offsets a PDF keeps of
    // its own objects.
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }
}

}  // namespace
}  // namespace fin_app::pdf_report
