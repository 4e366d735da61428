/*
 * Supplies the JSON layer's filing status texts, where each position must match its enumerator's
 * value.
 */
#include "fin_plan/filing_status.h"

#include "fin_json/record.h"

namespace fin_plan {

std::array<std::string_view, filing_status_count> json_enum(fin_json::Tag<FilingStatus>) {
  return fin_json::enum_texts("single", "married_joint", "married_separate", "head_of_household");
}

}  // namespace fin_plan
