/*
 * Maps each sync record's JSON keys to its members, so one declaration serves both reading and
 * writing. The functions sit in the records' own namespace, where a lookup through the tag's type
 * argument finds them. Keys are written in the order listed and the array form is read in that
 * order, so moving one changes the wire format.
 */
#pragma once

// The JSON declarations of the sync records on the JSON layer's record facility. Include only
// where the records are read or written.

#include "fin_json/record.h"
#include "fin_sync/records.h"

namespace fin_sync {

inline auto json_record(fin_json::Tag<Hlc>) {
  using namespace fin_json::fields;
  return fin_json::record<Hlc>("Hlc", required("ms", &Hlc::ms), required("n", &Hlc::n),
                               required("dev", &Hlc::dev));
}

inline auto json_record(fin_json::Tag<Clock>) {
  using namespace fin_json::fields;
  return fin_json::record<Clock>("Clock", required("last", &Clock::last));
}

// The texts follow the order of OpKind's enumerators, set then delete_; reordering one list alone
// would swap the two kinds on the wire.
inline auto json_enum(fin_json::Tag<OpKind>) {
  return fin_json::enum_texts("set", "delete");
}

// A text may leave out field and value, which then stay empty and null, yet both are written even
// for a delete. A base of none is not written.
inline auto json_record(fin_json::Tag<Op>) {
  using namespace fin_json::fields;
  return fin_json::record<Op>("Op", required("schema", &Op::schema), required("table", &Op::table),
                              required("gid", &Op::gid), required("kind", &Op::kind),
                              defaulted("field", &Op::field), defaulted("value", &Op::value),
                              required("at", &Op::at), optional("base", &Op::base).skip_if_empty());
}

// An absent read, skipped or setting_parts keeps its member's default. The last two are unwritten
// when zero, while an empty read is still written as {}.
inline auto json_record(fin_json::Tag<Batch>) {
  using namespace fin_json::fields;
  return fin_json::record<Batch>("Batch", required("schema", &Batch::schema),
                                 required("household", &Batch::household),
                                 required("device", &Batch::device), required("seq", &Batch::seq),
                                 required("ops", &Batch::ops), defaulted("read", &Batch::read),
                                 defaulted("skipped", &Batch::skipped).skip_if_empty(),
                                 defaulted("setting_parts", &Batch::setting_parts).skip_if_empty());
}

inline auto json_record(fin_json::Tag<Invite>) {
  using namespace fin_json::fields;
  return fin_json::record<Invite>(
      "Invite", required("household", &Invite::household), required("key", &Invite::key),
      required("device", &Invite::device), required("device_key", &Invite::device_key),
      required("made", &Invite::made));
}

inline auto json_record(fin_json::Tag<Join>) {
  using namespace fin_json::fields;
  return fin_json::record<Join>("Join", required("household", &Join::household),
                                required("device", &Join::device),
                                required("device_key", &Join::device_key));
}

}  // namespace fin_sync
