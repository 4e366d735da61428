#include "fin_app/sync/sync_privacy.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/business.h"
#include "fin_app/books/categories.h"
#include "fin_app/guarded_save.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_core/fatal.h"
#include "fin_db/gids.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/visibility.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"
#include "fin_json/writer.h"
#include "fin_log/log.h"
#include "fin_sync/records.h"

namespace fin_app {

using fin_json::Value;

std::optional<Value> private_field_value(std::string_view field) {
  if (field == "payee") return Value("Private");
  if (field == "memo" || field == "note" || field == "tags") return Value("");
  if (field == "stream" || field == "category" || field == "merchant" || field == "external_id") {
    return Value();
  }
  if (field == "splits") return Value::array();
  return std::nullopt;
}

std::expected<bool, std::string> shows_placeholders(const fin_db::DbConnection& db,
                                                    std::int64_t txn_id, std::string_view payee) {
  if (Value(payee) != *private_field_value("payee")) return false;
  APP_ASSIGN_OR_RETURN(const bool is_private, fin_db::visibility::is_txn_private(db, txn_id));
  return is_private;
}

std::expected<bool, std::string> account_visibility_lookup(const fin_db::DbConnection& db,
                                                           std::int64_t account_id) {
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db));
  const auto found = visibility.find(account_id);
  return found == visibility.end() || found->second == fin_db::Visibility::Shared;
}

std::expected<void, std::string> App::set_txn_private(std::int64_t id, bool is_private) {
  // A mark set here is this computer's; marking a line again changes nothing of whose it is. Nor
  // does marking again a partner's masked copy whose mark was cleared here (as an earlier
  // version can): it holds the partner's placeholders, and the mark is the partner's still.
  std::optional<std::string> newly_marked;
  if (is_private) {
    const auto was = fin_db::visibility::is_txn_private(db_, id);
    if (!was) return std::unexpected(std::string("No such transaction."));
    if (!*was) {
      APP_ASSIGN_OR_RETURN(newly_marked, fin_db::gid_of_row(db_, "txn", id));
      if (newly_marked) {
        APP_ASSIGN_OR_RETURN(const bool partners,
                             fin_db::sync_apply::is_partners_mark(db_, *newly_marked));
        if (partners) newly_marked.reset();
      }
    }
  } else {
    const auto partners = sync_privacy::marked_by_partner(*this, id);
    if (!partners) return std::unexpected(std::string("No such transaction."));
    if (*partners) {
      return std::unexpected(std::string(
          "Your partner marked this line private, so only their computer can clear the mark."));
    }
  }
  if (auto set = fin_db::visibility::set_txn_private(db_, id, is_private); !set) {
    if (set.error().kind != fin_db::DbError::Kind::NotFound) {
      log_store_failure("marking a line private", set.error());
    }
    return std::unexpected(std::string("No such transaction."));
  }
  if (newly_marked) APP_TRY(fin_db::sync_apply::note_partners_mark(db_, *newly_marked, false));
  APP_TRY(follow_up_sharing());
  return {};
}

std::expected<void, std::string> App::follow_up_sharing() {
  // What every computer sees whole is refunded and paired only within itself: a line or an
  // account that comes into it or leaves it is gone over now (the store noted it), as the
  // partner's computer goes over it when it takes the change.
  const fin_core::Day none = business::far_past_date();
  APP_TRY(classify_refunds(ChangedLines{none, none, {}}));
  APP_TRY(mark_transfers(ChangedLines{none, none, {}}));
  return {};
}

std::expected<fin_db::ledger::Lines, std::string> App::shared_figure_lines() const {
  APP_ASSIGN_OR_RETURN(const bool household, fin_db::outbox::sync_is_on(db_));
  return household ? fin_db::ledger::Lines::shared : fin_db::ledger::Lines::all;
}

std::expected<void, std::string> App::set_account_visibility(std::int64_t account_id,
                                                             std::string_view visibility) {
  const auto parsed = fin_db::Visibility::parse(visibility);
  if (!parsed) return std::unexpected(std::string("Choose Shared, Balance only or Private."));
  APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(db_, "account", account_id));
  if (!gid) return std::unexpected(std::string("No such account."));
  APP_ASSIGN_OR_RETURN(const bool partners,
                       fin_db::sync_apply::is_partner_origin(db_, "account", *gid));
  if (partners) {
    return std::unexpected(std::string(
        "This account comes from your partner's Vantry, so they choose what it shares."));
  }
  if (auto set = fin_db::visibility::set_account_visibility(db_, account_id, *parsed); !set) {
    if (set.error().kind != fin_db::DbError::Kind::NotFound) {
      log_store_failure("setting what an account shares", set.error());
    }
    return std::unexpected(std::string("No such account."));
  }
  APP_TRY(follow_up_sharing());
  return {};
}

}  // namespace fin_app

namespace fin_app::sync_privacy {

namespace {

constexpr std::string_view kSharedAsKey = "sync.shared_as";

// A missing or unreadable map counts as empty: every account is then one the partner was never
// given, and the next pass sends what each one shares from the start.
std::expected<SharedAs, std::string> read_shared_as(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db, kSharedAsKey));
  if (!stored) return SharedAs{};
  auto read = fin_json::json_from_text<SharedAs>(*stored);
  if (!read) return SharedAs{};
  return std::move(*read);
}

// Written in the pass's transaction. A stored text that did not read is kept first under its
// ".unreadable" key, as every setting that counts as empty when unreadable is.
std::expected<void, std::string> write_shared_as(const fin_db::DbConnection& db,
                                                 const SharedAs& shared_as) {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db, kSharedAsKey));
  const bool keep = stored && !fin_json::json_from_text<SharedAs>(*stored).has_value();
  if (keep) APP_TRY(fin_db::settings::set(db, unreadable_key(kSharedAsKey), *stored));
  APP_TRY(fin_db::settings::set(db, kSharedAsKey, serialize_string_map(shared_as)));
  if (keep) {
    fin_log::warn("fin_app",
                  fmt::format("the stored {} could not be read; its text is kept under {}",
                              kSharedAsKey, unreadable_key(kSharedAsKey)));
  }
  return {};
}

struct Effective {
  std::string gid;
  std::string visibility;
};

// Everything a pass weighs of the accounts, read once at its start.
struct PassState {
  std::map<std::string, AccountShare> shares;             // N, by gid
  std::unordered_map<std::int64_t, Effective> effective;  // F, by row id
};

std::expected<PassState, std::string> pass_state(const App& app) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db));
  // Closed accounts too: their lines and their closing travel like any others.
  APP_ASSIGN_OR_RETURN(const auto accounts, fin_db::ledger::every_account_balance(db));
  PassState state;
  for (const auto& account : accounts) {
    APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(db, "account", account.id));
    if (!gid) continue;
    const auto found = visibility.find(account.id);
    const std::string text(found == visibility.end() ? std::string_view("shared")
                                                     : found->second.text());
    state.shares.insert_or_assign(*gid, AccountShare{text, account.id, account.balance});
  }
  for (const auto& [gid, share] : state.shares) {
    APP_ASSIGN_OR_RETURN(auto effective, effective_visibility(app, gid, share.visibility));
    state.effective.insert_or_assign(share.id, Effective{gid, std::move(effective)});
  }
  return state;
}

// A line made from a statement (or a bank's feed): its household id is made from what it is,
// the same on every computer that imports it. A line typed by hand has one of its own.
bool statement_line(std::string_view gid) {
  return !gid.starts_with("t:");
}

std::optional<std::string> get(const SharedAs& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

using fin_db::sync_apply::KeptRow;

// The fields an edit named, for a line's pending change: those the statement line's import gave
// no first value to keep.
struct Edited {
  std::uint32_t bits = 0;

  [[nodiscard]] bool contains(std::string_view field) const {
    const auto bit = fin_db::outbox::field_bit("txn", field);
    return bit && (bits & *bit) != 0;
  }
};

// send_changed_fields over what is kept of the row. `device`: this computer's id.
void changed_fields(const fin_db::DbConnection& db, std::string_view table, std::string_view gid,
                    const KeptRow& kept, const std::optional<std::string>& device,
                    const fin_db::FieldValues& values, std::vector<RowChange>& out,
                    const Edited* edited) {
  const auto& recorded = kept.fields;
  const auto& tomb = kept.tomb;
  // Never exchanged, in either direction: a statement line still holds what its import gave
  // it, but for what was edited since.
  const bool fresh_import =
      edited != nullptr && table == "txn" && recorded.empty() && !tomb && statement_line(gid);
  // Whether the line's mark here is the partner's, as noted when it came (asked only of a line
  // whose mark clears, that shows the placeholder payee or that is private here, once).
  std::optional<bool> partners_mark;
  const auto marked_by_partner = [&] {
    if (!partners_mark) {
      const auto noted = fin_db::sync_apply::is_partners_mark(db, gid);
      partners_mark = noted && *noted;
    }
    return *partners_mark;
  };
  const auto mark = values.find("private");
  const bool marked = mark != values.end() && fin_db::json_as_i64(mark->second).value_or(0) != 0;
  bool all = recorded.empty();
  if (!all && tomb) {
    const auto deleted_at = sync::parse_hlc_text(*tomb);
    std::size_t above = 0;
    std::size_t open_above = 0;
    std::size_t open = 0;
    for (const auto& [field, state] : recorded) {
      const auto at = sync::parse_hlc_text(state.at);
      const bool is_above = at && (!deleted_at || *deleted_at < *at);
      if (is_above) ++above;
      if (table == "txn" && (field == "private" || private_field_value(field))) continue;
      ++open;
      if (is_above) ++open_above;
    }
    // Nothing above the delete stamp: the send brings the row back. A row the partner deleted
    // or withdrew and only edits made here keep: the partner may hold nothing of it, so it
    // gets every field until each one is stamped above the delete. Of a line private here by
    // this computer's own mark, the partner holds the hidden fields and the mark only as they
    // were sent masked, and its copy put back from its trash brings back no more than that:
    // sent again under new stamps they would tell it nothing, and outweigh its later delete.
    const bool partners_delete = deleted_at && device && deleted_at->dev != *device;
    all = above == 0 || (partners_delete && above < recorded.size());
    if (all && above > 0 && table == "txn" && marked && open_above == open &&
        !marked_by_partner()) {
      all = false;
    }
  }
  // A line whose mark clears sends every hidden field again, also those whose real value looks
  // like its placeholder: the partner may hold texts of its own there, kept while it was private.
  // Only a mark set here: under a partner's mark the hidden fields here hold the placeholders it
  // sent, save what was written here since, and sent again under new stamps they would outweigh
  // the real texts on the computer that set the mark.
  bool unmasking = false;
  if (table == "txn" && !all) {
    const auto now = values.find("private");
    const auto was = recorded.find("private");
    if (now != values.end() && was != recorded.end() &&
        fin_db::json_as_i64(now->second).value_or(0) == 0 &&
        fin_db::json_as_i64(was->second.value).value_or(0) != 0) {
      // Whose the mark is, is what this computer noted when it came, not the stamp it went
      // about under since: one set here under the id this computer had before it moved or
      // joined again is its own still, and a partner's mark this computer sent on under its
      // own stamp (its masked copy put back from the trash and sent whole) is still the
      // partner's, whose placeholders the hidden fields here hold.
      unmasking = !marked_by_partner();
    }
  }
  // The partner cleared this computer's mark (as an earlier version can), which was refused
  // here, and before the mark went back to it this computer cleared the mark itself: what was
  // exchanged reads cleared already, under the partner's stamp, while the partner still holds
  // the placeholders and keeps them off its own texts until the mark's owner clears it. The
  // clearing goes out under this computer's stamp, with every hidden field, as for any mark
  // that clears here.
  bool cleared_again = false;
  if (table == "txn" && !all && !unmasking && edited != nullptr && edited->contains("private")) {
    const auto now = values.find("private");
    const auto was = recorded.find("private");
    if (now != values.end() && was != recorded.end() &&
        fin_db::json_as_i64(now->second).value_or(0) == 0 &&
        fin_db::json_as_i64(was->second.value).value_or(0) == 0) {
      const auto at = sync::parse_hlc_text(was->second.at);
      cleared_again = at && device && at->dev != *device && !marked_by_partner();
      unmasking = cleared_again;
    }
  }
  // A line here as the partner's masked copy came (its payee the placeholder under the
  // partner's stamp), yet no longer private here (its mark cleared here, as an earlier version
  // could), holds no texts of this computer's in the hidden fields it never wrote: sent whole
  // again, those placeholders would go out as texts under new stamps, and outweigh the real ones
  // on the computer whose line it is, which keeps its texts only while the line is private.
  // A placeholder this computer sent on under its own stamp while the partner's mark stood (its
  // copy put back from the trash, or sent whole again) is still the partner's.
  const auto partners_placeholder = [&](const std::string& field, const fin_json::Value& value) {
    const auto placeholder = private_field_value(field);
    if (!placeholder || value != *placeholder) return false;
    const auto was = recorded.find(field);
    if (was == recorded.end() || was->second.value != value) return false;
    const auto at = sync::parse_hlc_text(was->second.at);
    return at && device && (at->dev != *device || marked_by_partner());
  };
  // So does a masked copy under the partner's mark sent whole again (put back from the trash
  // here): what it brings back of the line is its owner's to say, and its mark is the owner's
  // too, which under this computer's stamp would pass for this computer's mark.
  const auto payee = values.find("payee");
  const bool masked_copy = table == "txn" && (all || unmasking) && payee != values.end() &&
                           mark != values.end() && (!marked || marked_by_partner()) &&
                           partners_placeholder(payee->first, payee->second);
  for (const auto& [field, value] : values) {
    if (!all && !(unmasking && private_field_value(field)) &&
        !(cleared_again && field == "private")) {
      const auto was = recorded.find(field);
      if (was != recorded.end() && was->second.value == value) continue;
    }
    if (masked_copy && partners_placeholder(field, value)) continue;
    if (masked_copy && marked && field == "private") {
      const auto was = recorded.find(field);
      if (was != recorded.end() && was->second.value == value) continue;
    }
    out.push_back(RowChange::set(std::string(table), std::string(gid), field, value,
                                 fresh_import && !edited->contains(field)));
  }
}

// The masked values of a private line.
void mask(fin_db::FieldValues& values) {
  for (auto& [field, value] : values) {
    if (auto masked = private_field_value(field)) value = std::move(*masked);
  }
}

// About the bytes of the change record of the value: its text, or a little for a number.
std::size_t value_bytes(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::string:
      return value.as_string().size() + 2;
    case Value::Kind::array: {
      std::size_t bytes = 2;
      for (const Value& item : value.as_array()) bytes += value_bytes(item) + 1;
      return bytes;
    }
    case Value::Kind::object: {
      std::size_t bytes = 2;
      for (const auto& [key, item] : value.as_object()) bytes += key.size() + 4 + value_bytes(item);
      return bytes;
    }
    default:
      return 8;
  }
}

// The record around a change: its keys, its table and kind, its stamp and base.
constexpr std::size_t kRecordBytes = 160;

constexpr std::array<std::string_view, 3> kTables{"account", "txn", "document"};

std::size_t table_index(std::string_view table) {
  const auto found = std::find(kTables.begin(), kTables.end(), table);
  if (found == kTables.end()) fin_core::fatal(fmt::format("{} has no pending changes", table));
  return static_cast<std::size_t>(found - kTables.begin());
}

// How many pending lines or documents, or an account's lines, one read takes: a few thousand,
// fewer when the piece has little room left.
std::size_t read_size(const std::vector<RowChange>& out, PieceBound bound) {
  constexpr std::size_t kMost = 2048;
  if (bound.changes == SIZE_MAX) return kMost;
  const std::size_t left = bound.changes > out.size() ? bound.changes - out.size() : 0;
  return std::clamp<std::size_t>(left / fin_db::kSyncedTxnFields.size() + 1, 1, kMost);
}

}  // namespace

RowChange RowChange::set(std::string table, std::string gid, std::string field, Value value,
                         bool first) {
  return {Kind::Field, std::move(table), std::move(gid), std::move(field), std::move(value), first};
}

RowChange RowChange::withdraw(std::string table, std::string gid) {
  return {Kind::Withdraw, std::move(table), std::move(gid), {}, {}, false};
}

namespace {

// What is kept of one row, read for it alone.
std::expected<KeptRow, std::string> kept_row(const App& app, std::string_view table,
                                             std::string_view gid) {
  const std::string key(gid);
  APP_ASSIGN_OR_RETURN(auto read, fin_db::sync_apply::kept_rows(app.db(), table, {key}));
  return std::move(read[key]);
}

}  // namespace

std::expected<void, std::string> send_changed_fields(
    const App& app, std::string_view table, std::string_view gid, const fin_db::FieldValues& values,
    std::vector<RowChange>& out, const std::set<std::string, std::less<>>* edited) {
  APP_ASSIGN_OR_RETURN(const auto kept, kept_row(app, table, gid));
  APP_ASSIGN_OR_RETURN(const auto device, fin_db::settings::get(app.db(), "sync.device"));
  std::optional<Edited> bits;
  if (edited != nullptr) {
    bits.emplace();
    for (const auto& field : *edited)
      bits->bits |= fin_db::outbox::field_bit(table, field).value_or(0);
  }
  changed_fields(app.db(), table, gid, kept, device, values, out, bits ? &*bits : nullptr);
  return {};
}

std::expected<void, std::string> withdraw_row(App& app, std::string_view table,
                                              std::string_view gid, std::vector<RowChange>& out,
                                              Recorded keep) {
  APP_ASSIGN_OR_RETURN(const auto kept, kept_row(app, table, gid));
  if (kept.fields.empty() && (keep == Recorded::forget || !kept.tomb)) return {};
  out.push_back(RowChange::withdraw(std::string(table), std::string(gid)));
  if (keep == Recorded::forget) APP_TRY(fin_db::sync_apply::forget_fields(app.db(), table, gid));
  return {};
}

std::expected<std::optional<fin_db::FieldValues>, std::string> txn_values(const App& app,
                                                                          std::int64_t txn_id,
                                                                          bool is_private) {
  APP_ASSIGN_OR_RETURN(
      auto values, fin_db::synced_field_value(app.db(), "txn", txn_id, fin_db::kSyncedTxnFields));
  if (values && is_private) {
    for (auto& [field, value] : *values) {
      if (auto masked = private_field_value(field)) value = std::move(*masked);
    }
  }
  return values;
}

std::expected<void, std::string> send_account(const App& app, std::string_view account_gid,
                                              std::int64_t account_id,
                                              fin_core::Cents balance_cents,
                                              std::string_view sharing,
                                              std::vector<RowChange>& out) {
  APP_ASSIGN_OR_RETURN(auto values, fin_db::synced_field_value(app.db(), "account", account_id,
                                                               fin_db::kSyncedAccountFields));
  if (!values) return {};
  values->erase("visibility");
  if (sharing == "balance") values->insert_or_assign("opening_cents", Value(balance_cents));
  return send_changed_fields(app, "account", account_gid, *values, out);
}

std::expected<std::string, std::string> effective_visibility(const App& app,
                                                             std::string_view account_gid,
                                                             std::string_view visibility) {
  APP_ASSIGN_OR_RETURN(const bool partners,
                       fin_db::sync_apply::is_partner_origin(app.db(), "account", account_gid));
  return std::string(partners ? std::string_view("shared") : visibility);
}

// --- The rules over a pass's pending changes --------------------------------------------------

struct OutgoingRows::State {
  App* app = nullptr;
  fin_db::outbox::PendingOutbox pending;
  SharedAs previous;                      // P
  PassState pass;                         // N and F
  std::optional<std::string> device;      // "sync.device"
  std::set<std::string> seen;             // S: accounts whose change went out in this pass
  std::set<std::string> balance_changed;  // B: balance accounts whose lines changed

  // The next pending change of the section, and for an account whose receipts and lines go out
  // (or are withdrawn) with it, how far that went.
  enum class Step : std::uint8_t { begin, receipts, lines, resend, end };
  std::size_t index = 0;
  Step step = Step::begin;
  std::int64_t after = 0;
  std::string account_gid;
  std::string visibility;

  // This piece's: what is kept of the rows its changes name, the rows its withdrawals forgot,
  // the outbox rows it took care of and those of lines of balance accounts, held until the
  // balances went out; the bytes of its row changes (of the first `counted`).
  std::array<std::unordered_map<std::string, KeptRow>, 3> kept;
  std::array<std::vector<std::string>, 3> forgotten;
  std::vector<std::int64_t> handled;
  std::vector<std::int64_t> held;
  std::size_t bytes = 0;
  std::size_t counted = 0;

  [[nodiscard]] const fin_db::DbConnection& db() const { return app->db(); }

  // Reads what is kept of the gids of the table not read in this piece yet.
  std::expected<void, std::string> load(std::size_t table, std::vector<std::string> gids) {
    auto& rows = kept[table];
    std::erase_if(gids, [&](const std::string& gid) { return rows.contains(gid); });
    if (gids.empty()) return {};
    std::sort(gids.begin(), gids.end());
    gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
    APP_ASSIGN_OR_RETURN(auto read, fin_db::sync_apply::kept_rows(db(), kTables[table], gids));
    for (auto& [gid, row] : read) rows.insert_or_assign(gid, std::move(row));
    return {};
  }

  KeptRow& row(std::size_t table, std::string_view gid) {
    auto& rows = kept[table];
    const auto found = rows.find(std::string(gid));
    if (found == rows.end()) fin_core::fatal("a row of the piece was not read");
    return found->second;
  }

  void send(std::size_t table, std::string_view gid, const fin_db::FieldValues& values,
            std::vector<RowChange>& out, const Edited* edited = nullptr) {
    changed_fields(db(), kTables[table], gid, row(table, gid), device, values, out, edited);
  }

  // withdraw_row over what is kept of the row; the store forgets at the end of the piece.
  void withdraw(std::size_t table, std::string_view gid, std::vector<RowChange>& out,
                Recorded keep = Recorded::forget) {
    KeptRow& kept_row = row(table, gid);
    if (kept_row.fields.empty()) {
      // A row withdrawn earlier has forgotten its values but keeps its delete stamp. Deleting it
      // later must still go out: the partner may be keeping it by edits made after the
      // withdrawal, and would otherwise go on holding a row that is gone here.
      if (keep == Recorded::forget || !kept_row.tomb) return;
    }
    out.push_back(RowChange::withdraw(std::string(kTables[table]), std::string(gid)));
    if (keep == Recorded::forget && !kept_row.fields.empty()) {
      kept_row.fields.clear();
      forgotten[table].emplace_back(gid);
    }
  }

  std::expected<void, std::string> send_account(const std::string& gid, std::int64_t id,
                                                fin_core::Cents balance, std::string_view sharing,
                                                std::vector<RowChange>& out) {
    APP_ASSIGN_OR_RETURN(
        auto values, fin_db::synced_field_value(db(), "account", id, fin_db::kSyncedAccountFields));
    if (!values) return {};
    values->erase("visibility");
    if (sharing == "balance") values->insert_or_assign("opening_cents", Value(balance));
    APP_TRY(load(0, {gid}));
    send(0, gid, *values, out);
    return {};
  }

  void take(const fin_db::outbox::PendingTable& table, const fin_db::outbox::PendingRow& row,
            bool hold = false) {
    const auto seqs = table.seqs_of(row);
    (hold ? held : handled).insert((hold ? held : handled).end(), seqs.begin(), seqs.end());
  }
};

OutgoingRows::OutgoingRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutgoingRows::OutgoingRows(OutgoingRows&&) noexcept = default;
OutgoingRows& OutgoingRows::operator=(OutgoingRows&&) noexcept = default;
OutgoingRows::~OutgoingRows() = default;

std::expected<OutgoingRows, std::string> OutgoingRows::start(
    App& app, fin_db::outbox::PendingOutbox pending) {
  auto state = std::make_unique<State>();
  state->app = &app;
  state->pending = std::move(pending);
  APP_ASSIGN_OR_RETURN(state->previous, read_shared_as(app.db()));
  APP_ASSIGN_OR_RETURN(state->pass, pass_state(app));
  APP_ASSIGN_OR_RETURN(state->device, fin_db::settings::get(app.db(), "sync.device"));
  return OutgoingRows(std::move(state));
}

fin_db::sync_apply::KeptRow& OutgoingRows::kept(std::string_view table, std::string_view gid) {
  return state_->row(table_index(table), gid);
}

bool OutgoingRows::full(const std::vector<RowChange>& out, PieceBound bound) {
  State& s = *state_;
  if (out.size() < s.counted) s.counted = 0;
  for (; s.counted < out.size(); ++s.counted) {
    const RowChange& change = out[s.counted];
    s.bytes += kRecordBytes + change.gid.size() + change.field.size() + value_bytes(change.value);
  }
  return out.size() >= bound.changes || s.bytes >= bound.bytes;
}

std::expected<void, std::string> OutgoingRows::next(std::vector<RowChange>& out, PieceBound bound) {
  State& s = *state_;
  while (section_ != Section::done && !full(out, bound)) {
    switch (section_) {
      case Section::accounts:
        if (s.index == s.pending.account.rows.size()) {
          section_ = Section::txns;
          s.index = 0;
          break;
        }
        APP_TRY(next_account(out, bound));
        break;
      case Section::txns:
        if (s.index == s.pending.txn.rows.size()) {
          section_ = Section::balance;
          break;
        }
        APP_TRY(next_txns(out, read_size(out, bound)));
        break;
      case Section::balance:
        APP_TRY(balances(out));
        section_ = Section::documents;
        s.index = 0;
        break;
      case Section::documents:
        if (s.index == s.pending.document.rows.size()) {
          section_ = Section::done;
          break;
        }
        APP_TRY(next_documents(out, read_size(out, bound)));
        break;
      case Section::done:
        break;
    }
  }
  return {};
}

// One account change, or as much of it as the piece takes: a withdrawal, or its fields, and the
// receipts and lines that go (or are withdrawn) with it, a read at a time.
std::expected<void, std::string> OutgoingRows::next_account(std::vector<RowChange>& out,
                                                            PieceBound bound) {
  State& s = *state_;
  const auto& table = s.pending.account;
  const auto& change = table.rows[s.index];
  const auto finish = [&] {
    s.take(table, change);
    ++s.index;
    s.step = State::Step::begin;
    s.after = 0;
  };
  if (s.step == State::Step::begin) {
    if (change.deleted) {
      const std::string& gid = table.gids[change.gid];
      s.seen.insert(gid);
      APP_TRY(s.load(0, {gid}));
      s.withdraw(0, gid, out, Recorded::keep);
      s.previous.erase(gid);
      finish();
      return {};
    }
    APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(s.db(), "account", change.rid));
    if (!gid) {
      finish();
      return {};
    }
    s.seen.insert(*gid);
    const auto share = s.pass.shares.find(*gid);
    if (share == s.pass.shares.end()) {
      finish();
      return {};
    }
    const AccountShare& account = share->second;
    s.account_gid = *gid;
    s.visibility = s.pass.effective.at(account.id).visibility;
    const auto was = get(s.previous, *gid);
    if (s.visibility == "private" || (s.visibility == "balance" && was != "balance")) {
      s.step = State::Step::receipts;
    } else {
      APP_TRY(s.send_account(*gid, account.id, account.balance_cents,
                             s.visibility == "balance" ? "balance" : "shared", out));
      s.step = s.visibility == "shared" && (was == "balance" || was == "private")
                   ? State::Step::resend
                   : State::Step::end;
    }
    s.after = 0;
    return {};
  }
  const AccountShare& account = s.pass.shares.at(s.account_gid);
  const auto limit = static_cast<std::int64_t>(read_size(out, bound));
  switch (s.step) {
    case State::Step::receipts: {
      // What the partner holds of the account's receipts, then of its lines, is withdrawn.
      APP_ASSIGN_OR_RETURN(const auto docs, fin_db::sync_apply::receipt_docs_of_account(
                                                s.db(), account.id, s.after, limit));
      std::vector<std::string> gids;
      for (const auto& doc : docs) gids.push_back(doc.gid);
      APP_TRY(s.load(2, gids));
      for (const auto& doc : docs) s.withdraw(2, doc.gid, out);
      if (static_cast<std::int64_t>(docs.size()) < limit) {
        s.step = State::Step::lines;
        s.after = 0;
      } else {
        s.after = docs.back().id;
      }
      return {};
    }
    case State::Step::lines: {
      APP_ASSIGN_OR_RETURN(const auto txns, fin_db::sync_apply::txn_gids_of_account(
                                                s.db(), account.id, s.after, limit));
      std::vector<std::string> gids;
      for (const auto& txn : txns) gids.push_back(txn.gid);
      APP_TRY(s.load(1, gids));
      // A partner's mark cleared here (as an earlier version can) goes back as the account
      // leaves the sharing, as it does for a line changed once it left (see next_txns): the
      // computer that set the mark refuses the clearing, but what it sends back no longer
      // reaches a line withdrawn from it, and the copy would stay here unmarked with the
      // placeholders for texts.
      if (!txns.empty()) {
        APP_TRY(s.db().execute(
            "UPDATE txn SET private = 1 WHERE account_id = ?1 AND id > ?2 AND id <= ?3 AND "
            "private = 0 AND gid IN (SELECT gid FROM sync_mark)",
            {account.id, s.after, txns.back().id}));
      }
      for (const auto& txn : txns) s.withdraw(1, txn.gid, out);
      if (static_cast<std::int64_t>(txns.size()) == limit) {
        s.after = txns.back().id;
        return {};
      }
      if (s.visibility == "private") {
        APP_TRY(s.load(0, {s.account_gid}));
        s.withdraw(0, s.account_gid, out);
      } else {
        APP_TRY(s.send_account(s.account_gid, account.id, account.balance_cents, "balance", out));
      }
      s.step = State::Step::end;
      return {};
    }
    case State::Step::resend: {
      // Every line of an account the partner sees again in full (masked where private); its
      // receipts go out with their own next change.
      APP_ASSIGN_OR_RETURN(const auto txns, fin_db::sync_apply::txn_gids_of_account(
                                                s.db(), account.id, s.after, limit));
      std::vector<std::int64_t> ids;
      for (const auto& txn : txns) ids.push_back(txn.id);
      APP_ASSIGN_OR_RETURN(auto rows, fin_db::outbox::synced_rows(s.db(), "txn", ids));
      std::vector<std::string> gids;
      for (const auto& [id, row] : rows) gids.push_back(row.gid);
      APP_TRY(s.load(1, std::move(gids)));
      // A line made here since the last pass (a statement imported meanwhile) waits whole in
      // the outbox: it goes out as its own change would, with what its import gave it as no
      // edit, so that the partner's import of the same statement and the hand edits either
      // computer made weigh against it as they would without the re-share.
      std::string listed = "[";
      for (const auto id : ids) {
        if (listed.size() > 1) listed += ',';
        listed += std::to_string(id);
      }
      listed += ']';
      APP_ASSIGN_OR_RETURN(
          const auto pending,
          s.db().query_list("SELECT rid, field FROM sync_outbox WHERE tbl = 'txn' AND del = 0 "
                            "AND rid IN (SELECT value FROM json_each(?1)) AND rid IN (SELECT rid "
                            "FROM sync_outbox WHERE tbl = 'txn' AND del = 0 AND field = '*')",
                            {std::string_view(listed)},
                            [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
      std::unordered_map<std::int64_t, Edited> made;
      for (const auto& [id, field] : pending) {
        Edited& edited = made[id];
        if (field != "*") edited.bits |= fin_db::outbox::field_bit("txn", field).value_or(0);
      }
      for (const auto& txn : txns) {
        const auto found = rows.find(txn.id);
        if (found == rows.end()) continue;
        auto& row = found->second;
        if (row.is_private) mask(row.values);
        const auto whole = made.find(txn.id);
        s.send(1, row.gid, row.values, out, whole == made.end() ? nullptr : &whole->second);
      }
      if (static_cast<std::int64_t>(txns.size()) == limit) {
        s.after = txns.back().id;
      } else {
        s.step = State::Step::end;
      }
      return {};
    }
    case State::Step::end:
      s.previous.insert_or_assign(s.account_gid, s.visibility);
      finish();
      return {};
    case State::Step::begin:
      break;
  }
  return {};
}

// The next `count` line changes.
std::expected<void, std::string> OutgoingRows::next_txns(std::vector<RowChange>& out,
                                                         std::size_t count) {
  State& s = *state_;
  const auto& table = s.pending.txn;
  const std::size_t end = std::min(table.rows.size(), s.index + count);
  std::vector<std::int64_t> ids;
  std::vector<std::string> deleted;
  for (std::size_t i = s.index; i < end; ++i) {
    if (table.rows[i].deleted) {
      deleted.push_back(table.gids[table.rows[i].gid]);
    } else {
      ids.push_back(table.rows[i].rid);
    }
  }
  // A withdrawal queued for a line still here (the partner's change of it was refused while
  // its account wasn't shared) whose account is shared again meanwhile goes out as the line's
  // change: the partner gets the line as it is here, rather than losing it for good.
  APP_ASSIGN_OR_RETURN(const auto still_here,
                       fin_db::sync_apply::marked_lines_of_gids(s.db(), deleted));
  for (const auto& [gid, line] : still_here) ids.push_back(line.line.id);
  APP_ASSIGN_OR_RETURN(auto rows, fin_db::outbox::synced_rows(s.db(), "txn", ids));
  std::vector<std::string> gids = std::move(deleted);
  for (const auto& [id, row] : rows) gids.push_back(row.gid);
  APP_TRY(s.load(1, std::move(gids)));
  for (; s.index < end; ++s.index) {
    const auto& change = table.rows[s.index];
    std::int64_t rid = change.rid;
    if (change.deleted) {
      const auto here = still_here.find(table.gids[change.gid]);
      const auto account = here == still_here.end()
                               ? s.pass.effective.end()
                               : s.pass.effective.find(here->second.line.account_id);
      if (account == s.pass.effective.end() || account->second.visibility != "shared") {
        s.withdraw(1, table.gids[change.gid], out, Recorded::keep);
        s.take(table, change);
        continue;
      }
      rid = here->second.line.id;
    }
    const auto found = rows.find(rid);
    const auto account = found == rows.end() ? s.pass.effective.end()
                                             : s.pass.effective.find(found->second.account_id);
    if (account == s.pass.effective.end()) {
      s.take(table, change);
      continue;
    }
    auto& row = found->second;
    const auto& [account_gid, visibility] = account->second;
    if (visibility == "shared") {
      // The partner gets the account before its first line.
      if (!s.previous.contains(account_gid) && !s.seen.contains(account_gid)) {
        const AccountShare& share = s.pass.shares.at(account_gid);
        APP_TRY(s.send_account(account_gid, share.id, share.balance_cents, "shared", out));
        s.previous.insert_or_assign(account_gid, "shared");
        s.seen.insert(account_gid);
      }
      if (row.is_private) {
        // Under a partner's mark the hidden fields this computer holds are its own texts, kept
        // here: one it hasn't changed since it was exchanged sends nothing, rather than its
        // placeholder under a new stamp, which would outweigh the marking computer's texts once
        // it clears the mark.
        const KeptRow& kept = s.row(1, row.gid);
        if (!kept.fields.empty() && !kept.tomb) {
          APP_ASSIGN_OR_RETURN(const bool partners,
                               fin_db::sync_apply::is_partners_mark(s.db(), row.gid));
          if (partners) {
            std::erase_if(row.values, [&](const auto& field) {
              if (!private_field_value(field.first)) return false;
              const auto was = kept.fields.find(field.first);
              return was != kept.fields.end() && was->second.value == field.second;
            });
          }
        }
        mask(row.values);
      }
      const Edited edited{change.edited};
      s.send(1, row.gid, row.values, out, &edited);
      s.take(table, change);
    } else {
      // A partner's mark cleared here (as an earlier version can) is refused by the computer
      // that set it once the clearing reaches it; from an account not shared with it, the
      // clearing never does, so the mark goes back here.
      if (!row.is_private) {
        APP_ASSIGN_OR_RETURN(const bool partners,
                             fin_db::sync_apply::is_partners_mark(s.db(), row.gid));
        if (partners) {
          if (auto set = fin_db::visibility::set_txn_private(s.db(), rid, true); !set) {
            return std::unexpected(set.error().text());
          }
        }
      }
      s.withdraw(1, row.gid, out);
      const bool balance = visibility == "balance";
      if (balance) s.balance_changed.insert(account_gid);
      s.take(table, change, balance);
    }
  }
  return {};
}

// The balance accounts whose lines changed, with their balance, unless their own change went
// out in this pass.
std::expected<void, std::string> OutgoingRows::balances(std::vector<RowChange>& out) {
  State& s = *state_;
  for (const auto& gid : s.balance_changed) {
    if (s.seen.contains(gid)) continue;
    const auto share = s.pass.shares.find(gid);
    if (share == s.pass.shares.end()) continue;
    APP_TRY(s.send_account(gid, share->second.id, share->second.balance_cents, "balance", out));
    s.previous.insert_or_assign(gid, "balance");
  }
  s.handled.insert(s.handled.end(), s.held.begin(), s.held.end());
  s.held.clear();
  return {};
}

// The next `count` document changes: a receipt goes out only while its line does.
std::expected<void, std::string> OutgoingRows::next_documents(std::vector<RowChange>& out,
                                                              std::size_t count) {
  State& s = *state_;
  const auto& table = s.pending.document;
  const std::size_t end = std::min(table.rows.size(), s.index + count);
  std::vector<std::int64_t> ids;
  for (std::size_t i = s.index; i < end; ++i) {
    if (!table.rows[i].deleted) ids.push_back(table.rows[i].rid);
  }
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::outbox::synced_rows(s.db(), "document", ids));
  std::vector<std::string> gids;
  std::vector<std::string> receipts_of;
  for (std::size_t i = s.index; i < end; ++i) {
    if (table.rows[i].deleted) gids.push_back(table.gids[table.rows[i].gid]);
  }
  for (const auto& [id, row] : rows) {
    gids.push_back(row.gid);
    const auto receipt_of = row.values.find("txn");
    if (receipt_of != row.values.end() && receipt_of->second.is_string()) {
      receipts_of.emplace_back(receipt_of->second.as_string());
    }
  }
  APP_TRY(s.load(2, std::move(gids)));
  APP_ASSIGN_OR_RETURN(const auto lines,
                       fin_db::sync_apply::marked_lines_of_gids(s.db(), receipts_of));
  for (; s.index < end; ++s.index) {
    const auto& change = table.rows[s.index];
    s.take(table, change);
    if (change.deleted) {
      s.withdraw(2, table.gids[change.gid], out, Recorded::keep);
      continue;
    }
    const auto found = rows.find(change.rid);
    if (found == rows.end()) continue;
    const auto& row = found->second;
    const auto receipt_of = row.values.find("txn");
    if (receipt_of == row.values.end() || !receipt_of->second.is_string()) {
      s.send(2, row.gid, row.values, out);
      continue;
    }
    const auto line = lines.find(std::string_view(receipt_of->second.as_string()));
    bool shared = false;
    if (line != lines.end() && !line->second.line.is_private) {
      const auto account = s.pass.effective.find(line->second.line.account_id);
      shared = account != s.pass.effective.end() && account->second.visibility == "shared";
    }
    if (shared) {
      s.send(2, row.gid, row.values, out);
    } else {
      s.withdraw(2, row.gid, out);
    }
  }
  return {};
}

std::expected<std::vector<std::int64_t>, std::string> OutgoingRows::end_piece() {
  State& s = *state_;
  for (std::size_t table = 0; table < kTables.size(); ++table) {
    APP_TRY(fin_db::sync_apply::forget_rows(s.db(), kTables[table], s.forgotten[table]));
    s.forgotten[table].clear();
    s.kept[table].clear();
  }
  APP_TRY(write_shared_as(s.db(), s.previous));
  s.bytes = 0;
  s.counted = 0;
  return std::exchange(s.handled, {});
}

namespace {

// The pending changes of a list of them (read_outbox's), as a pass takes them: each row by its
// id, looked up by its gid (a row not here is left out).
std::expected<fin_db::outbox::PendingOutbox, std::string> pending_of(
    const App& app, const std::vector<fin_db::outbox::OutboxChange>& changes) {
  fin_db::outbox::PendingOutbox pending;
  for (const auto& change : changes) {
    fin_db::outbox::PendingTable* table = change.table == "account"    ? &pending.account
                                          : change.table == "txn"      ? &pending.txn
                                          : change.table == "document" ? &pending.document
                                                                       : nullptr;
    if (table == nullptr) continue;
    fin_db::outbox::PendingRow row;
    if (change.deleted) {
      row.deleted = true;
      row.gid = static_cast<std::uint32_t>(table->gids.size());
      table->gids.push_back(change.gid);
    } else {
      APP_ASSIGN_OR_RETURN(const auto id, fin_db::row_of_gid(app.db(), change.table, change.gid));
      if (!id) continue;
      row.rid = *id;
      for (const auto& field : change.edited) {
        row.edited |= fin_db::outbox::field_bit(change.table, field).value_or(0);
      }
    }
    table->rows.push_back(row);
  }
  return pending;
}

}  // namespace

std::expected<std::vector<RowChange>, std::string> outgoing_row_changes(
    App& app, const std::vector<fin_db::outbox::OutboxChange>& changes) {
  // The withdrawals forget recorded values: that must roll back with a pass that fails later.
  if (app.db().is_autocommit()) {
    return std::unexpected(
        std::string("The sharing rules run only inside the sync pass's transaction."));
  }
  APP_ASSIGN_OR_RETURN(auto pending, pending_of(app, changes));
  APP_ASSIGN_OR_RETURN(auto rows, OutgoingRows::start(app, std::move(pending)));
  std::vector<RowChange> out;
  APP_TRY(rows.next(out, PieceBound{}));
  APP_TRY(rows.end_piece());
  return out;
}

std::expected<bool, std::string> accepts_partner_change(const App& app, std::string_view table,
                                                        std::string_view gid,
                                                        std::optional<std::string_view> field,
                                                        std::optional<bool> private_after) {
  const auto& db = app.db();
  if (field == "visibility") return false;
  if (table == "txn") {
    APP_ASSIGN_OR_RETURN(const auto txn, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
    if (!txn) return true;
    APP_ASSIGN_OR_RETURN(const bool shared, account_visibility_lookup(db, txn->account_id));
    if (!shared) return false;
    if (!field || !private_field_value(*field)) return true;
    // A private line keeps the texts this computer holds, whoever set the mark: the partner's
    // values of its hidden fields are the placeholders it was given or edits it keeps to itself.
    return !private_after.value_or(txn->is_private);
  }
  if (table == "account") {
    APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "account", gid));
    if (!row) return true;
    return account_visibility_lookup(db, *row);
  }
  return true;
}

namespace {

// The gids "accounts.balance_only" lists; an unreadable text lists none.
std::expected<std::set<std::string>, std::string> balance_only_gids(
    const fin_db::DbConnection& db) {
  std::set<std::string> gids;
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, kBalanceOnlyKey));
  if (!text) return gids;
  const auto value = fin_json::json_read_value(*text);
  if (!value || !value->is_object()) return gids;
  for (const auto& [gid, listed] : value->as_object()) {
    if (!listed.is_null() && !(listed.is_bool() && !listed.as_bool())) gids.emplace(gid);
  }
  return gids;
}

}  // namespace

std::expected<void, std::string> note_balance_only_accounts(App& app) {
  const auto& db = app.db();
  APP_TRY(db.execute("INSERT OR IGNORE INTO sync_setting_key(key) VALUES (?1)", {kBalanceOnlyKey}));
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db));
  APP_ASSIGN_OR_RETURN(
      const auto accounts,
      db.query_list("SELECT id, gid FROM account WHERE gid IS NOT NULL", {},
                    [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  APP_ASSIGN_OR_RETURN(const auto listed, balance_only_gids(db));
  std::set<std::string> wanted;
  std::set<std::string> own;
  for (const auto& [id, gid] : accounts) {
    APP_ASSIGN_OR_RETURN(const bool partners,
                         fin_db::sync_apply::is_partner_origin(db, "account", gid));
    if (partners) continue;
    own.insert(gid);
    const auto found = visibility.find(id);
    if (found != visibility.end() && found->second == fin_db::Visibility::Balance) {
      wanted.insert(gid);
    }
  }
  // The partner's entries, and those of accounts gone from here, stay as they are.
  for (const auto& gid : listed) {
    if (!own.contains(gid)) wanted.insert(gid);
  }
  if (wanted == listed) return {};
  // Emptied, the list stays as an empty object, as the partner's merge leaves it.
  Value entries = Value::object();
  for (const auto& gid : wanted) entries.as_object().insert_or_assign(gid, Value(true));
  APP_TRY(fin_db::settings::set(db, kBalanceOnlyKey, fin_json::json_value_to_string(entries)));
  return {};
}

std::expected<bool, std::string> partners_balance_only_gid(const App& app, std::string_view gid) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const bool partners,
                       fin_db::sync_apply::is_partner_origin(db, "account", gid));
  if (!partners) return false;
  APP_ASSIGN_OR_RETURN(const auto listed, balance_only_gids(db));
  return listed.contains(std::string(gid));
}

std::expected<std::set<std::string>, std::string> partners_balance_only_gids(const App& app) {
  APP_ASSIGN_OR_RETURN(auto listed, balance_only_gids(app.db()));
  for (auto gid = listed.begin(); gid != listed.end();) {
    APP_ASSIGN_OR_RETURN(const bool partners,
                         fin_db::sync_apply::is_partner_origin(app.db(), "account", *gid));
    gid = partners ? std::next(gid) : listed.erase(gid);
  }
  return listed;
}

std::expected<bool, std::string> partners_balance_only(const App& app, std::int64_t account_id) {
  APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(app.db(), "account", account_id));
  if (!gid) return false;
  return partners_balance_only_gid(app, *gid);
}

std::expected<void, std::string> refuse_partners_balance_only(const App& app,
                                                              std::int64_t account_id) {
  APP_ASSIGN_OR_RETURN(const bool balance_only, partners_balance_only(app, account_id));
  if (!balance_only) return {};
  return std::unexpected(std::string(
      "Your partner shares this account with you as its balance only, so it can't be changed "
      "here."));
}

std::expected<bool, std::string> marked_by_partner(const App& app, std::int64_t txn_id) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const bool is_private, fin_db::visibility::is_txn_private(db, txn_id));
  if (!is_private) return false;
  APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(db, "txn", txn_id));
  if (!gid) return false;
  APP_ASSIGN_OR_RETURN(const bool partners, fin_db::sync_apply::is_partners_mark(db, *gid));
  return partners;
}

}  // namespace fin_app::sync_privacy
