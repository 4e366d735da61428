/*
 * Checks the OFX reader on two fixture files and on short inline texts. The inline cases pin how
 * tag values are cut out, where a transaction block ends, how dates and amounts are read, and the
 * exact error for a bad row. Amounts are expected in cents, so -45.10 is -4510. The two entry
 * points treat bad input differently: read_transactions returns an error with a row number, while
 * ledger_balance returns nothing.
 */
#include "fin_ingest/ofx.h"

#include <gtest/gtest.h>

#include "fin_ingest/test_support.h"

namespace fin_ingest::ofx {
namespace {

using testing::day;
using testing::fixture;
using Lines = std::vector<StatementLine>;

// An OFX text holding the given transaction blocks, each written in the SGML way.
std::string with_blocks(std::initializer_list<std::string_view> blocks) {
  // The header line shows that text ahead of <OFX> is passed over. The line break after each block
  // does no harm, because a value ends at the next '<' and is trimmed.
  std::string text = "OFXHEADER:100\n\n<OFX><BANKTRANLIST>\n";
  for (const std::string_view block : blocks) {
    text += "<STMTTRN>\n";
    text += block;
    text += "\n</STMTTRN>\n";
  }
  return text + "</BANKTRANLIST></OFX>\n";
}

// Both forms must give the same lines and balance, so one expected value serves each pair. A
// transaction without a memo has an empty string there.
TEST(OfxTest, SgmlAndXmlReadAlike) {
  const Lines expected = {
      {"GROCER 22", "Weekly shop", -4510, day(2024, 1, 5)},
      {"Payroll Acme Inc", "", 250000, day(2024, 1, 12)},
      {"Check 1042", "January rent", -80000, day(2024, 1, 20)},
  };
  EXPECT_EQ(read_transactions(fixture("statement_sgml.ofx")), expected);
  EXPECT_EQ(read_transactions(fixture("statement_xml.ofx")), expected);
  // This equals the sum of the three amounts (-4510 + 250000 - 80000), but the reader takes it
  // from the balance block and never adds up transactions.
  const ClosingBalance balance{day(2024, 1, 31), 165490};
  EXPECT_EQ(ledger_balance(fixture("statement_sgml.ofx")), balance);
  EXPECT_EQ(ledger_balance(fixture("statement_xml.ofx")), balance);
}

// Tag names match in any ASCII case, while values keep their case and inner line breaks; only
// white space at the ends is trimmed.
TEST(OfxTest, TagsInAnyCaseValuesAsWritten) {
  // The parentheses around the expected Lines are needed, since the macro would otherwise split
  // its arguments at the commas inside the braces.
  EXPECT_EQ(read_transactions("<ofx><stmttrn><dtposted>20240115<trnamt>-1.00<name>Corner Deli"
                              "<memo>Lunch</stmttrn></ofx>"),
            (Lines{{"Corner Deli", "Lunch", -100, day(2024, 1, 15)}}));
  EXPECT_EQ(tag_value("<Name>  Two\r\n words  \n<MEMO>x", "NAME"), "Two\r\n words");
  EXPECT_EQ(tag_value("<NAME>first<NAME>second", "NAME"), "first");
  EXPECT_EQ(tag_value("<NAME>to the end", "NAME"), "to the end");
  // The search stops at the first NAME tag, and a blank value there counts as no value.
  EXPECT_EQ(tag_value("<NAME> \n<MEMO>x", "NAME"), std::nullopt);
  // The marker searched for includes the '<', so a longer tag that merely ends in NAME does not
  // match.
  EXPECT_EQ(tag_value("<BANKNAME>x", "NAME"), std::nullopt);
}

// Each case compares the whole result, so a failing block must give exactly that error and none of
// the rows read before it. Only the first eight bytes of a date are parsed: "2024-01-15" is cut to
// "2024-01-" and refused, though the message quotes the full value. A lone comma becomes a full
// stop before parsing, which is why "1,234" is reported as 1.234, while "1,234.56" has a full stop
// already and reads as 123456 cents.
TEST(OfxTest, TransactionBlocks) {
  const struct {
    const char* name;
    std::string text;
    std::expected<Lines, ImportError> result;
  } cases[] = {
      {"date with time and zone",
       with_blocks({"<DTPOSTED>20240115120000.000[-5:EST]\n<TRNAMT>-45.10\n<NAME>A"}),
       Lines{{"A", "", -4510, day(2024, 1, 15)}}},
      {"dashed date", with_blocks({"<DTPOSTED>2024-01-15\n<TRNAMT>1.00"}),
       std::unexpected(ImportError::at_row(1, "bad date '2024-01-15'"))},
      {"eighth byte inside a character", with_blocks({"<DTPOSTED>2024011\xC3\xA9\n<TRNAMT>1.00"}),
       std::unexpected(ImportError::at_row(1, "bad date '2024011\xC3\xA9'"))},
      {"no date", with_blocks({"<DTPOSTED>\n<TRNAMT>1.00"}),
       std::unexpected(ImportError::at_row(1, "missing DTPOSTED"))},
      {"decimal comma", with_blocks({"<DTPOSTED>20240115\n<TRNAMT>-12,5"}),
       Lines{{"", "", -1250, day(2024, 1, 15)}}},
      {"three decimals", with_blocks({"<DTPOSTED>20240115\n<TRNAMT>1,234"}),
       std::unexpected(ImportError::at_row(1, "invalid amount: 1.234"))},
      {"thousands comma", with_blocks({"<DTPOSTED>20240115\n<TRNAMT>1,234.56"}),
       Lines{{"", "", 123456, day(2024, 1, 15)}}},
      {"no amount", with_blocks({"<DTPOSTED>20240115\n<NAME>A"}),
       std::unexpected(ImportError::at_row(1, "missing TRNAMT"))},
      {"payee from PAYEE", with_blocks({"<DTPOSTED>20240115\n<TRNAMT>1\n<PAYEE>Landlord"}),
       Lines{{"Landlord", "", 100, day(2024, 1, 15)}}},
      {"blank NAME counts as missing",
       with_blocks({"<DTPOSTED>20240115\n<TRNAMT>1\n<NAME>   \n<PAYEE>Landlord"}),
       Lines{{"Landlord", "", 100, day(2024, 1, 15)}}},
      {"debit type keeps the sign", with_blocks({"<TRNTYPE>DEBIT\n<DTPOSTED>20240115\n<TRNAMT>5"}),
       Lines{{"", "", 500, day(2024, 1, 15)}}},
      {"third block fails as row 3",
       with_blocks({"<DTPOSTED>20240115\n<TRNAMT>1", "<DTPOSTED>20240116\n<TRNAMT>2",
                    "<DTPOSTED>20240117\n<NAME>C"}),
       std::unexpected(ImportError::at_row(3, "missing TRNAMT"))},
      {"no transactions", "<OFX><LEDGERBAL><BALAMT>1<DTASOF>20240131</LEDGERBAL></OFX>", Lines{}},
      {"header lines without <OFX>", "OFXHEADER:100\nDATA:OFXSGML\n<STMTTRN><DTPOSTED>20240115",
       std::unexpected(ImportError::not_ofx())},
      {"last block runs to the end",
       "<OFX><STMTTRN><DTPOSTED>20240115<TRNAMT>1</STMTTRN>"
       "<STMTTRN><DTPOSTED>20240116<TRNAMT>2<NAME>Open end",
       Lines{{"", "", 100, day(2024, 1, 15)}, {"Open end", "", 200, day(2024, 1, 16)}}},
      // An unclosed block ends where the next opens; the later closing tag cannot swallow it.
      {"unclosed block before a closed one",
       "<OFX><STMTTRN><DTPOSTED>20240115<TRNAMT>1<NAME>First"
       "<STMTTRN><DTPOSTED>20240116<TRNAMT>2<NAME>Second</STMTTRN></OFX>",
       Lines{{"First", "", 100, day(2024, 1, 15)}, {"Second", "", 200, day(2024, 1, 16)}}},
  };
  // The case name is printed on failure, as the texts are long and much alike.
  for (const auto& c : cases) EXPECT_EQ(read_transactions(c.text), c.result) << c.name;
}

// Unlike read_transactions, ledger_balance does not look for <OFX>, so most texts here leave it
// out.
TEST(OfxTest, LedgerBalance) {
  EXPECT_EQ(ledger_balance("<OFX><LEDGERBAL><BALAMT>1234.56<DTASOF>20240131</LEDGERBAL>"),
            (ClosingBalance{day(2024, 1, 31), 123456}));
  // Only the first block counts, and a block without its closing tag runs to the end.
  EXPECT_EQ(ledger_balance("<ledgerbal><balamt>-5,5<dtasof>20240131120000"
                           "<LEDGERBAL><BALAMT>1<DTASOF>20240229"),
            (ClosingBalance{day(2024, 1, 31), -550}));
  // Each text spoils one thing: the date lies outside the block, the amount is missing, it has
  // three decimals, the date has dashes, its eighth byte is half a character, or the block is of
  // another kind. Even a readable amount is dropped when the date fails, because a balance needs
  // both.
  for (const char* text : {
           "<LEDGERBAL><BALAMT>1234.56</LEDGERBAL><DTASOF>20240131",
           "<LEDGERBAL><DTASOF>20240131</LEDGERBAL>",
           "<LEDGERBAL><BALAMT>12.345<DTASOF>20240131</LEDGERBAL>",
           "<LEDGERBAL><BALAMT>1<DTASOF>2024-01-31</LEDGERBAL>",
           "<LEDGERBAL><BALAMT>1<DTASOF>2024013\xC3\xA9</LEDGERBAL>",
           "<AVAILBAL><BALAMT>1<DTASOF>20240131</AVAILBAL>",
       }) {
    EXPECT_EQ(ledger_balance(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace fin_ingest::ofx
