/*
 * Keeps the investment holdings as one JSON list in a setting, reads holdings out of a brokerage
 * export, and runs the planner's checkup on the saved list. An export only becomes the saved list
 * when the caller hands the parsed result to save_holdings, which checks it first. The checkup
 * joins that list with an age taken from the household.
 */
#include "fin_app/household/holdings.h"

#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_plan/checkup.h"
#include "fin_plan/checkup_json.h"

namespace fin_app {

namespace {

constexpr std::string_view kHoldingsKey = "investments.holdings";
// The checkup's age when the base household gives no birth date to count from.
constexpr std::int32_t kFallbackAge = 45;

}  // namespace

std::expected<void, std::string> check_holdings(std::span<const Holding> holdings) {
  if (holdings.size() > kMaxHoldings) {
    return std::unexpected(std::string("Keep it to 200 holdings or fewer."));
  }
  for (const Holding& holding : holdings) {
    // The trimmed text serves the test alone; the name keeps its blanks.
    if (fin_core::text::trim(holding.name).empty()) {
      return std::unexpected(std::string("Give every holding a name."));
    }
  }
  return {};
}

// The rows are taken by value so that their names can be moved out instead of copied.
std::vector<Holding> holdings_from_lines(std::vector<fin_ingest::holdings::HoldingRow> rows) {
  std::vector<Holding> holdings;
  holdings.reserve(rows.size());
  for (auto& row : rows) {
    Holding holding;
    holding.name = std::move(row.name);
    holding.value_cents = row.value_cents;
    holding.asset_class = row.asset_class;
    holding.expense_bp = row.expense_bp;
    holding.single_stock = row.single_stock;
    holdings.push_back(std::move(holding));
  }
  return holdings;
}

std::expected<std::vector<Holding>, std::string> App::holdings() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kHoldingsKey));
  // An empty text is not valid JSON and would fail below, so it is treated like a missing setting:
  // no holdings.
  if (!stored || stored->empty()) return std::vector<Holding>{};
  auto list = fin_json::json_from_text<std::vector<Holding>>(*stored);
  if (!list) return std::unexpected(fin_json::json_error_text(list.error()));
  return std::move(*list);
}

std::expected<void, std::string> App::save_holdings(const std::vector<Holding>& holdings) {
  // The check comes before the write, so a refused list leaves the stored one as it was. A list
  // that passes replaces the whole stored list; an empty one is stored as "[]".
  APP_TRY(check_holdings(holdings));
  APP_TRY(fin_db::settings::set(db_, kHoldingsKey, fin_json::json_to_text(holdings)));
  return {};
}

std::expected<std::vector<Holding>, std::string> App::parse_holdings(std::string_view text) const {
  auto rows = fin_ingest::holdings::read_holdings_csv(text);
  if (!rows) return std::unexpected(rows.error().text());
  // A file that reads well but holds no usable row is reported, so the caller does not get an
  // empty list that looks like a result.
  if (rows->empty()) {
    return std::unexpected(std::string("No holdings with a value were found in that file."));
  }
  return holdings_from_lines(std::move(*rows));
}

std::expected<fin_plan::Checkup, std::string> App::investment_checkup(fin_plan::Risk risk) const {
  const fin_core::Day day = today();
  // The base household, whatever plan is active: the checkup is about the money there is now.
  APP_ASSIGN_OR_RETURN(const Household household, load_household());
  std::int32_t age = kFallbackAge;
  // The first person's age counts, in whole years: born 1966-03-16 and seen on 2026-03-15 gives
  // 59, not 60. Without a person, or with a birth date that does not parse, the fallback of 45
  // stays.
  if (!household.people.empty()) {
    if (const auto birth = fin_core::parse_day(household.people.front().birth_date)) {
      age = static_cast<std::int32_t>(fin_core::grain::whole_years_between(*birth, day));
    }
  }
  // An empty list is passed on as it is; the planner answers it with its own error.
  APP_ASSIGN_OR_RETURN(const auto list, holdings());
  return fin_plan::investment_checkup(list, risk, age);
}

}  // namespace fin_app
