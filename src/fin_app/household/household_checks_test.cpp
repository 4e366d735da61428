/*
 * Pins the household checks to exact messages and to both sides of their limits. Small builders
 * produce rows that pass, and table-driven tests edit one copy per case, so a failure can be
 * traced to that edit. The first test goes through Household::validate and also settles which
 * message wins when two rules are broken; the later ones call the row checks and the loan
 * conversions directly. Dates are measured from one fixed day, which keeps the expected years and
 * ages from drifting.
 */
#include "fin_app/household/household_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/plan/student_loans.h"

namespace fin_app {
namespace {

using namespace std::chrono;

// Expected years derive from this day: Y+80 is 2106, Y-1 is 2025, and the example years in
// messages are 2028 (Y+2) and 2031 (Y+5). Moving it means recomputing them along with the birth
// dates.
constexpr fin_core::Day kToday{year{2026}, March, day{15}};

// Ann is 46 on kToday, which is why 46 passes and 45 fails as her retirement age.
PersonRow ann() {
  PersonRow p;
  p.id = "a";
  p.name = "Ann";
  p.birth_date = "1980-01-02";
  p.retire_age = 65;
  return p;
}

// Leaves person at its default, which has to be a valid index for a household of one.
StreamRow job() {
  StreamRow s;
  s.label = "Job";
  s.annual_cents = 100;
  return s;
}

// Sets an amount so that the row says what changes; without one it would fail for a reason the
// caller is not testing. The year is left to the caller, who may pass a bad one such as 1.
ChangeRow change(std::int32_t in_year) {
  ChangeRow c;
  c.year = in_year;
  c.set_cents = 1;
  return c;
}

// Leaves the optional year, age and growth unset, so a case that sets one meets just that check.
ReplacementRow car() {
  ReplacementRow r;
  r.label = "Car";
  r.cents = 100;
  r.every_years = 8;
  return r;
}

// Leaves the plan at its default, which must be a listed name for the row to pass.
StudentLoanRow grad() {
  StudentLoanRow l;
  l.name = "Grad";
  l.balance_cents = 100;
  return l;
}

// The common starting point: it passes as it stands, so a case's message comes from its own edit.
Household valid() {
  Household h;
  h.people = {ann()};
  h.streams = {job()};
  h.filing = "single";
  h.state = "TX";
  return h;
}

// Folds both outcomes into one string, so a table can hold "ok" beside the messages and a mismatch
// prints the text received.
std::string validated(const Household& h) {
  auto checked = Household::validate(h, kToday);
  return checked ? "ok" : checked.error();
}

// The checks in their order, with the boundary on either side of each limit.
TEST(HouseholdValidateTest, ChecksInOrder) {
  using Edit = std::function<void(Household&)>;
  // Named because several cases expect the same text.
  const std::string bad_ages = "Ann: birth date should make them between 18 and 100.";
  const std::string negative = "Amounts cannot be negative.";
  // Each case edits a fresh valid household. Where an edit breaks two rules, the expected message
  // shows which check runs first.
  const struct {
    const char* what;
    Edit edit;
    std::string result;
  } cases[] = {
      {"valid", [](Household&) {}, "ok"},
      // People.
      {"no people", [](Household& h) { h.people.clear(); },
       "A household needs between one and four people."},
      {"five people", [](Household& h) { h.people.assign(5, ann()); },
       "A household needs between one and four people."},
      {"four people", [](Household& h) { h.people.assign(4, ann()); }, "ok"},
      {"not a date",
       [](Household& h) {
         // Has the right shape but is no calendar day, so it must be refused as a date. The blank
         // name shows that this message carries no label.
         h.people[0].birth_date = "1980-02-30";
         h.people[0].name = "   ";
       },
       "Enter birth dates as YYYY-MM-DD."},
      {"18 today",
       [](Household& h) {
         // Turns 18 on kToday itself, the youngest age accepted. Retiring at 18 also covers
         // retirement at the current age.
         h.people[0].birth_date = "2008-03-15";
         h.people[0].retire_age = 18;
       },
       "ok"},
      {"18 tomorrow", [](Household& h) { h.people[0].birth_date = "2008-03-16"; }, bad_ages},
      {"blank name",
       [](Household& h) {
         h.people[0].birth_date = "2008-03-16";
         // U+3000 is the ideographic space: the trim has to go beyond ASCII blanks for the
         // fallback "A person" to appear.
         h.people[0].name = " \u3000";
       },
       "A person: birth date should make them between 18 and 100."},
      {"100",
       [](Household& h) {
         // Exactly 100 on kToday. The retirement age has to be 100 too, the one value that is
         // neither below the age nor above the limit.
         h.people[0].birth_date = "1926-03-15";
         h.people[0].retire_age = 100;
       },
       "ok"},
      {"101", [](Household& h) { h.people[0].birth_date = "1925-03-15"; }, bad_ages},
      {"retire at the current age", [](Household& h) { h.people[0].retire_age = 46; }, "ok"},
      {"retire before it", [](Household& h) { h.people[0].retire_age = 45; },
       "Ann: retirement age must be at or after their current age."},
      {"retire at 101", [](Household& h) { h.people[0].retire_age = 101; },
       "Ann: retirement age is too high."},
      {"negative benefit", [](Household& h) { h.people[0].ss_annual_cents = -1; }, negative},
      {"relationship", [](Household& h) { h.people[0].relationship = "partner"; }, "ok"},
      {"relationship capital", [](Household& h) { h.people[0].relationship = "Self"; },
       "Ann: choose self, spouse or partner."},
      {"relationship trailing space", [](Household& h) { h.people[0].relationship = "self "; },
       "Ann: choose self, spouse or partner."},
      {"relationship only spaces", [](Household& h) { h.people[0].relationship = "   "; }, "ok"},
      // The pre-tax share.
      {"share 10000", [](Household& h) { h.traditional_first_bp = 10'000; }, "ok"},
      {"share 10001", [](Household& h) { h.traditional_first_bp = 10'001; },
       "The pre-tax account share should be from 0% to 100%."},
      {"share -1", [](Household& h) { h.traditional_first_bp = -1; },
       "The pre-tax account share should be from 0% to 100%."},
      // Streams: the count before the rows.
      {"20 streams", [](Household& h) { h.streams.assign(20, job()); }, "ok"},
      {"21 bad streams",
       [](Household& h) {
         // One stream too many and a bad person index in the first: the count must win.
         h.streams.assign(21, job());
         h.streams[0].person = 9;
       },
       "That is more income sources than Vantry can plan with (20)."},
      {"stream person", [](Household& h) { h.streams[0].person = 1; },
       "Job: choose which person earns it."},
      {"unlabelled stream person",
       [](Household& h) {
         // A stream's label has no fallback, so the message starts with the bare colon.
         h.streams[0].person = 1;
         h.streams[0].label = "";
       },
       ": choose which person earns it."},
      {"stream negative", [](Household& h) { h.streams[0].contribution_cents = -1; }, negative},
      {"stream years backwards",
       [](Household& h) {
         // Both years are inside the allowed range, so the order of the two is the sole fault.
         h.streams[0].start_year = 2030;
         h.streams[0].end_year = 2029;
       },
       "Job: the last year is before the first year."},
      {"growth 6000 and a negative limit",
       [](Household& h) {
         // Both fields are wrong; growth is reported because it is checked first.
         h.streams[0].growth_bp = 6'000;
         h.streams[0].limit_cents = -1;
       },
       "Job: yearly growth should be from -50% to +50%."},
      {"growth 5000 and a negative limit",
       [](Household& h) {
         // Growth now sits on its limit and passes, which lets the negative limit come through.
         h.streams[0].growth_bp = 5'000;
         h.streams[0].limit_cents = -1;
       },
       "Job: the limit cannot be negative."},
      {"30 changes", [](Household& h) { h.streams[0].changes.assign(30, change(2030)); }, "ok"},
      {"31 changes", [](Household& h) { h.streams[0].changes.assign(31, change(1)); },
       "Job: that is too many changes (30 at most)."},
      {"a note-only change",
       [](Household& h) {
         // A note is not a change: amount, step and growth are all unset, so the row is refused.
         ChangeRow note;
         note.year = 2030;
         note.note = "raise?";
         h.streams[0].changes = {note};
       },
       "Job: say what changes in 2030."},
      {"start Y-1", [](Household& h) { h.streams[0].start_year = 2025; }, "ok"},
      {"start Y-2", [](Household& h) { h.streams[0].start_year = 2024; },
       "Job: pick years between now and 2106."},
      {"end Y+80", [](Household& h) { h.streams[0].end_year = 2106; }, "ok"},
      {"end Y+81", [](Household& h) { h.streams[0].end_year = 2107; },
       "Job: pick years between now and 2106."},
      {"start at the i32 limit",
       [](Household& h) { h.streams[0].start_year = std::numeric_limits<std::int32_t>::max(); },
       "Job: pick years between now and 2106."},
      // Spending.
      {"spending growth 6000 and a negative limit",
       [](Household& h) {
         // The same precedence as for a stream, under the fixed "Spending" label.
         h.spending_growth_bp = 6'000;
         h.spending_limit_cents = -1;
       },
       "Spending: yearly growth should be from -50% to +50%."},
      {"spending limit", [](Household& h) { h.spending_limit_cents = -1; },
       "Spending: the limit cannot be negative."},
      {"30 spending changes", [](Household& h) { h.spending_changes.assign(30, change(2026)); },
       "ok"},
      {"31 spending changes", [](Household& h) { h.spending_changes.assign(31, change(1)); },
       "Spending: that is too many changes (30 at most)."},
      {"step 0",
       [](Household& h) {
         // A step of zero is still a stated step, so this passes where a row without one does not.
         ChangeRow step;
         step.year = 2030;
         step.step_bp = 0;
         h.spending_changes = {step};
       },
       "ok"},
      {"note only",
       [](Household& h) {
         // Even the note is missing here; the year alone does not make a change.
         ChangeRow note;
         note.year = 2030;
         h.spending_changes = {note};
       },
       "Spending: say what changes in 2030."},
      // Student loans: the count before the rows; the row's own message unchanged.
      {"20 loans", [](Household& h) { h.student_loans.assign(20, grad()); }, "ok"},
      {"21 bad loans",
       [](Household& h) {
         // The negative balance would fail the row check, so the count message proves that the
         // count comes first.
         h.student_loans.assign(21, grad());
         h.student_loans[0].balance_cents = -1;
       },
       "That is more student loans than Vantry can plan with (20)."},
      {"loan row",
       [](Household& h) {
         // The row's message arrives with the loan's own label and no prefix from the household.
         h.student_loans = {grad()};
         h.student_loans[0].plan = "x";
       },
       "Grad: choose a repayment plan from the list."},
      // States and the move.
      {"lower-case state", [](Household& h) { h.state = "tx"; }, "ok"},
      {"state with a digit", [](Household& h) { h.state = "T1"; },
       "State should be a two-letter code like TX."},
      {"three letters", [](Household& h) { h.state = "TXA"; },
       "State should be a two-letter code like TX."},
      {"move in 2200",
       [](Household& h) {
         // Covers two things at once: the last accepted year and a lower-case state.
         h.move_to = MoveRow{2200, "fl"};
       },
       "ok"},
      {"move in 2201",
       [](Household& h) {
         // One year past the limit with a good state, so the year message appears.
         h.move_to = MoveRow{2201, "FL"};
       },
       "Enter the year of the move, like 2030."},
      {"move to F1",
       [](Household& h) {
         // State and year are both wrong; the state is checked first.
         h.move_to = MoveRow{2201, "F1"};
       },
       "The state you move to should be a two-letter code like FL."},
      // Recurring purchases.
      {"40 purchases", [](Household& h) { h.replacements.assign(40, car()); }, "ok"},
      {"41 bad purchases",
       [](Household& h) {
         // Again the count is reported ahead of the bad first row.
         h.replacements.assign(41, car());
         h.replacements[0].cents = -1;
       },
       "That is more recurring purchases than Vantry can plan with (40)."},
      {"purchase row",
       [](Household& h) {
         h.replacements = {car()};
         // 51 is one past the longest interval. The 50 in the message is the limit, not the value
         // entered.
         h.replacements[0].every_years = 51;
       },
       "Car: choose how often, from every year to every 50 years."},
      // The survivor case with one person.
      {"survivor person 1", [](Household& h) { h.survivor.emplace().person = 1; }, "ok"},
      {"survivor person 2", [](Household& h) { h.survivor.emplace().person = 2; },
       "Choose which partner dies."},
      // Holds.
      {"hold 120",
       [](Household& h) {
         // Uses both ends of the range, 120 and 1, and leaves the third account without a hold.
         h.hold = HoldRow{120, 1, std::nullopt};
       },
       "ok"},
      {"hold 0",
       [](Household& h) {
         // The unset first age is skipped and 60 is fine, so the 0 in the middle is what fails.
         h.hold = HoldRow{std::nullopt, 0, 60};
       },
       "Enter the age to start using an account, like 60."},
      // The balances last.
      {"negative cash", [](Household& h) { h.cash_cents = -1; }, negative},
      {"negative roth and a bad hold",
       [](Household& h) {
         // 121 is one past the hold limit. Its message wins over the negative balance, which is
         // checked afterwards.
         h.roth_cents = -1;
         h.hold = HoldRow{121, std::nullopt, std::nullopt};
       },
       "Enter the age to start using an account, like 60."},
      // The picks after everything else, in key order.
      {"picks exact",
       [](Household& h) {
         // Both keys and labels must exist in the default parameter table; renaming either there
         // breaks this case.
         h.picks = {{"real_return", "Historical"}, {"horizon_age", "Age 100"}};
       },
       "ok"},
      {"pick in lower case",
       [](Household& h) {
         // Labels are matched with case, and the message repeats the text as entered.
         h.picks = {{"real_return", "historical"}};
       },
       "'real_return' has no option 'historical'."},
      {"pick with a trailing space",
       [](Household& h) {
         // The trailing space is kept in the comparison and shows up inside the quotes.
         h.picks = {{"horizon_age", "Age 95 "}};
       },
       "'horizon_age' has no option 'Age 95 '."},
      {"pick an empty label",
       [](Household& h) {
         // An empty label is not read as "no pick"; it is looked up like any other and not found.
         h.picks = {{"ss_claim_age", ""}};
       },
       "'ss_claim_age' has no option ''."},
      {"pick under an unknown key",
       [](Household& h) {
         // This wording belongs to the parameter table and is passed on as it is, without a
         // closing period.
         h.picks = {{"inflation", "Flat"}};
       },
       "unknown parameter 'inflation'"},
      {"key in another case",
       [](Household& h) {
         // Keys are matched with case, like labels.
         h.picks = {{"Real_return", "Historical"}};
       },
       "unknown parameter 'Real_return'"},
      {"label of another parameter",
       [](Household& h) {
         // A label has to belong to the key it is picked under, not merely appear somewhere in the
         // table.
         h.picks = {{"real_return", "Flat"}};
       },
       "'real_return' has no option 'Flat'."},
      {"first bad pick by key order",
       [](Household& h) {
         // Three bad picks entered out of order. "alpha" sorts first and is the one reported, so
         // the result does not follow the order of entry.
         h.picks = {{"zeta", "x"}, {"real_return", "bad"}, {"alpha", "y"}};
       },
       "unknown parameter 'alpha'"},
      {"negative balance before a bad pick",
       [](Household& h) {
         // Balances are checked before the picks, so the unknown key is never reached.
         h.taxable_cents = -1;
         h.picks = {{"nope", "x"}};
       },
       negative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Household h = valid();
    c.edit(h);
    // Kept to show that validation only reads: the household must compare equal afterwards,
    // whether it passed or failed.
    const Household before = h;
    EXPECT_EQ(validated(h), c.result);
    EXPECT_EQ(h, before);
  }
}

TEST(HouseholdChecksTest, ChangeRows) {
  // Empty braces leave a field unset, so most rows state one kind of change. The accepted years
  // run from 1946 to 2106; the smallest 32-bit year shows that the comparison does not overflow.
  const struct {
    std::int32_t year;
    std::optional<std::int64_t> set;
    std::optional<std::int32_t> step;
    std::optional<std::int32_t> growth;
    std::string result;
  } cases[] = {
      {1946, 1, {}, {}, "ok"},
      {1945, 1, {}, {}, "Spending: pick a change year near now, like 2031."},
      {2107, 1, {}, {}, "Spending: pick a change year near now, like 2031."},
      {std::numeric_limits<std::int32_t>::min(),
       1,
       {},
       {},
       "Spending: pick a change year near now, like 2031."},
      {2030, -1, {}, {}, "Spending: a new amount cannot be negative."},
      {2030, {}, -10'000, {}, "ok"},
      {2030, {}, 100'000, {}, "ok"},
      {2030, {}, 100'001, {}, "Spending: a one-off change should be from -100% to +1000%."},
      {2030, {}, -10'001, {}, "Spending: a one-off change should be from -100% to +1000%."},
      {2030, {}, {}, 5'000, "ok"},
      {2030, {}, {}, -5'001, "Spending: yearly growth should be from -50% to +50%."},
  };
  for (const auto& c : cases) {
    // Zero stands in for an unset amount in the trace alone; the row below still receives the
    // optional itself.
    SCOPED_TRACE(testing::Message() << c.year << " " << c.set.value_or(0));
    ChangeRow row;
    row.year = c.year;
    row.set_cents = c.set;
    row.step_bp = c.step;
    row.growth_bp = c.growth;
    // Called directly with the label that validate uses for spending, so the messages match those
    // in the first test.
    auto checked = check_change_row(row, "Spending", kToday);
    EXPECT_EQ(checked ? "ok" : checked.error(), c.result);
  }
}

TEST(HouseholdChecksTest, ReplacementAndSurvivorRows) {
  using EditPurchase = std::function<void(ReplacementRow&)>;
  // For 2026 the first year may be 1966 to 2106, so 1965 and 2107 fall just outside.
  const struct {
    EditPurchase edit;
    std::string result;
  } purchases[] = {
      {[](ReplacementRow& r) {
         // The blank label brings in the fallback name, and the negative cost triggers a message
         // that shows it.
         r.label = "  ";
         r.cents = -1;
       },
       "A recurring purchase: the cost cannot be negative."},
      {[](ReplacementRow& r) { r.every_years = 0; },
       "Car: choose how often, from every year to every 50 years."},
      {[](ReplacementRow& r) { r.every_years = 1; }, "ok"},
      {[](ReplacementRow& r) { r.first_year = 1966; }, "ok"},
      {[](ReplacementRow& r) { r.first_year = 1965; },
       "Car: enter the year of the next purchase, like 2028."},
      {[](ReplacementRow& r) { r.first_year = 2107; },
       "Car: enter the year of the next purchase, like 2028."},
      {[](ReplacementRow& r) { r.end_age = 17; },
       "Car: the last age should be between 18 and 120."},
      {[](ReplacementRow& r) { r.end_age = 120; }, "ok"},
      {[](ReplacementRow& r) { r.growth_bp = 1'001; },
       "Car: price growth above inflation should be between -10% and 10%."},
  };
  for (const auto& c : purchases) {
    // The cases have no names, so the expected text identifies them in a failure.
    SCOPED_TRACE(c.result);
    ReplacementRow row = car();
    c.edit(row);
    // This check takes the year as a number, not a day; 2026 matches kToday.
    auto checked = check_replacement_row(row, 2026);
    EXPECT_EQ(checked ? "ok" : checked.error(), c.result);
  }

  using EditSurvivor = std::function<void(SurvivorRow&)>;
  // people is given per case because the accepted index depends on it: 0 people still allows index
  // 1, and 3 people allow 2 but not 3.
  const struct {
    std::size_t people;
    EditSurvivor edit;
    std::string result;
  } survivors[] = {
      {0, [](SurvivorRow& s) { s.person = 1; }, "ok"},
      {3, [](SurvivorRow& s) { s.person = 2; }, "ok"},
      {3, [](SurvivorRow& s) { s.person = 3; }, "Choose which partner dies."},
      {2, [](SurvivorRow& s) { s.death_age = 17; }, "Enter an age at death between 18 and 120."},
      {2, [](SurvivorRow& s) { s.spending_bp = 15'000; }, "ok"},
      {2, [](SurvivorRow& s) { s.spending_bp = 15'001; }, "Shares should be between 0% and 150%."},
      {2, [](SurvivorRow& s) { s.pension_bp = -1; }, "Shares should be between 0% and 150%."},
      {2, [](SurvivorRow& s) { s.final_cents = -1; },
       "Final expenses and life insurance cannot be negative."},
      {2, [](SurvivorRow& s) { s.insurance_cents = -1; },
       "Final expenses and life insurance cannot be negative."},
  };
  for (const auto& c : survivors) {
    SCOPED_TRACE(c.result);
    // The default row passes for two people, so an expected message stems from the edit.
    SurvivorRow row;
    c.edit(row);
    auto checked = check_survivor(row, c.people);
    EXPECT_EQ(checked ? "ok" : checked.error(), c.result);
  }
  EXPECT_TRUE(has_non_letter("T1"));
  // The accented letter is stored as bytes outside the ASCII letters, so it counts as a
  // non-letter.
  EXPECT_TRUE(has_non_letter("Té"));
  EXPECT_FALSE(has_non_letter("tX"));
  // Empty text has no character to object to, so callers that need letters must test the length
  // themselves.
  EXPECT_FALSE(has_non_letter(""));
}

TEST(HouseholdChecksTest, StudentLoanRows) {
  using Edit = std::function<void(StudentLoanRow&)>;
  // The example year is kToday's year plus 2, and both loan years share this message.
  const std::string near_now = "Grad: pick a year near now, like 2028.";
  // The limits are tried on both sides: 3'000 and 3'001 for the rate, 600 and 601 for the months,
  // 1976 and 1975 or 2056 and 2057 for the years.
  const struct {
    std::uint64_t people;
    Edit edit;
    std::string result;
  } cases[] = {
      {1, [](StudentLoanRow&) {}, "ok"},
      {0, [](StudentLoanRow&) {}, "ok"},  // no people: taken as one
      {1, [](StudentLoanRow& l) { l.person = 1; }, "Grad: choose whose loan it is."},
      {1,
       [](StudentLoanRow& l) {
         // Pairs a blank name with a negative balance, so the fallback label becomes visible.
         l.name = " ";
         l.balance_cents = -1;
       },
       "A student loan: amounts cannot be negative."},
      {1, [](StudentLoanRow& l) { l.extra_cents = -1; }, "Grad: amounts cannot be negative."},
      {1, [](StudentLoanRow& l) { l.payment_cents = -1; }, "Grad: amounts cannot be negative."},
      {1, [](StudentLoanRow& l) { l.rate_bp = 3'000; }, "ok"},
      {1, [](StudentLoanRow& l) { l.rate_bp = 3'001; }, "Grad: the rate should be from 0% to 30%."},
      {1, [](StudentLoanRow& l) { l.rate_bp = -1; }, "Grad: the rate should be from 0% to 30%."},
      {1, [](StudentLoanRow& l) { l.plan = "Standard"; },
       "Grad: choose a repayment plan from the list."},
      {1, [](StudentLoanRow& l) { l.months_left = 0; },
       "Grad: months left should be from 1 to 600."},
      {1, [](StudentLoanRow& l) { l.months_left = 1; }, "ok"},
      {1, [](StudentLoanRow& l) { l.months_left = 600; }, "ok"},
      {1, [](StudentLoanRow& l) { l.months_left = 601; },
       "Grad: months left should be from 1 to 600."},
      {1, [](StudentLoanRow& l) { l.pslf_done = 120; }, "ok"},
      {1, [](StudentLoanRow& l) { l.pslf_done = 121; },
       "Grad: payments made so far should be at most 120 for PSLF and 360 otherwise."},
      {1, [](StudentLoanRow& l) { l.idr_done = 361; },
       "Grad: payments made so far should be at most 120 for PSLF and 360 otherwise."},
      {1, [](StudentLoanRow& l) { l.repay_from = 1976; }, "ok"},
      {1, [](StudentLoanRow& l) { l.repay_from = 2056; }, "ok"},
      {1, [](StudentLoanRow& l) { l.repay_from = 1975; }, near_now},
      {1, [](StudentLoanRow& l) { l.repay_from = 2057; }, near_now},
      {1, [](StudentLoanRow& l) { l.pslf_until = 2057; }, near_now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    StudentLoanRow row = grad();
    c.edit(row);
    auto checked = check_student_loan(row, c.people, kToday);
    EXPECT_EQ(checked ? "ok" : checked.error(), c.result);
  }
}

TEST(HouseholdChecksTest, LoanPlansAndHeirRelations) {
  // Written out again instead of taken from repayment_plan_names, so that reordering or renaming
  // there fails this test. Positions matter because student_loan_to_plan casts them to the plan
  // enum.
  const std::vector<std::string> plans = {"standard", "tiered_standard", "graduated", "extended",
                                          "ibr",      "ibr_old",         "paye",      "icr",
                                          "rap",      "private"};
  for (std::size_t i = 0; i < plans.size(); ++i) EXPECT_EQ(parse_loan_plan(plans[i]), i);
  // Case matters, and empty text names no plan either; both give the marker rather than position
  // 0.
  EXPECT_EQ(parse_loan_plan("Standard"), kNoLoanPlan);
  EXPECT_EQ(parse_loan_plan(""), kNoLoanPlan);
  // The default has to be a listed name, or an untouched loan row would fail its own check.
  EXPECT_EQ(default_loan_plan(), "standard");

  EXPECT_EQ(default_heir_relation(), "child");
  EXPECT_EQ(heir_relation_or_child("grandchild"), "grandchild");
  // Near misses in case or spacing fall back to "child", as does a relation that is not supported.
  for (const char* other : {"dependent", "", "Grandchild", "grandchild "}) {
    EXPECT_EQ(heir_relation_or_child(other), "child") << other;
  }
}

// The row as the projection takes it: every carried figure, the rate default and the plan
// (names match exactly; one that names none plans as standard).
TEST(HouseholdChecksTest, StudentLoanToPlan) {
  // The figures all differ, so two fields swapped in the conversion would show. The id, name,
  // person, in_spending and account are filled although the projection's input is not checked for
  // them.
  StudentLoanRow row;
  row.id = "l1";
  row.name = "Grad";
  row.person = 1;
  row.balance_cents = 4'000'000;
  row.rate_bp = 550;
  row.plan = "ibr_old";
  row.payment_cents = 40'000;
  row.months_left = 100;
  row.repay_from = 2027;
  row.pslf = true;
  row.pslf_until = 2035;
  row.pslf_done = 12;
  row.idr_done = 24;
  row.extra_cents = 5'000;
  row.in_spending = true;
  row.account = "a9";
  const fin_plan::StudentLoanInput in = student_loan_to_plan(row);
  EXPECT_EQ(in.payment_cents, 40'000);
  EXPECT_EQ(in.months_left, 100u);
  EXPECT_EQ(in.repay_from, 2027);
  EXPECT_EQ(in.pslf_until, 2035);
  EXPECT_EQ(in.balance_cents, 4'000'000);
  // 550 basis points become the fraction 0.055.
  EXPECT_DOUBLE_EQ(in.rate, 0.055);
  EXPECT_EQ(in.extra_cents, 5'000);
  EXPECT_EQ(in.pslf_done, 12u);
  EXPECT_EQ(in.idr_done, 24u);
  EXPECT_TRUE(in.pslf);
  EXPECT_EQ(in.plan, fin_plan::RepaymentPlan::ibr_old);

  // "private" maps to private_loan, so the text and the enum name differ there. The last three
  // texts match no name exactly and fall back to standard.
  const struct {
    const char* plan;
    fin_plan::RepaymentPlan want;
  } plans[] = {
      {"standard", fin_plan::RepaymentPlan::standard},
      {"rap", fin_plan::RepaymentPlan::rap},
      {"private", fin_plan::RepaymentPlan::private_loan},
      {"Standard", fin_plan::RepaymentPlan::standard},
      {"paye ", fin_plan::RepaymentPlan::standard},
      {"", fin_plan::RepaymentPlan::standard},
  };
  for (const auto& c : plans) {
    StudentLoanRow plain;
    plain.plan = c.plan;
    const fin_plan::StudentLoanInput got = student_loan_to_plan(plain);
    EXPECT_EQ(got.plan, c.want) << c.plan;
    // An unset rate becomes 6.52%, whatever the plan is.
    EXPECT_DOUBLE_EQ(got.rate, 0.0652) << c.plan;  // no rate stated
    // Fields the row leaves unset must stay unset; a zero in their place would count as a value
    // and fail here.
    EXPECT_FALSE(got.payment_cents || got.months_left || got.repay_from || got.pslf_until);
  }
  // Every plan name reads as the plan of its order number.
  for (std::size_t i = 0; i < fin_plan::repayment_plan_count; ++i) {
    // Ties the list of names to the enum: adding or moving a plan in one of them alone breaks this
    // loop.
    StudentLoanRow named;
    named.plan = std::string(fin_plan::repayment_plan_names[i]);
    EXPECT_EQ(fin_plan::order_number(student_loan_to_plan(named).plan), i);
  }
}

TEST(HouseholdChecksTest, StudentLoanPlanEntry) {
  fin_plan::LoanSchedule schedule;
  // The rows of the schedule and its total interest are filled too, yet they have no place in the
  // expected entry below.
  schedule.years.resize(3);
  schedule.paid_off_year = 2040;
  schedule.forgiven_year = 2045;
  schedule.forgiven_by = "idr";
  schedule.forgiven_cents = 2'000'000;
  // Half of the forgiven amount is taxable, so a tax taken on the full amount would give a
  // different cost.
  schedule.taxable_forgiven_cents = 1'000'000;
  schedule.total_paid_cents = 5'000'000;
  schedule.total_interest_cents = 700'000;
  schedule.first_monthly_cents = 31'000;
  const RepaymentOption entry = student_loan_plan_entry("paye", schedule);
  // The last figure is the cost: 5'000'000 paid plus 27% of 1'000'000, which is 270'000.
  EXPECT_EQ(entry, (RepaymentOption{"paye", 31'000, 5'000'000, 2040, 2045, "idr", 2'000'000,
                                    1'000'000, 5'270'000}));

  // With nothing paid, the first two rows show the rounded tax by itself. In the last row 27% of
  // the largest amount is added to that same amount, which would overflow a plain sum.
  const struct {
    fin_core::Cents paid, taxable, cost;
  } costs[] = {
      {0, 50, 14},    // 13.5 rounds up
      {0, -50, -14},  // and away from zero below it
      {100, 0, 100},
      {std::numeric_limits<fin_core::Cents>::max(), std::numeric_limits<fin_core::Cents>::max(),
       std::numeric_limits<fin_core::Cents>::max()},  // held, never wrapped
  };
  for (const auto& c : costs) {
    fin_plan::LoanSchedule s;
    s.total_paid_cents = c.paid;
    s.taxable_forgiven_cents = c.taxable;
    const RepaymentOption got = student_loan_plan_entry("standard", s);
    EXPECT_EQ(got.cost_cents, c.cost) << c.paid << " " << c.taxable;
    // A schedule that is neither paid off nor forgiven must leave these unset rather than turn
    // them into a zero year or empty text.
    EXPECT_FALSE(got.paid_off_year || got.forgiven_year || got.forgiven_by);
  }
}

}  // namespace
}  // namespace fin_app
