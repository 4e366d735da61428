/*
 * Gives the plan records their JSON shape. Each json_record overload takes an empty fin_json::Tag
 * of one record type and returns a table that pairs JSON names with member pointers, so no parsing
 * or writing code is needed here. Calls such as json_to_text find the overload through the record
 * type's namespace, which is why these functions sit in fin_app beside the records. The quoted
 * names are the format that readers depend on: a C++ member can be renamed freely, but changing a
 * quoted name changes the JSON.
 */
#pragma once

// JSON forms of the plan check, refinement, suggestion and explanation records.

#include "fin_app/plan/explain.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/plan/plan_check.h"
#include "fin_app/plan/refine.h"
#include "fin_app/plan/suggest.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<PlanGap>) {
  using namespace fin_json::fields;
  using G = PlanGap;
  // An absent field is left out of the text altogether, not written with an empty value. A finding
  // that names no form field therefore has no "field" entry between "page" and "weight".
  return fin_json::record<G>("PlanGap", required("key", &G::key), required("title", &G::title),
                             required("detail", &G::detail), required("page", &G::page),
                             optional("field", &G::field).skip_if_empty(),
                             required("weight", &G::weight));
}

inline auto json_record(fin_json::Tag<PlanCheck>) {
  using namespace fin_json::fields;
  using C = PlanCheck;
  // The findings inside "gaps" are written through the PlanGap record above. "looksGood" shows
  // that the JSON name and the member name, looks_good, may differ.
  return fin_json::record<C>("PlanCheck", required("complete", &C::complete),
                             required("gaps", &C::gaps), required("looksGood", &C::looks_good),
                             required("summary", &C::summary));
}

inline auto json_record(fin_json::Tag<AssumptionItem>) {
  using namespace fin_json::fields;
  using I = AssumptionItem;
  // "pickKey" follows the same rule as a finding's "field": it appears when there is something to
  // say and is skipped when empty. The other six entries are required.
  return fin_json::record<I>("AssumptionItem", required("key", &I::key), required("area", &I::area),
                             required("label", &I::label), required("value", &I::value),
                             required("why", &I::why), required("status", &I::status),
                             optional("pickKey", &I::pick_key).skip_if_empty());
}

inline auto json_record(fin_json::Tag<RefinePlan>) {
  using namespace fin_json::fields;
  using R = RefinePlan;
  return fin_json::record<R>("RefinePlan", required("example", &R::example),
                             required("items", &R::items), required("toReview", &R::to_review));
}

inline auto json_record(fin_json::Tag<AssumptionSuggestion>) {
  using namespace fin_json::fields;
  using S = AssumptionSuggestion;
  return fin_json::record<S>("AssumptionSuggestion", required("key", &S::key),
                             required("label", &S::label), required("reason", &S::reason),
                             required("source", &S::source));
}

inline auto json_record(fin_json::Tag<PlanSummary>) {
  using namespace fin_json::fields;
  using P = PlanSummary;
  // retireAge is optional but carries no skip_if_empty, unlike pickKey above, so the two kinds of
  // optional entry are not interchangeable. The remaining entries are required.
  return fin_json::record<P>(
      "PlanSummary", required("sentence", &P::sentence), required("tone", &P::tone),
      required("successRate", &P::success_rate), required("horizonAge", &P::horizon_age),
      required("monthlySpendingCents", &P::monthly_spending_cents),
      optional("retireAge", &P::retire_age), required("example", &P::example));
}

inline auto json_record(fin_json::Tag<Compare>) {
  using namespace fin_json::fields;
  return fin_json::record<Compare>("Compare", required("beforeRate", &Compare::before_rate),
                                   required("afterRate", &Compare::after_rate),
                                   required("change", &Compare::change));
}

inline auto json_record(fin_json::Tag<ExplainFacts>) {
  using namespace fin_json::fields;
  using F = ExplainFacts;
  // Just the success rate must be there; facts can be given without a depletion year, ages or a
  // comparison. The comparison, when there is one, has the Compare shape above.
  return fin_json::record<F>(
      "ExplainFacts", required("successRate", &F::success_rate),
      optional("depletedYear", &F::depleted_year), optional("retireAge", &F::retire_age),
      optional("horizonAge", &F::horizon_age), optional("compare", &F::compare));
}

inline auto json_record(fin_json::Tag<Explanation>) {
  using namespace fin_json::fields;
  return fin_json::record<Explanation>("Explanation", required("text", &Explanation::text),
                                       required("source", &Explanation::source));
}

inline auto json_record(fin_json::Tag<LabeledCents>) {
  using namespace fin_json::fields;
  return fin_json::record<LabeledCents>("LabeledCents", required("label", &LabeledCents::label),
                                        required("cents", &LabeledCents::cents));
}

inline auto json_record(fin_json::Tag<AskAnswer>) {
  using namespace fin_json::fields;
  using A = AskAnswer;
  return fin_json::record<A>("AskAnswer", required("understood", &A::understood),
                             required("text", &A::text), required("facts", &A::facts),
                             required("behind", &A::behind));
}

}  // namespace fin_app
