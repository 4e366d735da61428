#pragma once

// The words of a finished plan run: the notable years of the average path and a short list of
// alerts, most severe first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_plan/plan_input.h"
#include "fin_plan/projection_helpers.h"

namespace fin_plan {

// Least to most severe.
enum class AlertSeverity : std::uint8_t { good, info, warn, danger };

// "good", "info", "warn", "danger".
[[nodiscard]] std::string_view alert_severity_text(AlertSeverity severity);

struct PlanAlert {
  std::string key;
  AlertSeverity severity = AlertSeverity::info;
  std::string message;
  bool operator==(const PlanAlert&) const = default;
};

// The milestones of the average path, by year and then key. `input` is the plan as the user
// gave it: its spending sets the independence target.
[[nodiscard]] std::vector<Milestone> milestones(const PlanInput& input, const Projection& average,
                                                double real_return);

// The alerts of a run: depletion, one status, the events of the next three years, estate tax.
[[nodiscard]] std::vector<PlanAlert> summarize(std::optional<std::int32_t> depleted_year,
                                               const std::vector<Milestone>& milestones,
                                               double success_rate, Cents estate_tax_cents,
                                               std::int32_t start_year);

}  // namespace fin_plan
