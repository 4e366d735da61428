/*
 * Supplies the JSON texts of the asset classes, class_count of them.
 */
#include "fin_plan/holding.h"

#include "fin_json/record.h"

namespace fin_plan {

std::array<std::string_view, class_count> json_enum(fin_json::Tag<Class>) {
  return fin_json::enum_texts("stock", "bond", "cash", "other");
}

}  // namespace fin_plan
