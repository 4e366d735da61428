#pragma once

// One household-sync pass through the folder: what it sends, reads, takes in and follows up
// (App::sync_round, App::household_sync_now in sync.cpp). Nothing of the folder calls it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// TEMPORARY-INCLUDES
#include "fin_app/sync/sync_change_check.h"
#include "fin_app/sync/sync_clock.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_send.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_sync/records.h"

namespace fin_app {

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

class App;

// A partner's changes as a snapshot read in parts hands them on: the stream runs the read, giving
// each change to the sink as soon as it is read; the sink's failure stops it and is its failure.
using ChangeSink = std::function<std::expected<void, std::string>(fin_sync::Op&& op)>;
using ChangeStream = std::function<std::expected<void, std::string>(const ChangeSink& sink)>;

// A partner's snapshot applied as App::apply_partner_batch applies a batch, inside the caller's
// transaction, with what it holds never in memory whole: its changes are decided a chunk of
// rows at a time as they come, what they touched is noted in the store, and the rows are then
// written in the order a whole batch writes them; the steps of the whole batch (the rows still
// waiting, the settings weighed again, refunds and transfers, the clock) run once at the end.
// The end state is the one applying the same changes whole gives.
[[nodiscard]] std::expected<SyncApplyReport, SyncApplyFailure> apply_snapshot_steps(
    App& app, const ChangeStream& changes, std::uint64_t now, const BatchSource& source);

namespace testing {
// The changes a chunk of a snapshot holds at least and the rows written at a time (0 puts the
// usual sizes back), so that a small snapshot is applied in many chunks.
void set_snapshot_chunks(std::size_t changes, std::size_t rows);
// Whether a row written in many fields leaves out those it holds already (true, as usual); false
// writes every field, as the reference for it.
void set_leave_held_fields(bool leave);
// Whether the new lines of a batch or a snapshot are made together where the store lets them
// (true, as usual); false makes each one by itself, as the reference for it.
void set_new_lines_at_once(bool at_once);
}  // namespace testing

// Whether a batch that rewrote these settings changes what the categorising rules are.
[[nodiscard]] bool touches_rule_settings(const std::vector<std::string>& settings_changed);

// Called by a pass between the files it writes and reads, for a caller that holds the App's lock
// to let it go for a moment and take it again, so that the window answers while a long pass
// runs; the pass reads anew what another command may have changed meanwhile. False stops the
// pass there: what it did stays, and the rest waits for the next pass.
using BetweenFiles = std::function<bool()>;

}  // namespace fin_app
