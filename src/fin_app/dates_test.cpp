/*
 * Checks the shared date, money and payee helpers against tables of literal input and expected
 * text. Results are turned into text before they are compared, so a value and a refusal fit the
 * same column and a failure shows both readably. The tables put related helpers side by side on
 * the same input, which shows where their rules part, and lean on the edges: month ends, leap
 * years, cadence limits and the ends of the 64-bit range.
 */
#include "fin_app/dates.h"

#include <gtest/gtest.h>

#include <limits>

#include "fin_app/plan/plan_gap.h"
#include "fin_db/ledger.h"
#include "fin_ingest/doc_kind.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"

namespace fin_app {
namespace {

// A literal that is no date makes value() throw, so a mistyped table entry fails its test and is
// not compared as some other day.
Day day(std::string_view text) {
  return fin_core::parse_day(text).value();
}

// The "error: " prefix keeps a refusal from being mistaken for a date, so one expected string
// covers both outcomes and the exact message.
template <class T>
std::string text_of(const std::expected<T, std::string>& result) {
  return result ? fin_core::format_day(*result) : "error: " + result.error();
}

TEST(Dates, TypedMonthsAndDays) {
  struct Case {
    std::string_view input;
    std::string parse_month, parse_year_month, start_date;
  };
  // The columns part in a few rows. "2026-+3" is a month only for parse_year_month, which reads
  // each part as a number; "-2026-03" is one only for parse_month, because the other splits at the
  // first dash and finds no year. The start date needs a full date but takes "2025-1-1" without
  // leading zeros. Its message quotes the blanks around the text, while "Not a month" quotes the
  // trimmed text.
  const Case cases[] = {
      {"2026-10", "2026-10-01", "2026-10-01",
       "error: Start date: use a date like 2025-01-01 (got \"2026-10\")."},
      {"  2026-04 ", "2026-04-01", "2026-04-01",
       "error: Start date: use a date like 2025-01-01 (got \"  2026-04 \")."},
      {"2026-3", "2026-03-01", "2026-03-01",
       "error: Start date: use a date like 2025-01-01 (got \"2026-3\")."},
      {"+2026-03", "2026-03-01", "2026-03-01",
       "error: Start date: use a date like 2025-01-01 (got \"+2026-03\")."},
      {"2026-+3", "error: Use a month like 2026-10.", "2026-03-01",
       "error: Start date: use a date like 2025-01-01 (got \"2026-+3\")."},
      {"2026-13", "error: Use a month like 2026-10.", "error: Not a month: 2026-13",
       "error: Start date: use a date like 2025-01-01 (got \"2026-13\")."},
      {"2026-03-15", "error: Use a month like 2026-10.", "error: Not a month: 2026-03-15",
       "2026-03-15"},
      {" 2025-1-1 ", "error: Use a month like 2026-10.", "error: Not a month: 2025-1-1",
       "2025-01-01"},
      {" 2025-1-1x ", "error: Use a month like 2026-10.", "error: Not a month: 2025-1-1x",
       "error: Start date: use a date like 2025-01-01 (got \" 2025-1-1x \")."},
      {"March 2026", "error: Use a month like 2026-10.", "error: Not a month: March 2026",
       "error: Start date: use a date like 2025-01-01 (got \"March 2026\")."},
      {"202603", "error: Use a month like 2026-10.", "error: Not a month: 202603",
       "error: Start date: use a date like 2025-01-01 (got \"202603\")."},
      {"-2026-03", "-2026-03-01", "error: Not a month: -2026-03",
       "error: Start date: use a date like 2025-01-01 (got \"-2026-03\")."},
      {"99999-01", "error: Use a month like 2026-10.", "error: Not a month: 99999-01",
       "error: Start date: use a date like 2025-01-01 (got \"99999-01\")."},
      {"2026-0", "error: Use a month like 2026-10.", "error: Not a month: 2026-0",
       "error: Start date: use a date like 2025-01-01 (got \"2026-0\")."},
      {"", "error: Use a month like 2026-10.",
       "error: Not a month: ", "error: Start date: use a date like 2025-01-01 (got \"\")."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_of(parse_month(c.input)), c.parse_month);
    EXPECT_EQ(text_of(parse_year_month(c.input)), c.parse_year_month);
    EXPECT_EQ(text_of(parse_start_date(c.input)), c.start_date);
  }
  EXPECT_EQ(text_of(parse_day("2026-13-01")), "error: not a date: 2026-13-01");
  // parse_day does not trim, so one leading blank is enough for a refusal. The message has two
  // blanks in a row, one its own and one from the text.
  EXPECT_EQ(text_of(parse_day(" 2026-02-03")), "error: not a date:  2026-02-03");
  EXPECT_EQ(text_of(parse_trimmed_day(" 2026-02-03 ")), "2026-02-03");
  EXPECT_EQ(text_of(parse_trimmed_day(" 03/02/2026")), "error: not a date:  03/02/2026");
}

TEST(Dates, MonthStepsAndWindows) {
  struct Case {
    std::string_view day, previous_start, month, name, end, window_first, window_last;
    unsigned length;
  };
  // The first row crosses a year both for the previous month and for the window. March 1 and March
  // 17 share a window but not a previous start, since a day back from the 17th is still March. The
  // two February rows differ in the leap day, and the March windows end on February 28, the last
  // day before the month.
  const Case cases[] = {
      {"2026-01-01", "2025-12-01", "2026-01", "January", "2026-01-31", "2025-01-01", "2025-12-31",
       31},
      {"2026-03-01", "2026-02-01", "2026-03", "March", "2026-03-31", "2025-03-01", "2026-02-28",
       31},
      {"2026-03-17", "2026-03-01", "2026-03", "March", "2026-03-31", "2025-03-01", "2026-02-28",
       31},
      {"2024-02-10", "2024-02-01", "2024-02", "February", "2024-02-29", "2023-02-01", "2024-01-31",
       29},
      {"2025-02-10", "2025-02-01", "2025-02", "February", "2025-02-28", "2024-02-01", "2025-01-31",
       28},
      {"2026-12-05", "2026-12-01", "2026-12", "December", "2026-12-31", "2025-12-01", "2026-11-30",
       31},
      {"2026-09-30", "2026-09-01", "2026-09", "September", "2026-09-30", "2025-09-01", "2026-08-31",
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const Day d = day(c.day);
    EXPECT_EQ(fin_core::format_day(previous_month_start(d)), c.previous_start);
    EXPECT_EQ(format_month(d), c.month);
    EXPECT_EQ(month_name(d), c.name);
    EXPECT_EQ(fin_core::format_day(month_end(d)), c.end);
    EXPECT_EQ(days_in_month(d), c.length);
    const auto [first, last] = plan_link::prior_twelve_months(d);
    EXPECT_EQ(fin_core::format_day(first), c.window_first);
    EXPECT_EQ(fin_core::format_day(last), c.window_last);
  }
}

TEST(Dates, PayFrequency) {
  struct Case {
    std::string_view start, end, frequency;
    std::uint32_t periods;
  };
  // Each range is tried at or next to its limits: 4 and 7 days are weekly, 8 and 10 fit nothing,
  // 11 is biweekly, 16 and 25 fit nothing, and 26 and 30 are monthly. A January 1 to February 1
  // period is 31 days and fits nothing. Pairs within the 11 to 15 range show that the calendar
  // days, not the length, separate semimonthly from biweekly.
  const Case cases[] = {
      {"2026-03-01", "2026-03-05", "weekly", 52},  // 4 days
      {"2026-03-01", "2026-03-08", "weekly", 52},  // 7 days
      {"2026-03-01", "2026-03-09", "", 0},         // 8
      {"2026-03-01", "2026-03-11", "", 0},         // 10
      {"2026-03-01", "2026-03-15", "semimonthly", 24},
      {"2026-03-16", "2026-03-31", "semimonthly", 24},
      {"2026-02-16", "2026-02-28", "semimonthly", 24},  // 12 days, February's last day
      {"2026-03-16", "2026-03-30", "biweekly", 26},     // not the month's last day
      {"2026-03-02", "2026-03-15", "biweekly", 26},
      {"2026-03-01", "2026-03-12", "biweekly", 26},  // 11
      {"2026-03-01", "2026-03-17", "", 0},           // 16
      {"2026-03-01", "2026-03-26", "", 0},           // 25
      {"2026-03-01", "2026-03-27", "monthly", 12},   // 26
      {"2026-03-01", "2026-03-31", "monthly", 12},   // 30
      {"2026-01-01", "2026-02-01", "", 0},           // 31
      {"2026-03-08", "2026-03-01", "", 0},           // backwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " to " + std::string(c.end));
    EXPECT_EQ(paystub::pay_frequency(day(c.start), day(c.end)),
              (paystub::PayFrequency{std::string(c.frequency), c.periods}));
  }
  // One missing end is enough to give the empty result, whichever end it is.
  EXPECT_EQ(paystub::pay_frequency(std::nullopt, day("2026-03-15")), paystub::PayFrequency{});
  EXPECT_EQ(paystub::pay_frequency(day("2026-03-01"), std::nullopt), paystub::PayFrequency{});
}

TEST(Dates, MoneyTexts) {
  constexpr Cents kMin = std::numeric_limits<Cents>::min();
  constexpr Cents kMax = std::numeric_limits<Cents>::max();
  struct Case {
    Cents cents;
    std::string_view whole, magnitude, rounded;
  };
  // The three texts differ most on negative amounts: -12345 gives "$123" with cents cut, "$123.45"
  // in full and "-$122" rounded, and only the last keeps its sign. 149 and 150 stand on either
  // side of the half dollar. The last two rows prove that neither rounding nor dropping the sign
  // overflows; for kMin, adding 50 first makes the rounded text end in 757 where the cut one ends
  // in 758.
  const Case cases[] = {
      {0, "$0", "$0", "$0"},
      {99, "$0", "$0.99", "$1"},
      {149, "$1", "$1.49", "$1"},
      {150, "$1", "$1.50", "$2"},
      {100'000, "$1,000", "$1,000", "$1,000"},
      {120'000, "$1,200", "$1,200", "$1,200"},
      {123'456, "$1,234", "$1,234.56", "$1,235"},
      {-123'456, "$1,234", "$1,234.56", "-$1,234"},
      {-12'345, "$123", "$123.45", "-$122"},
      {10'000'000, "$100,000", "$100,000", "$100,000"},
      {123'456'789, "$1,234,567", "$1,234,567.89", "$1,234,568"},
      {kMax, "$92,233,720,368,547,758", "$92,233,720,368,547,758.07", "$92,233,720,368,547,758"},
      {kMin, "$92,233,720,368,547,758", "$92,233,720,368,547,758.08", "-$92,233,720,368,547,757"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cents);
    EXPECT_EQ(whole_dollars(c.cents), c.whole);
    EXPECT_EQ(money_magnitude_text(c.cents), c.magnitude);
    EXPECT_EQ(rounded_dollars_text(c.cents), c.rounded);
  }
}

TEST(Dates, PayeeWords) {
  // The first two rows are the reason for the key: other store numbers, letter case and later
  // words still give the same text. Words with an ASCII digit are passed over and not counted, so
  // "CA" becomes the third word after the phone number. Rows with accents or Japanese text need
  // the Unicode route, and a byte that is not valid UTF-8 parts two words as a blank would.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"SQ *BLUE BOTTLE #1234 OAK", "sq blue bottle"},
      {"Sq *Blue Bottle #9876 Oakland", "sq blue bottle"},
      {"NETFLIX.COM 866-579-7172 CA", "netflix com ca"},
      {"AMZN Mktp US*2K4", "amzn mktp us"},
      {"Café Lumière Paris 75", "café lumière paris"},
      {"ÜBER Straße", "über straße"},
      {"123 456", ""},
      {"#123 456", ""},
      {"", ""},
      {"  Rent  ", "rent"},
      {"A1 B2 gym", "gym"},
      {"東京 電力 ２月 x", "東京 電力 ２月"},  // full-width digits are no ASCII digits
      {"bad \xff byte", "bad byte"},
  };
  for (const auto& [payee, key] : cases) {
    SCOPED_TRACE(payee);
    EXPECT_EQ(payee_words(payee), key);
    // recurring_key is a second name for the same key, so it must agree on every row.
    EXPECT_EQ(recurring_key(payee), key);
  }
}

TEST(Dates, PositiveNumberField) {
  // "big" is exactly the upper limit and is refused, while "below" is half a unit under it and
  // passes. The "text" entry shows that digits in a string are not read as a number.
  const auto object =
      fin_json::json_read_value(
          R"({"whole":12,"fraction":0.5,"zero":0,"minus":-3,"text":"5","big":1000000000,)"
          R"("below":999999999.5,"null":null})")
          .value();
  EXPECT_EQ(positive_number_field(object, "whole"), 12.0);
  EXPECT_EQ(positive_number_field(object, "fraction"), 0.5);
  EXPECT_EQ(positive_number_field(object, "below"), 999999999.5);
  for (std::string_view key : {"zero", "minus", "text", "big", "null", "missing"}) {
    EXPECT_EQ(positive_number_field(object, key), std::nullopt) << key;
  }
  // A value that is no object has no fields, so the lookup gives none and does not fail.
  EXPECT_EQ(positive_number_field(fin_json::Value(5), "whole"), std::nullopt);
}

TEST(Dates, TaxFormNames) {
  using fin_ingest::docclass::DocKind;
  EXPECT_EQ(tax_form_name(DocKind::W2), "W-2");
  EXPECT_EQ(tax_form_name(DocKind::Ssa1099), "SSA-1099");
  EXPECT_EQ(tax_form_name(DocKind::Form1040), "1040");
  // These kinds are documents too, but no tax forms, so they must give none and not their label.
  for (DocKind other :
       {DocKind::Paystub, DocKind::Bill, DocKind::CardStatement, DocKind::Document}) {
    EXPECT_EQ(tax_form_name(other), std::nullopt);
  }
}

TEST(Dates, CandidateAndPlanGap) {
  fin_db::ledger::Txn row;
  row.id = 7;
  // The day is typed without leading zeros on purpose: the summary's text must come out as
  // "2026-03-05".
  row.day = day("2026-3-5");
  row.payee = "CITY WATER";
  row.cents = -4512;
  EXPECT_EQ(TxnCandidate::from_row(row), (TxnCandidate{7, "2026-03-05", "CITY WATER", -4512}));

  // The weight goes in as an enum value and is kept as text, "high" or "normal". The fifth
  // argument may be left without a value, as the second call shows.
  const auto high = PlanGap::make("ss", "Add Social Security", "No benefit is set.", "plan",
                                  "ssAnnualCents", PlanGap::Weight::High);
  EXPECT_EQ(high, (PlanGap{"ss", "Add Social Security", "No benefit is set.", "plan",
                           "ssAnnualCents", "high"}));
  EXPECT_EQ(PlanGap::make("k", "t", "d", "p", std::nullopt, PlanGap::Weight::Normal).weight,
            "normal");
}

}  // namespace
}  // namespace fin_app
