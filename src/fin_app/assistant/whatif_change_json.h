/*
 * Maps the what-if change and its reply to and from JSON. A change becomes an object whose "kind"
 * member names the alternative, with that alternative's fields beside it. A reply becomes a plain
 * object that holds a list of such changes, so its declaration builds on the first.
 */
#pragma once

// The JSON forms of the what-if change and the what-if reply, one declaration each. Include this
// only where these records are read or written as JSON (it brings in the record layer).

#include "fin_app/assistant/whatif_change.h"
#include "fin_json/record.h"
#include "fin_plan/plan_json.h"

namespace fin_app {

// The order of the fields is part of the format: they are written in this order, and the array
// form matches them by position, so ["retireAt",0,62] reads as person 0, age 62. Swapping two
// declarations changes both.
inline auto json_tagged(fin_json::Tag<Change>) {
  using namespace fin_json::fields;
  using fin_json::UsizeCodec;
  using K = ChangeKinds;
  // Each alternative has two names: the first is the "kind" value in the JSON, the second appears
  // in messages such as "struct variant Change::RetireAt". UsizeCodec makes a person an unsigned
  // index, so -1 is refused as "expected usize".
  return fin_json::tagged<Change>(
      "Change", "kind",
      fin_json::variant<K::SetPick>("setPick", "SetPick", required("key", &K::SetPick::key),
                                    required("label", &K::SetPick::label)),
      fin_json::variant<K::RetireAt>("retireAt", "RetireAt",
                                     required<UsizeCodec>("person", &K::RetireAt::person),
                                     required("age", &K::RetireAt::age)),
      fin_json::variant<K::Spending>("spending", "Spending",
                                     required("cents", &K::Spending::cents)),
      fin_json::variant<K::MoveTo>("moveTo", "MoveTo", required("state", &K::MoveTo::state)),
      fin_json::variant<K::OneTime>("oneTime", "OneTime", required("label", &K::OneTime::label),
                                    required<UsizeCodec>("person", &K::OneTime::person),
                                    required("cents", &K::OneTime::cents),
                                    required("year", &K::OneTime::year)),
      fin_json::variant<K::Raise>("raise", "Raise",
                                  required<UsizeCodec>("person", &K::Raise::person),
                                  required("bp", &K::Raise::bp)),
      fin_json::variant<K::PlannedCost>(
          "plannedCost", "PlannedCost", required("label", &K::PlannedCost::label),
          required("cents", &K::PlannedCost::cents), required("year", &K::PlannedCost::year)),
      fin_json::variant<K::SetBalance>("setBalance", "SetBalance",
                                       required("account", &K::SetBalance::account),
                                       required("cents", &K::SetBalance::cents)),
      fin_json::variant<K::SpendingRule>("spendingRule", "SpendingRule",
                                         required("rule", &K::SpendingRule::rule)),
      fin_json::variant<K::WithdrawalOrder>("withdrawalOrder", "WithdrawalOrder",
                                            required("order", &K::WithdrawalOrder::order)),
      fin_json::variant<K::Income>("income", "Income", required("label", &K::Income::label),
                                   required<UsizeCodec>("person", &K::Income::person),
                                   required("cents", &K::Income::cents),
                                   required("incomeKind", &K::Income::income_kind),
                                   // missing, null or left off the array: no start year
                                   optional("startYear", &K::Income::start_year)));
}

// The first four members must be present when a reply is read, even if the lists are empty.
inline auto json_record(fin_json::Tag<WhatIfResult>) {
  using namespace fin_json::fields;
  using R = WhatIfResult;
  // A reply without plan runs still writes "before" and "after", as null, so the written object
  // has the same six members either way.
  return fin_json::record<R>("WhatIfResult", required("understood", &R::understood),
                             required("message", &R::message), required("changes", &R::changes),
                             required("descriptions", &R::descriptions),
                             optional("before", &R::before), optional("after", &R::after));
}

}  // namespace fin_app
