/*
 * Keeps monthly budgets per category as one JSON text per side in the settings, and measures them
 * against the ledger's spending. The public methods first choose the side, which gives both the
 * settings key and the filter for the lines counted. Edits read the whole record, change it in
 * memory and write it back last, so a refused edit leaves the stored text alone. The status adds
 * what earlier months carried over, and the fill averages past months into suggestions that can be
 * applied as budgets. The overall budget sits in the same map as the categories, so loops over
 * that map have to set it apart.
 */
#include "fin_app/budgets/budgets.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/budgets/budgets_json.h"
#include "fin_app/books/business.h"
#include "fin_app/dates.h"
#include "fin_app/books/pace.h"
#include "fin_app/record_steps.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;

// Also the key in use for both sides while business is off.
constexpr std::string_view kPersonalKey = "budgets";
constexpr std::string_view kBusinessKey = "budgets.business";
// Limits how far back a rollover reaches, and with it the spending queries: one for each month
// walked.
constexpr std::size_t kRolloverMonths = 12;

}  // namespace

// --- Records ------------------------------------------------------------------------------------

void Budgets::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Budgets>::write(writer, *this);
}

// Turns the reader's error into plain text, so callers can put their own words in front of it.
std::expected<Budgets, std::string> Budgets::read_json(std::string_view text) {
  auto read = fin_json::json_from_text<Budgets>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

fin_json::Value Budgets::to_value() const {
  return fin_json::json_to_value(*this);
}

// --- List steps ---------------------------------------------------------------------------------

std::map<std::string, Cents> collect_category_totals(
    const std::vector<fin_db::ledger::CategoryAmount>& rows) {
  std::map<std::string, Cents> totals;
  for (const auto& row : rows) {
    // A category seen for the first time starts at 0, and rows that share a category add up. The
    // sum stops at the end of the range instead of overflowing.
    Cents& sum = totals[row.category];
    sum = fin_core::money::saturating_add(sum, row.cents);
  }
  return totals;
}

std::vector<fin_db::ledger::CategoryAmount> order_category_totals_by_name(
    std::vector<fin_db::ledger::CategoryAmount> rows) {
  std::ranges::stable_sort(rows, {}, &fin_db::ledger::CategoryAmount::category);
  return rows;
}

// One entry per period in the order given, with 0 where the category is absent, so an index here
// is the same period as in the input.
std::vector<Cents> category_history(const std::vector<std::map<std::string, Cents>>& periods,
                                    std::string_view category) {
  std::vector<Cents> history;
  history.reserve(periods.size());
  for (const auto& totals : periods) {
    const auto found = totals.find(std::string(category));
    history.push_back(found == totals.end() ? 0 : found->second);
  }
  return history;
}

std::vector<CategoryAverage> budget_fill_rows(std::map<std::string, CategoryHistoryTotals> totals,
                                              std::int64_t months,
                                              const std::map<std::string, Cents>& monthly) {
  std::vector<CategoryAverage> rows;
  rows.reserve(totals.size());
  for (auto& [category, sums] : totals) {
    CategoryAverage row;
    // A total that yields no average shows as 0 rather than dropping the row.
    row.average_cents = budget_fill_cents(sums.total, months).value_or(0);
    row.last_month_cents = sums.last_month_cents;
    row.months_with_spending = sums.months_with_spending;
    // Without a budget the row keeps its default current amount, and the category is still listed.
    if (const auto found = monthly.find(category); found != monthly.end()) {
      row.current_cents = found->second;
    }
    row.category = category;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Least left first, so overspent budgets lead: -500 comes before 200. Equal amounts go by name.
void sort_budget_status_rows(std::vector<BudgetStatusRow>& rows) {
  std::ranges::stable_sort(rows, [](const BudgetStatusRow& a, const BudgetStatusRow& b) {
    if (a.remaining_cents != b.remaining_cents) return a.remaining_cents < b.remaining_cents;
    return a.category < b.category;
  });
}

// The largest average comes first, the opposite direction to the status rows; equal averages go by
// name.
void sort_budget_fill_rows(std::vector<CategoryAverage>& rows) {
  std::ranges::stable_sort(rows, [](const CategoryAverage& a, const CategoryAverage& b) {
    if (a.average_cents != b.average_cents) return a.average_cents > b.average_cents;
    return a.category < b.category;
  });
}

// --- App ----------------------------------------------------------------------------------------

namespace {

// The key is a view of one of the two constants above, so it stays valid however long the choice
// is kept.
struct SideChoice {
  std::string_view key;
  std::optional<fin_db::Side> filter;  // the lines counted: a side only while business is on
};

[[nodiscard]] std::expected<SideChoice, std::string> choose_side(
    const App& app, std::optional<std::string_view> side) {
  // The side is parsed before business is looked at, so an unknown side is refused even while
  // business is off.
  APP_ASSIGN_OR_RETURN(const auto parsed, business::parse_side_filter(side));
  // No particular side, or business off: the personal budgets, with no filter on the lines. A
  // filter here would leave lines out of the spending while there is just one set of budgets.
  if (!parsed || !app.business_enabled()) return SideChoice{kPersonalKey, std::nullopt};
  const bool business = *parsed == fin_db::Side(fin_db::Side::Business);
  return SideChoice{business ? kBusinessKey : kPersonalKey, parsed};
}

[[nodiscard]] std::expected<Budgets, std::string> read_budgets(const fin_db::DbConnection& db,
                                                               std::string_view key) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, key));
  // A setting never saved means no budgets. Text that can't be read is an error instead, because
  // edits start from this result and would otherwise replace the damaged text with a nearly empty
  // record.
  if (!text) return Budgets{};
  auto budgets = Budgets::read_json(*text);
  if (!budgets) return std::unexpected("saved budgets are unreadable: " + budgets.error());
  return std::move(*budgets);
}

[[nodiscard]] std::expected<void, std::string> write_budgets(const fin_db::DbConnection& db,
                                                             std::string_view key,
                                                             const Budgets& budgets) {
  APP_TRY(fin_db::settings::set(db, key, fin_json::json_to_text(budgets)));
  return {};
}

[[nodiscard]] Cents sum_of(const std::map<std::string, Cents>& totals) {
  Cents sum = 0;
  for (const auto& [category, cents] : totals) sum = fin_core::money::saturating_add(sum, cents);
  return sum;
}

// budget + rollover - spent, held at the ends of the range instead of wrapping.
[[nodiscard]] Cents remaining(Cents budget, Cents rollover, Cents spent) {
  // Widened to 128 bits before adding, so the steps in between can't overflow; the result alone is
  // clamped.
  return fin_core::money::saturate(static_cast<__int128>(budget) + rollover - spent);
}

[[nodiscard]] BudgetStatusRow status_row(std::string category, Cents monthly, Grain grain,
                                         Cents spent, Cents rollover, bool rolls) {
  BudgetStatusRow row;
  row.category = std::move(category);
  // The budget is monthly and gets scaled to the grain; spent and rollover must already be amounts
  // for the whole period.
  row.budget_cents = scale_monthly_budget(monthly, grain);
  row.spent_cents = spent;
  row.rollover_cents = rollover;
  row.remaining_cents = remaining(row.budget_cents, rollover, spent);
  row.rolls = rolls;
  return row;
}

}  // namespace

std::expected<Budgets, std::string> App::load_budgets(std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const SideChoice choice, choose_side(*this, side));
  return read_budgets(db_, choice.key);
}

std::expected<Budgets, std::string> App::set_budget(std::string_view category,
                                                    std::int64_t monthly_cents,
                                                    std::optional<std::string_view> side) {
  APP_ASSIGN_OR_RETURN(const SideChoice choice, choose_side(*this, side));
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected("choose a category for the budget");
  if (monthly_cents < 0) return std::unexpected("a budget can't be negative");
  APP_ASSIGN_OR_RETURN(Budgets budgets, read_budgets(db_, choice.key));
  // 0 removes the budget rather than storing it. The category's rollover mark stays in place, and
  // budget_rollovers passes over marks without a budget.
  if (monthly_cents > 0) {
    budgets.monthly[name] = monthly_cents;
  } else {
    budgets.monthly.erase(name);
  }
  APP_TRY(write_budgets(db_, choice.key, budgets));
  return budgets;
}

std::expected<Budgets, std::string> App::set_budget_rollover(std::string_view category, bool on,
                                                             std::optional<std::string_view> side) {
  APP_ASSIGN_OR_RETURN(const SideChoice choice, choose_side(*this, side));
  const std::string name(fin_core::text::trim(category));
  APP_ASSIGN_OR_RETURN(Budgets budgets, read_budgets(db_, choice.key));
  // The trimmed name has to match a stored budget exactly, and this holds for switching off as
  // well as on.
  if (!budgets.monthly.contains(name)) {
    return std::unexpected("Set a budget for that category first.");
  }
  if (on) {
    budgets.rollover.insert(name);
  } else {
    budgets.rollover.erase(name);
  }
  APP_TRY(write_budgets(db_, choice.key, budgets));
  return budgets;
}

// Adds up budget less spending over the months before the period, using today's budget for each of
// them, as past amounts aren't kept. Overspending carries too: with a budget of 10000, 8000 spent
// last month and 13000 the month before, it goes 2000, then 2000 + 10000 - 13000 = -1000. Other
// grains than months carry nothing.
std::expected<std::map<std::string, Cents>, std::string> App::budget_rollovers(
    const Period& period, const Budgets& budgets, const std::optional<fin_db::Side>& filter) const {
  std::map<std::string, Cents> carried;
  if (period.grain != Grain::Month || budgets.rollover.empty()) return carried;
  APP_ASSIGN_OR_RETURN(const auto first, fin_db::ledger::first_day(db_));
  if (!first) return carried;
  // Months before the first line don't count, or they would hand over whole unspent budgets. With
  // a first line on 2026-01-20, a look at March carries February and January but not December.
  const Day earliest = Period::start_of(Grain::Month, *first).first;
  Period month = period.prev();
  for (std::size_t step = 0; step < kRolloverMonths && month.first >= earliest; ++step) {
    APP_ASSIGN_OR_RETURN(const auto spending, month_spending(filter, month));
    for (const auto& name : budgets.rollover) {
      const auto budget = budgets.monthly.find(name);
      // A mark can outlive its budget, since set_budget erases the amount alone.
      if (budget == budgets.monthly.end()) continue;
      Cents spent = 0;
      if (name == kOverallBudget) {
        // The overall budget is held against the spending of the whole month, categories without a
        // budget included.
        spent = sum_of(spending);
      } else if (const auto found = spending.find(name); found != spending.end()) {
        spent = found->second;
      }
      // The first use of a name creates it at 0. A month without spending in the category carries
      // its full budget.
      carried[name] = remaining(carried[name], budget->second, spent);
    }
    month = month.prev();
  }
  return carried;
}

std::expected<std::vector<BudgetStatusRow>, std::string> App::budget_status(
    std::string_view day, std::string_view grain_text, std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const Grain grain, fin_core::grain::parse_grain(grain_text));
  APP_ASSIGN_OR_RETURN(const Day on, parse_trimmed_day(day));
  const Period period = Period::start_of(grain, on);
  APP_ASSIGN_OR_RETURN(const SideChoice choice, choose_side(*this, side));
  APP_ASSIGN_OR_RETURN(const auto spending, month_spending(choice.filter, period));
  APP_ASSIGN_OR_RETURN(const Budgets budgets, read_budgets(db_, choice.key));
  // Comes back empty for grains other than months, so the lookups below give 0.
  APP_ASSIGN_OR_RETURN(const auto carried, budget_rollovers(period, budgets, choice.filter));
  const auto lookup = [](const std::map<std::string, Cents>& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? Cents{0} : found->second;
  };

  std::vector<BudgetStatusRow> rows;
  for (const auto& [name, monthly] : budgets.monthly) {
    if (name == kOverallBudget) continue;
    rows.push_back(status_row(name, monthly, grain, lookup(spending, name), lookup(carried, name),
                              budgets.rollover.contains(name)));
  }
  sort_budget_status_rows(rows);
  // Added after the sort, so the total stays last whatever it has left.
  const std::string overall(kOverallBudget);
  if (const auto total = budgets.monthly.find(overall); total != budgets.monthly.end()) {
    rows.push_back(status_row("Total", total->second, grain, sum_of(spending),
                              lookup(carried, overall), budgets.rollover.contains(overall)));
  }
  return rows;
}

std::expected<BudgetFill, std::string> App::budget_fill(
    std::string_view day, std::uint32_t months, std::optional<std::string_view> side) const {
  if (months < 1 || months > 24) return std::unexpected("Average over 1 to 24 months.");
  APP_ASSIGN_OR_RETURN(const Day on, parse_trimmed_day(day));
  APP_ASSIGN_OR_RETURN(const SideChoice choice, choose_side(*this, side));
  APP_ASSIGN_OR_RETURN(const Budgets budgets, read_budgets(db_, choice.key));
  APP_ASSIGN_OR_RETURN(const auto first, fin_db::ledger::first_day(db_));
  BudgetFill fill;
  if (!first) return fill;
  // A month whose first week is missing would drag the average down, so it is left out.
  Period earliest = Period::start_of(Grain::Month, *first);
  // A first line on the 7th still counts its month; one on the 8th starts the count with the next
  // month.
  if (static_cast<unsigned>(first->day()) > 7) earliest = earliest.next();

  std::vector<Period> collected;
  // Starts with the month before the given day's, so an unfinished month isn't averaged, and goes
  // back in time: the front is the newest month and the back the oldest. Short books give fewer
  // months than asked for.
  for (Period month = Period::start_of(Grain::Month, on).prev();
       collected.size() < months && month.first >= earliest.first; month = month.prev()) {
    collected.push_back(month);
  }
  // From here on there is at least one month, which the average and front() and back() rely on.
  if (collected.empty()) return fill;

  // The budgets it fills are the household's: a private line's spending stays out of them.
  APP_ASSIGN_OR_RETURN(const auto lines, shared_figure_lines());
  std::map<std::string, CategoryHistoryTotals> totals;
  for (std::size_t index = 0; index < collected.size(); ++index) {
    APP_ASSIGN_OR_RETURN(const auto spending,
                         month_spending(choice.filter, collected[index], lines));
    for (const auto& [category, cents] : spending) {
      // Months where refunds outweigh or cancel the spending are skipped, not subtracted. They
      // still count in the divisor, which is the number of months collected: 9000 spent in one of
      // three months is averaged over three.
      if (cents <= 0 || category == "Uncategorized") continue;
      auto& sums = totals[category];
      sums.total = fin_core::money::saturating_add(sums.total, cents);
      ++sums.months_with_spending;
      // Index 0 is the newest month. A category without spending there keeps its default.
      if (index == 0) sums.last_month_cents = cents;
    }
  }
  fill.rows = budget_fill_rows(std::move(totals), static_cast<std::int64_t>(collected.size()),
                               budgets.monthly);
  sort_budget_fill_rows(fill.rows);
  fill.months = static_cast<std::uint32_t>(collected.size());
  fill.from_month = collected.back().fmt();
  fill.to_month = collected.front().fmt();
  for (const auto& row : fill.rows) {
    fill.total_average_cents =
        fin_core::money::saturating_add(fill.total_average_cents, row.average_cents);
  }
  return fill;
}

// Checks the picks in full before changing the record, so one bad pick applies none of them. If a
// category is picked twice, the later one wins, and 0 removes its budget.
std::expected<Budgets, std::string> App::apply_budget_fill(const std::vector<BudgetPick>& picks,
                                                           bool total,
                                                           std::optional<std::string_view> side) {
  APP_ASSIGN_OR_RETURN(const SideChoice choice, choose_side(*this, side));
  for (const auto& pick : picks) {
    if (pick.monthly_cents < 0) return std::unexpected("a budget can't be negative");
  }
  for (const auto& pick : picks) {
    const std::string_view name = fin_core::text::trim(pick.category);
    // The overall budget can't be picked by name; it is set through the total flag below.
    if (name.empty() || name == kOverallBudget) {
      return std::unexpected("choose a category for each budget");
    }
  }
  APP_ASSIGN_OR_RETURN(Budgets budgets, read_budgets(db_, choice.key));
  // Nothing to apply, so the record is returned without being written again.
  if (picks.empty() && !total) return budgets;
  for (const auto& pick : picks) {
    const std::string name(fin_core::text::trim(pick.category));
    if (pick.monthly_cents > 0) {
      budgets.monthly[name] = pick.monthly_cents;
    } else {
      budgets.monthly.erase(name);
    }
  }
  if (total) {
    // The new overall budget sums up the stored budgets after the picks, untouched ones included.
    // The 128-bit sum lets a total beyond the range be refused instead of clamped, and this
    // happens before the write, so the picks aren't stored either.
    __int128 sum = 0;
    for (const auto& [name, cents] : budgets.monthly) {
      if (name != kOverallBudget) sum += cents;
    }
    if (sum > std::numeric_limits<Cents>::max()) {
      return std::unexpected("the budgets add up to more than an overall budget can hold");
    }
    // With no category budgets left, the overall one goes too, as 0 is not stored.
    if (sum > 0) {
      budgets.monthly[std::string(kOverallBudget)] = static_cast<Cents>(sum);
    } else {
      budgets.monthly.erase(std::string(kOverallBudget));
    }
  }
  APP_TRY(write_budgets(db_, choice.key, budgets));
  return budgets;
}

}  // namespace fin_app
