/*
 * Stores the user's chosen kind for each category as one JSON setting, guesses a kind from past
 * months where none is set, and groups a month's budgets by kind. Reading goes through
 * budget_kinds(), and set_budget_kind() changes that map and writes it back whole. budget_groups()
 * gathers the budgets, the kinds, the month history and the spending of this month and this year,
 * builds one line per category, and hands the lines to budget_groups_by_kind() for sorting and
 * totals. Money sums saturate at the ends of the range instead of wrapping.
 */
#include "fin_app/budgets/budget_kinds.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/budgets/budget_kinds_json.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/books/business.h"
#include "fin_app/dates.h"
#include "fin_app/guarded_save.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

using fin_core::Day;
using fin_core::Grain;
using fin_core::Period;
using KindMap = std::map<std::string, BudgetKind>;

constexpr std::string_view kKindsKey = "budget.kinds";
// The most months the guess may look at; guess_budget_kind() needs at least 3 of them before it
// says anything but flexible.
constexpr std::size_t kHistoryMonths = 12;

// The readability check given to the guarded save. It parses the same type as budget_kinds(), so
// both agree on which stored text counts as damaged.
[[nodiscard]] bool kinds_readable(std::string_view text) {
  return fin_json::json_from_text<KindMap>(text).has_value();
}

[[nodiscard]] Cents amount_in(const std::map<std::string, Cents>& totals,
                              const std::string& category) {
  const auto found = totals.find(category);
  return found == totals.end() ? 0 : found->second;
}

}  // namespace

// Taken from the JSON enum table, so the text shown elsewhere and the stored text cannot drift
// apart.
std::string_view budget_kind_text(BudgetKind kind) {
  return fin_json::Codec<BudgetKind>::text_of(kind);
}

std::string_view budget_kind_label(BudgetKind kind) {
  switch (kind) {
    case BudgetKind::Fixed:
      return "Fixed";
    case BudgetKind::Flexible:
      return "Flexible";
    case BudgetKind::NonMonthly:
      return "Non-monthly";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new kind lacks a label.
  return "Flexible";
}

// Case matters and blanks are not removed here: set_budget_kind() trims first, and "Fixed" is
// refused.
std::optional<BudgetKind> budget_kind_from_page(std::string_view text) {
  if (text == "fixed") return BudgetKind::Fixed;
  if (text == "flexible") return BudgetKind::Flexible;
  if (text == "nonMonthly" || text == "nonmonthly" || text == "non_monthly") {
    return BudgetKind::NonMonthly;
  }
  return std::nullopt;
}

// For 5000, 5200 and 5150 the sum is 15350, the average 5116 and a tenth of it 511; the spread of
// 200 is within that, so the kind is Fixed.
BudgetKind guess_budget_kind(std::span<const Cents> amounts) {
  const std::size_t months = amounts.size();
  if (months < 3) return BudgetKind::Flexible;
  const std::vector<Cents> kept = positive_amounts(amounts);
  // Doubling the count avoids rounding half of an odd number of months. With spending in 2 of 6
  // months, 4 < 6 gives NonMonthly; with 3 of 6, 6 < 6 is false and the next test gives Flexible.
  if (kept.size() * 2 < months) return BudgetKind::NonMonthly;
  // One month without spending rules out Fixed. Past this line the kept amounts are as many as the
  // months, so dividing by months gives their true average, and minmax below has a non-empty
  // range, which it requires.
  if (kept.size() < months) return BudgetKind::Flexible;
  // Every amount is above 0 here, so the sum and the spread need 128 bits at most.
  __int128 sum = 0;
  for (const Cents cents : kept) sum += cents;
  const __int128 average = sum / static_cast<__int128>(months);
  // The floor of 200 cents matters for small bills: 1000, 1200 and 1050 average 1083, a tenth is
  // only 108, yet their spread of 200 still passes.
  const __int128 threshold = std::max<__int128>(200, average / 10);
  const auto [low, high] = std::ranges::minmax(kept);
  const __int128 spread = static_cast<__int128>(high) - low;
  return spread <= threshold ? BudgetKind::Fixed : BudgetKind::Flexible;
}

std::vector<Cents> month_amounts(const std::vector<std::map<std::string, Cents>>& months,
                                 std::string_view category) {
  return category_history(months, category);
}

std::vector<Cents> positive_amounts(std::span<const Cents> amounts) {
  std::vector<Cents> kept;
  std::ranges::copy_if(amounts, std::back_inserter(kept), [](Cents cents) { return cents > 0; });
  return kept;
}

void order_budget_group_lines(std::vector<BudgetGroupLine>& lines) {
  std::ranges::stable_sort(lines, {}, &BudgetGroupLine::category);
}

std::vector<BudgetGroup> budget_groups_by_kind(
    std::map<BudgetKind, std::vector<BudgetGroupLine>> lines) {
  std::vector<BudgetGroup> groups;
  // The map runs in enumerator order, which sets the order of the groups.
  for (auto& [kind, rows] : lines) {
    if (rows.empty()) continue;
    BudgetGroup group;
    group.kind = kind;
    group.label = std::string(budget_kind_label(kind));
    order_budget_group_lines(rows);
    for (const auto& row : rows) {
      group.budget_cents = fin_core::money::saturating_add(group.budget_cents, row.budget_cents);
      group.spent_cents = fin_core::money::saturating_add(group.spent_cents, row.spent_cents);
    }
    // Worked out from the group's totals in 128 bits, so the subtraction cannot overflow before it
    // is clamped. A budget of 8000 with 9000 spent leaves -1000.
    group.remaining_cents =
        fin_core::money::saturate(static_cast<__int128>(group.budget_cents) - group.spent_cents);
    group.rows = std::move(rows);
    groups.push_back(std::move(group));
  }
  return groups;
}

// --- App ----------------------------------------------------------------------------------------

std::expected<KindMap, std::string> App::budget_kinds() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kKindsKey));
  if (!text) return KindMap{};
  auto kinds = fin_json::json_from_text<KindMap>(*text);
  // A damaged value counts as empty; the next change keeps its text aside before replacing it.
  if (!kinds) return KindMap{};
  return std::move(*kinds);
}

std::expected<void, std::string> App::set_budget_kind(std::string_view category,
                                                      std::string_view kind) {
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  APP_ASSIGN_OR_RETURN(KindMap kinds, budget_kinds());
  const std::string_view wanted = fin_core::text::trim(kind);
  // A blank kind removes the entry, which hands the category back to the guess. Each refusal
  // returns before the save, so the stored text stays as it was.
  if (wanted.empty()) {
    kinds.erase(name);
  } else {
    const auto parsed = budget_kind_from_page(wanted);
    if (!parsed) {
      std::string quoted;
      // Quotes the text as it was sent, not the trimmed one, with JSON escapes, so stray blanks
      // and control characters show in the message.
      fin_json::json_write_str(quoted, kind);
      return std::unexpected(fmt::format("Unknown group {}.", quoted));
    }
    kinds[name] = *parsed;
  }
  return save_guarded_setting(db_, kKindsKey, fin_json::json_to_text(kinds), &kinds_readable);
}

std::expected<std::map<std::string, Cents>, std::string> App::month_spending(
    const std::optional<fin_db::Side>& side, const Period& month) const {
  return month_spending(side, month, fin_db::ledger::Lines::all);
}

std::expected<std::map<std::string, Cents>, std::string> App::month_spending(
    const std::optional<fin_db::Side>& side, const Period& month,
    fin_db::ledger::Lines lines) const {
  APP_ASSIGN_OR_RETURN(
      const auto rows,
      fin_db::ledger::category_totals(db_, month, fin_db::ledger::Flow::MoneyOut, side, lines));
  return collect_category_totals(rows);
}

std::expected<std::vector<BudgetGroup>, std::string> App::budget_groups(
    std::string_view day, std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const Day on, parse_trimmed_day(day));
  APP_ASSIGN_OR_RETURN(const auto parsed_side, business::parse_side_filter(side));
  // The side is parsed first, so an unknown one is refused even when the business books are off; a
  // valid one then has no effect on the spending.
  const std::optional<fin_db::Side> filter =
      parsed_side && business_enabled() ? parsed_side : std::nullopt;
  APP_ASSIGN_OR_RETURN(const Budgets budgets, load_budgets(side));
  APP_ASSIGN_OR_RETURN(const KindMap kinds, budget_kinds());
  const Period this_month = Period::start_of(Grain::Month, on);

  // A first month that misses its first week would look like a month without spending.
  std::vector<std::map<std::string, Cents>> history;
  APP_ASSIGN_OR_RETURN(const auto first, fin_db::ledger::first_day(db_));
  if (first) {
    Period earliest = Period::start_of(Grain::Month, *first);
    // A first entry on the 10th moves the start of the history to the next month; one on the 7th
    // keeps its own month.
    if (static_cast<unsigned>(first->day()) >= 8) earliest = earliest.next();
    // Starts at the month before the shown one, because an unfinished month would distort the
    // guess.
    for (Period month = this_month.prev();
         history.size() < kHistoryMonths && month.first >= earliest.first; month = month.prev()) {
      APP_ASSIGN_OR_RETURN(auto spending, month_spending(filter, month));
      history.push_back(std::move(spending));
    }
    // The months were collected newest first; the guess is documented to take them oldest first.
    std::ranges::reverse(history);
  }

  APP_ASSIGN_OR_RETURN(const auto spent, month_spending(filter, this_month));
  std::map<std::string, Cents> year_spent;
  std::int64_t year_months = 0;
  const Day january{on.year(), std::chrono::January, std::chrono::day{1}};
  // Runs from January through the shown month, both included. For a day in March it counts 3
  // months, with or without spending, so a monthly budget of 120000 becomes 360000 for the year so
  // far.
  for (Period month = Period::start_of(Grain::Month, january); month.first <= this_month.first;
       month = month.next()) {
    APP_ASSIGN_OR_RETURN(const auto spending, month_spending(filter, month));
    for (const auto& [category, cents] : spending) {
      Cents& sum = year_spent[category];
      sum = fin_core::money::saturating_add(sum, cents);
    }
    ++year_months;
  }

  std::map<BudgetKind, std::vector<BudgetGroupLine>> lines;
  for (const auto& [category, monthly] : budgets.monthly) {
    // The overall budget is not a category; as a line it would be added on top of the categories'
    // own budgets.
    if (category == kOverallBudget) continue;
    BudgetGroupLine line;
    line.category = category;
    if (const auto set = kinds.find(category); set != kinds.end()) {
      line.kind = set->second;
    } else {
      line.kind = guess_budget_kind(month_amounts(history, category));
      line.guessed = true;
    }
    line.budget_cents = monthly;
    line.spent_cents = amount_in(spent, category);
    line.remaining_cents =
        fin_core::money::saturate(static_cast<__int128>(monthly) - line.spent_cents);
    line.year_budget_cents = fin_core::money::saturating_mul(monthly, year_months);
    line.year_spent_cents = amount_in(year_spent, category);
    // The kind is read as the key before push_back moves the line away.
    lines[line.kind].push_back(std::move(line));
  }
  return budget_groups_by_kind(std::move(lines));
}

}  // namespace fin_app
