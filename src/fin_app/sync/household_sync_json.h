/*
 * Gives each membership record and reply its JSON form: a list of field names and the members they
 * fill, found through an overload of json_record for the type's Tag. Reading and writing share the
 * list, so renaming a required field changes both, and records already stored under the old name
 * are then refused. The order of the fields matters too, because a record can also be read from an
 * array, where each value is matched to a field by its place.
 */
#pragma once

// The JSON forms of the membership record and the membership replies. Include this only where
// they are read or written.

#include "fin_app/sync/household_sync.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<Secrets>) {
  using namespace fin_json::fields;
  return fin_json::record<Secrets>(
      "Secrets", required("household", &Secrets::household), required("key", &Secrets::key),
      required("signer", &Secrets::signer), required("partners", &Secrets::partners),
      required("folder", &Secrets::folder));
}

inline auto json_record(fin_json::Tag<LastSync>) {
  using namespace fin_json::fields;
  // Only the first four fields must be there: missing problems read as an empty list and a missing
  // or null error as none, so [5,1,2,3] is a whole record.
  return fin_json::record<LastSync>(
      "LastSync", required("atMs", &LastSync::at_ms), required("sent", &LastSync::sent),
      required("received", &LastSync::received), required("conflicts", &LastSync::conflicts),
      defaulted("problems", &LastSync::problems), optional("error", &LastSync::error));
}

inline auto json_record(fin_json::Tag<HouseholdInvite>) {
  using namespace fin_json::fields;
  return fin_json::record<HouseholdInvite>("HouseholdInvite",
                                           required("code", &HouseholdInvite::code),
                                           required("folder", &HouseholdInvite::folder));
}

inline auto json_record(fin_json::Tag<HouseholdJoined>) {
  using namespace fin_json::fields;
  return fin_json::record<HouseholdJoined>("HouseholdJoined",
                                           required("phrase", &HouseholdJoined::phrase));
}

inline auto json_record(fin_json::Tag<PendingPartner>) {
  using namespace fin_json::fields;
  return fin_json::record<PendingPartner>("PendingPartner",
                                          required("device", &PendingPartner::device),
                                          required("phrase", &PendingPartner::phrase));
}

inline auto json_record(fin_json::Tag<HouseholdStatus>) {
  using namespace fin_json::fields;
  // removed is left out of the text when there is none, while the other optional fields are
  // written as null.
  return fin_json::record<HouseholdStatus>(
      "HouseholdStatus", required("paired", &HouseholdStatus::paired),
      optional("folder", &HouseholdStatus::folder),
      required("partners", &HouseholdStatus::partners),
      required("partnersGone", &HouseholdStatus::partners_gone),
      optional("phrase", &HouseholdStatus::phrase), optional("last", &HouseholdStatus::last),
      optional("removed", &HouseholdStatus::removed).skip_if_empty());
}

}  // namespace fin_app
