#pragma once

// The dashboard's plain-English notes on the latest month with activity, the list steps they
// are built from, and the note's JSON form. Include this only where notes are built or written.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_json/record.h"

namespace fin_app {

// One observation for the dashboard.
struct InsightNote {
  std::string kind;  // "savings", "category_up", "overspent" or "needs_category"
  std::string text;

  bool operator==(const InsightNote&) const = default;
};

// A category that rose against the month before: this month's total and the earlier one.
struct RisingCategory {
  std::string category;
  fin_core::Cents now_cents = 0;
  fin_core::Cents before_cents = 0;

  bool operator==(const RisingCategory&) const = default;
};

// A category and the magnitude of its total.
struct CategorySize {
  std::string category;
  std::uint64_t magnitude = 0;

  bool operator==(const CategorySize&) const = default;
};

// The categories of `now` that the month before also had (at 1 cent or more) and that rose by
// at least $50 and at least a quarter. In no fixed order.
[[nodiscard]] std::vector<RisingCategory> rising_categories(
    const std::unordered_map<std::string, fin_core::Cents>& now,
    const std::unordered_map<std::string, fin_core::Cents>& before);
// Largest rise first; equal rises by category in byte order.
void order_rising_categories(std::vector<RisingCategory>& rising);
// The totals' magnitudes, largest first; equal magnitudes keep the totals' order.
[[nodiscard]] std::vector<CategorySize> order_category_totals_by_size(
    const std::vector<fin_db::ledger::CategoryAmount>& totals);

inline auto json_record(fin_json::Tag<InsightNote>) {
  using namespace fin_json::fields;
  return fin_json::record<InsightNote>("InsightNote", required("kind", &InsightNote::kind),
                                       required("text", &InsightNote::text));
}

}  // namespace fin_app
