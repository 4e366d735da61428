#pragma once

// What every stage of taking in a partner batch works with: who wrote the batch and what it had
// seen, how a failure stops it, and the rows and fields it touched, kept as bits so that a
// snapshot's million lines cost no allocation each. The stages above weigh and write what these
// name; nothing here reads the store.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fin_db/outbox.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"
#include "fin_sync/records.h"

namespace fin_app {

struct SyncApplyReport;

// Why applying a batch stopped: the text, and whether a partner row the store refused (while
// rows were written or refunds and transfers matched) stopped it.
struct SyncApplyFailure {
  std::string text;
  bool row_refused = false;
};

// What the writer of a batch being applied had seen of the values kept here, for its changes
// that carry no base (a snapshot's).
enum class SnapshotSight : std::uint8_t {
  none,         // a change file: a change of its writer's own without base had seen nothing
  all_but_own,  // a snapshot whose writer had not read every file of this computer's: it saw
                // what other computers wrote, maybe not what this one wrote
  all,          // a snapshot whose writer had read every file of this computer's
};

// Who wrote a batch being applied (empty when not known) and what it had seen: `read_own`, the
// highest change file of this computer's its writer had applied (none when not known).
struct BatchSource {
  std::string_view device;
  SnapshotSight sight = SnapshotSight::none;
  std::optional<std::uint64_t> read_own;
  // Set by a pass that takes in many batches: refunds and transfers are matched again once,
  // after its last batch, over everything it wrote (App::follow_up_partner_batches), rather than
  // after each batch over the window of what all the batches before wrote. The batch notes that
  // the match is due, together with its rows.
  bool follow_up_later = false;
  // Whether the batch sends the shared settings in parts (fin_sync::Batch::setting_parts): then
  // its parts decide, and its fields of the form an earlier version reads are passed over.
  bool setting_parts = false;
};

// A partner's changes as a snapshot read in parts hands them on: the stream runs the read, giving
// each change to the sink as soon as it is read; the sink's failure stops it and is its failure.
using ChangeSink = std::function<std::expected<void, std::string>(fin_sync::Op&& op)>;
using ChangeStream = std::function<std::expected<void, std::string>(const ChangeSink& sink)>;

}  // namespace fin_app

namespace fin_app::sync {

// Whether this process's computers take in partner batches as the earlier version did (see
// testing::set_as_earlier_version).
[[nodiscard]] bool as_earlier_version();

}  // namespace fin_app::sync

namespace fin_app::testing {

// Has the computers of this process take in partner batches as the version before this one did
// (false, as usual): a statement line of either id is made as it comes, beside its twin; a late
// mark of the partner's masks nothing this computer holds; and what a store kept by that version
// needs once waits. Tests stand a computer of a household for that version with it, around its
// passes.
void set_as_earlier_version(bool earlier);

}  // namespace fin_app::testing

namespace fin_app::take_in {

using fin_db::sync_apply::KeptRow;
using fin_sync::Hlc;
using fin_sync::Op;
using fin_sync::OpKind;

// The tables a partner's change may name, in the order their rows are written: accounts before
// the lines that need them, lines before the documents that point at them.
[[nodiscard]] std::optional<int> table_order(std::string_view table);

// The synced fields of a table, whose places give a touched row's bits; none for a table of no
// such list.
[[nodiscard]] std::span<const std::string_view> field_list(std::string_view table);

// The fields a batch touched of one row: those of its table's synced list as the bits the outbox
// gives them, any other (a setting's) by name. A big import's every line is touched a dozen times,
// and a set of names cost an allocation for each of them.
struct TouchedFields {
  std::int64_t bits = 0;
  std::set<std::string> others;

  void insert(std::string_view table, std::string_view field) {
    if (const auto bit = fin_db::outbox::field_bit(table, field)) {
      bits |= *bit;
    } else {
      others.emplace(field);
    }
  }
};

[[nodiscard]] std::set<std::string> fields_of_bits(std::string_view table, std::int64_t bits);

// The fields by name, as write_row weighs them.
[[nodiscard]] std::set<std::string> names_of(std::string_view table, const TouchedFields& touched);

using RowKey = std::tuple<int, std::string, std::string>;

// The rows a batch touched, in the order they are written.
struct TouchedRows {
  using Rows = std::map<RowKey, TouchedFields, std::less<>>;
  TouchedRows() = default;
  TouchedRows(const TouchedRows&) = delete;  // `last` points into its own rows
  TouchedRows& operator=(const TouchedRows&) = delete;
  Rows rows;
  // The row noted last: a row's changes mostly come one after another.
  Rows::iterator last = rows.end();
};

// The fields noted of the change's row, which is noted as touched; its key is made only the
// first time (a snapshot's rows are touched a dozen times each).
inline TouchedFields& touched_fields(TouchedRows& touched, int order, const fin_sync::Op& op) {
  if (touched.last != touched.rows.end()) {
    const auto& [last_order, last_table, last_gid] = touched.last->first;
    if (last_order == order && last_gid == op.gid && last_table == op.table) {
      return touched.last->second;
    }
  }
  const std::tuple<int, std::string_view, std::string_view> key{order, op.table, op.gid};
  touched.last = touched.rows.find(key);
  if (touched.last == touched.rows.end()) {
    touched.last = touched.rows.try_emplace(RowKey{order, op.table, op.gid}).first;
  }
  return touched.last->second;
}

[[nodiscard]] std::unexpected<SyncApplyFailure> store_failure(std::string text);

// The value as it reads back from the text it is stored as. A flag, a whole number and a text
// of good UTF-8 are written as they are, and are not read again (a snapshot stores a dozen
// values for each of a million lines); any other value is.
[[nodiscard]] fin_json::Value as_stored(const fin_json::Value& value, std::string_view text);

[[nodiscard]] fin_db::FieldValues values_of(const KeptRow& row);

// Whether the kept fields outlive the delete stamp: the latest readable stamp among them is
// later (a delete wins a tie).
[[nodiscard]] bool kept_alive(const KeptRow& row);

[[nodiscard]] bool truthy(const fin_json::Value& value);

void note_changed(SyncApplyReport& report, const std::string& key);

// The fields of a row in the order they are written: a line's mark last, so that each of its
// other fields is weighed against the mark the line had before this batch. A partner that
// makes its own line private sends the placeholders with the mark, and they land here.
[[nodiscard]] std::vector<std::string_view> in_write_order(std::vector<std::string_view> fields);

}  // namespace fin_app::take_in
