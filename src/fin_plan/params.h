#pragma once

// The five uncertain assumptions of every plan run, each with three labelled options, and how
// the household's picks turn them into the values a run uses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fin_plan/param_error.h"
#include "fin_plan/plan_input.h"

namespace fin_plan::params {

struct ParamOption {
  std::string label;  // shown and stored in a pick; compared byte for byte
  std::string source;
  double value = 0.0;
  double likelihood = 0.0;  // a raw weight; a parameter's need not sum to 1
  bool operator==(const ParamOption&) const = default;
};

struct Param {
  std::string key;
  std::vector<ParamOption> options;  // never empty once made
  std::size_t default_option = 0;    // the first option of the largest likelihood

  // The parameter, or ParamError::Empty naming the key when there are no options.
  [[nodiscard]] static std::expected<Param, ParamError> make(std::string key,
                                                             std::vector<ParamOption> options);

  // One probability per option: likelihoods below 0 or not a number count 0; equal shares when
  // nothing is left.
  [[nodiscard]] std::vector<double> weights() const;
  // The first option of the largest likelihood (0 without options).
  [[nodiscard]] std::size_t likeliest() const;
};

// The table, ordered by the bytes of the keys.
class Params {
 public:
  using Map = std::map<std::string, Param, std::less<>>;

  // Stores the parameter under its own key, replacing one of the same key.
  void insert(Param param);
  [[nodiscard]] std::expected<const Param*, ParamError> entry(std::string_view key) const;

  [[nodiscard]] Map::const_iterator begin() const { return map_.begin(); }
  [[nodiscard]] Map::const_iterator end() const { return map_.end(); }
  [[nodiscard]] std::size_t size() const { return map_.size(); }

 private:
  Map map_;
};

// The household's choices: parameter key to option label.
using Picks = std::map<std::string, std::string, std::less<>>;

// One option of a parameter as the assumptions list shows it: the option's own figures and its
// share of the parameter's weights.
struct AssumptionOption {
  std::string label;
  double value = 0.0;
  double likelihood = 0.0;
  double probability = 0.0;  // the option's entry of Param::weights
  std::string source;
  bool operator==(const AssumptionOption&) const = default;
};

// One parameter of the assumptions list: its options in table order and the label in force.
struct Assumption {
  std::string key;
  std::vector<AssumptionOption> options;
  std::string active;   // the household's pick, else the likeliest option's label
  bool picked = false;  // the household's picks hold this key
  bool operator==(const Assumption&) const = default;
};

// The built-in table of fifteen options, built afresh on every call.
[[nodiscard]] Params default_params();

// The value in force: the picked option's, else the default option's.
[[nodiscard]] std::expected<double, ParamError> chosen_value(const Params& params,
                                                             std::string_view key,
                                                             const Picks& picks);

// The first person's age on 31 December of the year; 50 without people.
[[nodiscard]] std::int32_t first_person_age(const PlanInput& input, std::int32_t year);

struct AppliedParams {
  PlanInput input;  // the changed copy
  double real_return = 0.0;
  double volatility = 0.0;
  double spending_change = 0.0;
  std::int32_t horizon_age = 0;
  std::int32_t ss_claim_age = 0;
};

// The values in force applied to a copy of the input: the horizon, the glide path's return
// figures, every claim's age when `claim_for_all`, and spending shifted to its drifted level
// halfway through the remaining years. The first resolution error is returned.
[[nodiscard]] std::expected<AppliedParams, ParamError> apply_params(const PlanInput& input,
                                                                    const Params& params,
                                                                    const Picks& picks,
                                                                    bool claim_for_all);

}  // namespace fin_plan::params
