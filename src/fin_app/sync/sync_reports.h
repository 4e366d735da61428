#pragma once

// What taking in partner batches comes to: the outcome of one batch, and of a whole pass, as a
// pass's caller reads them and the command replies them (sync_reports_json.h).

#include <cstdint>
#include <string>
#include <vector>

namespace fin_json {
class Writer;
}  // namespace fin_json

namespace fin_app {

// The outcome of applying one partner batch, or the sum over a pass.
struct SyncApplyReport {
  std::uint64_t applied = 0;    // partner changes whose stamp won
  std::uint64_t ignored = 0;    // not newer, or of a table or setting that is not exchanged
  std::uint64_t conflicts = 0;  // conflicts recorded
  std::uint64_t too_new = 0;    // of a newer record version, not applied
  std::uint64_t waiting = 0;    // partner rows that can't be created yet (latest batch's count)
  std::vector<std::string> settings_changed;  // first-seen order, no repeats
  // Partner changes refused one by one and counted as ignored: what each was and why, in words
  // ("a line's side "weekly"", "txn.cents of {gid}: {why}"); a pass names them in its problems,
  // with their files.
  std::vector<std::string> refused;
  // What of the partner's changes this computer did not keep, or what the partner did to what
  // is this computer's, in words a person reads among the pass's problems.
  std::vector<std::string> notices;

  // Adds one batch's report to this total: counts add up, waiting takes the batch's count, the
  // lists of words follow one another.
  void add(const SyncApplyReport& one);

  void write_json(fin_json::Writer& writer) const;
  bool operator==(const SyncApplyReport&) const = default;
};

// The outcome of one pass.
struct SyncRunReport {
  std::uint64_t sent = 0;        // changes in the file this pass wrote
  std::uint64_t files_read = 0;  // partner change files and snapshots applied
  SyncApplyReport merge;
  std::vector<std::string> problems;  // in the order met; none fails the pass

  void write_json(fin_json::Writer& writer) const;
  bool operator==(const SyncRunReport&) const = default;
};

}  // namespace fin_app
