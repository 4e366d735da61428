/*
 * Pins down how the text of a bank's CSV export becomes a list of dated, signed cent amounts, and
 * which error a bad text gives. Most tests hand fixture files or short inline texts to read_csv
 * and compare the whole result, lines or ImportError. The helpers that choose the delimiter, map
 * headers to columns and parse one amount cell are also called directly, so their rules show
 * without a full statement around them. The last tests cover the layout summary, the preview and
 * the header rewrite, whose output read_csv must accept. No state passes from one test to another.
 */
#include "fin_ingest/csv_reader.h"

#include <gtest/gtest.h>

#include "fin_ingest/test_support.h"

namespace fin_ingest::csv_reader {
namespace {

using testing::day;
using testing::fixture;
using Lines = std::vector<StatementLine>;

// Each expected line is payee, memo, signed cents and day, so -350 is 3.50 going out. In the card
// case the signs run the other way: the STREAMFLIX charge is 1599 and the AUTOPAY payment -25000.
TEST(CsvReaderTest, BankShapes) {
  const struct {
    const char* file;
    Lines lines;
  } cases[] = {
      {"preamble_checking.csv",
       {{"COFFEE CORNER", "", -350, day(2024, 1, 2)},
        {"PAYROLL ACME INC", "", 250000, day(2024, 1, 3)},
        {"SMITH, JOHN", "", -4000, day(2024, 1, 5)}}},
      {"debit_credit.csv",
       {{"GROCER 22", "weekly shop", -4510, day(2024, 1, 2)},
        {"REFUND GROCER 22", "", 1200, day(2024, 1, 3)},
        {"ATM WITHDRAWAL", "", -6000, day(2024, 1, 4)}}},
      {"card.csv",
       {{"STREAMFLIX", "", 1599, day(2024, 1, 4)},
        {"AUTOPAY PAYMENT - THANK YOU", "", -25000, day(2024, 1, 10)},
        {"HARDWARE BARN", "", -1250, day(2024, 1, 12)}}},
      {"semicolon_comma.csv",
       {{"Bakery", "R1", -350, day(2024, 1, 2)},
        {"Salary", "R2", 123456, day(2024, 1, 15)},
        {"Rent", "R3", -80000, day(2024, 1, 20)}}},
      {"bom.csv", {{"Caf\xC3\xA9 Nord", "", -420, day(2024, 1, 15)}}},
      {"quoted_two_lines.csv",
       {{"Corner \"Deli\"\nDowntown", "lunch", -975, day(2024, 1, 8)},
        {"Bookshop", "", -2100, day(2024, 1, 9)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_csv(fixture(c.file)), c.lines) << c.file;
  // The mark changes nothing: the same text without it reads the same.
  EXPECT_EQ(read_csv(fixture("bom.csv").substr(3)), read_csv(fixture("bom.csv")));
}

// Rows are records, not physical lines. In the last check the header is row 1, the quoted record
// over two lines row 2, the blank line row 3 and the record with the empty amount row 4, though it
// stands on the fifth line of the text.
TEST(CsvReaderTest, RowNumbersCountFromTheHeaderRow) {
  // None of these lines holds "date", so the search for the header passes over them and they get
  // no row number.
  const std::string preamble = "Account: Checking\nNumber: 1234\nPeriod: January\n";
  const std::string header = "Date,Description,Amount\n";
  const std::string good = "01/02/2024,Shop,-1.00\n";
  // The fifth data record is row 6 however many lines stand above the header.
  const std::string text =
      preamble + header + good + good + good + good + "13/45/2024,Shop,-1.00\n";
  // One bad row fails the whole read: the four good rows above it are not returned.
  EXPECT_EQ(read_csv(text), std::unexpected(ImportError::at_row(6, "bad date '13/45/2024'")));
  EXPECT_EQ(read_csv(text).error().text(), "row 6: bad date '13/45/2024'");
  // A quoted cell over two lines is one record; a blank line is one record.
  EXPECT_EQ(read_csv(header + "01/02/2024,\"two\nlines\",-1.00\n\n01/02/2024,Shop,\n"),
            std::unexpected(ImportError::at_row(4, "empty amount")));
}

TEST(CsvReaderTest, HeaderErrors) {
  // White space and a byte-order mark count as nothing, so these texts give the empty error and
  // not the one for a missing date column.
  for (const std::string_view empty : {"", " \n\r\n\t ", "\xEF\xBB\xBF", "\xEF\xBB\xBF \r\n"}) {
    EXPECT_EQ(read_csv(empty), std::unexpected(ImportError::empty())) << empty;
  }
  // The preamble line holds "date" and a comma, so the real header is read as data.
  EXPECT_EQ(read_csv("Statement date: 01/31/2024, Account 1234\nDate,Description,Amount\n"
                     "01/02/2024,Shop,-1.00\n"),
            std::unexpected(ImportError::no_date_column()));
  EXPECT_EQ(read_csv("Datum;Buchungstext;Betrag\n02.01.2024;Kaffee;-3,50\n"),
            std::unexpected(ImportError::no_date_column()));
  // A header must match a known name as a whole; holding the word "date" is not enough. "Posted
  // Date" is accepted further down, "Date Posted" is not.
  EXPECT_EQ(read_csv("Date Posted,Description,Amount\n"),
            std::unexpected(ImportError::no_date_column()));
  // The date column is looked for before the amount column.
  EXPECT_EQ(read_csv("Description,Total\n"), std::unexpected(ImportError::no_date_column()));
  EXPECT_EQ(read_csv("Date,Description,Total\n"), std::unexpected(ImportError::no_amount_column()));
  // The open quote runs to the end of the text, so the header row itself cannot be read and this
  // error comes before any search for columns.
  EXPECT_EQ(read_csv("Date,\"Description,Amount\n"),
            std::unexpected(ImportError::with_message("row 1: a quoted cell is never closed")));
  // A header and nothing below it is a statement without lines.
  EXPECT_EQ(read_csv("Date,Description,Amount\n"), Lines{});
  // A record with an empty date cell is passed over instead of failing as a bad date, which lets a
  // totals row or a blank line stand in the file.
  EXPECT_EQ(read_csv("Date,Description,Amount\n,Total,0.00\n\n"), Lines{});
}

TEST(CsvReaderTest, FindColumns) {
  const auto columns = [](std::vector<std::string> headers) { return find_columns(headers); };
  // Columns left unset keep their defaults, so comparing whole maps also shows that no other
  // column was matched.
  ColumnMap posted;
  posted.date = 0;
  posted.amount = 1;
  EXPECT_EQ(columns({"Posted Date", "Amount"}), posted);
  // Header cells are compared without regard to case or surrounding blanks.
  EXPECT_EQ(columns({" TRANSACTION DATE ", "amt"}), posted);
  // The leftmost date word wins; "Description" beats "Payee" even standing right of it.
  const auto both = columns({"Payee", "Transaction Date", "Post Date", "Description", "Debit",
                             "Credit", "Memo", "Type", "Amount"});
  // Stops the test here on an error, since the checks below reach into the value.
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->date, 1u);
  EXPECT_EQ(both->payee, 3u);
  EXPECT_EQ(both->debit, 4u);
  EXPECT_EQ(both->credit, 5u);
  EXPECT_EQ(both->memo, 6u);
  EXPECT_EQ(both->kind, 7u);
  EXPECT_EQ(both->amount, 8u);
  EXPECT_EQ(columns({}), std::unexpected(ImportError::no_date_column()));
  // Either half of the debit and credit pair is enough to do without an amount column.
  EXPECT_EQ(columns({"Date", "Money Out"})->debit, 1u);
  EXPECT_EQ(columns({"Date", "Payments"})->credit, 1u);
}

// The candidate found most often in the line wins. Ties go to the comma first, then the semicolon,
// then the tab.
TEST(CsvReaderTest, Delimiter) {
  EXPECT_EQ(detect_delimiter("Date;Description;Amount"), ';');
  EXPECT_EQ(detect_delimiter("Date,Desc;ription,Amo;unt"), ',');  // two and two: comma
  EXPECT_EQ(detect_delimiter("Date\tDescription\tAmount"), '\t');
  EXPECT_EQ(detect_delimiter("Date,Description\tAmount"), ',');     // comma and tab tie
  EXPECT_EQ(detect_delimiter("Date;Descr;iption\tAmo\tunt"), ';');  // semicolon and tab tie
  EXPECT_EQ(detect_delimiter("\"a;b;c\",d"), ';');                  // quotes are not looked at
  // No candidate occurs at all, which is a tie at zero and so gives the comma.
  EXPECT_EQ(detect_delimiter(""), ',');
  // In a semicolon file the comma is free to be text in the payee and the decimal mark in the
  // amount, so "-3,50" is -350.
  EXPECT_EQ(read_csv("Date;Description;Amount\n2024-01-02;Shop, Inc;-3,50\n"),
            (Lines{{"Shop, Inc", "", -350, day(2024, 1, 2)}}));
}

TEST(CsvReaderTest, AmountCells) {
  const struct {
    // The delimiter also settles the decimal mark. With ';' a comma starts the decimals and a
    // point groups thousands, so "1.234,56" is 123456, while a lone "1.234" is refused because it
    // could be read two ways.
    char delimiter;
    const char* cell;
    // Either the cents or the full error text. The largest case is 9223372036854775808 cents, one
    // more than a signed 64-bit number holds.
    std::expected<fin_core::Cents, std::string> cents;
  } cases[] = {
      {',', "(12.50)", -1250},
      {',', "12.50-", -1250},
      {',', " 12.50- ", -1250},
      {',', "-", std::unexpected("row 9: invalid amount: -")},
      {',', "$-5.00", -500},
      {',', "1,234.56", 123456},
      {',', "25.00 DR", -2500},
      {';', "1.234,56", 123456},
      {';', "-3,5", -350},
      {';', "1.234", std::unexpected("row 9: invalid amount: 1.234")},
      {',', "1,234,56", 12345600},  // outside semicolon files commas only group digits
      {',', "", std::unexpected("row 9: empty amount")},
      {',', "12.345", std::unexpected("row 9: invalid amount: 12.345")},
      {',', "92233720368547758.08", std::unexpected("row 9: amount out of range")},
  };
  for (const auto& c : cases) {
    // The 9 is only the row number to be named in an error message.
    const auto cents = parse_amount(c.delimiter, 9, c.cell);
    if (c.cents) {
      EXPECT_EQ(cents, *c.cents) << c.cell;
    } else {
      // Must stop the test when a value came back, because error() may only be called on a failed
      // result.
      ASSERT_FALSE(cents.has_value()) << c.cell;
      EXPECT_EQ(cents.error().text(), c.cents.error()) << c.cell;
    }
  }
  // A quoted amount with a thousands comma in a comma file.
  EXPECT_EQ(read_csv("Date,Description,Amount\n2024-01-02,Rent,\"-1,234.56\"\n"),
            (Lines{{"Rent", "", -123456, day(2024, 1, 2)}}));
  EXPECT_EQ(read_csv("Date;Description;Amount\n2024-01-02;Shop;1.234\n").error().text(),
            "row 2: invalid amount: 1.234");
}

// Without an amount column a line's cents are the credit minus the size of the debit. In the
// overflow case at the end that is -100 - 9223372036854775807, which lies below the smallest
// 64-bit number.
TEST(CsvReaderTest, DebitAndCredit) {
  const std::string text =
      "Date,Description,Debit,Credit\n"
      "2024-01-02,a,45.00,\n"
      "2024-01-03,b,,100.00\n"
      "2024-01-04,c,10.00,3.00\n"
      "2024-01-05,d,-45.00,\n"
      "2024-01-06,e,,-2.00\n"
      "2024-01-07,f\n";
  const auto lines = read_csv(text);
  ASSERT_TRUE(lines.has_value());
  std::vector<fin_core::Cents> cents;
  for (const auto& line : *lines) cents.push_back(line.cents);
  // Row c gives 300 - 1000 = -700. A debit counts as money out whatever its sign, so d is -4500
  // like a, but a credit keeps its sign, so e is -200. The short row f has neither cell and gives
  // 0.
  EXPECT_EQ(cents, (std::vector<fin_core::Cents>{-4500, 10000, -700, -4500, -200, 0}));
  // With an amount column the debit and credit columns are not read.
  EXPECT_EQ(read_csv("Date,Description,Amount,Debit,Credit\n2024-01-02,a,-5.00,x,y\n"),
            (Lines{{"a", "", -500, day(2024, 1, 2)}}));
  // The same "x" that was ignored beside an amount column is parsed here, and fails.
  EXPECT_EQ(read_csv("Date,Debit,Credit\n2024-01-02,x,\n").error().text(),
            "row 2: invalid amount: x");
  // A credit minus a debit beyond 64 bits is refused, not wrapped.
  EXPECT_EQ(read_csv("Date,Debit,Credit\n2024-01-02,92233720368547758.07,-1.00\n"),
            std::unexpected(ImportError::at_row(2, "amount out of range")));
}

TEST(CsvReaderTest, KindColumn) {
  const auto lines = read_csv(
      "Date,Description,Amount,Type\n"
      "2024-01-02,a,25.00,DR\n"
      "2024-01-02,b,-25.00,Debit\n"
      "2024-01-02,c,25.00,Credit\n"
      "2024-01-02,d,25.00,debit\n"
      "2024-01-02,e,25.00,Debit card\n"
      "2024-01-02,f,25.00\n");
  ASSERT_TRUE(lines.has_value());
  std::vector<fin_core::Cents> cents;
  for (const auto& line : *lines) cents.push_back(line.cents);
  // A debit word makes the amount negative and does not flip it, so b stays at -2500. The word
  // must be the whole cell, in either case: "Debit card" leaves 2500 alone, and so does a row too
  // short to have the cell.
  EXPECT_EQ(cents, (std::vector<fin_core::Cents>{-2500, -2500, 2500, -2500, 2500, 2500}));
}

// The first flag is true where one amount column stands without a type column. The second is true
// for the headers with extra columns such as "Card Member" or "Appears On Your Statement As".
TEST(CsvReaderTest, Layout) {
  const auto layout = [](const char* header) {
    return csv_layout(std::string(header) + "\n2024-01-02,a,1.00\n");
  };
  EXPECT_EQ(layout("Date,Description,Card Member,Account #,Amount"), (CsvLayout{true, true}));
  EXPECT_EQ(layout("Trans. Date,Post Date,Description,Amount,Category"), (CsvLayout{true, true}));
  EXPECT_EQ(layout("Date,Description,Debit,Credit"), (CsvLayout{false, false}));
  EXPECT_EQ(layout("Date,Description,Amount,Type"), (CsvLayout{false, false}));
  EXPECT_EQ(layout("Date,Description,Amount"), (CsvLayout{true, false}));
  EXPECT_EQ(layout("Date,Appears On Your Statement As,Amount"), (CsvLayout{true, true}));
  // Headers that read_csv refuses give no layout, and the reason is not reported.
  EXPECT_EQ(layout("Date,Description,Total"), std::nullopt);
  EXPECT_EQ(layout("Description,Amount"), std::nullopt);
  EXPECT_EQ(csv_layout("Date,\"Amount\n"), std::nullopt);
}

TEST(CsvReaderTest, Preview) {
  // The limit counts records, so the quoted cell over two lines uses up one of the two and "5,6"
  // is left off. Cells are not checked as dates or amounts, and the short row keeps its two cells.
  const auto sample = preview("Intro line\nDate,Description,Amount\n1,\"a\nb\",2\n3,4\n5,6\n", 2);
  EXPECT_EQ(sample,
            (CsvSample{{"Date", "Description", "Amount"}, {{"1", "a\nb", "2"}, {"3", "4"}}}));
  // A header of a single cell is not taken for a table.
  EXPECT_EQ(preview("Date\n2024-01-02\n", 5), std::nullopt);
  EXPECT_EQ(preview("Date,Amount\n", 5), (CsvSample{{"Date", "Amount"}, {}}));
  EXPECT_EQ(preview("Date,Amount\n1,2\n", 0), (CsvSample{{"Date", "Amount"}, {}}));
  // Both marks are gone from the first header here, although the tokenizer by itself drops only
  // one.
  EXPECT_EQ(preview("\xEF\xBB\xBF\xEF\xBB\xBF"
                    "Date,Amount\n1,2\n",
                    5),
            (CsvSample{{"Date", "Amount"}, {{"1", "2"}}}));
  EXPECT_EQ(preview("", 5), std::nullopt);
  EXPECT_EQ(preview("Date,\"Amount\n", 5), std::nullopt);
  // A record the tokenizer refuses does not count and is left out.
  EXPECT_EQ(preview("Date,Amount\n1,\"2\n", 5), (CsvSample{{"Date", "Amount"}, {}}));
}

TEST(CsvReaderTest, RewriteHeader) {
  const std::vector<std::string> names = {"Date", "Description", "Amount"};
  // No line holds "date", so the first line is the header row.
  EXPECT_EQ(rewrite_header("Posted,Details,Value\r\n01/02/2024,Coffee,-3.50\r\n", names),
            "Date,Description,Amount\r\n01/02/2024,Coffee,-3.50\r\n");
  // The line holding "date" is the one replaced, joined with its own delimiter. The line above it
  // and the missing final line end stay as they were.
  EXPECT_EQ(rewrite_header("Bank export\nValue date;Text;Sum\n02.01.2024;Coffee;-3,50", names),
            "Bank export\nDate;Description;Amount\n02.01.2024;Coffee;-3,50");
  // The byte-order mark is not carried over into the result.
  EXPECT_EQ(rewrite_header("\xEF\xBB\xBFPosted\tDetails\tValue", names),
            "Date\tDescription\tAmount");
  EXPECT_EQ(rewrite_header("", names), "Date,Description,Amount");
  // The rewritten text reads as a statement.
  EXPECT_EQ(read_csv(rewrite_header("Posted,Details,Value\r\n01/02/2024,Coffee,-3.50\r\n", names)),
            (Lines{{"Coffee", "", -350, day(2024, 1, 2)}}));
}

}  // namespace
}  // namespace fin_ingest::csv_reader
