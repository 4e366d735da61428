/*
 * Holds the built-in assumption table and turns the household's picks into a changed copy of the
 * plan input. Each parameter is made with its default option already chosen by likelihood, then
 * stored under its key. Applying the parameters resolves all five values first, then checks for
 * picks with unknown keys, and only then copies and edits the input, so an error never yields a
 * half-changed plan. Errors come back as ParamError values, except in the built-in table, where
 * one is fatal.
 */
#include "fin_plan/params.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fin_core/fatal.h"

namespace fin_plan::params {
namespace {

// The strict comparison keeps the earliest of equals: likelihoods 0.2, 0.4, 0.4 give index 1. An
// empty list gives 0, which is then not a valid index.
std::size_t first_largest(const std::vector<ParamOption>& options) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < options.size(); ++i) {
    // A NaN on either side compares false and never moves the choice.
    if (options[i].likelihood > options[best].likelihood) best = i;
  }
  return best;
}

// Making a parameter fails only on an empty option list, which in this table would be a
// programming error, so there is no caller to report it to.
Param built_in(std::string key, std::vector<ParamOption> options) {
  auto param = Param::make(std::move(key), std::move(options));
  if (!param) fin_core::fatal(param.error().text());
  return std::move(*param);
}

}  // namespace

std::expected<Param, ParamError> Param::make(std::string key, std::vector<ParamOption> options) {
  if (options.empty()) return std::unexpected(ParamError::empty(std::move(key)));
  // The index has to be found before the options are moved into the result, as the moved-from
  // vector can no longer be searched.
  const std::size_t best = first_largest(options);
  return Param{std::move(key), std::move(options), best};
}

std::vector<double> Param::weights() const {
  const std::size_t n = options.size();
  std::vector<double> out;
  if (n == 0) return out;
  // Without this, a negative likelihood would give a negative probability and one NaN would spoil
  // the total for every option. Likelihoods 3, -1 and 1 become 0.75, 0 and 0.25.
  auto weight = [](double likelihood) {
    return std::isnan(likelihood) || likelihood < 0.0 ? 0.0 : likelihood;
  };
  double total = 0.0;
  for (const auto& option : options) total += weight(option.likelihood);
  out.reserve(n);
  for (const auto& option : options) {
    out.push_back(total > 0.0 ? weight(option.likelihood) / total : 1.0 / static_cast<double>(n));
  }
  return out;
}

// Worked out afresh from the current options, while default_option keeps the choice from when the
// parameter was made.
std::size_t Param::likeliest() const {
  return first_largest(options);
}

void Params::insert(Param param) {
  // The key is copied, not moved, because the stored parameter keeps its own key beside the map's.
  std::string key = param.key;
  map_.insert_or_assign(std::move(key), std::move(param));
}

std::expected<const Param*, ParamError> Params::entry(std::string_view key) const {
  const auto it = map_.find(key);
  if (it == map_.end()) return std::unexpected(ParamError::unknown(std::string(key)));
  // The pointer leads into this table: it must not outlive the table, and inserting the same key
  // again changes what it points to.
  return &it->second;
}

// The keys must match those apply_params reads, or every run ends in an unknown-parameter error.
// The likelihoods also set the defaults: Historical, Balanced, Age 95, Age 67 and Flat.
Params default_params() {
  Params params;
  params.insert(built_in("real_return",
                         {{"Cautious", "Bond-heavy, low valuations", 0.02, 0.25},
                          {"Historical", "Long-run balanced portfolio, after inflation", 0.04, 0.5},
                          {"Optimistic", "All-equity long-run average", 0.06, 0.25}}));
  params.insert(built_in("return_volatility", {{"Balanced", "60/40 portfolio", 0.11, 0.5},
                                               {"Aggressive", "90/10", 0.16, 0.3},
                                               {"Gentle", "30/70", 0.07, 0.2}}));
  params.insert(built_in("horizon_age", {{"Age 90", "Typical planning", 90, 0.4},
                                         {"Age 95", "Conservative for couples", 95, 0.45},
                                         {"Age 100", "Very conservative", 100, 0.15}}));
  params.insert(built_in("ss_claim_age", {{"Age 62", "Earliest claim", 62, 0.2},
                                          {"Age 67", "Full retirement age", 67, 0.55},
                                          {"Age 70", "Maximum benefit", 70, 0.25}}));
  params.insert(built_in("spending_change",
                         {{"Flat", "Real spending constant", 0.0, 0.5},
                          {"Declines", "Retiree spending typically falls ~1%/yr", -0.01, 0.3},
                          {"Rises", "Healthcare-driven", 0.01, 0.2}}));
  return params;
}

std::expected<double, ParamError> chosen_value(const Params& params, std::string_view key,
                                               const Picks& picks) {
  const auto param = params.entry(key);
  if (!param) return std::unexpected(param.error());
  const Param& p = **param;
  const auto pick = picks.find(key);
  if (pick == picks.end()) return p.options[p.default_option].value;
  for (const auto& option : p.options) {
    if (option.label == pick->second) return option.value;
  }
  // A picked label that no option has is an error; it does not fall back to the default.
  return std::unexpected(ParamError::no_option(std::string(key), pick->second));
}

std::int32_t first_person_age(const PlanInput& input, std::int32_t year) {
  if (input.people.empty()) return 50;
  return age_in_year(input.people.front(), year);
}

std::expected<AppliedParams, ParamError> apply_params(const PlanInput& input, const Params& params,
                                                      const Picks& picks, bool claim_for_all) {
  double values[5] = {};
  // The order decides which error is returned first, and it must match the names unpacked from
  // values below.
  constexpr std::string_view kOrder[5] = {"real_return", "return_volatility", "horizon_age",
                                          "ss_claim_age", "spending_change"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto value = chosen_value(params, kOrder[i], picks);
    if (!value) return std::unexpected(value.error());
    values[i] = *value;
  }
  // A pick no parameter reads would otherwise be dropped without a word.
  for (const auto& pick : picks) {
    if (const auto param = params.entry(pick.first); !param) return std::unexpected(param.error());
  }
  const auto [real_return, volatility, horizon_value, claim_value, spending_change] = values;
  const std::int32_t horizon = round_i32(horizon_value);
  const std::int32_t claim_age = round_i32(claim_value);

  PlanInput copy = input;
  copy.horizon_age = horizon;
  // With the glide path off, the input keeps its own return figures; the chosen ones still go out
  // in the result.
  if (copy.glide_on) {
    copy.returns.real_return = real_return;
    copy.returns.return_volatility = volatility;
  }
  if (claim_for_all) {
    for (auto& claim : copy.claims) claim.claim_age = claim_age;
  }
  const std::int32_t age = first_person_age(copy, copy.start_year);
  // The subtraction runs in 64 bits so that extreme ages can't overflow, and a horizon already
  // reached still counts as one year.
  const std::int64_t years = std::max<std::int64_t>(std::int64_t{horizon} - age, 1);
  // Half the years gives the midpoint level: at age 65 with horizon 95 and a change of -0.01, the
  // factor is 0.99 to the power 15, about 0.86.
  const double factor = std::pow(1.0 + spending_change, 0.5 * static_cast<double>(years));
  copy.spending_cents = round_cents(factor * static_cast<double>(copy.spending_cents));

  return AppliedParams{std::move(copy), real_return, volatility,
                       spending_change, horizon,     claim_age};
}

}  // namespace fin_plan::params
