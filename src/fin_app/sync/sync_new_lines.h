#pragma once

// The new lines of a batch or a snapshot, made together rather than one by one (the store's
// insert triggers cost more than the rest of making a line), then made one with their twins here;
// and which of a batch's changes are decided at all.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_setting_in.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_sync {
struct Clock;
}  // namespace fin_sync

namespace fin_app {
class App;
struct SyncApplyReport;
}  // namespace fin_app

namespace fin_app::take_in {

class BatchKept;
struct AfterRows;
struct LineMark;

// Whether the new lines of a batch or a snapshot are made together (see NewLines).
extern bool new_lines_at_once;

// The new lines of a page of a snapshot's rows, made together (make_remote_lines): a line that
// write_row would make from its values waits here, and the lines waiting are made before any
// other row is written, in their order, then given their other fields as write_row gives them.
// A snapshot brings a book's every line, and the store's insert triggers, run for each one,
// cost more than the rest of making it.
class NewLines {
 public:
  NewLines(const App& app, std::string_view own_id) : app_(app), own_id_(own_id) {}

  // Takes the line when write_row would make it from its kept values; false leaves the row to
  // write_row (it is not a line, or is here, or can't be made yet, or needs a word to its owner).
  // `mark`: the line's mark as the batch weighed it before writing any row, which knows whether
  // the line was here then; none where the batch did not weigh it.
  std::expected<bool, std::string> take(const std::string& gid, const KeptRow& kept,
                                        AfterRows& after, const LineMark* mark = nullptr);

  std::expected<void, std::string> make(SyncApplyReport& report, AfterRows& after);

  // Enough lines taken to make them now: what waits is held in memory whole.
  [[nodiscard]] bool full() const { return lines_.size() >= kAtMost; }

 private:
  static constexpr std::size_t kAtMost = 2'048;
  struct Waiting {
    fin_db::FieldValues values;
    bool resend = false;         // made past the partner's delete or withdrawal (see write_row)
    bool partners_mark = false;  // private by a mark another computer set
  };
  const App& app_;
  std::string_view own_id_;
  std::unordered_map<std::string, std::int64_t> accounts_;  // the id here of an account's gid
  std::optional<bool> trash_empty_;  // read once: most batches meet an empty trash
  std::vector<fin_db::sync_apply::RemoteLine> lines_;
  std::vector<Waiting> waiting_;
  std::vector<std::pair<std::int64_t, std::int64_t>> filed_;  // a line's id and its category's
  std::vector<bool> filed_at_;  // which of lines_ were given their category at once
};

// Whether a partner's change is decided at all (its table's order when it is): one of a later
// schema, of a table this version doesn't keep, or a setting that doesn't travel is only
// counted, and one that can't be kept whatever its stamp (sync::change_refusal) is refused. The
// clock sees every change of a known table; a setting weighed by rows has what was exchanged of it
// read first.
[[nodiscard]] std::expected<std::optional<int>, std::string> admitted(
    const fin_db::DbConnection& db, const Op& op, std::uint64_t now, fin_sync::Clock& clock,
    ExchangedBefore& exchanged, BatchKept& batch, SyncApplyReport& report, bool parts);

// The lines a batch made, and those that wait for a row, made one with their twins here; after
// a snapshot's many, the whole store is looked over at the next pass.
[[nodiscard]] std::expected<void, std::string> merge_twins_of_made_lines(
    App& app, std::string_view own_id, fin_sync::Clock& clock, std::uint64_t now, AfterRows& after,
    SyncApplyReport& report);

}  // namespace fin_app::take_in

namespace fin_app::testing {
// Whether the new lines of a batch or a snapshot are made together where the store lets them
// (true, as usual); false makes each one by itself, as the reference for it.
void set_new_lines_at_once(bool at_once);
}  // namespace fin_app::testing
