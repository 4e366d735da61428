#pragma once

// The survivor outlook: the household's survivor settings with the cases compared, each year by
// year. The records' JSON forms are declared here; include this only where they are written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/household/household_json.h"
#include "fin_core/days.h"
#include "fin_json/record.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_run.h"

namespace fin_app {

struct SurvivorYear {
  std::int32_t year = 0;
  std::int32_t age = 0;  // the survivor's
  std::int64_t social_security_cents = 0;
  std::int64_t spending_cents = 0;
  std::int64_t taxes_cents = 0;
  std::int64_t balance_cents = 0;  // at the end of the year

  bool operator==(const SurvivorYear&) const = default;
};

// One case of the outlook; the death figures are none in the case where nobody dies.
struct SurvivorCase {
  std::string key;
  std::string label;
  std::optional<std::uint64_t> dies;  // the person who dies, a position in `people`
  std::optional<std::int32_t> death_year;
  std::optional<std::int32_t> death_age;
  std::optional<std::string> survivor;
  double success_rate = 0;  // a fraction; written as null when not finite
  std::optional<std::int32_t> depleted_year;
  std::int64_t final_cents = 0;
  std::int64_t social_security_after_cents = 0;
  std::int64_t spending_after_cents = 0;
  std::int64_t taxes_after_cents = 0;
  std::string filing_after;
  std::int64_t insurance_needed_cents = 0;
  std::vector<SurvivorYear> years;

  bool operator==(const SurvivorCase&) const = default;
};

struct SurvivorOutlook {
  SurvivorRow settings;
  std::vector<std::string> assumed;
  bool assumed_partner = false;
  std::vector<std::string> partners;
  bool in_plan = false;
  std::vector<SurvivorCase> cases;

  bool operator==(const SurvivorOutlook&) const = default;
};

namespace survivor {

// The row (or an empty one) with every unset figure given its default (death at 85, 70% of the
// spending, half the pension, 15,000 dollars of final costs), and the names of those filled.
[[nodiscard]] std::pair<SurvivorRow, std::vector<std::string>> settings_with_defaults(
    const std::optional<SurvivorRow>& row);

// The household's case of both partners and of each of the first two dying at the settings'
// age, each run over 300 futures; a household of one is given an assumed partner. The first
// failure of making a plan input or of a run is the message.
[[nodiscard]] std::expected<SurvivorOutlook, std::string> outlook(
    const Household& household, const fin_plan::params::Picks& picks, fin_core::Day today);

// The names of the first two people, fewer when there are fewer.
[[nodiscard]] std::vector<std::string> first_two_names(const std::vector<PersonRow>& people);
// Each row's age, but after the death year the survivor's (the year less the birth year).
[[nodiscard]] std::vector<std::int32_t> survivor_ages(
    const std::vector<fin_plan::PlanYear>& rows, std::optional<std::int32_t> death_year,
    std::optional<std::int32_t> survivor_birth_year);
// Rows and ages taken pairwise, as many as the shorter list has.
[[nodiscard]] std::vector<SurvivorYear> survivor_years(const std::vector<fin_plan::PlanYear>& rows,
                                                       std::vector<std::int32_t> ages);

}  // namespace survivor

inline auto json_record(fin_json::Tag<SurvivorYear>) {
  using namespace fin_json::fields;
  using Y = SurvivorYear;
  return fin_json::record<Y>("SurvivorYear", required("year", &Y::year), required("age", &Y::age),
                             required("socialSecurityCents", &Y::social_security_cents),
                             required("spendingCents", &Y::spending_cents),
                             required("taxesCents", &Y::taxes_cents),
                             required("balanceCents", &Y::balance_cents));
}

inline auto json_record(fin_json::Tag<SurvivorCase>) {
  using namespace fin_json::fields;
  using C = SurvivorCase;
  return fin_json::record<C>(
      "SurvivorCase", required("key", &C::key), required("label", &C::label),
      optional("dies", &C::dies), optional("deathYear", &C::death_year),
      optional("deathAge", &C::death_age), optional("survivor", &C::survivor),
      required("successRate", &C::success_rate), optional("depletedYear", &C::depleted_year),
      required("finalCents", &C::final_cents),
      required("socialSecurityAfterCents", &C::social_security_after_cents),
      required("spendingAfterCents", &C::spending_after_cents),
      required("taxesAfterCents", &C::taxes_after_cents), required("filingAfter", &C::filing_after),
      required("insuranceNeededCents", &C::insurance_needed_cents), required("years", &C::years));
}

inline auto json_record(fin_json::Tag<SurvivorOutlook>) {
  using namespace fin_json::fields;
  using O = SurvivorOutlook;
  return fin_json::record<O>(
      "SurvivorOutlook", required("settings", &O::settings), required("assumed", &O::assumed),
      required("assumedPartner", &O::assumed_partner), required("partners", &O::partners),
      required("inPlan", &O::in_plan), required("cases", &O::cases));
}

}  // namespace fin_app
