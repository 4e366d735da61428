/*
 * Checks the tax tools against amounts worked out by hand in cents, and the JSON texts of their
 * records against exact strings. Most tests call a public function with literal input and compare
 * every figure or error text, often from a table whose name or input labels a failure. The
 * expected amounts depend on the built-in tax data, so a change of brackets, deductions, wage base
 * or thresholds means working them out again. Inputs that break two rules at once fix the order of
 * the checks.
 */
#include "fin_plan/tax/tax_tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fin_plan/tax/tax_json.h"

namespace fin_plan::tax {
namespace {

using enum FilingStatus;

// Covers payroll tax at, below and above its limits, then state lookup and negative wages. Texas
// gives a state tax of 0, so in the table the total is federal plus payroll only.
TEST(EstimateTax, WagesPayrollAndStates) {
  // The expected values follow the field order of TaxEstimate: federal, state, payroll, total,
  // effective rate, marginal rate, estimate flag. With zero wages the marginal rate is still 0.10,
  // the rate the first dollar would meet.
  const struct {
    const char* name;
    TaxRequest request;
    TaxEstimate expected;
  } cases[] = {
      {"zero wages", {0, single, "TX"}, {0, 0, 0, 0, 0.0, 0.10, false}},
      // Federal 1,317,000; 6.2% and 1.45% of 10,000,000.
      {"single in Texas, state code in lower case",
       {10000000, single, "tx"},
       {1317000, 0, 765000, 2082000, 0.2082, 0.22, false}},
      // Above the wage base: Social Security stops at 6.2% of 18,450,000 (1,143,900);
      // Medicare 435,000; additional 0.9% of the 10,000,000 above 20,000,000. Federal: taxable
      // 28,390,000, 5,844,800 to 25,622,500 and 35% of 2,767,500 (968,625).
      {"above the wage base",
       {30000000, single, "TX"},
       {6813425, 0, 1668900, 8482325, 8482325.0 / 30000000.0, 0.35, false}},
      // At the additional Medicare threshold nothing more; 100 cents above it, 1 cent more
      // (0.9% of 100 is 0.9). Federal: taxable 18,390,000, 1,796,600 to 10,570,000 and 24% of
      // 7,820,000 (1,876,800); Medicare 1.45% of the wages.
      {"at the threshold",
       {20000000, single, "TX"},
       {3673400, 0, 1143900 + 290000, 3673400 + 1433900, (3673400.0 + 1433900.0) / 20000000.0, 0.24,
        false}},
      {"just above the threshold",
       {20000100, single, "TX"},
       {3673424, 0, 1143900 + 290001 + 1, 3673424 + 1433902, (3673424.0 + 1433902.0) / 20000100.0,
        0.24, false}},
  };
  for (const auto& c : cases) {
    const auto got = estimate_tax(c.request);
    // Stops the whole test on a failure, because the lines below dereference the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->federal_cents, c.expected.federal_cents) << c.name;
    EXPECT_EQ(got->state_cents, c.expected.state_cents) << c.name;
    EXPECT_EQ(got->fica_cents, c.expected.fica_cents) << c.name;
    EXPECT_EQ(got->total_cents, c.expected.total_cents) << c.name;
    // The effective rate is the result of a division, so it is compared within a few units in the
    // last place; the amounts in cents must match exactly.
    EXPECT_DOUBLE_EQ(got->effective_rate, c.expected.effective_rate) << c.name;
    EXPECT_EQ(got->marginal_rate, c.expected.marginal_rate) << c.name;
  }
  // North Carolina: 3.99% of 100,000 - 12,750; New York is an approximate model.
  const auto nc = estimate_tax({10000000, single, "NC"});
  ASSERT_TRUE(nc);
  // 3.99% of 8,725,000 is 348,127.5 cents, so this also fixes that half a cent rounds up.
  EXPECT_EQ(nc->state_cents, 348128);
  EXPECT_FALSE(nc->state_is_estimate);
  EXPECT_TRUE(estimate_tax({10000000, married_joint, "ny"})->state_is_estimate);
  EXPECT_EQ(estimate_tax({10000000, single, "XX"}).error(), "unknown state XX");
  // The code is not trimmed, so a leading space makes it unknown, and the message repeats the text
  // as typed, which gives the two spaces.
  EXPECT_EQ(estimate_tax({10000000, single, " tx"}).error(), "unknown state  tx");
  // Negative wages are passed on: no payroll, no tax.
  EXPECT_EQ(estimate_tax({-500, single, "TX"})->total_cents, 0);
}

// Checks the bisection through its results: the reported room, the 15% saving on it, and the cliff
// for several household sizes, then both error texts.
TEST(HarvestPlan, RoomCliffAndErrors) {
  // Ordinary part 3,390,000 below the 4,945,000 end of the 0% band: the gains tax first moves
  // past 1,555,003 cents; the search stops within a dollar below and reports whole dollars.
  const auto room = harvest_plan(single, 5000000, 0, 1);
  ASSERT_TRUE(room);
  // The saving is 15% of 1,554,900 = 233,235. The AGI with the room used is 5,000,000 + 1,554,900
  // = 6,554,900, which passes the one-person cliff of 6,260,000, so the room to the cliff is
  // negative and the flag is set.
  EXPECT_EQ(*room, (GainRoom{1554900, 233235, 6260000, 6260000 - 6554900, true}));
  // Already in the 15% band: no room.
  EXPECT_EQ(harvest_plan(single, 10000000, 1000000, 2)->zero_rate_room_cents, 0);
  // With no room there is nothing to save, even though the existing gains are already taxed.
  EXPECT_EQ(harvest_plan(single, 10000000, 1000000, 2)->tax_saved_cents, 0);
  // A limit a few cents short of a whole dollar is reported in whole dollars below it.
  const auto odd = harvest_plan(single, 4945000 - 1234567 + 1610000, 0, 4);
  ASSERT_TRUE(odd);
  // Income 5,320,433 less the deduction of 1,610,000 leaves 3,710,433, which is 1,234,567 below
  // the end of the 0% band. Dropping the odd cents gives 1,234,500.
  EXPECT_EQ(odd->zero_rate_room_cents, 1234500);
  EXPECT_EQ(odd->aca_cliff_cents, 12860000);
  // The largest household allowed: 4 * (1,565,000 + 9 * 550,000) = 26,060,000.
  EXPECT_EQ(harvest_plan(single, 1, 1, 10)->aca_cliff_cents, 26060000);
  EXPECT_EQ(harvest_plan(single, 1, 1, 0).error(), "Household size should be between 1 and 10.");
  EXPECT_EQ(harvest_plan(single, 1, 1, 11).error(), "Household size should be between 1 and 10.");
  // Both the gain and the household size are bad here; the error shows that amounts are checked
  // first.
  EXPECT_EQ(harvest_plan(single, 1, -1, 0).error(), "Income and gains cannot be negative.");
  EXPECT_EQ(harvest_plan(single, -1, 1, 3).error(), "Income and gains cannot be negative.");
}

// Checks the limits of a law change, the exact text of the presets, lookup by key and the rates
// that result from a change.
TEST(TaxLaw, ValidationPresetsAndChangedRates) {
  // The accepted rows sit exactly on the limits, which belong to the range; the rejected ones lie
  // just outside or are NaN. Two rows break more than one rule: the NaN rate comes with a
  // deduction change of 5.0, and the NaN deduction change with the year 1. They show the order
  // rate, deduction, year.
  const struct {
    TaxLawChange law;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{2030, -0.5, false, 0.0}, nullptr},
      {{2030, 1.0, true, 1.0}, nullptr},
      {{2000, 0.0, false, -0.9}, nullptr},
      {{2200, 0.0, false, 0.0}, nullptr},
      {{2030, -0.51, false, 0.0}, "Rate change should be between -50% and +100%."},
      {{2030, NAN, false, 5.0}, "Rate change should be between -50% and +100%."},
      {{2030, 0.0, false, -0.91}, "Standard deduction change should be between -90% and +100%."},
      {{1, 0.0, false, NAN}, "Standard deduction change should be between -90% and +100%."},
      {{1999, 0.0, false, 0.0}, "Pick a year for the tax change."},
      {{2201, 0.0, false, 0.0}, "Pick a year for the tax change."},
  };
  for (const auto& c : cases) {
    const auto result = validate_law_change(c.law);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.law.from_year << " " << c.law.rate_change;
    } else {
      // Reading error() needs a failed result, so the test stops here if the change was accepted.
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The vector is built from the begin of one list() call and the end of another. That is a valid
  // range only because each call returns a span over the same static array.
  EXPECT_EQ(fin_json::json_to_text(std::vector<TaxLawPreset>(TaxLawPreset::list().begin(),
                                                             TaxLawPreset::list().end())),
            R"([{"key":"higher","label":"Rates 10% higher","detail":"Every federal bracket's rate )"
            R"(is a tenth higher (22% becomes 24.2%) from 2030.","law":{"fromYear":2030,)"
            R"("rateChange":0.1,"pre2018Rates":false,"deductionChange":0.0}},{"key":"pre2018",)"
            R"("label":"Back to pre-2018 rates","detail":"Rates of 10, 15, 25, 28, 33, 35 and )"
            R"(39.6% and a smaller standard deduction (about 15% less once personal exemptions )"
            R"(return) from 2030, like the 2017 tax cuts expiring. An approximation: today's )"
            R"(bracket widths are kept.","law":{"fromYear":2030,"rateChange":0.0,)"
            R"("pre2018Rates":true,"deductionChange":-0.15}},{"key":"lower","label":"Rates 10% )"
            R"(lower","detail":"Every federal bracket's rate is a tenth lower from 2030.",)"
            R"("law":{"fromYear":2030,"rateChange":-0.1,"pre2018Rates":false,)"
            R"("deductionChange":0.0}}])");
  EXPECT_EQ(TaxLawPreset::by_key("lower"), (TaxLawChange{2030, -0.1, false, 0.0}));
  // Keys match by exact text, so a capital letter is enough to find nothing.
  EXPECT_EQ(law_preset("Higher"), std::nullopt);
  EXPECT_EQ(law_presets().size(), 3u);

  const FederalTaxYear data = FederalTaxYear::built_in();
  const auto rates = changed_rates({2030, 0.1, false, 0.0}, data, married_joint);
  // Each rate times 1.1: 0.10 becomes 0.11 and 0.37 becomes 0.407. The products are not exact in
  // binary, hence the small tolerance.
  const double expected[] = {0.11, 0.132, 0.242, 0.264, 0.352, 0.385, 0.407};
  ASSERT_EQ(rates.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(rates[i], expected[i], 1e-12);
  // The top rate is exactly 0.396 although the same change also cuts the deduction by 15%: the
  // deduction change does not touch the rates.
  EXPECT_EQ(changed_bracket_rates({2030, 0.0, true, -0.15}, data, single).back(), 0.396);
}

// Covers a case where bunching saves tax, one where it costs more, one where it changes nothing,
// and the input errors.
TEST(Bunching, PatternsCapAndErrors) {
  // Each year 1,500,000 stays under the 1,610,000 standard deduction: 1,317,000 a year either
  // way; bunched, 2,500,000 itemized leaves 7,500,000 taxable: 1,121,200.
  EXPECT_EQ(federal::bunching(single, 10000000, 1000000, 500000, 3),
            (BunchingResult{3, 3951000, 1121200 + 2 * 1317000, 3951000 - 3755200, false}));
  // The 60% cap (3,000,000) applies to the whole bunched gift of 6,000,000: 4,000,000 itemized
  // leaves 1,000,000 taxable (100,000); the gift-free years tax 3,390,000 (382,000); every year
  // 3,000,000 itemized taxes 2,000,000 (215,200). Giving every year is cheaper here.
  EXPECT_EQ(daf_bunching(single, 5000000, 1000000, 2000000, 3),
            (BunchingResult{3, 645600, 100000 + 2 * 382000, 0, true}));
  // Everything under the standard deduction: three equal taxes.
  const auto equal = federal::bunching(married_joint, 10000000, 500000, 300000, 3);
  // Guards the two reads through the pointer below.
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->tax_each_year_cents, equal->tax_bunched_cents);
  EXPECT_EQ(equal->saved_cents, 0);
  // The gift of 0 is bad as well, but the number of years is checked first; the gift error appears
  // only once the years are in range, as in the last line.
  EXPECT_EQ(federal::bunching(single, 1, 1, 0, 1).error(), "Bunching covers two to ten years.");
  EXPECT_EQ(federal::bunching(single, 1, 1, 0, 11).error(), "Bunching covers two to ten years.");
  EXPECT_EQ(federal::bunching(single, 1, 1, 0, 2).error(), "Enter what you give each year.");
}

// Checks the split by its JSON text, which fixes the slices, their order and the record's keys in
// one comparison.
TEST(TaxByRate, SlicesAndRecordTexts) {
  const FederalTaxYear data = FederalTaxYear::built_in();
  // The second year is negative to show the floor: AGI, tax and rate become 0, and the row still
  // has all eight slices, the 0% one and seven brackets.
  const std::vector<YearIncome> years{{2026, 10000000}, {2027, -5}};
  const auto rows = tax_by_rate(data, single, years);
  // The slices add up to the AGI: 1,610,000 + 1,240,000 + 3,800,000 + 3,350,000 = 10,000,000. The
  // tax is 124,000 + 456,000 + 737,000 = 1,317,000, the same as estimate_tax gives for this wage.
  EXPECT_EQ(fin_json::json_to_text(rows),
            R"([{"year":2026,"agiCents":10000000,"taxableCents":8390000,"slices":[)"
            R"({"rate":0.0,"cents":1610000},{"rate":0.1,"cents":1240000},)"
            R"({"rate":0.12,"cents":3800000},{"rate":0.22,"cents":3350000},)"
            R"({"rate":0.24,"cents":0},{"rate":0.32,"cents":0},{"rate":0.35,"cents":0},)"
            R"({"rate":0.37,"cents":0}],"taxCents":1317000,"effectiveRate":0.1317},)"
            R"({"year":2027,"agiCents":0,"taxableCents":0,"slices":[{"rate":0.0,"cents":0},)"
            R"({"rate":0.1,"cents":0},{"rate":0.12,"cents":0},{"rate":0.22,"cents":0},)"
            R"({"rate":0.24,"cents":0},{"rate":0.32,"cents":0},{"rate":0.35,"cents":0},)"
            R"({"rate":0.37,"cents":0}],"taxCents":0,"effectiveRate":0.0}])");
}

// Fixes the written form of the records, then what the readers accept and the exact text and
// position of their errors. The values are arbitrary and need not agree as tax figures.
TEST(TaxRecords, GoldenTextsAndReaderErrors) {
  using fin_json::json_to_text;
  // The four amounts differ from each other, so two swapped keys would change the text.
  EXPECT_EQ(json_to_text(TaxEstimate{1, 2, 3, 6, 0.5, 0.22, true}),
            R"({"federalCents":1,"stateCents":2,"ficaCents":3,"totalCents":6,)"
            R"("effectiveRate":0.5,"marginalRate":0.22,"stateIsEstimate":true})");
  EXPECT_EQ(json_to_text(GainRoom{100, 15, 6260000, -5, true}),
            R"({"zeroRateRoomCents":100,"taxSavedCents":15,"acaCliffCents":6260000,)"
            R"("acaRoomCents":-5,"gainCrossesAcaCliff":true})");
  EXPECT_EQ(json_to_text(BunchingResult{2, 10, 8, 2, false}),
            R"({"years":2,"taxEachYearCents":10,"taxBunchedCents":8,"savedCents":2,)"
            R"("itemizesAnyway":false})");
  EXPECT_EQ(json_to_text(TaxRequest{5, head_of_household, "ny"}),
            R"({"wagesCents":5,"filing":"head_of_household","state":"ny"})");
  EXPECT_EQ(json_to_text(PriorYearTax{100, 200}), R"({"totalTaxCents":100,"agiCents":200})");
  EXPECT_EQ(serialize_withheld_list({{"Acme salary", 1, 500, 60}}),
            R"([{"label":"Acme salary","person":1,"federalCents":500,"stateCents":60}])");
  // One payment has no transaction and one has 77, to cover both forms of the optional field:
  // without a value the key is left out, not written as null.
  const std::vector<EstPayment> payments{{1, 2026, "2026-04-15", 50000, "federal", std::nullopt},
                                         {2, 2026, "2026-06-15", 20000, "state", 77}};
  const std::string text = serialize_est_payment_list(payments);
  EXPECT_EQ(text,
            R"([{"id":1,"year":2026,"day":"2026-04-15","cents":50000,"kind":"federal"},)"
            R"({"id":2,"year":2026,"day":"2026-06-15","cents":20000,"kind":"state","txnId":77}])");
  // Reading the text back must give equal payments, so the missing key has to become an empty
  // optional again.
  EXPECT_EQ(read_est_payment_list(text), payments);
  // An explicit null is accepted too and means the same as a missing key, although the writer does
  // not produce it.
  EXPECT_EQ(read_est_payment_list(
                R"([{"id":1,"year":2026,"day":"d","cents":1,"kind":"state","txnId":null}])")
                ->front()
                .txn_id,
            std::nullopt);

  // Turns a result of any of the readers into text, so that successes, shown as "ok", and errors
  // of different record types fit in one table.
  const auto error = [](auto result) {
    return result ? std::string("ok") : fin_json::json_error_text(result.error());
  };
  using fin_json::json_from_text;
  // Columns count from 1 and point at the last character read when the error was found. A missing
  // field is noticed at the closing brace, column 16 of {"wagesCents":1}; a repeated key at its
  // closing quote, before its value. Records may also be arrays in field order, and then the
  // length must match.
  const struct {
    std::string got;
    const char* expected;
  } cases[] = {
      {error(json_from_text<TaxRequest>(R"({})")), "missing field `wagesCents` at line 1 column 2"},
      {error(json_from_text<TaxRequest>(R"({"wagesCents":1})")),
       "missing field `filing` at line 1 column 16"},
      {error(json_from_text<TaxRequest>(R"({"wagesCents":1,"filing":"joint","state":"x"})")),
       "unknown variant `joint`, expected one of `single`, `married_joint`, `married_separate`, "
       "`head_of_household` at line 1 column 32"},
      {error(json_from_text<TaxRequest>(R"([1,"single"])")),
       "invalid length 2, expected struct TaxRequest with 3 elements at line 1 column 12"},
      {error(json_from_text<TaxRequest>(R"("x")")),
       "invalid type: string \"x\", expected struct TaxRequest at line 1 column 3"},
      {error(json_from_text<std::vector<YearIncome>>(R"([{"year":2026,"agiCents":5},[2027,6]])")),
       "ok"},
      {error(json_from_text<std::vector<YearIncome>>(R"([3])")),
       "invalid type: integer `3`, expected struct YearIncome at line 1 column 2"},
      {error(json_from_text<YearIncome>(R"({})")), "missing field `year` at line 1 column 2"},
      {error(json_from_text<YearIncome>(R"([2027])")),
       "invalid length 1, expected struct YearIncome with 2 elements at line 1 column 6"},
      {error(json_from_text<PriorYearTax>(R"({})")),
       "missing field `totalTaxCents` at line 1 column 2"},
      {error(json_from_text<PriorYearTax>(R"([2,1])")), "ok"},
      {error(json_from_text<PriorYearTax>(R"({"agiCents":1,"totalTaxCents":2,"agiCents":3})")),
       "duplicate field `agiCents` at line 1 column 42"},
      {error(read_withheld_list(R"([{"label":"a","person":-1,"federalCents":1,"stateCents":1}])")),
       "invalid value: integer `-1`, expected u64 at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace fin_plan::tax
