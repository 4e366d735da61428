#pragma once

// Saved scenarios beside the saved plans, and their comparison with the base: the prepared
// columns of a comparison, how a household differs from the base in plain words, and money as
// whole dollars.

#include <cstdint>
#include <string>
#include <vector>

#include "fin_app/plan/scenario_runs.h"

namespace fin_app {

struct Household;  // household.h

// The columns of the household workbook's scenario sheet: the base and every saved record that
// still makes a plan, and a line "{name}: {message}" for each one that does not.
struct WorkbookScenarios {
  std::vector<ScenarioInput> columns;
  std::vector<std::string> problems;
};

// The plain lines that say how `other` differs from `base`, in a fixed order; empty when the two
// are equal, "Other details differ" when they differ only where no line looks.
[[nodiscard]] std::vector<std::string> difference_lines(const Household& base,
                                                        const Household& other);

// "-$1,234": whole dollars toward zero, a comma before each group of three digits.
[[nodiscard]] std::string dollars_text(std::int64_t cents);

}  // namespace fin_app
