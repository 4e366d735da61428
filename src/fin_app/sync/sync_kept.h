#pragma once

// What is kept here of the rows and settings a batch names, read once before the batch is
// decided and kept in step with every stamp and value it stores, so that deciding a change reads
// nothing again; and, for a snapshot decided a chunk at a time, what was kept of its rows before
// the chunks that came earlier.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_change_check.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/money.h"
#include "fin_db/outbox.h"
#include "fin_db/partner_amounts.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app {
struct SyncApplyReport;
}  // namespace fin_app

namespace fin_app::take_in {

// What is kept of the rows and settings a batch names: read for all of them at once before the
// batch is decided, and then kept in step with every stamp and value the batch stores (nothing
// else writes them while it is applied), so that no change reads them again.
class BatchKept {
 public:
  explicit BatchKept(const fin_db::DbConnection& db) : db_(db), amounts_(db) {}

  // Reads what is kept of the gids of the table not read yet.
  std::expected<void, std::string> read(const std::string& table, std::vector<std::string> gids);

  // Forgets what was read, keeping what was weighed of the lines' amounts: a snapshot read a
  // chunk at a time reads again what a later chunk names.
  void forget_rows();

  // What is kept of a gid read before. A row's changes mostly come one after another: the row
  // found last is taken again without a search.
  KeptRow& of(const std::string& table, const std::string& gid) {
    if (last_ != nullptr && last_gid_ == gid && last_table_ == table) return *last_;
    const auto& rows = rows_.find(table);
    const auto found = rows->second.find(gid);
    last_table_ = rows->first;
    last_gid_ = found->first;
    last_ = &found->second;
    return *last_;
  }

  // Kept here at once, and in the store with the writes before and after it (see flush). The
  // change's table, gid and field are written from where they lie: the change is to stay alive
  // until the next flush (a batch's changes, or a snapshot's chunk, are flushed before they go).
  std::expected<void, std::string> put_field(KeptRow& row, const Op& op);

  // Stores the field states put since the last flush, in the order they were put. Nothing that
  // decides a change reads them from the store (what is kept of the rows named is read before,
  // and kept in step here); whatever reads them after flushes first.
  std::expected<void, std::string> flush();

  std::expected<void, std::string> put_tomb(KeptRow& row, const Op& op);

  // Whether a change of a line or an account can't land here (an amount that would take a
  // balance past what a balance holds, or no whole number of cents): the refusal is then noted
  // in the report, named once the batch is written (see finish). A line not in the books here
  // that was refused for the balance waits with the change, which every pass weighs again.
  std::expected<bool, std::string> refuse(const Op& op, const KeptRow& row,
                                          SyncApplyReport& report);

  // Why a line's split parts can't land here, as the split editor would refuse them: parts that
  // don't add up to the line's amount as the batch leaves it so far, which is what the
  // partner's editor weighed them against (a later change of the amount alone, a bank's
  // correction say, leaves the parts as they were). Only the parts that are written count (those
  // naming a category, see apply_splits); their cents are whole numbers (change_refusal).
  std::expected<std::optional<std::string>, std::string> split_refusal(const Op& op,
                                                                       const KeptRow& row);

  // The changes being decided (a batch's, or a snapshot's chunk, which holds the whole of each
  // row it names), for split_refusal to look ahead in: they stay alive while they are decided.
  void deciding(const std::vector<const Op*>& changes);

  // The amount the changes being decided give a line, by the latest of them: a new line's parts
  // may come before its amount (an amount corrected after the split, say, goes under a later
  // stamp).
  std::optional<fin_core::Cents> batch_cents(const std::string& gid);

  // The amount of a line not here that waits for room in its account's balance, kept aside by
  // a batch before this one.
  std::expected<std::optional<fin_core::Cents>, std::string> waiting_cents(const std::string& gid);

  // A change refused alone, counted in the report and named there once the batch is written
  // (see finish); `also`: what the change said of its row.
  void note_refused(sync::RefusedChange change, fin_db::FieldValues also, SyncApplyReport& report);

  // Once the batch is written: its refusals named by the lines as this computer shows them
  // now, and the changes of lines that wait for room kept for the next passes.
  std::expected<void, std::string> finish(SyncApplyReport& report);

  // The lines here of the gids about to be decided, read at once for refusal.
  std::expected<void, std::string> read_lines(const std::vector<std::string>& gids);

 private:
  const fin_db::DbConnection& db_;
  fin_db::sync_apply::PartnerAmounts amounts_;
  // By table, then gid: a file of a big import names thousands of lines whose ids share a long
  // start, which a search by order compares again and again.
  std::map<std::string, std::unordered_map<std::string, KeptRow>, std::less<>> rows_;
  // The row of() found last, and its table and gid as its entries hold them.
  KeptRow* last_ = nullptr;
  std::string_view last_table_;
  std::string_view last_gid_;
  // A flush switches the field-state triggers off and on, which has every statement of the
  // connection compiled again: the writes wait for many of them.
  static constexpr std::size_t kPendingAtMost = 16'384;
  // A field state put and not stored yet: where its parts lie.
  struct Pending {
    std::string_view table;
    std::string_view gid;
    std::string_view field;
    std::string_view at;       // in stamps_
    std::size_t value_at = 0;  // its value's text in texts_
    std::size_t value_size = 0;
  };
  std::vector<Pending> pending_;
  std::string texts_;
  std::vector<fin_db::sync_apply::FieldWriteView> writes_;  // what a flush writes
  // The states put one after another for one row, pending_[begin, end).
  struct Run {
    std::string_view table;
    std::string_view gid;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Run> runs_;
  std::optional<Hlc> last_at_;      // the stamp last put; its text is stamps_.back()
  std::deque<std::string> stamps_;  // the texts of the stamps put since the last flush
  // A change refused, where its words stand among the report's refusals.
  struct Refused {
    std::size_t place = 0;
    sync::RefusedChange change;
    fin_db::FieldValues also;  // the change, for a row of which only the batch tells
  };
  std::vector<Refused> refused_;
  std::vector<Op> waiting_;  // changes of lines not here refused for the balance
  // Those of the batches before, kept aside in the store, once read.
  std::optional<std::vector<Op>> kept_aside_;
  const std::vector<const Op*>* changes_ = nullptr;  // see deciding
  // The latest change of each line's amount among them, once looked for.
  std::optional<std::unordered_map<std::string_view, const Op*>> batch_cents_;
};

// What was kept of a snapshot's rows before it, for a snapshot decided a chunk at a time. Its
// changes of one row may come in more than one chunk, in any order; each is weighed against what
// was kept before the snapshot, as a batch decided whole (in stamp order) weighs it, not against
// what an earlier chunk wrote of the row. The chunks note, in the snapshot's table of touched
// rows, only what of a row's states from before the chunks after it can still need:
// - the delete stamp a chunk replaced (the one an older value meets, see decide);
// - the fields that weigh a line's mark (the mark and the hidden fields, see LineMarks), where
//   a chunk changed them without bringing every one of them: a later chunk may bring the rest;
// - the whole row, where its delete stamp was this computer's own (a delete the partner's
//   crosses, see note_crossed_deletes).
// A snapshot this program wrote brings each row's fields together, so that of a book sent with
// new stamps only its deletes are noted.
class RowsBefore {
 public:
  explicit RowsBefore(std::string_view own_id) : own_id_(own_id) {}

  // What earlier chunks noted of the gids of the table.
  std::expected<void, std::string> read(const fin_db::DbConnection& db, const std::string& table,
                                        int order, const std::vector<std::string>& gids);

  // Notes a change of the chunk before any is decided: which of its line's fields that weigh
  // the line's mark the chunk brings.
  void cover(const Op& op) {
    if (op.table != "txn" || op.kind != OpKind::set) return;
    const auto bit = fin_db::outbox::field_bit("txn", op.field);
    if (bit && (*bit & weighing_bits()) != 0) covered_[op.gid] |= *bit;
  }

  // The row as it was kept before the snapshot, composed with `now` (what is kept now) from
  // what earlier chunks noted; none where they noted nothing, and what is kept now stands.
  [[nodiscard]] const KeptRow* of(std::string_view table, std::string_view gid, const KeptRow& now);

  // The delete stamp kept of the change's row before the snapshot, for a change decided in the
  // chunk's stamp order; `kept` is the row now. Of a row no earlier chunk deleted, that is the
  // one kept now: a delete this chunk brought before the change is older than it.
  [[nodiscard]] const std::optional<std::string>& tomb(const Op& op, const KeptRow& kept) const {
    if (earlier_.empty()) return kept.tomb;
    const Noted* noted = find(earlier_, op.table, op.gid);
    return noted != nullptr && noted->tomb ? *noted->tomb : kept.tomb;
  }

  // Keeps what the chunks after may need of the row as it is kept before the change is written
  // to it, the first time this chunk changes it. A row's changes mostly come one after another:
  // the row kept last is passed over without a search.
  void keep(const Op& op, const KeptRow& kept);

  // What to note of a row this chunk changed, `now` being the row as the chunk leaves it; none
  // when nothing.
  [[nodiscard]] std::optional<std::string> text_of(std::string_view table, std::string_view gid,
                                                   const KeptRow& now) const;

  // Notes that the chunk's rows are in the snapshot's table of touched rows, for the chunks
  // after: a row of a gid above every one noted of its table was not changed before.
  void noted(const std::string& table, const std::string& gid) {
    auto& highest = highest_[table];
    if (highest < gid) highest = gid;
  }

  void clear() {
    earlier_.clear();
    first_.clear();
    covered_.clear();
    last_table_ = {};
    last_gid_ = {};
  }

 private:
  // What earlier chunks noted of a row.
  struct Noted {
    std::optional<std::optional<std::string>> tomb;  // the delete stamp, where one was replaced
    std::optional<fin_db::sync_apply::KeptFields> weighing;  // the fields that weigh the mark
    std::optional<KeptRow> whole;
    std::optional<KeptRow> view;  // composed by of()
  };
  // What this chunk keeps of a row before it first changes it.
  struct Kept {
    std::optional<std::string> tomb;
    std::optional<fin_db::sync_apply::KeptFields> weighing;
    std::optional<KeptRow> whole;
  };
  template <class Row>
  using Rows = std::map<std::string, std::map<std::string, Row, std::less<>>, std::less<>>;
  template <class Row>
  static Row* find(Rows<Row>& rows, std::string_view table, std::string_view gid) {
    const auto of_table = rows.find(table);
    if (of_table == rows.end()) return nullptr;
    const auto row = of_table->second.find(gid);
    return row == of_table->second.end() ? nullptr : &row->second;
  }
  template <class Row>
  static const Row* find(const Rows<Row>& rows, std::string_view table, std::string_view gid) {
    return find(const_cast<Rows<Row>&>(rows), table, gid);
  }

  // The bits of the fields of a line that weigh its mark.
  static std::int64_t weighing_bits() {
    static const std::int64_t bits = [] {
      std::int64_t all = 0;
      for (const auto field : fin_db::kSyncedTxnFields) {
        if (field == "private" || private_field_value(field)) {
          all |= fin_db::outbox::field_bit("txn", field).value_or(0);
        }
      }
      return all;
    }();
    return bits;
  }
  static bool weighs(std::string_view field) {
    const auto bit = fin_db::outbox::field_bit("txn", field);
    return bit && (*bit & weighing_bits()) != 0;
  }

  std::string_view own_id_;
  Rows<Noted> earlier_;  // as earlier chunks noted them
  Rows<Kept> first_;     // rows this chunk changed, as they were before
  std::map<std::string, std::int64_t, std::less<>> covered_;  // a line's weighing fields here
  // The row keep() kept last, as its entry holds its table and gid.
  std::string_view last_table_;
  std::string_view last_gid_;
  // The highest gid of each table noted as touched: this program's writer sends a snapshot's
  // rows in the order of their gids, so that a chunk's rows lie above all those of the chunks
  // before, but for the delete stamps that follow them.
  std::map<std::string, std::string, std::less<>> highest_;
};

}  // namespace fin_app::take_in
