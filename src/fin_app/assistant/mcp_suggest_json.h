#pragma once

// The JSON forms of the proposal records, one declaration each: the stored text, the value the
// assistants see and the page's replies. Include this only where these records are read or
// written as JSON (it brings in the record layer).

#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/plan/goals.h"
#include "fin_json/record.h"

namespace fin_app::mcp_suggest {

inline auto json_enum(fin_json::Tag<ProposalStatus>) {
  return fin_json::enum_texts("pending", "approved", "declined", "failed");
}

inline auto json_tagged(fin_json::Tag<ProposedChange>) {
  using namespace fin_json::fields;
  using K = ProposedChangeKinds;
  return fin_json::tagged<ProposedChange>(
      "ProposedChange", "kind",
      fin_json::variant<K::Category>("category", "Category",
                                     required("txnId", &K::Category::txn_id),
                                     required("category", &K::Category::category),
                                     required("remember", &K::Category::remember)),
      fin_json::variant<K::Note>("note", "Note", required("txnId", &K::Note::txn_id),
                                 required("note", &K::Note::note),
                                 required("tags", &K::Note::tags)),
      fin_json::variant<K::Goal>("goal", "Goal", required("goal", &K::Goal::goal)),
      fin_json::variant<K::Budget>("budget", "Budget", required("category", &K::Budget::category),
                                   required("monthlyCents", &K::Budget::monthly_cents)),
      fin_json::variant<K::Scenario>("scenario", "Scenario", required("name", &K::Scenario::name),
                                     required("question", &K::Scenario::question)),
      fin_json::variant<K::CancelMark>("cancelMark", "CancelMark",
                                       required("payee", &K::CancelMark::payee),
                                       required("on", &K::CancelMark::on)),
      fin_json::variant<K::Rule>("rule", "Rule", required("txnId", &K::Rule::txn_id),
                                 required("category", &K::Rule::category)),
      fin_json::variant<K::Split>("split", "Split", required("txnId", &K::Split::txn_id),
                                  required("parts", &K::Split::parts)));
}

// The array form holds seven or eight values: "result" must stand in it (null for none), a
// missing "batch" is none. "batch" is left out of the written forms when none.
inline auto json_record(fin_json::Tag<Proposal>) {
  using namespace fin_json::fields;
  using P = Proposal;
  return fin_json::record<P>("Proposal", required("id", &P::id), required("at", &P::at),
                             required("change", &P::change), required("summary", &P::summary),
                             required("reason", &P::reason), required("status", &P::status),
                             optional_held("result", &P::result),
                             optional("batch", &P::batch).skip_if_empty());
}

inline auto json_record(fin_json::Tag<LogEntry>) {
  using namespace fin_json::fields;
  return fin_json::record<LogEntry>("LogEntry", required("at", &LogEntry::at),
                                    required("tool", &LogEntry::tool),
                                    required("ok", &LogEntry::ok));
}

inline auto json_record(fin_json::Tag<AssistantAccess>) {
  using namespace fin_json::fields;
  using A = AssistantAccess;
  return fin_json::record<A>("AssistantAccess", required("enabled", &A::enabled),
                             required("log", &A::log), required("suggest", &A::suggest),
                             required("proposals", &A::proposals));
}

}  // namespace fin_app::mcp_suggest
