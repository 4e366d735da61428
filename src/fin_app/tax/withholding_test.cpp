/*
 * Runs the tax-year features of App end to end: the withholding check, the quarterly estimate, and
 * paystubs and benefit statements read into the plan. The fixture writes a household, fixes the
 * clock and then asks App for a result, since the tax year and the next payment follow from the
 * date. Expected taxes come from the tax engine or from other fields of the same result, so that
 * the tests check how amounts are combined without pinning tax tables. Amounts are in cents; digit
 * groups such as 10'000'000 stand for 100,000 dollars.
 */
#include "fin_app/tax/withholding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_app/filing/paystub.h"
#include "fin_app/tax/schedule_c.h"
#include "fin_app/tax/tax_business_json.h"
#include "fin_core/days.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_ingest/paystub.h"
#include "fin_ingest/ssa.h"
#include "fin_json/record.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_core::Cents;
using fin_plan::FilingStatus;

// A row made here has no kind, no years and is not self-employed, so it counts as wages in every
// year until a test changes it.
StreamRow row(std::string label, Cents annual, std::uint64_t person = 0) {
  StreamRow s;
  s.label = std::move(label);
  s.annual_cents = annual;
  s.person = person;
  return s;
}

// The result is dereferenced unchecked, so the text must be a valid date.
fin_core::Day day(std::string_view text) {
  return *fin_core::parse_day(text);
}

class TaxYearTest : public AppTest {
 protected:
  // Replaces the streams, the filing status and the state but keeps the people already stored. The
  // list of people only grows, so a later call with a smaller number does not remove anyone.
  void save(std::vector<StreamRow> streams, std::string filing = "single", std::string state = "CA",
            std::size_t people = 1) {
    Household h = app.load_household().value();
    h.streams = std::move(streams);
    h.filing = std::move(filing);
    h.state = std::move(state);
    while (h.people.size() < people) {
      // Copies the first person, so the stored household must have at least one. The id is cleared
      // so that the copy does not carry that of the original.
      PersonRow other = h.people.front();
      other.id.clear();
      other.name = "Sam";
      h.people.push_back(other);
    }
    auto written = app.write_household(h);
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  void on(std::string_view today) {
    const auto d = day(today);
    // The day is captured by value because App keeps the clock after this function has returned.
    app.set_clock([d] { return d; });
  }
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a failure the test goes on with a default status.
  EstimatedTaxStatus estimate() {
    auto status = app.quarterly_estimate();
    EXPECT_TRUE(status.has_value()) << status.error();
    return status.value_or(EstimatedTaxStatus{});
  }
  // Works for any result whose error is text, and gives a readable word in the failure message
  // when a call succeeds unexpectedly.
  std::string error_of(const auto& result) { return result ? "no error" : result.error(); }

  std::int64_t shop = add_account("Shop");
};

TEST_F(TaxYearTest, WithholdingCountsOnlyThisYearsWageRows) {
  // Retirement and HSA contributions both come off: 10,000,000 - 1,000,000 - 300,000 = 8,700,000
  // taxable.
  StreamRow salary = row("Acme salary", 10'000'000);
  salary.contribution_cents = 1'000'000;
  salary.hsa_cents = 300'000;
  StreamRow side = row("Side job", 100'000);
  // The kind is compared trimmed and without regard to case, so this is still a wage row.
  side.kind = " Wages ";
  side.contribution_cents = 200'000;  // more than it pays
  // This row and the next three are each left out for a different reason: self-employed, a kind
  // other than wages, a start and end in the same year, and a start after the current year.
  StreamRow shop_row = row("Shop", 5'000'000);
  shop_row.self_employed = true;
  StreamRow pension = row("Pension", 2'000'000);
  pension.kind = "pension";
  StreamRow options = row("Options", 500'000);
  options.start_year = options.end_year = 2026;
  StreamRow next = row("Next job", 3'000'000);
  next.start_year = 2027;
  StreamRow two_years = row("Contract", 400'000);
  two_years.start_year = 2025;
  two_years.end_year = 2026;
  save({salary, side, shop_row, pension, options, next, two_years});

  // The engine is asked about the sum that the check should reach, so the comparison holds
  // whatever its tables say.
  const auto estimate = fin_plan::tax::estimate_tax({9'100'000, FilingStatus::single, "CA"});
  ASSERT_TRUE(estimate.has_value());
  auto check = app.withholding_check();
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->taxable_wages_cents, 9'100'000);  // 8,700,000 + 0 + 400,000
  EXPECT_EQ(check->missing, (std::vector<std::string>{"Acme salary", "Side job", "Contract"}));
  // With nothing recorded, the whole estimate is uncovered and the difference is its negative.
  EXPECT_EQ(check->federal, (Gap{estimate->federal_cents, 0, -estimate->federal_cents}));
  EXPECT_EQ(check->state, (Gap{estimate->state_cents, 0, -estimate->state_cents}));

  ASSERT_TRUE(app.record_withholding("Acme salary", 0, 1'000'000, 300'000));
  ASSERT_TRUE(app.record_withholding("Acme salary", 1, 7, 7));  // nobody's row: ignored
  ASSERT_TRUE(app.record_withholding("Acme salary", 0, 1'200'000, 350'000));  // the later wins
  // Three calls leave two entries, because the third replaced the first and did not add to it.
  EXPECT_EQ(app.saved_withholding()->size(), 2U);
  check = app.withholding_check();
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->federal.withheld_cents, 1'200'000);
  EXPECT_EQ(check->state.withheld_cents, 350'000);
  EXPECT_EQ(check->missing, (std::vector<std::string>{"Side job", "Contract"}));
  EXPECT_EQ(fin_json::json_to_text(*check).substr(0, 40),
            R"({"taxableWagesCents":9100000,"federal":{)");

  // Valid JSON, but an object where a list is expected, so it counts as unreadable. Recording must
  // then fail too and leave the stored text unchanged.
  put_setting("withholding", R"({"label":"Acme salary"})");
  EXPECT_TRUE(error_of(app.withholding_check()).starts_with("saved withholding is unreadable: "));
  EXPECT_TRUE(error_of(app.record_withholding("Acme salary", 0, 1, 1))
                  .starts_with("saved withholding is unreadable: "));
  EXPECT_EQ(fin_db::settings::get(app.db(), "withholding").value(), R"({"label":"Acme salary"})");

  // The list has to be readable again, because it is loaded before the filing status is looked at
  // and its error would come first.
  put_setting("withholding", "[]");
  save({salary}, "");
  EXPECT_EQ(error_of(app.withholding_check()), "Choose a filing status.");
}

TEST(QuarterlySteps, WageFiguresOfTheSelfEmployedPerson) {
  Household two;
  two.people.resize(2);
  StreamRow mine = row("Mine", 5'000'000, 0);
  mine.hsa_cents = 100'000;
  mine.contribution_cents = 500'000;
  StreamRow theirs = row("Theirs", 3'000'000, 1);
  two.streams = {mine, theirs};
  // Taxable wages lose both deductions, 4,400,000 + 3,000,000, but Medicare wages lose the HSA
  // part alone, 4,900,000 + 3,000,000. The middle figure is 0 because, with two people and no
  // business, it is not known whose wages should count.
  EXPECT_EQ(schedule_c::household_wages(two, 2026),
            (schedule_c::WageFigures{7'400'000, 0, 7'900'000}));  // two people, nobody's business

  StreamRow business = row("Business", 1'000'000, 1);
  business.self_employed = true;
  business.end_year = 2025;  // over: still nobody's
  two.streams.push_back(business);
  EXPECT_EQ(schedule_c::household_wages(two, 2026).social_security, 0);
  // Without the end year the business runs in 2026 and belongs to person 1, so that person's
  // 3,000,000 of wages are taken.
  two.streams.back().end_year.reset();
  EXPECT_EQ(schedule_c::household_wages(two, 2026).social_security, 3'000'000);

  Household one;
  one.people.resize(1);
  one.streams = {mine};
  // In a household of one there is no doubt about the person, so no business row is needed:
  // 5,000,000 - 100,000 = 4,900,000.
  EXPECT_EQ(schedule_c::household_wages(one, 2026).social_security, 4'900'000);
  EXPECT_EQ(schedule_c::self_employed_amounts_of_year(two.streams, 2026),
            (std::vector<Cents>{1'000'000}));
}

TEST_F(TaxYearTest, TheTaxYearSwitchesAfterTheJanuaryDueDate) {
  ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), shop, fin_db::Side::Business));
  save({row("Salary", 6'000'000)});
  add_line(shop, "2026-06-01", 1'000'000, "CLIENT", "Consulting");
  add_line(shop, "2027-01-05", -50'000, "SUPPLY CO", "Supplies");

  // Before the January due date the year being paid for is still the previous one, so all 365 days
  // count and the fourth payment is next. The expense of January 5 belongs to 2027 and must not
  // lower this profit.
  on("2027-01-10");
  auto status = estimate();
  EXPECT_EQ(status.year, 2026);
  EXPECT_EQ(status.days_counted, 365);
  EXPECT_EQ(status.next_payment, 4);
  EXPECT_EQ(status.next_due, "2027-01-15");
  EXPECT_EQ(status.profit_so_far_cents, 1'000'000);
  EXPECT_EQ(status.withheld_federal_cents, std::nullopt);  // the salary has no figures
  // One person without contributions has the same amount for all three wage figures.
  auto expected =
      schedule_c::tax_on_profit(FilingStatus::single, "CA",
                                schedule_c::WageFigures{6'000'000, 6'000'000, 6'000'000}, 1'000'000)
          .value();
  // The function leaves the next payments to its caller. At the fourth payment, with nothing paid
  // so far, they equal the full amounts for the year.
  expected.next_federal_cents = expected.required_federal_cents;  // all four quarters due
  expected.next_state_cents = expected.state_cents;
  EXPECT_GT(expected.se_tax_cents, 0);
  EXPECT_EQ(status.from_transactions, expected);
  EXPECT_EQ(status.from_plan, std::nullopt);
  EXPECT_EQ(fin_json::json_to_text(status).find(R"("priorYear":null,"safeHarborRate":null)") !=
                std::string::npos,
            true);

  // One day after the due date the new year takes over, with January 1 to 16 counted inclusively
  // as 16 days.
  on("2027-01-16");
  status = estimate();
  EXPECT_EQ(status.year, 2027);
  EXPECT_EQ(status.days_counted, 16);
  EXPECT_EQ(status.next_payment, 1);
  EXPECT_EQ(status.next_due, "2027-04-15");
  EXPECT_EQ(status.profit_so_far_cents, -50'000);
  // A loss owes nothing; the household's federal tax is still that of the wages.
  TaxOnProfit nothing;
  // Copied from the result because it depends on the wages alone; every other field has to be zero
  // or false.
  nothing.household_federal_cents = status.from_transactions.household_federal_cents;
  EXPECT_GT(nothing.household_federal_cents, 0);
  EXPECT_EQ(status.from_transactions, nothing);

  save({row("Salary", 6'000'000)}, "");
  EXPECT_EQ(error_of(app.quarterly_estimate()), "Choose a filing status.");
  // The status is valid here, so the message about the state comes through to the caller.
  save({row("Salary", 6'000'000)}, "single", "ZZ");
  EXPECT_EQ(error_of(app.quarterly_estimate()), "unknown state ZZ");
}

TEST_F(TaxYearTest, SafeHarbourUnder1000AndPaymentsMade) {
  StreamRow business = row("Business", 8'000'000);
  business.self_employed = true;
  on("2026-05-01");  // the second payment is next

  // Each pair tests the last cent on either side of a limit: 150,000 dollars of income, or 75,000
  // for a married person filing separately. Above it the rate rises from 100 to 110 percent. The
  // joint row shows that the lower limit does not apply to joint filers.
  const struct {
    std::string filing;
    Cents agi;
    std::int64_t rate;
  } harbours[] = {
      {"single", 15'000'000, 100},          {"single", 15'000'001, 110},
      {"married_separate", 7'500'000, 100}, {"married_separate", 7'500'001, 110},
      {"married_joint", 7'500'001, 100},
  };
  for (const auto& h : harbours) {
    save({row("Salary", 4'000'000), business}, h.filing);
    ASSERT_TRUE(app.set_prior_year_tax(PriorYearTax{100, h.agi}));
    EXPECT_EQ(estimate().safe_harbor_rate, h.rate) << h.filing << " " << h.agi;
  }
  EXPECT_EQ(error_of(app.set_prior_year_tax(PriorYearTax{-1, 0})),
            "Enter last year's total tax and AGI as amounts of zero or more.");

  // Withholding known: 90% of the household's federal tax, less what is withheld.
  save({row("Salary", 4'000'000), business});
  // Clearing the record stores the JSON text "null" and does not remove the setting; both forms of
  // reading it are checked.
  ASSERT_TRUE(app.set_prior_year_tax(std::nullopt));
  EXPECT_EQ(app.prior_year_tax(), std::nullopt);
  EXPECT_EQ(fin_db::settings::get(app.db(), "prior_year_tax").value(), "null");
  ASSERT_TRUE(app.record_withholding("Salary", 0, 100'000, 0));
  auto plan = estimate().from_plan;
  ASSERT_TRUE(plan.has_value());
  // Adding 9 before dividing by 10 rounds the 90% up to a whole cent: a tax of 101 gives 918 / 10
  // = 91, not 90. The withheld amount comes off after the rounding.
  const Cents required = (9 * plan->household_federal_cents + 9) / 10 - 100'000;
  EXPECT_EQ(plan->required_federal_cents, required);
  EXPECT_FALSE(plan->under1000);
  // The second payment brings the total to two quarters, rounded up: 101 required gives 205 / 4 =
  // 51.
  EXPECT_EQ(plan->next_federal_cents, (required * 2 + 3) / 4);

  const Cents first = (required + 3) / 4;
  ASSERT_TRUE(app.add_estimated_payment(2026, "2026-04-15", first, "federal", std::nullopt));
  plan = estimate().from_plan;
  // What was paid in April comes off the two quarters due by now, so an underpaid first quarter is
  // caught up in the second.
  EXPECT_EQ(plan->next_federal_cents, (required * 2 + 3) / 4 - first);
  // This covers the whole year: the federal requirement less what was paid, plus the full state
  // tax.
  EXPECT_EQ(plan->left_cents, required - first + plan->state_cents);

  // The prior year's tax, being lower, sets the requirement.
  ASSERT_TRUE(app.set_prior_year_tax(PriorYearTax{500'000, 1'000'000}));
  plan = estimate().from_plan;
  EXPECT_TRUE(plan->safe_harbor_used);
  // The rate is 100 percent at this income, so 500,000 less the 100,000 withheld remains.
  EXPECT_EQ(plan->required_federal_cents, 400'000);

  // Withholding that leaves under 1,000 dollars uncovered: nothing federal is required, the
  // state amounts still are.
  ASSERT_TRUE(app.record_withholding("Salary", 0, plan->household_federal_cents - 99'999, 0));
  plan = estimate().from_plan;
  // The recorded withholding leaves 99,999 cents uncovered, one cent less than 1,000 dollars.
  EXPECT_TRUE(plan->under1000);
  EXPECT_EQ(plan->required_federal_cents, 0);
  // The April payment still stands against a requirement of 0, so this also shows that the next
  // amount does not fall below zero.
  EXPECT_EQ(plan->next_federal_cents, 0);
  EXPECT_GT(plan->state_cents, 0);
  // No state payment was recorded, so two full quarters of the state tax are due.
  EXPECT_EQ(plan->next_state_cents, (plan->state_cents * 2 + 3) / 4);
}

// The period runs from the 1st to the 15th, which is what makes the stub semimonthly, with 24
// periods a year. It names no pay date, and the amounts agree: 4,000 - 400 - 100 - 200 = 3,300.
constexpr std::string_view kStub =
    "Employer: Acme\n"
    "Pay period start 2026-01-01   Period end: 2026-01-15\n"
    "Gross Pay 4,000.00\n"
    "Federal Income Tax 400.00\n"
    "State Tax 100.00\n"
    "401(k) contribution 200.00\n"
    "Net Pay 3,300.00\n";

TEST_F(TaxYearTest, PaystubsIntoThePlan) {
  save({row("Salary", 4'000'000)}, "single", "CA", 2);
  auto stub = app.read_paystub(kStub);
  ASSERT_TRUE(stub.has_value()) << stub.error();
  // The yearly figures are those of the stub times 24: 400000 becomes 9600000 and 20000 becomes
  // 480000. Tax of 50000 on 400000 is 12.5 percent, or 1250 basis points.
  EXPECT_EQ(
      fin_json::json_to_text(*stub),
      R"({"employer":"Acme","payDate":null,"frequency":"semimonthly","periodsPerYear":24,)"
      R"("grossCents":400000,"netCents":330000,"federalTaxCents":40000,"stateTaxCents":10000,)"
      R"("socialSecurityCents":0,"medicareCents":0,"retirementCents":20000,"benefitsCents":0,)"
      R"("annualGrossCents":9600000,"annualRetirementCents":480000,"incomeTaxRateBp":1250})");

  // The new row takes its label from the employer's name, and the recorded withholding uses the
  // same label, so the check can match the two.
  auto applied = app.apply_paystub(kStub, 0);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(fin_json::json_to_text(StreamRowReply::of(*applied)),
            R"({"id":"","label":"Acme salary","person":0,"annualCents":9600000,)"
            R"("selfEmployed":false,"startYear":null,"endYear":null,"contributionCents":480000,)"
            R"("kind":null,"employerMatchCents":0,"hsaCents":0,"growthBp":null,)"
            R"("limitCents":null,"changes":[]})");
  // Applying the same stub to the same person again updates the row, while the other person gets
  // one of their own. With the salary saved at the start that makes three rows, not four.
  ASSERT_TRUE(app.apply_paystub(kStub, 0));
  ASSERT_TRUE(app.apply_paystub(kStub, 1));
  const Household h = app.load_household().value();
  ASSERT_EQ(h.streams.size(), 3U);
  EXPECT_EQ(h.streams[1].label, "Acme salary");
  EXPECT_EQ(h.streams[2].person, 1U);
  // The amounts are yearly: 40000 x 24 = 960,000 federal and 10000 x 24 = 240,000 state.
  EXPECT_EQ(app.saved_withholding().value(),
            (std::vector<Withheld>{{"Acme salary", 0, 960'000, 240'000},
                                   {"Acme salary", 1, 960'000, 240'000}}));

  EXPECT_EQ(error_of(app.apply_paystub(kStub, 2)), "Choose one of the people in your household.");
  // Yearly pay cannot be worked out without a period, so applying such a stub fails, although
  // reading one further down succeeds.
  EXPECT_EQ(error_of(app.apply_paystub("Gross Pay 100.00\nNet Pay 100.00", 0)),
            "The pay period isn't on this stub, so I can't tell how often you're paid.");
  auto unnamed = app.apply_paystub(
      "Period start 2026-02-01 Period end 2026-02-28\nGross Pay 0.00\nNet Pay 0.00", 0);
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error();
  // Without an employer on the stub the label falls back to a plain word, and a gross pay of zero
  // is accepted.
  EXPECT_EQ(unnamed->label, "Salary");
  // A gross pay of zero gives a rate of 0 and no division by zero.
  EXPECT_EQ(app.read_paystub("Gross Pay 0.00\nNet Pay 0.00")->income_tax_rate_bp, 0);
  EXPECT_EQ(error_of(app.read_paystub("Net pay 1,900.00")),
            std::string(fin_ingest::paystub::PaystubError{
                fin_ingest::paystub::PaystubError::Kind::GrossNotFound}
                            .text()));
}

TEST_F(TaxYearTest, SocialSecurityStatementsIntoThePlan) {
  save({row("Salary", 4'000'000)}, "single", "CA", 2);
  constexpr std::string_view statement =
      "Your Social Security Statement\n"
      "At age 62, your payment would be about $1,500.00 a month.\n"
      "full retirement age is 67, about $2,000 a month\n";
  auto read = app.read_ssa_statement(statement);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(fin_json::json_to_text(*read),
            R"({"monthlyAt62Cents":150000,"monthlyAtFullRetirementCents":200000,)"
            R"("fullRetirementAge":67,"monthlyAt70Cents":null})");

  // The claim is a fixed key and not an age to be interpreted: "fra" is accepted, but neither its
  // upper-case form nor the age that it stands for on this statement.
  for (const char* claim : {"FRA", "67"}) {
    EXPECT_EQ(error_of(app.apply_ssa_statement(statement, 0, claim)),
              "Choose age 62, full retirement age or age 70.");
  }
  // A valid choice still fails when the statement gives no amount for it.
  EXPECT_EQ(error_of(app.apply_ssa_statement(statement, 0, "70")),
            "This statement has no amount for age 70.");
  EXPECT_EQ(error_of(app.apply_ssa_statement(statement, 2, "fra")),
            "Choose one of the people in your household.");
  // The monthly 200,000 is stored as a yearly benefit, 200,000 x 12 = 2,400,000, on the chosen
  // person, and the same figure is returned.
  EXPECT_EQ(app.apply_ssa_statement(statement, 1, "fra"), 2'400'000);
  EXPECT_EQ(app.load_household()->people[1].ss_annual_cents, 2'400'000);
  // Text that is no statement is reported in the reader's own words, passed on unchanged.
  EXPECT_EQ(error_of(app.apply_ssa_statement("hello", 0, "fra")),
            std::string(
                fin_ingest::ssa::SsaError{fin_ingest::ssa::SsaError::Kind::NotAStatement}.text()));
}

}  // namespace
}  // namespace fin_app
