/*
 * Stores monthly budgets per owner as one JSON map in a single setting, and sets them against each
 * owner's income, spending and balances over a period. For a report, mine_yours_ours loads the
 * period data, owner_totals sums it by owner index, and owners_with_budgets then attaches budget
 * rows by owner id. A change goes through set_owner_budget, which reads the whole map, edits one
 * entry and writes it all back. A stored value that can't be parsed reads as empty in reports but
 * stops a change.
 */
#include "fin_app/budgets/owner_budgets.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/budgets/owner_budgets_json.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/period_data.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {

using fin_core::Cents;
using fin_core::money::saturate;

namespace {

// Every owner shares this one key, so each write replaces the budgets of all of them.
constexpr std::string_view kOwnerBudgetsKey = "budgets.owners";

// The stored map, with the reader's message when the stored text cannot be read (the map is
// then empty).
struct StoredOwnerBudgets {
  OwnerBudgets budgets;
  // Stays empty when nothing has been stored yet; a missing value is an ordinary empty map.
  std::optional<std::string> unreadable;
};

// Only a failed settings read is returned as an error. Text that can't be parsed comes back as a
// success carrying a message, so each caller decides whether to go on.
std::expected<StoredOwnerBudgets, std::string> read_owner_budgets(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, kOwnerBudgetsKey));
  if (!text) return StoredOwnerBudgets{};
  auto budgets = fin_json::json_from_text<OwnerBudgets>(*text);
  if (!budgets) return StoredOwnerBudgets{{}, fin_json::json_error_text(budgets.error())};
  return StoredOwnerBudgets{std::move(*budgets), std::nullopt};
}

}  // namespace

// Counts the calendar months touched, both ends included and days ignored: 2026-01-31 to
// 2026-02-01 gives 2. A reversed range is raised to 1, so budgets are never multiplied by zero or
// less.
std::int64_t months_covered(fin_core::Day from, fin_core::Day to) {
  const auto index = [](fin_core::Day day) {
    return std::int64_t{static_cast<int>(day.year())} * 12 +
           std::int64_t{static_cast<unsigned>(day.month())};
  };
  return std::max<std::int64_t>(index(to) - index(from) + 1, 1);
}

// Lines and accounts name their owner by position in owners, so they must have been built against
// this same list in this order. Each owner gets a summary, in list order, even with nothing to
// sum.
std::vector<OwnerSummary> owner_totals(const std::vector<OwnerChoice>& owners,
                                       const std::vector<PeriodLine>& lines,
                                       const std::vector<AccountRow>& accounts) {
  std::vector<OwnerSummary> summaries;
  summaries.reserve(owners.size());
  for (std::size_t i = 0; i < owners.size(); ++i) {
    // Sums in 128 bits, so no line order can overflow part way; each total saturates once.
    __int128 income = 0;
    __int128 spending = 0;
    __int128 holds = 0;
    __int128 owes = 0;
    std::map<std::string, __int128> by_category;
    for (const auto& line : lines) {
      if (line.owner != i) continue;
      if (line.kind == LineKind::Income) {
        income += line.cents;
      } else if (line.kind == LineKind::Spending) {
        // Money out is negative, so subtracting turns -4,000 into 4,000 spent, and a positive line
        // of this kind lowers the total. Lines of other kinds count nowhere.
        spending -= line.cents;
        by_category[line.category.empty() ? "Uncategorized" : line.category] -= line.cents;
      }
    }
    for (const auto& account : accounts) {
      if (account.owner != i) continue;
      // Accounts are not netted: balances of 500 and -200 give 500 held and 200 owed, not 300.
      if (account.balance > 0) holds += account.balance;
      if (account.balance < 0) owes -= account.balance;
    }
    OwnerSummary summary{.id = owners[i].id,
                         .label = owners[i].label,
                         .income_cents = saturate(income),
                         .spending_cents = saturate(spending),
                         .holds_cents = saturate(holds),
                         .owes_cents = saturate(owes),
                         .by_category = {},
                         .budgets = {}};
    for (const auto& [category, cents] : by_category) {
      // A category whose lines cancel out is dropped, while one that ends below zero is kept.
      if (cents != 0) summary.by_category.emplace(category, saturate(cents));
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

// Rows follow the budgets, not the spending: a budget without spending shows 0, and spending
// without a budget gets no row. A monthly 5,000 over 3 months becomes 15,000, and a product too
// large is capped instead of wrapping.
std::vector<OwnerBudgetRow> owner_budget_rows(std::map<std::string, Cents> budgets,
                                              const std::map<std::string, Cents>& by_category,
                                              std::int64_t months) {
  std::vector<OwnerBudgetRow> rows;
  rows.reserve(budgets.size());
  for (auto& [category, monthly] : budgets) {
    const auto spent = by_category.find(category);
    rows.push_back({.category = category,
                    .budget_cents = fin_core::money::saturating_mul(monthly, months),
                    .monthly_cents = monthly,
                    .spent_cents = spent == by_category.end() ? 0 : spent->second});
  }
  return rows;
}

// Owners with no stored entry keep an empty list, and stored entries whose id matches no summary
// are passed over.
std::vector<OwnerSummary> owners_with_budgets(std::vector<OwnerSummary> summaries,
                                              const OwnerBudgets& budgets, std::int64_t months) {
  for (auto& summary : summaries) {
    if (const auto own = budgets.find(summary.id); own != budgets.end()) {
      summary.budgets = owner_budget_rows(own->second, summary.by_category, months);
    }
  }
  return summaries;
}

std::string serialize_owner_budgets_map(const OwnerBudgets& budgets) {
  return fin_json::json_to_text(budgets);
}

// Drops the unreadable message on purpose of its signature: callers get an empty map then, and an
// error only when the setting can't be fetched.
std::expected<OwnerBudgets, std::string> App::owner_budgets() const {
  APP_ASSIGN_OR_RETURN(auto stored, read_owner_budgets(db_));
  return std::move(stored.budgets);
}

// An empty amount removes the budget, while 0 is stored as a budget of zero. All checks come
// before the write, so a refusal leaves the stored map as it was.
std::expected<void, std::string> App::set_owner_budget(std::string_view owner,
                                                       std::string_view category,
                                                       std::optional<Cents> monthly_cents) {
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  APP_ASSIGN_OR_RETURN(const auto choices, owner_choices());
  // Exact ids only: a person whose id is still empty (the unsaved example household) cannot
  // keep budgets under a key that the first save replaces.
  const bool known = !owner.empty() && std::ranges::any_of(choices, [&](const OwnerChoice& c) {
    return c.id == owner;
  });
  if (!known) return std::unexpected(std::string("Choose someone in the household."));
  if (monthly_cents && *monthly_cents < 0) {
    return std::unexpected(std::string("A budget can't be negative."));
  }
  APP_ASSIGN_OR_RETURN(auto stored, read_owner_budgets(db_));
  // Replacing a value that can't be read would drop every owner's budgets without a word.
  if (stored.unreadable) {
    return std::unexpected("saved owner budgets are unreadable: " + *stored.unreadable);
  }
  // Indexing creates an entry for an owner who has none, even when the call only removes a
  // category; the cleanup below takes such empty entries out again.
  auto& own = stored.budgets[std::string(owner)];
  if (monthly_cents) {
    own[name] = *monthly_cents;
  } else {
    own.erase(name);
  }
  std::erase_if(stored.budgets, [](const auto& entry) { return entry.second.empty(); });
  APP_TRY(
      fin_db::settings::set(db_, kOwnerBudgetsKey, serialize_owner_budgets_map(stored.budgets)));
  return {};
}

std::expected<MineYoursOurs, std::string> App::mine_yours_ours(std::string_view from,
                                                               std::string_view to) const {
  APP_ASSIGN_OR_RETURN(const PeriodData data, mine_yours_ours_totals(from, to));
  // Uses the dates resolved with the data, not the argument texts, so the reported range, the
  // month count and the budget amounts agree.
  const std::int64_t months = months_covered(data.from, data.to);
  APP_ASSIGN_OR_RETURN(const auto budgets, owner_budgets());
  return MineYoursOurs{
      .from = fin_core::format_day(data.from),
      .to = fin_core::format_day(data.to),
      .months = months,
      .owners = owners_with_budgets(owner_totals(data.owner_choices, data.lines, data.accounts),
                                    budgets, months)};
}

}  // namespace fin_app
