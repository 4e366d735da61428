/*
 * Turns the rows of an average projection into dated milestones, and a run's results into short
 * alerts. milestones() scans the rows for the first year each condition holds; summarize() takes
 * that list, picks the events close to the start year and adds the depletion, status and estate
 * messages. Both collect in a handy order and sort at the end, so the order of the pushes matters
 * only among equals.
 */
#include "fin_plan/plan_summary.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

Milestone at_row(std::string_view key, std::string_view label, const ProjectionYear& row) {
  return Milestone{std::string(key), std::string(label), row.year, row.age};
}

// Gives a pointer into `rows`, or null when no row matches, so the result may be used only while
// the vector is alive and unchanged.
template <class Pred>
const ProjectionYear* first_row(const std::vector<ProjectionYear>& rows, Pred pred) {
  const auto it = std::find_if(rows.begin(), rows.end(), pred);
  return it == rows.end() ? nullptr : &*it;
}

// For display only: 0.7496 becomes 74.96 and then 75. A rate that is not a number shows as 0, and
// values too large for the type are pinned to its ends, because casting them would be undefined
// behaviour.
std::int32_t percent(double rate) {
  const double scaled = std::round(100.0 * rate);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(scaled);
}

}  // namespace

std::string_view alert_severity_text(AlertSeverity severity) {
  switch (severity) {
    case AlertSeverity::good:
      return "good";
    case AlertSeverity::info:
      return "info";
    case AlertSeverity::warn:
      return "warn";
    case AlertSeverity::danger:
      return "danger";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "info";
}

std::vector<Milestone> milestones(const PlanInput& input, const Projection& average,
                                  double real_return) {
  const std::vector<ProjectionYear>& rows = average.years;
  // Spending of 4,000,000 cents a year gives a target of 100,000,000. It comes from the input, not
  // from the rows, whose spending can differ from year to year.
  const Cents target = tax::mul_cents(25, input.spending_cents);
  std::vector<Milestone> out;

  const ProjectionYear* retire = nullptr;
  // Starts at 1 because each row is compared with the one before. Only the first drop from
  // positive earnings to exactly 0 counts; a later return to work does not move it, and a plan
  // that never earns has no such row.
  for (std::size_t k = 1; k < rows.size(); ++k) {
    if (rows[k - 1].earned_cents > 0 && rows[k].earned_cents == 0) {
      retire = &rows[k];
      break;
    }
  }
  if (retire != nullptr) out.push_back(at_row("retire", "Work ends", *retire));

  // One cent under the limit with a strict test, so exactly 100,000,000 cents counts.
  if (const auto* row = first_row(rows, [](const auto& r) { return r.balance_cents > 99'999'999; }))
    out.push_back(at_row("million", "Savings pass $1 million", *row));
  if (const auto* row =
          first_row(rows, [target](const auto& r) { return r.balance_cents >= target; }))
    out.push_back(
        at_row("fi", "Financially independent (25 times a year of spending)", *row));

  // Coasting has a meaning only before work ends, so without a "retire" row this is skipped.
  if (retire != nullptr) {
    const std::int32_t until = retire->year;
    for (const ProjectionYear& row : rows) {
      // Relies on the rows being in year order.
      if (row.year >= until) break;
      // The years of growth from this row to the last working row. With work ending in 2028, a
      // 2026 balance of 96,000,000 grows for one year at 5% to 100,800,000 and passes a target of
      // 100,000,000; the 2027 row has exponent 0 and needs the target itself.
      const double years = static_cast<double>(std::int64_t{until} - row.year - 1);
      if (std::pow(1.0 + real_return, years) * static_cast<double>(row.balance_cents) >=
          static_cast<double>(target)) {
        out.push_back(at_row(
            "coast", "Coast FI: savings can grow to your number without more saving", row));
        break;
      }
    }
  }

  if (const auto* row =
          first_row(rows, [](const auto& r) { return r.social_security_cents > 0; }))
    out.push_back(at_row("ss", "Social Security starts", *row));
  if (const auto* row = first_row(rows, [](const auto& r) { return r.medicare_cents > 0; }))
    out.push_back(at_row("medicare", "Medicare premiums begin", *row));
  if (const auto* row = first_row(rows, [](const auto& r) { return r.rmd_cents > 0; }))
    out.push_back(at_row("rmd", "Required withdrawals begin", *row));
  // The year is read only under the flag, then looked up among the rows, so a year outside the
  // table gives no milestone.
  if (average.depleted) {
    const std::int32_t year = average.depleted_year;
    if (const auto* row = first_row(rows, [year](const auto& r) { return r.year == year; }))
      out.push_back(at_row("depleted", "Savings run out", *row));
  }

  std::stable_sort(out.begin(), out.end(), milestone_less);
  return out;
}

std::vector<PlanAlert> summarize(std::optional<std::int32_t> depleted_year,
                                 const std::vector<Milestone>& milestones, double success_rate,
                                 Cents estate_tax_cents, std::int32_t start_year) {
  std::vector<PlanAlert> out;
  const std::int32_t pct = percent(success_rate);
  if (depleted_year) {
    out.push_back({"depleted", AlertSeverity::danger,
                   fmt::format("In the average-return projection the money runs out in {}.",
                               *depleted_year)});
  }
  // The tests use the unrounded rate, so 0.7496 prints as 75% and is still "slipping". With a rate
  // of 0.75 or more and a depletion year no status is added, leaving the depletion alert to speak
  // alone.
  if (success_rate < 0.5) {
    out.push_back(
        {"off_track", AlertSeverity::danger,
         fmt::format("You are off track: the plan works in only {}% of simulated futures.", pct)});
  } else if (success_rate < 0.75) {
    out.push_back(
        {"slipping", AlertSeverity::warn,
         fmt::format("The plan works in {}% of simulated futures. Aim for 75% or more.", pct)});
  } else if (!depleted_year) {
    // A rate that is not a number fails both tests above and lands here, as the order says.
    out.push_back(
        {"on_track", AlertSeverity::good,
         fmt::format("You are on track: the plan works in {}% of simulated futures.", pct)});
  }

  // The order here is the order of the events in the result, because they share one severity and
  // the sort below is stable.
  static constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
      {"medicare", "Medicare starts"},
      {"rmd", "Required withdrawals begin"},
      {"ss", "Social Security starts"},
      {"retire", "Work ends"}};
  for (const auto& [key, text] : kEvents) {
    const auto it = std::find_if(milestones.begin(), milestones.end(),
                                 [key](const Milestone& m) { return m.key == key; });
    if (it == milestones.end()) continue;
    const std::int64_t d = std::int64_t{it->year} - start_year;
    // The window is 0 to 3 years: from 2026, an event in 2029 is told and one in 2030 or 2025 is
    // not.
    if (d < 0 || d > 3) continue;
    const std::string when =
        d == 0 ? "this year" : d == 1 ? "next year" : fmt::format("in {} years", d);
    out.push_back({std::string(key), AlertSeverity::info,
                   fmt::format("{} {} ({}).", text, when, it->year)});
  }

  if (estate_tax_cents > 0) {
    out.push_back({"estate_tax", AlertSeverity::warn,
                   "Your estate would owe federal estate tax at the end of the plan."});
  }
  // Stable, so alerts of one severity keep the order they were pushed in: "depleted" before
  // "off_track", the status before "estate_tax". `good` ranks below `info`, so "on_track" ends up
  // after the events.
  std::stable_sort(out.begin(), out.end(), [](const PlanAlert& a, const PlanAlert& b) {
    return a.severity > b.severity;
  });
  return out;
}

}  // namespace fin_plan
