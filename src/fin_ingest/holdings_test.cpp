#include "fin_ingest/holdings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fin_json/record.h"
#include "fin_ingest/test_support.h"

namespace fin_ingest::holdings {
namespace {

using fin_ingest::testing::fixture;

TEST(Holdings, PreambleHeaderAndTotals) {
  const auto rows = read_holdings_csv(fixture("holdings_preamble.csv"));
  ASSERT_TRUE(rows) << rows.error().text();
  const std::vector<HoldingRow> want = {
      {"Total Stock Market Index Fund", 250'000, Class::stock, 3, false},
      {"Apple Inc", 100'000, Class::stock, 0, true},
      {"Total Bond Market Index", 145'000, Class::bond, 125, false},
      {"Cash & Sweep", 30'000, Class::cash, 0, false},
  };
  EXPECT_EQ(*rows, want);
}

TEST(Holdings, Rows) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      // Total rows, empty names and values, zero and negative values are left out.
      {"Name,Value\nTOTAL,5.00\nGrand Total,5.00\nBond total,5.00\n,5.00\nA,\nB,$0.00\n"
       "D,\"(1,234.56)\"\nTotal Bond Market Index,1.00",
       {"Total Bond Market Index"}},
      // Nothing but totals: an empty list.
      {"Name,Value\nTotals,1.00\nx,", {}},
      // A short record has no value; a longer one is read.
      {"Fund Name,Balance\nShort\nLong,2.00,extra,cells", {"Long"}},
      // Columns by the first word of the table that some header equals, quoted headers too.
      {"\"Symbol\",\"Security Name\",\"Current Value\",Value\nVTI,Vanguard,3.00,x", {"Vanguard"}},
      // A byte-order mark before the header's first column.
      {"\xEF\xBB\xBFName,Value\nA,1.00", {"A"}},
      // A blank line is a record too: it has no name.
      {"Name,Value\n\nA,1.00", {"A"}},
  };
  for (const Case& c : cases) {
    const auto rows = read_holdings_csv(c.text);
    ASSERT_TRUE(rows) << c.text << ": " << rows.error().text();
    std::vector<std::string_view> names;
    for (const HoldingRow& row : *rows) names.push_back(row.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST(Holdings, Errors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "file is empty"},
      {" \r\n\t ", "file is empty"},
      {"Date,Amount\n1,2", "could not find a name column and a value column"},
      // Found by its semicolons, but the table is read with commas.
      {"Name;Value\nA;1.00", "could not find a name column and a value column"},
      // A quoted comma hides the value column from the CSV reading.
      {"\"Name,Value\",x\nA,1.00", "could not find a name column and a value column"},
      // The third record under the header is row 4; nothing of the rows before is returned.
      {"Preamble\nName,Value\nA,1.00\nB,2.00\nC,n/a\nD,4.00", "row 4: invalid amount: n/a"},
      {"Name,Value\nA,\"1.00", "row 2: a quoted cell is never closed"},
  };
  for (const Case& c : cases) {
    const auto rows = read_holdings_csv(c.text);
    ASSERT_FALSE(rows) << c.text;
    EXPECT_EQ(rows.error().text(), c.error) << c.text;
  }
}

TEST(Holdings, ClassAndSingleStock) {
  struct Case {
    std::string_view class_field;
    std::string_view name;
    Class asset_class;
    bool single_stock;
  };
  const Case cases[] = {
      {"Common Stock", "Apple", Class::stock, true},
      {"Stocks", "Apple", Class::stock, true},
      {"stock", "Apple", Class::stock, true},
      {"Stock Fund", "Growth", Class::stock, false},
      {"ETF", "Growth", Class::other, false},
      {"Common Stock ETF", "Growth", Class::stock, false},
      {"Mutual Fund", "Total Stock Market Index Fund", Class::stock, false},
      {"", "Cash & Sweep", Class::cash, false},
      {"Bond Fund", "Money Market", Class::bond, false},
      {"Money Market", "US Treasury", Class::cash, false},
      {"Equity", "Cash Reserves", Class::stock, false},
      {"", "S&P 500 Index", Class::stock, false},
      {"", "Treasury cash", Class::bond, false},
      {"Real Estate", "REIT", Class::other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_class(c.class_field, c.name), c.asset_class) << c.class_field << c.name;
    const std::string text = "Name,Value,Type\n\"" + std::string(c.name) + "\",1.00,\"" +
                             std::string(c.class_field) + "\"";
    const auto rows = read_holdings_csv(text);
    ASSERT_TRUE(rows && rows->size() == 1) << text;
    EXPECT_EQ(rows->front().asset_class, c.asset_class) << text;
    EXPECT_EQ(rows->front().single_stock, c.single_stock) << text;
  }
  EXPECT_EQ(fin_json::json_to_text(
                std::vector<Class>{Class::stock, Class::bond, Class::cash, Class::other}),
            R"(["stock","bond","cash","other"])");
}

TEST(Holdings, ExpenseRatio) {
  struct Case {
    std::string_view field;
    std::int64_t bp;
  };
  const Case cases[] = {
      {"0.03%", 3}, {"1.25 %", 125}, {"12", 0},    {"-0.1", 0},   {"0.75", 75},
      {"0.035", 4}, {"10", 1000},    {"10.01", 0}, {"0.5%%", 50}, {"abc", 0},
      {"", 0},      {"0.1x", 0},     {"nan", 0},   {"inf", 0},    {" 0.20 ", 20},
  };
  for (const Case& c : cases) {
    const std::string text = "Name,Value,Expense Ratio\nA,1.00,\"" + std::string(c.field) + "\"";
    const auto rows = read_holdings_csv(text);
    ASSERT_TRUE(rows && rows->size() == 1) << text;
    EXPECT_EQ(rows->front().expense_bp, c.bp) << c.field;
  }
}

}  // namespace
}  // namespace fin_ingest::holdings
