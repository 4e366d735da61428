#include "fin_ingest/docclass.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fin_ingest::docclass {
namespace {

using fin_core::Cents;

TEST(DocClassifier, KindsInTheirOrder) {
  struct Case {
    std::string_view text;
    DocKind kind;
  };
  const Case cases[] = {
      {"", DocKind::Document},
      {"Form 1040 U.S. Individual Income Tax Return\nFiling Status: Single", DocKind::Form1040},
      // Without "filing status" a 1040 is not one; naming Form W-2 makes it a W-2.
      {"Form 1040 line 1: wages from Form W-2", DocKind::W2},
      {"Form 1040 instructions", DocKind::Document},
      {"Wage and Tax Statement 2024", DocKind::W2},
      {"FORM SSA-1099 - SOCIAL SECURITY BENEFIT STATEMENT", DocKind::Ssa1099},
      // A 1099-DIV that names 1099-INT: the earlier test wins.
      {"Form 1099-DIV Dividends\nsee also Form 1099-INT", DocKind::Int1099},
      {"Form 1099-DIV", DocKind::Div1099},
      {"Proceeds From Broker and Barter Exchange", DocKind::B1099},
      {"Distributions From Pensions, Annuities", DocKind::R1099},
      {"Nonemployee compensation 1,200.00", DocKind::Nec1099},
      {"Mortgage Interest Statement", DocKind::Form1098},
      {"Earnings statement\nNet Pay 1,900.00", DocKind::Paystub},
      {"Net pay 10.00", DocKind::Document},
      {"Minimum Payment Due 25.00\nNew Balance 310.00", DocKind::CardStatement},
      {"Statement period Jan 1 - Jan 31\nBeginning balance 1.00", DocKind::BankStatement},
      {"Beginning balance 1.00\nYour portfolio", DocKind::BrokerageStatement},
      {"Amount due $84.12\nDue date 03/21/2025", DocKind::Bill},
      {"Subtotal 3.00\nTotal 3.20", DocKind::Receipt},
      // Full Unicode lower-casing: the Kelvin sign folds to "k".
      {"PROCEEDS FROM BRO\u212AER", DocKind::B1099},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label(classify(c.text)), label(c.kind)) << c.text;
  }
}

TEST(DocClassifier, FieldSearch) {
  const std::array<std::string_view, 1> wages = {"wages, tips, other compensation"};
  const FieldRule rule{"Wages", wages};
  struct Case {
    std::string_view text;
    std::optional<Cents> cents;
  };
  const Case cases[] = {
      // The first amount after the phrase; the same phrase alone, the amount on the next line.
      {"1 Wages, tips, other compensation 52,000.00 6,100.25", 5'200'000},
      {"Wages, tips, other compensation\r\n52,000.00 6,100.25", 5'200'000},
      // An amount before the phrase is not after it.
      {"12.00 Wages, tips, other compensation\n", std::nullopt},
      // A heading without an amount takes the line below; a later occurrence is tried next.
      {"WAGES, TIPS, OTHER COMPENSATION\nbox 1\nWages, tips, other compensation 3.00", 300},
      // The phrase on the last line with nothing after it yields nothing.
      {"Wages, tips, other compensation", std::nullopt},
      // Amount words: a point required, three decimals and "1.2.3" refused, parentheses kept.
      {"Wages, tips, other compensation 1,234 12.345 1.2.3 (12.50)", 1250},
      {"Wages, tips, other compensation 1,234.5", 123450},
      // Lower-casing "İ" makes it longer: the rest of the line is still cut after the phrase.
      {"İİİİ Wages, tips, other compensation 3.00 7.00", 300},
  };
  for (const Case& c : cases) {
    const auto field = find_field(rule, c.text);
    EXPECT_EQ(field ? std::optional<Cents>(field->cents) : std::nullopt, c.cents) << c.text;
    if (field) {
      EXPECT_EQ(field->label, "Wages");
    }
  }
}

TEST(DocClassifier, TaxYear) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> year;
  };
  const Case cases[] = {
      {"Tax year 2023", 2023},
      {"TAX YEAR: 2023 copy B", 2023},
      // 1989 is out of range: the next phrases are tried.
      {"For calendar year 1989\nForm W-2 2024", 2024},
      {"For calendar year 1989", std::nullopt},
      // A space inside the digits: no year from that phrase, the next one gives it.
      {"Tax year 20 23\nForm 1099-INT 2022", 2022},
      {"Tax year 20 23", std::nullopt},
      // The digits after the phrase's first occurrence, wherever they stand.
      {"tax year x\nsee tax year 2021", 2021},
      {"Tax year 2101", std::nullopt},
      {"Tax year 1990", 1990},
      {"Tax year 2100", 2100},
      {"Form 1099 (Rev. 2019)", 2019},
      {"tax year 19", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tax_year(c.text), c.year) << c.text;
  }
}

TEST(DocClassifier, ExtractFields) {
  struct Case {
    std::string_view text;
    DocFields fields;
  };
  const Case cases[] = {
      {"", {DocKind::Document, std::nullopt, {}}},
      {"Form W-2 Wage and Tax Statement 2024\n"
       "Wages, tips, other compensation 52,000.00 6,100.25\n"
       "Federal income tax withheld\n6,100.25\n"
       "Social security wages 52,000.00\n",
       {DocKind::W2,
        2024,
        {{"Wages", 5'200'000},
         {"Federal tax withheld", 610'025},
         {"Social Security wages", 5'200'000}}}},
      // The 1099-INT fields of a 1099-DIV that names 1099-INT.
      {"Form 1099-DIV\nsee Form 1099-INT\nInterest income 12.00\nOrdinary dividends 99.00",
       {DocKind::Int1099, std::nullopt, {{"Interest income", 1200}}}},
      // Bank and brokerage statements get both balances ("closing balance" the second phrase).
      {"Statement period 01/01/2024 - 01/31/2024\nBeginning balance $1,000.00\n"
       "Closing balance $1,250.00",
       {DocKind::BankStatement,
        std::nullopt,
        {{"Beginning balance", 100'000}, {"Ending balance", 125'000}}}},
      {"Portfolio summary\nBeginning balance 10.00\nEnding balance 12.00",
       {DocKind::BrokerageStatement,
        std::nullopt,
        {{"Beginning balance", 1000}, {"Ending balance", 1200}}}},
      // A card statement: only the bill's amounts, even with balance lines; the year from its
      // statement date.
      {"Statement Date: March 1, 2025\nBeginning balance 5.00\nNew Balance $310.40\n"
       "Minimum Payment Due $25.00\nTotal Amount Due $310.40\nPayment due date 03/21/2025",
       {DocKind::CardStatement, 2025, {{"Amount due", 31'040}, {"Minimum due", 2'500}}}},
      // A bill without a tax-year phrase takes its statement date's year.
      {"Statement Date: 12/02/2024\nAmount due $84.12\nDue date 12/21/2024",
       {DocKind::Bill, 2024, {{"Amount due", 8412}}}},
      // A tax-year phrase outranks the statement date.
      {"Tax year 2023 summary\nStatement Date: 12/02/2024\nAmount due $84.12\nDue date 12/21/2024",
       {DocKind::Bill, 2023, {{"Amount due", 8412}}}},
      // A receipt never takes a year from its own date.
      {"Corner Market\n03/14/2019\nSubtotal 18.50\nTax 1.48\nTotal 19.98",
       {DocKind::Receipt, std::nullopt, {{"Total", 1998}}}},
      {"Thank you\nSubtotal 3.00", {DocKind::Receipt, std::nullopt, {}}},
      {"Earnings\nGross Pay 2,500.00\nNet Pay 1,900.00",
       {DocKind::Paystub, std::nullopt, {{"Gross pay", 250'000}, {"Net pay", 190'000}}}},
  };
  for (const Case& c : cases) {
    const DocFields got = extract_fields(c.text);
    EXPECT_EQ(label(got.kind), label(c.fields.kind)) << c.text;
    EXPECT_EQ(got.year, c.fields.year) << c.text;
    EXPECT_EQ(got.fields, c.fields.fields) << c.text;
  }
}

TEST(DocFieldList, StoredForm) {
  const std::vector<DocField> fields = {{"Wages", 5'200'000}, {"Refund", -1}};
  const std::string text = serialize_doc_field_list(fields);
  EXPECT_EQ(text, R"([{"label":"Wages","cents":5200000},{"label":"Refund","cents":-1}])");
  EXPECT_EQ(read_doc_field_list(text), fields);
  EXPECT_EQ(read_doc_field_list("[]"), std::vector<DocField>{});
  // The array form of one field, keys in any order.
  EXPECT_EQ(read_doc_field_list(R"([["Total",1998],{"cents":5,"label":"Tip"}])"),
            (std::vector<DocField>{{"Total", 1998}, {"Tip", 5}}));

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  const Bad bad[] = {
      {R"([{"label":"A","cents":1,"label":"B"}])", "duplicate field `label`"},
      {R"([{"label":"A"}])", "missing field `cents`"},
      {R"([{"label":"A","cents":"1"}])", "invalid type"},
      {R"([{"label":"A","cents":1},{"cents":2}])", "missing field `label`"},
  };
  for (const Bad& b : bad) {
    const auto read = read_doc_field_list(b.text);
    ASSERT_FALSE(read) << b.text;
    EXPECT_NE(fin_json::json_error_text(read.error()).find(b.error), std::string::npos)
        << fin_json::json_error_text(read.error());
  }
}

}  // namespace
}  // namespace fin_ingest::docclass
