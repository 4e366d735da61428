#pragma once

// The card of one saved plan in the plan list, with its reply form: every key is always written,
// an absent id, success rate or problem as null.

#include <cstdint>
#include <optional>
#include <string>

#include "fin_json/record.h"

namespace fin_app {

struct PlanCard {
  std::optional<std::uint32_t> id;  // none: the base plan
  std::string name;
  std::string updated;  // when it was last changed
  std::optional<double> success_rate;
  std::optional<std::string> problem;  // why it has no success rate
  bool viewing = false;                // it is the plan being viewed

  bool operator==(const PlanCard&) const = default;
};

inline auto json_record(fin_json::Tag<PlanCard>) {
  using namespace fin_json::fields;
  using C = PlanCard;
  return fin_json::record<C>("PlanCard", optional("id", &C::id), required("name", &C::name),
                             required("updated", &C::updated),
                             optional("successRate", &C::success_rate),
                             optional("problem", &C::problem), required("viewing", &C::viewing));
}

}  // namespace fin_app
