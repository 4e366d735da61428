// Applying one partner batch: deciding change by change which stamps win, then bringing the
// rows and shared settings those changes touched in line with what is kept.

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/books/split_sum.h"
#include "fin_app/sync/sync.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_app/sync/sync_line_twins.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/partner_amounts.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_db/trash.h"
#include "fin_db/visibility.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"

namespace fin_app {
namespace {

using fin_sync::Hlc;
using fin_sync::Op;
using fin_sync::OpKind;

// The match of refunds and transfers due after the batches a pass took in (see
// BatchSource::follow_up_later), with whether any of them moved the accounts that trade.
constexpr std::string_view kFollowUpDue = "sync.follow_up_due";
constexpr std::string_view kTradeAccountsKept = "kept";
constexpr std::string_view kTradeAccountsMoved = "moved";
// The steps a partner's lines never wait for here (see settle_rows).
constexpr auto kRuleSteps =
    static_cast<std::uint8_t>(static_cast<std::uint8_t>(FollowUpStep::SideRules) |
                              static_cast<std::uint8_t>(FollowUpStep::SplitRules));

// The tables a partner's change may name, in the order their rows are written: accounts before
// the lines that need them, lines before the documents that point at them.
std::optional<int> table_order(std::string_view table) {
  if (table == "account") return 0;
  if (table == "txn") return 1;
  if (table == "document") return 2;
  if (table == "setting") return 3;
  return std::nullopt;
}

// The synced fields of a table, whose places give a touched row's bits; none for a table of no
// such list.
std::span<const std::string_view> field_list(std::string_view table) {
  const auto synced = fin_db::synced_fields(table);
  if (!synced) return {};
  return synced->fields;
}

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

std::set<std::string> fields_of_bits(std::string_view table, std::int64_t bits) {
  std::set<std::string> fields;
  const auto list = field_list(table);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if ((bits >> i) & 1) fields.emplace(list[i]);
  }
  return fields;
}

// The fields by name, as write_row weighs them.
std::set<std::string> names_of(std::string_view table, const TouchedFields& touched) {
  std::set<std::string> fields = fields_of_bits(table, touched.bits);
  fields.insert(touched.others.begin(), touched.others.end());
  return fields;
}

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
TouchedFields& touched_fields(TouchedRows& touched, int order, const fin_sync::Op& op) {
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

std::unexpected<SyncApplyFailure> store_failure(std::string text) {
  return std::unexpected(SyncApplyFailure{std::move(text), false});
}

using fin_db::sync_apply::KeptRow;

// The value as it reads back from the text it is stored as. A flag, a whole number and a text
// of good UTF-8 are written as they are, and are not read again (a snapshot stores a dozen
// values for each of a million lines); any other value is.
fin_json::Value as_stored(const fin_json::Value& value, std::string_view text) {
  if (value.is_null() || value.is_bool() || value.is_integer() ||
      (value.is_string() && fin_core::text::is_valid_utf8(value.as_string()))) {
    return value;
  }
  auto stored = fin_json::json_read_value(text);
  return stored ? std::move(*stored) : fin_json::Value();
}

// The changes of partner lines not in the books here that were refused for the balance, kept
// (as a list of changes) until a pass finds room for them: the line waits, made once an amount
// that fits arrives or its account's balance has room for the one it has. The latest refused
// change of a line's field stands for the field.
constexpr std::string_view kWaitingAmounts = "sync.waiting_amounts";

// An unreadable list counts as none, but is kept aside before anything replaces it.
std::expected<std::vector<Op>, std::string> read_waiting_amounts(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, kWaitingAmounts));
  if (!text) return std::vector<Op>{};
  auto ops = fin_sync::read_op_list(*text);
  if (ops) return std::move(*ops);
  APP_TRY(fin_db::settings::set(db, fmt::format("{}.unreadable", kWaitingAmounts), *text));
  fin_log::warn("fin_app", "The partner lines waiting for room could not be read; kept aside.");
  APP_TRY(fin_db::settings::delete_key(db, kWaitingAmounts));
  return std::vector<Op>{};
}

std::expected<void, std::string> hold_waiting_amounts(const fin_db::DbConnection& db,
                                                      std::vector<Op> held) {
  APP_ASSIGN_OR_RETURN(auto ops, read_waiting_amounts(db));
  std::map<std::pair<std::string, std::string>, std::size_t> places;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    places.emplace(std::pair(ops[i].gid, ops[i].field), i);
  }
  for (auto& op : held) {
    const auto [place, added] = places.try_emplace(std::pair(op.gid, op.field), ops.size());
    if (added) {
      ops.push_back(std::move(op));
    } else if (ops[place->second].at < op.at) {
      ops[place->second] = std::move(op);
    }
  }
  APP_TRY(fin_db::settings::set(db, kWaitingAmounts, fin_sync::op_list_to_json(ops)));
  return {};
}

// What is kept of the rows and settings a batch names: read for all of them at once before the
// batch is decided, and then kept in step with every stamp and value the batch stores (nothing
// else writes them while it is applied), so that no change reads them again.
class BatchKept {
 public:
  explicit BatchKept(const fin_db::DbConnection& db) : db_(db), amounts_(db) {}

  // Reads what is kept of the gids of the table not read yet.
  std::expected<void, std::string> read(const std::string& table, std::vector<std::string> gids) {
    APP_TRY(flush());
    auto& rows = rows_[table];
    std::erase_if(gids, [&](const std::string& gid) { return rows.contains(gid); });
    if (gids.empty()) return {};
    APP_ASSIGN_OR_RETURN(auto read, fin_db::sync_apply::kept_rows(db_, table, gids));
    rows.reserve(rows.size() + read.size());
    for (auto& [gid, row] : read) rows.try_emplace(gid, std::move(row));
    return {};
  }

  // Forgets what was read, keeping what was weighed of the lines' amounts: a snapshot read a
  // chunk at a time reads again what a later chunk names.
  void forget_rows() {
    rows_.clear();
    last_ = nullptr;
  }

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
  std::expected<void, std::string> put_field(KeptRow& row, const Op& op) {
    // Many changes of a file share a stamp (an import's first values): its text is made once.
    if (!last_at_ || !(*last_at_ == op.at)) {
      last_at_ = op.at;
      stamps_.push_back(sync::hlc_text(op.at));
    }
    const std::string& at = stamps_.back();
    // The values' texts lie one after another until the flush, not one allocation each.
    const std::size_t from = texts_.size();
    fin_json::json_write_value(texts_, op.value);
    const std::string_view text = std::string_view(texts_).substr(from);
    // A line not kept before gets all of its fields.
    if (row.fields.empty()) row.fields.reserve(field_list(op.table).size());
    row.fields.insert_or_assign(op.field,
                                fin_db::sync_apply::KeptField{at, as_stored(op.value, text)});
    pending_.push_back(Pending{op.table, op.gid, op.field, at, from, text.size()});
    if (pending_.size() >= kPendingAtMost) APP_TRY(flush());
    return {};
  }

  // Stores the field states put since the last flush, in the order they were put. Nothing that
  // decides a change reads them from the store (what is kept of the rows named is read before,
  // and kept in step here); whatever reads them after flushes first.
  std::expected<void, std::string> flush() {
    if (pending_.empty()) return {};
    // In the order of the table's key, so that a file's lines fill the pages of their states
    // one after another rather than splitting them all over (a file's lines come in the order
    // they were imported, not in the order of their ids). A row's states mostly come together:
    // the rows are sorted as runs, and each run by its fields. Of two writes of one field the
    // later one stays last.
    runs_.clear();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const Pending& put = pending_[i];
      if (runs_.empty() || runs_.back().gid != put.gid || runs_.back().table != put.table) {
        runs_.push_back(Run{put.table, put.gid, i, i});
      }
      runs_.back().end = i + 1;
    }
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
      return std::tie(a.table, a.gid) < std::tie(b.table, b.gid);
    });
    writes_.clear();
    writes_.reserve(pending_.size());
    for (const Run& run : runs_) {
      const auto from = writes_.size();
      for (std::size_t i = run.begin; i < run.end; ++i) {
        const Pending& put = pending_[i];
        writes_.push_back({put.table, put.gid, put.field, put.at,
                           std::string_view(texts_).substr(put.value_at, put.value_size)});
      }
      std::stable_sort(writes_.begin() + static_cast<std::ptrdiff_t>(from), writes_.end(),
                       [](const auto& a, const auto& b) { return a.field < b.field; });
    }
    APP_TRY(fin_db::sync_apply::put_fields_in_order(db_, writes_));
    pending_.clear();
    texts_.clear();
    stamps_.clear();
    last_at_.reset();
    return {};
  }

  std::expected<void, std::string> put_tomb(KeptRow& row, const Op& op) {
    std::string at = sync::hlc_text(op.at);
    APP_TRY(fin_db::sync_apply::put_tomb(db_, op.table, op.gid, at));
    row.tomb = std::move(at);
    return {};
  }

  // Whether a change of a line or an account can't land here (an amount that would take a
  // balance past what a balance holds, or no whole number of cents): the refusal is then noted
  // in the report, named once the batch is written (see finish). A line not in the books here
  // that was refused for the balance waits with the change, which every pass weighs again.
  std::expected<bool, std::string> refuse(const Op& op, const KeptRow& row,
                                          SyncApplyReport& report) {
    if (op.table == "txn" && op.field == "splits") {
      APP_ASSIGN_OR_RETURN(auto why, split_refusal(op, row));
      if (!why) return false;
      note_refused(sync::RefusedChange{op.table, op.gid, op.field, std::move(*why)}, {}, report);
      return true;
    }
    if (op.table != "txn" && op.table != "account") return false;
    APP_ASSIGN_OR_RETURN(auto why, op.table == "txn"
                                       ? amounts_.refusal(op.gid, op.field, op.value, row)
                                       : amounts_.account_refusal(op.gid, op.field, op.value));
    if (!why) return false;
    note_refused(sync::RefusedChange{op.table, op.gid, op.field, std::move(*why)},
                 fin_db::FieldValues{{op.field, op.value}}, report);
    if (op.table == "txn" && (op.field == "account" || fin_db::json_as_i64(op.value))) {
      APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(db_, "txn", op.gid));
      if (!here) waiting_.push_back(op);
    }
    return true;
  }

  // Why a line's split parts can't land here, as the split editor would refuse them: parts that
  // don't add up to the line's amount as the batch leaves it so far, which is what the
  // partner's editor weighed them against (a later change of the amount alone, a bank's
  // correction say, leaves the parts as they were). Only the parts that are written count (those
  // naming a category, see apply_splits); their cents are whole numbers (change_refusal).
  std::expected<std::optional<std::string>, std::string> split_refusal(const Op& op,
                                                                       const KeptRow& row) {
    using None = std::optional<std::string>;
    if (!op.value.is_array()) return None();
    std::vector<fin_core::Cents> parts;
    for (const auto& part : op.value.as_array()) {
      const auto* category = part.find("category");
      if (category == nullptr || !category->is_string() ||
          fin_core::text::trim(category->as_string()).empty()) {
        continue;
      }
      const auto* cents = part.find("cents");
      const auto whole = cents == nullptr ? std::nullopt : fin_db::json_as_i64(*cents);
      if (!whole) return None("a part's cents are not a whole number of cents");
      parts.push_back(*whole);
    }
    if (parts.empty()) return None();
    APP_ASSIGN_OR_RETURN(auto line, amounts_.line_cents(op.gid, row));
    if (!line) line = batch_cents(op.gid);
    if (!line) {
      APP_ASSIGN_OR_RETURN(line, waiting_cents(op.gid));
    }
    // A line of no amount known here (one withdrawn here, whose fields went, that the partner
    // edited meanwhile): nothing to weigh its parts against, and it is made only once its amount
    // comes.
    if (!line) return None();
    const auto off = parts_sum_mismatch(parts, *line);
    if (!off) return None();
    return None(fmt::format("the parts {}", *off));
  }

  // The changes being decided (a batch's, or a snapshot's chunk, which holds the whole of each
  // row it names), for split_refusal to look ahead in: they stay alive while they are decided.
  void deciding(const std::vector<const Op*>& changes) {
    changes_ = &changes;
    batch_cents_.reset();
  }

  // The amount the changes being decided give a line, by the latest of them: a new line's parts
  // may come before its amount (an amount corrected after the split, say, goes under a later
  // stamp).
  std::optional<fin_core::Cents> batch_cents(const std::string& gid) {
    if (changes_ == nullptr) return std::nullopt;
    if (!batch_cents_) {
      batch_cents_.emplace();
      for (const Op* op : *changes_) {
        if (op->table != "txn" || op->field != "cents" || op->kind != OpKind::set) continue;
        const auto [place, added] = batch_cents_->try_emplace(op->gid, op);
        if (!added && place->second->at < op->at) place->second = op;
      }
    }
    const auto found = batch_cents_->find(gid);
    if (found == batch_cents_->end()) return std::nullopt;
    return fin_db::json_as_i64(found->second->value);
  }

  // The amount of a line not here that waits for room in its account's balance, kept aside by
  // a batch before this one.
  std::expected<std::optional<fin_core::Cents>, std::string> waiting_cents(const std::string& gid) {
    const auto latest = [&](const std::vector<Op>& ops) {
      const Op* found = nullptr;
      for (const auto& op : ops) {
        if (op.gid == gid && op.field == "cents" && (found == nullptr || found->at < op.at)) {
          found = &op;
        }
      }
      return found == nullptr ? std::nullopt : fin_db::json_as_i64(found->value);
    };
    if (!kept_aside_) {
      // Read as it is: an unreadable list is kept aside only by the write that replaces it.
      APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kWaitingAmounts));
      kept_aside_.emplace();
      if (text) {
        if (auto ops = fin_sync::read_op_list(*text)) kept_aside_ = std::move(*ops);
      }
    }
    return latest(*kept_aside_);
  }

  // A change refused alone, counted in the report and named there once the batch is written
  // (see finish); `also`: what the change said of its row.
  void note_refused(sync::RefusedChange change, fin_db::FieldValues also, SyncApplyReport& report) {
    report.refused.push_back(
        fmt::format("{}.{} of {}: {}", change.table, change.field, change.gid, change.why));
    refused_.push_back({report.refused.size() - 1, std::move(change), std::move(also)});
  }

  // Once the batch is written: its refusals named by the lines as this computer shows them
  // now, and the changes of lines that wait for room kept for the next passes.
  std::expected<void, std::string> finish(SyncApplyReport& report) {
    for (const auto& refused : refused_) {
      APP_ASSIGN_OR_RETURN(report.refused[refused.place],
                           sync::refused_change_words(db_, refused.change, refused.also));
    }
    if (!waiting_.empty()) APP_TRY(hold_waiting_amounts(db_, std::move(waiting_)));
    refused_.clear();
    waiting_.clear();
    return {};
  }

  // The lines here of the gids about to be decided, read at once for refusal.
  std::expected<void, std::string> read_lines(const std::vector<std::string>& gids) {
    APP_TRY(amounts_.read_lines(gids));
    return {};
  }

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
  std::optional<Hlc> last_at_;     // the stamp last put; its text is stamps_.back()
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

fin_db::FieldValues values_of(const KeptRow& row) {
  fin_db::FieldValues values;
  for (const auto& [field, kept] : row.fields) values.emplace_hint(values.end(), field, kept.value);
  return values;
}

// Whether the kept fields outlive the delete stamp: the latest readable stamp among them is
// later (a delete wins a tie).
bool kept_alive(const KeptRow& row) {
  const auto tomb = sync::parse_hlc_text(row.tomb);
  // With no delete stamp any readable one lives (a row's dozen fields are not all read).
  if (!tomb) {
    return std::any_of(row.fields.begin(), row.fields.end(), [](const auto& field) {
      return sync::parse_hlc_text(field.second.at).has_value();
    });
  }
  std::optional<Hlc> newest;
  for (const auto& [field, kept] : row.fields) {
    auto stamp = sync::parse_hlc_text(kept.at);
    if (stamp && (!newest || *newest < *stamp)) newest = std::move(stamp);
  }
  return newest && *tomb < *newest;
}

bool truthy(const fin_json::Value& value) {
  return fin_db::json_as_i64(value).value_or(0) != 0;
}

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

void RowsBefore::keep(const Op& op, const KeptRow& kept) {
  if (!last_table_.empty() && last_gid_ == op.gid && last_table_ == op.table) return;
  auto table = first_.try_emplace(op.table).first;
  const auto [row, added] = table->second.try_emplace(op.gid);
  last_table_ = table->first;
  last_gid_ = row->first;
  if (!added) return;
  Kept& before = row->second;
  before.tomb = kept.tomb;
  const Noted* noted = find(earlier_, op.table, op.gid);
  if (noted != nullptr && noted->whole) return;
  const auto tomb = sync::parse_hlc_text(kept.tomb);
  if (noted == nullptr && tomb && tomb->dev == own_id_) {
    before.whole = kept;
    return;
  }
  if (op.table != "txn" || (noted != nullptr && noted->weighing)) return;
  const auto covered = covered_.find(op.gid);
  if (covered != covered_.end() && covered->second == weighing_bits()) return;
  auto& weighing = before.weighing.emplace();
  for (const auto& [field, state] : kept.fields) {
    if (weighs(field)) weighing.insert_or_assign(field, state);
  }
}

const KeptRow* RowsBefore::of(std::string_view table, std::string_view gid, const KeptRow& now) {
  Noted* noted = find(earlier_, table, gid);
  if (noted == nullptr || (!noted->tomb && !noted->weighing && !noted->whole)) return nullptr;
  if (noted->whole) return &*noted->whole;
  if (!noted->view) {
    KeptRow view;
    for (const auto& [field, state] : now.fields) {
      if (!noted->weighing || !weighs(field)) view.fields.insert_or_assign(field, state);
    }
    if (noted->weighing) {
      for (const auto& [field, state] : *noted->weighing)
        view.fields.insert_or_assign(field, state);
    }
    view.tomb = noted->tomb ? *noted->tomb : now.tomb;
    noted->view = std::move(view);
  }
  return &*noted->view;
}

namespace {

fin_json::Value states_json(const fin_db::sync_apply::KeptFields& fields) {
  fin_json::Value::Array states;
  states.reserve(fields.size());
  for (const auto& [field, kept] : fields) {
    states.emplace_back(fin_json::Value::Array{field, kept.at, kept.value});
  }
  return fin_json::Value(std::move(states));
}

fin_db::sync_apply::KeptFields states_of(const fin_json::Value& json) {
  fin_db::sync_apply::KeptFields fields;
  if (!json.is_array()) return fields;
  for (const auto& state : json.as_array()) {
    if (!state.is_array() || state.as_array().size() != 3) continue;
    const auto field = fin_db::json_as_text(state.as_array()[0]);
    const auto at = fin_db::json_as_text(state.as_array()[1]);
    if (field && at) {
      fields.insert_or_assign(*field, fin_db::sync_apply::KeptField{*at, state.as_array()[2]});
    }
  }
  return fields;
}

// A delete stamp as a list of none or one, so that a none is kept as it is where notes of a row
// are merged.
fin_json::Value tomb_json(const std::optional<std::string>& tomb) {
  return tomb ? fin_json::Value(fin_json::Value::Array{*tomb})
              : fin_json::Value(fin_json::Value::Array{});
}

std::optional<std::string> tomb_of(const fin_json::Value& json) {
  if (!json.is_array() || json.as_array().empty()) return std::nullopt;
  return fin_db::json_as_text(json.as_array()[0]);
}

}  // namespace

std::optional<std::string> RowsBefore::text_of(std::string_view table, std::string_view gid,
                                               const KeptRow& now) const {
  const Kept* before = find(first_, table, gid);
  if (before == nullptr) return std::nullopt;
  const Noted* noted = find(earlier_, table, gid);
  fin_json::Object note;
  if (before->whole) {
    note.emplace("whole", fin_json::Value(fin_json::Value::Array{
                              tomb_json(before->whole->tomb), states_json(before->whole->fields)}));
  }
  if (before->tomb != now.tomb && !(noted != nullptr && noted->tomb)) {
    note.emplace("tomb", tomb_json(before->tomb));
  }
  if (before->weighing) {
    // Noted once a chunk changed one of them.
    const bool changed = std::any_of(now.fields.begin(), now.fields.end(), [&](const auto& state) {
      if (!weighs(state.first)) return false;
      const auto held = before->weighing->find(state.first);
      return held == before->weighing->end() || held->second.at != state.second.at;
    });
    if (changed) note.emplace("weighing", states_json(*before->weighing));
  }
  if (note.empty()) return std::nullopt;
  return fin_json::json_value_to_string(fin_json::Value(std::move(note)));
}

std::expected<void, std::string> RowsBefore::read(const fin_db::DbConnection& db,
                                                  const std::string& table, int order,
                                                  const std::vector<std::string>& gids) {
  // Only gids up to the highest one noted can have been changed before.
  const auto highest = highest_.find(table);
  if (gids.empty() || highest == highest_.end() || highest->second < gids.front()) return {};
  APP_ASSIGN_OR_RETURN(
      auto noted,
      db.query_list("SELECT gid, before FROM temp.snapshot_touched WHERE ord = ?1 AND tbl = ?2 "
                    "AND gid IN (SELECT value FROM json_each(?3))",
                    {static_cast<std::int64_t>(order), table,
                     fin_json::json_value_to_string(
                         fin_json::Value(fin_json::Value::Array(gids.begin(), gids.end())))},
                    [](const fin_db::Row& r) { return std::pair(r.text(0), r.optional_text(1)); }));
  auto& rows = earlier_[table];
  for (auto& [gid, text] : noted) {
    Noted row;
    // Written by this program in this transaction: a note that doesn't read is none.
    auto read = fin_json::json_read_value(text.value_or("{}"));
    if (!read || !read->is_object()) {
      rows.insert_or_assign(std::move(gid), std::move(row));
      continue;
    }
    for (const auto& [key, value] : read->as_object()) {
      if (key.view() == "tomb") {
        row.tomb = tomb_of(value);
      } else if (key.view() == "weighing") {
        row.weighing = states_of(value);
      } else if (key.view() == "whole" && value.is_array() && value.as_array().size() == 2) {
        KeptRow whole;
        whole.tomb = tomb_of(value.as_array()[0]);
        whole.fields = states_of(value.as_array()[1]);
        row.whole = std::move(whole);
      }
    }
    rows.insert_or_assign(std::move(gid), std::move(row));
  }
  return {};
}

// How a line's private mark stands against one batch. A mark belongs to the computer that set
// it: a partner may mark a line here, and clear a mark it set, but never clear one set here;
// and whoever set it, a private line keeps the texts this computer holds.
struct LineMark {
  bool here = false;           // the line is in the books here
  std::int64_t id = 0;         // its row, when here
  bool was_private = false;    // private here before the batch
  bool own_mark = false;       // private here by this computer's own mark
  bool partners_mark = false;  // private here by a partner's mark
  bool refused = false;        // the batch clears a mark set here: refused, and listed
  bool private_after = false;  // private once the batch is written
  // The partner's mark was cleared here (as an earlier version can) and its computer hasn't
  // taken the clearing yet: the hidden fields (field_bit of each) whose placeholder it sent
  // before the clearing never take it over the texts here.
  std::uint32_t holds_texts = 0;
  // A mark the partner sets by this batch on a line that isn't private here: the hidden fields
  // whose value here came from the marking computer (field_bit of each), which take the masked
  // values it sends. What this computer wrote itself stays.
  std::uint32_t masks = 0;
  // The stamps of this computer's that such fields held although their values came from the
  // marking computer (stamped again here by a restore or a row sent again whole): a conflict's
  // side under one of them holds the marking computer's text too.
  std::vector<std::string> carried;

  // Whether the partner's value of a hidden field lands while the line is private.
  [[nodiscard]] bool masks_field(std::string_view field) const {
    const auto bit = fin_db::outbox::field_bit("txn", field);
    return bit && (masks & *bit) != 0;
  }

  // Whether the partner's value is a placeholder this line keeps off its texts.
  [[nodiscard]] bool keeps_off(std::string_view field, const fin_json::Value& value) const {
    const auto bit = fin_db::outbox::field_bit("txn", field);
    if (!bit || (holds_texts & *bit) == 0) return false;
    const auto placeholder = private_field_value(field);
    return placeholder && value == *placeholder;
  }
};

// The marks of the lines a batch names, weighed before it is decided: whose each mark is comes
// from what was kept before the batch, and what the batch does to it from its latest change of
// the mark that wins.
class LineMarks {
 public:
  // What the chunks of a snapshot decided before brought of a line that weighs its mark: the
  // latest change of the mark (none when they brought none), and the hidden fields whose
  // placeholder they sent from before a clearing made here (see LineMark::holds_texts).
  struct Brought {
    std::optional<Op> latest;
    std::uint32_t placeholders = 0;
  };

  // Whether the change weighs a line's mark: a change of the mark, or a placeholder.
  static bool weighs_mark(const Op& op) {
    if (op.table != "txn" || op.kind != OpKind::set) return false;
    if (op.field == "private") return true;
    const auto placeholder = private_field_value(op.field);
    return placeholder && op.value == *placeholder;
  }

  // Weighs the marks of the lines the changes name, from what was kept before the batch (of a
  // snapshot decided a chunk at a time: `rows_before`) and what the batch brings of each (with
  // what its earlier chunks brought: `brought`).
  std::expected<void, std::string> weigh(
      const fin_db::DbConnection& db, const std::vector<const Op*>& sorted, BatchKept& batch,
      std::string_view own_id, RowsBefore* rows_before = nullptr,
      const std::map<std::string, Brought, std::less<>>* brought = nullptr) {
    own_id_ = std::string(own_id);
    // The lines named, each with its latest mark, found by hash and then weighed in the order
    // of their ids: a file names thousands of lines whose ids share a long start, which a tree
    // keyed by them compares again and again.
    struct Named {
      const std::string* gid = nullptr;
      const Op* latest = nullptr;
      std::vector<const Op*> placeholders;
    };
    std::vector<Named> named;
    std::unordered_map<std::string_view, std::size_t> places;
    std::vector<std::string> gids;
    const Op* before = nullptr;  // a line's changes mostly come one after another
    std::size_t place = 0;
    for (const Op* op : sorted) {
      if (op->table != "txn") continue;
      if (before == nullptr || before->gid != op->gid) {
        const auto [found, added] = places.try_emplace(op->gid, named.size());
        if (added) {
          named.push_back(Named{&op->gid, nullptr, {}});
          gids.push_back(op->gid);
        }
        place = found->second;
        before = op;
      }
      if (op->kind == OpKind::set && op->field == "private") named[place].latest = op;
      if (op->kind == OpKind::set) {
        if (const auto placeholder = private_field_value(op->field);
            placeholder && op->value == *placeholder) {
          named[place].placeholders.push_back(op);
        }
      }
    }
    std::ranges::sort(named, [](const Named& a, const Named& b) { return *a.gid < *b.gid; });
    APP_ASSIGN_OR_RETURN(const auto lines, fin_db::sync_apply::marked_lines_of_gids(db, gids));
    auto next_line = lines.begin();  // both in the order of the ids
    for (const Named& each : named) {
      const std::string& gid = *each.gid;
      while (next_line != lines.end() && next_line->first < gid) ++next_line;
      const Op* op = each.latest;
      std::uint32_t placeholders_before = 0;
      if (brought != nullptr) {
        if (const auto earlier = brought->find(gid); earlier != brought->end()) {
          // An earlier chunk's change came before this one's of the same stamp.
          if (earlier->second.latest && (op == nullptr || op->at < earlier->second.latest->at)) {
            op = &*earlier->second.latest;
          }
          placeholders_before = earlier->second.placeholders;
        }
      }
      const KeptRow& now = batch.of("txn", gid);
      const KeptRow* kept_before =
          rows_before != nullptr ? rows_before->of("txn", gid, now) : nullptr;
      const KeptRow& kept = kept_before != nullptr ? *kept_before : now;
      Weighed weighed;
      if (const auto mark = kept.fields.find("private"); mark != kept.fields.end()) {
        weighed.before = mark->second;
      }
      if (op != nullptr) {
        // Kept for the chunks after, which may bring more of the line.
        if (brought != nullptr) weighed.latest = *op;
        const auto stored =
            weighed.before ? sync::parse_hlc_text(weighed.before->at) : std::nullopt;
        const auto tomb = sync::parse_hlc_text(kept.tomb);
        const bool wins = stored ? *stored < op->at : !(tomb && op->at < *tomb);
        if (wins) weighed.incoming = op->value;
      }
      // A placeholder written after the clearing here went out is the partner's own edit.
      weighed.placeholders = placeholders_before;
      if (!each.placeholders.empty()) {
        const auto cleared_at = weighed.before && !truthy(weighed.before->value)
                                    ? sync::parse_hlc_text(weighed.before->at)
                                    : std::nullopt;
        for (const Op* placeholder : each.placeholders) {
          if (!cleared_at || placeholder->at < *cleared_at) {
            weighed.placeholders |=
                fin_db::outbox::field_bit("txn", placeholder->field).value_or(0);
          }
        }
      }
      bool is_private = false;
      if (const auto line = next_line; line != lines.end() && line->first == gid) {
        weighed.line = line->second.line;
        weighed.partners = line->second.partners_mark;
        // A partner's mark cleared here (as an earlier version can) stands for its placeholders
        // until its computer takes the clearing: the placeholders it sends meanwhile never
        // replace the texts this computer holds. Its own clearing ends that, even where the
        // clearing made here outweighs it.
        is_private = weighed.line->is_private;
        const bool partner_clears = op != nullptr && !truthy(op->value);
        if (!is_private && weighed.partners && weighed.before &&
            cleared_here_or_marked(*weighed.before, own_id) && !partner_clears) {
          weighed.holds_texts = weighed.placeholders;
        }
        // Its clearing ends the partner's mark here, as for a line private by it.
        weighed.ends = !is_private && weighed.partners && partner_clears;
        if (weighed.incoming && truthy(*weighed.incoming) && !is_private &&
            !sync::as_earlier_version()) {
          APP_TRY(marked_fields(db, gid, weighed.line->id, kept, op->at.dev, own_id, weighed));
        }
      }
      // In order: each goes in at the end.
      marks_.insert_or_assign(marks_.end(), gid, mark_of(weighed, is_private));
      weighed_.insert_or_assign(weighed_.end(), gid, std::move(weighed));
    }
    return {};
  }

  // A mark weighed earlier, taken back; `incoming` is the batch's winning mark then, `brought`
  // what the batch had brought to weigh it.
  void put(std::string gid, const LineMark& mark, std::optional<fin_json::Value> incoming,
           Brought brought) {
    Weighed weighed;
    weighed.incoming = std::move(incoming);
    weighed.latest = std::move(brought.latest);
    weighed.placeholders = brought.placeholders;
    weighed_.insert_or_assign(gid, std::move(weighed));
    marks_.insert_or_assign(std::move(gid), mark);
  }

  // Every mark weighed or taken back, with the batch's winning mark and what the batch brought
  // to weigh it.
  template <class Each>
  void each(Each&& each) const {
    static const Weighed none;
    for (const auto& [gid, mark] : marks_) {
      const auto found = weighed_.find(gid);
      const Weighed& weighed = found == weighed_.end() ? none : found->second;
      each(gid, mark, weighed.incoming, weighed.latest, weighed.placeholders);
    }
  }

  // What the batch had brought to weigh the line's mark.
  [[nodiscard]] Brought brought_of(std::string_view gid) const {
    const auto found = weighed_.find(gid);
    if (found == weighed_.end()) return {};
    return Brought{found->second.latest, found->second.placeholders};
  }

  [[nodiscard]] bool empty() const { return marks_.empty(); }

  // The mark of a line the batch names; none for one it doesn't.
  [[nodiscard]] const LineMark* of(std::string_view gid) const {
    const auto found = marks_.find(gid);
    return found == marks_.end() ? nullptr : &found->second;
  }

  // The mark of a line that came back from this computer's trash while the batch was written.
  // The partner's clearing of this computer's own mark, kept while the line lay in the trash
  // here, is weighed as one the batch brings: the line comes back with its mark, and the mark
  // goes back to the partner.
  [[nodiscard]] LineMark restored(std::string_view gid, std::int64_t id, bool partners_mark) const {
    const auto found = weighed_.find(gid);
    Weighed weighed = found == weighed_.end() ? Weighed{} : found->second;
    weighed.line = fin_db::sync_apply::TxnPrivacy{id, 0, true};
    weighed.partners = partners_mark;
    if (!partners_mark && !weighed.incoming && weighed.before && !truthy(weighed.before->value)) {
      const auto at = sync::parse_hlc_text(weighed.before->at);
      if (at && at->dev != own_id_) weighed.incoming = weighed.before->value;
    }
    return mark_of(weighed, true);
  }

 private:
  struct Weighed {
    std::optional<fin_db::sync_apply::KeptField> before;  // the mark kept before the batch
    std::optional<fin_json::Value> incoming;              // the batch's winning mark
    std::optional<Op> latest;                             // the batch's latest change of it
    std::uint32_t placeholders = 0;                       // see Brought
    std::optional<fin_db::sync_apply::TxnPrivacy> line;
    bool partners = false;             // the line's mark is a partner's
    std::uint32_t masks = 0;           // see LineMark
    std::uint32_t holds_texts = 0;     // see LineMark
    bool ends = false;                 // the partner clears its mark, which was cleared here before
    std::vector<std::string> carried;  // see LineMark
  };

  // Whether the kept mark still holds the partner's mark, or this computer's clearing of it.
  static bool cleared_here_or_marked(const fin_db::sync_apply::KeptField& mark,
                                     std::string_view own_id) {
    if (truthy(mark.value)) return true;
    const auto at = sync::parse_hlc_text(mark.at);
    return at && at->dev == own_id;
  }

  // The hidden fields of a line here whose value came from the computer that marks it, as was
  // kept before the batch: a value it wrote (its stamp), or one its import gave a line that came
  // from it (a first value's stamp names the importing computer; a line this computer imported
  // itself holds its own import's texts).
  //
  // A value under another stamp may have come from it all the same: one it wrote under an
  // earlier device id (it left the household and came back, or both moved to another one), or
  // one this computer stamped again without writing it (a line put back from its trash, a row
  // sent again whole carry every value under new stamps of this computer's). Such a value is
  // the partner's (in a household of two, the marking computer's) unless this computer wrote
  // it: the line's history here names who last changed the field, and a field never changed
  // here holds what the line was made with, which came from the partner when the line did (its
  // payee and memo above all, which nothing here changes). What this computer's own import gave
  // the line stays, under its stamp. The fields go into `weighed` (masks, and carried).
  static std::expected<void, std::string> marked_fields(const fin_db::DbConnection& db,
                                                        const std::string& gid, std::int64_t row,
                                                        const KeptRow& kept,
                                                        std::string_view marker,
                                                        std::string_view own, Weighed& weighed) {
    std::optional<bool> partners_line;
    const auto line_is_partners = [&]() -> std::expected<bool, std::string> {
      if (!partners_line) {
        APP_ASSIGN_OR_RETURN(partners_line, fin_db::sync_apply::is_partner_origin(db, "txn", gid));
      }
      return *partners_line;
    };
    std::optional<std::vector<std::pair<std::string, std::string>>> authors;
    weighed.masks = 0;
    weighed.carried.clear();
    for (const auto& [field, state] : kept.fields) {
      if (!private_field_value(field)) continue;
      const auto at = sync::parse_hlc_text(state.at);
      if (!at) continue;
      bool from_marker = false;
      if (at->dev == marker) {
        if (sync::is_first_value_stamp(*at)) {
          APP_ASSIGN_OR_RETURN(from_marker, line_is_partners());
        } else {
          from_marker = true;
        }
      } else if (!(at->dev == own && sync::is_first_value_stamp(*at))) {
        if (!authors) {
          APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, row));
        }
        const std::string_view changed = field == "splits" ? std::string_view("split") : field;
        const auto last = std::find_if(authors->begin(), authors->end(),
                                       [&](const auto& author) { return author.first == changed; });
        if (last != authors->end()) {
          from_marker = last->second == "partner";
        } else {
          APP_ASSIGN_OR_RETURN(from_marker, line_is_partners());
        }
      }
      if (!from_marker) continue;
      weighed.masks |= fin_db::outbox::field_bit("txn", field).value_or(0);
      if (at->dev == own) weighed.carried.push_back(state.at);
    }
    return {};
  }

  [[nodiscard]] LineMark mark_of(const Weighed& weighed, bool is_private) const {
    LineMark mark;
    mark.here = weighed.line.has_value();
    if (weighed.line) mark.id = weighed.line->id;
    mark.was_private = is_private;
    mark.partners_mark = is_private && weighed.partners;
    mark.own_mark = is_private && !weighed.partners;
    mark.refused = mark.own_mark && weighed.incoming && !truthy(*weighed.incoming);
    mark.private_after =
        mark.own_mark || (weighed.incoming ? truthy(*weighed.incoming) : is_private);
    if (!is_private && mark.private_after) {
      mark.masks = weighed.masks;
      mark.carried = weighed.carried;
    }
    if (!mark.private_after) mark.holds_texts = weighed.holds_texts;
    if (weighed.ends && !mark.private_after) mark.partners_mark = true;
    return mark;
  }

  std::map<std::string, LineMark, std::less<>> marks_;
  std::map<std::string, Weighed, std::less<>> weighed_;
  std::string own_id_;
};

// Whether the partner's change of the field (none: a deletion) lands on the row, with a line's
// mark as the batch leaves it.
std::expected<bool, std::string> lands(const App& app, const LineMarks& marks,
                                       std::string_view table, std::string_view gid,
                                       std::optional<std::string_view> field,
                                       const fin_json::Value& value) {
  std::optional<bool> private_after;
  if (table == "txn") {
    if (const LineMark* mark = marks.of(gid); mark != nullptr && mark->here) {
      if (field && mark->keeps_off(*field, value)) return false;
      private_after = mark->private_after && !(field && mark->masks_field(*field));
    }
  }
  return sync_privacy::accepts_partner_change(app, table, gid, field, private_after);
}

// A partner's change of a line here that clashes with the value kept of the field (stamped
// `kept_at`), weighed once the line's mark is known: a snapshot decided a chunk at a time may
// bring a line's mark in a later chunk than its other fields.
struct Clash {
  std::string gid;
  std::string field;
  fin_json::Value value;
  Hlc at;
  fin_json::Value kept;
  Hlc kept_at;
  std::int64_t row = 0;
  std::uint64_t place = 0;  // the change's place in the snapshot
};

// Records the conflict of a partner's change (`value`, stamped `at`) with the value kept of the
// field where the row holds something else; whether it was recorded. A change the sharing rules
// keep off the row (a hidden field of a line private here) leaves the row's own value standing:
// that is what was kept. The partner handing back the placeholder it was given (its whole book
// sent again) clashes with nothing.
std::expected<bool, std::string> record_clash(const App& app, const LineMarks& marks,
                                              const std::string& table, const std::string& gid,
                                              const std::string& field,
                                              const fin_json::Value& value, const Hlc& at,
                                              const fin_json::Value& kept, const Hlc& kept_at,
                                              std::optional<std::int64_t> row) {
  const auto& db = app.db();
  fin_json::Value winner = value;
  fin_json::Value lost = kept;
  bool repeats = false;
  if (row) {
    APP_ASSIGN_OR_RETURN(const bool accepted, lands(app, marks, table, gid, field, value));
    if (!accepted) {
      const std::array<std::string_view, 1> fields{field};
      APP_ASSIGN_OR_RETURN(const auto current, fin_db::synced_field_value(db, table, *row, fields));
      winner = fin_json::Value();
      if (current) {
        if (const auto held = current->find(field); held != current->end()) winner = held->second;
      }
      repeats = value == lost;
      lost = value;
    }
  }
  if (repeats || winner == lost) return false;
  APP_TRY(fin_db::sync_apply::record_conflict(db, table, gid, field, winner, lost,
                                              sync::hlc_text(kept_at), sync::hlc_text(at)));
  return true;
}

// Decides one change; a store failure is its text. A snapshot decided a chunk at a time gives
// what was kept of its rows before it (`before`, which notes each row the first time a change is
// written to it), and takes the clashes with a line's kept values (`clashes`) to weigh once every
// line's mark is known.
std::expected<void, std::string> decide(const App& app, std::string_view own_id, const Op& op,
                                        int order, const BatchSource& source, BatchKept& batch,
                                        const LineMarks& marks, TouchedRows& touched,
                                        SyncApplyReport& report, RowsBefore* before = nullptr,
                                        std::vector<Clash>* clashes = nullptr) {
  const auto& db = app.db();
  KeptRow& kept = batch.of(op.table, op.gid);
  if (op.kind == OpKind::delete_) {
    const auto stored = sync::parse_hlc_text(kept.tomb);
    if (stored && !(*stored < op.at)) {
      ++report.ignored;
      return {};
    }
    if (before != nullptr) before->keep(op, kept);
    APP_TRY(batch.put_tomb(kept, op));
    touched_fields(touched, order, op);
    ++report.applied;
    return {};
  }
  const auto kept_field = kept.fields.find(op.field);
  const auto stored =
      kept_field == kept.fields.end() ? std::nullopt : sync::parse_hlc_text(kept_field->second.at);
  if (stored && !(*stored < op.at)) {
    ++report.ignored;
    return {};
  }
  if (!stored && op.table != "setting") {
    // Nothing kept of the field under a later delete stamp: the row was withdrawn here and its
    // values forgotten, or deleted before the field arrived. An older value can't bring the row
    // back, and keeping it would let a file delivered again rebuild a row that is gone. The stamp
    // is the one kept before the batch: a delete the batch brings itself comes after its older
    // values in stamp order, which keeps them under it, whatever order a snapshot sends them in.
    const auto tomb = sync::parse_hlc_text(before != nullptr ? before->tomb(op, kept) : kept.tomb);
    if (tomb && op.at < *tomb) {
      ++report.ignored;
      return {};
    }
  }
  // Refused alone: nothing of it is kept, so the rest of the batch lands as if it weren't there
  // (a line not here keeps it aside, to be weighed again).
  APP_ASSIGN_OR_RETURN(const bool refused, batch.refuse(op, kept, report));
  if (refused) {
    ++report.ignored;
    return {};
  }
  if (op.table == "txn" && op.field == "private") {
    if (const LineMark* mark = marks.of(op.gid); mark != nullptr && mark->here && mark->own_mark) {
      if (mark->refused) {
        // The partner clears a mark set here: kept as the exchanged value, so that the mark
        // sent back lands above it, but the line stays private, and the owner is told.
        APP_ASSIGN_OR_RETURN(const auto held,
                             fin_db::synced_field_value(
                                 db, "txn", mark->id, std::array<std::string_view, 1>{"private"}));
        fin_json::Value mine(true);
        if (held) {
          if (const auto value = held->find("private"); value != held->end()) mine = value->second;
        }
        APP_TRY(fin_db::sync_apply::record_conflict(
            db, "txn", op.gid, "private", mine, op.value, sync::hlc_text(op.at),
            stored ? sync::hlc_text(*stored) : std::string()));
        ++report.conflicts;
        if (before != nullptr) before->keep(op, kept);
        APP_TRY(batch.put_field(kept, op));
        touched_fields(touched, order, op);
        ++report.ignored;
        return {};
      }
    }
  }
  if (stored) {
    // A conflict: the writer had not seen the value it replaces, another device wrote that
    // value, and the row here holds something else. A snapshot's change has no base: its
    // writer had seen what it read of this computer's files. Nor has a change a computer
    // coming back hands on under the stamp it was first made with: it was seen there.
    bool unseen = true;
    if (op.base) {
      unseen = *op.base != *stored;
    } else if (source.sight == SnapshotSight::none) {
      unseen = source.device.empty() || op.at.dev == source.device;
    } else {
      unseen = source.sight == SnapshotSight::all_but_own && stored->dev == own_id;
    }
    // What an import gave a line is no edit: it clashes with nothing, and nothing with it. Nor
    // does the first place a computer gives an item of a list: it places what it first sends
    // where it stands there.
    if (unseen && stored->dev != op.at.dev && !sync::is_first_value_stamp(*stored) &&
        !sync::is_first_value_stamp(op.at) &&
        !(op.table == "setting" && !op.base && fin_sync::setting_parts::is_place(op.field))) {
      std::optional<std::int64_t> row;
      if (op.table != "setting") {
        APP_ASSIGN_OR_RETURN(row, fin_db::row_of_gid(db, op.table, op.gid));
      }
      if (op.table == "setting" || row) {
        if (clashes != nullptr && row && op.table == "txn") {
          clashes->push_back(
              Clash{op.gid, op.field, op.value, op.at, kept_field->second.value, *stored, *row});
        } else {
          APP_ASSIGN_OR_RETURN(const bool recorded,
                               record_clash(app, marks, op.table, op.gid, op.field, op.value, op.at,
                                            kept_field->second.value, *stored, row));
          if (recorded) ++report.conflicts;
        }
      }
    }
  }
  if (before != nullptr) before->keep(op, kept);
  APP_TRY(batch.put_field(kept, op));
  touched_fields(touched, order, op).insert(op.table, op.field);
  ++report.applied;
  return {};
}

void note_changed(SyncApplyReport& report, const std::string& key) {
  if (std::find(report.settings_changed.begin(), report.settings_changed.end(), key) ==
      report.settings_changed.end()) {
    report.settings_changed.push_back(key);
  }
}

// What was exchanged of each shared setting that keeps things here, before this batch.
using ExchangedBefore = std::map<std::string, fin_db::FieldValues, std::less<>>;

// The settings that name accounts by this computer's own ids, taken apart before a batch writes
// its accounts. Their ids are read against the accounts as they were when the text was written:
// read after an account was made or removed, an id of an account gone, or a 0 for one that
// wasn't here, would count as an edit made here, and the account the partner's entry names by
// its gid would stay lost after a re-share.
using SplitsBefore = std::map<std::string, sync::SettingShare::Split, std::less<>>;

constexpr std::array<std::string_view, 3> kNamingAccounts{"smart_rules", "account_groups", "goals"};

std::expected<SplitsBefore, std::string> split_before_accounts(const App& app,
                                                               const ExchangedBefore& before,
                                                               bool parts) {
  const auto& db = app.db();
  SplitsBefore out;
  // Apart from the share the batch writes with, which reads the books after the rows.
  sync::SettingShare share(app);
  for (const std::string_view key : kNamingAccounts) {
    APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
    if (!local) continue;
    const auto classic = before.find(key);
    const auto held = before.find(fin_sync::setting_parts::parts_gid(key));
    APP_ASSIGN_OR_RETURN(
        const auto exchanged,
        sync::exchanged_for_split(db, key, *local,
                                  parts ? sync::PartnersParts::all : sync::PartnersParts::not_all,
                                  classic == before.end() ? nullptr : &classic->second,
                                  held == before.end() ? nullptr : &held->second));
    APP_ASSIGN_OR_RETURN(auto split, share.split(key, *local, exchanged));
    APP_TRY(share.name_accounts_by_gid(key, split));
    out.emplace(std::string(key), std::move(split));
  }
  return out;
}

// Brings one shared setting (named by its key or the gid of its parts) in line with what is kept
// for it: the parts, from a batch that sends them (`parts`), else the fields of the earlier form,
// are merged into what of the local text travels, and what stays here is put back.
std::expected<void, std::string> write_setting(const fin_db::DbConnection& db,
                                               sync::SettingShare& share, const std::string& gid,
                                               const ExchangedBefore& before,
                                               SyncApplyReport& report, bool parts,
                                               const SplitsBefore& splits = {}) {
  const auto shared = sync::shared_setting_key(gid);
  if (!shared) return {};
  const std::string key(*shared);
  const auto* rule = sync::shared_setting_rule(key);
  APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
  const auto local_view = local ? std::optional<std::string_view>(*local) : std::nullopt;
  const auto held = splits.find(key);
  std::optional<std::string> merged;
  if (parts) {
    // A setting this batch didn't change was exchanged before it as it is kept now.
    const std::string parts_gid = fin_sync::setting_parts::parts_gid(key);
    const auto exchanged = before.find(parts_gid);
    fin_db::FieldValues kept;
    if (exchanged == before.end()) {
      APP_ASSIGN_OR_RETURN(kept, fin_db::sync_apply::field_values(db, "setting", parts_gid));
    }
    APP_ASSIGN_OR_RETURN(
        merged, sync::merged_from_parts(db, share, key, local_view,
                                        exchanged == before.end() ? kept : exchanged->second,
                                        held == splits.end() ? nullptr : &held->second));
  } else {
    APP_ASSIGN_OR_RETURN(const auto values, fin_db::sync_apply::field_values(db, "setting", key));
    const auto exchanged = before.find(key);
    sync::SettingShare::Split split;
    if (held != splits.end()) {
      split = held->second;
    } else {
      APP_ASSIGN_OR_RETURN(
          split,
          share.split(key, local_view, exchanged == before.end() ? values : exchanged->second));
    }
    const auto shared_view =
        split.shared ? std::optional<std::string_view>(*split.shared) : std::nullopt;
    APP_ASSIGN_OR_RETURN(
        merged,
        share.join(key,
                   sync::carry_household_ids(sync::merged_setting_text(shared_view, values, *rule),
                                             shared_view, key),
                   split));
  }
  if (!merged) {
    if (!local) return {};
    APP_TRY(fin_db::sync_apply::apply_setting(db, key, std::nullopt));
    note_changed(report, key);
    return {};
  }
  if (local && *local == *merged) return {};
  APP_TRY(fin_db::sync_apply::apply_setting(db, key, merged));
  note_changed(report, key);
  return {};
}

// The fields of a row in the order they are written: a line's mark last, so that each of its
// other fields is weighed against the mark the line had before this batch. A partner that
// makes its own line private sends the placeholders with the mark, and they land here.
std::vector<std::string_view> in_write_order(std::vector<std::string_view> fields) {
  std::stable_partition(fields.begin(), fields.end(),
                        [](std::string_view field) { return field != "private"; });
  return fields;
}

// A partner's change in words, for the line that says it was not kept: whose field it is, the
// field, and a short value as it came.
std::string change_words(std::string_view table, std::string_view field,
                         const fin_json::Value& value) {
  const std::string_view whose = table == "txn"       ? "a line's"
                                 : table == "account" ? "an account's"
                                                      : "a document's";
  std::string text = fmt::format("{} {}", whose, field);
  if (!value.is_array() && !value.is_object()) {
    const auto shown = fin_json::json_value_to_string(value);
    if (shown.size() <= 40) fmt::format_to(std::back_inserter(text), " {}", shown);
  }
  return text;
}

bool leave_held_fields = true;
// Whether the new lines of a batch or a snapshot are made together (see NewLines).
bool new_lines_at_once = true;

// A late mark takes the partner's texts out of the line's conflicts too: the side of each that
// a partner's change wrote (its stamp is not this computer's, or is one `carried` names) holds
// the masked value instead; a conflict left with nothing but masked values on both sides tells
// nothing and goes.
std::expected<void, std::string> mask_partners_conflict_texts(
    const fin_db::DbConnection& db, const std::string& gid,
    const std::vector<std::string>& carried) {
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::settings::get(db, "sync.device"));
  if (!own) return {};
  struct Conflict {
    std::int64_t id;
    std::string field;
    std::string lost_at;
    std::string at;
  };
  APP_ASSIGN_OR_RETURN(
      const auto conflicts,
      db.query_list(
          "SELECT id, field, lost_at, at FROM sync_conflict WHERE tbl = 'txn' AND gid = ?1",
          {std::string_view(gid)}, [](const fin_db::Row& r) {
            return Conflict{r.int64(0), r.text(1), r.text(2), r.text(3)};
          }));
  const auto partners = [&](const std::string& at) {
    const auto stamp = sync::parse_hlc_text(at);
    return stamp && (stamp->dev != *own || std::ranges::find(carried, at) != carried.end());
  };
  for (const auto& conflict : conflicts) {
    const auto masked = private_field_value(conflict.field);
    if (!masked) continue;
    const bool kept = partners(conflict.at);
    const bool lost = partners(conflict.lost_at);
    if (!kept && !lost) continue;
    if (kept && lost) {
      APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1", {conflict.id}));
      continue;
    }
    const auto text = fin_json::json_value_to_string(*masked);
    const std::string_view masking = kept ? "UPDATE sync_conflict SET kept = ?2 WHERE id = ?1"
                                          : "UPDATE sync_conflict SET lost = ?2 WHERE id = ?1";
    APP_TRY((db.execute(masking, {conflict.id, std::string_view(text)})));
    APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1 AND kept = lost", {conflict.id}));
  }
  return {};
}

// The texts of a line's note and tags that reached this computer from a partner, as the line's
// history holds them: each note a partner's change wrote, and each tag a partner's change added
// to the list (one the list held already is not the partner's). A line that came from a partner
// came with its first values.
struct PartnersTexts {
  std::vector<std::string> notes;  // longest first
  std::set<std::string, std::less<>> tags;
};

std::vector<std::string> tag_list(std::string_view text) {
  std::vector<std::string> tags;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto tag = fin_core::text::trim(text.substr(0, comma));
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return tags;
}

std::expected<PartnersTexts, std::string> partners_texts(const fin_db::DbConnection& db,
                                                         std::int64_t row, bool partners_line) {
  struct Entry {
    std::string field;
    std::string before;
    std::string after;
    bool partners;
  };
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT field, coalesce(before, ''), coalesce(after, ''), who = 'partner' "
                    "FROM txn_history WHERE txn_id = ?1 AND field IN ('note', 'tags') ORDER BY id",
                    {row}, [](const fin_db::Row& r) {
                      return Entry{r.text(0), r.text(1), r.text(2), r.flag(3)};
                    }));
  PartnersTexts texts;
  std::set<std::string, std::less<>> notes;
  std::set<std::string, std::less<>> first_seen;
  for (const auto& entry : entries) {
    const bool first = first_seen.insert(entry.field).second;
    if (entry.field == "note") {
      if (first && partners_line && !entry.before.empty()) notes.insert(entry.before);
      if (entry.partners && !entry.after.empty()) notes.insert(entry.after);
      continue;
    }
    const auto before = tag_list(entry.before);
    if (first && partners_line) texts.tags.insert(before.begin(), before.end());
    if (!entry.partners) continue;
    for (auto& tag : tag_list(entry.after)) {
      if (std::find(before.begin(), before.end(), tag) == before.end()) {
        texts.tags.insert(std::move(tag));
      }
    }
  }
  texts.notes.assign(notes.begin(), notes.end());
  std::stable_sort(texts.notes.begin(), texts.notes.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

// A tag list without the partner's tags (a list without any stays as it was written).
std::string without_partners_tags(std::string_view text, const PartnersTexts& texts) {
  std::string out;
  bool taken = false;
  for (const auto& tag : tag_list(text)) {
    if (texts.tags.contains(tag)) {
      taken = true;
      continue;
    }
    if (!out.empty()) out += ',';
    out += tag;
  }
  return taken ? out : std::string(text);
}

// A note without the partner's notes: each one found in it as a whole (at its ends or between
// spaces) goes, and what this computer wrote around it stays.
std::string without_partners_notes(std::string_view text, const PartnersTexts& texts) {
  std::string out(text);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (const auto& note : texts.notes) {
    std::size_t at = 0;
    while ((at = out.find(note, at)) != std::string::npos) {
      const auto end = at + note.size();
      if ((at == 0 || space(out[at - 1])) && (end == out.size() || space(out[end]))) {
        out.erase(at, note.size());
        if (at > 0 && at < out.size() && space(out[at - 1]) && space(out[at])) out.erase(at, 1);
      } else {
        ++at;
      }
    }
  }
  return std::string(fin_core::text::trim(out));
}

std::string without_partners_text(std::string_view field, std::string_view text,
                                  const PartnersTexts& texts) {
  return field == "tags" ? without_partners_tags(text, texts) : without_partners_notes(text, texts);
}

// The same over a kept JSON value: a text stays a text, anything else stays as it is.
std::optional<std::string> without_partners_json(std::string_view field, std::string_view json,
                                                 const PartnersTexts& texts) {
  const auto value = fin_json::json_read_value(json);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string text(value->as_string());
  auto stripped = without_partners_text(field, text, texts);
  if (stripped == text) return std::nullopt;
  return fin_json::json_value_to_string(fin_json::Value(std::move(stripped)));
}

// A note or tag list this computer wrote last (its rule's tag added to the partner's list, its
// edit that wrote the partner's note again) holds what came from the partner beside what it
// wrote itself: under a late mark, what is this computer's stays and what came from the
// partner goes, from the line and from this computer's side of a conflict on it. Whether the
// line must go out again for it.
std::expected<bool, std::string> strip_partners_texts(const fin_db::DbConnection& db,
                                                      const std::string& gid, std::int64_t row,
                                                      const PartnersTexts& texts,
                                                      const LineMark& mark) {
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::settings::get(db, "sync.device"));
  bool changed = false;
  for (const std::string_view field : {"note", "tags"}) {
    if (mark.masks_field(field)) continue;
    const std::string sql = fmt::format("SELECT {} FROM txn WHERE id = ?1", field);
    APP_ASSIGN_OR_RETURN(const auto held, db.query_optional(sql, {row}, [](const fin_db::Row& r) {
      return r.optional_text(0).value_or("");
    }));
    if (!held) continue;
    const auto stripped = without_partners_text(field, *held, texts);
    if (stripped == *held) continue;
    APP_TRY(db.execute(fmt::format("UPDATE txn SET {} = ?2 WHERE id = ?1", field),
                       {row, std::string_view(stripped)}));
    changed = true;
  }
  if (!own) return changed;
  const auto owns = [&](const std::string& at) {
    const auto stamp = sync::parse_hlc_text(at);
    return stamp && stamp->dev == *own;
  };
  struct Kept {
    std::string field;
    std::string at;
    std::string value;
  };
  APP_ASSIGN_OR_RETURN(
      const auto kept,
      db.query_list("SELECT field, at, value FROM sync_field WHERE tbl = 'txn' AND gid = ?1 AND "
                    "field IN ('note', 'tags')",
                    {std::string_view(gid)}, [](const fin_db::Row& r) {
                      return Kept{r.text(0), r.text(1), r.text(2)};
                    }));
  // A recorded value is what was exchanged under its stamp (the partner may hold it so): the
  // line goes out again instead, and what goes out is recorded in its place.
  for (const auto& field : kept) {
    if (owns(field.at) && without_partners_json(field.field, field.value, texts)) changed = true;
  }
  struct Conflict {
    std::int64_t id;
    std::string field;
    std::string kept;
    std::string lost;
    std::string at;
    std::string lost_at;
  };
  APP_ASSIGN_OR_RETURN(
      const auto conflicts,
      db.query_list("SELECT id, field, kept, lost, at, lost_at FROM sync_conflict WHERE tbl = "
                    "'txn' AND gid = ?1 AND field IN ('note', 'tags')",
                    {std::string_view(gid)}, [](const fin_db::Row& r) {
                      return Conflict{r.int64(0), r.text(1), r.text(2),
                                      r.text(3),  r.text(4), r.text(5)};
                    }));
  for (const auto& conflict : conflicts) {
    for (const bool kept_side : {true, false}) {
      if (!owns(kept_side ? conflict.at : conflict.lost_at)) continue;
      const auto stripped =
          without_partners_json(conflict.field, kept_side ? conflict.kept : conflict.lost, texts);
      if (!stripped) continue;
      APP_TRY((db.execute(kept_side ? "UPDATE sync_conflict SET kept = ?2 WHERE id = ?1"
                                    : "UPDATE sync_conflict SET lost = ?2 WHERE id = ?1",
                          {conflict.id, std::string_view(*stripped)})));
    }
    APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1 AND kept = lost", {conflict.id}));
  }
  return changed;
}

// This computer's history rows of the line after a late mark hold no text of the partner's
// either: a row that changes nothing once they are out goes.
std::expected<void, std::string> strip_partners_history(const fin_db::DbConnection& db,
                                                        std::int64_t row,
                                                        const PartnersTexts& texts) {
  struct Entry {
    std::int64_t id;
    std::string field;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT id, field, before, after FROM txn_history WHERE txn_id = ?1 AND "
                    "field IN ('note', 'tags')",
                    {row}, [](const fin_db::Row& r) {
                      return Entry{r.int64(0), r.text(1), r.optional_text(2), r.optional_text(3)};
                    }));
  for (const auto& entry : entries) {
    const auto strip = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
      if (!text) return std::nullopt;
      return without_partners_text(entry.field, *text, texts);
    };
    const auto before = strip(entry.before);
    const auto after = strip(entry.after);
    if (before == entry.before && after == entry.after) continue;
    if (before == after) {
      APP_TRY(db.execute("DELETE FROM txn_history WHERE id = ?1", {entry.id}));
    } else {
      APP_TRY((db.execute("UPDATE txn_history SET before = ?2, after = ?3 WHERE id = ?1",
                          {entry.id, before, after})));
    }
  }
  return {};
}

// What a late mark takes from this computer of the partner's texts beside the line's own
// fields: its rows in the line's history (and their texts in this computer's rows after them),
// and its side of each conflict on the line; and what of them a note or tag list written here
// holds. A line whose texts changed so goes out again: what the partner kept of them is sent
// over (as the placeholders, the line being private).
std::expected<void, std::string> forget_partners_texts(const fin_db::DbConnection& db,
                                                       const std::string& gid, std::int64_t row,
                                                       const LineMark& mark) {
  APP_ASSIGN_OR_RETURN(const bool partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  APP_ASSIGN_OR_RETURN(const auto texts, partners_texts(db, row, partners_line));
  const bool any = !texts.notes.empty() || !texts.tags.empty();
  bool changed = false;
  if (any) {
    APP_ASSIGN_OR_RETURN(changed, strip_partners_texts(db, gid, row, texts, mark));
  }
  APP_TRY(fin_db::history::forget_texts_by(db, row, "partner", partners_line));
  if (any) APP_TRY(strip_partners_history(db, row, texts));
  APP_TRY(mask_partners_conflict_texts(db, gid, mark.carried));
  if (changed) APP_TRY(fin_db::sync_apply::queue_resend(db, "txn", row));
  return {};
}

// A partner's line withdrawn from here (its account made private, or shared as its balance
// only) leaves the books, and with it every text of it its owner withdrew: of what was exchanged
// of it, the hidden fields the partner wrote (its payee, memo, note, tags, split parts...) are
// forgotten; the partner's side of each conflict on it holds the placeholder, and the partner's
// tags and notes go out of this computer's side. What this computer wrote itself stays, a note or
// tag list it wrote around the partner's texts too: what was exchanged under its stamp is what
// both computers hold of the field, and changed here alone it would differ from the partner's
// once the line is shared again.
// Nothing needs them any more: the owner forgot what it sent of the line, and sends it whole
// should it share it again, and a change of it older than the delete stamp is passed over. `row`:
// the line, while it is still here (its history tells which tags and notes were the partner's).
std::expected<void, std::string> forget_withdrawn_texts(const fin_db::DbConnection& db,
                                                        std::string_view own_id,
                                                        const std::string& gid,
                                                        std::optional<std::int64_t> row) {
  APP_ASSIGN_OR_RETURN(const bool partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  PartnersTexts texts;
  std::vector<std::pair<std::string, std::string>> authors;
  if (row) {
    APP_ASSIGN_OR_RETURN(texts, partners_texts(db, *row, partners_line));
    APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, *row));
  }
  // Whose a value is: this computer's under its stamp, or its own import's; under another stamp
  // (a partner's, or this computer's own under the id it had before it joined again), the
  // partner's where the partner's change wrote it last, or where nothing here changed it on a
  // line that came from the partner.
  const auto partners = [&](std::string_view field, const std::optional<Hlc>& at) {
    if (at && at->dev == own_id) return false;
    const std::string_view changed = field == "splits" ? std::string_view("split") : field;
    const auto last = std::find_if(authors.begin(), authors.end(),
                                   [&](const auto& author) { return author.first == changed; });
    if (last != authors.end()) return last->second == "partner";
    return partners_line;
  };
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::kept_rows(db, "txn", {gid}));
  const auto found = kept.find(gid);
  // Only what the withdrawal outweighs: a line whose fields outlive it (edits made after it, or
  // the line shared again) keeps what both computers hold of it.
  if (found != kept.end() && kept_alive(found->second)) return {};
  if (found != kept.end()) {
    for (const auto& [field, state] : found->second.fields) {
      if (!private_field_value(field)) continue;
      const auto at = sync::parse_hlc_text(state.at);
      if (!partners(field, at)) continue;
      APP_TRY(db.execute("DELETE FROM sync_field WHERE tbl = 'txn' AND gid = ?1 AND field = ?2",
                         {std::string_view(gid), std::string_view(field)}));
    }
  }
  APP_TRY(mask_partners_conflict_texts(db, gid, {}));
  struct Conflict {
    std::int64_t id;
    std::string field;
    std::string kept;
    std::string lost;
  };
  APP_ASSIGN_OR_RETURN(
      const auto conflicts,
      db.query_list("SELECT id, field, kept, lost FROM sync_conflict WHERE tbl = 'txn' AND gid = "
                    "?1 AND field IN ('note', 'tags')",
                    {std::string_view(gid)}, [](const fin_db::Row& r) {
                      return Conflict{r.int64(0), r.text(1), r.text(2), r.text(3)};
                    }));
  for (const auto& conflict : conflicts) {
    const auto kept_text = without_partners_json(conflict.field, conflict.kept, texts);
    const auto lost_text = without_partners_json(conflict.field, conflict.lost, texts);
    if (!kept_text && !lost_text) continue;
    APP_TRY((db.execute("UPDATE sync_conflict SET kept = ?2, lost = ?3 WHERE id = ?1",
                        {conflict.id, std::string_view(kept_text.value_or(conflict.kept)),
                         std::string_view(lost_text.value_or(conflict.lost))})));
    APP_TRY(db.execute("DELETE FROM sync_conflict WHERE id = ?1 AND kept = lost", {conflict.id}));
  }
  return {};
}

// A partner's account withdrawn from here (made private, or shared as its balance only) leaves
// no line of the partner's in this computer's trash either: each one deleted here before goes,
// with its history and its texts among what was exchanged. Lines this computer made there stay
// in its trash, and so does a line it kept private by its own mark (its owner's texts were never
// the partner's to see, and the mark is this computer's to clear).
std::expected<void, std::string> forget_withdrawn_trash(const fin_db::DbConnection& db,
                                                        std::string_view own_id,
                                                        std::string_view account_gid) {
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT id, json_extract(row_json, '$.gid') FROM txn_trash WHERE "
                    "json_valid(row_json) AND json_extract(row_json, '$.account_gid') = ?1 AND "
                    "coalesce(json_extract(row_json, '$.private'), 0) = 0",
                    {account_gid}, [](const fin_db::Row& r) {
                      return std::pair(r.int64(0), r.optional_text(1));
                    }));
  for (const auto& [id, gid] : entries) {
    if (!gid) continue;
    APP_ASSIGN_OR_RETURN(const bool partners_line,
                         fin_db::sync_apply::is_partner_origin(db, "txn", *gid));
    if (!partners_line) continue;
    APP_TRY(forget_withdrawn_texts(db, own_id, *gid, std::nullopt));
    APP_TRY(
        db.execute("DELETE FROM txn_history WHERE txn_id = ?1 AND txn_id NOT IN (SELECT id "
                   "FROM txn)",
                   {id}));
    APP_TRY(db.execute("DELETE FROM txn_trash WHERE id = ?1", {id}));
  }
  return {};
}

// The partner's lines of an account withdrawn from here that left the books before it (deleted,
// or withdrawn in an earlier file of the same pass): none of their texts stays among what was
// exchanged of them either. Found by the account their kept states name.
std::expected<void, std::string> forget_gone_lines_of(const fin_db::DbConnection& db,
                                                      std::string_view own_id,
                                                      std::string_view account_gid) {
  const auto account = fin_json::json_value_to_string(fin_json::Value(std::string(account_gid)));
  APP_ASSIGN_OR_RETURN(
      const auto gids,
      db.query_list("SELECT f.gid FROM sync_field f WHERE f.tbl = 'txn' AND f.field = 'account' "
                    "AND f.value = ?1 AND NOT EXISTS (SELECT 1 FROM txn t WHERE t.gid = f.gid) "
                    "AND EXISTS (SELECT 1 FROM sync_origin o WHERE o.tbl = 'txn' AND o.gid = "
                    "f.gid)",
                    {std::string_view(account)}, [](const fin_db::Row& r) { return r.text(0); }));
  for (const auto& gid : gids) {
    APP_TRY(forget_withdrawn_texts(db, own_id, gid, std::nullopt));
  }
  return {};
}

// The categories a partner's change made here that nothing here names any more, once lines the
// partner withdrew (or masked) took their last use with them: a line, a split part, a category
// under it, a setting or a trash entry that names one keeps it.
std::expected<void, std::string> forget_partners_categories(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(
      const auto made,
      db.query_list("SELECT c.id, c.name FROM category c JOIN sync_partner_category p ON p.id = "
                    "c.id ORDER BY c.id",
                    {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  if (made.empty()) return {};
  // The lines are many and no index holds their categories: they are read once.
  APP_ASSIGN_OR_RETURN(
      const auto used,
      db.query_list("SELECT DISTINCT category_id FROM txn WHERE category_id IS NOT NULL UNION "
                    "SELECT category_id FROM split UNION SELECT parent FROM category WHERE "
                    "parent IS NOT NULL",
                    {}, [](const fin_db::Row& r) { return r.int64(0); }));
  const std::set<std::int64_t> in_use(used.begin(), used.end());
  for (const auto& [id, name] : made) {
    if (in_use.contains(id)) continue;
    APP_ASSIGN_OR_RETURN(
        const bool named,
        db.query_row("SELECT EXISTS (SELECT 1 FROM setting WHERE instr(value, ?1) > 0) OR EXISTS "
                     "(SELECT 1 FROM txn_trash WHERE instr(row_json, ?1) > 0 OR instr(splits_json, "
                     "?1) > 0)",
                     {std::string_view(name)}, [](const fin_db::Row& r) { return r.flag(0); }));
    if (named) continue;
    APP_TRY(db.execute("DELETE FROM category WHERE id = ?1", {id}));
  }
  return {};
}

// Writes the kept values of the fields to the local row, each one the sharing rules let land
// when `weighed`. A value a column refuses (a side that is neither personal nor business, say)
// is left out alone: the failed statement changed nothing, the rest of the row and of the batch
// lands, and the change counts as ignored.
std::expected<void, std::string> write_fields(const App& app, const std::string& table,
                                              const std::string& gid, std::int64_t row,
                                              const fin_db::FieldValues& values,
                                              const std::vector<std::string_view>& fields,
                                              bool weighed, const LineMark* mark,
                                              SyncApplyReport& report) {
  // A row written in many fields (a new line, or one a snapshot sends whole) reads what it holds
  // once, and the fields that hold their value already are not written again: such a write
  // would change nothing, and a snapshot would write a million lines' dozen fields each.
  constexpr std::size_t kReadHeldFrom = 4;
  std::optional<fin_db::sync_apply::HeldRow> held;
  if (leave_held_fields && fields.size() >= kReadHeldFrom) {
    APP_ASSIGN_OR_RETURN(held, fin_db::sync_apply::held_row(app.db(), table, row));
  }
  for (const auto field : fields) {
    const auto value = values.find(field);
    if (value == values.end()) continue;
    if (weighed) {
      APP_ASSIGN_OR_RETURN(
          const bool accepted,
          sync_privacy::accepts_partner_change(
              app, table, gid, field,
              mark != nullptr ? std::optional(mark->private_after && !mark->masks_field(field))
                              : std::nullopt));
      if (!accepted) continue;
    }
    if (weighed && mark != nullptr && mark->keeps_off(field, value->second)) continue;
    if (held && fin_db::sync_apply::holds_field(*held, table, field, value->second)) continue;
    auto written = fin_db::sync_apply::apply_field(app.db(), table, row, field, value->second);
    if (!written && written.error().is_refused_value()) {
      report.refused.push_back(change_words(table, field, value->second));
      if (report.applied > 0) --report.applied;
      ++report.ignored;
      continue;
    }
    APP_TRY(written);
  }
  // A late mark takes the partner's texts out of the line's history as well: the rows its
  // changes wrote while the line was shared hold them (what this computer changed stays).
  if (table == "txn" && mark != nullptr && mark->here && !mark->was_private &&
      mark->private_after && !sync::as_earlier_version()) {
    APP_TRY(forget_partners_texts(app.db(), gid, row, *mark));
  }
  return {};
}

// The tables whose rows a batch may not be able to make yet, in the order of AfterRows' lists.
constexpr std::array<std::string_view, 3> kRowTables{"account", "txn", "document"};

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

// A line as a person knows it: "a line of Savings (2026-03-02, -$99.99)".
std::expected<std::string, std::string> line_words(const fin_db::DbConnection& db,
                                                   std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      const auto line,
      db.query_optional("SELECT a.name, t.day, t.cents FROM txn t JOIN account a ON a.id = "
                        "t.account_id WHERE t.id = ?1",
                        {row}, [](const fin_db::Row& r) {
                          return fmt::format("a line of {} ({}, {})", r.text(0), r.text(1),
                                             fin_core::money::format_cents(r.int64(2)));
                        }));
  return line.value_or("a line");
}

// The day and amount a line is known by within its account: "2026-03-02, -$99.99".
std::expected<std::string, std::string> day_and_amount(const fin_db::DbConnection& db,
                                                       std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      const auto line,
      db.query_optional(
          "SELECT day, cents FROM txn WHERE id = ?1", {row}, [](const fin_db::Row& r) {
            return fmt::format("{}, {}", r.text(0), fin_core::money::format_cents(r.int64(1)));
          }));
  return line.value_or(std::string());
}

// An account of this computer's own that it doesn't share in full with the partner: its name
// and what it shares ("balance" or "private"); none for any other account.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> unshared_account(
    const fin_db::DbConnection& db, std::int64_t account_id) {
  using Found = std::optional<std::pair<std::string, std::string>>;
  APP_ASSIGN_OR_RETURN(const auto account,
                       db.query_optional("SELECT name, visibility, gid FROM account WHERE id = ?1",
                                         {account_id}, [](const fin_db::Row& r) {
                                           return std::tuple(r.text(0), r.text(1),
                                                             r.optional_text(2));
                                         }));
  if (!account) return Found();
  const auto& [name, visibility, gid] = *account;
  if (visibility == "shared") return Found();
  if (gid) {
    APP_ASSIGN_OR_RETURN(const bool partners,
                         fin_db::sync_apply::is_partner_origin(db, "account", *gid));
    if (partners) return Found();
  }
  return Found(std::pair(name, visibility));
}

// What the owner does with such an account, in words: "which you keep private", or "you keep
// that account private" (`that`).
std::string unshared_words(std::string_view visibility, bool that) {
  if (visibility == "balance") {
    return that ? "you share that account with your partner as its balance only"
                : "which you share with your partner as its balance only";
  }
  return that ? "you keep that account private" : "which you keep private";
}

// What unshared_account says of the account, read once for a batch.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> unshared_account_of(
    const fin_db::DbConnection& db, std::int64_t account_id, AfterRows& after) {
  if (const auto found = after.unshared.find(account_id); found != after.unshared.end()) {
    return found->second;
  }
  APP_ASSIGN_OR_RETURN(auto unshared, unshared_account(db, account_id));
  after.unshared.emplace(account_id, unshared);
  return unshared;
}

// Whether the account is the partner's and shown here as its balance only, read once a batch
// (the batch's "accounts.balance_only" is written before its rows).
std::expected<bool, std::string> partners_balance_only_of(const App& app, std::int64_t account_id,
                                                          AfterRows& after) {
  if (const auto found = after.balance_only.find(account_id); found != after.balance_only.end()) {
    return found->second;
  }
  APP_ASSIGN_OR_RETURN(const bool balance_only,
                       sync_privacy::partners_balance_only(app, account_id));
  after.balance_only.emplace(account_id, balance_only);
  return balance_only;
}

// This computer's own edits of the row that the batch's writer had not seen when it deleted or
// withdrew the row: they are lost to it.
bool holds_unseen_edits(const KeptRow& kept, std::string_view own_id, const sync::SeenOwn& seen) {
  return std::any_of(kept.fields.begin(), kept.fields.end(), [&](const auto& field) {
    const auto at = sync::parse_hlc_text(field.second.at);
    return at && at->dev == own_id && !sync::is_first_value_stamp(*at) && !seen.saw(*at);
  });
}

// Whether a hidden field of the line is kept under a stamp of this computer's own. Written here
// while the partner's mark stood, it went out as its placeholder under that stamp, while the
// line here kept the real value. A stamp of another id may be this computer's too: one it had
// before it left the household and came back, or moved to another one. The line's history here
// then names who last changed the field, as for the fields a late mark masks.
std::expected<bool, std::string> holds_own_hidden_fields(const fin_db::DbConnection& db,
                                                         std::int64_t row, const KeptRow& kept,
                                                         std::string_view own_id) {
  std::optional<std::vector<std::pair<std::string, std::string>>> authors;
  for (const auto& [field, state] : kept.fields) {
    if (!private_field_value(field)) continue;
    const auto at = sync::parse_hlc_text(state.at);
    if (!at) continue;
    if (at->dev == own_id) return true;
    if (sync::is_first_value_stamp(*at)) continue;
    if (!authors) {
      APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, row));
    }
    const std::string_view changed = field == "splits" ? std::string_view("split") : field;
    const auto last = std::find_if(authors->begin(), authors->end(),
                                   [&](const auto& author) { return author.first == changed; });
    if (last != authors->end() && last->second != "partner") return true;
  }
  return false;
}

// The trash entry of a line of this computer's own deleted here while the partner was last sent
// it masked (its mark cleared and the line deleted before a pass sent the clearing): the kept
// payee is the placeholder under this computer's stamp, and the trash holds the texts. Made
// from what is kept, it would be a line of its own showing the placeholders, shared and
// unmarked; it comes back from the trash instead, as a private line deleted here does.
std::expected<std::optional<std::int64_t>, std::string> sent_masked_entry(
    const fin_db::DbConnection& db, std::string_view own_id, const std::string& gid,
    const KeptRow& kept) {
  const auto payee = kept.fields.find("payee");
  if (payee == kept.fields.end() || payee->second.value != *private_field_value("payee")) {
    return std::nullopt;
  }
  const auto at = sync::parse_hlc_text(payee->second.at);
  if (!at || at->dev != own_id) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partners_mark(db, gid));
  if (partners) return std::nullopt;
  APP_ASSIGN_OR_RETURN(
      auto entry,
      db.query_optional("SELECT id FROM txn_trash WHERE CASE WHEN json_valid(row_json) THEN "
                        "json_extract(row_json, '$.gid') END = ?1 AND CASE WHEN "
                        "json_valid(row_json) THEN json_extract(row_json, '$.payee') END <> ?2",
                        {std::string_view(gid), payee->second.value.as_string()},
                        [](const fin_db::Row& r) { return r.int64(0); }));
  return entry;
}

// Puts back the line of sent_masked_entry; gives its row.
std::expected<std::optional<std::int64_t>, std::string> restore_sent_masked(
    const fin_db::DbConnection& db, std::string_view own_id, const std::string& gid,
    const KeptRow& kept) {
  APP_ASSIGN_OR_RETURN(const auto entry, sent_masked_entry(db, own_id, gid, kept));
  if (!entry) return std::nullopt;
  if (auto restored = fin_db::trash::restore(db, *entry); !restored) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", gid));
  return row;
}

// The trash entry of a line of this computer's own deleted here (not a copy of a partner's line,
// nor a private one, which comes back from the trash when the row is made), and the account it
// lay in.
struct OwnTrashEntry {
  std::int64_t id = 0;
  std::optional<std::int64_t> account;
};
std::expected<std::optional<OwnTrashEntry>, std::string> own_trash_entry(
    const fin_db::DbConnection& db, const std::string& gid) {
  APP_ASSIGN_OR_RETURN(
      const auto entry,
      db.query_optional(
          "SELECT id, CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.account_id') "
          "END FROM txn_trash WHERE CASE WHEN json_valid(row_json) THEN json_extract(row_json, "
          "'$.gid') END = ?1 AND CASE WHEN json_valid(row_json) THEN json_extract(row_json, "
          "'$.private') END IS NOT 1",
          {std::string_view(gid)}, [](const fin_db::Row& r) {
            return OwnTrashEntry{r.int64(0), r.optional_int64(1)};
          }));
  if (!entry) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  if (partners) return std::nullopt;
  return entry;
}

// Such a line, which the partner's later edit of it brings back. What was exchanged of it may be
// short of what it held: the values this computer forgot when it withdrew it from the partner or
// deleted it, which a partner that holds it under a mark cleared here since can't send. It comes
// back whole from its trash entry instead, with its texts as they were here. Not for a change
// this computer doesn't keep: the partner's mark set on it, a change in an account this computer
// doesn't share in full, or in one the partner shows it as its balance only. Gives its row; none
// when there is no such entry or it can't come back.
std::expected<std::optional<std::int64_t>, std::string> restore_own_line(
    const App& app, const std::string& gid, const fin_db::FieldValues& values, AfterRows& after) {
  const auto& db = app.db();
  if (const auto mark = values.find("private"); mark != values.end() && truthy(mark->second)) {
    return std::nullopt;
  }
  APP_ASSIGN_OR_RETURN(const auto entry, own_trash_entry(db, gid));
  if (!entry || !entry->account) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, *entry->account, after));
  if (unshared) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const bool balance_only,
                       partners_balance_only_of(app, *entry->account, after));
  if (balance_only) return std::nullopt;
  if (auto restored = fin_db::trash::restore(db, entry->id); !restored) return std::nullopt;
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", gid));
  return row;
}

// Whose the line's mark is once the batch wrote it: a mark the partner set on a line that
// wasn't private here is the partner's, one the partner cleared is gone; a mark set here stays.
std::expected<void, std::string> note_mark(const fin_db::DbConnection& db, std::string_view gid,
                                           const LineMark* mark) {
  if (mark == nullptr || mark->own_mark) return {};
  if (mark->private_after && !mark->was_private) {
    APP_TRY(fin_db::sync_apply::note_partners_mark(db, gid, true));
  } else if (!mark->private_after && mark->partners_mark) {
    APP_TRY(fin_db::sync_apply::note_partners_mark(db, gid, false));
  }
  return {};
}

// A line named so that its owner knows it from the message alone: "a line of Savings
// (2026-03-02, -$99.99, KIOSK)". From the values kept of it when it is no longer here.
std::string line_named(std::string_view account, const fin_db::FieldValues& values) {
  const auto text = [&](std::string_view field) {
    const auto found = values.find(field);
    return found == values.end() ? std::string()
                                 : fin_db::json_as_text(found->second).value_or(std::string());
  };
  const auto cents = values.find("cents");
  return fmt::format(
      "a line of {} ({}, {}, {})", account, text("day"),
      fin_core::money::format_cents(
          cents == values.end() ? 0 : fin_db::json_as_i64(cents->second).value_or(0)),
      text("payee"));
}

std::expected<std::string, std::string> line_named(const fin_db::DbConnection& db,
                                                   std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      const auto line,
      db.query_optional("SELECT a.name, t.day, t.cents, t.payee FROM txn t JOIN account a ON "
                        "a.id = t.account_id WHERE t.id = ?1",
                        {row}, [](const fin_db::Row& r) {
                          return fmt::format("a line of {} ({}, {}, {})", r.text(0), r.text(1),
                                             fin_core::money::format_cents(r.int64(2)), r.text(3));
                        }));
  return line.value_or("a line");
}

// The months this computer closed itself ("%Y-%m"). A month only the partner closed locks only
// the lines of what the partner sees, which its computer wrote knowing of the close. A list that
// can't be read names no month: the batch is not held up for a word.
std::set<std::string> months_closed_here(const App& app) {
  std::set<std::string> months;
  auto closed = app.closed_months();
  if (!closed || closed->empty()) return months;
  months.insert(closed->begin(), closed->end());
  auto noted = fin_db::settings::get(app.db(), sync::kPartnersClosedMonths);
  if (!noted || !*noted) return months;
  if (auto read = fin_json::json_read_value(**noted); read && read->is_array()) {
    for (const fin_json::Value& month : read->as_array()) {
      if (month.is_string()) months.erase(std::string(month.as_string()));
    }
  }
  return months;
}

const std::set<std::string>& closed_here_of(const App& app, AfterRows& after) {
  if (!after.closed_here) after.closed_here = months_closed_here(app);
  return *after.closed_here;
}

bool in_closed_month(const std::set<std::string>& months, std::string_view day) {
  return !months.empty() && day.size() >= 7 && months.contains(std::string(day.substr(0, 7)));
}

// What a line shows, its day and note apart: a note written alone is named as such.
struct LineLook {
  std::string day;
  std::string note;
  std::string rest;
  bool operator==(const LineLook&) const = default;
};

std::expected<std::optional<LineLook>, std::string> line_look(const fin_db::DbConnection& db,
                                                              std::int64_t row) {
  APP_ASSIGN_OR_RETURN(
      auto look,
      db.query_optional(
          "SELECT t.day, coalesce(t.note, ''), json_array(t.account_id, t.cents, t.payee, t.memo, "
          "t.category_id, t.stream, t.pending, t.tags, t.side, t.owner, t.merchant, t.hidden, "
          "t.private, (SELECT json_group_array(json_array(s.category_id, s.cents, s.side, s.owner) "
          "ORDER BY s.id) FROM split s WHERE s.txn_id = t.id)) FROM txn t WHERE t.id = ?1",
          {row}, [](const fin_db::Row& r) {
            return LineLook{r.text(0), r.text(1), r.text(2)};
          }));
  return look;
}

// The line as it is before the partner's change is written, where the change may touch a month
// closed here: it lies in one, or its day changes.
std::expected<std::optional<LineLook>, std::string> look_before_write(
    const App& app, std::int64_t row, const std::set<std::string>& fields, AfterRows& after) {
  const auto& months = closed_here_of(app, after);
  if (months.empty()) return std::nullopt;
  APP_ASSIGN_OR_RETURN(auto look, line_look(app.db(), row));
  if (!look || (!in_closed_month(months, look->day) && !fields.contains("day"))) {
    return std::nullopt;
  }
  return look;
}

// Notes what the partner's change did to a line `before` showed, once written.
std::expected<void, std::string> note_closed_write(const fin_db::DbConnection& db, std::int64_t row,
                                                   const LineLook& before, AfterRows& after) {
  APP_ASSIGN_OR_RETURN(const auto look, line_look(db, row));
  if (!look || *look == before) return {};
  const bool note_alone = look->day == before.day && look->rest == before.rest;
  after.closed_writes.push_back(
      {row, note_alone ? AfterRows::ClosedWrite::How::note : AfterRows::ClosedWrite::How::changed,
       before.day});
  return {};
}

// A new line of the partner's in a month closed here.
void note_closed_add(const App& app, std::int64_t row, std::string_view day, AfterRows& after) {
  if (in_closed_month(closed_here_of(app, after), day)) {
    after.closed_writes.push_back({row, AfterRows::ClosedWrite::How::added, {}});
  }
}

// Names the partner's lines the batch wrote in a month this computer closed (as the closed months
// stand once the batch's settings are written), at most a few of a month, the rest counted.
std::expected<void, std::string> name_closed_writes(const App& app, const AfterRows& after,
                                                    SyncApplyReport& report) {
  if (after.closed_writes.empty()) return {};
  const auto months = months_closed_here(app);
  constexpr std::size_t kNamedAtMost = 10;
  std::map<std::string, std::size_t> named;  // by month
  std::set<std::int64_t> done;
  for (const auto& write : after.closed_writes) {
    if (!done.insert(write.row).second) continue;
    APP_ASSIGN_OR_RETURN(const auto look, line_look(app.db(), write.row));
    if (!look) continue;
    std::string_view day = look->day;
    if (!in_closed_month(months, day)) day = write.day_before;
    if (!in_closed_month(months, day)) continue;
    const auto month = fin_core::parse_month(day.substr(0, 7));
    if (!month) continue;
    const std::string key(day.substr(0, 7));
    if (++named[key] > kNamedAtMost) continue;
    APP_ASSIGN_OR_RETURN(const auto words, line_named(app.db(), write.row));
    const auto verb = write.how == AfterRows::ClosedWrite::How::added  ? "added"
                      : write.how == AfterRows::ClosedWrite::How::note ? "wrote a note on"
                                                                       : "changed";
    report.notices.push_back(fmt::format(
        "Your partner {} {} in {} {:04}, a month you closed, before their computer knew of the "
        "close.",
        verb, words, fin_core::month_name(static_cast<unsigned>(month->month())),
        static_cast<int>(month->year())));
  }
  for (const auto& [key, count] : named) {
    if (count <= kNamedAtMost) continue;
    const auto month = fin_core::parse_month(key);
    report.notices.push_back(fmt::format(
        "Your partner wrote {} more lines in {} {:04}, a month you closed, before "
        "their computer knew of the close.",
        count - kNamedAtMost, fin_core::month_name(static_cast<unsigned>(month->month())),
        static_cast<int>(month->year())));
  }
  return {};
}

// Whether the line is private here by this computer's own mark: the partner holds only its
// placeholders, so its texts are here alone.
std::expected<bool, std::string> own_private_line(const fin_db::DbConnection& db,
                                                  std::string_view gid) {
  APP_ASSIGN_OR_RETURN(const auto privacy, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
  if (!privacy || !privacy->is_private) return false;
  APP_ASSIGN_OR_RETURN(const bool partners_mark, fin_db::sync_apply::is_partners_mark(db, gid));
  return !partners_mark;
}

// Whether the line's kept mark was set by another computer. A line made again here from what is
// kept of it (after the partner withdrew it) may carry a mark this computer set itself.
bool kept_mark_is_partners(const KeptRow& kept, std::string_view own_id) {
  const auto mark = kept.fields.find("private");
  if (mark == kept.fields.end() || !truthy(mark->second.value)) return false;
  const auto at = sync::parse_hlc_text(mark->second.at);
  return !at || at->dev != own_id;
}

// The mark of a line made from what is kept of it (write_row and NewLines alike). One made again
// masked by the partner's mark, after the mark withdrew it from here, keeps no text of the
// partner's in the conflicts listed on it while it was shared either; one made again with a mark
// this computer set keeps it as its own, and its conflicts as they are.
std::expected<void, std::string> note_made_line_mark(const fin_db::DbConnection& db,
                                                     const std::string& gid, bool partners_mark) {
  APP_TRY(fin_db::sync_apply::note_partners_mark(db, gid, partners_mark));
  if (partners_mark) APP_TRY(mask_partners_conflict_texts(db, gid, {}));
  return {};
}

// A line this computer made in an account the partner no longer shares with it in full goes to
// its trash, so that nothing typed here is lost with it, and its owner is told: `why` says what
// the partner did with the account.
std::expected<void, std::string> trash_own_line(const App& app, std::int64_t row,
                                                std::string_view why, SyncApplyReport& report) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto words, line_named(db, row));
  const std::vector<std::int64_t> one{row};
  APP_ASSIGN_OR_RETURN(const auto moved,
                       fin_db::delete_txn_to_trash(db, one, fin_core::format_day(app.today())));
  report.notices.push_back(
      moved > 0
          ? fmt::format("Your partner didn't keep {}: {}. It is in Recently deleted.", words, why)
          : fmt::format("Your partner didn't keep {}: {}.", words, why));
  return {};
}

constexpr std::string_view kPartnerStoppedSharing = "they stopped sharing that account";
constexpr std::string_view kPartnerSharesBalanceOnly =
    "they share that account with you as its balance only";

// The partner's line of an account it shares with this computer as its balance only, which the
// partner withdrew: no edit made here keeps it, as the partner shows none of its lines. A line
// this computer made goes to its trash; one of the partner's goes, and an edit of it made here is
// named as not kept. False for a line of any other account, which the caller writes as ever.
std::expected<bool, std::string> leave_balance_only_line(const App& app, std::string_view own_id,
                                                         const std::string& gid, std::int64_t row,
                                                         const KeptRow& kept,
                                                         SyncApplyReport& report,
                                                         AfterRows& after) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
  if (!line) return false;
  APP_ASSIGN_OR_RETURN(const bool balance_only,
                       sync_privacy::partners_balance_only(app, line->account_id));
  if (!balance_only) return false;
  APP_ASSIGN_OR_RETURN(const bool partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", gid));
  // A partner's line private here by this computer's own mark keeps its texts here alone.
  APP_ASSIGN_OR_RETURN(const bool own_private, own_private_line(db, gid));
  if (!partners_line || own_private) {
    APP_TRY(trash_own_line(app, row, kPartnerSharesBalanceOnly, report));
  } else {
    const bool edited_here =
        std::any_of(kept.fields.begin(), kept.fields.end(), [&](const auto& f) {
          const auto at = sync::parse_hlc_text(f.second.at);
          return at && at->dev == own_id && !sync::is_first_value_stamp(*at);
        });
    if (edited_here) {
      APP_ASSIGN_OR_RETURN(const auto words, line_words(db, row));
      report.notices.push_back(fmt::format(
          "Your change to {} wasn't kept: your partner stopped sharing that account.", words));
    }
    APP_TRY(fin_db::sync_apply::delete_row(db, "txn", row));
  }
  after.sharing_moved = true;
  // Either way the line waits for the account to be shared again, as one of an account the
  // batch made balance only does: a later batch of the same pass may share it again already,
  // and where what is kept of the line outweighs the withdrawal, it then stands here again as on
  // the partner's computer.
  after.waiting[1].push_back(gid);
  return true;
}

// A partner's line the owner refused (typed into an account the owner doesn't share in full) is
// kept in the owner's trash: a partner on an earlier version keeps no copy of it. False when the
// line can't be made here.
std::expected<bool, std::string> trash_refused_line(const App& app, const std::string& gid,
                                                    const fin_db::FieldValues& values) {
  const auto& db = app.db();
  // A private line of the partner's comes as its placeholders alone: put back, that copy would
  // be a line of this computer's own paid to "Private", shared beside the partner's line. The
  // partner keeps its line whole; an earlier copy of it here goes, as a later copy replaces it.
  // A private line of this computer's own deleted here stays in the trash as it is, under its
  // household id: what the partner sends of it is its masked copy (its mark maybe cleared there,
  // as an earlier version can, or put back from the partner's trash), never a line of its own,
  // and put back here the line is its owner's again, with her texts.
  APP_ASSIGN_OR_RETURN(const bool own, fin_db::sync_apply::private_line_in_trash(db, gid));
  if (own) return true;
  if (const auto mark = values.find("private"); mark != values.end() && truthy(mark->second)) {
    APP_TRY(fin_db::sync_apply::forget_partners_copy(db, gid));
    return false;
  }
  APP_ASSIGN_OR_RETURN(const auto created,
                       fin_db::sync_apply::make_remote_row(db, "txn", gid, values));
  if (!created) return false;
  std::vector<std::string_view> written;
  // Not its mark: a private line in the trash is one of this computer's own, which a later
  // change of the partner's would bring back as such.
  for (const auto& [field, value] : values) {
    if (field == "visibility" || field == "private") continue;
    if (!created->from_trash && fin_db::sync_apply::made_with_field("txn", field, value)) continue;
    written.push_back(field);
  }
  SyncApplyReport ignored;
  APP_TRY(write_fields(app, "txn", gid, created->id, values, written, false, nullptr, ignored));
  // Put back, it is the owner's own line: under the partner's id it would be withdrawn from the
  // partner's books, and its key would keep her own import of it out.
  APP_ASSIGN_OR_RETURN(const bool moved,
                       fin_db::sync_apply::trash_partners_copy(db, created->id, gid,
                                                               fin_core::format_day(app.today())));
  return moved;
}

// A partner's line that waits for an account this computer has never heard of (no account
// here, nothing kept of one, no delete of one) is named, by the batch that brings or moves it
// there: the account may still come (in a file that arrives late), and the line is made then,
// but until it does nothing tells the line is missing.
std::expected<void, std::string> name_unknown_account(const fin_db::DbConnection& db,
                                                      const std::string& gid,
                                                      const std::string& account,
                                                      const fin_db::FieldValues& values,
                                                      BatchKept& batch, SyncApplyReport& report) {
  APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(db, "account", account));
  if (here) return {};
  APP_TRY(batch.flush());
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::field_values(db, "account", account));
  if (!kept.empty()) return {};
  APP_ASSIGN_OR_RETURN(const auto tomb, fin_db::sync_apply::tomb_clock(db, "account", account));
  if (tomb) return {};
  APP_ASSIGN_OR_RETURN(const auto label, sync::row_label(db, "txn", gid, values));
  report.notices.push_back(fmt::format(
      "Your partner's line ({}) is in an account this computer doesn't know ({}); it waits here "
      "until that account arrives.",
      label, account));
  return {};
}

// Brings one row in line with its kept fields and delete stamp.
std::expected<void, std::string> write_row(const App& app, std::string_view own_id,
                                           const std::string& table, const std::string& gid,
                                           const std::set<std::string>& fields, const KeptRow& kept,
                                           const LineMarks& marks, const sync::SeenOwn& seen,
                                           BatchKept& batch, SyncApplyReport& report,
                                           AfterRows& after) {
  const auto& db = app.db();
  const auto row_index = static_cast<std::size_t>(*table_order(table));
  const auto values = values_of(kept);
  const auto tomb = sync::parse_hlc_text(kept.tomb);
  const bool alive = kept_alive(kept);
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, table, gid));
  if (alive && row) {
    // The partner deleted or withdrew the row, but later edits made here keep it. The partner
    // forgot what it held of a withdrawn row, so a later edit could never rebuild it there:
    // the next pass sends the whole row again (see send_changed_fields).
    if (fields.empty() && tomb && tomb->dev != own_id) {
      // Not a line of an account the partner now shows as its balance only: no edit made here
      // keeps that, and sent again it would only be refused there (or, once the account is
      // shared again, undo what its owner holds).
      if (table == "txn") {
        APP_ASSIGN_OR_RETURN(const bool left,
                             leave_balance_only_line(app, own_id, gid, *row, kept, report, after));
        if (left) return {};
      }
      after.resend.push_back({table, *row});
      return {};
    }
    after.sharing_moved |= fields.contains("private") || fields.contains("account") ||
                           (table == "document" && fields.contains("txn"));
    after.trade_accounts_moved |=
        table == "account" && (fields.contains("kind") || fields.contains("closed"));
    // The partner's change of an account this computer doesn't share with it in full, or of a
    // line of one, is not kept: the owner is told, and the partner gets the account again as it
    // is shared, or the line's withdrawal again.
    if (!fields.empty() && (table == "account" || table == "txn")) {
      std::int64_t account_id = *row;
      if (table == "txn") {
        APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
        account_id = line ? line->account_id : 0;
      }
      APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, account_id, after));
      if (unshared) {
        if (table == "account") {
          report.notices.push_back(
              fmt::format("Your partner changed {}, {}; the change wasn't kept here.",
                          unshared->first, unshared_words(unshared->second, false)));
          after.resend.push_back({table, *row});
        } else {
          APP_ASSIGN_OR_RETURN(const auto words, line_words(db, *row));
          report.notices.push_back(fmt::format("Your partner's change to {} wasn't kept here: {}.",
                                               words, unshared_words(unshared->second, true)));
          after.withdraw.push_back({table, gid});
          // A partner's mark cleared here (as an earlier version can) that its computer refused
          // and sends back: the account no longer shared with it keeps its changes out, so the
          // mark goes back here, as the clearing can't be taken.
          APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
          if (line && !line->is_private) {
            APP_ASSIGN_OR_RETURN(const bool partners,
                                 fin_db::sync_apply::is_partners_mark(db, gid));
            if (partners) {
              if (auto set = fin_db::visibility::set_txn_private(db, *row, true); !set) {
                return std::unexpected(error_text(set.error()));
              }
            }
          }
        }
        return {};
      }
    }
    const LineMark* mark = table == "txn" ? marks.of(gid) : nullptr;
    if (mark != nullptr && !mark->here) mark = nullptr;
    if (mark != nullptr && !mark->was_private && mark->private_after) after.withdrew = true;
    // A mark set here that the partner cleared goes back to it.
    if (mark != nullptr && mark->refused) after.resend.push_back({table, *row});
    // The partner cleared its mark: what was written here meanwhile went out only as the
    // placeholders, yet under stamps that outweigh the texts the partner sends with the clear.
    // Now the line is seen whole, the next pass sends the real values of those fields (only
    // those that differ from what was exchanged go out).
    if (mark != nullptr && mark->partners_mark && !mark->private_after) {
      APP_ASSIGN_OR_RETURN(const bool own, holds_own_hidden_fields(db, *row, kept, own_id));
      if (own) after.resend.push_back({table, *row});
    }
    std::optional<LineLook> before;
    if (table == "txn") {
      APP_ASSIGN_OR_RETURN(before, look_before_write(app, *row, fields, after));
    }
    std::vector<std::string_view> written(fields.begin(), fields.end());
    APP_TRY(write_fields(app, table, gid, *row, values, in_write_order(std::move(written)), true,
                         mark, report));
    if (before) APP_TRY(note_closed_write(db, *row, *before, after));
    return note_mark(db, gid, mark);
  }
  if (alive) {
    if (table == "txn") {
      // A line the partner made in an account this computer shares with it as its balance only
      // (or keeps private) is not taken in: the owner is told, and the partner told to delete it.
      const auto account = values.find("account");
      const auto account_gid =
          account == values.end() ? std::nullopt : fin_db::json_as_text(account->second);
      std::optional<std::int64_t> account_id;
      if (account_gid) {
        APP_ASSIGN_OR_RETURN(account_id, fin_db::row_of_gid(db, "account", *account_gid));
      }
      if (account_id) {
        APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, *account_id, after));
        if (unshared) {
          // The partner's line of the other id of a line here is the partner's change of that
          // line: not kept, as for any line here, and no copy of it kept beside it.
          APP_ASSIGN_OR_RETURN(const auto twin, sync::twin_line_here(db, gid, values));
          if (twin) {
            APP_ASSIGN_OR_RETURN(const auto words, line_words(db, *twin));
            report.notices.push_back(
                fmt::format("Your partner's change to {} wasn't kept here: {}.", words,
                            unshared_words(unshared->second, true)));
            after.withdraw.push_back({table, gid});
            after.gone[row_index].push_back(gid);
            return {};
          }
          // Kept in this computer's trash all the same: a partner on an earlier version keeps
          // no copy of the line it is told to delete.
          APP_ASSIGN_OR_RETURN(const bool trashed, trash_refused_line(app, gid, values));
          const auto day = values.find("day");
          const auto cents = values.find("cents");
          report.notices.push_back(fmt::format(
              "Your partner added a line to {} ({}, {}), {}; {}", unshared->first,
              day == values.end() ? std::string() : fin_db::json_as_text(day->second).value_or(""),
              fin_core::money::format_cents(
                  cents == values.end() ? 0 : fin_db::json_as_i64(cents->second).value_or(0)),
              unshared_words(unshared->second, false),
              trashed ? "it wasn't kept in that account. It is in Recently deleted."
                      : "it wasn't kept here."));
          after.withdraw.push_back({table, gid});
          after.gone[row_index].push_back(gid);
          return {};
        }
        // Nor a line the partner withdrew from an account it shows this computer as its balance
        // only: that account holds none of its lines here.
        APP_ASSIGN_OR_RETURN(const bool balance_only,
                             partners_balance_only_of(app, *account_id, after));
        if (balance_only) {
          // It waits for the account to be shared again, or for its withdrawal: one this
          // computer made waits there in its trash, and one of the partner's that edits made
          // here keep past the withdrawal stands here again as on the partner's computer,
          // where those edits outweigh what the owner sends again.
          after.waiting[row_index].push_back(gid);
          return {};
        }
      }
    }
    std::optional<std::int64_t> sent_masked;
    std::optional<std::int64_t> own_back;
    if (table == "txn") {
      APP_ASSIGN_OR_RETURN(sent_masked, restore_sent_masked(db, own_id, gid, kept));
      if (!sent_masked) {
        APP_ASSIGN_OR_RETURN(own_back, restore_own_line(app, gid, values, after));
      }
    }
    std::optional<fin_db::sync_apply::RemoteRow> created;
    if (sent_masked) {
      created = fin_db::sync_apply::RemoteRow{*sent_masked, true};
    } else if (own_back) {
      created = fin_db::sync_apply::RemoteRow{*own_back, true};
    } else {
      APP_ASSIGN_OR_RETURN(created, fin_db::sync_apply::make_remote_row(db, table, gid, values));
    }
    if (!created) {
      if (table == "txn") {
        // A line with no real day can't be made whatever else comes (its day was refused and
        // named, or never came): it doesn't wait, and only a later change of it is weighed.
        const auto text_of = [&](std::string_view field) {
          const auto found = values.find(field);
          return found == values.end() ? std::nullopt : fin_db::json_as_text(found->second);
        };
        const auto day = text_of("day");
        if (!day || !fin_db::parse_sync_day(*day)) {
          after.gone[row_index].push_back(gid);
          return {};
        }
        const auto account = text_of("account");
        if (account && fields.contains("account")) {
          APP_TRY(name_unknown_account(db, gid, *account, values, batch, report));
        }
      }
      ++report.waiting;
      after.waiting[row_index].push_back(gid);
      return {};
    }
    after.sharing_moved = true;
    // A line that comes back private is one of this computer's from its trash, with its own
    // texts: what the partner sends of it is weighed as for any line here. A line made from the
    // values is not private.
    bool weighed = false;
    bool own_mark = false;
    std::optional<LineMark> restored;
    if (table == "txn" && created->from_trash) {
      APP_ASSIGN_OR_RETURN(const auto back, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
      weighed = back && back->is_private;
      if (weighed) {
        APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partners_mark(db, gid));
        restored = marks.restored(gid, created->id, partners);
        own_mark = !partners;
      }
    }
    // One of this computer's own back unmarked takes the partner's changes as a line here does.
    if (own_back) weighed = true;
    // Its kept mark and hidden fields under this computer's stamps are what it went out with
    // masked; the trash holds its texts and its mark as they are here, and they go out.
    const bool cleared_unsent = sent_masked && !weighed;
    const auto own_placeholder = [&](const std::string& field) {
      if (field != "private" && !private_field_value(field)) return false;
      const auto at = sync::parse_hlc_text(kept.fields.at(field).at);
      return at && at->dev == own_id;
    };
    // The partner's sharing of its own account never becomes this computer's. What the new row
    // was made with is not written again.
    std::vector<std::string_view> written;
    for (const auto& [field, value] : values) {
      if (field == "visibility") continue;
      if (!created->from_trash && fin_db::sync_apply::made_with_field(table, field, value)) {
        continue;
      }
      if (cleared_unsent && own_placeholder(field)) continue;
      // The partner's clearing of its mark is refused: the line keeps it.
      if (restored && restored->refused && field == "private") continue;
      written.push_back(field);
    }
    if (cleared_unsent) after.resend.push_back({table, created->id});
    if (restored && restored->refused) {
      // Listed, as a clearing refused for a line here is, so that its owner knows.
      if (const auto mark = kept.fields.find("private"); mark != kept.fields.end()) {
        APP_TRY(fin_db::sync_apply::record_conflict(db, "txn", gid, "private",
                                                    fin_json::Value(true), mark->second.value,
                                                    mark->second.at, ""));
        ++report.conflicts;
      }
      after.resend.push_back({table, created->id});
    }
    APP_TRY(write_fields(app, table, gid, created->id, values, in_write_order(std::move(written)),
                         weighed, restored ? &*restored : nullptr, report));
    // A line the partner sends already private carries the partner's mark; one made again with
    // a mark this computer set keeps it as its own.
    if (table == "txn" && !created->from_trash) {
      APP_TRY(note_made_line_mark(db, gid, kept_mark_is_partners(kept, own_id)));
    }
    if (table == "txn") after.made_line(gid);

    // Made again from what is kept here, past the partner's delete or withdrawal: the partner
    // holds only the edits that kept it, so it gets the whole row as well.
    // A line of this computer's own, back from its trash for the partner's change of it, whose
    // states were forgotten when it was withdrawn (its account made private, or shared as its
    // balance only) or deleted: the partner sent only what it changed, and keeps the rest (the
    // placeholders and the mark above all, or a mark cleared here since that never reached it)
    // under the stamps they went out with from here, which are known here no more. The line
    // goes out again, masked where private: what it holds no state of goes under new stamps, and
    // both computers then hold the same state of every field.
    const bool states_forgotten =
        (own_mark || own_back) && kept.fields.size() < fin_db::kSyncedTxnFields.size();
    if ((tomb && tomb->dev != own_id) || states_forgotten) {
      after.resend.push_back({table, created->id});
    }
    // A line deleted here that the partner changed before its computer had the delete: the
    // later change brought it back on both computers, and its deleter is told which line and
    // why, or the delete would seem to have failed. (One the partner sends once it had the
    // delete comes back from its trash, or with an account shared again, as its deleter was
    // told when the delete wasn't kept there.)
    if (table == "txn" && tomb && tomb->dev == own_id) {
      if (!seen.saw(*tomb)) {
        APP_ASSIGN_OR_RETURN(const auto words, line_named(db, created->id));
        report.notices.push_back(
            fmt::format("Your delete of {} wasn't kept: your partner changed that line before "
                        "their computer had your delete, so it is back.",
                        words));
      }
    } else if (table == "txn") {
      const auto day = values.find("day");
      if (day != values.end()) {
        note_closed_add(app, created->id, fin_db::json_as_text(day->second).value_or(""), after);
      }
    }
    return {};
  }
  // A row still here under a delete stamp of this computer's own was withdrawn from the
  // partner (made private, or its account's sharing narrowed), not deleted: a partner's change
  // older than the withdrawal must not delete it here.
  if (!row) {
    after.gone[row_index].push_back(gid);
  } else if (!(tomb && tomb->dev == own_id)) {
    // The partner made the line one with its twin, and the twin is here or comes with the
    // batch: the two are made one here too, keeping what this line holds.
    if (table == "txn") {
      APP_ASSIGN_OR_RETURN(const bool for_twin, sync::deleted_for_its_twin(db, gid));
      if (for_twin) {
        after.made_line(gid);
        return {};
      }
    }
    APP_ASSIGN_OR_RETURN(const bool accepted,
                         sync_privacy::accepts_partner_change(app, table, gid, std::nullopt));
    if (accepted) {
      // The partner saw only the placeholders of a line private here: the line goes to this
      // computer's trash whole, so that its owner can bring it back, and a restore of the
      // partner's copy brings back her own line.
      bool trashed = false;
      if (table == "txn") {
        APP_ASSIGN_OR_RETURN(const auto line, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
        bool balance_only = false;
        if (line) {
          APP_ASSIGN_OR_RETURN(balance_only,
                               sync_privacy::partners_balance_only(app, line->account_id));
        }
        APP_ASSIGN_OR_RETURN(const bool partners_line,
                             fin_db::sync_apply::is_partner_origin(db, "txn", gid));
        // A line this computer made in an account the partner shares with it as its balance
        // only: the partner didn't keep it, and it stays in this computer's trash.
        const bool refused_there = balance_only && !partners_line;
        // One of the partner's, withdrawn with the account's lines.
        if (balance_only && partners_line) {
          APP_TRY(forget_withdrawn_texts(db, own_id, gid, *row));
          after.withdrew = true;
        }
        if (refused_there) {
          APP_TRY(trash_own_line(app, *row, kPartnerSharesBalanceOnly, report));
          trashed = true;
        } else if (holds_unseen_edits(kept, own_id, seen)) {
          APP_ASSIGN_OR_RETURN(const auto words, line_words(db, *row));
          report.notices.push_back(
              balance_only
                  ? fmt::format(
                        "Your change to {} wasn't kept: your partner stopped sharing that account.",
                        words)
                  : fmt::format("Your change to {} wasn't kept: your partner deleted it or stopped "
                                "sharing it.",
                                words));
        }
        if (!refused_there && line && line->is_private) {
          const std::vector<std::int64_t> one{*row};
          APP_ASSIGN_OR_RETURN(const auto moved, fin_db::delete_txn_to_trash(
                                                     db, one, fin_core::format_day(app.today())));
          trashed = moved > 0;
        }
      } else if (table == "account") {
        // The partner stopped sharing its account: the lines go with it, and with them what
        // this computer did to them that the partner hadn't seen.
        APP_ASSIGN_OR_RETURN(const auto lines, fin_db::sync_apply::txn_gids_of_account(db, *row));
        std::vector<std::string> gids;
        for (const auto& line : lines) gids.push_back(line.gid);
        APP_TRY(batch.read("txn", gids));
        // A line this computer made there that the partner hadn't withdrawn with the account
        // (it had not had it, or not this computer's last edit of it) goes to this computer's
        // trash: nothing typed here is lost with the account.
        std::vector<std::string> lost;
        std::vector<fin_db::sync_apply::RowGid> withdrawn;
        for (const auto& line : lines) {
          const KeptRow& line_kept = batch.of("txn", line.gid);
          APP_ASSIGN_OR_RETURN(const bool partners_line,
                               fin_db::sync_apply::is_partner_origin(db, "txn", line.gid));
          if (partners_line) withdrawn.push_back(line);
          // A line private here by this computer's own mark, withdrawn with the account, is
          // held there only as its placeholders: it goes to the trash rather than with the
          // account, whoever made it.
          APP_ASSIGN_OR_RETURN(const bool own_private, own_private_line(db, line.gid));
          if (own_private) {
            APP_TRY(trash_own_line(app, line.id, kPartnerStoppedSharing, report));
          } else if (!partners_line && !(line_kept.tomb && !kept_alive(line_kept))) {
            APP_TRY(trash_own_line(app, line.id, kPartnerStoppedSharing, report));
            // Should the partner take it after all (the account shared again before the line
            // reached it), it comes back out of the trash with the account; its withdrawal
            // ends it.
            after.waiting[1].push_back(line.gid);
          } else if (holds_unseen_edits(line_kept, own_id, seen)) {
            APP_ASSIGN_OR_RETURN(auto named, day_and_amount(db, line.id));
            lost.push_back(std::move(named));
          }
        }
        // The partner's lines leave with the account, and none of their texts stays.
        for (const auto& line : withdrawn) {
          APP_ASSIGN_OR_RETURN(const auto still_here, fin_db::row_of_gid(db, "txn", line.gid));
          APP_TRY(forget_withdrawn_texts(db, own_id, line.gid,
                                         still_here ? std::optional(line.id) : std::nullopt));
        }
        APP_TRY(forget_withdrawn_trash(db, own_id, gid));
        APP_TRY(forget_gone_lines_of(db, own_id, gid));
        after.withdrew = true;
        if (!lost.empty()) {
          APP_ASSIGN_OR_RETURN(const auto name,
                               db.query_row("SELECT name FROM account WHERE id = ?1", {*row},
                                            [](const fin_db::Row& r) { return r.text(0); }));
          // Named as a person finds them in the account, a few of many.
          constexpr std::size_t kNamedAtMost = 10;
          std::string named = fmt::format(
              "{}", fmt::join(lost.begin(),
                              lost.begin() +
                                  static_cast<std::ptrdiff_t>(std::min(lost.size(), kNamedAtMost)),
                              "; "));
          if (lost.size() > kNamedAtMost) {
            named += fmt::format("; and {} more", lost.size() - kNamedAtMost);
          }
          report.notices.push_back(
              lost.size() == 1
                  ? fmt::format("Your change to a line of {} ({}) wasn't kept: your partner "
                                "stopped sharing that account.",
                                name, named)
                  : fmt::format("Your changes to {} lines of {} ({}) weren't kept: your partner "
                                "stopped sharing that account.",
                                lost.size(), name, named));
        }
      }
      if (!trashed) APP_TRY(fin_db::sync_apply::delete_row(db, table, *row));
      after.sharing_moved = true;
      after.gone[row_index].push_back(gid);
    }
  }
  return {};
}

// The lines this computer made in the partner's accounts that the batch made balance only: such
// an account shows this computer none of its lines, so they go to its trash, and wait there for
// the account to be shared again (the partner may take them after all) or for their withdrawal.
std::expected<void, std::string> leave_newly_balance_only(const App& app,
                                                          const std::set<std::string>& before,
                                                          SyncApplyReport& report,
                                                          AfterRows& after) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto now, sync_privacy::partners_balance_only_gids(app));
  APP_ASSIGN_OR_RETURN(const auto own_id, fin_db::settings::get(db, "sync.device"));
  for (const auto& gid : now) {
    if (before.contains(gid)) continue;
    // The partner's lines deleted here before leave the trash with the others.
    if (own_id) {
      APP_TRY(forget_withdrawn_trash(db, *own_id, gid));
      APP_TRY(forget_gone_lines_of(db, *own_id, gid));
    }
    after.withdrew = true;
    APP_ASSIGN_OR_RETURN(const auto account, fin_db::row_of_gid(db, "account", gid));
    if (!account) continue;
    APP_ASSIGN_OR_RETURN(const auto lines, fin_db::sync_apply::txn_gids_of_account(db, *account));
    for (const auto& line : lines) {
      APP_ASSIGN_OR_RETURN(const bool partners_line,
                           fin_db::sync_apply::is_partner_origin(db, "txn", line.gid));
      if (partners_line) continue;
      APP_TRY(trash_own_line(app, line.id, kPartnerSharesBalanceOnly, report));
      after.waiting[1].push_back(line.gid);
      after.sharing_moved = true;
    }
  }
  return {};
}

// A delete this computer made of a line, which a partner's delete (or withdrawal) in the batch
// meets unseen: the partner had not read it when it wrote. Weighed once the rows are written.
struct CrossedDelete {
  std::string gid;
  fin_db::FieldValues values;  // as kept here before the batch
};

void note_crossed_deletes(const std::vector<const Op*>& sorted, BatchKept& batch,
                          std::string_view own_id, const sync::SeenOwn& seen,
                          std::vector<CrossedDelete>& crossed, RowsBefore* before = nullptr) {
  for (const Op* op : sorted) {
    if (op->table != "txn" || op->kind != OpKind::delete_ || op->at.dev == own_id) continue;
    const KeptRow& now = batch.of(op->table, op->gid);
    const KeptRow* kept_before = before != nullptr ? before->of(op->table, op->gid, now) : nullptr;
    const KeptRow& kept = kept_before != nullptr ? *kept_before : now;
    const auto tomb = sync::parse_hlc_text(kept.tomb);
    if (!tomb || tomb->dev != own_id || seen.saw(*tomb) || kept_alive(kept)) continue;
    if (std::any_of(crossed.begin(), crossed.end(),
                    [&](const CrossedDelete& c) { return c.gid == op->gid; })) {
      continue;
    }
    crossed.push_back(CrossedDelete{op->gid, values_of(kept)});
  }
}

// A delete made here of a line of the partner's account that the partner no longer shares with
// this computer in full (withdrawn, or shown as its balance only) is not kept there: the line
// comes back when the account is shared again. Its maker is told once, now.
std::expected<void, std::string> name_crossed_deletes(const App& app,
                                                      const std::vector<CrossedDelete>& crossed,
                                                      SyncApplyReport& report) {
  const auto& db = app.db();
  for (const CrossedDelete& line : crossed) {
    APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(db, "txn", line.gid));
    if (here) continue;
    const auto account = line.values.find("account");
    const auto account_gid =
        account == line.values.end() ? std::nullopt : fin_db::json_as_text(account->second);
    if (!account_gid) continue;
    APP_ASSIGN_OR_RETURN(const bool partners,
                         fin_db::sync_apply::is_partner_origin(db, "account", *account_gid));
    if (!partners) continue;
    APP_ASSIGN_OR_RETURN(const auto account_row, fin_db::row_of_gid(db, "account", *account_gid));
    std::optional<std::string> name;
    if (!account_row) {
      APP_ASSIGN_OR_RETURN(const auto fields,
                           fin_db::sync_apply::field_values(db, "account", *account_gid));
      if (const auto kept = fields.find("name"); kept != fields.end()) {
        name = fin_db::json_as_text(kept->second);
      }
    } else {
      APP_ASSIGN_OR_RETURN(const bool balance_only,
                           sync_privacy::partners_balance_only(app, *account_row));
      if (balance_only) {
        APP_ASSIGN_OR_RETURN(name,
                             db.query_row("SELECT name FROM account WHERE id = ?1", {*account_row},
                                          [](const fin_db::Row& r) { return r.text(0); }));
      }
    }
    if (!name) continue;
    report.notices.push_back(
        fmt::format("Your delete of {} wasn't kept: your partner stopped sharing that account.",
                    line_named(*name, line.values)));
  }
  return {};
}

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
                                        AfterRows& after, const LineMark* mark = nullptr) {
    const auto& db = app_.db();
    if (!kept_alive(kept)) return false;
    // A line not here then can have come only by its own row's write, which this is (a restore
    // from the trash puts back one line, its own).
    if (mark == nullptr || mark->here) {
      APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", gid));
      if (row) return false;
    }
    // A line deleted here that comes back is named to its deleter.
    const auto tomb = sync::parse_hlc_text(kept.tomb);
    if (tomb && tomb->dev == own_id_) return false;
    auto values = values_of(kept);
    const auto account = values.find("account");
    const auto account_gid =
        account == values.end() ? std::nullopt : fin_db::json_as_text(account->second);
    if (!account_gid) return false;
    // The lines of a batch lie in a few accounts, and no row written after the accounts makes
    // or removes one.
    std::optional<std::int64_t> account_id;
    if (const auto known = accounts_.find(*account_gid); known != accounts_.end()) {
      account_id = known->second;
    } else {
      APP_ASSIGN_OR_RETURN(account_id, fin_db::row_of_gid(db, "account", *account_gid));
      if (account_id) accounts_.emplace(*account_gid, *account_id);
    }
    if (!account_id) return false;
    APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, *account_id, after));
    if (unshared) return false;
    APP_ASSIGN_OR_RETURN(const bool balance_only,
                         partners_balance_only_of(app_, *account_id, after));
    if (balance_only) return false;
    APP_ASSIGN_OR_RETURN(const bool trashed, fin_db::sync_apply::private_line_in_trash(db, gid));
    if (trashed) return false;
    APP_ASSIGN_OR_RETURN(const auto sent_masked, sent_masked_entry(db, own_id_, gid, kept));
    if (sent_masked) return false;
    // One of this computer's own deleted here may come back from its trash (restore_own_line).
    if (!trash_empty_) {
      APP_ASSIGN_OR_RETURN(trash_empty_,
                           db.query_row("SELECT NOT EXISTS (SELECT 1 FROM txn_trash)", {},
                                        [](const fin_db::Row& r) { return r.flag(0); }));
    }
    if (!*trash_empty_) {
      APP_ASSIGN_OR_RETURN(const auto own_trashed, own_trash_entry(db, gid));
      if (own_trashed) return false;
    }
    APP_ASSIGN_OR_RETURN(auto line, fin_db::sync_apply::check_remote_line(db, gid, values));
    if (!line) return false;
    lines_.push_back(std::move(*line));
    waiting_.push_back(
        Waiting{std::move(values), tomb.has_value(), kept_mark_is_partners(kept, own_id_)});
    return true;
  }

  std::expected<void, std::string> make(SyncApplyReport& report, AfterRows& after) {
    if (lines_.empty()) return {};
    const auto& db = app_.db();
    APP_ASSIGN_OR_RETURN(const auto ids, fin_db::sync_apply::make_remote_lines(db, lines_));
    after.sharing_moved = true;
    // A category here already is given to all the lines at once, before any other field is
    // written (it is a line's first field in their order, and nothing written of one line
    // changes another's): one by one, each update runs the store's triggers for that line alone.
    // A category not here yet is made as the line's fields are written, in their order.
    filed_.clear();
    filed_at_.assign(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const auto category = waiting_[i].values.find("category");
      if (category == waiting_[i].values.end()) continue;
      APP_ASSIGN_OR_RETURN(const auto id,
                           fin_db::sync_apply::made_line_category(db, category->second));
      if (!id) continue;
      filed_.emplace_back(ids[i], *id);
      filed_at_[i] = true;
    }
    APP_TRY(fin_db::sync_apply::file_made_lines(db, filed_));
    const bool any_closed = !closed_here_of(app_, after).empty();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const std::string& gid = lines_[i].gid;
      const fin_db::FieldValues& values = waiting_[i].values;
      // As for any line write_row makes from the values: the sharing of the partner's account is
      // not this computer's, and what the line was made with is not written again.
      std::vector<std::string_view> written;
      for (const auto& [field, value] : values) {
        if (field == "visibility" || fin_db::sync_apply::made_with_field("txn", field, value) ||
            (filed_at_[i] && field == "category")) {
          continue;
        }
        written.push_back(field);
      }
      APP_TRY(write_fields(app_, "txn", gid, ids[i], values, in_write_order(std::move(written)),
                           false, nullptr, report));
      APP_TRY(note_made_line_mark(db, gid, waiting_[i].partners_mark));
      if (waiting_[i].resend) after.resend.push_back({"txn", ids[i]});
      if (any_closed) note_closed_add(app_, ids[i], fin_core::format_day(lines_[i].day), after);
      after.made_line(gid);
    }
    lines_.clear();
    waiting_.clear();
    return {};
  }

  // Enough lines taken to make them now: what waits is held in memory whole.
  [[nodiscard]] bool full() const { return lines_.size() >= kAtMost; }

 private:
  static constexpr std::size_t kAtMost = 2'048;
  struct Waiting {
    fin_db::FieldValues values;
    bool resend = false;  // made past the partner's delete or withdrawal (see write_row)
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
std::expected<std::optional<int>, std::string> admitted(
    const fin_db::DbConnection& db, const Op& op, std::uint64_t now, fin_sync::Clock& clock,
    ExchangedBefore& exchanged, BatchKept& batch, SyncApplyReport& report, bool parts) {
  if (op.schema > 1) {
    ++report.too_new;
    return std::nullopt;
  }
  const auto order = table_order(op.table);
  if (!order) {
    ++report.ignored;
    return std::nullopt;
  }
  clock.observe(op.at, now);
  // From a batch that sends its settings in parts, the parts decide: its fields of the earlier
  // form are this computer's partner's own numbering, only counted. A batch without them has
  // none of the parts.
  const bool part =
      op.table == "setting" && fin_sync::setting_parts::key_of_parts(op.gid).has_value();
  if (op.table == "setting" && (op.kind == OpKind::delete_ || part != parts ||
                                (!part && sync::shared_setting_rule(op.gid) == nullptr))) {
    ++report.ignored;
    return std::nullopt;
  }
  // Refused alone: nothing of it is kept, and the rest of the batch lands as if it weren't there.
  if (auto refused = sync::change_refusal(op)) {
    ++report.ignored;
    batch.note_refused(std::move(*refused), {}, report);
    return std::nullopt;
  }
  if (op.table == "setting" && (part || sync::SettingShare::weighs(op.gid)) &&
      !exchanged.contains(op.gid)) {
    auto fields = fin_db::sync_apply::field_values(db, "setting", op.gid);
    if (!fields) return std::unexpected(error_text(fields.error()));
    exchanged.emplace(op.gid, std::move(*fields));
  }
  return order;
}

// The lines a batch made, and those that wait for a row, made one with their twins here; after
// a snapshot's many, the whole store is looked over at the next pass.
std::expected<void, std::string> merge_twins_of_made_lines(App& app, std::string_view own_id,
                                                           fin_sync::Clock& clock,
                                                           std::uint64_t now, AfterRows& after,
                                                           SyncApplyReport& report) {
  if (after.many_made) return sync::note_line_twins_due(app.db());
  std::vector<std::string> settled;
  APP_TRY(sync::merge_line_twins(app, own_id, clock, now, after.made_lines, after.waiting[1],
                                 report, settled));
  if (settled.empty()) return {};
  const std::set<std::string, std::less<>> done(settled.begin(), settled.end());
  std::erase_if(after.waiting[1], [&](const std::string& gid) { return done.contains(gid); });
  after.gone[1].insert(after.gone[1].end(), settled.begin(), settled.end());
  return {};
}

// After a batch's rows: the rows still waiting noted, the settings that weigh rows read again
// from what is kept (the rows a setting names by gid may have come only now, and what of a
// setting stays here may have changed), and refunds and transfers matched again (derived on each
// computer from the same rows, so what they change is not sent: applying is still on). Gives the
// settings weighed; the first failure is left in `row_failure`.
std::vector<std::string> settle_rows(App& app, const fin_db::DbConnection& db,
                                     const AfterRows& after,
                                     const std::set<std::string, std::less<>>& settings_written,
                                     sync::SettingShare& share, const ExchangedBefore& exchanged,
                                     const SplitsBefore& splits, SyncApplyReport& report,
                                     bool follow_up_later, bool parts,
                                     std::optional<std::string>& row_failure) {
  for (std::size_t i = 0; i < kRowTables.size() && !row_failure; ++i) {
    auto noted =
        fin_db::sync_apply::note_rowless(db, kRowTables[i], after.waiting[i], after.gone[i]);
    if (!noted) row_failure = error_text(noted.error());
  }
  if (!row_failure) {
    if (auto named = name_closed_writes(app, after, report); !named) row_failure = named.error();
  }
  std::vector<std::string> weighed;
  if (!row_failure && after.sharing_moved) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      auto local = fin_db::settings::get(db, setting.key);
      if (!local) {
        row_failure = error_text(local.error());
        break;
      }
      if (!*local) continue;
      weighed.emplace_back(setting.key);
      if (settings_written.contains(setting.key)) continue;
      if (auto written = write_setting(db, share, weighed.back(), exchanged, report, parts, splits);
          !written) {
        row_failure = std::move(written).error();
        break;
      }
    }
  }
  (void)fin_db::history::set_actor(db, std::nullopt);
  if (!row_failure && follow_up_later) {
    // Left to the end of the pass, noted with the batch: a pass stopped before that leaves it
    // due for the next one. Accounts moved by any batch of the pass take the pairing over the
    // whole ledger.
    auto due = fin_db::settings::get(db, kFollowUpDue);
    if (!due) {
      row_failure = error_text(due.error());
    } else if (!*due || (after.trade_accounts_moved && **due != kTradeAccountsMoved)) {
      auto noted = fin_db::settings::set(
          db, kFollowUpDue, after.trade_accounts_moved ? kTradeAccountsMoved : kTradeAccountsKept);
      if (!noted) row_failure = error_text(noted.error());
    }
  } else if (!row_failure) {
    // A failure here fails the apply, whose transaction then goes whole; after a snapshot the
    // rematch rewrites much of a big ledger, which savepoints would hold a copy of in memory.
    const fin_db::StepsWithoutSavepoints unguarded(db);
    if (auto matched = app.rematch_refunds_and_transfers(
            after.trade_accounts_moved ? App::TradeAccounts::Moved : App::TradeAccounts::Kept);
        !matched) {
      row_failure = matched.error();
    }
  }
  // The side rules and remembered splits went over the partner's lines on the partner's
  // computer, under the same shared rules, and the sides and parts they gave came with the
  // lines; what the rematch derived here it derives alike there. So nothing the batch wrote
  // waits for them here: their notes of it go now, and the notes left are this computer's own.
  if (!row_failure) {
    if (auto taken = fin_db::follow_up::take_steps_out_after(db, after.notes_before, kRuleSteps);
        !taken) {
      row_failure = error_text(taken.error());
    }
  }
  return weighed;
}

// What a batch leaves for the next pass: the rows to send again or withdraw, and the settings
// weighed (an entry that stayed here may travel now).
std::expected<void, std::string> queue_after(const fin_db::DbConnection& db, const AfterRows& after,
                                             const std::vector<std::string>& weighed) {
  for (const auto& [table, row] : after.resend) {
    if (auto queued = fin_db::sync_apply::queue_resend(db, table, row); !queued) {
      return std::unexpected(error_text(queued.error()));
    }
  }
  for (const auto& [table, gid] : after.withdraw) {
    if (auto queued = fin_db::sync_apply::queue_withdrawal(db, table, gid); !queued) {
      return std::unexpected(error_text(queued.error()));
    }
  }
  for (const auto& key : weighed) {
    if (auto queued = fin_db::sync_apply::queue_setting(db, key); !queued) {
      return std::unexpected(error_text(queued.error()));
    }
  }
  return {};
}

}  // namespace

bool touches_rule_settings(const std::vector<std::string>& settings_changed) {
  return std::any_of(settings_changed.begin(), settings_changed.end(), [](const auto& key) {
    return key == "user_rules" || key == "categories.aliases";
  });
}

void App::rebuild_rules() {
  rules_ = fin_ledger::rules::default_rules();
  load_user_rules();
  apply_category_aliases();
}

// Only where lines changed since each step last ran, as the store noted them: this batch's lines
// (before and after each change) are among them. On books the steps went over before, that is
// all a pass over the whole ledger would change: a new refund or transfer holds a changed line,
// and the other line lies within the window of it. Each step reads its own notes (the refund
// check's rules and the months reopened since widen it as ever), so a batch whose only change
// is one for pairing (an account renamed so that its lines read as trades) is paired too. A
// month list that can't be read takes the refund check over the whole ledger, and accounts whose
// trades may have changed take the pairing there.
std::expected<void, std::string> App::rematch_refunds_and_transfers(TradeAccounts trade_accounts) {
  const fin_core::Day none = business::far_past_date();
  const FollowUpScope noted = ChangedLines{none, none, {}};
  APP_TRY(classify_refunds(closed_months() ? noted : std::nullopt));
  APP_TRY(mark_transfers(trade_accounts == TradeAccounts::Moved ? std::nullopt : noted));
  return {};
}

std::expected<void, std::string> App::follow_up_partner_batches(SyncRunReport& report) {
  APP_ASSIGN_OR_RETURN(const auto due, fin_db::settings::get(db_, kFollowUpDue));
  if (!due) return {};
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  // What the match derives of the partner's lines is derived alike on the partner's computer:
  // it is not sent.
  APP_TRY(fin_db::outbox::set_applying(db_, true));
  std::expected<void, std::string> matched;
  {
    // The match may rewrite much of a big ledger, which savepoints would hold a copy of in
    // memory; a failure takes the whole transaction.
    const fin_db::StepsWithoutSavepoints unguarded(db_);
    matched = [&]() -> std::expected<void, std::string> {
      APP_ASSIGN_OR_RETURN(const auto before, fin_db::follow_up::last_note(db_));
      APP_TRY(rematch_refunds_and_transfers(*due == kTradeAccountsMoved ? TradeAccounts::Moved
                                                                        : TradeAccounts::Kept));
      // As after a batch matched on its own: what the match derived of the partner's lines the
      // partner's rules went over there.
      APP_TRY(fin_db::follow_up::take_steps_out_after(db_, before, kRuleSteps));
      return {};
    }();
  }
  if (!matched) {
    (void)fin_db::outbox::set_applying(db_, false);
    // The transaction goes whole, and the match stays due.
    report.problems.push_back(fmt::format(
        "The refunds and transfers of the partner's lines weren't matched; the next pass tries "
        "again: {}.",
        matched.error()));
    return {};
  }
  APP_TRY(fin_db::outbox::set_applying(db_, false));
  APP_TRY(fin_db::settings::delete_key(db_, kFollowUpDue));
  APP_TRY(tx.commit());
  return {};
}

std::expected<SyncApplyReport, SyncApplyFailure> App::apply_batch_steps(
    const std::vector<fin_sync::Op>& ops, std::uint64_t now, const BatchSource& source) {
  // A batch of thousands of lines runs the same few dozen statements for each: each is
  // compiled once.
  const fin_db::KeptStatements kept_statements(db_);
  auto clock = load_sync_clock();
  if (!clock) return store_failure(clock.error());
  const auto own_id = device_id();
  if (!own_id) return store_failure(own_id.error());
  std::vector<const Op*> sorted;
  sorted.reserve(ops.size());
  for (const auto& op : ops) sorted.push_back(&op);
  {
    // By stamp, changes of one stamp in their order. The devices are few and a file's changes
    // many: each change is sorted by its stamp's numbers and its device's place among them,
    // which spares comparing the device's id again and again.
    std::vector<std::string_view> devices;
    for (const Op* op : sorted) {
      if (devices.empty() || devices.back() != op->at.dev) {
        if (std::find(devices.begin(), devices.end(), op->at.dev) == devices.end()) {
          devices.push_back(op->at.dev);
        }
      }
    }
    std::ranges::sort(devices);
    struct Key {
      std::uint64_t ms;
      std::uint32_t n;
      std::uint32_t device;
      std::uint32_t place;
      const Op* op;
    };
    std::vector<Key> keys;
    keys.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const Op* op = sorted[i];
      const auto device = std::lower_bound(devices.begin(), devices.end(), op->at.dev);
      keys.push_back(Key{op->at.ms, op->at.n, static_cast<std::uint32_t>(device - devices.begin()),
                         static_cast<std::uint32_t>(i), op});
    }
    const auto earlier = [](const Key& a, const Key& b) {
      return std::tie(a.ms, a.n, a.device, a.place) < std::tie(b.ms, b.n, b.device, b.place);
    };
    if (!std::is_sorted(keys.begin(), keys.end(), earlier)) {
      std::sort(keys.begin(), keys.end(), earlier);
      for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = keys[i].op;
    }
  }

  BatchKept batch(db_);
  {
    std::map<std::string, std::vector<std::string>> named;
    const Op* before = nullptr;  // a row's changes mostly come one after another
    for (const Op* op : sorted) {
      if (before != nullptr && before->gid == op->gid && before->table == op->table) continue;
      before = op;
      if (table_order(op->table)) named[op->table].push_back(op->gid);
    }
    for (auto& [table, gids] : named) {
      std::ranges::sort(gids);
      gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
      if (table == "txn") {
        if (auto read = batch.read_lines(gids); !read) return store_failure(read.error());
      }
      if (auto read = batch.read(table, std::move(gids)); !read) return store_failure(read.error());
    }
  }

  batch.deciding(sorted);
  LineMarks marks;
  if (auto weighed = marks.weigh(db_, sorted, batch, *own_id); !weighed) {
    return store_failure(weighed.error());
  }
  const auto seen = sync::seen_own(db_, *own_id, source.read_own);
  if (!seen) return store_failure(seen.error());
  std::vector<CrossedDelete> crossed;
  note_crossed_deletes(sorted, batch, *own_id, *seen, crossed);

  // From here on what the batch writes is not captured for sending, and the store leaves the
  // rows the batch can't make yet for the batch to note (the rows it makes are not noted first).
  if (auto on = fin_db::outbox::set_applying(db_, true); !on) {
    return store_failure(error_text(on.error()));
  }
  const auto stop = [&](std::string text) {
    (void)fin_db::history::set_actor(db_, std::nullopt);
    (void)fin_db::outbox::set_applying(db_, false);
    return store_failure(std::move(text));
  };
  if (auto given = sync::take_partner_parts(*this, source); !given) return stop(given.error());
  SyncApplyReport report;
  TouchedRows touched;
  ExchangedBefore exchanged;
  for (const Op* op : sorted) {
    // What was exchanged of a setting is read from the store.
    if (op->table == "setting") {
      if (auto flushed = batch.flush(); !flushed) return stop(flushed.error());
    }
    auto order = admitted(db_, *op, now, *clock, exchanged, batch, report, source.setting_parts);
    if (!order) return stop(std::move(order).error());
    if (!*order) continue;
    if (auto decided = decide(*this, *own_id, *op, **order, source, batch, marks, touched, report);
        !decided) {
      return stop(decided.error());
    }
  }
  if (auto flushed = batch.flush(); !flushed) return stop(flushed.error());
  // Rows kept earlier that could not be made yet are tried with every batch; those deleted for
  // good since are passed over from now on.
  AfterRows after;
  for (std::size_t i = 0; i < kRowTables.size(); ++i) {
    const std::string table(kRowTables[i]);
    auto waiting = fin_db::sync_apply::gids_without_row(db_, table);
    if (!waiting) return stop(error_text(waiting.error()));
    if (auto read = batch.read(table, *waiting); !read) return stop(read.error());
    for (auto& gid : *waiting) {
      RowKey key{static_cast<int>(i), table, std::move(gid)};
      // No row, and none to make: writing it would do nothing.
      if (!touched.rows.contains(key) && !kept_alive(batch.of(table, std::get<2>(key)))) {
        after.gone[i].push_back(std::move(std::get<2>(key)));
        continue;
      }
      touched.rows[std::move(key)];
    }
  }

  if (auto noted = fin_db::follow_up::last_note(db_); noted) {
    after.notes_before = *noted;
  } else {
    return stop(error_text(noted.error()));
  }
  if (auto actor = fin_db::history::set_actor(db_, std::string("partner")); !actor) {
    return stop(error_text(actor.error()));
  }
  std::optional<std::string> row_failure;
  sync::SettingShare share(*this);
  std::set<std::string, std::less<>> settings_written;
  SplitsBefore splits;
  if (!touched.rows.empty() &&
      std::get<0>(touched.rows.begin()->first) == *table_order("account")) {
    auto held = split_before_accounts(*this, exchanged, source.setting_parts);
    if (!held) return stop(std::move(held).error());
    splits = std::move(*held);
  }
  // Which accounts the partner shows as their balance only is known before the rows are written:
  // a line the partner withdrew from one is weighed by it.
  std::optional<std::set<std::string>> balance_only_before;
  if (const std::string key(sync_privacy::kBalanceOnlyKey);
      touched.rows.contains(RowKey{*table_order("setting"), "setting", key}) ||
      touched.rows.contains(
          RowKey{*table_order("setting"), "setting", fin_sync::setting_parts::parts_gid(key)})) {
    auto before = sync_privacy::partners_balance_only_gids(*this);
    if (!before) {
      row_failure = std::move(before).error();
    } else if (auto written =
                   write_setting(db_, share, key, exchanged, report, source.setting_parts);
               !written) {
      row_failure = std::move(written).error();
    } else {
      balance_only_before = std::move(*before);
    }
  }
  // A batch's new lines are made together, as a snapshot's are, where the store lets them: one
  // by one, each insert runs the store's triggers for that line alone.
  std::optional<NewLines> new_lines;
  if (!row_failure && new_lines_at_once) {
    auto at_once = fin_db::sync_apply::makes_remote_lines_at_once(db_);
    if (!at_once) {
      row_failure = error_text(at_once.error());
    } else if (*at_once) {
      new_lines.emplace(*this, *own_id);
    }
  }
  for (const auto& [key, fields] : touched.rows) {
    if (row_failure) break;
    const auto& [order, table, gid] = key;
    if (new_lines && table == "txn") {
      auto taken = new_lines->take(gid, batch.of(table, gid), after, marks.of(gid));
      if (!taken) {
        row_failure = std::move(taken).error();
        break;
      }
      if (*taken) {
        if (!new_lines->full()) continue;
        if (auto made = new_lines->make(report, after); !made) {
          row_failure = std::move(made).error();
          break;
        }
        continue;
      }
    }
    // What is written next may read the lines taken so far.
    if (new_lines) {
      if (auto made = new_lines->make(report, after); !made) {
        row_failure = std::move(made).error();
        break;
      }
    }
    if (table == "setting") {
      const auto shared = sync::shared_setting_key(gid);
      // Its fields and its parts bring one setting in line once.
      if (shared && !settings_written.insert(std::string(*shared)).second) continue;
    }
    auto written =
        table == "setting"
            ? write_setting(db_, share, gid, exchanged, report, source.setting_parts, splits)
            : write_row(*this, *own_id, table, gid, names_of(table, fields), batch.of(table, gid),
                        marks, *seen, batch, report, after);
    if (!written) {
      row_failure = std::move(written).error();
      break;
    }
  }
  if (new_lines && !row_failure) {
    if (auto made = new_lines->make(report, after); !made) row_failure = std::move(made).error();
  }
  if (!row_failure && balance_only_before) {
    if (auto left = leave_newly_balance_only(*this, *balance_only_before, report, after); !left) {
      row_failure = std::move(left).error();
    }
  }
  if (!row_failure) {
    if (auto named = name_crossed_deletes(*this, crossed, report); !named) {
      row_failure = std::move(named).error();
    }
  }
  if (!row_failure) {
    if (auto merged = merge_twins_of_made_lines(*this, *own_id, *clock, now, after, report);
        !merged) {
      row_failure = std::move(merged).error();
    }
  }
  if (!row_failure && after.withdrew) {
    if (auto forgot = forget_partners_categories(db_); !forgot) {
      row_failure = std::move(forgot).error();
    }
  }
  const auto weighed = settle_rows(*this, db_, after, settings_written, share, exchanged, splits,
                                   report, source.follow_up_later, source.setting_parts,
                                   row_failure);
  if (auto off = fin_db::outbox::set_applying(db_, false); !off) {
    return store_failure(error_text(off.error()));
  }
  if (row_failure) return std::unexpected(SyncApplyFailure{std::move(*row_failure), true});
  if (auto queued = queue_after(db_, after, weighed); !queued) {
    return store_failure(std::move(queued).error());
  }
  if (auto finished = batch.finish(report); !finished) return store_failure(finished.error());
  if (auto saved = save_sync_clock(*clock); !saved) return store_failure(saved.error());
  return report;
}

// --- A snapshot applied in chunks ------------------------------------------------------------

namespace {

// How many changes a chunk of a snapshot holds at least (it ends with a row), and how many
// touched rows are written at a time. A chunk is small: what it holds is freed as a whole when
// it is decided, and the allocator's cost of handing that memory out again grows with the
// chunk faster than the store's cost of the more, smaller writes (a 1,000,000-line snapshot
// read a tenth faster at 1,024 changes than at 16,384).
constexpr std::size_t kChunkChanges = 1'024;
constexpr std::size_t kRowsAtOnce = 2'048;
std::size_t chunk_changes = kChunkChanges;
std::size_t rows_at_once = kRowsAtOnce;

// What a snapshot being applied has touched, and the marks of its lines as they were weighed,
// kept in the store's temporary tables rather than in the apply's own memory: the apply's
// transaction takes them away with it. The store keeps its temporary tables in memory (so that
// nothing of them reaches the disk unencrypted), so a row's touched fields are kept as bits of
// its table's synced fields; a field of no such list (none today) is kept by name in `others`.
// A touched row keeps what the chunks after may need of its states from before the snapshot in
// `before` (see RowsBefore), null for nothing; a line's mark keeps what the snapshot brought to
// weigh it (see LineMarks::Brought): `latest` is 0 for no change of the mark, 1 for the one kept of
// the line now, 2 for the one in `latest_at` and `latest_value`. The clashes with a line's kept
// values wait for every mark (see Clash).
constexpr std::string_view kSnapshotTables =
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_touched (ord INTEGER NOT NULL, tbl TEXT NOT NULL, "
    "gid TEXT NOT NULL, bits INTEGER NOT NULL, others TEXT, before TEXT, "
    "PRIMARY KEY (ord, tbl, gid)) WITHOUT ROWID;"
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_marks (gid TEXT PRIMARY KEY, here INTEGER NOT NULL, "
    "id INTEGER NOT NULL, was_private INTEGER NOT NULL, own_mark INTEGER NOT NULL, "
    "partners_mark INTEGER NOT NULL, refused INTEGER NOT NULL, private_after INTEGER NOT NULL, "
    "incoming TEXT, masks INTEGER NOT NULL DEFAULT 0, carried TEXT, "
    "holds_texts INTEGER NOT NULL DEFAULT 0, latest INTEGER NOT NULL DEFAULT 0, latest_at TEXT, "
    "latest_value TEXT, placeholders INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_conflicts (id INTEGER PRIMARY KEY, "
    "ms INTEGER NOT NULL, n INTEGER NOT NULL, dev TEXT NOT NULL, place INTEGER NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_clashes (place INTEGER PRIMARY KEY, "
    "gid TEXT NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL, at TEXT NOT NULL, "
    "kept TEXT NOT NULL, kept_at TEXT NOT NULL, row INTEGER NOT NULL);"
    "DELETE FROM temp.snapshot_touched; DELETE FROM temp.snapshot_marks; "
    "DELETE FROM temp.snapshot_conflicts; DELETE FROM temp.snapshot_clashes;";

// The conflicts a snapshot recorded, numbered again in the order a batch decided whole records
// them: by the stamp of the change that made each, and the change's place in the snapshot.
constexpr std::string_view kConflictsInStampOrder =
    "UPDATE sync_conflict SET id = -id WHERE id IN (SELECT id FROM temp.snapshot_conflicts);"
    "UPDATE sync_conflict SET id = (SELECT (SELECT min(id) FROM temp.snapshot_conflicts) - 1 + r "
    "FROM (SELECT id, row_number() OVER (ORDER BY ms, n, dev, place) AS r "
    "FROM temp.snapshot_conflicts) AS ranked WHERE ranked.id = -sync_conflict.id) WHERE id < 0;"
    "DELETE FROM temp.snapshot_touched; DELETE FROM temp.snapshot_marks; "
    "DELETE FROM temp.snapshot_conflicts; DELETE FROM temp.snapshot_clashes;";

std::string json_list(const std::vector<std::string>& texts) {
  return fin_json::json_value_to_string(
      fin_json::Value(std::vector<fin_json::Value>(texts.begin(), texts.end())));
}

// The fields of a row noted in the snapshot's temporary table, by name.
std::set<std::string> fields_of_bits(std::string_view table, std::int64_t bits,
                                     const std::optional<std::string>& others) {
  std::set<std::string> fields = fields_of_bits(table, bits);
  if (!others) return fields;
  if (auto names = fin_json::json_read_value(*others); names && names->is_array()) {
    for (const auto& name : names->as_array()) {
      if (auto text = fin_db::json_as_text(name)) fields.insert(std::move(*text));
    }
  }
  return fields;
}

// Adds the rows a chunk touched to those noted, their fields joined to the ones noted before; a
// row noted the first time keeps what `before` holds of it.
std::expected<void, std::string> note_touched(const fin_db::DbConnection& db,
                                              const TouchedRows& touched,
                                              RowsBefore* before = nullptr,
                                              BatchKept* batch = nullptr) {
  for (const auto& [key, fields] : touched.rows) {
    const auto& [order, table, gid] = key;
    const std::vector<std::string> others(fields.others.begin(), fields.others.end());
    std::optional<std::string> kept_before;
    if (before != nullptr && batch != nullptr) {
      kept_before = before->text_of(table, gid, batch->of(table, gid));
      before->noted(table, gid);
    }
    APP_TRY(db.execute(
        "INSERT INTO temp.snapshot_touched (ord, tbl, gid, bits, others, before) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (ord, tbl, gid) DO UPDATE SET "
        "bits = snapshot_touched.bits | excluded.bits, others = CASE "
        "WHEN excluded.others IS NULL THEN snapshot_touched.others "
        "WHEN snapshot_touched.others IS NULL THEN excluded.others "
        "ELSE (SELECT json_group_array(value) FROM (SELECT value FROM "
        "json_each(snapshot_touched.others) UNION SELECT value FROM json_each(excluded.others) "
        "ORDER BY value)) END, before = CASE WHEN excluded.before IS NULL THEN "
        "snapshot_touched.before WHEN snapshot_touched.before IS NULL THEN excluded.before "
        "ELSE json_patch(excluded.before, snapshot_touched.before) END",
        {static_cast<std::int64_t>(order), table, gid, fields.bits,
         others.empty() ? fin_db::Value() : fin_db::Value(json_list(others)),
         kept_before ? fin_db::Value(*kept_before) : fin_db::Value()}));
  }
  return {};
}

// The marks weighed before of those of the gids that have one, each with what the snapshot had
// brought to weigh it; a change of the mark that the line's kept state holds is read from
// `batch`, which has read the lines (without it, none is given).
std::expected<void, std::string> take_marks(const fin_db::DbConnection& db,
                                            const std::vector<std::string>& gids, LineMarks& marks,
                                            BatchKept* batch = nullptr) {
  if (gids.empty()) return {};
  struct Taken {
    std::string gid;
    LineMark mark;
    std::optional<std::string> incoming;
    std::int64_t latest = 0;
    std::optional<std::string> latest_at;
    std::optional<std::string> latest_value;
    std::uint32_t placeholders = 0;
  };
  APP_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT gid, here, id, was_private, own_mark, partners_mark, refused, "
                    "private_after, incoming, masks, carried, holds_texts, latest, latest_at, "
                    "latest_value, placeholders FROM temp.snapshot_marks "
                    "WHERE gid IN (SELECT value FROM json_each(?1))",
                    {json_list(gids)}, [](const fin_db::Row& r) {
                      LineMark mark;
                      mark.here = r.flag(1);
                      mark.id = r.int64(2);
                      mark.was_private = r.flag(3);
                      mark.own_mark = r.flag(4);
                      mark.partners_mark = r.flag(5);
                      mark.refused = r.flag(6);
                      mark.private_after = r.flag(7);
                      mark.masks = static_cast<std::uint32_t>(r.int64(9));
                      if (const auto carried = r.optional_text(10)) {
                        if (auto list = fin_json::json_read_value(*carried);
                            list && list->is_array()) {
                          for (const auto& stamp : list->as_array()) {
                            if (auto text = fin_db::json_as_text(stamp)) {
                              mark.carried.push_back(std::move(*text));
                            }
                          }
                        }
                      }
                      mark.holds_texts = static_cast<std::uint32_t>(r.int64(11));
                      return Taken{r.text(0),
                                   mark,
                                   r.optional_text(8),
                                   r.int64(12),
                                   r.optional_text(13),
                                   r.optional_text(14),
                                   static_cast<std::uint32_t>(r.int64(15))};
                    }));
  for (auto& taken : rows) {
    std::optional<fin_json::Value> value;
    if (taken.incoming) {
      auto read = fin_json::json_read_value(*taken.incoming);
      value = read ? std::move(*read) : fin_json::Value();
    }
    LineMarks::Brought brought;
    brought.placeholders = taken.placeholders;
    if (batch != nullptr && taken.latest == 1) {
      const KeptRow& kept = batch->of("txn", taken.gid);
      if (const auto held = kept.fields.find("private"); held != kept.fields.end()) {
        if (const auto at = sync::parse_hlc_text(held->second.at)) {
          brought.latest = Op::set("txn", taken.gid, "private", held->second.value, *at);
        }
      }
    } else if (batch != nullptr && taken.latest == 2 && taken.latest_at) {
      const auto at = sync::parse_hlc_text(*taken.latest_at);
      auto read = fin_json::json_read_value(taken.latest_value.value_or("null"));
      if (at) {
        brought.latest =
            Op::set("txn", taken.gid, "private", read ? std::move(*read) : fin_json::Value(), *at);
      }
    }
    marks.put(std::move(taken.gid), taken.mark, std::move(value), std::move(brought));
  }
  return {};
}

// Keeps the marks weighed, with what the snapshot brought to weigh each: its latest change of
// the mark is noted as the one the line's kept state holds (in `batch`) where it is that one,
// which a snapshot that takes in a line's mark always has, and is kept whole only otherwise.
std::expected<void, std::string> keep_marks(const fin_db::DbConnection& db, const LineMarks& marks,
                                            BatchKept& batch) {
  std::expected<void, std::string> kept;
  marks.each([&](const std::string& gid, const LineMark& mark,
                 const std::optional<fin_json::Value>& incoming, const std::optional<Op>& latest,
                 std::uint32_t placeholders) {
    if (!kept) return;
    std::optional<std::string> text;
    if (incoming) text = fin_json::json_value_to_string(*incoming);
    std::int64_t latest_kind = 0;
    std::optional<std::string> latest_at;
    std::optional<std::string> latest_value;
    if (latest) {
      latest_kind = 2;
      latest_at = sync::hlc_text(latest->at);
      const KeptRow& row = batch.of("txn", gid);
      if (const auto held = row.fields.find("private"); held != row.fields.end() &&
                                                        held->second.at == *latest_at &&
                                                        held->second.value == latest->value) {
        latest_kind = 1;
        latest_at.reset();
      } else {
        latest_value = fin_json::json_value_to_string(latest->value);
      }
    }
    auto put = db.execute(
        "INSERT OR REPLACE INTO temp.snapshot_marks (gid, here, id, was_private, own_mark, "
        "partners_mark, refused, private_after, incoming, masks, carried, holds_texts, latest, "
        "latest_at, latest_value, placeholders) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        {gid, static_cast<std::int64_t>(mark.here), mark.id,
         static_cast<std::int64_t>(mark.was_private), static_cast<std::int64_t>(mark.own_mark),
         static_cast<std::int64_t>(mark.partners_mark), static_cast<std::int64_t>(mark.refused),
         static_cast<std::int64_t>(mark.private_after),
         text ? fin_db::Value(*text) : fin_db::Value(), static_cast<std::int64_t>(mark.masks),
         mark.carried.empty() ? fin_db::Value() : fin_db::Value(json_list(mark.carried)),
         static_cast<std::int64_t>(mark.holds_texts), latest_kind,
         latest_at ? fin_db::Value(*latest_at) : fin_db::Value(),
         latest_value ? fin_db::Value(*latest_value) : fin_db::Value(),
         static_cast<std::int64_t>(placeholders)});
    if (!put) kept = std::unexpected(error_text(put.error()));
  });
  return kept;
}

// The named gids of the changes by table, ascending, each once. A row's changes come together
// in a snapshot, so a gid just named is passed over before it is copied.
std::map<std::string, std::vector<std::string>> named_gids(const std::vector<Op>& ops) {
  std::map<std::string, std::vector<std::string>> named;
  std::vector<std::string>* gids = nullptr;
  std::string_view table;
  for (const Op& op : ops) {
    if (!table_order(op.table)) continue;
    if (gids == nullptr || op.table != table) {
      gids = &named[op.table];
      table = op.table;
    }
    if (gids->empty() || gids->back() != op.gid) gids->push_back(op.gid);
  }
  for (auto& [table, gids] : named) {
    std::ranges::sort(gids);
    gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
  }
  return named;
}

}  // namespace

std::expected<SyncApplyReport, SyncApplyFailure> apply_snapshot_steps(App& app,
                                                                      const ChangeStream& changes,
                                                                      std::uint64_t now,
                                                                      const BatchSource& source) {
  const auto& db = app.db();
  const fin_db::KeptStatements kept_statements(db);
  auto clock = app.load_sync_clock();
  if (!clock) return store_failure(clock.error());
  const auto own_id = app.device_id();
  if (!own_id) return store_failure(own_id.error());
  if (auto made = db.execute_batch(kSnapshotTables); !made) {
    return store_failure(error_text(made.error()));
  }
  const auto seen = sync::seen_own(db, *own_id, source.read_own);
  if (!seen) return store_failure(seen.error());
  if (auto on = fin_db::outbox::set_applying(db, true); !on) {
    return store_failure(error_text(on.error()));
  }
  const auto stop = [&](std::string text) {
    (void)fin_db::history::set_actor(db, std::nullopt);
    (void)fin_db::outbox::set_applying(db, false);
    return store_failure(std::move(text));
  };
  if (auto given = sync::take_partner_parts(app, source); !given) return stop(given.error());

  SyncApplyReport report;
  ExchangedBefore exchanged;
  BatchKept batch(db);
  std::vector<CrossedDelete> crossed;

  // Deciding, a chunk at a time: each chunk ends with a row, so that the changes of one row,
  // as this program's writer sends them, are decided and their line's mark weighed together.
  // A snapshot whose changes of one row come apart (in any order: the delete before the values,
  // the mark in another chunk than the texts) ends as when decided whole all the same: each
  // chunk weighs a row against what was kept of it before the snapshot, a line's mark is
  // weighed again with what each chunk brings of it, and the clashes with a line's kept values
  // are weighed once every mark is known.
  RowsBefore before(*own_id);
  std::vector<Clash> clashes;
  std::uint64_t decided_before = 0;  // the changes of the chunks before
  const auto note_conflicts = [&](const Hlc& at, std::uint64_t place,
                                  std::uint64_t recorded) -> std::expected<void, std::string> {
    APP_TRY(db.execute(
        "INSERT INTO temp.snapshot_conflicts (id, ms, n, dev, place) SELECT id, ?1, ?2, ?3, "
        "?4 FROM sync_conflict WHERE id > coalesce((SELECT max(id) FROM "
        "temp.snapshot_conflicts), (SELECT max(id) FROM sync_conflict) - ?5)",
        {static_cast<std::int64_t>(at.ms), static_cast<std::int64_t>(at.n), at.dev,
         static_cast<std::int64_t>(place), static_cast<std::int64_t>(recorded)}));
    return {};
  };
  const auto decide_chunk = [&](std::vector<Op>& chunk) -> std::expected<void, std::string> {
    std::vector<const Op*> sorted;
    sorted.reserve(chunk.size());
    for (const auto& op : chunk) sorted.push_back(&op);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Op* a, const Op* b) { return a->at < b->at; });
    batch.forget_rows();
    batch.deciding(sorted);
    before.clear();
    auto named = named_gids(chunk);
    for (const auto& [table, gids] : named) {
      APP_TRY(before.read(db, table, *table_order(table), gids));
    }
    for (const Op& op : chunk) before.cover(op);
    const auto lines = named.find("txn");
    if (lines != named.end()) APP_TRY(batch.read_lines(lines->second));
    for (auto& [table, gids] : named) {
      APP_TRY(batch.read(table, table == "txn" ? gids : std::move(gids)));
    }
    // A line weighed in an earlier chunk keeps the mark weighed then, from what was kept before
    // the snapshot, unless this chunk brings more to weigh it by.
    LineMarks marks;
    if (lines != named.end()) APP_TRY(take_marks(db, lines->second, marks, &batch));
    std::map<std::string, LineMarks::Brought, std::less<>> brought;
    std::set<std::string_view> again;
    for (const Op* op : sorted) {
      if (marks.empty()) break;
      if (!LineMarks::weighs_mark(*op) || again.contains(op->gid)) continue;
      const LineMark* mark = marks.of(op->gid);
      if (mark == nullptr) continue;
      again.insert(op->gid);
      brought.emplace(op->gid, marks.brought_of(op->gid));
    }
    std::vector<const Op*> unweighed;
    for (const Op* op : sorted) {
      if (op->table != "txn" || marks.of(op->gid) == nullptr || again.contains(op->gid)) {
        unweighed.push_back(op);
      }
    }
    APP_TRY(marks.weigh(db, unweighed, batch, *own_id, &before, &brought));
    note_crossed_deletes(sorted, batch, *own_id, *seen, crossed, &before);
    TouchedRows touched;
    for (const Op* op : sorted) {
      // What was exchanged of a setting is read from the store.
      if (op->table == "setting") APP_TRY(batch.flush());
      APP_ASSIGN_OR_RETURN(const auto order, admitted(db, *op, now, *clock, exchanged, batch,
                                                      report, source.setting_parts));
      if (!order) continue;
      const auto conflicts = report.conflicts;
      const auto clashed = clashes.size();
      APP_TRY(decide(app, *own_id, *op, *order, source, batch, marks, touched, report, &before,
                     &clashes));
      const auto place = decided_before + static_cast<std::uint64_t>(op - chunk.data());
      for (auto clash = clashes.begin() + static_cast<std::ptrdiff_t>(clashed);
           clash != clashes.end(); ++clash) {
        clash->place = place;
      }
      if (report.conflicts != conflicts) {
        APP_TRY(note_conflicts(op->at, place, report.conflicts - conflicts));
      }
    }
    APP_TRY(batch.flush());
    APP_TRY(note_touched(db, touched, &before, &batch));
    APP_TRY(keep_marks(db, marks, batch));
    for (const Clash& clash : clashes) {
      APP_TRY(db.execute(
          "INSERT INTO temp.snapshot_clashes (place, gid, field, value, at, kept, kept_at, row) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {static_cast<std::int64_t>(clash.place), clash.gid, clash.field,
           fin_json::json_value_to_string(clash.value), sync::hlc_text(clash.at),
           fin_json::json_value_to_string(clash.kept), sync::hlc_text(clash.kept_at), clash.row}));
    }
    clashes.clear();
    decided_before += chunk.size();
    chunk.clear();
    return {};
  };

  std::vector<Op> chunk;
  const auto read = changes([&](Op&& op) -> std::expected<void, std::string> {
    if (chunk.size() >= chunk_changes &&
        (op.table != chunk.back().table || op.gid != chunk.back().gid)) {
      APP_TRY(decide_chunk(chunk));
    }
    chunk.push_back(std::move(op));
    return {};
  });
  if (!read) return stop(read.error());
  if (!chunk.empty()) {
    if (auto decided = decide_chunk(chunk); !decided) return stop(decided.error());
  }
  batch.forget_rows();
  before.clear();

  // The clashes with lines' kept values, now that every line's mark is weighed, a page at a time
  // in the order of their changes.
  const auto weigh_clashes = [&]() -> std::expected<void, std::string> {
    std::int64_t after_place = -1;
    while (true) {
      APP_ASSIGN_OR_RETURN(
          const auto page,
          db.query_list("SELECT place, gid, field, value, at, kept, kept_at, row FROM "
                        "temp.snapshot_clashes WHERE place > ?1 ORDER BY place LIMIT ?2",
                        {after_place, static_cast<std::int64_t>(rows_at_once)},
                        [](const fin_db::Row& r) {
                          const auto value = [&](int column) {
                            auto read = fin_json::json_read_value(r.text(column));
                            return read ? std::move(*read) : fin_json::Value();
                          };
                          return Clash{r.text(1),  r.text(2),
                                       value(3),   sync::parse_hlc_text(r.text(4)).value_or(Hlc{}),
                                       value(5),   sync::parse_hlc_text(r.text(6)).value_or(Hlc{}),
                                       r.int64(7), static_cast<std::uint64_t>(r.int64(0))};
                        }));
      if (page.empty()) return {};
      std::vector<std::string> gids;
      for (const Clash& clash : page) gids.push_back(clash.gid);
      std::ranges::sort(gids);
      gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
      LineMarks marks;
      APP_TRY(take_marks(db, gids, marks));
      for (const Clash& clash : page) {
        APP_ASSIGN_OR_RETURN(const bool recorded,
                             record_clash(app, marks, "txn", clash.gid, clash.field, clash.value,
                                          clash.at, clash.kept, clash.kept_at, clash.row));
        if (!recorded) continue;
        ++report.conflicts;
        APP_TRY(note_conflicts(clash.at, clash.place, 1));
      }
      after_place = static_cast<std::int64_t>(page.back().place);
    }
  };
  if (auto weighed = weigh_clashes(); !weighed) return stop(weighed.error());

  // Rows kept earlier that could not be made yet are tried with every batch; those deleted for
  // good since are passed over from now on.
  AfterRows after;
  for (std::size_t i = 0; i < kRowTables.size(); ++i) {
    const std::string table(kRowTables[i]);
    std::vector<std::string> waiting;
    std::optional<std::string> failed;
    const auto take = [&]() -> std::expected<void, std::string> {
      APP_ASSIGN_OR_RETURN(
          const auto noted,
          db.query_list("SELECT gid FROM temp.snapshot_touched WHERE ord = ?1 AND tbl = ?2 AND "
                        "gid IN (SELECT value FROM json_each(?3))",
                        {static_cast<std::int64_t>(i), table, json_list(waiting)},
                        [](const fin_db::Row& r) { return r.text(0); }));
      const std::set<std::string> touched_before(noted.begin(), noted.end());
      batch.forget_rows();
      APP_TRY(batch.read(table, waiting));
      TouchedRows touched;
      for (auto& gid : waiting) {
        if (touched_before.contains(gid)) continue;
        // No row, and none to make: writing it would do nothing.
        if (!kept_alive(batch.of(table, gid))) {
          after.gone[i].push_back(std::move(gid));
          continue;
        }
        touched.rows[RowKey{static_cast<int>(i), table, std::move(gid)}];
      }
      waiting.clear();
      return note_touched(db, touched);
    };
    auto listed = fin_db::sync_apply::each_gid_without_row(db, table, [&](const std::string& gid) {
      waiting.push_back(gid);
      if (waiting.size() < rows_at_once) return true;
      if (auto taken = take(); !taken) {
        failed = std::move(taken).error();
        return false;
      }
      return true;
    });
    if (!listed) return stop(error_text(listed.error()));
    if (failed) return stop(std::move(*failed));
    if (!waiting.empty()) {
      if (auto taken = take(); !taken) return stop(std::move(taken).error());
    }
  }
  batch.forget_rows();

  if (auto noted = fin_db::follow_up::last_note(db); noted) {
    after.notes_before = *noted;
  } else {
    return stop(error_text(noted.error()));
  }
  if (auto actor = fin_db::history::set_actor(db, std::string("partner")); !actor) {
    return stop(error_text(actor.error()));
  }
  std::optional<std::string> row_failure;
  sync::SettingShare share(app);
  std::set<std::string, std::less<>> settings_written;
  SplitsBefore splits;
  if (auto held = split_before_accounts(app, exchanged, source.setting_parts); !held) {
    return stop(std::move(held).error());
  } else {
    splits = std::move(*held);
  }
  // As in a batch, which accounts the partner shows as their balance only is written first.
  std::optional<std::set<std::string>> balance_only_before;
  {
    const std::string key(sync_privacy::kBalanceOnlyKey);
    auto touched = db.query_row(
        "SELECT EXISTS (SELECT 1 FROM temp.snapshot_touched WHERE ord = ?1 AND tbl = 'setting' "
        "AND gid IN (?2, ?3))",
        {static_cast<std::int64_t>(*table_order("setting")), key,
         fin_sync::setting_parts::parts_gid(key)},
        [](const fin_db::Row& r) { return r.flag(0); });
    if (!touched) {
      row_failure = error_text(touched.error());
    } else if (*touched) {
      auto before = sync_privacy::partners_balance_only_gids(app);
      if (!before) {
        row_failure = std::move(before).error();
      } else if (auto written =
                     write_setting(db, share, key, exchanged, report, source.setting_parts);
                 !written) {
        row_failure = std::move(written).error();
      } else {
        balance_only_before = std::move(*before);
      }
    }
  }
  // The touched rows in key order, a page at a time: all accounts, then lines, documents and
  // settings, by gid within each. The new lines of a page are made together where the store
  // lets them.
  std::optional<NewLines> new_lines;
  if (auto at_once = fin_db::sync_apply::makes_remote_lines_at_once(db); !at_once) {
    return stop(error_text(at_once.error()));
  } else if (*at_once && new_lines_at_once) {
    new_lines.emplace(app, *own_id);
  }
  std::optional<RowKey> last;
  // The fields are named from their bits only for a row write_row writes.
  const auto touched_row = [](const fin_db::Row& r) {
    return std::tuple(r.int64(0), r.text(1), r.text(2), r.int64(3), r.optional_text(4));
  };
  while (!row_failure) {
    auto page =
        last ? db.query_list(
                   "SELECT ord, tbl, gid, bits, others FROM temp.snapshot_touched WHERE "
                   "(ord, tbl, gid) > (?1, ?2, ?3) ORDER BY ord, tbl, gid LIMIT ?4",
                   {static_cast<std::int64_t>(std::get<0>(*last)), std::get<1>(*last),
                    std::get<2>(*last), static_cast<std::int64_t>(rows_at_once)},
                   touched_row)
             : db.query_list(
                   "SELECT ord, tbl, gid, bits, others FROM temp.snapshot_touched ORDER BY ord, "
                   "tbl, gid LIMIT ?1",
                   {static_cast<std::int64_t>(rows_at_once)}, touched_row);
    if (!page) {
      row_failure = error_text(page.error());
      break;
    }
    if (page->empty()) break;
    std::map<std::string, std::vector<std::string>> named;
    for (const auto& [order, table, gid, bits, others] : *page) named[table].push_back(gid);
    batch.forget_rows();
    LineMarks marks;
    for (auto& [table, gids] : named) {
      if (table == "txn") {
        if (auto taken = take_marks(db, gids, marks); !taken) {
          row_failure = std::move(taken).error();
          break;
        }
      }
      if (auto read = batch.read(table, std::move(gids)); !read) {
        row_failure = std::move(read).error();
        break;
      }
    }
    if (row_failure) break;
    for (const auto& [order, table, gid, bits, others] : *page) {
      last = RowKey{static_cast<int>(order), table, gid};
      if (table == "setting") {
        const auto shared = sync::shared_setting_key(gid);
        // Its fields and its parts bring one setting in line once.
        if (shared && !settings_written.insert(std::string(*shared)).second) continue;
      }
      if (new_lines && table == "txn") {
        auto taken = new_lines->take(gid, batch.of(table, gid), after);
        if (!taken) {
          row_failure = std::move(taken).error();
          break;
        }
        if (*taken) continue;
      }
      if (new_lines) {
        if (auto made = new_lines->make(report, after); !made) {
          row_failure = std::move(made).error();
          break;
        }
      }
      auto written =
          table == "setting"
              ? write_setting(db, share, gid, exchanged, report, source.setting_parts, splits)
              : write_row(app, *own_id, table, gid, fields_of_bits(table, bits, others),
                          batch.of(table, gid), marks, *seen, batch, report, after);
      if (!written) {
        row_failure = std::move(written).error();
        break;
      }
    }
    if (new_lines && !row_failure) {
      if (auto made = new_lines->make(report, after); !made) row_failure = std::move(made).error();
    }
  }
  batch.forget_rows();
  if (!row_failure && balance_only_before) {
    if (auto left = leave_newly_balance_only(app, *balance_only_before, report, after); !left) {
      row_failure = std::move(left).error();
    }
  }
  if (!row_failure) {
    if (auto named = name_crossed_deletes(app, crossed, report); !named) {
      row_failure = std::move(named).error();
    }
  }
  if (!row_failure) {
    if (auto merged = merge_twins_of_made_lines(app, *own_id, *clock, now, after, report);
        !merged) {
      row_failure = std::move(merged).error();
    }
  }
  if (!row_failure && after.withdrew) {
    if (auto forgot = forget_partners_categories(db); !forgot) {
      row_failure = std::move(forgot).error();
    }
  }
  const auto weighed = settle_rows(app, db, after, settings_written, share, exchanged, splits,
                                   report, source.follow_up_later, source.setting_parts,
                                   row_failure);
  if (auto off = fin_db::outbox::set_applying(db, false); !off) {
    return store_failure(error_text(off.error()));
  }
  if (row_failure) return std::unexpected(SyncApplyFailure{std::move(*row_failure), true});
  if (auto queued = queue_after(db, after, weighed); !queued) {
    return store_failure(std::move(queued).error());
  }
  if (auto finished = batch.finish(report); !finished) return store_failure(finished.error());
  if (auto ordered = db.execute_batch(kConflictsInStampOrder); !ordered) {
    return store_failure(error_text(ordered.error()));
  }
  if (auto saved = app.save_sync_clock(*clock); !saved) return store_failure(saved.error());
  return report;
}

namespace testing {

void set_snapshot_chunks(std::size_t changes, std::size_t rows) {
  chunk_changes = changes == 0 ? kChunkChanges : changes;
  rows_at_once = rows == 0 ? kRowsAtOnce : rows;
}

void set_leave_held_fields(bool leave) {
  leave_held_fields = leave;
}

void set_new_lines_at_once(bool at_once) {
  new_lines_at_once = at_once;
}

}  // namespace testing

namespace {

// An earlier version put a line it held private by the partner's mark in its trash whole as well
// (the partner withdrew it with its account's lines, or it was deleted here): the entry holds
// every text of the partner's, and the line put back from it (by hand, or as its account is shared
// again) would show them. Each such entry is masked once as the line is: a hidden field whose
// value came from the marking computer takes its placeholder, what this computer wrote stays
// (a note or tag list of its own without the partner's texts in it), and the partner's texts
// leave the line's history and its conflicts. Whose a value is, the line's history tells, as for
// a line in the books; the values exchanged of a withdrawn line are gone by then.
std::expected<bool, std::string> mask_trashed_marks_taken_earlier(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(
      const auto entries,
      db.query_list("SELECT t.id, m.gid FROM sync_mark m JOIN txn_trash t ON CASE WHEN "
                    "json_valid(t.row_json) THEN json_extract(t.row_json, '$.gid') END = m.gid "
                    "WHERE json_extract(t.row_json, '$.private') = 1 ORDER BY t.id",
                    {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  // The hidden fields a trash entry holds, each under its key there; split parts are its own list.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kHidden{{
      {"payee", "$.payee"},
      {"memo", "$.memo"},
      {"note", "$.note"},
      {"tags", "$.tags"},
      {"merchant", "$.merchant"},
      {"stream", "$.stream"},
      {"external_id", "$.external_id"},
      {"category", "$.category_id"},
  }};
  bool changed = false;
  for (const auto& [id, gid] : entries) {
    APP_ASSIGN_OR_RETURN(const bool partners_line,
                         fin_db::sync_apply::is_partner_origin(db, "txn", gid));
    APP_ASSIGN_OR_RETURN(const auto authors, fin_db::history::last_authors(db, id));
    APP_ASSIGN_OR_RETURN(const auto texts, partners_texts(db, id, partners_line));
    const auto from_marker = [&](std::string_view changed_as) {
      const auto last = std::find_if(authors.begin(), authors.end(), [&](const auto& author) {
        return author.first == changed_as;
      });
      return last != authors.end() ? last->second == "partner" : partners_line;
    };
    for (const auto& [field, key] : kHidden) {
      if (from_marker(field)) {
        const auto placeholder = private_field_value(field);
        if (!placeholder) continue;
        APP_TRY(db.execute(
            "UPDATE txn_trash SET row_json = json_set(row_json, ?2, json(?3)) WHERE id = ?1",
            {id, key, fin_json::json_value_to_string(*placeholder)}));
        continue;
      }
      if (field != "note" && field != "tags") continue;
      APP_ASSIGN_OR_RETURN(
          const auto held,
          db.query_row("SELECT coalesce(json_extract(row_json, ?2), '') FROM txn_trash WHERE id = "
                       "?1",
                       {id, key}, [](const fin_db::Row& r) { return r.text(0); }));
      const auto stripped = without_partners_text(field, held, texts);
      if (stripped == held) continue;
      APP_TRY(db.execute("UPDATE txn_trash SET row_json = json_set(row_json, ?2, ?3) WHERE id = ?1",
                         {id, key, std::string_view(stripped)}));
    }
    if (from_marker("split")) {
      APP_TRY(db.execute("UPDATE txn_trash SET splits_json = '[]' WHERE id = ?1", {id}));
    }
    APP_TRY(fin_db::history::forget_texts_by(db, id, "partner", partners_line));
    if (!texts.notes.empty() || !texts.tags.empty()) {
      APP_TRY(strip_partners_history(db, id, texts));
    }
    APP_TRY(mask_partners_conflict_texts(db, gid, {}));
    changed = true;
  }
  return changed;
}

}  // namespace

// An earlier version took a partner's mark of a line this computer held whole by keeping every
// text of the line here under it, and kept the placeholders the partner sent with it only as
// what was exchanged. Each such line is masked once as a mark taken now is: a hidden field whose
// value here came from the marking computer takes the placeholder it sent, and the partner's
// texts leave the line's history, its conflicts and what this computer wrote around them. Whose
// a value is, the line's history tells (the placeholders' stamps now stand where the values'
// stood): the partner's where the partner's change wrote it last, or where nothing here changed
// it on a line that came from the partner. What this computer wrote, or its own import gave,
// stays.
std::expected<bool, std::string> App::mask_marks_taken_earlier() {
  const auto& db = db_;
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  APP_ASSIGN_OR_RETURN(
      const auto lines,
      db.query_list("SELECT t.id, t.gid FROM txn t JOIN sync_mark m ON m.gid = t.gid WHERE "
                    "t.private = 1 ORDER BY t.id",
                    {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  bool changed = false;
  for (const auto& [row, gid] : lines) {
    APP_ASSIGN_OR_RETURN(const auto kept_rows, fin_db::sync_apply::kept_rows(db, "txn", {gid}));
    const auto kept = kept_rows.find(gid);
    if (kept == kept_rows.end()) continue;
    const auto& fields = kept->second.fields;
    const auto mark = fields.find("private");
    if (mark == fields.end() || !truthy(mark->second.value)) continue;
    const auto marked_at = sync::parse_hlc_text(mark->second.at);
    if (!marked_at || marked_at->dev == own) continue;
    APP_ASSIGN_OR_RETURN(const auto values,
                         fin_db::synced_field_value(db, "txn", row, fin_db::kSyncedTxnFields));
    if (!values) continue;
    std::optional<bool> partners_line;
    std::optional<std::vector<std::pair<std::string, std::string>>> authors;
    LineMark masked;
    masked.here = true;
    masked.id = row;
    masked.private_after = true;
    std::vector<std::pair<std::string, fin_json::Value>> placeholders;
    for (const auto& [field, state] : fields) {
      const auto placeholder = private_field_value(field);
      if (!placeholder || state.value != *placeholder) continue;
      const auto at = sync::parse_hlc_text(state.at);
      if (!at || at->dev != marked_at->dev) continue;
      const auto held = values->find(field);
      if (held == values->end() || held->second == *placeholder) continue;
      if (!authors) {
        APP_ASSIGN_OR_RETURN(authors, fin_db::history::last_authors(db, row));
      }
      const std::string_view changed_as = field == "splits" ? std::string_view("split") : field;
      const auto last = std::find_if(authors->begin(), authors->end(), [&](const auto& author) {
        return author.first == changed_as;
      });
      bool from_marker = false;
      if (last != authors->end()) {
        from_marker = last->second == "partner";
      } else {
        if (!partners_line) {
          APP_ASSIGN_OR_RETURN(partners_line,
                               fin_db::sync_apply::is_partner_origin(db, "txn", gid));
        }
        from_marker = *partners_line;
      }
      if (!from_marker) continue;
      masked.masks |= fin_db::outbox::field_bit("txn", field).value_or(0);
      placeholders.emplace_back(field, *placeholder);
    }
    if (placeholders.empty()) continue;
    APP_TRY(fin_db::history::set_actor(db, std::string("partner")));
    for (const auto& [field, placeholder] : placeholders) {
      auto written = fin_db::sync_apply::apply_field(db, "txn", row, field, placeholder);
      if (!written && written.error().is_refused_value()) continue;
      APP_TRY(written);
    }
    APP_TRY(forget_partners_texts(db, gid, row, masked));
    changed = true;
  }
  APP_TRY(fin_db::history::set_actor(db, std::nullopt));
  APP_ASSIGN_OR_RETURN(const bool trash_masked, mask_trashed_marks_taken_earlier(db));
  changed |= trash_masked;
  if (changed) {
    APP_TRY(forget_partners_categories(db));
  }
  return changed;
}

std::expected<void, std::string> App::make_waiting_lines(std::uint64_t now, SyncRunReport& report) {
  APP_ASSIGN_OR_RETURN(const auto held, fin_db::settings::get(db_, kWaitingAmounts));
  // The rows kept that could not be made yet (a line waiting for its account, say) are tried
  // again at every pass too, not only with a partner's file: what they wait for may have come
  // about here. A batch of no changes tries them.
  bool rows_wait = false;
  for (std::size_t i = 0; i < kRowTables.size() && !rows_wait; ++i) {
    APP_ASSIGN_OR_RETURN(const auto waiting,
                         fin_db::sync_apply::gids_without_row(db_, kRowTables[i]));
    rows_wait = !waiting.empty();
  }
  if (!held && !rows_wait) return {};
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  APP_ASSIGN_OR_RETURN(auto ops, read_waiting_amounts(db_));
  // Weighed again as a batch of their own: those that still find no room are held again, those
  // that a later change or a delete outweighs are let go.
  APP_TRY(fin_db::settings::delete_key(db_, kWaitingAmounts));
  if (ops.empty() && !rows_wait) {
    APP_TRY(tx.commit());
    return {};
  }
  auto applied = apply_batch_steps(ops, now, BatchSource{});
  if (!applied) {
    if (!applied.error().row_refused) return std::unexpected(std::move(applied).error().text);
    // Nothing of it stays; the changes wait as they were.
    report.problems.push_back(
        held
            ? fmt::format(
                  "The partner lines waiting for room in their account's balance weren't made: {}.",
                  applied.error().text)
            : fmt::format("The partner lines waiting for their account weren't made: {}.",
                          applied.error().text));
    return {};
  }
  APP_TRY(tx.commit());
  // They were counted and named as they came; only what lands now counts again.
  applied->ignored = 0;
  applied->refused.clear();
  report.problems.insert(report.problems.end(), applied->notices.begin(), applied->notices.end());
  applied->notices.clear();
  report.merge.add(*applied);
  if (touches_rule_settings(applied->settings_changed)) rebuild_rules();
  return {};
}

std::expected<SyncApplyReport, std::string> App::apply_partner_batch(
    const std::vector<fin_sync::Op>& ops, std::uint64_t now) {
  // Inside a caller's transaction this is a savepoint, and the caller rebuilds the rules once
  // its own transaction is committed.
  const bool outermost = db_.is_autocommit();
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  auto report = apply_batch_steps(ops, now, BatchSource{});
  if (!report) return std::unexpected(std::move(report).error().text);
  APP_TRY(tx.commit());
  if (outermost && touches_rule_settings(report->settings_changed)) rebuild_rules();
  return std::move(*report);
}

}  // namespace fin_app
