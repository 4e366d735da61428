#pragma once

// Plan refinement: every value the plan uses that the user may not have chosen, with what it is
// now, why it matters and whether it is the user's own, kept after a look, or still assumed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fin_app {

struct AssumptionItem {
  std::string key;  // also the key in "refine.kept"
  std::string area;
  std::string label;
  std::string value;
  std::string why;
  std::string status;                   // "yours", "kept" or "assumed"
  std::optional<std::string> pick_key;  // the planning assumptions only

  bool operator==(const AssumptionItem&) const = default;
};

struct RefinePlan {
  bool example = false;  // no household saved yet
  std::vector<AssumptionItem> items;
  std::uint64_t to_review = 0;

  bool operator==(const RefinePlan&) const = default;
};

namespace refine {

// "assumed" first, then "kept", then the rest; the build order kept within one status.
void order_assumption_items(std::vector<AssumptionItem>& items);

// "$" and the whole dollars of |cents| (halves up), with a comma every three digits.
[[nodiscard]] std::string unsigned_dollars(std::int64_t cents);

}  // namespace refine
}  // namespace fin_app
