/*
 * Decides whether a household can be saved or planned with, and converts student-loan rows to and
 * from the repayment projection. Household::validate runs the row checks in a fixed order and
 * returns at the first failure, so that order decides which message a household with several
 * faults gets. A row's message is passed up unchanged, which is why the row checks take or build
 * the label that names the row. Absent optional fields skip their range checks. Rules tied to the
 * calendar take today as an argument instead of reading a clock.
 */
#include "fin_app/household/household_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "fin_app/plan/student_loans.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {

namespace {

// Carries no label, so the person, stream and balance checks can share it.
constexpr std::string_view kAmountsNegative = "Amounts cannot be negative.";
constexpr double kDefaultLoanRate = 0.0652;  // a row without a rate plans at 6.52%
constexpr double kForgivenTaxRate = 0.27;    // the tax a forgiven amount is assumed to cost

// Wraps the message so that a plain return converts to Check, whose error type is std::string.
[[nodiscard]] std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// Years and ages are summed in 64 bits: the readers accept any 32-bit value.
[[nodiscard]] std::int64_t this_year(fin_core::Day today) {
  // std::chrono::year converts to int explicitly; the return type then widens it, so sums such as
  // year + 80 and comparisons with extreme row values stay in 64 bits.
  return static_cast<int>(today.year());
}

// Both ends are inclusive. Narrower row values widen to 64 bits at the call.
[[nodiscard]] bool within(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

// Returns an owned string, because trimmed is only a view into the caller's text.
[[nodiscard]] std::string label_or(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = fin_core::text::trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// Growth is in basis points: 5'000 is 50% and passes, 5'001 fails. No growth at all passes too.
[[nodiscard]] Check check_growth(std::string_view label, std::optional<std::int32_t> growth_bp) {
  if (growth_bp && !within(*growth_bp, -5'000, 5'000)) {
    return fail(fmt::format("{}: yearly growth should be from -50% to +50%.", label));
  }
  return {};
}

// Upper and lower case both pass, so "tx" is as good as "TX". The letters are not looked up in a
// list of states.
[[nodiscard]] bool is_state_code(std::string_view code) {
  return code.size() == 2 && !has_non_letter(code);
}

[[nodiscard]] Check check_person(const PersonRow& person, fin_core::Day today) {
  const std::string label = label_or(person.name, "A person");
  const auto birth = fin_core::parse_day(person.birth_date);
  if (!birth) return fail("Enter birth dates as YYYY-MM-DD.");
  // Counts completed years: someone born on 2008-03-16 is still 17 on 2026-03-15 and is refused
  // until the next day.
  const std::int64_t age = fin_core::grain::whole_years_between(*birth, today);
  if (!within(age, 18, 100)) {
    return fail(fmt::format("{}: birth date should make them between 18 and 100.", label));
  }
  // Age is already known to be 18 to 100 here, so together with the next limit the retirement age
  // ends up in that range as well.
  if (person.retire_age < age) {
    return fail(fmt::format("{}: retirement age must be at or after their current age.", label));
  }
  if (person.retire_age > 100) return fail(fmt::format("{}: retirement age is too high.", label));
  if (person.ss_annual_cents < 0) return fail(std::string(kAmountsNegative));
  // A blank relationship counts as unset, but any other text is compared untrimmed: "   " passes
  // while "self " is refused.
  if (person.relationship && !fin_core::text::trim(*person.relationship).empty()) {
    const std::string& r = *person.relationship;
    if (r != "self" && r != "spouse" && r != "partner") {
      return fail(fmt::format("{}: choose self, spouse or partner.", label));
    }
  }
  return {};
}

[[nodiscard]] Check check_stream(const StreamRow& stream, std::size_t people, fin_core::Day today) {
  const std::string& label = stream.label;  // as stored: no trimming, no fallback
  // person is a zero-based index, so with one person only 0 passes.
  if (stream.person >= people) return fail(fmt::format("{}: choose which person earns it.", label));
  if (stream.annual_cents < 0 || stream.contribution_cents < 0) {
    return fail(std::string(kAmountsNegative));
  }
  // Tested before the range of each year, so a reversed pair gets this message even when a year is
  // also out of range. Equal years pass as a stream of one year.
  if (stream.start_year && stream.end_year && *stream.end_year < *stream.start_year) {
    return fail(fmt::format("{}: the last year is before the first year.", label));
  }
  if (auto growth = check_growth(label, stream.growth_bp); !growth) return growth;
  if (stream.limit_cents && *stream.limit_cents < 0) {
    return fail(fmt::format("{}: the limit cannot be negative.", label));
  }
  // The count comes before the rows, so 31 bad changes are reported as too many rather than by the
  // first bad one.
  if (stream.changes.size() > 30) {
    return fail(fmt::format("{}: that is too many changes (30 at most).", label));
  }
  for (const ChangeRow& change : stream.changes) {
    if (auto checked = check_change_row(change, label, today); !checked) return checked;
  }
  const std::int64_t year = this_year(today);
  // Either bound gives the same message. With today in 2026, 2025 to 2106 passes; last year is
  // allowed although the message says "now".
  for (const auto& bound : {stream.start_year, stream.end_year}) {
    if (bound && !within(*bound, year - 1, year + 80)) {
      return fail(fmt::format("{}: pick years between now and {}.", label, year + 80));
    }
  }
  return {};
}

}  // namespace

// Compares against explicit ASCII ranges, so the locale plays no part and the bytes of an accented
// UTF-8 letter count as non-letters. Empty text gives false, which is why is_state_code tests the
// length as well.
bool has_non_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')); });
}

bool option_label_matches(const std::vector<fin_plan::params::ParamOption>& options,
                          std::string_view label) {
  return std::any_of(options.begin(), options.end(),
                     [label](const fin_plan::params::ParamOption& o) { return o.label == label; });
}

Check check_change_row(const ChangeRow& row, std::string_view label, fin_core::Day today) {
  const std::int64_t year = this_year(today);
  // With today in 2026 this accepts 1946 to 2106, so a change may lie well in the past.
  if (!within(row.year, year - 80, year + 80)) {
    return fail(fmt::format("{}: pick a change year near now, like {}.", label, year + 5));
  }
  if (row.set_cents && *row.set_cents < 0) {
    return fail(fmt::format("{}: a new amount cannot be negative.", label));
  }
  // In basis points, -10'000 takes the whole amount away and 100'000 adds ten times the amount.
  if (row.step_bp && !within(*row.step_bp, -10'000, 100'000)) {
    return fail(fmt::format("{}: a one-off change should be from -100% to +1000%.", label));
  }
  // A growth rate alone is enough of a change, so its check answers for the row before the test
  // for an empty one.
  if (row.growth_bp) return check_growth(label, row.growth_bp);
  // Presence counts, not the value: a step of 0 is accepted as a change, while a row holding just
  // a note falls through to the message.
  if (row.set_cents || row.step_bp) return {};
  return fail(fmt::format("{}: say what changes in {}.", label, row.year));
}

Check check_replacement_row(const ReplacementRow& row, std::int32_t year32) {
  const std::string label = label_or(row.label, "A recurring purchase");
  // Widened so that the sums with year below are done in 64 bits.
  const std::int64_t year = year32;
  if (row.cents < 0) return fail(fmt::format("{}: the cost cannot be negative.", label));
  if (!within(row.every_years, 1, 50)) {
    return fail(fmt::format("{}: choose how often, from every year to every {} years.", label, 50));
  }
  // The past is allowed: for 2026 the range is 1966 to 2106.
  if (row.first_year && !within(*row.first_year, year - 60, year + 80)) {
    return fail(fmt::format("{}: enter the year of the next purchase, like {}.", label, year + 2));
  }
  if (row.end_age && !within(*row.end_age, 18, 120)) {
    return fail(fmt::format("{}: the last age should be between 18 and 120.", label));
  }
  // A tighter range than check_growth uses: 1'000 basis points is 10%.
  if (row.growth_bp && !within(*row.growth_bp, -1'000, 1'000)) {
    return fail(
        fmt::format("{}: price growth above inflation should be between -10% and 10%.", label));
  }
  return {};
}

// The larger of people and 2 bounds the index: a household of one accepts 0 and 1, a household of
// three accepts 0 to 2.
Check check_survivor(const SurvivorRow& row, std::size_t people) {
  // With one or two people either partner may be named.
  if (row.person >= std::max<std::uint64_t>(people, 2)) return fail("Choose which partner dies.");
  if (row.death_age && !within(*row.death_age, 18, 120)) {
    return fail("Enter an age at death between 18 and 120.");
  }
  // Shares may exceed the whole: 15'000 basis points is 150%.
  for (const auto& share : {row.spending_bp, row.pension_bp}) {
    if (share && !within(*share, 0, 15'000)) return fail("Shares should be between 0% and 150%.");
  }
  if ((row.final_cents && *row.final_cents < 0) || row.insurance_cents < 0) {
    return fail("Final expenses and life insurance cannot be negative.");
  }
  return {};
}

// Growth is judged before the limit, as in check_stream, so a row with both wrong reports the
// growth.
Check check_spending_growth(std::optional<std::int32_t> growth_bp,
                            std::optional<std::int64_t> limit_cents) {
  if (auto growth = check_growth("Spending", growth_bp); !growth) return growth;
  if (limit_cents && *limit_cents < 0) return fail("Spending: the limit cannot be negative.");
  return {};
}

Check check_student_loan(const StudentLoanRow& row, std::uint64_t people, fin_core::Day today) {
  const std::string label = label_or(row.name, "A student loan");
  // A count of zero people is taken as one, so index 0 passes even then.
  if (row.person >= std::max<std::uint64_t>(people, 1)) {
    return fail(fmt::format("{}: choose whose loan it is.", label));
  }
  if (row.balance_cents < 0 || row.extra_cents < 0 ||
      (row.payment_cents && *row.payment_cents < 0)) {
    return fail(fmt::format("{}: amounts cannot be negative.", label));
  }
  if (row.rate_bp && !within(*row.rate_bp, 0, 3'000)) {
    return fail(fmt::format("{}: the rate should be from 0% to 30%.", label));
  }
  // An unknown plan is refused here, although student_loan_to_plan would quietly read it as
  // standard.
  if (parse_loan_plan(row.plan) == kNoLoanPlan) {
    return fail(fmt::format("{}: choose a repayment plan from the list.", label));
  }
  if (row.months_left && !within(*row.months_left, 1, 600)) {
    return fail(fmt::format("{}: months left should be from 1 to 600.", label));
  }
  if (row.pslf_done > 120 || row.idr_done > 360) {
    return fail(fmt::format(
        "{}: payments made so far should be at most 120 for PSLF and 360 otherwise.", label));
  }
  const std::int64_t year = this_year(today);
  // For 2026 both years may run from 1976 to 2056.
  for (const auto& when : {row.repay_from, row.pslf_until}) {
    if (when && !within(*when, year - 50, year + 30)) {
      return fail(fmt::format("{}: pick a year near now, like {}.", label, year + 2));
    }
  }
  return {};
}

// The index is the result, so the order of repayment_plan_names matters: "ibr_old" gives 5. The
// list has to stay shorter than 255 names, or an index would collide with kNoLoanPlan.
std::uint8_t parse_loan_plan(std::string_view plan) {
  const auto& plans = fin_plan::repayment_plan_names;
  const auto found = std::find(plans.begin(), plans.end(), plan);
  if (found == plans.end()) return kNoLoanPlan;
  return static_cast<std::uint8_t>(found - plans.begin());
}

fin_plan::StudentLoanInput student_loan_to_plan(const StudentLoanRow& row) {
  fin_plan::StudentLoanInput input;
  input.payment_cents = row.payment_cents;
  input.months_left = row.months_left;
  input.repay_from = row.repay_from;
  input.pslf_until = row.pslf_until;
  input.balance_cents = row.balance_cents;
  // Tests presence, so a stated 0% stays 0 and does not become the default. The divisor is a
  // double because integer division would turn 550 into 0 instead of 0.055.
  input.rate = row.rate_bp ? *row.rate_bp / 10'000.0 : kDefaultLoanRate;
  input.extra_cents = row.extra_cents;
  input.pslf_done = row.pslf_done;
  input.idr_done = row.idr_done;
  input.pslf = row.pslf;
  const std::uint8_t plan = parse_loan_plan(row.plan);
  // parse_loan_plan counts in the projection's plan order.
  input.plan = plan == kNoLoanPlan ? fin_plan::RepaymentPlan::standard
                                   : static_cast<fin_plan::RepaymentPlan>(plan);
  return input;
}

// Copies the plan text as given, without looking it up. Years and the forgiving programme stay
// unset when the schedule has none.
RepaymentOption student_loan_plan_entry(std::string_view plan,
                                        const fin_plan::LoanSchedule& schedule) {
  RepaymentOption option;
  option.plan = std::string(plan);
  option.first_monthly_cents = schedule.first_monthly_cents;
  option.total_paid_cents = schedule.total_paid_cents;
  option.paid_off_year = schedule.paid_off_year;
  option.forgiven_year = schedule.forgiven_year;
  option.forgiven_by = schedule.forgiven_by;
  option.forgiven_cents = schedule.forgiven_cents;
  option.taxable_forgiven_cents = schedule.taxable_forgiven_cents;
  // For 5'000'000 paid and 1'000'000 taxable, the tax is 270'000 and the cost 5'270'000. add_cents
  // holds at the largest amount instead of wrapping.
  option.cost_cents = fin_plan::tax::add_cents(schedule.total_paid_cents,
                                               forgiven_tax_cents(schedule.taxable_forgiven_cents));
  return option;
}

fin_core::Cents forgiven_tax_cents(fin_core::Cents taxable_forgiven_cents) {
  return fin_plan::tax::round_cents(kForgivenTaxRate * static_cast<double>(taxable_forgiven_cents));
}

std::string heir_relation_or_child(std::string_view relation) {
  return relation == "grandchild" ? std::string("grandchild") : default_heir_relation();
}

Check Household::validate(const Household& h, fin_core::Day today) {
  // Comes first because the stream, loan and survivor checks use the number of people to bound
  // their indexes.
  if (h.people.empty() || h.people.size() > 4) {
    return fail("A household needs between one and four people.");
  }
  for (const PersonRow& person : h.people) {
    if (auto checked = check_person(person, today); !checked) return checked;
  }
  if (h.traditional_first_bp && !within(*h.traditional_first_bp, 0, 10'000)) {
    return fail("The pre-tax account share should be from 0% to 100%.");
  }
  if (h.streams.size() > 20) {
    return fail("That is more income sources than Vantry can plan with (20).");
  }
  for (const StreamRow& stream : h.streams) {
    if (auto checked = check_stream(stream, h.people.size(), today); !checked) return checked;
  }
  // Checked ahead of the spending changes, which report under the same "Spending" label.
  if (auto growth = check_spending_growth(h.spending_growth_bp, h.spending_limit_cents); !growth) {
    return growth;
  }
  if (h.spending_changes.size() > 30) {
    return fail("Spending: that is too many changes (30 at most).");
  }
  for (const ChangeRow& change : h.spending_changes) {
    if (auto checked = check_change_row(change, "Spending", today); !checked) return checked;
  }
  if (h.student_loans.size() > 20) {
    return fail("That is more student loans than Vantry can plan with (20).");
  }
  for (const StudentLoanRow& loan : h.student_loans) {
    if (auto checked = check_student_loan(loan, h.people.size(), today); !checked) return checked;
  }
  if (!is_state_code(h.state)) return fail("State should be a two-letter code like TX.");
  if (h.move_to) {
    // The state is judged before the year, so a move with both wrong reports the state.
    if (!is_state_code(h.move_to->state)) {
      return fail("The state you move to should be a two-letter code like FL.");
    }
    if (!within(h.move_to->year, 1900, 2200)) return fail("Enter the year of the move, like 2030.");
  }
  if (h.replacements.size() > 40) {
    return fail("That is more recurring purchases than Vantry can plan with (40).");
  }
  const auto year = static_cast<std::int32_t>(this_year(today));
  for (const ReplacementRow& row : h.replacements) {
    if (auto checked = check_replacement_row(row, year); !checked) return checked;
  }
  if (h.survivor) {
    if (auto checked = check_survivor(*h.survivor, h.people.size()); !checked) return checked;
  }
  if (h.hold) {
    for (const auto& age : {h.hold->taxable, h.hold->traditional, h.hold->roth}) {
      if (age && !within(*age, 1, 120)) {
        return fail("Enter the age to start using an account, like 60.");
      }
    }
  }
  // Balances follow the holds: a negative balance beside a bad hold age reports the hold.
  for (const std::int64_t amount :
       {h.spending_cents, h.cash_cents, h.taxable_cents, h.traditional_cents, h.roth_cents}) {
    if (amount < 0) return fail(std::string(kAmountsNegative));
  }
  if (!h.picks.empty()) {
    // Built per call: the table is small and a plan run never edits it.
    const fin_plan::params::Params params = fin_plan::params::default_params();
    // Picks are visited in key order, so the reported one does not depend on the order they were
    // entered. params stays alive for the whole loop, since entry hands back something to
    // dereference.
    for (const auto& [key, label] : h.picks) {
      const auto param = params.entry(key);
      // The message for an unknown key is the parameter table's own text.
      if (!param) return fail(param.error().text());
      if (!option_label_matches((*param)->options, label)) {
        return fail(fmt::format("'{}' has no option '{}'.", key, label));
      }
    }
  }
  return {};
}

}  // namespace fin_app
