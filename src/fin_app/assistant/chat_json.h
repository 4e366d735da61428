/*
 * Ties each struct's members to their JSON keys, found through the Tag argument. All keys are
 * required, and amounts travel as whole cents under lowCents, likelyCents and highCents, unlike
 * the model's own reply, which gives dollars under low, likely and high.
 */
#pragma once

// JSON forms of the model's category suggestions and value estimates.

#include "fin_app/assistant/chat.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<CategorySuggestion>) {
  using namespace fin_json::fields;
  using S = CategorySuggestion;
  return fin_json::record<S>("CategorySuggestion", required("id", &S::id),
                             required("payee", &S::payee), required("category", &S::category));
}

inline auto json_record(fin_json::Tag<ValueEstimate>) {
  using namespace fin_json::fields;
  using E = ValueEstimate;
  return fin_json::record<E>("ValueEstimate", required("lowCents", &E::low_cents),
                             required("likelyCents", &E::likely_cents),
                             required("highCents", &E::high_cents), required("basis", &E::basis));
}

}  // namespace fin_app
