#pragma once

// Categorising one line, remembering the choice for its merchant, and taking the whole change
// back: the records App::set_category gives and App::undo_category reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_ledger/rules.h"

namespace fin_app {

// Everything needed to take one category change back; the page hands it back unchanged.
struct CategoryUndo {
  std::int64_t id = 0;                               // the line that was categorised
  std::optional<std::string> previous;               // its category before; none when it had none
  std::vector<std::int64_t> also;                    // lines the rules filed, in filing order
  std::optional<fin_ledger::RuleList> rules_before;  // the user rules before; only with remember

  bool operator==(const CategoryUndo&) const = default;
};

struct CategoryChange {
  std::string category;            // as stored, trimmed
  std::uint64_t also_updated = 0;  // other lines the rules filed in the same step
  CategoryUndo undo;

  bool operator==(const CategoryChange&) const = default;
};

}  // namespace fin_app
