// Plan versus actual: the household's savings in the books and its journal laid over the plan's
// expected path and band from a start date.

#include "fin_app/plan/plan_vs_actual.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
#include "fin_app/household/household.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/plan/progress.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {

namespace {

constexpr std::string_view kSettingsKey = "plan_vs_actual";
// The band is drawn from this many runs. Together with the fixed seed passed below, the same input
// gives the same band on each request.
constexpr std::uint64_t kComparisonRuns = 300;
// The savings classes of the net worth series: Cash, Taxable investments, Tax-deferred and
// Tax-free. Home, property and other assets are not savings.
constexpr std::size_t kSavingsClasses = 4;
// A share of exactly 0.02 is no longer on track, since the test is strictly less than.
constexpr double kOnTrackShare = 0.02;

using fin_plan::tax::add_cents;
using fin_plan::tax::round_cents;
using fin_plan::tax::sub_cents;

// Relies on the series listing its savings classes first; a period with fewer assets sums what it
// has.
[[nodiscard]] Cents savings_of(const NetWorthPeriod& period) {
  Cents sum = 0;
  for (std::size_t i = 0; i < kSavingsClasses && i < period.assets.size(); ++i) {
    sum = add_cents(sum, period.assets[i]);
  }
  return sum;
}

// The day that many calendar months later; a day past the end of the target month becomes its
// last day. None when the date cannot be formed.
[[nodiscard]] std::optional<Day> months_later(Day day, std::int64_t months) {
  // Works on year and month alone, so the day cannot spill into the following month: 31 January
  // plus one month is 28 or 29 February, not early March. Negative counts go back in time.
  const std::chrono::year_month target =
      std::chrono::year_month{day.year(), day.month()} + std::chrono::months{months};
  if (!target.ok()) return std::nullopt;
  const Day last =
      std::chrono::year_month_day_last{target.year(), std::chrono::month_day_last{target.month()}};
  const Day moved{target.year(), target.month(), std::min(day.day(), last.day())};
  if (!moved.ok()) return std::nullopt;
  return moved;
}

// Where the comparison starts when the settings name no day, with the word the reply uses to say
// why.
struct DefaultStart {
  Day day;
  std::string source;
};

}  // namespace

// Entry k of each list belongs to the end of year k + 1. The value at the start itself is in none
// of them, which is why start_savings is passed separately.
PlanPath::PlanPath(Day start, Cents start_savings, double inflation, std::vector<Cents> plan,
                   std::vector<Cents> low, std::vector<Cents> high, std::vector<std::int32_t> ages)
    : start_(start),
      start_savings_(start_savings),
      inflation_(inflation),
      plan_(std::move(plan)),
      low_(std::move(low)),
      high_(std::move(high)),
      ages_(std::move(ages)) {}

double PlanPath::years_since_start(Day day) const {
  // Holding the days at 0 also keeps t from going negative, which read() needs before it turns the
  // whole years into an index.
  const std::int64_t days = std::max<std::int64_t>(fin_core::days_between(start_, day), 0);
  return static_cast<double>(days) / 365.25;
}

// Takes the two year ends around t and goes the fraction of the way between them. With start
// savings 1000 and the list {1100, 1300}, t = 1.25 gives 1100 + 0.25 x 200 = 1150 before the
// factor. In the first year the lower end is the start savings; past the last year both ends are
// the last entry, so the amount stays level until the factor is applied.
Cents PlanPath::read(const std::vector<Cents>& list, double t, double factor) const {
  // Must come first: size() - 1 of an empty list would wrap around to a huge index.
  if (list.empty()) return start_savings_;
  const double whole = std::floor(t);
  const auto w = static_cast<std::size_t>(whole);
  const double f = t - whole;
  const std::size_t last = list.size() - 1;
  const double lo = w == 0 ? static_cast<double>(start_savings_)
                           : static_cast<double>(list[std::min(w - 1, last)]);
  const double hi = static_cast<double>(list[std::min(w, last)]);
  return round_cents((lo + f * (hi - lo)) * factor);
}

// All three lines share one t and one growth factor, so inflation does not change their order. At
// 2.5% and t = 2 the factor is 1.050625.
PathValues PlanPath::value_at(Day day) const {
  const double t = years_since_start(day);
  const double factor = std::pow(1.0 + inflation_, t);
  return {read(plan_, t, factor), read(low_, t, factor), read(high_, t, factor)};
}

Standing standing_of(Cents actual, Cents plan, Cents low, Cents high) {
  Standing out;
  out.ahead_cents = sub_cents(actual, plan);
  // Dividing by the plan's magnitude keeps the sign of the share equal to that of ahead_cents even
  // for a negative plan. For example, 97000 against 100000 is -0.03 and "behind", while 99000 is
  // -0.01 and "on track". A plan of 0 gets the share 0 instead of a division by zero.
  out.ahead_share =
      plan == 0 ? 0.0 : static_cast<double>(out.ahead_cents) / std::abs(static_cast<double>(plan));
  if (std::abs(out.ahead_share) < kOnTrackShare) {
    out.status = "on track";
  } else {
    out.status = out.ahead_cents > 0 ? "ahead" : "behind";
  }
  // The plan comes from the average run and the band from the simulations, so the plan can lie
  // outside the band. The range is stretched to include it, and a figure equal to the plan is
  // within range.
  out.within_range = actual >= std::min(low, plan) && actual <= std::max(plan, high);
  return out;
}

std::vector<Cents> plan_line_amounts(std::span<const fin_plan::ProjectionYear> years) {
  std::vector<Cents> out;
  out.reserve(years.size());
  for (const auto& year : years) out.push_back(year.balance_cents);
  return out;
}

// Same order and length as plan_line_amounts, so one index finds a year's age and amount.
std::vector<std::int32_t> plan_line_ages(std::span<const fin_plan::ProjectionYear> years) {
  std::vector<std::int32_t> out;
  out.reserve(years.size());
  for (const auto& year : years) out.push_back(year.age);
  return out;
}

// The 10th percentile of each simulated year; high_band_amounts takes the 90th.
std::vector<Cents> low_band_amounts(std::span<const fin_plan::montecarlo::YearBand> bands) {
  std::vector<Cents> out;
  out.reserve(bands.size());
  for (const auto& band : bands) out.push_back(band.p10_cents);
  return out;
}

std::vector<Cents> high_band_amounts(std::span<const fin_plan::montecarlo::YearBand> bands) {
  std::vector<Cents> out;
  out.reserve(bands.size());
  for (const auto& band : bands) out.push_back(band.p90_cents);
  return out;
}

std::vector<CheckIn> check_ins_from_journal(std::vector<JournalEntry> journal, Day start,
                                            const PlanPath& path) {
  std::vector<CheckIn> out;
  for (JournalEntry& entry : journal) {
    // Trimming serves the parsing only; the check-in keeps the date text as the journal has it.
    const auto day = fin_core::parse_day(fin_core::text::trim(entry.date));
    if (!day || *day < start) continue;
    // The journal came by value, so its texts can be moved out. The day was parsed before that and
    // no longer depends on them.
    out.push_back({std::move(entry.date), std::move(entry.note), entry.savings_cents,
                   path.value_at(*day).plan});
  }
  return out;
}

std::expected<PlanVsActualSettings, std::string> App::plan_vs_actual_settings() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kSettingsKey));
  // Only white space counts as nothing saved, like no value at all.
  if (!text || fin_core::text::trim(*text).empty()) return PlanVsActualSettings{};
  auto read = fin_json::json_from_text<PlanVsActualSettings>(*text);
  // Text that cannot be read is an error and not a silent return to the defaults, so
  // plan_vs_actual() fails with it too.
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

// Both values are checked before anything is written, so a refused call leaves the earlier
// settings in place. A successful one replaces the whole record: a value left out here is stored
// as null.
std::expected<void, std::string> App::save_plan_vs_actual(const PlanVsActualSettings& settings) {
  if (settings.start) {
    APP_ASSIGN_OR_RETURN(const Day start, parse_start_date(*settings.start));
    // Today itself is accepted.
    if (today() < start) {
      return std::unexpected(std::string("Start date: pick a day that has already happened."));
    }
  }
  // Written so that not-a-number fails the test too.
  if (settings.inflation && !(*settings.inflation >= -0.05 && *settings.inflation <= 0.20)) {
    return std::unexpected(std::string("Inflation: pick a yearly rate between -5% and 20%."));
  }
  APP_TRY(fin_db::settings::set(db_, kSettingsKey, fin_json::json_to_text(settings)));
  return {};
}

// Settles the start day first, because the number of months read from the books, the start
// balances and the plan's first year all follow from it. Then it runs the plan once, builds a
// PlanPath from that run, and reads the path at the month ends, the future year ends and the
// check-in dates. The day is taken once so that all steps agree on what today is.
std::expected<PlanVsActual, std::string> App::plan_vs_actual() const {
  const Day day = today();
  APP_ASSIGN_OR_RETURN(const auto settings, plan_vs_actual_settings());

  // The default start is the day tracking began if a baseline exists, else the books' first day,
  // else today.
  DefaultStart fallback{day, "today"};
  APP_ASSIGN_OR_RETURN(const auto baseline_text, fin_db::settings::get(db_, kBaselineKey));
  APP_ASSIGN_OR_RETURN(const auto baseline, read_baseline(baseline_text));
  if (baseline) {
    APP_ASSIGN_OR_RETURN(const Day started, parse_day(baseline->started));
    fallback = {std::min(day, started), "tracking"};
  } else {
    // Only first_day is used from this short series; the real one is read once the start is known.
    APP_ASSIGN_OR_RETURN(const auto probe,
                         net_worth_series("month", 2, std::nullopt, std::nullopt));
    if (probe.first_day) {
      APP_ASSIGN_OR_RETURN(const Day first, parse_start_date(*probe.first_day));
      // The books' first day, but never more than ten years back.
      const Day floor = months_later(day, -120).value_or(first);
      // With today 2026-03-15, books that begin in 2010 give 2016-03-15. The outer min keeps a
      // first day in the future from passing today.
      fallback = {std::min(std::max(first, floor), day), "statements"};
    }
  }

  PlanVsActual out;
  Day start = fallback.day;
  std::string source = fallback.source;
  if (settings.start) {
    APP_ASSIGN_OR_RETURN(const Day chosen, parse_start_date(*settings.start));
    start = std::min(chosen, day);
    source = "chosen";
  }
  // Reported from the fallback even when a start was chosen, so the reply carries both.
  out.default_start = format_day(fallback.day);
  out.inflation = settings.inflation.value_or(kDefaultInflation);
  out.default_inflation = kDefaultInflation;

  // The + 1 counts the start's own month: a difference of 0 asks for one month, and the clamp
  // before it holds the request to kMaxHistoryMonths.
  const std::int64_t months =
      std::clamp<std::int64_t>(months_between(start, day), 0, kMaxHistoryMonths - 1) + 1;
  APP_ASSIGN_OR_RETURN(
      const auto series,
      net_worth_series("month", static_cast<std::uint32_t>(months), std::nullopt, std::nullopt));
  // Without any books a start that nobody chose has no history to show, so the comparison begins
  // today. A chosen start is kept.
  if (!series.first_day && source != "chosen") {
    start = day;
    source = "today";
  }
  const std::string start_text = format_day(start);
  out.start = start_text;
  out.start_source = source;
  // The first month that ends on or after the start. The dates are compared as text, which works
  // because the year comes first and the widths are fixed.
  const auto start_month = std::ranges::find_if(
      series.periods, [&](const NetWorthPeriod& p) { return !(p.end < start_text); });

  APP_ASSIGN_OR_RETURN(const bool saved, household_is_saved());
  out.example = !saved;
  // The input and the picks both have to come from the active plan, or the run would mix one
  // plan's balances with another's assumptions.
  APP_ASSIGN_OR_RETURN(auto input, plan_input(day));
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const auto planned, plan_household(plan));
  const fin_plan::params::Picks picks(planned.picks.begin(), planned.picks.end());

  // The books' balances take the plan's place when the start month holds any savings.
  const bool from_books = start_month != series.periods.end() && savings_of(*start_month) > 0;
  if (from_books) {
    // The same four classes, in the same order, that savings_of adds up, so the run begins from
    // the amount reported as start savings.
    input.cash_cents = start_month->assets[0];
    input.taxable_cents = start_month->assets[1];
    input.traditional_cents = start_month->assets[2];
    input.roth_cents = start_month->assets[3];
    out.start_savings_cents = savings_of(*start_month);
  } else {
    out.start_savings_cents = add_cents(add_cents(input.cash_cents, input.taxable_cents),
                                        add_cents(input.traditional_cents, input.roth_cents));
  }
  // A start in an earlier year runs the plan from that year, with the incomes already earned
  // by now earned since then.
  const auto start_year = static_cast<std::int32_t>(static_cast<int>(start.year()));
  const auto this_year = static_cast<std::int32_t>(static_cast<int>(day.year()));
  if (start_year < this_year) {
    input.start_year = start_year;
    // With a start in 2023 and today in 2026, an income that begins in 2026 is moved to 2023, one
    // from 2020 stays, and one planned for 2030 still begins in 2030.
    for (auto& income : input.income) {
      if (income.first_year <= this_year)
        income.first_year = std::min(income.first_year, start_year);
    }
  }

  auto run = fin_plan::run_picked_plan(input, fin_plan::params::default_params(), picks,
                                       kComparisonRuns, fin_plan::kPlanSeed);
  if (!run) return std::unexpected(run.error().text());

  // Balances from the books are those at the end of the start month, so the path has to begin on
  // that day. A start on the 10th with balances of the 31st would otherwise count three weeks of
  // growth twice.
  Day path_start = start;
  if (from_books) {
    APP_ASSIGN_OR_RETURN(path_start, parse_start_date(start_month->end));
  }
  const auto& years = run->average.years;
  const auto& bands = run->monte_carlo.year_bands;
  const PlanPath path(path_start, out.start_savings_cents, out.inflation, plan_line_amounts(years),
                      low_band_amounts(bands), high_band_amounts(bands), plan_line_ages(years));

  for (const NetWorthPeriod& period : series.periods) {
    APP_ASSIGN_OR_RETURN(const Day end, parse_start_date(period.end));
    if (end < start) continue;
    const PathValues at = path.value_at(end);
    // Low and high are stretched to include the plan, as in standing_of, so the plan line never
    // leaves its band in the reply.
    out.months.push_back({period.period, period.end, savings_of(period), period.net_worth_cents,
                          at.plan, std::min(at.low, at.plan), std::max(at.plan, at.high)});
  }

  const std::size_t plan_years = years.size();
  // Begins with the year under way. 400 days after the path's start is 1.095 years, so k is 1 and
  // the first point is the second anniversary, which matches entry 1 of the lists. The bound on k
  // also covers ages()[k], which is as long as years.
  for (auto k = static_cast<std::size_t>(std::floor(path.years_since_start(day))); k < plan_years;
       ++k) {
    const auto date = months_later(path_start, 12 * (static_cast<std::int64_t>(k) + 1));
    if (!date) break;
    const PathValues at = path.value_at(*date);
    out.ahead_path.push_back({format_day(*date), path.ages()[k], at.plan, std::min(at.low, at.plan),
                              std::max(at.plan, at.high)});
  }

  APP_ASSIGN_OR_RETURN(auto journal, load_journal());
  // Filtered by start, not by path_start: an entry between the two is kept and read at the path's
  // first value.
  out.check_ins = check_ins_from_journal(std::move(journal), start, path);

  // The latest figure: the last month, or a check-in dated after it.
  std::optional<std::string> latest_date;
  Cents actual = 0;
  PathValues at;
  if (!out.months.empty()) {
    const ActualMonth& last = out.months.back();
    latest_date = last.end;
    actual = last.actual_cents;
    at = {last.plan_cents, last.low_cents, last.high_cents};
  }
  // Strictly later, so on the same date the month's figure from the books wins over the check-in.
  if (!out.check_ins.empty() && (!latest_date || *latest_date < out.check_ins.back().date)) {
    const CheckIn& last = out.check_ins.back();
    APP_ASSIGN_OR_RETURN(const Day on, parse_start_date(last.date));
    latest_date = last.date;
    actual = last.savings_cents;
    at = path.value_at(on);
    at.plan = last.plan_cents;
  }
  // A figure dated on the start itself has no elapsed time to judge, so it counts as no data. The
  // reply then keeps an ahead amount of 0 and within_range true.
  if (!latest_date || !(start_text < *latest_date)) {
    out.status = "no data";
    return out;
  }
  Standing standing = standing_of(actual, at.plan, at.low, at.high);
  out.ahead_cents = standing.ahead_cents;
  out.ahead_share = standing.ahead_share;
  out.status = std::move(standing.status);
  out.within_range = standing.within_range;
  return out;
}

}  // namespace fin_app
