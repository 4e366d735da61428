#pragma once

// The settings of the plan-versus-actual comparison (setting "plan_vs_actual"): when it starts
// and the yearly inflation it assumes; none in either means the feature's own default. The
// record's JSON form is declared here; include this only where it is read or written.

#include <optional>
#include <string>

#include "fin_json/record.h"

namespace fin_app {

struct PlanVsActualSettings {
  std::optional<std::string> start;  // "%Y-%m-%d" as the saving command received it
  std::optional<double> inflation;   // a fraction: 0.03 is 3 %; not finite is written null

  bool operator==(const PlanVsActualSettings&) const = default;
};

// Both keys are written, null when none; {} and [] read as none and none.
inline auto json_record(fin_json::Tag<PlanVsActualSettings>) {
  using namespace fin_json::fields;
  return fin_json::record<PlanVsActualSettings>(
      "PlanVsActualSettings", optional("start", &PlanVsActualSettings::start),
      optional("inflation", &PlanVsActualSettings::inflation));
}

}  // namespace fin_app
