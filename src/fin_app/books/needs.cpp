/*
 * Builds the needs-and-wants view from up to twelve complete months of spending, and stores the
 * household's mark for each category. The view walks back from the month before the given day,
 * adds up spending by category, and combines those totals with the saved marks. Marks live in one
 * settings entry as a JSON map from category name to need (true) or want (false), which is read
 * whole and written back whole on each change.
 */
#include "fin_app/books/needs.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/categories.h"
#include "fin_app/dates.h"
#include "fin_core/days.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {

using fin_core::Cents;

void order_needs_wants_rows(std::vector<NeedRow>& rows) {
  std::ranges::sort(rows, [](const NeedRow& a, const NeedRow& b) {
    // The name breaks ties, so equal amounts come out in the same order on every run.
    if (a.annual_cents != b.annual_cents) return a.annual_cents > b.annual_cents;
    return a.category < b.category;
  });
}

std::expected<std::map<std::string, bool>, std::string> App::load_needs() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "spending.needs"));
  // Both a missing entry and one that cannot be parsed read as no marks, so the view still works.
  if (!stored) return std::map<std::string, bool>{};
  auto marks = fin_json::json_from_text<std::map<std::string, bool>>(*stored);
  if (!marks) return std::map<std::string, bool>{};
  return std::move(*marks);
}

std::expected<NeedsWants, std::string> App::needs_wants(std::string_view day) const {
  APP_ASSIGN_OR_RETURN(const fin_core::Day today, parse_trimmed_day(day));
  // Stays empty while the business feature is off, which passes no side filter to the totals;
  // otherwise only the personal side is asked for.
  std::optional<fin_db::Side> side;
  if (business_enabled()) {
    APP_ASSIGN_OR_RETURN(side, business::parse_side_filter("personal"));
  }
  APP_ASSIGN_OR_RETURN(const auto marks, load_needs());
  APP_ASSIGN_OR_RETURN(const auto first, fin_db::ledger::first_day(db_));
  NeedsWants view;
  // An empty ledger returns zero months, zero sums and no rows.
  if (!first) return view;

  using namespace std::chrono;
  // Data starting on March 7 keeps March as the first month; data starting on March 8 moves the
  // start to April.
  year_month start = first->year() / first->month();
  // A month whose data starts after its first week would scale a part as a whole month.
  if (first->day() > std::chrono::day{7}) start += months{1};
  // The month containing the given day is left out because it may still be incomplete.
  year_month month = today.year() / today.month() - months{1};
  std::map<std::string, Cents> totals;
  while (view.months < 12 && month >= start) {
    const fin_core::grain::Period period{month / 1d, fin_core::grain::Grain::Month};
    APP_ASSIGN_OR_RETURN(const auto rows, fin_db::ledger::category_totals(
                                              db_, period, fin_db::ledger::Flow::MoneyOut, side));
    for (const auto& row : rows) {
      // Categories whose total is zero or negative for the month add nothing, so they cannot
      // reduce what other months contributed.
      if (row.cents > 0 && row.category != "Uncategorized") {
        Cents& total = totals[row.category];
        total = fin_core::money::saturating_add(total, row.cents);
      }
    }
    // A month without spending still counts, since it belongs to the period that the totals cover.
    ++view.months;
    month -= months{1};
  }
  view.rows = needs_wants_rows(totals, view.months, marks);
  order_needs_wants_rows(view.rows);
  for (const auto& row : view.rows) {
    Cents& sum = row.need ? view.needs_cents : view.wants_cents;
    sum = fin_core::money::saturating_add(sum, row.annual_cents);
  }
  return view;
}

std::expected<void, std::string> App::set_category_need(std::string_view category,
                                                        std::optional<bool> need) {
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected(std::string("Choose a category."));
  APP_ASSIGN_OR_RETURN(auto marks, load_needs());
  // An empty optional removes the mark altogether, which differs from storing false: false is an
  // explicit want.
  if (need) {
    marks[name] = *need;
  } else {
    marks.erase(name);
  }
  APP_TRY(fin_db::settings::set(db_, "spending.needs", serialize_needs_map(marks)));
  return {};
}

}  // namespace fin_app
