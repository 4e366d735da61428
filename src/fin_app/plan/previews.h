#pragma once

// The glide-path and tax-law previews: the plan run without and with a change the page is
// considering, side by side with the figures behind the difference. Both are pure over the
// household they are given and store nothing. The reports' JSON forms are declared here; include
// this only where they are written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_app/household/household_json.h"
#include "fin_core/days.h"
#include "fin_json/record.h"
#include "fin_plan/plan_run.h"
#include "fin_plan/tax/brackets.h"
#include "fin_plan/tax/tax_json.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app {

// The yearly real returns and risks the glide preview assumes for stocks and bonds.
struct AssetClasses {
  double stock_return = 0.05;
  double stock_volatility = 0.17;
  double bond_return = 0.015;
  double bond_volatility = 0.06;
  double correlation = 0.1;
  bool operator==(const AssetClasses&) const = default;
};

// What one plan run of a preview comes to.
struct PreviewOutcome {
  double success_rate = 0.0;
  std::int64_t p50_cents = 0;
  std::int64_t final_cents = 0;           // balance of the last yearly row; 0 without rows
  std::int64_t lifetime_taxes_cents = 0;  // every yearly row's taxes, saturating
  std::optional<std::int32_t> depleted_year;
  bool operator==(const PreviewOutcome&) const = default;
};

struct GlideYear {
  std::int32_t year = 0;
  std::int32_t age = 0;
  double stock_share = 0.0;
  double expected_return = 0.0;
  double volatility = 0.0;
  bool operator==(const GlideYear&) const = default;
};

struct GlideReport {
  GlideRow glide;        // as chosen, its own "on" flag kept
  bool assumed = false;  // neither the page nor the household gave one
  AssetClasses classes;
  double plan_return = 0.0;
  double plan_volatility = 0.0;
  std::vector<GlideYear> years;
  PreviewOutcome fixed;
  PreviewOutcome glided;
  bool example = false;
  bool operator==(const GlideReport&) const = default;
};

struct TaxLawYear {
  std::int32_t year = 0;
  std::int64_t today_law_cents = 0;
  std::int64_t changed_law_cents = 0;
  bool operator==(const TaxLawYear&) const = default;
};

struct TaxLawReport {
  TaxLawRow tax_law;     // as chosen, its own "on" flag kept
  bool assumed = false;  // neither the page nor the household gave one
  std::vector<fin_plan::tax::TaxLawPreset> presets;
  std::vector<double> today_rates;
  std::vector<double> changed_rates;
  PreviewOutcome today_law;
  PreviewOutcome changed_law;
  std::vector<TaxLawYear> years;
  bool example = false;
  bool operator==(const TaxLawReport&) const = default;
};

// The glide path given (else the household's, else 90% stocks falling to 40% from 20 years
// before the first person's retirement to 10 after), checked, then the plan with no glide path
// and with this one switched on, 300 futures each, and the mix year by year from the first
// person's age today to the plan's horizon.
[[nodiscard]] std::expected<GlideReport, std::string> glide_preview(
    const Household& household, const std::optional<GlideRow>& glide, fin_core::Day today,
    bool example);

// The law change given (else the household's, else the built-in "higher" change), checked, then
// the plan under today's law and under the changed one, 300 futures each, with the bracket rates
// of the household's filing status under both laws.
[[nodiscard]] std::expected<TaxLawReport, std::string> tax_law_preview(
    const Household& household, const std::optional<TaxLawRow>& law, fin_core::Day today,
    bool example);

// A run summed up for a preview.
[[nodiscard]] PreviewOutcome preview_outcome(const fin_plan::QuickPlanResult& run);

// The rate of every bracket, in bracket order.
[[nodiscard]] std::vector<double> todays_bracket_rates(const fin_plan::tax::Schedule& brackets);

// The two runs' yearly rows paired by position, as many as the shorter list has; the year is
// today's-law row's.
[[nodiscard]] std::vector<TaxLawYear> tax_law_years(
    const std::vector<fin_plan::PlanYear>& today_law,
    const std::vector<fin_plan::PlanYear>& changed_law);

inline auto json_record(fin_json::Tag<AssetClasses>) {
  using namespace fin_json::fields;
  using A = AssetClasses;
  return fin_json::record<A>(
      "AssetClasses", required("stockReturn", &A::stock_return),
      required("stockVolatility", &A::stock_volatility), required("bondReturn", &A::bond_return),
      required("bondVolatility", &A::bond_volatility), required("correlation", &A::correlation));
}

inline auto json_record(fin_json::Tag<PreviewOutcome>) {
  using namespace fin_json::fields;
  using O = PreviewOutcome;
  return fin_json::record<O>("PreviewOutcome", required("successRate", &O::success_rate),
                             required("p50Cents", &O::p50_cents),
                             required("finalCents", &O::final_cents),
                             required("lifetimeTaxesCents", &O::lifetime_taxes_cents),
                             optional("depletedYear", &O::depleted_year));
}

inline auto json_record(fin_json::Tag<GlideYear>) {
  using namespace fin_json::fields;
  using Y = GlideYear;
  return fin_json::record<Y>("GlideYear", required("year", &Y::year), required("age", &Y::age),
                             required("stockShare", &Y::stock_share),
                             required("expectedReturn", &Y::expected_return),
                             required("volatility", &Y::volatility));
}

inline auto json_record(fin_json::Tag<GlideReport>) {
  using namespace fin_json::fields;
  using G = GlideReport;
  return fin_json::record<G>("GlideReport", required("glide", &G::glide),
                             required("assumed", &G::assumed), required("classes", &G::classes),
                             required("planReturn", &G::plan_return),
                             required("planVolatility", &G::plan_volatility),
                             required("years", &G::years), required("fixed", &G::fixed),
                             required("glided", &G::glided), required("example", &G::example));
}

inline auto json_record(fin_json::Tag<TaxLawYear>) {
  using namespace fin_json::fields;
  using Y = TaxLawYear;
  return fin_json::record<Y>("TaxLawYear", required("year", &Y::year),
                             required("todayLawCents", &Y::today_law_cents),
                             required("changedLawCents", &Y::changed_law_cents));
}

inline auto json_record(fin_json::Tag<TaxLawReport>) {
  using namespace fin_json::fields;
  using T = TaxLawReport;
  return fin_json::record<T>(
      "TaxLawReport", required("taxLaw", &T::tax_law), required("assumed", &T::assumed),
      required("presets", &T::presets), required("todayRates", &T::today_rates),
      required("changedRates", &T::changed_rates), required("todayLaw", &T::today_law),
      required("changedLaw", &T::changed_law), required("years", &T::years),
      required("example", &T::example));
}

}  // namespace fin_app
