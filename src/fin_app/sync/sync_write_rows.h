#pragma once

// Writing a batch's rows once its changes are decided: each row touched is brought in line with
// what is kept of it, as the sharing rules and the lines' marks let the partner's values land, or
// left waiting, sent back, withdrawn or named to its owner where it can't be. What is left to do
// once every row is written is gathered in AfterRows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_app/sync/sync_batch.h"
#include "fin_db/synced.h"

namespace fin_app {
class App;
struct SyncApplyReport;
}  // namespace fin_app

namespace fin_app::sync {
struct SeenOwn;
}  // namespace fin_app::sync

namespace fin_app::take_in {

class BatchKept;
struct LineMark;
class LineMarks;
class RowsBefore;

// Writes the kept values of the fields to the local row, each one the sharing rules let land
// when `weighed`. A value a column refuses (a side that is neither personal nor business, say)
// is left out alone: the failed statement changed nothing, the rest of the row and of the batch
// lands, and the change counts as ignored.
[[nodiscard]] std::expected<void, std::string> write_fields(
    const App& app, const std::string& table, const std::string& gid, std::int64_t row,
    const fin_db::FieldValues& values, const std::vector<std::string_view>& fields, bool weighed,
    const LineMark* mark, SyncApplyReport& report);

// The tables whose rows a batch may not be able to make yet, in the order of AfterRows' lists.
inline constexpr std::array<std::string_view, 3> kRowTables{"account", "txn", "document"};

// What writing the rows leaves to do once they are written.
struct AfterRows {
  std::vector<std::pair<std::string, std::int64_t>> resend;  // rows to send again whole
  // Rows of the partner's to tell it to delete: a line it made in an account this computer
  // doesn't share with it, or edited there.
  std::vector<std::pair<std::string, std::string>> withdraw;
  // What unshared_account found of each account the batch's rows lie in, read once a batch.
  std::unordered_map<std::int64_t, std::optional<std::pair<std::string, std::string>>> unshared;
  // Whether each account the batch's new lines lie in is one the partner shows this computer
  // as its balance only, read once a batch.
  std::unordered_map<std::int64_t, bool> balance_only;
  // A row came or went, or a line's mark or account or a receipt's line changed: what of the
  // shared settings stays here may have changed with it.
  bool sharing_moved = false;
  // An account here became or stopped being a brokerage one, or was closed or opened again:
  // which of its lines are trades may have changed, wherever they lie.
  bool trade_accounts_moved = false;
  // By table (account, txn, document), the gids whose rows the batch could not make yet, and
  // those whose rows are gone for good: no later batch need try to make them.
  std::array<std::vector<std::string>, 3> waiting;
  std::array<std::vector<std::string>, 3> gone;
  // The newest follow-up note before the batch wrote its rows: the later ones are the batch's.
  std::int64_t notes_before = 0;
  // The months this computer closed itself, read once a batch, and the partner's lines the batch
  // wrote in one of them: the partner's computer didn't know of the close yet, and the month's
  // figures moved. Named once the batch is written.
  std::optional<std::set<std::string>> closed_here;
  struct ClosedWrite {
    std::int64_t row = 0;
    enum class How { added, note, changed } how = How::added;
    std::string day_before;  // of a line that was here
  };
  std::vector<ClosedWrite> closed_writes;
  // The lines the batch made here, and lines of this computer's a partner deleted for their
  // twins: the twin of each may be here (see sync::merge_line_twins). Past kMadeLinesNamed (a
  // snapshot's many) the whole store is looked over at the next pass instead.
  std::vector<std::string> made_lines;
  bool many_made = false;
  // Lines the partner withdrew (or masked) left: a category only they used may go with them.
  bool withdrew = false;

  void made_line(const std::string& gid) {
    if (many_made) return;
    if (made_lines.size() >= kMadeLinesNamed) {
      many_made = true;
      made_lines.clear();
      return;
    }
    made_lines.push_back(gid);
  }
  static constexpr std::size_t kMadeLinesNamed = 20'000;
};

// What unshared_account says of the account, read once for a batch.
[[nodiscard]] std::expected<std::optional<std::pair<std::string, std::string>>, std::string>
unshared_account_of(const fin_db::DbConnection& db, std::int64_t account_id, AfterRows& after);

// Whether the account is the partner's and shown here as its balance only, read once a batch
// (the batch's "accounts.balance_only" is written before its rows).
[[nodiscard]] std::expected<bool, std::string> partners_balance_only_of(const App& app,
                                                                        std::int64_t account_id,
                                                                        AfterRows& after);

// The trash entry of a line of this computer's own deleted here while the partner was last sent
// it masked (its mark cleared and the line deleted before a pass sent the clearing): the kept
// payee is the placeholder under this computer's stamp, and the trash holds the texts. Made
// from what is kept, it would be a line of its own showing the placeholders, shared and
// unmarked; it comes back from the trash instead, as a private line deleted here does.
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> sent_masked_entry(
    const fin_db::DbConnection& db, std::string_view own_id, const std::string& gid,
    const KeptRow& kept);

// The trash entry of a line of this computer's own deleted here (not a copy of a partner's line,
// nor a private one, which comes back from the trash when the row is made), and the account it
// lay in.
struct OwnTrashEntry {
  std::int64_t id = 0;
  std::optional<std::int64_t> account;
};

[[nodiscard]] std::expected<std::optional<OwnTrashEntry>, std::string> own_trash_entry(
    const fin_db::DbConnection& db, const std::string& gid);

[[nodiscard]] const std::set<std::string>& closed_here_of(const App& app, AfterRows& after);

// A new line of the partner's in a month closed here.
void note_closed_add(const App& app, std::int64_t row, std::string_view day, AfterRows& after);

// Names the partner's lines the batch wrote in a month this computer closed (as the closed months
// stand once the batch's settings are written), at most a few of a month, the rest counted.
[[nodiscard]] std::expected<void, std::string> name_closed_writes(const App& app,
                                                                  const AfterRows& after,
                                                                  SyncApplyReport& report);

// Whether the line's kept mark was set by another computer. A line made again here from what is
// kept of it (after the partner withdrew it) may carry a mark this computer set itself.
[[nodiscard]] bool kept_mark_is_partners(const KeptRow& kept, std::string_view own_id);

// The mark of a line made from what is kept of it (write_row and NewLines alike). One made again
// masked by the partner's mark, after the mark withdrew it from here, keeps no text of the
// partner's in the conflicts listed on it while it was shared either; one made again with a mark
// this computer set keeps it as its own, and its conflicts as they are.
[[nodiscard]] std::expected<void, std::string> note_made_line_mark(const fin_db::DbConnection& db,
                                                                   const std::string& gid,
                                                                   bool partners_mark);

// Brings one row in line with its kept fields and delete stamp.
[[nodiscard]] std::expected<void, std::string> write_row(
    const App& app, std::string_view own_id, const std::string& table, const std::string& gid,
    const std::set<std::string>& fields, const KeptRow& kept, const LineMarks& marks,
    const sync::SeenOwn& seen, BatchKept& batch, SyncApplyReport& report, AfterRows& after);

// The lines this computer made in the partner's accounts that the batch made balance only: such
// an account shows this computer none of its lines, so they go to its trash, and wait there for
// the account to be shared again (the partner may take them after all) or for their withdrawal.
[[nodiscard]] std::expected<void, std::string> leave_newly_balance_only(
    const App& app, const std::set<std::string>& before, SyncApplyReport& report, AfterRows& after);

// A delete this computer made of a line, which a partner's delete (or withdrawal) in the batch
// meets unseen: the partner had not read it when it wrote. Weighed once the rows are written.
struct CrossedDelete {
  std::string gid;
  fin_db::FieldValues values;  // as kept here before the batch
};

void note_crossed_deletes(const std::vector<const Op*>& sorted, BatchKept& batch,
                          std::string_view own_id, const sync::SeenOwn& seen,
                          std::vector<CrossedDelete>& crossed, RowsBefore* before = nullptr);

// A delete made here of a line of the partner's account that the partner no longer shares with
// this computer in full (withdrawn, or shown as its balance only) is not kept there: the line
// comes back when the account is shared again. Its maker is told once, now.
[[nodiscard]] std::expected<void, std::string> name_crossed_deletes(
    const App& app, const std::vector<CrossedDelete>& crossed, SyncApplyReport& report);

// What a batch leaves for the next pass: the rows to send again or withdraw, and the settings
// weighed (an entry that stayed here may travel now).
[[nodiscard]] std::expected<void, std::string> queue_after(const fin_db::DbConnection& db,
                                                           const AfterRows& after,
                                                           const std::vector<std::string>& weighed);

}  // namespace fin_app::take_in

namespace fin_app::testing {
// Whether a row written in many fields leaves out those it holds already (true, as usual); false
// writes every field, as the reference for it.
void set_leave_held_fields(bool leave);
}  // namespace fin_app::testing
