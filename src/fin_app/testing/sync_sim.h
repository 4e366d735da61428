#pragma once

// A seeded two-computer household for tests: each computer an App over its own store with its
// own fake clock, each with its own copy of the household folder, and between the copies a
// drive that delivers late, out of order, cut short before whole, with conflict copies, stray
// temporary files and removals that arrive late. Forged files are slipped in on the way.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"

namespace fin_app::testing {

// One computer of the household.
struct SimDevice {
  std::string id;
  std::unique_ptr<App> app;
  SyncKeys keys;  // keys.folder is this computer's copy of the household folder
  std::int64_t skew_ms = 0;
};

// The two computers of one trace, paired, each over a fresh store under `scratch`, with the
// device ids a1a1a1a1a1a1a1a1 and b2b2b2b2b2b2b2b2 unless others are given.
struct SimHousehold {
  SimDevice a;
  SimDevice b;
};
[[nodiscard]] SimHousehold make_household(const std::filesystem::path& scratch);
[[nodiscard]] SimHousehold make_household(const std::filesystem::path& scratch,
                                          std::string_view id_a, std::string_view id_b);

// The same two computers paired as their users pair them: the first starts a household in a
// shared folder, the second joins with the code, the first accepts it; each then works on its own
// copy of the folder with the keys the pairing gave it.
[[nodiscard]] std::expected<SimHousehold, std::string> make_paired_household(
    const std::filesystem::path& scratch);

// Every file of each computer's own folder copied into the other's copy of the household folder,
// as the folder's sharing would.
void exchange_files(const SimHousehold& home);

// One change file a pass wrote, as it lay in its computer's folder.
struct SimBatch {
  std::string device;
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
  SyncKeys keys;  // the household's keys as the writer had them then
};

// The outcome of one trace; failure is empty when every check at the end held, else it names
// the seeds and the first check that failed.
struct SimOutcome {
  struct Device {
    std::string id;
    SyncKeys keys;
  };
  std::string failure;
  std::uint64_t forged = 0;   // forged files slipped in
  std::uint64_t refused = 0;  // of those, the ones a pass refused with their problem line
  std::uint64_t rounds = 0;
  std::uint64_t not_kept = 0;  // lines saying what of a partner's changes wasn't kept
  // What the partner tried on what is private to the other, as an earlier version would: marks
  // it cleared, lines restored from a trash, lines written into an account it sees as a balance
  // only; statements imported on both computers; notes checked to stay on their computer.
  std::uint64_t marks_cleared = 0;
  std::uint64_t restores = 0;
  std::uint64_t balance_writes = 0;
  std::uint64_t statements_twice = 0;
  std::uint64_t private_notes = 0;
  // Sharing that changes while both use it: an account made private, or shared as its balance
  // only, and shared again, with the partner's edits of its lines (a note, a category, split
  // parts, a delete, a line typed into it) crossing the change; a line marked private after the
  // partner's computer received it; the partner's backup, made while it held a masked line,
  // restored; a smart rule limited to an account run on both computers; a shared smart rule on
  // both imports of one statement, a line of it filed again by hand.
  std::uint64_t reshared_private = 0;
  std::uint64_t reshared_balance = 0;
  std::uint64_t crossing_edits = 0;
  std::uint64_t late_marks = 0;
  std::uint64_t backup_restores = 0;
  std::uint64_t account_rules = 0;
  std::uint64_t rules_on_both_imports = 0;
  std::uint64_t category_renames = 0;  // a category renamed on either computer between passes
  // One statement imported on both computers, one of them giving its lines the earlier
  // version's ids (and maybe taking in that pass as that version did).
  std::uint64_t earlier_statements = 0;
  // The books and shared settings of both computers at the end, without ids and gids.
  std::string state;
  double pass_seconds = 0;  // all passes together
  std::uint64_t passes = 0;
  std::vector<SimBatch> batches;
  Device a;
  Device b;
  std::vector<Device> left;       // computers of the trace that left the household
  std::vector<std::string> lost;  // change files deleted from the folder, "device/number"
  std::uint64_t moves = 0;        // both computers moved to another household together
  std::uint64_t removals = 0;     // a removed b, which passed on until it joined again
};

// Runs the workload of `workload_seed` over the drive of `drive_seed` to quiescence and checks
// the household converged. `scratch` must be an empty folder of the trace's own. The device ids
// come from the workload seed, and so do a partner leaving and coming back as a new computer, a
// change file deleted from the folder, both computers moving to another household together and
// a partner removed that passes on, in some traces; so a trace runs again from its seeds.
[[nodiscard]] SimOutcome run_sync_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                                        const std::filesystem::path& scratch);

// The same with sharing that changes while both use it: an account made private or shared as
// its balance only and shared again with the partner's edits crossing the change, a line marked
// private after the partner received it, the partner's backup restored, a smart rule limited to
// an account, a shared smart rule on both imports of one statement; and the checks of what each
// must leave.
[[nodiscard]] SimOutcome run_sharing_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                                           const std::filesystem::path& scratch);

// The same over a household paired for real (make_paired_household).
[[nodiscard]] SimOutcome run_paired_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                                          const std::filesystem::path& scratch);

// The same with a workload whose edits don't hang on what the drive delivered (both computers
// start from the same books and edit only those and their own rows; no deletes, no sharing
// changes, no leaving), so that one workload seed under any drive seed ends in the same state.
[[nodiscard]] SimOutcome run_steady_trace(std::uint64_t workload_seed, std::uint64_t drive_seed,
                                          const std::filesystem::path& scratch);

// Seconds to open and seal again every change file of the outcome, alone; negative when one
// does not open.
[[nodiscard]] double seal_and_open_alone(const SimOutcome& outcome);

}  // namespace fin_app::testing
