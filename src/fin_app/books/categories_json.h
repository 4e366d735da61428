/*
 * Gives four reply types their JSON form by tying each key to a member. The overloads differ only
 * in their Tag argument and stand in the namespace of the types, where argument-dependent lookup
 * finds them. They are inline because several source files may include this header.
 */
#pragma once

// The JSON forms of the category and needs-and-wants replies. Include this only where they are
// written.

#include "fin_app/books/categories.h"
#include "fin_app/books/needs.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<CategoryInfo>) {
  using namespace fin_json::fields;
  // The group is the one optional field, to match its std::optional member; a category need not
  // have a group.
  return fin_json::record<CategoryInfo>(
      "CategoryInfo", required("name", &CategoryInfo::name), required("kind", &CategoryInfo::kind),
      required("lines", &CategoryInfo::lines), required("hidden", &CategoryInfo::hidden),
      optional("group", &CategoryInfo::group), required("locked", &CategoryInfo::locked));
}

inline auto json_record(fin_json::Tag<CategoryMerge>) {
  using namespace fin_json::fields;
  // The key is a text of its own, so renaming the member leaves the reply as it is, while changing
  // the text changes what its readers get.
  return fin_json::record<CategoryMerge>("CategoryMerge", required("moved", &CategoryMerge::moved),
                                         required("rulesRewritten", &CategoryMerge::rules_rewritten));
}

inline auto json_record(fin_json::Tag<NeedRow>) {
  using namespace fin_json::fields;
  return fin_json::record<NeedRow>(
      "NeedRow", required("category", &NeedRow::category),
      required("annualCents", &NeedRow::annual_cents), required("need", &NeedRow::need),
      required("guessed", &NeedRow::guessed));
}

inline auto json_record(fin_json::Tag<NeedsWants>) {
  using namespace fin_json::fields;
  return fin_json::record<NeedsWants>(
      "NeedsWants", required("months", &NeedsWants::months),
      required("needsCents", &NeedsWants::needs_cents),
      required("wantsCents", &NeedsWants::wants_cents), required("rows", &NeedsWants::rows));
}

}  // namespace fin_app
