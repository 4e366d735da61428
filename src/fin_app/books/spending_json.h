#pragma once

// The JSON forms of the recurring payees and the spending pace, as the commands reply them and
// the assistant tools put them into their values. Include this only where they are written.

#include "fin_app/books/pace.h"
#include "fin_app/books/recurring.h"
#include "fin_json/record.h"

namespace fin_app {

// category is left out when the payee has none.
inline auto json_record(fin_json::Tag<RecurringPayee>) {
  using namespace fin_json::fields;
  return fin_json::record<RecurringPayee>(
      "RecurringPayee", required("payee", &RecurringPayee::payee),
      required("cadence", &RecurringPayee::cadence),
      required("typicalCents", &RecurringPayee::typical_cents),
      required("timesSeen", &RecurringPayee::times_seen),
      required("lastSeen", &RecurringPayee::last_seen),
      required("nextExpected", &RecurringPayee::next_expected),
      required("yearlyCents", &RecurringPayee::yearly_cents),
      required("side", &RecurringPayee::side),
      optional("category", &RecurringPayee::category).skip_if_empty());
}

inline auto json_record(fin_json::Tag<SpendingPace>) {
  using namespace fin_json::fields;
  return fin_json::record<SpendingPace>("SpendingPace",
                                        required("thisMonth", &SpendingPace::this_month),
                                        required("lastMonth", &SpendingPace::last_month),
                                        required("thisDays", &SpendingPace::this_days),
                                        required("lastDays", &SpendingPace::last_days),
                                        required("thisTotal", &SpendingPace::this_total),
                                        required("lastSameDay", &SpendingPace::last_same_day),
                                        required("lastTotal", &SpendingPace::last_total));
}

}  // namespace fin_app
