/*
 * Pins down how a household record becomes plan input, mostly by comparing whole results with
 * values worked out by hand. Small builders make rows with just the fields a test cares about, and
 * most tests edit a copy of one valid base household, convert it for a fixed day and compare
 * pieces, costs or messages. The failure cases depend on the order of the conversion's steps,
 * since the first failing step supplies the message. The cost-order test rebuilds the yearly costs
 * from the separate step functions and expects the same concatenation, so adding or moving a step
 * means changing it there too. Later tests call those step functions directly, where their edge
 * years and amounts are easier to see.
 */
#include "fin_app/plan/plan_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fin_app/plan/student_loans.h"

namespace fin_app {
namespace {

using namespace std::chrono;
using fin_plan::FilingStatus;
using fin_plan::IncomePiece;
using fin_plan::YearCost;

// Ann is 44 on the plan day; the plan ends in 2026 + 95 - 44.
constexpr fin_core::Day kDay{year{2026}, March, day{15}};
// Ann's birthday falls in June, after the plan day in March, so her age is 44 and not 2026 - 1981
// = 45. Counting by calendar years alone would end the plan a year early, in 2076.
constexpr std::int32_t kEndYear = 2077;

// Sets no benefit amount, so a person made here adds no claim to the plan until a test fills in
// ss_annual_cents.
PersonRow person(std::string name, std::string birth_date, std::int32_t retire_age) {
  PersonRow p;
  p.name = std::move(name);
  p.birth_date = std::move(birth_date);
  p.retire_age = retire_age;
  return p;
}

// The kind stays at its default, which the conversion treats as wages. The third argument is an
// index into the household's people, with 0 the first person.
StreamRow stream(std::string label, fin_core::Cents cents, std::uint64_t who = 0) {
  StreamRow s;
  s.label = std::move(label);
  s.annual_cents = cents;
  s.person = who;
  return s;
}

// The smallest household the tests need that converts without an error: one person, one wage of
// 100,000 a year in cents, and 50,000 of spending. Many expected numbers below derive from these
// amounts and from Ann's dates, so changing one here shifts results in several tests.
Household base() {
  Household h;
  h.people = {person("Ann", "1981-06-01", 62)};
  h.streams = {stream("Job", 10'000'000)};
  h.filing = "single";
  h.state = "TX";
  h.spending_cents = 5'000'000;
  return h;
}

// Uses a non-fatal check because the function returns a value, which gtest's fatal assertions
// don't allow. On failure it prints the conversion's message and returns an empty input, so the
// caller's comparisons fail as well instead of reading a result that isn't there.
fin_plan::PlanInput planned(const Household& h) {
  auto in = Household::to_plan_input(h, kDay);
  EXPECT_TRUE(in) << (in ? "" : in.error());
  return in ? *in : fin_plan::PlanInput{};
}

// The message of a failed result; "ok" when it has a value.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  // Works for any value type, so one comparison covers both outcomes. A result that unexpectedly
  // succeeds shows up as "ok" against the expected message.
  return result ? "ok" : result.error();
}

// Belongs to the first person and carries no savings or pension flags unless the test sets them.
// Both years are inclusive.
IncomePiece piece(std::string label, fin_core::Cents cents, std::int32_t first, std::int32_t last) {
  IncomePiece p;
  p.label = std::move(label);
  p.amount_cents = cents;
  p.first_year = first;
  p.last_year = last;
  return p;
}

// Leaves the birth date, relationship and college fields at their defaults, so the birth year
// given here is the one that counts until a test adds a readable date.
ChildRow child(std::string name, std::int32_t born) {
  ChildRow c;
  c.name = std::move(name);
  c.birth_year = born;
  return c;
}

// A missing pay_from means that no account is named. Negative cents stand for money coming in, as
// in the "Sold" events below.
EventRow event(std::string label, std::int32_t in_year, fin_core::Cents cents,
               std::optional<std::string> pay_from = std::nullopt) {
  EventRow e;
  e.label = std::move(label);
  e.year = in_year;
  e.cents = cents;
  e.pay_from = std::move(pay_from);
  return e;
}

StudentLoanRow forgiven_loan() {
  // On rap with 359 payments made, forgiven in its first month.
  StudentLoanRow l;
  // The spaces are deliberate: the expected income label is "Grad forgiven (taxable)", so the name
  // has to be trimmed on the way.
  l.name = " Grad ";
  l.plan = "rap";
  // Large against a single monthly payment of 25,000 cents, so nearly the whole balance is still
  // owed when the 360th payment is reached, and the forgiven amount can't be zero.
  l.balance_cents = 20'000'000;
  l.rate_bp = 600;
  l.idr_done = 359;
  return l;
}

// Covers the fields that are copied or lightly cleaned, and the defaults of everything the
// household leaves unset. Each balance gets a different small number, so two swapped fields would
// show.
TEST(PlanInputTest, FixedValuesAndPeople) {
  Household h = base();
  PersonRow bob = person(" Bob ", "1983-01-01", 65);
  bob.ss_annual_cents = 2'000'000;
  h.people.push_back(bob);
  h.state = "tx";
  // Negative giving is raised to 0 rather than refused, unlike the negative home, health and
  // savings amounts, which stop the conversion with a message.
  h.giving_cents = -5;
  h.cash_cents = 1;
  h.taxable_cents = 2;
  h.traditional_cents = 3;
  h.roth_cents = 4;
  h.medicare = false;
  h.hold = HoldRow{60, std::nullopt, 70};
  const Household before = h;
  const fin_plan::PlanInput in = planned(h);
  EXPECT_EQ(h, before);

  EXPECT_EQ(in.start_year, 2026);
  EXPECT_EQ(in.horizon_age, 95);
  ASSERT_EQ(in.people.size(), 2u);
  EXPECT_EQ(in.people[0], (fin_plan::PlanPerson{"p0", "Ann", year{1981} / June / 1, false}));
  EXPECT_EQ(in.people[1], (fin_plan::PlanPerson{"p1", "Bob", year{1983} / January / 1, false}));
  // Ann states no benefit and gets no claim, so the list's single entry is Bob's. Claims therefore
  // carry the person's index, 1 here, and can't be matched to people by position.
  EXPECT_EQ(in.claims, (std::vector<fin_plan::BenefitClaim>{{1, 2'000'000, 67}}));
  EXPECT_EQ(in.filing, FilingStatus::single);
  EXPECT_EQ(in.state, "TX");
  EXPECT_EQ(in.giving_cents, 0);
  EXPECT_EQ(in.spending_cents, 5'000'000);
  EXPECT_EQ(in.cash_cents, 1);
  EXPECT_EQ(in.taxable_cents, 2);
  EXPECT_EQ(in.traditional_cents, 3);
  EXPECT_EQ(in.roth_cents, 4);
  EXPECT_FALSE(in.medicare);
  EXPECT_EQ(in.holds, (fin_plan::AccountHolds{60, std::nullopt, 70}));
  EXPECT_EQ(in.taxable_gain_share, 0.3);
  EXPECT_EQ(in.returns, fin_plan::ReturnAssumptions{});
  EXPECT_EQ(in.returns.real_return, 0.04);
  EXPECT_FALSE(in.conversion || in.survivor || in.tax_law || in.move_to || in.locality);
  EXPECT_FALSE(in.glide_on);
  EXPECT_EQ(in.spending_rule.kind(), fin_plan::SpendingRuleKind::fixed);
  EXPECT_EQ(in.withdrawal_order, fin_plan::WithdrawalOrder::standard);
  // Without a stated share the pre-tax balance follows the earnings.
  EXPECT_EQ(in.traditional_shares, (std::vector<double>{10'000'000.0, 0.0}));
}

// Each stream of Ann (44, retiring at 62: wages through 2043) as pieces.
TEST(PlanInputTest, StreamsBecomePieces) {
  auto with = [](std::function<void(StreamRow&)> edit) {
    StreamRow s = stream("Job", 1'000'000);
    edit(s);
    return s;
  };
  // Every pension kind sets non_wage and pension together. The last two flags tell public and
  // military pensions apart, and at most one of them is set in the cases here.
  auto flagged = [](IncomePiece p, bool non_wage, bool pension, bool pub = false,
                    bool military = false) {
    p.non_wage = non_wage;
    p.pension = pension;
    p.public_pension = pub;
    p.military_pension = military;
    return p;
  };
  const IncomePiece saving = [] {
    IncomePiece p = piece("Job", 1'000'000, 2026, 2043);
    // The row asks for 2,000,000 of savings from a wage of 1,000,000, so the contribution is cut
    // to the wage. The match and the health savings pass through unchanged.
    p.contribution_cents = 1'000'000;  // no more than the amount
    p.match_cents = 500;
    p.hsa_cents = 300;
    p.self_employed = true;
    return p;
  }();
  const struct {
    const char* what;
    StreamRow row;
    std::vector<IncomePiece> pieces;
  } cases[] = {
      {"wages through plan year + 17",
       with([](StreamRow&) {}),
       {piece("Job", 1'000'000, 2026, 2043)}},
      {"Pension with a capital and a space",
       with([](StreamRow& s) { s.kind = "Pension "; }),
       {flagged(piece("Job", 1'000'000, 2043, 2126), true, true)}},
      {"public pension",
       with([](StreamRow& s) { s.kind = " public_pension"; }),
       {flagged(piece("Job", 1'000'000, 2043, 2126), true, true, true)}},
      {"military pension",
       with([](StreamRow& s) { s.kind = "military_pension"; }),
       {flagged(piece("Job", 1'000'000, 2026, 2126), true, true, false, true)}},
      {"other, no savings carried",
       with([](StreamRow& s) {
         // The kind is matched without regard to case. Contributions, health savings and the
         // self-employed flag belong to wages, so the expected piece has none of them although the
         // row sets all three.
         s.kind = "OTHER";
         s.contribution_cents = 50;
         s.hsa_cents = 50;
         s.self_employed = true;
       }),
       {flagged(piece("Job", 1'000'000, 2026, 2126), true, false)}},
      {"empty kind is wages",
       with([](StreamRow& s) { s.kind = " "; }),
       {piece("Job", 1'000'000, 2026, 2043)}},
      {"wages with savings",
       with([](StreamRow& s) {
         s.contribution_cents = 2'000'000;
         s.employer_match_cents = 500;
         s.hsa_cents = 300;
         s.self_employed = true;
       }),
       {saving}},
      {"a past start year kept",
       with([](StreamRow& s) { s.start_year = 2025; }),
       {piece("Job", 1'000'000, 2025, 2043)}},
      {"changes cut into stretches, the past one dropped",
       with([](StreamRow& s) {
         // The changes are listed out of order and must be sorted by year. They cut 2025 to 2029
         // into 2025 alone, 2026 to 2027 and 2028 to 2029; the first ends before the plan year and
         // disappears, which leaves two pieces.
         s.start_year = 2025;
         s.end_year = 2029;
         ChangeRow later;
         later.year = 2028;
         later.set_cents = 2'000'000;
         ChangeRow now;
         now.year = 2026;
         now.set_cents = 1'500'000;
         s.changes = {later, now};
       }),
       {piece("Job", 1'500'000, 2026, 2027), piece("Job", 2'000'000, 2028, 2029)}},
      {"growth held at the limit",
       with([](StreamRow& s) {
         // Ten percent growth takes 1,000,000 to 1,100,000 in 2027, exactly the limit. 2028 would
         // be 1,210,000 but is held there, and the years with equal amounts join into one piece,
         // 2027 to 2029.
         s.end_year = 2029;
         s.growth_bp = 1'000;
         s.limit_cents = 1'100'000;
       }),
       {piece("Job", 1'000'000, 2026, 2026), piece("Job", 1'100'000, 2027, 2029)}},
      {"a stretch of nothing gives no piece",
       with([](StreamRow& s) {
         // A change to 0 from 2028 on ends the income in 2027. The empty stretch up to 2030 is
         // left out instead of becoming a piece of 0 cents.
         s.end_year = 2030;
         ChangeRow stop;
         stop.year = 2028;
         stop.set_cents = 0;
         s.changes = {stop};
       }),
       {piece("Job", 1'000'000, 2026, 2027)}},
      {"no amount", with([](StreamRow& s) { s.annual_cents = 0; }), {}},
      {"a pension that ends before it starts",
       with([](StreamRow& s) {
         // This pension would start in 2043, so an end in 2030 gives an empty range. That isn't an
         // error: the stream just contributes no piece.
         s.kind = "pension";
         s.end_year = 2030;
       }),
       {}},
  };
  for (const auto& c : cases) {
    Household h = base();
    h.streams = {c.row};
    EXPECT_EQ(planned(h).income, c.pieces) << c.what;
  }
}

TEST(PlanInputTest, OtherSteps) {
  {
    Household h = base();
    // States are compared after upper-casing, so a move to "tx" from "TX" is no move at all and
    // leaves the plan without one.
    h.move_to = MoveRow{2030, "tx"};  // the own state in other case
    EXPECT_FALSE(planned(h).move_to);
    h.move_to = MoveRow{2030, "fl"};
    EXPECT_EQ(planned(h).move_to, (fin_plan::PlanMove{"FL", 2030}));
  }
  {
    Household h = base();
    h.people.push_back(person("Bob", "1983-01-01", 65));
    h.people.push_back(person("Cy", "1990-01-01", 65));
    // With several people, a stated share of 2,500 basis points gives 0.25 to the first person,
    // the remaining 0.75 to the second and nothing to the third. It takes precedence over the
    // split by earnings.
    h.traditional_first_bp = 2'500;
    EXPECT_EQ(planned(h).traditional_shares, (std::vector<double>{0.25, 0.75, 0.0}));
    h.traditional_first_bp.reset();
    h.streams.push_back(stream("Shop", 4'000'000, 2));
    EXPECT_EQ(planned(h).traditional_shares, (std::vector<double>{10'000'000.0, 0.0, 4'000'000.0}));
    // With no earnings there is nothing to weigh by, so the list is empty rather than a row of
    // zeros.
    h.streams.clear();
    EXPECT_TRUE(planned(h).traditional_shares.empty());
  }
  {
    // One person: a stated share is not read.
    Household h = base();
    h.traditional_first_bp = 2'500;
    EXPECT_EQ(planned(h).traditional_shares, (std::vector<double>{10'000'000.0}));
  }
  {
    Household h = base();
    h.state = "ny";
    // The locality key keeps its lower case while the state is upper-cased. The key is matched
    // exactly, as the "NYC" case among the failures shows.
    h.locality = "nyc";
    const auto in = planned(h);
    EXPECT_EQ(in.locality, "nyc");
    EXPECT_EQ(in.state, "NY");
    h.locality = "";
    EXPECT_FALSE(planned(h).locality);
  }
  {
    // Paid from an account only within the plan's years; every event on is a yearly cost.
    Household h = base();
    EventRow off = event("Boat", 2030, 7, "cash");
    off.off = true;
    // Roof falls one year after the plan's last and is still a yearly cost, but not an account
    // payment. Last falls in the final year itself and gets both, so the end is inclusive. Sold
    // brings money in, so its unknown account name is neither refused nor used.
    h.events = {event("Roof", kEndYear + 1, 900, "cash"),
                event("Car", 2030, 800, "taxable"),
                event("Gift", kEndYear, 700, ""),
                event("Sold", 2031, -600, "elsewhere"),
                off,
                event("Last", kEndYear, 500, "roth")};
    const auto in = planned(h);
    EXPECT_EQ(
        in.yearly_costs,
        (std::vector<YearCost>{
            {900, kEndYear + 1}, {800, 2030}, {700, kEndYear}, {-600, 2031}, {500, kEndYear}}));
    EXPECT_EQ(in.account_payments, (std::vector<fin_plan::AccountPayment>{
                                       {800, 2030, fin_plan::AccountKind::taxable},
                                       {500, kEndYear, fin_plan::AccountKind::roth}}));
  }
  {
    Household h = base();
    // Basis points become fractions: 9,000 is 0.9, and in the tax law 1,000 is 0.1 and -500 is
    // -0.05. The ages and the year pass through, and the law's label is dropped.
    h.glide = GlideRow{true, 9'000, 4'000, 50, 70};
    h.tax_law = TaxLawRow{true, "higher", 2030, 1'000, true, -500};
    const auto in = planned(h);
    EXPECT_TRUE(in.glide_on);
    EXPECT_EQ(in.glide, (fin_plan::GlideShares{0.9, 0.4, 50, 70}));
    EXPECT_EQ(in.tax_law, (fin_plan::PlanTaxLaw{2030, 0.1, true, -0.05}));
    h.glide->on = false;
    h.tax_law->on = false;
    EXPECT_FALSE(planned(h).glide_on);
    EXPECT_FALSE(planned(h).tax_law);
  }
}

// Rule names must match exactly, so a capital letter is enough to be refused. The needs amount is
// read by the percent and guardrails rules and ignored by the fixed one.
TEST(PlanInputTest, SpendingRules) {
  using fin_plan::SpendingRule;
  const struct {
    std::string rule;
    std::optional<fin_core::Cents> needs;
    std::optional<SpendingRule> result;
  } cases[] = {
      {"fixed", 1, SpendingRule{fin_plan::FixedSpending{}}},
      {"percent", std::nullopt,
       SpendingRule{fin_plan::PercentSpending{0.04, 1'250'000, 5'000'000}}},
      {"percent", 0, SpendingRule{fin_plan::PercentSpending{0.04, 0, 5'000'000}}},
      {"vpw", std::nullopt, SpendingRule{fin_plan::VpwSpending{0.03}}},
      {"guardrails", 0, SpendingRule{fin_plan::GuardrailsSpending{0.2, 0.1, 0}}},
      {"guardrails", 3'000'000, SpendingRule{fin_plan::GuardrailsSpending{0.2, 0.1, 3'000'000}}},
      {"Percent", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Household h = base();
    h.spending_rule = c.rule;
    h.needs_cents = c.needs;
    const auto rule = Household::plan_spending_rule(h);
    if (c.result) {
      EXPECT_EQ(rule, *c.result) << c.rule;
    } else {
      EXPECT_EQ(error_of(rule), "Choose a spending rule from the list.") << c.rule;
    }
  }
  EXPECT_EQ(parse_withdrawal_order("roth_first"), fin_plan::WithdrawalOrder::roth_first);
  EXPECT_EQ(error_of(parse_withdrawal_order("Blended")),
            "Choose a withdrawal order from the list.");
}

// The steps in their order: each case's message is the first failure, and the household is
// left as it was.
TEST(PlanInputTest, FirstFailureInOrder) {
  using Edit = std::function<void(Household&)>;
  // Starts from a child that would pass, then lets the case spoil one field, so the message can
  // come from that field alone. The spaces around Kim show that messages use the trimmed name.
  auto with_child = [](std::function<void(ChildRow&)> edit) -> Edit {
    return [edit](Household& h) {
      ChildRow c = child(" Kim ", 2015);
      edit(c);
      h.children.push_back(c);
    };
  };
  auto with_home = [](std::function<void(HomeRow&)> edit) -> Edit {
    return [edit](Household& h) {
      h.home = HomeRow{};
      edit(*h.home);
    };
  };
  // Switches health on as well as filling the detail, because the detail isn't checked while
  // health is off.
  auto with_health = [](std::function<void(HealthRow&)> edit) -> Edit {
    return [edit](Household& h) {
      h.health = true;
      h.health_detail = HealthRow{};
      edit(*h.health_detail);
    };
  };
  const std::string bad_home = "Home amounts cannot be negative.";
  const std::string bad_mortgage =
      "Mortgage rate and selling costs should be between 0 and 30 percent.";
  const std::string bad_health = "Healthcare amounts cannot be negative.";
  const std::string bad_growth =
      "Healthcare growth should be 0 to 10 percent and the chance of care 0 to 100 percent.";
  const std::string bad_glide = "Stock shares should be between 0 and 100 percent.";
  const struct {
    const char* what;
    Edit edit;
    std::string message;  // empty: planned
  } cases[] = {
      {"validation first",
       [](Household& h) {
         // Breaks two things at once. The people check has to run before the filing status is
         // read, so its message is the one returned.
         h.people.clear();
         h.filing = "joint";
       },
       "A household needs between one and four people."},
      {"filing", [](Household& h) { h.filing = "Single"; }, "Choose a filing status."},
      {"filing before the streams",
       [](Household& h) {
         h.filing = "joint";
         h.streams[0].kind = "salary";
       },
       "Choose a filing status."},
      {"kind", [](Household& h) { h.streams[0].kind = " Salary "; },
       "Unknown income type \"salary\"."},
      {"match", [](Household& h) { h.streams[0].employer_match_cents = -1; },
       "Savings and match amounts cannot be negative."},
      {"hsa", [](Household& h) { h.streams[0].hsa_cents = -1; },
       "Savings and match amounts cannot be negative."},
      {"home value", with_home([](HomeRow& r) { r.value_cents = -1; }), bad_home},
      {"home basis", with_home([](HomeRow& r) { r.basis_cents = -1; }), bad_home},
      {"mortgage", with_home([](HomeRow& r) { r.mortgage_balance_cents = -1; }), bad_home},
      {"rate 30%", with_home([](HomeRow& r) { r.mortgage_rate_bp = 3'000; }), ""},
      {"rate above 30%", with_home([](HomeRow& r) { r.mortgage_rate_bp = 3'001; }), bad_mortgage},
      {"selling cost", with_home([](HomeRow& r) { r.selling_cost_bp = -1; }), bad_mortgage},
      {"childcare", with_child([](ChildRow& c) { c.childcare_cents = -1; }),
       "Childcare and college costs cannot be negative."},
      {"birth date", with_child([](ChildRow& c) { c.birth_date = "2015/01/02"; }),
       "Kim: enter the birth date as YYYY-MM-DD."},
      {"blank birth date", with_child([](ChildRow& c) { c.birth_date = "  "; }), ""},
      {"spaced birth date", with_child([](ChildRow& c) { c.birth_date = " 2015-01-02 "; }), ""},
      {"birth year", with_child([](ChildRow& c) {
         // A blank name falls back to "A child" in the message, so the reader still learns what
         // kind of row is meant.
         c.name = " ";
         c.birth_year = 1899;
       }),
       "A child: enter a four-digit birth year."},
      {"birth year 2201", with_child([](ChildRow& c) { c.birth_year = 2201; }),
       "Kim: enter a four-digit birth year."},
      {"birth year of the date", with_child([](ChildRow& c) { c.birth_date = "1899-12-31"; }),
       "Kim: enter a four-digit birth year."},
      {"relationship", with_child([](ChildRow& c) { c.relationship = "Child"; }),
       "Kim: choose child, grandchild or dependent."},
      {"dependent", with_child([](ChildRow& c) { c.relationship = "dependent"; }), ""},
      {"college age", with_child([](ChildRow& c) { c.college_age = 13; }),
       "Kim: college should start between ages 14 and 40."},
      {"college age 40", with_child([](ChildRow& c) { c.college_age = 40; }), ""},
      {"college years", with_child([](ChildRow& c) { c.college_years = 9; }),
       "Kim: college should last 1 to 8 years."},
      {"college years 0", with_child([](ChildRow& c) { c.college_years = 0; }),
       "Kim: college should last 1 to 8 years."},
      {"home before children",
       [](Household& h) {
         h.home = HomeRow{};
         h.home->value_cents = -1;
         h.children = {child("Kim", 1800)};
       },
       bad_home},
      {"locality", [](Household& h) { h.locality = "nowhere"; },
       "Unknown city or county tax: nowhere."},
      {"locality of another state", [](Household& h) { h.locality = "nyc"; },
       "New York City (resident) is a NY tax, but the household's state is TX."},
      {"locality key in other case", [](Household& h) { h.locality = "NYC"; },
       "Unknown city or county tax: NYC."},
      {"premium", with_health([](HealthRow& r) { r.pre65_cents = -1; }), bad_health},
      {"care years", with_health([](HealthRow& r) { r.ltc_years = -1; }), bad_health},
      {"health growth", with_health([](HealthRow& r) { r.excess_inflation_bp = 1'001; }),
       bad_growth},
      {"care chance", with_health([](HealthRow& r) { r.ltc_chance_bp = 10'001; }), bad_growth},
      {"health off is not read",
       [](Household& h) {
         h.health_detail = HealthRow{};
         h.health_detail->pre65_cents = -1;
       },
       ""},
      {"locality before health",
       [](Household& h) {
         // Both parts are bad, so the locality message shows that the locality is checked before
         // the health figures are read.
         h.locality = "nowhere";
         h.health = true;
         h.health_detail = HealthRow{};
         h.health_detail->pre65_cents = -1;
       },
       "Unknown city or county tax: nowhere."},
      {"spending rule before withdrawal order",
       [](Household& h) {
         h.spending_rule = "Percent";
         h.withdrawal_order = "Standard";
       },
       "Choose a spending rule from the list."},
      {"withdrawal order", [](Household& h) { h.withdrawal_order = "Standard"; },
       "Choose a withdrawal order from the list."},
      {"glide share",
       [](Household& h) {
         h.glide = GlideRow{true, 10'001, 4'000, 50, 70};
       },
       bad_glide},
      {"glide ages",
       [](Household& h) {
         h.glide = GlideRow{true, 9'000, 4'000, 70, 60};
       },
       "The glide path should end at or after the age it starts falling."},
      {"glide off",
       [](Household& h) {
         // The share is out of range but the glide path is off, so its numbers aren't checked.
         h.glide = GlideRow{false, 10'001, 4'000, 50, 70};
       },
       ""},
      {"rate change", [](Household& h) { h.tax_law = TaxLawRow{true, "", 2030, -5'001, false, 0}; },
       "Rate change should be between -50% and +100%."},
      {"deduction change",
       [](Household& h) { h.tax_law = TaxLawRow{true, "", 2030, 0, false, -9'001}; },
       "Standard deduction change should be between -90% and +100%."},
      {"tax change year", [](Household& h) { h.tax_law = TaxLawRow{true, "", 1999, 0, false, 0}; },
       "Pick a year for the tax change."},
      {"glide before the tax law",
       [](Household& h) {
         h.glide = GlideRow{true, 10'001, 4'000, 50, 70};
         h.tax_law = TaxLawRow{true, "", 1999, 0, false, 0};
       },
       bad_glide},
      {"pay from", [](Household& h) { h.events = {event("Trip", 2030, 100, "checking")}; },
       "Trip: choose an account type to pay from."},
      {"pay from in other case",
       [](Household& h) { h.events = {event("Trip", 2030, 100, "Cash")}; },
       "Trip: choose an account type to pay from."},
      {"pay from of a receipt", [](Household& h) { h.events = {event("Trip", 2030, 0, "x")}; }, ""},
      {"pay from of an event off",
       [](Household& h) {
         h.events = {event("Trip", 2030, 100, "x")};
         h.events[0].off = true;
       },
       ""},
  };
  for (const auto& c : cases) {
    Household h = base();
    c.edit(h);
    // The copy is taken after the edit, so the second comparison catches a conversion that changes
    // the record it reads, whether it succeeds or stops halfway.
    const Household before = h;
    const auto in = Household::to_plan_input(h, kDay);
    EXPECT_EQ(in ? std::string() : in.error(), c.message) << c.what;
    EXPECT_EQ(h, before) << c.what;
  }
}

// Every kind of yearly cost, in the order the plan adds them.
TEST(PlanInputTest, YearlyCostsInOrder) {
  Household h = base();
  // The birthday is already past on the plan day, which makes the age 66 and the last plan year
  // 2026 + 95 - 66 = 2055.
  h.people[0].birth_date = "1960-02-01";  // 66: health costs from 65 on, care at 82
  h.people[0].retire_age = 70;
  h.streams = {stream("Job", 6'000'000)};
  h.events = {event("Trip", 2030, 111)};
  ChangeRow more;
  more.year = 2030;
  more.set_cents = 6'000'000;
  h.spending_changes = {more};
  StudentLoanRow loan = forgiven_loan();
  loan.in_spending = true;
  h.student_loans = {loan};
  h.health = true;
  h.home = HomeRow{};
  h.home->value_cents = 30'000'000;
  h.home->mortgage_balance_cents = 1'200'000;
  h.home->mortgage_years_left = 1;
  h.children = {child("Kim", 2020)};
  h.children[0].childcare_cents = 400'000;
  ReplacementRow car;
  car.label = "Car";
  car.cents = 2'000'000;
  car.every_years = 8;
  h.replacements = {car};

  const fin_plan::PlanInput in = planned(h);
  // Must agree with the plan's own last year, since the separate steps are run up to it. An
  // earlier or later end here would leave out or add years at the tail of each part.
  const std::int32_t end = 2026 + 95 - 66;
  // The incomes before the loans' forgiven amounts are appended.
  const std::vector<IncomePiece> earned(in.income.begin(), in.income.begin() + 1);
  ASSERT_EQ(earned[0].label, "Job");
  std::vector<std::vector<YearCost>> parts;
  parts.push_back({{111, 2030}});
  parts.push_back(Household::spending_deltas(h, 2026, end));
  parts.push_back(student_loan_years(h, earned, 2026, end).costs);
  // The household switches health on without giving details, so these are the figures the
  // conversion falls back on. They are spelled out here, so a changed default makes the test fail.
  fin_plan::HealthFigures health{true, 960'000, 550'000, 11'000'000, 0.5, 82, 3, 0.015};
  parts.push_back(fin_plan::health_cost_years(health, in.people, 2026, 95));
  fin_plan::HomeFigures home;
  home.value_cents = 30'000'000;
  home.mortgage_balance_cents = 1'200'000;
  home.mortgage_years_left = 1;
  home.selling_cost_share = 0.06;
  parts.push_back(fin_plan::home_cost_years(home, FilingStatus::single, 2026, end));
  parts.push_back(
      children_cost_for_year(plan_children(h.children), FilingStatus::single, 2026, end, earned));
  std::vector<YearCost> purchases;
  append_labelled_amounts(purchases, *Household::recurring_costs(h, kDay));
  parts.push_back(purchases);

  std::vector<YearCost> expected;
  for (const auto& part : parts) {
    // An empty part would fit anywhere in the sequence, and its place in the order would go
    // untested. That is why the household above has something for every step.
    EXPECT_FALSE(part.empty());
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(in.yearly_costs, expected);
  ASSERT_EQ(in.income.size(), 2u);
  EXPECT_EQ(in.income[1].label, "Grad forgiven (taxable)");
}

// The fields of a planned child are childcare, college, birth year, college age and college years.
// Amounts are net of the credit, 220,000 cents per child under 17, so a year can be negative:
// 300,000 of childcare becomes 80,000, and no childcare at all becomes -220,000.
TEST(PlanInputTest, ChildrenCosts) {
  fin_plan::PlannedChild care{300'000, 0, 2026, 18, 4};
  fin_plan::PlannedChild newborn{0, 0, 2026, 18, 4};
  fin_plan::PlannedChild student{0, 1'000'000, 2008, 18, 4};
  fin_plan::PlannedChild late{0, 1'000'000, 2008, 20, 1};
  // Sixteen in 2026, the last year with a credit. The two years after it come to 0 and are left
  // out of the result rather than listed as zeros.
  fin_plan::PlannedChild sixteen{0, 0, 2010, 18, 4};
  // One cent beyond a round step. For a single filer the credit shrinks by 5,000 for each started
  // 100,000 above 20,000,000; 100,001 over starts a second step, so 220,000 - 2 * 5,000 leaves
  // 210,000.
  const std::vector<IncomePiece> high = {piece("Job", 20'100'001, 2026, 2026),
                                         piece("Later", 5, 2027, 2030)};
  const struct {
    const char* what;
    std::vector<fin_plan::PlannedChild> children;
    std::int32_t last;
    std::vector<IncomePiece> incomes;
    std::vector<YearCost> costs;
  } cases[] = {
      {"born this year: childcare less the credit", {care}, 2026, {}, {{80'000, 2026}}},
      {"the credit alone", {newborn}, 2026, {}, {{-220'000, 2026}}},
      {"the credit at 20,100,001", {newborn}, 2026, high, {{-210'000, 2026}}},
      {"college from 18 for 4 years",
       {student},
       2030,
       {},
       {{1'000'000, 2026}, {1'000'000, 2027}, {1'000'000, 2028}, {1'000'000, 2029}}},
      {"college at 20 for a year", {late}, 2030, {}, {{1'000'000, 2028}}},
      {"the credit ends at 17", {sixteen}, 2028, {}, {{-220'000, 2026}}},
      {"two children under 17", {newborn, sixteen}, 2026, {}, {{-440'000, 2026}}},
      {"an empty range", {care}, 2025, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(children_cost_for_year(c.children, FilingStatus::single, 2026, c.last, c.incomes),
              c.costs)
        << c.what;
  }
}

TEST(PlanInputTest, ChildrenAndPurchasesAsThePlanTakesThem) {
  ChildRow dated = child("A", 2014);
  dated.birth_date = " 2015-05-01 ";
  ChildRow undated = child("B", 2014);
  // An unreadable date isn't an error at this level: the row's 2014 is used. The full conversion
  // refuses such a date earlier, with a message.
  undated.birth_date = "May 2015";
  ChildRow college = child("C", 2014);
  college.college_age = 20;
  college.college_years = 2;
  college.childcare_cents = 5;
  college.college_cents = 6;
  const std::vector<ChildRow> rows = {dated, undated, college};
  EXPECT_EQ(plan_children(rows),
            (std::vector<fin_plan::PlannedChild>{
                {0, 0, 2015, 18, 4}, {0, 0, 2014, 18, 4}, {5, 6, 2014, 20, 2}}));

  ReplacementRow car;
  car.label = " Car ";
  car.cents = 100;
  car.every_years = 8;
  // With no first year the car is first due in 2026 + 8 = 2034, and the end age gives 1960 + 85 =
  // 2045 as its last possible year. It is therefore bought in 2034 and 2042, and the next turn,
  // 2050, is too late.
  car.end_age = 85;
  car.growth_bp = 100;
  ReplacementRow off = car;
  off.off = true;
  ReplacementRow roof;
  roof.label = "Roof";
  roof.cents = 200;
  roof.every_years = 5;
  // Kept as 2020 by planned_purchases, although it is past. The rhythm is counted from there, so
  // 2025 is skipped and the first cost falls in 2030, then every five years through 2055.
  roof.first_year = 2020;
  const std::vector<ReplacementRow> purchases = {car, off, roof};
  const auto planned = planned_purchases(purchases, 2026, 1960);
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].name, "Car");
  EXPECT_EQ(planned[0].first_year, 2034);
  EXPECT_EQ(planned[0].end_year, 2045);
  EXPECT_EQ(planned[0].growth, 0.01);
  EXPECT_EQ(planned[1].first_year, 2020);
  EXPECT_FALSE(planned[1].end_year);
  EXPECT_EQ(planned[1].growth, 0.0);

  // The first person is 66: purchases until 2055, in year order; the roof first due before the
  // plan year starts at its repetition in 2030.
  Household h = base();
  h.people[0].birth_date = "1960-02-01";
  h.replacements = purchases;
  const auto costs = Household::recurring_costs(h, kDay);
  ASSERT_TRUE(costs);
  std::vector<std::pair<std::string, std::int32_t>> when;
  for (const auto& c : *costs) when.emplace_back(c.name, c.year);
  EXPECT_EQ(when, (std::vector<std::pair<std::string, std::int32_t>>{{"Roof", 2030},
                                                                     {"Car", 2034},
                                                                     {"Roof", 2035},
                                                                     {"Roof", 2040},
                                                                     {"Car", 2042},
                                                                     {"Roof", 2045},
                                                                     {"Roof", 2050},
                                                                     {"Roof", 2055}}));
  // Growth runs from the plan year, not from the first purchase: eight years at 1 percent take 100
  // cents to about 108.29, rounded to 108.
  EXPECT_EQ(costs->at(1).amount, fin_plan::round_cents(100 * std::pow(1.01, 8)));

  h.people[0].birth_date = "1960/02/01";
  EXPECT_EQ(error_of(Household::recurring_costs(h, kDay)), "Enter birth dates as YYYY-MM-DD.");
  EXPECT_EQ(error_of(Household::primary_age(h, kDay)), "Enter birth dates as YYYY-MM-DD.");
  h.people.clear();
  EXPECT_EQ(error_of(Household::recurring_costs(h, kDay)), "Add at least one person.");
  EXPECT_EQ(error_of(Household::primary_age(h, kDay)), "Add at least one person.");
  EXPECT_EQ(Household::primary_age(base(), kDay), 44);
}

TEST(PlanInputTest, EventsAndSpendingDeltas) {
  EventRow off = event("Off", 2027, 5);
  off.off = true;
  const std::vector<EventRow> events = {event("Zero", 2030, 0), off, event("Sold", 2031, -4)};
  // The zero event stays and the switched-off one goes, since the switch alone decides.
  EXPECT_EQ(enabled_event_amounts(events), (std::vector<YearCost>{{0, 2030}, {-4, 2031}}));

  Household h = base();
  EXPECT_TRUE(Household::spending_deltas(h, 2026, 2077).empty());
  ChangeRow cut;
  cut.year = 2028;
  // A step is relative to the spending so far: 20 percent less than 5,000,000 is -1,000,000. It
  // lasts from its year on, so 2029 carries it too, while the unchanged years before it give no
  // entry.
  cut.step_bp = -2'000;
  h.spending_changes = {cut};
  h.spending_growth_bp = 0;
  EXPECT_EQ(Household::spending_deltas(h, 2026, 2029),
            (std::vector<YearCost>{{-1'000'000, 2028}, {-1'000'000, 2029}}));
  h.spending_changes.clear();
  // Growth is measured against today's spending, so 2026 has no difference and 2027 has 5,500,000
  // - 5,000,000 = 500,000.
  h.spending_growth_bp = 1'000;
  EXPECT_EQ(Household::spending_deltas(h, 2026, 2027), (std::vector<YearCost>{{500'000, 2027}}));
}

TEST(PlanInputTest, SurvivorPlan) {
  Household h = base();
  h.people.push_back(person("Bob", "1983-01-01", 65));
  SurvivorRow row;
  row.on = true;
  row.person = 1;
  row.insurance_cents = 9;
  h.survivor = row;
  ChildRow grandchild = child("G", 2020);
  grandchild.relationship = "grandchild";
  // The grandchild is the youngest but doesn't count. The last year expected below is 2030, which
  // is B's 2012 + 18; the grandchild would have given 2038.
  h.children = {child("A", 2010), grandchild, child("B", 2012)};
  auto plan = Household::survivor_plan(h);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (fin_plan::SurvivorPlan{1, 1983 + 85, 0.7, 0.5, 1'500'000, 9, true, 2030}));
  EXPECT_EQ(planned(h).survivor, plan);

  h.survivor->death_age = 70;
  h.survivor->spending_bp = 8'000;
  // Stated zeros must survive as zeros and not be replaced by the 0.5 and 1,500,000 that an
  // untouched row gets.
  h.survivor->pension_bp = 0;
  h.survivor->final_cents = 0;
  h.children = {grandchild};
  EXPECT_EQ(Household::survivor_plan(h),
            (fin_plan::SurvivorPlan{1, 1983 + 70, 0.8, 0.0, 0, 9, false, 0}));

  h.survivor->person = 2;  // nobody
  EXPECT_FALSE(Household::survivor_plan(h));
  // Puts the index back in range first, so the missing plan can come from the switch alone. The
  // last check likewise turns the switch on again before leaving a single person, with nobody to
  // survive.
  h.survivor->person = 0;
  h.survivor->on = false;
  EXPECT_FALSE(Household::survivor_plan(h));
  h.survivor->on = true;
  h.people.pop_back();
  EXPECT_FALSE(Household::survivor_plan(h));
}

TEST(PlanInputTest, HouseholdIncomeOfAYear) {
  Household h = base();
  h.people.push_back(person("Bob", "1983-01-01", 65));
  ChildRow grown = child("Grown", 2000);
  grown.relationship = "dependent";
  // In 2026 the dependants are Teen, who is 16, and Grown, who is 26 but marked as a dependent.
  // Older is 21 and Later isn't born, so neither counts.
  h.children = {child("Teen", 2010), grown, child("Older", 2005), child("Later", 2030)};
  IncomePiece job = piece("Job", 10'000'000, 2026, 2043);
  job.contribution_cents = 1'000'000;
  job.hsa_cents = 500'000;
  IncomePiece side = piece("Side", 100, 2026, 2026);
  side.contribution_cents = 100;
  // 100 - 100 - 50 is negative and is held at 0 for this piece. Otherwise it would take 50 cents
  // off the job's 8,500,000.
  side.hsa_cents = 50;  // more saved than earned counts as nothing
  IncomePiece bob = piece("Bob", 4'000'000, 2026, 2030);
  bob.person = 1;
  const std::vector<IncomePiece> incomes = {job, side, bob};
  const struct {
    std::string filing;
    std::uint64_t who;
    std::int32_t in_year;
    HouseholdIncome income;
  } cases[] = {
      {"single", 0, 2026, {8'500'000, 3, 2}},
      {"single", 1, 2026, {4'000'000, 3, 2}},
      {"married_joint", 1, 2026, {12'500'000, 4, 2}},
      {"married_joint", 0, 2031, {8'500'000, 4, 2}},  // Bob's piece is over; Teen is 21
      {"married_separate", 0, 2026, {8'500'000, 4, 2}},
      {"head_of_household", 1, 2044, {0, 3, 2}},  // Later is 14
  };
  for (const auto& c : cases) {
    h.filing = c.filing;
    EXPECT_EQ(household_income_for_year(h, c.who, incomes, c.in_year), c.income)
        << c.filing << " " << c.in_year;
  }
}

TEST(PlanInputTest, StudentLoanYears) {
  Household h = base();
  const std::vector<IncomePiece> incomes = {piece("Job", 6'000'000, 2026, 2043)};
  StudentLoanRow loan = forgiven_loan();
  h.student_loans = {loan};
  // rap on 60,000 a year: 250 a month, forgiven after the first.
  const auto schedules = project_each_student_loan(h.student_loans, 2026, 2027, h, incomes);
  ASSERT_EQ(schedules.size(), 1u);
  const fin_plan::LoanYear& first = schedules[0].years.at(0);
  ASSERT_EQ(first.paid_cents, 25'000);
  // Taken from the projection rather than written as a number, so the test checks how the amount
  // is passed on and not how it is computed.
  const fin_core::Cents forgiven = first.taxable_forgiven_cents;
  ASSERT_GT(forgiven, 0);

  IncomePiece income = piece("Grad forgiven (taxable)", forgiven, 2026, 2026);
  // Marks the amount as not earned from work. It enters as income so that it is taxed, and the
  // equal cost of the same year takes the money away again.
  income.non_wage = true;
  const struct {
    const char* what;
    bool in_spending;
    std::optional<fin_core::Cents> payment;
    std::uint64_t who;
    std::vector<YearCost> costs;
  } cases[] = {
      {"not in spending", false, 10'000, 0, {{25'000, 2026}, {forgiven, 2026}}},
      {"in spending at the stated payment",
       true,
       10'000,
       0,
       {{25'000 - 120'000, 2026}, {forgiven, 2026}, {-120'000, 2027}}},
      {"in spending at the plan's payment",
       true,
       std::nullopt,
       0,
       {{25'000 - 300'000, 2026}, {forgiven, 2026}, {-300'000, 2027}}},
      // A borrower beyond the people is the last person, for the income too.
      {"borrower beyond the people", false, std::nullopt, 3, {{25'000, 2026}, {forgiven, 2026}}},
  };
  for (const auto& c : cases) {
    h.student_loans[0].in_spending = c.in_spending;
    h.student_loans[0].payment_cents = c.payment;
    h.student_loans[0].person = c.who;
    const LoanPlanAmounts amounts = student_loan_years(h, incomes, 2026, 2027);
    EXPECT_EQ(amounts.costs, c.costs) << c.what;
    EXPECT_EQ(amounts.incomes, std::vector<IncomePiece>{income}) << c.what;
  }

  // Forgiveness under public service is not taxable: neither a cost nor an income.
  StudentLoanRow service = forgiven_loan();
  service.plan = "ibr";
  // Clears the count toward the income-driven forgiveness, so the public service count is what
  // ends the loan: 119 payments are done and the 120th completes it. One year of payments is the
  // single cost left.
  service.idr_done = 0;
  service.pslf = true;
  service.pslf_done = 119;
  h.student_loans = {service};
  const LoanPlanAmounts amounts = student_loan_years(h, incomes, 2026, 2027);
  EXPECT_TRUE(amounts.incomes.empty());
  EXPECT_EQ(amounts.costs.size(), 1u);
}

TEST(PlanInputTest, LoanIncomeIsTheBorrowers) {
  Household h = base();
  h.people.push_back(person("Bob", "1983-01-01", 65));
  StudentLoanRow loan = forgiven_loan();
  // Takes away the near-complete payment count, so the loan isn't about to be forgiven and the
  // first monthly payment is what the two runs differ in.
  loan.idr_done = 0;
  loan.person = 1;  // Bob earns nothing
  h.student_loans = {loan};
  const std::vector<IncomePiece> incomes = {piece("Job", 6'000'000, 2026, 2043)};
  const auto single = project_each_student_loan(h.student_loans, 2026, 2026, h, incomes);
  EXPECT_EQ(single.at(0).first_monthly_cents, 1'000);  // the plan's least payment
  // The borrower stays the same and only the filing status changes. Ann's 6,000,000 then raises
  // the payment from the minimum of 1,000 to 25,000 cents, which is 300,000 a year or 5 percent of
  // it.
  h.filing = "married_joint";                          // now Ann's wages count
  const auto joint = project_each_student_loan(h.student_loans, 2026, 2026, h, incomes);
  EXPECT_EQ(joint.at(0).first_monthly_cents, 25'000);
}

}  // namespace
}  // namespace fin_app
