#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fin_json/error.h"
#include "fin_plan/tax/state_records.h"

namespace fin_plan::tax::state {

// One year of state income-tax rules, keyed by postal code.
struct StateTaxYear {
  std::int32_t year = 0;
  std::string source;                        // a citation, carried along and never computed with
  std::map<std::string, StateRules> states;  // codes as written, ordered by their bytes

  bool operator==(const StateTaxYear&) const = default;

  // The year of a JSON text, or the reader's first fault with its line and column; nothing of
  // a failed read is kept. Meaning is not checked: order, ranges and codes come as written.
  [[nodiscard]] static fin_json::Result<StateTaxYear> from_json(std::string_view text);

  // The rules of a code after its ASCII letters a-z are upper-cased (no trimming), or none.
  [[nodiscard]] const StateRules* get(std::string_view code) const;
};

}  // namespace fin_plan::tax::state
