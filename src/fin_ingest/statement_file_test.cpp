/*
 * Checks that a statement's bytes are told apart as PDF, OFX or CSV and reach the matching reader
 * with their text repaired where needed. Tables of small files built in memory run through the
 * public functions, and read_of flattens each result to a string the tables can state.
 * expect_one_read holds read_statement to the answers of the separate functions, so a change to
 * one path alone shows up here.
 */
#include "fin_ingest/statement_file.h"

#include <gtest/gtest.h>

#include "fin_core/text.h"
#include "fin_ingest/csv_reader.h"
#include "fin_ingest/ofx.h"
#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/test_support.h"

namespace fin_ingest {
namespace {

using testing::bytes_of;
using testing::day;

std::string read_of(std::span<const std::uint8_t> bytes) {
  auto lines = parse_statement(bytes, 2024);
  // The prefix keeps a failed read apart from a successful one without lines, which gives an empty
  // string, as "<ofx></ofx>" does.
  if (!lines) return "error: " + lines.error().text();
  std::string out;
  for (const StatementLine& line : *lines) {
    out +=
        fin_core::format_day(line.date) + " " + std::to_string(line.cents) + " " + line.payee + ";";
  }
  return out;
}

// The one read of an import gives what the three readers give of the same file.
void expect_one_read(std::span<const std::uint8_t> bytes) {
  const auto contents = read_statement(bytes, 2024);
  const auto lines = parse_statement(bytes, 2024);
  // Both reads must succeed or fail together before either side is opened: error() may be called
  // only on a result without a value, and * only on one with a value.
  ASSERT_EQ(contents.has_value(), lines.has_value());
  if (!lines) {
    EXPECT_EQ(contents.error(), lines.error());
    return;
  }
  EXPECT_EQ(*contents,
            (StatementContents{*lines, statement_kind(bytes), statement_balance(bytes, 2024)}));
}

// Carries no OFXHEADER line, so a test can put its own start before it. The expected values follow
// from here: -450 cents on 2024-03-02 and a balance of 99550 cents on 2024-03-31.
constexpr const char* kOfxBody =
    "<OFX><BANKTRANLIST><STMTTRN><TRNAMT>-4.50<DTPOSTED>20240302<NAME>COFFEE</STMTTRN>"
    "</BANKTRANLIST><LEDGERBAL><BALAMT>995.50<DTASOF>20240331</LEDGERBAL></OFX>";

// Near misses count as much as hits: "%pdf" and "<Ofx>" fall through to CSV. A byte-order mark
// keeps "OFXHEADER" from standing at the start, so such a file is OFX only when an <OFX> tag
// follows.
TEST(StatementFormat, TellsTheFormatFromTheFirstBytesAndTheText) {
  // The byte E9 claims a three-byte sequence, but a comma follows. The repair must replace that
  // byte alone and keep the comma, or the row would lose a column.
  const std::string csv = "Date,Description,Amount\n2024-03-02,Caf\xe9,-4.50\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    StatementFormat format;
    std::string read;
  } cases[] = {
      {"only %PDF", bytes_of("%PDF"), StatementFormat::pdf,
       "error: Could not read this PDF: the reader could not open it"},
      {"%pdf in small letters", bytes_of("%pdf-1.4\n"), StatementFormat::csv,
       "error: could not find a date column"},
      {"a text PDF", testing::text_pdf({"Statement 2024", "03/02 COFFEE -4.50"}),
       StatementFormat::pdf, "2024-03-02 -450 COFFEE;"},
      {"SGML header after blank lines", bytes_of(std::string(" \n\n\tOFXHEADER:100\n") + kOfxBody),
       StatementFormat::ofx, "2024-03-02 -450 COFFEE;"},
      {"byte-order mark, header and <OFX>",
       bytes_of(std::string("\xef\xbb\xbfOFXHEADER:100\n") + kOfxBody), StatementFormat::ofx,
       "2024-03-02 -450 COFFEE;"},
      {"byte-order mark and header, no <OFX>",
       bytes_of("\xef\xbb\xbfOFXHEADER:100\nDATA:OFXSGML\n"), StatementFormat::csv,
       "error: could not find a date column"},
      {"<ofx> in small letters", bytes_of("<ofx></ofx>"), StatementFormat::ofx, ""},
      {"<Ofx> is no OFX", bytes_of("<Ofx>"), StatementFormat::csv,
       "error: could not find a date column"},
      {"empty", {}, StatementFormat::csv, "error: file is empty"},
      {"blank", bytes_of(" \n \n"), StatementFormat::csv, "error: file is empty"},
      {"a Latin-1 byte", bytes_of(csv), StatementFormat::csv, "2024-03-02 -450 Caf\xef\xbf\xbd;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statement_format(c.bytes), c.format);
    EXPECT_EQ(read_of(c.bytes), c.read);
    expect_one_read(c.bytes);
  }
}

TEST(StatementFormat, KindAndBalanceByFormat) {
  const auto csv = bytes_of("Date,Description,Amount\n2024-03-02,COFFEE,-4.50\n");
  const auto ofx = bytes_of(std::string("OFXHEADER:100\n") + kOfxBody);
  const auto pdf =
      testing::text_pdf({"Statement", "03/02/2024 COFFEE -4.50", "Ending balance 995.50"});
  EXPECT_TRUE(statement_kind(csv));
  EXPECT_EQ(statement_kind(ofx), std::nullopt);
  EXPECT_EQ(statement_kind(pdf), std::nullopt);
  EXPECT_EQ(statement_balance(csv, 2024), std::nullopt);
  EXPECT_EQ(statement_balance(ofx, 2024), (ClosingBalance{day(2024, 3, 31), 99550}));
  // The balance line prints no date of its own; the expected day is that of the transaction line
  // above it.
  EXPECT_EQ(statement_balance(pdf, 2024), (ClosingBalance{day(2024, 3, 2), 99550}));
  // The first four bytes are enough to choose the PDF path, and a file that cannot be read there
  // gives no balance instead of an error.
  EXPECT_EQ(statement_balance(bytes_of("%PDF-1.4 broken"), 2024), std::nullopt);
  for (const auto& bytes : {csv, ofx, pdf}) expect_one_read(bytes);
  EXPECT_EQ(read_statement(csv, 2024)->layout, statement_kind(csv));
  EXPECT_EQ(read_statement(ofx, 2024)->balance, (ClosingBalance{day(2024, 3, 31), 99550}));
}

// The text is read in place when it is valid UTF-8 and repaired only when it is not: whichever
// way, the reader must see what it sees after the repair of the whole text.
TEST(StatementFormat, ReadsAsTheRepairedTextWouldRead) {
  const struct {
    const char* name;
    std::string cell;
  } cases[] = {
      {"two-, three- and four-byte letters", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a letter across an eight-byte boundary", "ABCDEF\xc3\xa9GH"},
      {"overlong forms", "A\xc0\x80 \xe0\x80\x80"},
      {"a surrogate", "A\xed\xa0\x80Z"},
      {"past U+10FFFF and no lead", "A\xf4\x90\x80\x80 \xf5\x80 \xff"},
      {"a lone trail byte", "A\x80Z"},
      {"a sequence cut short", "A\xe2\x82Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string csv = "Date,Description,Amount\n2024-03-02," + c.cell + ",-4.50\n";
    const std::string ofx = std::string("OFXHEADER:100\n<OFX><STMTTRN><TRNAMT>-4.50") +
                            "<DTPOSTED>20240302<NAME>" + c.cell + "</STMTTRN></OFX>";
    // Without this, the comparison below could pass on two equal errors and prove nothing about
    // the text.
    ASSERT_TRUE(parse_statement(bytes_of(csv), 2024).has_value());
    // The expected side repairs the whole text first and calls the reader directly, so it depends
    // neither on the format check nor on the in-place reading under test.
    EXPECT_EQ(parse_statement(bytes_of(csv), 2024),
              csv_reader::read_csv(fin_core::text::to_valid_utf8(csv)));
    EXPECT_EQ(parse_statement(bytes_of(ofx), 2024),
              ofx::read_transactions(fin_core::text::to_valid_utf8(ofx)));
    // This OFX text has no LEDGERBAL block, so there is no balance to find.
    EXPECT_EQ(statement_balance(bytes_of(ofx), 2024), std::nullopt);
  }
  // A cut sequence at the very end of the file.
  const std::string cut = "Date,Description,Amount\n2024-03-02,Caf\xc3\xa9,-4.50\n\xe2\x82";
  // The last lead byte claims three bytes but only two remain. The validity check must take the
  // shorter rest as invalid and not read past the end.
  EXPECT_EQ(parse_statement(bytes_of(cut), 2024),
            csv_reader::read_csv(fin_core::text::to_valid_utf8(cut)));
}

}  // namespace
}  // namespace fin_ingest
