/*
 * Tests the path from PDF bytes to statement data: text extraction, then amounts, years and dates
 * as single words, then transaction lines, signed amounts and the closing balance. Most tests are
 * tables of input and expected result, with the input as the failure label. Small helpers reduce
 * results to strings, so that a success and a refusal can be compared in the same way. Amounts are
 * in cents throughout.
 */
#include "fin_ingest/pdf.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fin_ingest/pdf_test_support.h"
#include "fin_ingest/test_support.h"

namespace fin_ingest::pdf {
namespace {

using fin_ingest::testing::day;
using fin_ingest::testing::text_pdf;

// The "text: " prefix keeps a successful read from matching an expected error message, and shows
// what was read when a test fails.
std::string message_of(const std::expected<std::string, ImportError>& result) {
  return result ? "text: " + *result : result.error().text();
}

TEST(PdfText, ReadsPrintedRowsAndCountsLettersAndDigits) {
  // 19 letters and digits in all ("Page" and fifteen digits) is a scanned file; 20 is read.
  const auto scanned = pdf_text(text_pdf({"Page 1234567890 12345", "---"}));
  EXPECT_EQ(message_of(scanned), scanned_pdf_message());
  const auto read = pdf_text(text_pdf({"Page 1234567890 123456", "---"}));
  ASSERT_TRUE(read) << message_of(read);
  // The "---" row adds nothing to the count but still appears in the text.
  EXPECT_EQ(*read, "Page 1234567890 123456\n---\n");

  // Columns stay apart on one row, pages are joined by a line feed, form feeds are gone.
  const auto pages = extract_text(fin_ingest::testing::text_pdf_pages(
      {{"03/02 COFFEE (to go) 4.50 995.50"}, {"Ending Balance 995.50"}}));
  ASSERT_TRUE(pages);
  // The first page ends in its own line feed and the join adds another, hence the empty line. The
  // parentheses check escaping, since they delimit strings in PDF.
  EXPECT_EQ(*pages, "03/02 COFFEE (to go) 4.50 995.50\n\nEnding Balance 995.50\n");
}

TEST(PdfText, RefusedAndDamagedFiles) {
  std::vector<std::uint8_t> cut = text_pdf({"03/02 COFFEE 4.50 995.50"});
  // A PDF's cross-reference table and trailer stand at its end, so halving the file removes them.
  cut.resize(cut.size() / 2);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"cut in half", cut, "Could not read this PDF: Couldn't read xref table"},
      {"only the mark", fin_ingest::testing::bytes_of("%PDF"),
       "Could not read this PDF: the reader could not open it"},
      {"no PDF at all", fin_ingest::testing::bytes_of("Date,Amount\n2024-01-02,5.00\n"),
       "Could not read this PDF: Couldn't read xref table"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(pdf_text(c.bytes)), c.message) << c.name;

  // A fault inside the reader ends the read, never the program; messages of one read are not
  // carried into the next.
  const auto faulted = fenced([]() -> PageTexts { throw std::runtime_error("boom"); });
  ASSERT_FALSE(faulted);
  // The exception's own "boom" does not reach the message; a fixed wording replaces it. The
  // refusal below, with its flag false, keeps its description.
  EXPECT_EQ(reader_error(faulted.error()).text(), "Could not read this PDF: the file is damaged.");
  EXPECT_EQ(reader_error(ReaderFailure{false, "Couldn't read xref table"}).text(),
            "Could not read this PDF: Couldn't read xref table");
  // The extra words matter: "03/02 COFFEE 4.50 995.50" has 18 letters and digits, under the 20
  // needed, and with them the count is 30.
  EXPECT_TRUE(pdf_text(text_pdf({"03/02 COFFEE 4.50 995.50 and more words"})));
}

// A token holds an unsigned amount and a separate mark: "(45.00)" is 4500 with minus. The rows
// require two decimals, a digit before the point, and commas either absent or in groups of three:
// "1234567.89" passes, "12,34.56" does not. A minus may stand before the dollar sign but not after
// it. The largest accepted value is the 64-bit maximum, and one cent more gives nothing.
TEST(AmountToken, Words) {
  const struct {
    const char* word;
    std::optional<AmountToken> token;
  } cases[] = {
      {"1,234.56", AmountToken{123456, SignMark::none}},
      {"(45.00)", AmountToken{4500, SignMark::minus}},
      {"45.00-", AmountToken{4500, SignMark::minus}},
      {"-$45.00", AmountToken{4500, SignMark::minus}},
      {"+45.00", AmountToken{4500, SignMark::plus}},
      {"45.00CR", AmountToken{4500, SignMark::plus}},
      {"45.00cr", AmountToken{4500, SignMark::plus}},
      {"12.00DR", AmountToken{1200, SignMark::minus}},
      {"$0.99", AmountToken{99, SignMark::none}},
      {"(-45.00)", AmountToken{4500, SignMark::minus}},
      {"-45.00CR", AmountToken{4500, SignMark::minus}},  // the sign decides over the suffix
      {"1234567.89", AmountToken{123456789, SignMark::none}},
      {"92233720368547758.07", AmountToken{9223372036854775807, SignMark::none}},
      {"92233720368547758.08", std::nullopt},  // past 64 bits
      {"$1,234.5", std::nullopt},
      {"1234", std::nullopt},
      {"12,34.56", std::nullopt},
      {"1,2345.00", std::nullopt},
      {"1234,567.00", std::nullopt},
      {",123.00", std::nullopt},
      {"45.0O", std::nullopt},
      {"45.000", std::nullopt},
      {".45", std::nullopt},
      {"-", std::nullopt},
      {"CR", std::nullopt},
      {"45.00Cr", std::nullopt},  // mixed case is no suffix
      {"$-45.00", std::nullopt},
      {"USD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(amount_token(c.word), c.token) << c.word;
}

TEST(StatementYear, CountsFourDigitYearsAndTakesTheLaterOnATie) {
  // 2024 counts twice, from the date and from x2024y, as letters beside it don't matter. 20240115
  // is a longer run of digits and 024 a shorter one; 1989 and 2101 fall outside the accepted
  // years, while 2100 is still inside.
  EXPECT_EQ(year_counts("01/15/2024 20240115 024 1989 2101 2100 x2024y"),
            (std::map<int, std::size_t>{{2024, 2}, {2100, 1}}));
  // One each is a tie, so the later year wins; in the next check two of 2023 beat one of 2024. The
  // second argument is returned when no year is found.
  EXPECT_EQ(statement_year("2023 2024", 1999), 2024);
  EXPECT_EQ(statement_year("2023 2023 2024", 1999), 2023);
  EXPECT_EQ(statement_year("no years here 20240115", 2031), 2031);
}

// The expected fields are the number of words used, the day, and whether the year was supplied by
// the caller, here 2026. "Jan 15 1989" uses two words and takes 2026, because 1989 is not accepted
// as a year. "Feb 30 2024" gives nothing at all and does not fall back to 2026.
TEST(LeadingDate, Forms) {
  const struct {
    std::vector<std::string_view> words;
    std::optional<LeadingDate> date;
  } cases[] = {
      {{"Jan", "15,", "2024", "SHOP"}, LeadingDate{3, day(2024, 1, 15), false}},
      {{"Jan.", "15", "2024"}, LeadingDate{3, day(2024, 1, 15), false}},
      {{"Sept", "3", "SHOP"}, LeadingDate{2, day(2026, 9, 3), true}},
      {{"SEPTEMBER", "3"}, LeadingDate{2, day(2026, 9, 3), true}},
      {{"01/15/2024", "SHOP"}, LeadingDate{1, day(2024, 1, 15), false}},
      {{"01/15", "SHOP"}, LeadingDate{1, day(2026, 1, 15), true}},
      {{"2/29"}, std::nullopt},  // not in the statement year 2026
      {{"Feb", "29", "2024"}, LeadingDate{3, day(2024, 2, 29), false}},
      {{"Feb", "30", "2024"}, std::nullopt},  // the written year is not exchanged
      {{"Jan", "15", "1989"}, LeadingDate{2, day(2026, 1, 15), true}},
      {{"15", "Jan"}, std::nullopt},
      {{"Jan"}, std::nullopt},
      {{"Jan", "x5"}, std::nullopt},
      {{"1/2/3/4"}, std::nullopt},
      {{"/15"}, std::nullopt},
      {{"13/01"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leading_date(c.words, 2026), c.date) << ::testing::PrintToString(c.words);
  }
}

// Keeps only the descriptions, so one list shows both which lines were accepted and how their
// words were cut.
std::vector<std::string> descriptions(std::string_view text) {
  std::vector<std::string> out;
  for (const PdfLine& line : candidate_lines(text, 2024)) out.push_back(line.description);
  return out;
}

// Four of the nine lines survive. Balance rows go, yet "BALANCE TRANSFER FEE" stays, so the word
// alone doesn't exclude a line. A line also needs its date first, some description, and an amount
// at the end: "10.00 USD" fails the last. A second date is stripped, and runs of spaces and tabs
// become one space. Of three closing amounts the last two are amount and balance, which leaves
// "SHOP 1.00" as description.
TEST(CandidateLines, WhatCountsAsATransactionLine) {
  EXPECT_THAT(
      descriptions("03/01 Previous Balance 1,000.00\n"
                   "03/01 BALANCE 1,000.00\n"
                   "03/01 BALANCE TRANSFER FEE 5.00\n"
                   "01/15 01/16 SHOP 10.00\n"
                   "01/15 10.00 20.00\n"
                   "01/15 SHOP 10.00 USD\n"
                   "SHOP 01/15 10.00\n"
                   "  01/15    TABS\tAND  SPACES   7.00\r\n"
                   "01/15 SHOP 1.00 2.00 3.00\n"),
      ::testing::ElementsAre("BALANCE TRANSFER FEE", "SHOP", "TABS AND SPACES", "SHOP 1.00"));
  const auto lines = candidate_lines("01/15 01/16 SHOP 10.00\n01/15 SHOP 1.00 2.00 3.00\n", 2024);
  ASSERT_EQ(lines.size(), 2u);
  // Of two leading dates the first is kept, 01/15 and not 01/16.
  EXPECT_EQ(lines[0].date, day(2024, 1, 15));
  EXPECT_EQ(lines[0].balance, std::nullopt);
  // From "1.00 2.00 3.00" the amount is 200 and the running balance 300; a line with one amount
  // has no balance.
  EXPECT_EQ(lines[1].amount, 200);
  EXPECT_EQ(lines[1].balance, 300);
}

// Takes the year from the same text, as a whole statement would. The fallback 2000 would show up
// in the dates if no year were found.
std::vector<std::string> days_of(std::string_view text) {
  std::vector<std::string> out;
  for (const PdfLine& line : candidate_lines(text, statement_year(text, 2000))) {
    out.push_back(fin_core::format_day(line.date));
  }
  return out;
}

TEST(CandidateLines, YearWrap) {
  const std::string lines = "12/28 SHOP 10.00\n01/03 SHOP 20.00\n";
  // With 2024 alone, January keeps that year and December moves back to 2023.
  EXPECT_THAT(days_of("Statement 2024\n" + lines),
              ::testing::ElementsAre("2023-12-28", "2024-01-03"));
  // 2024 wins by two to one, but 2025 also appears, and here December stays in 2024 while January
  // moves forward.
  EXPECT_THAT(days_of("2024 2024 2025\n" + lines),
              ::testing::ElementsAre("2024-12-28", "2025-01-03"));
  // A June line says the statement is no year-end one.
  EXPECT_THAT(days_of("2024\n11/28 SHOP 1.00\n01/03 SHOP 2.00\n06/01 SHOP 3.00\n"),
              ::testing::ElementsAre("2024-11-28", "2024-01-03", "2024-06-01"));
  // A written year is never changed.
  EXPECT_THAT(days_of("2024\nJan 15, 2023 SHOP 10.00\n12/28 SHOP 1.00\n01/03 SHOP 2.00\n"),
              ::testing::ElementsAre("2023-01-15", "2023-12-28", "2024-01-03"));
}

// Gives either the signed cents joined by spaces or the refusal's text, so one table column can
// hold both outcomes.
std::string amounts_of(std::string_view text) {
  auto lines = statement_transactions(text, 2024);
  if (!lines) return lines.error().text();
  std::string out;
  for (const StatementLine& line : *lines) {
    if (!out.empty()) out += " ";
    out += std::to_string(line.cents);
  }
  return out;
}

// Without a running balance, the surrounding words matter: 45.67 is 4567 alone but -4567 beside
// "Payment Due Date", and a payment of -150.00 turns positive beside "Minimum Payment". With one,
// arithmetic decides: 1,000.00 to 995.50 makes 4.50 a -450, and on to 1,095.50 makes 100.00 a
// +10000. A balance of 990.00 fits neither 995.50 nor 1,004.50, so the text is refused. The first
// balance with nothing before it needs a mark on its amount, or the line is refused.
TEST(StatementTransactions, Signs) {
  const struct {
    const char* text;
    const char* amounts;
  } cases[] = {
      {"03/02 GROCERY STORE 45.67", "4567"},
      {"Payment Due Date 04/01\n03/02 GROCERY STORE 45.67", "-4567"},
      {"03/02 PAYMENT THANK YOU -150.00\nMinimum Payment 25.00", "15000"},
      {"03/02 PAYMENT THANK YOU -150.00", "-15000"},
      {"03/02 REFUND 20.00CR\nCredit Limit 5,000.00", "2000"},
      {"03/02 REFUND 20.00CR", "2000"},
      {"Beginning Balance 1,000.00\n03/02 COFFEE 4.50 995.50\n03/03 DEPOSIT 100.00 1,095.50",
       "-450 10000"},
      // The running balance decides over the marks.
      {"Opening balance 1,000.00\n03/02 COFFEE +4.50 995.50", "-450"},
      {"Beginning Balance 1,000.00\n03/02 COFFEE 4.50 990.00",
       "row 1: the balance after \"COFFEE\" doesn't match the amount, so the lines can't be read "
       "reliably"},
      {"03/02 COFFEE 4.50 995.50",
       "row 1: can't tell whether \"COFFEE\" is money in or out. Download a CSV or OFX file "
       "instead."},
      {"03/02 COFFEE -4.50 995.50\n03/03 DEPOSIT 100.00 1,095.50", "-450 10000"},
      // An overdrawn balance: the minus belongs to the balance.
      {"Previous balance 10.00\n03/02 RENT 20.00 10.00-", "-2000"},
      {"03/01 FEE 1.00\n03/02 COFFEE 4.50 995.50",
       "row 2: can't tell whether \"COFFEE\" is money in or out. Download a CSV or OFX file "
       "instead."},
      {"Beginning balance\nstatement text",
       "Found no dated transaction lines in this PDF. Download a CSV or OFX file from your bank "
       "instead."},
  };
  for (const auto& c : cases) EXPECT_EQ(amounts_of(c.text), c.amounts) << c.text;

  const auto lines = statement_transactions("03/02 Coffee Shop 4.50", 2024);
  ASSERT_TRUE(lines);
  // The description keeps its letter case, and an unmarked amount with no card wording around it
  // stays positive.
  EXPECT_EQ(*lines, (std::vector<StatementLine>{{"Coffee Shop", "", 450, day(2024, 3, 2)}}));
}

TEST(StatementBalance, EndingBalanceLineElseTheLastRunningBalance) {
  // The amount comes from the ending balance line, but the day is that of the last transaction,
  // 03/30, and not the 03/31 printed beside the balance.
  EXPECT_EQ(statement_balance("01/05/2024 SHOP 10.00\n03/30/2024 SHOP 5.00\n"
                              "Ending Balance on 03/31 $2,345.67\n",
                              2000),
            (ClosingBalance{day(2024, 3, 30), 234567}));
  // The balance line may come before the transactions, and parentheses make it negative: (12.00)
  // is -1200.
  EXPECT_EQ(statement_balance("Closing balance (12.00)\n02/01/2024 SHOP 10.00\n", 2000),
            (ClosingBalance{day(2024, 2, 1), -1200}));
  // A balance with no dated line has no day to go with it, so nothing is returned.
  EXPECT_EQ(statement_balance("Ending Balance $2,345.67\nno lines", 2000), std::nullopt);
  // With no closing line, the last running balance serves, and its trailing minus counts: 20.00-
  // is -2000. The line in the next check has an amount but no balance, so it gives nothing.
  EXPECT_EQ(statement_balance("02/01/2024 SHOP 10.00 20.00-\n", 2000),
            (ClosingBalance{day(2024, 2, 1), -2000}));
  EXPECT_EQ(statement_balance("02/01/2024 SHOP 10.00\n", 2000), std::nullopt);
}

}  // namespace
}  // namespace fin_ingest::pdf
