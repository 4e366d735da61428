#pragma once

// Where a year's savings go, step by step, and the mortgage kept against an offset account. The
// records' JSON forms are declared here; include this only where they are written or computed.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/record.h"

namespace fin_app {

struct MortgageOffset;

// One step of the savings waterfall.
struct AllocationStep {
  std::string name;
  std::int64_t cents = 0;
  std::string why;

  bool operator==(const AllocationStep&) const = default;
};

struct AllocationPlan {
  std::int64_t yearly_savings_cents = 0;  // the amount asked about
  std::vector<AllocationStep> steps;      // only the steps that take something, in order

  bool operator==(const AllocationPlan&) const = default;
};

// Appends the step with the smaller of its room and what is left, when that is above 0, and
// lowers what is left by it.
void allocation_step(std::int64_t& left, std::string_view name, std::int64_t room,
                     std::string_view why, std::vector<AllocationStep>& steps);

// Months and interest until the mortgage is paid, without and with the offset amount (a
// negative one counts as 0). Balance at least 1 cent, rate 0 to 3000 basis points, 1 to 50
// years left.
[[nodiscard]] std::expected<MortgageOffset, std::string> mortgage_offset(std::int64_t balance_cents,
                                                                         std::int64_t rate_bp,
                                                                         std::int32_t years_left,
                                                                         std::int64_t offset_cents);

inline auto json_record(fin_json::Tag<AllocationStep>) {
  using namespace fin_json::fields;
  using S = AllocationStep;
  return fin_json::record<S>("AllocationStep", required("name", &S::name),
                             required("cents", &S::cents), required("why", &S::why));
}

inline auto json_record(fin_json::Tag<AllocationPlan>) {
  using namespace fin_json::fields;
  using P = AllocationPlan;
  return fin_json::record<P>("AllocationPlan",
                             required("yearlySavingsCents", &P::yearly_savings_cents),
                             required("steps", &P::steps));
}

}  // namespace fin_app
