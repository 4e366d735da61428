/*
 * Turns a saved household into the fin_plan::PlanInput that the planner runs on.
 * Household::to_plan_input drives the work: it validates, works out ages and retirement years,
 * builds the income pieces, and then gathers costs from children, home, health, loans, purchases
 * and events into one list of yearly amounts, where a negative amount lowers spending. Order
 * matters, because child credits, traditional shares and student loans read the incomes built
 * before them, and taxable loan forgiveness is added to the incomes after that. The helpers keep
 * no state, and the first refused value ends the conversion with a message for the user.
 */
#include "fin_app/plan/plan_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fin_app/app_try.h"
#include "fin_app/plan/student_loans.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_json/record.h"
#include "fin_plan/amount_path.h"
#include "fin_plan/glide.h"
#include "fin_plan/tax/local.h"
#include "fin_plan/tax/rounding.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app {
namespace {

using fin_core::Cents;
using fin_plan::IncomePiece;
using fin_plan::YearCost;
using fin_plan::tax::add_cents;
using fin_plan::tax::mul_cents;
using fin_plan::tax::sub_cents;

// Counted on the first person alone: someone aged 46 in 2026 gets a plan that ends in 2026 + 95 -
// 46 = 2075.
constexpr std::int32_t kHorizonAge = 95;
constexpr std::int32_t kClaimAge = 67;
constexpr std::int32_t kAgeWithoutPeople = 40;
constexpr std::int64_t kOpenYears = 100;  // incomes without an end run this long
// Growth comes from whole basis points, so the smallest nonzero value is 0.0001. This threshold
// therefore catches zero and nothing else, without comparing doubles for equality.
constexpr double kNoGrowth = 1e-12;
constexpr std::int32_t kDefaultDeathAge = 85;
// Used for two rules: a child counts as a dependent through this age, and a survivor plan counts
// the years until the child reaches it.
constexpr std::int32_t kChildUntilAge = 18;

// The bare std::unexpected converts to std::expected of whatever value type the caller returns, so
// functions with different results can share it.
[[nodiscard]] std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// Years and ages are summed in 64 bits (the readers take any 32-bit value) and held to the
// 32-bit range where a year is stored.
[[nodiscard]] std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Basis points to a share: 250 becomes 0.025. The double divisor keeps the division from being cut
// to whole numbers.
[[nodiscard]] double fraction(std::int32_t bp) {
  return bp / 10'000.0;
}

// Both ends are allowed values.
[[nodiscard]] bool within(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

[[nodiscard]] std::optional<fin_plan::FilingStatus> filing_from_text(std::string_view text) {
  // The position in the list of JSON names is cast straight to the enum, so that list must follow
  // the enumerators in order, starting from zero. The match is exact; other spelling or case gives
  // nullopt.
  const auto texts = json_enum(fin_json::Tag<fin_plan::FilingStatus>{});
  const auto found = std::ranges::find(texts, text);
  if (found == texts.end()) return std::nullopt;
  return static_cast<fin_plan::FilingStatus>(found - texts.begin());
}

// Shared by the steps that need the first person's age, so an empty household and an unreadable
// date give the same messages in each of them.
[[nodiscard]] std::expected<fin_core::Day, std::string> first_birth_date(const Household& h) {
  if (h.people.empty()) return fail("Add at least one person.");
  const auto birth = fin_core::parse_day(h.people.front().birth_date);
  if (!birth) return fail("Enter birth dates as YYYY-MM-DD.");
  return *birth;
}

// Expects the kind already trimmed and lowercased, as append_stream_pieces prepares it.
[[nodiscard]] bool is_pension(std::string_view kind) {
  return kind == "pension" || kind == "public_pension" || kind == "military_pension";
}

// An amount of the household (its spending or an income) as the path it follows.
[[nodiscard]] fin_plan::AmountPath amount_path(fin_core::Cents base, double growth,
                                               std::optional<fin_core::Cents> limit,
                                               const std::vector<ChangeRow>& changes) {
  fin_plan::AmountPath path;
  path.base_cents = base;
  path.growth = growth;
  path.limit_cents = limit;
  for (const ChangeRow& change : changes) {
    // Missing steps and growth rates stay nullopt and are not turned into zero, so "no change of
    // growth" remains distinct from "growth becomes zero".
    path.changes.push_back(
        {change.year, change.set_cents,
         change.step_bp ? std::optional(fraction(*change.step_bp)) : std::nullopt,
         change.growth_bp ? std::optional(fraction(*change.growth_bp)) : std::nullopt});
  }
  return path;
}

// The yearly amounts of one stream as stretches of equal amounts within its years.
[[nodiscard]] std::vector<fin_plan::PathSegment> stream_stretches(const StreamRow& stream,
                                                                  std::int64_t first,
                                                                  std::int64_t last,
                                                                  std::int32_t plan_year) {
  const double growth = stream.growth_bp ? fraction(*stream.growth_bp) : 0.0;
  // A level stream needs no year-by-year path. Its single stretch is not cut to the plan year, so
  // first_year may lie in the past; code that tests whether a year falls inside the stretch is not
  // affected.
  if (stream.changes.empty() && std::abs(growth) < kNoGrowth) {
    return {{clamp_i32(first), clamp_i32(last), stream.annual_cents}};
  }
  // The path is laid out from the stream's own first year, even one before the plan, and the past
  // is cut off afterwards. Starting at the plan year instead would lose the years of growth and
  // changes already behind it.
  const auto amounts = fin_plan::spending_path(
      amount_path(stream.annual_cents, growth, stream.limit_cents, stream.changes),
      clamp_i32(first), clamp_i32(last));
  const std::int32_t from = std::max(plan_year, clamp_i32(first));
  std::vector<fin_plan::PathSegment> kept;
  for (fin_plan::PathSegment segment : fin_plan::segments_of_path(amounts)) {
    // With a plan year of 2026, a stretch of 2020 to 2025 is dropped and one of 2024 to 2028
    // becomes 2026 to 2028.
    if (segment.last_year < from) continue;
    segment.first_year = std::max(segment.first_year, from);
    kept.push_back(segment);
  }
  return kept;
}

[[nodiscard]] std::expected<void, std::string> append_stream_pieces(
    std::vector<IncomePiece>& pieces, const StreamRow& stream, std::int32_t plan_year,
    std::int64_t retire_year) {
  // Stray spaces and capitals are forgiven, and a missing or blank kind means wages. Other unknown
  // words are refused, so a typing mistake can't quietly be taxed as the wrong sort of income.
  std::string kind = fin_core::text::to_lower(fin_core::text::trim(stream.kind.value_or("")));
  if (kind.empty()) kind = "wages";
  const bool wages = kind == "wages";
  if (!wages && kind != "other" && !is_pension(kind)) {
    return fail(fmt::format("Unknown income type \"{}\".", kind));
  }
  if (stream.contribution_cents < 0 || stream.employer_match_cents < 0 || stream.hsa_cents < 0) {
    return fail("Savings and match amounts cannot be negative.");
  }
  // Defaults by kind: wages run from the plan year to the retirement year, "pension" and
  // "public_pension" start in the retirement year, and "military_pension" and "other" start in the
  // plan year; all but wages stay open for 100 years. The stream's own start and end years are
  // applied last and override these.
  const std::int64_t open_end = std::int64_t{plan_year} + kOpenYears;
  std::int64_t first = plan_year;
  std::int64_t last = open_end;
  if (wages) last = retire_year;
  if (kind == "pension" || kind == "public_pension") first = retire_year;
  if (stream.start_year) first = *stream.start_year;
  if (stream.end_year) last = *stream.end_year;
  // A stream whose years are already over is no error. Someone aged 70 with a retirement age of 65
  // has a retirement year of 2026 + 65 - 70 - 1 = 2020, so wages without an end year simply add
  // nothing.
  if (stream.annual_cents == 0 || last < first) return {};

  for (const fin_plan::PathSegment& stretch : stream_stretches(stream, first, last, plan_year)) {
    if (stretch.amount_cents == 0) continue;
    IncomePiece piece;
    piece.label = stream.label;
    piece.person = static_cast<std::size_t>(stream.person);
    piece.amount_cents = stretch.amount_cents;
    piece.first_year = stretch.first_year;
    piece.last_year = stretch.last_year;
    if (wages) {
      // Pay can fall in a later stretch, so savings are held to what that stretch pays: a $20,000
      // contribution against $15,000 of pay becomes $15,000. The HSA amount is capped separately,
      // so the two together may still exceed the pay. The employer match isn't taken from pay and
      // has no cap.
      piece.contribution_cents = std::min(stream.contribution_cents, stretch.amount_cents);
      piece.match_cents = stream.employer_match_cents;
      piece.hsa_cents = std::min(stream.hsa_cents, stretch.amount_cents);
      piece.self_employed = stream.self_employed;
    }
    piece.non_wage = !wages;
    // The flags overlap: a public or military pension is marked as a pension too, and pensions and
    // "other" income alike are marked as not wages.
    piece.pension = is_pension(kind);
    piece.public_pension = kind == "public_pension";
    piece.military_pension = kind == "military_pension";
    pieces.push_back(std::move(piece));
  }
  return {};
}

[[nodiscard]] std::expected<std::vector<YearCost>, std::string> home_costs(
    const HomeRow& home, fin_plan::FilingStatus filing, std::int32_t plan_year,
    std::int32_t end_year) {
  if (home.value_cents < 0 || home.basis_cents < 0 || home.mortgage_balance_cents < 0) {
    return fail("Home amounts cannot be negative.");
  }
  // The limit of 3'000 basis points is the 30 percent named in the message. Checking comes before
  // the figures are converted to shares below.
  if (!within(home.mortgage_rate_bp, 0, 3'000) || !within(home.selling_cost_bp, 0, 3'000)) {
    return fail("Mortgage rate and selling costs should be between 0 and 30 percent.");
  }
  fin_plan::HomeFigures figures;
  figures.sell_year = home.sell_year;
  figures.value_cents = home.value_cents;
  figures.basis_cents = home.basis_cents;
  figures.mortgage_balance_cents = home.mortgage_balance_cents;
  figures.replacement_cost_cents = home.replacement_cost_cents;
  figures.rent_after_cents = home.rent_after_cents;
  figures.mortgage_rate = fraction(home.mortgage_rate_bp);
  figures.selling_cost_share = fraction(home.selling_cost_bp);
  figures.mortgage_years_left = home.mortgage_years_left;
  return fin_plan::home_cost_years(figures, filing, plan_year, end_year);
}

[[nodiscard]] std::expected<void, std::string> check_children(std::span<const ChildRow> children) {
  for (const ChildRow& child : children) {
    const std::string_view trimmed = fin_core::text::trim(child.name);
    const std::string name(trimmed.empty() ? std::string_view("A child") : trimmed);
    if (child.childcare_cents < 0 || child.college_cents < 0) {
      return fail("Childcare and college costs cannot be negative.");
    }
    if (child.birth_date) {
      const std::string_view date = fin_core::text::trim(*child.birth_date);
      // A blank date is accepted, because child_birth_year then falls back on the separate birth
      // year. Text that is neither blank nor a date is refused here; otherwise that fallback would
      // hide the mistake.
      if (!date.empty() && !fin_core::parse_day(date)) {
        return fail(fmt::format("{}: enter the birth date as YYYY-MM-DD.", name));
      }
    }
    // Checks the year that will really be used, whether it came from the date or from the plain
    // year field.
    if (!within(child_birth_year(child), 1900, 2200)) {
      return fail(fmt::format("{}: enter a four-digit birth year.", name));
    }
    // value_or returns a temporary here, and binding it to a const reference keeps it alive to the
    // end of the loop body. No relationship at all counts as "child".
    const std::string& relationship = child.relationship.value_or("child");
    if (relationship != "child" && relationship != "grandchild" && relationship != "dependent") {
      return fail(fmt::format("{}: choose child, grandchild or dependent.", name));
    }
    // Missing college values pass, since plan_children fills in 18 and 4, both inside the ranges
    // checked here.
    if (child.college_age && !within(*child.college_age, 14, 40)) {
      return fail(fmt::format("{}: college should start between ages 14 and 40.", name));
    }
    if (child.college_years && !within(*child.college_years, 1, 8)) {
      return fail(fmt::format("{}: college should last 1 to 8 years.", name));
    }
  }
  return {};
}

[[nodiscard]] std::expected<fin_plan::HealthFigures, std::string> health_figures(
    const std::optional<HealthRow>& detail) {
  fin_plan::HealthFigures figures;
  if (!detail) {
    // The planner's own figures for a household that gives none.
    figures.pre65_cents = 960'000;
    figures.post65_cents = 550'000;
    figures.excess_inflation = 0.015;
    figures.ltc_on = true;
    figures.ltc_start_age = 82;
    figures.ltc_years = 3;
    figures.ltc_annual_cents = 11'000'000;
    figures.ltc_chance = 0.5;
    return figures;
  }
  const HealthRow& h = *detail;
  if (h.pre65_cents < 0 || h.post65_cents < 0 || h.ltc_annual_cents < 0 || h.ltc_years < 0) {
    return fail("Healthcare amounts cannot be negative.");
  }
  if (!within(h.excess_inflation_bp, 0, 1'000) || !within(h.ltc_chance_bp, 0, 10'000)) {
    return fail(
        "Healthcare growth should be 0 to 10 percent and the chance of care 0 to 100 percent.");
  }
  figures.pre65_cents = h.pre65_cents;
  figures.post65_cents = h.post65_cents;
  figures.excess_inflation = fraction(h.excess_inflation_bp);
  // Care needs both a start age above zero and at least one year. When it is off, the chance is
  // set to zero as well, so a leftover percentage has no effect.
  figures.ltc_on = h.ltc_start_age > 0 && h.ltc_years != 0;
  figures.ltc_start_age = h.ltc_start_age;
  figures.ltc_years = h.ltc_years;
  figures.ltc_annual_cents = h.ltc_annual_cents;
  figures.ltc_chance = figures.ltc_on ? fraction(h.ltc_chance_bp) : 0.0;
  return figures;
}

// By person, what their incomes pay in one year each; empty when nobody earns anything.
[[nodiscard]] std::vector<double> earned_shares(std::span<const IncomePiece> incomes,
                                                std::size_t people) {
  // The results are weights in cents, not fractions: $60,000 and $40,000 stay in the ratio 6 to 4
  // without being scaled to 1. Pieces that pay nothing or point past the people are passed over.
  std::vector<double> shares(people, 0.0);
  double total = 0.0;
  for (const IncomePiece& piece : incomes) {
    if (piece.amount_cents <= 0 || piece.person >= people) continue;
    shares[piece.person] += static_cast<double>(piece.amount_cents);
    total += static_cast<double>(piece.amount_cents);
  }
  // An empty list tells the caller that there is no basis for a split, which a row of zeros would
  // not make clear.
  if (!(total > 0.0)) shares.clear();
  return shares;
}

}  // namespace

std::expected<fin_plan::WithdrawalOrder, std::string> parse_withdrawal_order(
    std::string_view text) {
  // An unknown order is refused rather than replaced by a default, so a bad setting can't change
  // the plan unnoticed.
  if (auto order = fin_plan::withdrawal_order_from_text(text)) return *order;
  return fail("Choose a withdrawal order from the list.");
}

// --- List steps ------------------------------------------------------------------------------

std::vector<YearCost> enabled_event_amounts(std::span<const EventRow> events) {
  // An event with a pay_from account is listed here like the rest; plan_settings records the
  // account separately.
  std::vector<YearCost> out;
  for (const EventRow& event : events) {
    if (!event.off) out.push_back({event.cents, event.year});
  }
  return out;
}

void append_year_amounts(std::vector<YearCost>& list, std::vector<YearCost> more) {
  list.insert(list.end(), more.begin(), more.end());
}

void append_labelled_amounts(std::vector<YearCost>& list,
                             const std::vector<fin_plan::YearAmount>& labelled) {
  // Just the amount and year go into the common list, so the names of purchases are not carried
  // further.
  for (const fin_plan::YearAmount& entry : labelled) list.push_back({entry.amount, entry.year});
}

void append_plan_incomes(std::vector<IncomePiece>& list, std::vector<IncomePiece> more) {
  // Pieces hold a label string, so they are moved instead of copied. That is why the list is taken
  // by value.
  list.insert(list.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

std::int32_t child_birth_year(const ChildRow& child) {
  // The full date wins over the year field: with "2015-06-01" and a birth year of 2012 the answer
  // is 2015. An absent, blank or unreadable date falls back to the year field, which is returned
  // unchecked; check_children tests its range.
  if (child.birth_date) {
    if (const auto day = fin_core::parse_day(fin_core::text::trim(*child.birth_date))) {
      return year_of_date(*day);
    }
  }
  return child.birth_year;
}

std::vector<fin_plan::PlannedChild> plan_children(std::span<const ChildRow> children) {
  std::vector<fin_plan::PlannedChild> out;
  out.reserve(children.size());
  for (const ChildRow& child : children) {
    // The defaults describe four years of college from age 18. The birth year is settled here
    // once, so later steps need not look at the date again.
    out.push_back({child.childcare_cents, child.college_cents, child_birth_year(child),
                   child.college_age.value_or(18), child.college_years.value_or(4)});
  }
  return out;
}

std::vector<fin_plan::PlannedAmount> planned_purchases(std::span<const ReplacementRow> rows,
                                                       std::int32_t this_year,
                                                       std::int32_t first_birth_year) {
  std::vector<fin_plan::PlannedAmount> out;
  for (const ReplacementRow& row : rows) {
    if (row.off) continue;
    fin_plan::PlannedAmount item;
    item.name = std::string(fin_core::text::trim(row.label));
    item.amount = row.cents;
    item.every = row.every_years;
    // Without a first year the purchase falls one full interval from now: every 10 years, seen
    // from 2026, starts in 2036.
    item.first_year =
        row.first_year ? *row.first_year : clamp_i32(std::int64_t{this_year} + row.every_years);
    // The end age is that of the first person: born in 1980 with an end age of 80, the last
    // possible year is 2060. Without an end age, end_year keeps the default of PlannedAmount.
    if (row.end_age) item.end_year = clamp_i32(std::int64_t{first_birth_year} + *row.end_age);
    item.growth = row.growth_bp ? fraction(*row.growth_bp) : 0.0;
    out.push_back(std::move(item));
  }
  return out;
}

// --- Yearly costs and incomes ----------------------------------------------------------------

std::vector<YearCost> children_cost_for_year(std::span<const fin_plan::PlannedChild> children,
                                             fin_plan::FilingStatus filing, std::int32_t first_year,
                                             std::int32_t last_year,
                                             std::span<const IncomePiece> incomes) {
  std::vector<YearCost> out;
  if (children.empty()) return out;
  // The 64-bit counter can step past last_year even when that is the largest 32-bit value; a
  // 32-bit one would overflow and the loop would not end properly.
  for (std::int64_t y = first_year; y <= last_year; ++y) {
    Cents cost = 0;
    std::size_t under_17 = 0;
    for (const fin_plan::PlannedChild& child : children) {
      const std::int64_t age = y - child.birth_year;
      // Age is the difference of calendar years, so costs cover whole years. For a child born in
      // 2020, childcare runs from 2020 through 2032, and college from 18 for four years runs from
      // 2038 through 2041.
      if (age >= 0 && age < 13) cost = add_cents(cost, child.childcare_cents);
      const std::int64_t college_from = child.college_age;
      if (age >= college_from && age < college_from + child.college_years) {
        cost = add_cents(cost, child.college_cents);
      }
      if (age >= 0 && age < 17) ++under_17;
    }
    if (under_17 > 0) {
      Cents income = 0;
      // The credit depends on the whole household's income in that year, so pieces of all persons
      // are added, before any savings are taken off.
      for (const IncomePiece& piece : incomes) {
        if (piece.first_year <= y && y <= piece.last_year) {
          income = add_cents(income, piece.amount_cents);
        }
      }
      // The credit is booked as a negative cost. A year with no childcare or college but a credit
      // of $2,000 gives -2,000 dollars, which lowers what the plan has to pay. Years that net to
      // zero get no entry.
      cost = sub_cents(cost, fin_plan::child_tax_credit(filing, income, under_17));
    }
    if (cost != 0) out.push_back({cost, static_cast<std::int32_t>(y)});
  }
  return out;
}

HouseholdIncome household_income_for_year(const Household& household, std::uint64_t person,
                                          std::span<const IncomePiece> incomes, std::int32_t year) {
  HouseholdIncome result;
  const bool joint = household.filing == "married_joint";
  for (const IncomePiece& piece : incomes) {
    if (piece.first_year > year || year > piece.last_year) continue;
    // On a joint return everyone's income counts; under any other filing status just that of the
    // given person.
    if (!joint && piece.person != person) continue;
    // Savings come off the pay before it is counted. The floor works piece by piece: $50,000 of
    // pay with $40,000 and $20,000 set aside counts as zero instead of pulling down another
    // income.
    const Cents kept =
        sub_cents(sub_cents(piece.amount_cents, piece.contribution_cents), piece.hsa_cents);
    result.income_cents = add_cents(result.income_cents, std::max<Cents>(0, kept));
  }
  for (const ChildRow& child : household.children) {
    const std::int64_t age = std::int64_t{year} - child_birth_year(child);
    if (age < 0) continue;
    // Children not yet born in that year were skipped above. Someone marked "dependent" counts at
    // any age, the others through 18.
    if (child.relationship == "dependent" || age <= kChildUntilAge) ++result.dependents;
  }
  const bool married = joint || household.filing == "married_separate";
  // Married people filing separately are still two adults in the household, although the income
  // above is one person's. A joint couple with children of 10 and 20 has one dependent and a size
  // of 3.
  const std::size_t adults = married ? std::min<std::size_t>(household.people.size(), 2) : 1;
  result.household_size = result.dependents + static_cast<std::uint32_t>(adults);
  return result;
}

LoanPlanAmounts student_loan_years(const Household& household, std::span<const IncomePiece> incomes,
                                   std::int32_t first_year, std::int32_t last_year) {
  LoanPlanAmounts out;
  const auto schedules =
      project_each_student_loan(household.student_loans, first_year, last_year, household, incomes);
  // Loans and schedules are matched by position, so project_each_student_loan must return one
  // schedule per loan in the same order.
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    const StudentLoanRow& loan = household.student_loans[i];
    const fin_plan::LoanSchedule& schedule = schedules[i];
    // Payments the household's spending already holds are taken off again.
    const Cents offset =
        loan.in_spending ? mul_cents(-12, loan.payment_cents.value_or(schedule.first_monthly_cents))
                         : 0;
    const std::string label = fmt::format("{} forgiven (taxable)", fin_core::text::trim(loan.name));
    for (const fin_plan::LoanYear& row : schedule.years) {
      const Cents paid = add_cents(row.paid_cents, offset);
      if (paid != 0) out.costs.push_back({paid, row.year});
      if (row.taxable_forgiven_cents <= 0) continue;
      // Taxable forgiveness brings a tax bill but no money. It is entered as income and again as a
      // cost of the same size in the same year, so $10,000 forgiven cancels out except for its
      // effect on tax. Dropping either half would invent cash or a bill.
      IncomePiece piece;
      piece.label = label;
      piece.person = loan_borrower(loan, household.people.size());
      piece.amount_cents = row.taxable_forgiven_cents;
      piece.first_year = row.year;
      piece.last_year = row.year;
      piece.non_wage = true;
      out.incomes.push_back(std::move(piece));
      out.costs.push_back({row.taxable_forgiven_cents, row.year});
    }
  }
  return out;
}

// --- The household's own steps ---------------------------------------------------------------

std::expected<std::int32_t, std::string> Household::primary_age(const Household& household,
                                                                fin_core::Day day) {
  APP_ASSIGN_OR_RETURN(const fin_core::Day birth, first_birth_date(household));
  // Counts completed years, so the age goes up on the birthday and not at the start of the year.
  return clamp_i32(fin_core::grain::whole_years_between(birth, day));
}

std::vector<YearCost> Household::spending_deltas(const Household& household,
                                                 std::int32_t first_year, std::int32_t last_year) {
  std::vector<YearCost> out;
  const double growth =
      household.spending_growth_bp ? fraction(*household.spending_growth_bp) : 0.0;
  // With no growth and no planned changes, spending equals the base in each year, so there is
  // nothing to list.
  if (std::abs(growth) < kNoGrowth && household.spending_changes.empty()) return out;
  const fin_plan::AmountPath path = amount_path(
      household.spending_cents, growth, household.spending_limit_cents, household.spending_changes);
  for (const fin_plan::YearAmount& entry : fin_plan::spending_path(path, first_year, last_year)) {
    if (entry.amount != household.spending_cents) {
      // The base spending goes into the plan by itself, so only the difference is listed here; the
      // full amount would be counted twice. A base of $90,000 and a year at $92,250 gives $2,250,
      // and a cheaper year gives a negative amount.
      out.push_back({sub_cents(entry.amount, household.spending_cents), entry.year});
    }
  }
  return out;
}

std::expected<std::vector<fin_plan::YearAmount>, std::string> Household::recurring_costs(
    const Household& household, fin_core::Day day) {
  APP_ASSIGN_OR_RETURN(const fin_core::Day birth, first_birth_date(household));
  const std::int32_t plan_year = year_of_date(day);
  const std::int64_t age0 = fin_core::grain::whole_years_between(birth, day);
  // Must stay in step with end_year in to_plan_input, so that purchases cover the same years as
  // the other costs.
  const std::int32_t last = clamp_i32(plan_year - age0 + kHorizonAge);
  std::vector<fin_plan::YearAmount> out;
  for (const fin_plan::PlannedAmount& item :
       planned_purchases(household.replacements, plan_year, year_of_date(birth))) {
    for (fin_plan::YearAmount& entry : fin_plan::expand_recurring_purchase(item, plan_year, last)) {
      out.push_back(std::move(entry));
    }
  }
  // Purchases were expanded row by row and are now put in order of year. The stable sort keeps
  // purchases of the same year in the order of the household's rows.
  std::ranges::stable_sort(out, {}, &fin_plan::YearAmount::year);
  return out;
}

std::optional<fin_plan::SurvivorPlan> Household::survivor_plan(const Household& household) {
  const std::optional<SurvivorRow>& row = household.survivor;
  // A survivor needs a second person, and the index is checked before it is used. These cases mean
  // "no survivor plan" and are not reported as errors.
  if (!row || !row->on || household.people.size() < 2) return std::nullopt;
  if (row->person >= household.people.size()) return std::nullopt;
  const auto birth = fin_core::parse_day(household.people[row->person].birth_date);
  if (!birth) return std::nullopt;  // no death year can be had
  fin_plan::SurvivorPlan plan;
  plan.person = static_cast<std::size_t>(row->person);
  // Born in 1960 with no age given, the death year is 1960 + 85 = 2045.
  plan.death_year =
      clamp_i32(std::int64_t{year_of_date(*birth)} + row->death_age.value_or(kDefaultDeathAge));
  // Shares and final costs that the household leaves open keep the defaults of SurvivorPlan, which
  // is why they are not set to zero here.
  if (row->spending_bp) plan.spending_share = fraction(*row->spending_bp);
  if (row->pension_bp) plan.pension_share = fraction(*row->pension_bp);
  if (row->final_cents) plan.final_cents = *row->final_cents;
  plan.insurance_cents = row->insurance_cents;
  for (const ChildRow& child : household.children) {
    // Grandchildren and other dependents don't count here; a child with no relationship given
    // does.
    if (child.relationship.value_or("child") != "child") continue;
    const std::int32_t until = clamp_i32(std::int64_t{child_birth_year(child)} + kChildUntilAge);
    // The latest year wins: children born in 2010 and 2015 give 2028 and 2033, so 2033 is kept.
    // The first child's year is taken without comparing, so the default of the field has no
    // influence.
    plan.child_until_year = plan.has_child ? std::max(plan.child_until_year, until) : until;
    plan.has_child = true;
  }
  return plan;
}

std::expected<fin_plan::SpendingRule, std::string> Household::plan_spending_rule(
    const Household& household) {
  const std::string& rule = household.spending_rule;
  if (rule == "fixed") return fin_plan::SpendingRule{fin_plan::FixedSpending{}};
  if (rule == "percent") {
    return fin_plan::SpendingRule{fin_plan::PercentSpending{
        0.04, household.needs_cents.value_or(household.spending_cents / 4),
        household.spending_cents}};
  }
  if (rule == "vpw") return fin_plan::SpendingRule{fin_plan::VpwSpending{0.03}};
  if (rule == "guardrails") {
    // Unlike the percent rule, missing needs mean no floor here, and a negative figure is treated
    // the same way.
    const Cents floor =
        household.needs_cents && *household.needs_cents > 0 ? *household.needs_cents : 0;
    return fin_plan::SpendingRule{fin_plan::GuardrailsSpending{0.2, 0.1, floor}};
  }
  return fail("Choose a spending rule from the list.");
}

std::expected<PlanSettings, std::string> Household::plan_settings(const Household& household,
                                                                  std::int32_t plan_year,
                                                                  std::int32_t end_year) {
  PlanSettings settings;
  if (household.glide && household.glide->on) {
    const GlideRow& glide = *household.glide;
    settings.glide = {fraction(glide.start_stock_bp), fraction(glide.end_stock_bp), glide.start_age,
                      glide.end_age};
    // A returned text is the reason for refusal. The switch glide_on is set after this check, so
    // it is never on with a refused glide.
    if (auto refused = fin_plan::validate_glide(settings.glide.start_stock_share,
                                                settings.glide.end_stock_share, glide.start_age,
                                                glide.end_age)) {
      return fail(std::move(*refused));
    }
    settings.glide_on = true;
  }
  if (household.tax_law && household.tax_law->on) {
    const TaxLawRow& law = *household.tax_law;
    const fin_plan::PlanTaxLaw change{law.from_year, fraction(law.rate_change_bp),
                                      law.pre2018_rates, fraction(law.deduction_change_bp)};
    APP_TRY(fin_plan::tax::validate_law_change(change));
    settings.tax_law = change;
  }
  for (const EventRow& event : household.events) {
    // Only money going out can be tied to an account, so events that are off, bring money in or
    // name no account are passed over.
    if (event.off || event.cents <= 0 || !event.pay_from || event.pay_from->empty()) continue;
    const auto account = fin_plan::account_kind_from_text(*event.pay_from);
    // The account type is checked before the year, so an unknown one is refused even for an event
    // outside the plan's years.
    if (!account) return fail(fmt::format("{}: choose an account type to pay from.", event.label));
    if (event.year >= plan_year && event.year <= end_year) {
      settings.account_payments.push_back({event.cents, event.year, *account});
    }
  }
  return settings;
}

std::expected<fin_plan::PlanInput, std::string> Household::to_plan_input(const Household& h,
                                                                         fin_core::Day day) {
  // Runs before anything is converted, so the steps below work on a household that has passed the
  // general checks. They still test whatever they parse or look up themselves.
  APP_TRY(Household::validate(h, day));
  const auto filing = filing_from_text(h.filing);
  if (!filing) return fail("Choose a filing status.");

  fin_plan::PlanInput in;
  const std::int32_t plan_year = year_of_date(day);
  in.start_year = plan_year;
  in.horizon_age = kHorizonAge;
  in.filing = *filing;

  std::vector<std::int64_t> retire_years;
  std::int64_t age0 = kAgeWithoutPeople;
  for (std::size_t i = 0; i < h.people.size(); ++i) {
    const PersonRow& person = h.people[i];
    const auto birth = fin_core::parse_day(person.birth_date);
    if (!birth) return fail("Enter birth dates as YYYY-MM-DD.");
    const std::int64_t age = fin_core::grain::whole_years_between(*birth, day);
    if (i == 0) age0 = age;
    in.people.push_back(
        {fmt::format("p{}", i), std::string(fin_core::text::trim(person.name)), *birth, false});
    // This is the last year before the retirement age is reached: at 46 in 2026 with a retirement
    // age of 65, it is 2026 + 65 - 46 - 1 = 2044. One entry is added per person, so streams can
    // look it up by person index.
    retire_years.push_back(std::int64_t{plan_year} + person.retire_age - age - 1);
    // The claim refers to the person by position, and a person without an amount gets no claim.
    if (person.ss_annual_cents > 0) in.claims.push_back({i, person.ss_annual_cents, kClaimAge});
  }
  const std::int32_t end_year = clamp_i32(plan_year + kHorizonAge - age0);

  for (const StreamRow& stream : h.streams) {
    // Validation refuses a stream of nobody; the index is still never read past the people.
    if (stream.person >= retire_years.size()) {
      return fail(fmt::format("{}: choose which person earns it.", stream.label));
    }
    APP_TRY(append_stream_pieces(in.income, stream, plan_year, retire_years[stream.person]));
  }

  std::vector<YearCost> home;
  if (h.home) {
    APP_ASSIGN_OR_RETURN(home, home_costs(*h.home, *filing, plan_year, end_year));
  }

  // Comes before plan_children, which trusts the ages, years and amounts it is given.
  APP_TRY(check_children(h.children));
  // Uses the incomes as they stand now, before forgiven loans are added further down, so
  // forgiveness does not affect the child credit.
  std::vector<YearCost> children =
      children_cost_for_year(plan_children(h.children), *filing, plan_year, end_year, in.income);

  APP_ASSIGN_OR_RETURN(const std::vector<fin_plan::YearAmount> purchases,
                       Household::recurring_costs(h, day));

  if (h.locality && !h.locality->empty()) {
    const fin_plan::Locality* row = fin_plan::locality_by_key(*h.locality);
    if (row == nullptr) return fail(fmt::format("Unknown city or county tax: {}.", *h.locality));
    // A known key is not enough: the local tax must also belong to the household's state. A
    // leftover city from a former state is refused instead of being taxed.
    if (!fin_plan::locality_applies(*row, h.state)) {
      return fail(fmt::format("{} is a {} tax, but the household's state is {}.", row->label,
                              row->state, h.state));
    }
    in.locality = row->key;
  }

  std::vector<YearCost> health;
  if (h.health) {
    APP_ASSIGN_OR_RETURN(const fin_plan::HealthFigures figures, health_figures(h.health_detail));
    health = fin_plan::health_cost_years(figures, in.people, plan_year, kHorizonAge);
  }

  in.survivor = Household::survivor_plan(h);

  // A given split is clamped to 0 through 100 percent and concerns the first two people: 6'000
  // gives 0.6 and 0.4, and further people get 0. Otherwise the split follows earnings. This has to
  // happen before the loan incomes are added, or forgiven debt would count as earnings.
  if (h.people.size() >= 2 && h.traditional_first_bp) {
    in.traditional_shares.assign(h.people.size(), 0.0);
    in.traditional_shares[0] = fraction(std::clamp(*h.traditional_first_bp, 0, 10'000));
    in.traditional_shares[1] = 1.0 - in.traditional_shares[0];
  } else {
    in.traditional_shares = earned_shares(in.income, h.people.size());
  }

  // The loans are projected from the incomes built so far, and their own forgiveness income is
  // appended afterwards, so it can't feed back into the projection.
  LoanPlanAmounts loans = student_loan_years(h, in.income, plan_year, end_year);
  append_plan_incomes(in.income, std::move(loans.incomes));

  in.state = fin_core::text::ascii_uppercase(h.state);

  in.yearly_costs = enabled_event_amounts(h.events);
  append_year_amounts(in.yearly_costs, Household::spending_deltas(h, plan_year, end_year));
  append_year_amounts(in.yearly_costs, std::move(loans.costs));
  append_year_amounts(in.yearly_costs, std::move(health));
  append_year_amounts(in.yearly_costs, std::move(home));
  append_year_amounts(in.yearly_costs, std::move(children));
  append_labelled_amounts(in.yearly_costs, purchases);

  APP_ASSIGN_OR_RETURN(in.spending_rule, Household::plan_spending_rule(h));
  APP_ASSIGN_OR_RETURN(in.withdrawal_order, parse_withdrawal_order(h.withdrawal_order));

  in.medicare = h.medicare;
  in.giving_cents = std::max<Cents>(0, h.giving_cents);
  // Case is ignored, so "ca" and "CA" are the same state and make no move.
  if (h.move_to && fin_core::text::ascii_lowercase(h.move_to->state) !=
                       fin_core::text::ascii_lowercase(h.state)) {
    in.move_to =
        fin_plan::PlanMove{fin_core::text::ascii_uppercase(h.move_to->state), h.move_to->year};
  }
  if (h.hold) in.holds = {h.hold->taxable, h.hold->traditional, h.hold->roth};

  // Takes the same first and last year as the costs above, so account payments and yearly costs
  // cover the same stretch.
  APP_ASSIGN_OR_RETURN(PlanSettings settings, Household::plan_settings(h, plan_year, end_year));
  in.glide_on = settings.glide_on;
  in.glide = settings.glide;
  in.tax_law = settings.tax_law;
  in.account_payments = std::move(settings.account_payments);
  in.returns = settings.returns;

  in.cash_cents = h.cash_cents;
  in.taxable_cents = h.taxable_cents;
  in.traditional_cents = h.traditional_cents;
  in.roth_cents = h.roth_cents;
  in.spending_cents = h.spending_cents;
  return in;
}

}  // namespace fin_app
