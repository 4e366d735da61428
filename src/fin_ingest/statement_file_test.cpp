#include "fin_ingest/statement_file.h"

#include <gtest/gtest.h>

#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/test_support.h"

namespace fin_ingest {
namespace {

using testing::bytes_of;
using testing::day;

std::string read_of(std::span<const std::uint8_t> bytes) {
  auto lines = parse_statement(bytes, 2024);
  if (!lines) return "error: " + lines.error().text();
  std::string out;
  for (const StatementLine& line : *lines) {
    out +=
        fin_core::format_day(line.date) + " " + std::to_string(line.cents) + " " + line.payee + ";";
  }
  return out;
}

constexpr const char* kOfxBody =
    "<OFX><BANKTRANLIST><STMTTRN><TRNAMT>-4.50<DTPOSTED>20240302<NAME>COFFEE</STMTTRN>"
    "</BANKTRANLIST><LEDGERBAL><BALAMT>995.50<DTASOF>20240331</LEDGERBAL></OFX>";

TEST(StatementFormat, TellsTheFormatFromTheFirstBytesAndTheText) {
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
  EXPECT_EQ(statement_balance(pdf, 2024), (ClosingBalance{day(2024, 3, 2), 99550}));
  EXPECT_EQ(statement_balance(bytes_of("%PDF-1.4 broken"), 2024), std::nullopt);
}

}  // namespace
}  // namespace fin_ingest
