#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/money.h"

// What the heirs would get if the estate were settled in one plan year: the balances of that
// year walked through selling costs, debts, the final return, administration, charity, the
// state and federal estate taxes, inheritance tax and the heirs' income tax on pre-tax money.
namespace fin_plan::estate_report {

using fin_core::Cents;

struct EstateHeir {
  std::string name;
  double weight = 0;          // the heir's share in basis points as stated; 0 or less: no share
  bool close_family = false;  // child, grandchild or dependent
};

// Built by the caller from the projection year; money below 0 counts as 0.
struct EstateInput {
  std::string state;  // two letters, any case
  std::vector<EstateHeir> heirs;
  Cents cash_cents = 0;
  Cents taxable_cents = 0;
  Cents deferred_cents = 0;  // pre-tax retirement accounts
  Cents roth_cents = 0;
  Cents real_estate_cents = 0;    // the home's value
  double taxable_gain_share = 0;  // of the taxable balance, the unrealized gain
  Cents debts_cents = 0;
  Cents final_return_tax_cents = 0;
  double charity_share = 0;  // of the gross estate
  double heir_income_tax_rate = 0;
  double admin_rate = 0;         // of the probate assets
  double selling_cost_rate = 0;  // of the home's value
  std::int32_t year = 0;
  bool married = false;
};

// The asset buckets in their fixed order; the names are those of the links.
inline constexpr std::size_t kBucketCount = 5;
inline constexpr std::array<std::string_view, kBucketCount> kBucketNames = {"deferred", "taxable",
                                                                            "roth", "real", "cash"};
using Buckets = std::array<Cents, kBucketCount>;

// Money of one bucket going to one use ("selling", "debts", "finalReturn", "admin", "charity",
// "stateTax", "federalTax", "inheritanceTax", "heirIncomeTax", "heirs").
struct EstateLink {
  std::string from;
  std::string to;
  Cents cents = 0;
  bool operator==(const EstateLink&) const = default;
};

struct HeirShare {
  std::string name;
  std::int64_t share_bp = 0;
  Cents inherited_cents = 0;
  Cents inheritance_tax_cents = 0;
  Cents income_tax_cents = 0;
  Cents net_cents = 0;
  Cents ira_per_year_cents = 0;
  bool operator==(const HeirShare&) const = default;
};

struct EstateBreakdown {
  std::int32_t year = 0;
  std::string state;  // upper case
  Cents gross_cents = 0;
  std::vector<Cents> assets;  // the five starting amounts in bucket order
  Cents debts_cents = 0;
  Cents final_return_cents = 0;
  Cents admin_cents = 0;
  Cents selling_cents = 0;
  Cents charity_cents = 0;
  Cents charity_from_deferred_cents = 0;
  Cents giving_tax_saved_cents = 0;
  Cents federal_exemption_cents = 0;
  Cents federal_tax_cents = 0;
  Cents state_tax_cents = 0;
  bool state_cliff = false;
  Cents inheritance_tax_cents = 0;
  Cents heir_income_tax_cents = 0;
  Cents drag_cents = 0;
  Cents heirs_cents = 0;
  Cents net_legacy_cents = 0;
  double heirs_share_of_intended = 0;
  Cents step_up_gain_cents = 0;
  Cents roth_to_heirs_cents = 0;
  std::vector<HeirShare> heirs;
  std::vector<EstateLink> links;
  std::vector<std::string> notes;
  bool operator==(const EstateBreakdown&) const = default;
};

// One row of the built-in state estate-tax table; amounts in whole dollars.
struct StateEstateRule {
  std::string_view state;
  double exemption = 0;
  double bottom_rate = 0;
  double top_rate = 0;
  double top_at = 0;  // the taxable amount at which the top rate is reached
  bool cliff = false;
};

// Never fails: negative inputs count as 0 and an estate too small for its debts leaves the
// unpaid part out, with a note.
[[nodiscard]] EstateBreakdown estate_report(const EstateInput& input);

// The table row of a two-letter code in any case.
[[nodiscard]] std::optional<StateEstateRule> state_estate_rule(std::string_view state);
// The state estate tax of a taxable estate and whether the state's cliff applied.
[[nodiscard]] std::pair<Cents, bool> state_estate_tax(std::string_view state, Cents cents);
[[nodiscard]] Cents inheritance_tax(std::string_view state, Cents inherited, bool close_family);
[[nodiscard]] bool has_inheritance_tax(std::string_view state);

// Adds to the link of (bucket, destination) or appends it, so links keep their first order.
void add_link(std::vector<EstateLink>& links, std::size_t bucket, std::string_view destination,
              Cents cents);
// Takes an amount (clamped to what the buckets hold) from every bucket in proportion to its
// balance; gives the amount taken.
Cents take_proportionally(Buckets& buckets, std::vector<EstateLink>& links,
                          std::string_view destination, Cents amount);

}  // namespace fin_plan::estate_report
