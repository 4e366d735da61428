/*
 * Loads, edits and saves the budget plan, and builds the grid that sets planned amounts beside
 * actual ones by month or by year. An edit loads the plan, changes one category and saves the plan
 * whole, under a key chosen by side. budget_grid() fills one GridData step by step: filter,
 * budgets and plan, then columns, ledger totals, recurring payees and kinds. grid_row() then only
 * reads it to make each row. The order counts, because month_totals() relies on the filter and the
 * month bounds being set already.
 */
#include "fin_app/budgets/budget_plan.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/budgets/budget_kinds_json.h"
#include "fin_app/budgets/budget_plan_json.h"
#include "fin_app/books/business.h"
#include "fin_app/dates.h"
#include "fin_app/books/recurring.h"
#include "fin_app/books/totals.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {

namespace {

using budget_plan::GridData;
using budget_plan::RowKind;
using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;
using fin_db::ledger::Flow;

constexpr std::string_view kPersonalPlanKey = "budget.plan";
constexpr std::string_view kBusinessPlanKey = "budget.plan.business";
constexpr std::int64_t kRecurringLookbackDays = 1'098;
constexpr std::size_t kKindHistoryMonths = 12;
// Larger than any day of a month, so rows without a due day sort after those with one.
constexpr std::uint32_t kNoDueDay = 99;

// The business key is used only when the side is business and the business books are on; no side,
// or any other valid side, means the personal key. Loading and saving both come through here, so
// they meet at the same setting.
[[nodiscard]] std::expected<std::string_view, std::string> plan_key(
    const App& app, std::optional<std::string_view> side) {
  APP_ASSIGN_OR_RETURN(const auto parsed, business::parse_side_filter(side));
  const bool business = parsed && *parsed == fin_db::Side(fin_db::Side::Business);
  return business && app.business_enabled() ? kBusinessPlanKey : kPersonalPlanKey;
}

// Always four digits of year: "2026-03".
[[nodiscard]] std::string month_key(Day month) {
  // Planned months, ledger totals and month columns share this text as their key. Another format
  // would no longer find the months in saved plans.
  return format_month(month);
}

// Numbers months without a break at the year's end, so a difference is a count of months: March
// 2026 is 24314, December 2025 is 24311, and they are 3 apart.
[[nodiscard]] std::int64_t month_index(Day day) {
  return static_cast<std::int64_t>(static_cast<int>(day.year())) * 12 +
         static_cast<unsigned>(day.month()) - 1;
}

// A 4-byte start is a year, a 7-byte one a month, anything else a day.
[[nodiscard]] std::expected<Day, std::string> grid_start(std::string_view from) {
  if (from.size() == 4) {
    const auto refuse = [&] { return std::unexpected(fmt::format("Not a year: {}.", from)); };
    std::string_view digits = from;
    bool negative = false;
    // A sign uses one of the four bytes, so "-044" is the year -44. At least three bytes follow
    // it, and four digits at most keep the sum far from overflow.
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    int year = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return refuse();
      year = year * 10 + (c - '0');
    }
    return Day{std::chrono::year{negative ? -year : year}, std::chrono::January,
               std::chrono::day{1}};
  }
  if (from.size() == 7) return parse_year_month(from);
  return parse_trimmed_day(from);
}

// Months with no totals are not stored at all, so a missing month reads as 0 just like a missing
// category.
[[nodiscard]] Cents amount_in(const std::map<std::string, std::map<std::string, Cents>>& totals,
                              const std::string& month, const std::string& category) {
  const auto in_month = totals.find(month);
  if (in_month == totals.end()) return 0;
  const auto found = in_month->second.find(category);
  return found == in_month->second.end() ? 0 : found->second;
}

// How many payments to expect in the given month. Weekly is 52 / 12 and every two weeks 26 / 12,
// an even share for each month. Quarterly and yearly payments fall whole in their own months: last
// seen in January, a quarterly one weighs 1 in April and July and 0 between. The distance is
// absolute, so months before the last sighting follow the same rhythm. A cadence not listed here
// weighs 0.
[[nodiscard]] double cadence_weight(const budget_plan::RecurringEntry& entry, Day month) {
  const std::int64_t apart = std::llabs(month_index(month) - month_index(entry.last_seen));
  if (entry.cadence == "weekly") return 4.333333333333333;
  if (entry.cadence == "every two weeks") return 2.1666666666666665;
  if (entry.cadence == "monthly") return 1;
  if (entry.cadence == "quarterly") return apart % 3 == 0 ? 1 : 0;
  if (entry.cadence == "yearly") return apart % 12 == 0 ? 1 : 0;
  return 0;
}

// Zero counts as spending, so an entry belongs to exactly one of the two kinds. budget_grid()
// splits the entries at the same point when it collects the row names; the two must agree, or a
// row could be made without its estimate.
[[nodiscard]] bool counts_for(const budget_plan::RecurringEntry& entry, RowKind kind) {
  return kind == RowKind::Income ? entry.typical_cents >= 1 : entry.typical_cents < 1;
}

}  // namespace

// --- Records ------------------------------------------------------------------------------------

void BudgetPlan::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<BudgetPlan>::write(writer, *this);
}

std::expected<BudgetPlan, std::string> BudgetPlan::from_value(const fin_json::Value& value) {
  auto read = fin_json::json_from_value<BudgetPlan>(value);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

fin_json::Value BudgetPlan::to_value() const {
  return fin_json::json_to_value(*this);
}

// --- List steps ---------------------------------------------------------------------------------

std::set<std::string> budgeted_categories(const std::map<std::string, Cents>& monthly) {
  // The overall budget is left out because it is a limit on the whole, not a row of the grid.
  std::set<std::string> names;
  for (const auto& [category, cents] : monthly) {
    if (category != kOverallBudget) names.insert(category);
  }
  return names;
}

// True when the name may have a spending row: a category already shown as income passes only if it
// is in the kept set. The copy to a string is needed because a plain std::set<std::string> cannot
// be searched by string_view.
bool budget_grid_category_filter(const std::set<std::string>& shown_elsewhere,
                                 const std::set<std::string>& kept, std::string_view name) {
  const auto key = std::string(name);
  return !shown_elsewhere.contains(key) || kept.contains(key);
}

std::set<std::string> planned_income_categories(const std::map<std::string, Cents>& income) {
  std::set<std::string> names;
  for (const auto& [category, cents] : income) names.insert(category);
  return names;
}

// Orders by group, then due day, then name. Among fixed rows, one due on the 1st comes before one
// due on the 15th, and those without a due day follow by name. The group texts are those
// grid_row() writes; a text not named here, such as "nonMonthly", ranks last.
void sort_budget_grid_rows(std::vector<BudgetGridRow>& rows) {
  const auto rank = [](const std::string& group) {
    if (group == "income") return 0;
    if (group == "fixed") return 1;
    if (group == "flexible") return 2;
    return 3;
  };
  std::ranges::stable_sort(rows, [&](const BudgetGridRow& a, const BudgetGridRow& b) {
    const int rank_a = rank(a.group);
    const int rank_b = rank(b.group);
    if (rank_a != rank_b) return rank_a < rank_b;
    const std::uint32_t due_a = a.due_day.value_or(kNoDueDay);
    const std::uint32_t due_b = b.due_day.value_or(kNoDueDay);
    if (due_a != due_b) return due_a < due_b;
    return a.category < b.category;
  });
}

// --- The grid's steps ---------------------------------------------------------------------------

namespace budget_plan {

std::expected<std::map<std::string, Cents>, std::string> month_totals(const GridData& data,
                                                                      Day month, Flow flow) {
  // Months before the first ledger entry or after the current month give an empty map without a
  // query. The bounds are first days of months, so the month passed in must be a first day too for
  // the comparison to hold.
  if (!data.earliest_month || month > data.current_month || month < *data.earliest_month) {
    return std::map<std::string, Cents>{};
  }
  APP_ASSIGN_OR_RETURN(
      const auto rows,
      fin_db::ledger::category_totals(*data.db, Period{month, Grain::Month}, flow, data.filter));
  return collect_category_totals(rows);
}

// Estimates are positive for both kinds, since the sign only decides which kind an entry counts
// for. Each entry is rounded to whole cents before it is added: a weekly -1000 gives 1000 *
// 4.3333, so 4333.
Cents recurring_estimate(const std::vector<RecurringEntry>& entries, Day month, RowKind kind) {
  Cents estimate = 0;
  for (const auto& entry : entries) {
    if (!counts_for(entry, kind)) continue;
    const double magnitude = std::abs(static_cast<double>(entry.typical_cents));
    estimate = fin_core::money::saturating_add(
        estimate, fin_plan::tax::round_cents(magnitude * cadence_weight(entry, month)));
  }
  return estimate;
}

// Plans each month from the first source that has one: an amount set for that month, then the
// monthly budget or planned income, then the recurring estimate. With a budget of 10000 and March
// set to 15000, a year column plans 11 * 10000 + 15000 = 125000, and its source is "mixed".
BudgetGridRow grid_row(const GridData& data, const std::string& category, RowKind kind) {
  BudgetGridRow row;
  row.category = category;
  const bool income = kind == RowKind::Income;
  // Optional rather than 0, because an entry of 0 is still a plan and keeps the recurring estimate
  // out.
  std::optional<Cents> base;
  if (income) {
    if (const auto found = data.plan.income.find(category); found != data.plan.income.end()) {
      base = found->second;
    }
  } else if (const auto found = data.budgets.monthly.find(category);
             found != data.budgets.monthly.end()) {
    base = found->second;
  }
  const auto set_months = data.plan.months.find(category);
  const auto recurring = data.recurring.find(category);
  const auto& totals = income ? data.money_in : data.money_out;

  for (const auto& column : data.columns) {
    BudgetCell cell;
    Cents actual = 0;
    std::optional<std::string_view> source;
    bool mixed = false;
    // Compares only with the latest source, which is enough: the first change sets mixed, and
    // nothing clears it within the cell.
    const auto note = [&](std::string_view from) {
      if (source && *source != from) mixed = true;
      source = from;
    };
    for (const Day month : column) {
      const std::string key = month_key(month);
      actual = fin_core::money::saturating_add(actual, amount_in(totals, key, category));
      if (set_months != data.plan.months.end()) {
        // Tests that an entry exists, not its amount, so a month set to 0 really plans nothing
        // instead of falling back to the budget.
        if (const auto set = set_months->second.find(key); set != set_months->second.end()) {
          cell.planned_cents = fin_core::money::saturating_add(cell.planned_cents, set->second);
          note("set");
          continue;
        }
      }
      if (base) {
        cell.planned_cents = fin_core::money::saturating_add(cell.planned_cents, *base);
        note("budget");
        continue;
      }
      if (recurring == data.recurring.end()) continue;
      const Cents estimate = recurring_estimate(recurring->second, month, kind);
      cell.planned_cents = fin_core::money::saturating_add(cell.planned_cents, estimate);
      // A month in which no payment is due, such as the off months of a quarterly payee, does not
      // count as a source.
      if (estimate >= 1) note("recurring");
    }
    // Clamped after the whole column is added up, so in a year column a month of net refunds still
    // lowers the others: 5000 and -2000 show 3000, while -2000 alone shows 0.
    cell.actual_cents = std::max<Cents>(actual, 0);
    if (source) cell.source = mixed ? "mixed" : std::string(*source);
    row.budgeted = row.budgeted || cell.planned_cents > 0;
    row.cells.push_back(std::move(cell));
  }

  if (income) {
    row.group = "income";
  } else if (const auto set = data.kinds.find(category); set != data.kinds.end()) {
    // A kind the user set wins over the guess. Both give the stored kind text, which the row sort
    // compares.
    row.group = std::string(budget_kind_text(set->second));
  } else {
    row.group = std::string(
        budget_kind_text(guess_budget_kind(month_amounts(data.kind_history, category))));
  }
  if (const auto due = data.due_days.find(category); due != data.due_days.end()) {
    row.due_day = due->second;
  }
  return row;
}

}  // namespace budget_plan

// --- App ----------------------------------------------------------------------------------------

std::expected<BudgetPlan, std::string> App::load_budget_plan(
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const std::string_view key, plan_key(*this, side));
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const auto value, setting_in_plan(key, plan));
  // No saved value is an empty plan, but an unreadable one is an error. The two setters load first
  // and stop on that error, so an edit does not replace text that could not be read.
  if (!value) return BudgetPlan{};
  auto read = BudgetPlan::from_value(*value);
  if (!read) return std::unexpected("the saved budget plan is unreadable: " + read.error());
  return std::move(*read);
}

std::expected<void, std::string> App::save_budget_plan(const BudgetPlan& plan,
                                                       std::optional<std::string_view> side) {
  APP_ASSIGN_OR_RETURN(const std::string_view key, plan_key(*this, side));
  APP_ASSIGN_OR_RETURN(const auto active, active_plan());
  // With an active plan the value is saved in that plan and the plain setting is not written.
  // load_budget_plan() looks up the active plan in the same way, so a load after a save reads the
  // same place.
  if (active) return save_setting_in_plan(*active, key, plan.to_value());
  APP_TRY(fin_db::settings::set(db_, key, fin_json::json_to_text(plan)));
  return {};
}

// No amount clears the given months, while 0 is stored as a planned amount of nothing. A month
// that does not parse returns before the save, so the months ahead of it in the list are not kept
// either.
std::expected<void, std::string> App::set_budget_months(std::string_view category,
                                                        const std::vector<std::string>& months,
                                                        std::optional<std::int64_t> cents,
                                                        std::optional<std::string_view> side) {
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  if (cents && *cents < 0)
    return std::unexpected(std::string("A planned amount can't be negative."));
  if (months.size() > kMaxPlanMonths)
    return std::unexpected(std::string("Too many months at once."));
  APP_ASSIGN_OR_RETURN(BudgetPlan plan, load_budget_plan(side));
  auto& planned = plan.months[name];
  for (const std::string& text : months) {
    APP_ASSIGN_OR_RETURN(const Day month, parse_year_month(text));
    if (cents) {
      planned[month_key(month)] = *cents;
    } else {
      planned.erase(month_key(month));
    }
  }
  // The lookup above creates an entry even when there is nothing to store; dropping it keeps
  // categories without planned months out of the saved plan. The reference into the map is not
  // used after this.
  if (planned.empty()) plan.months.erase(name);
  return save_budget_plan(plan, side);
}

std::expected<void, std::string> App::set_planned_income(std::string_view category,
                                                         std::int64_t monthly_cents,
                                                         std::optional<std::string_view> side) {
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  if (monthly_cents < 0) return std::unexpected(std::string("Planned income can't be negative."));
  APP_ASSIGN_OR_RETURN(BudgetPlan plan, load_budget_plan(side));
  // Zero removes the entry, unlike a month set to 0, so the grid falls back to the recurring
  // estimate for this income.
  if (monthly_cents > 0) {
    plan.income[name] = monthly_cents;
  } else {
    plan.income.erase(name);
  }
  return save_budget_plan(plan, side);
}

std::expected<BudgetGrid, std::string> App::budget_grid(
    std::string_view from, std::string_view grain, std::uint64_t count,
    std::optional<std::string_view> side) const {
  std::uint64_t months_per_column = 0;
  if (grain == "month") {
    months_per_column = 1;
  } else if (grain == "year") {
    months_per_column = 12;
  } else {
    return std::unexpected(fmt::format("The budget shows months or years, not {}.", grain));
  }
  // Dividing the limit instead of multiplying the count keeps a huge count from overflowing.
  if (count == 0 || count > kMaxPlanMonths / months_per_column) {
    return std::unexpected(fmt::format("Show between 1 and {} months.", kMaxPlanMonths));
  }
  APP_ASSIGN_OR_RETURN(const Day start, grid_start(from));
  const Day today_day = today();

  GridData data;
  data.db = &db_;
  data.current_month = month_start(today_day);
  APP_ASSIGN_OR_RETURN(const auto parsed_side, business::parse_side_filter(side));
  if (parsed_side && business_enabled()) data.filter = parsed_side;
  APP_ASSIGN_OR_RETURN(data.budgets, load_budgets(side));
  APP_ASSIGN_OR_RETURN(data.plan, load_budget_plan(side));
  APP_ASSIGN_OR_RETURN(const auto first, fin_db::ledger::first_day(db_));
  if (first) data.earliest_month = month_start(*first);

  BudgetGrid grid;
  grid.grain = std::string(grain);
  // Columns are built from first days of months. That day exists in every month, so adding a month
  // always gives a valid date, and it matches the month bounds. A year grid starts in January
  // whatever month was asked for.
  Day month = months_per_column == 12 ? Day{start.year(), std::chrono::January, std::chrono::day{1}}
                                      : month_start(start);
  for (std::uint64_t index = 0; index < count; ++index) {
    std::vector<Day> column;
    for (std::uint64_t step = 0; step < months_per_column; ++step) {
      column.push_back(month);
      month = month + std::chrono::months{1};
    }
    grid.periods.push_back(months_per_column == 12
                               ? fmt::format("{}", static_cast<int>(column.front().year()))
                               : month_key(column.front()));
    // Takes the first column that holds the current month; if none does, the grid keeps its
    // starting value.
    if (grid.current < 0 && std::ranges::find(column, data.current_month) != column.end()) {
      grid.current = static_cast<std::int64_t>(index);
    }
    data.columns.push_back(std::move(column));
  }

  for (const auto& column : data.columns) {
    for (const Day each : column) {
      APP_ASSIGN_OR_RETURN(auto in, budget_plan::month_totals(data, each, Flow::MoneyIn));
      APP_ASSIGN_OR_RETURN(auto out, budget_plan::month_totals(data, each, Flow::MoneyOut));
      // Only the shown months are gathered, so a category whose money moved only outside them gets
      // no row from the ledger. Empty months are left out and read as 0 later.
      if (!in.empty()) data.money_in[month_key(each)] = std::move(in);
      if (!out.empty()) data.money_out[month_key(each)] = std::move(out);
    }
  }

  APP_ASSIGN_OR_RETURN(
      const auto payees,
      recurring(format_day(fin_core::add_days(data.current_month, -kRecurringLookbackDays)),
                format_day(today_day)));
  std::map<std::string, std::uint64_t> due_day_amounts;
  for (const RecurringPayee& payee : payees) {
    // A payee without a category has no row to go to, and one without a readable last day gives
    // neither a rhythm nor a due day.
    if (!payee.category) continue;
    if (data.filter && payee.side != data.filter->text()) continue;
    const auto last_seen = fin_core::parse_day(payee.last_seen);
    if (!last_seen) continue;
    data.recurring[*payee.category].push_back(
        budget_plan::RecurringEntry{payee.cadence, *last_seen, payee.typical_cents});
    // Only a monthly payee gives a due day, the day it was last seen. When a category has several,
    // the largest yearly amount wins and a tie keeps the first: 1440000 seen on the 1st beats
    // 30000 seen on the 12th, so the row is due on the 1st.
    if (payee.cadence != "monthly") continue;
    const std::uint64_t size = cents_magnitude(payee.yearly_cents);
    const auto known = due_day_amounts.find(*payee.category);
    if (known == due_day_amounts.end() || size > known->second) {
      due_day_amounts[*payee.category] = size;
      data.due_days[*payee.category] = static_cast<unsigned>(last_seen->day());
    }
  }

  APP_ASSIGN_OR_RETURN(data.kinds, budget_kinds());
  if (data.earliest_month) {
    // Counts back from the current month, not from the shown columns, so paging through the grid
    // does not change a guessed kind.
    for (Day back = data.current_month - std::chrono::months{1};
         data.kind_history.size() < kKindHistoryMonths && back >= *data.earliest_month;
         back = back - std::chrono::months{1}) {
      APP_ASSIGN_OR_RETURN(auto spending, budget_plan::month_totals(data, back, Flow::MoneyOut));
      data.kind_history.push_back(std::move(spending));
    }
    std::ranges::reverse(data.kind_history);
  }

  // The row names come from plans, budgets, recurring payees and ledger totals together, so a
  // category shows up even if only one of them knows it. The sets drop duplicates.
  std::set<std::string> income = planned_income_categories(data.plan.income);
  std::set<std::string> spending = budgeted_categories(data.budgets.monthly);
  for (const auto& [category, entries] : data.recurring) {
    for (const auto& entry : entries) {
      (entry.typical_cents >= 1 ? income : spending).insert(category);
    }
  }
  for (const auto& [key, totals] : data.money_in) {
    for (const auto& [category, cents] : totals) income.insert(category);
  }
  for (const auto& [key, totals] : data.money_out) {
    for (const auto& [category, cents] : totals) spending.insert(category);
  }
  // Must come after the income names are complete. Months set by hand do not say which kind they
  // are for, so a category counts as spending here unless something already made it income.
  for (const auto& [category, planned] : data.plan.months) {
    if (!planned.empty() && !income.contains(category)) spending.insert(category);
  }

  for (const auto& category : income) {
    grid.rows.push_back(budget_plan::grid_row(data, category, RowKind::Income));
  }
  std::set<std::string> budgeted;
  for (const auto& [category, cents] : data.budgets.monthly) budgeted.insert(category);
  for (const auto& category : spending) {
    // A category listed as income shows there only, unless it has a budget of its own.
    if (!budget_grid_category_filter(income, budgeted, category)) continue;
    grid.rows.push_back(budget_plan::grid_row(data, category, RowKind::Spending));
  }
  // Sorted once all rows exist, because a row's group and due day are known only after grid_row().
  sort_budget_grid_rows(grid.rows);
  return grid;
}

}  // namespace fin_app
