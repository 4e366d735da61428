#pragma once

// A partner's snapshot taken in a chunk of rows at a time, as it is read: each chunk is decided
// as a whole batch decides its changes, what it touched is noted in the store's temporary tables
// rather than held in memory, and the rows are then written in the order a whole batch writes
// them, so that the end state is the one taking in the same changes whole gives.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_reports.h"

namespace fin_app {

class App;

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
}  // namespace testing

}  // namespace fin_app
