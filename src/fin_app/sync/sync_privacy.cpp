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
#include "fin_app/books/categories.h"
#include "fin_app/guarded_save.h"
#include "fin_app/sync/sync.h"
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
  // A mark set here is this computer's; marking a line again changes nothing of whose it is.
  std::optional<std::string> newly_marked;
  if (is_private) {
    const auto was = fin_db::visibility::is_txn_private(db_, id);
    if (!was) return std::unexpected(std::string("No such transaction."));
    if (!*was) {
      APP_ASSIGN_OR_RETURN(newly_marked, fin_db::gid_of_row(db_, "txn", id));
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

// Withdraws what the partner holds of the account's receipts and then of its lines.
std::expected<void, std::string> withdraw_contents(App& app, std::int64_t account_id,
                                                   std::vector<RowChange>& out) {
  APP_ASSIGN_OR_RETURN(const auto docs,
                       fin_db::sync_apply::receipt_docs_of_account(app.db(), account_id));
  for (const auto& doc : docs) APP_TRY(withdraw_row(app, "document", doc.gid, out));
  APP_ASSIGN_OR_RETURN(const auto txns,
                       fin_db::sync_apply::txn_gids_of_account(app.db(), account_id));
  for (const auto& txn : txns) APP_TRY(withdraw_row(app, "txn", txn.gid, out));
  return {};
}

std::expected<void, std::string> send_txn(
    const App& app, std::int64_t txn_id, std::string_view gid, bool is_private,
    std::vector<RowChange>& out, const std::set<std::string, std::less<>>* edited = nullptr) {
  APP_ASSIGN_OR_RETURN(const auto values, txn_values(app, txn_id, is_private));
  if (values) APP_TRY(send_changed_fields(app, "txn", gid, *values, out, edited));
  return {};
}

// A line made from a statement (or a bank's feed): its household id is made from what it is,
// the same on every computer that imports it. A line typed by hand has one of its own.
bool statement_line(std::string_view gid) {
  return !gid.starts_with("t:");
}

// Every line of an account that the partner sees again in full.
std::expected<void, std::string> resend_txns(const App& app, std::int64_t account_id,
                                             std::vector<RowChange>& out) {
  APP_ASSIGN_OR_RETURN(const auto txns,
                       fin_db::sync_apply::txn_gids_of_account(app.db(), account_id));
  for (const auto& txn : txns) {
    APP_ASSIGN_OR_RETURN(const auto privacy,
                         fin_db::sync_apply::txn_privacy_by_gid(app.db(), txn.gid));
    if (!privacy) continue;
    APP_TRY(send_txn(app, txn.id, txn.gid, privacy->is_private, out));
  }
  return {};
}

std::optional<std::string> get(const SharedAs& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

RowChange RowChange::set(std::string table, std::string gid, std::string field, Value value,
                         bool first) {
  return {Kind::Field, std::move(table), std::move(gid), std::move(field), std::move(value), first};
}

RowChange RowChange::withdraw(std::string table, std::string gid) {
  return {Kind::Withdraw, std::move(table), std::move(gid), {}, {}, false};
}

std::expected<void, std::string> send_changed_fields(
    const App& app, std::string_view table, std::string_view gid, const fin_db::FieldValues& values,
    std::vector<RowChange>& out, const std::set<std::string, std::less<>>* edited) {
  APP_ASSIGN_OR_RETURN(const auto recorded, fin_db::sync_apply::field_values(app.db(), table, gid));
  APP_ASSIGN_OR_RETURN(const auto tomb, fin_db::sync_apply::tomb_clock(app.db(), table, gid));
  // Never exchanged, in either direction: a statement line still holds what its import gave
  // it, but for what was edited since.
  const bool fresh_import =
      edited != nullptr && table == "txn" && recorded.empty() && !tomb && statement_line(gid);
  bool all = recorded.empty();
  if (!all && tomb) {
    APP_ASSIGN_OR_RETURN(const auto clocks, fin_db::sync_apply::field_clocks(app.db(), table, gid));
    APP_ASSIGN_OR_RETURN(const auto device, fin_db::settings::get(app.db(), "sync.device"));
    const auto deleted_at = sync::parse_hlc_text(*tomb);
    std::size_t above = 0;
    for (const auto& [field, text] : clocks) {
      const auto at = sync::parse_hlc_text(text);
      if (at && (!deleted_at || *deleted_at < *at)) ++above;
    }
    // Nothing above the delete stamp: the send brings the row back. A row the partner deleted
    // or withdrew and only edits made here keep: the partner may hold nothing of it, so it
    // gets every field until each one is stamped above the delete.
    const bool partners_delete = deleted_at && device && deleted_at->dev != *device;
    all = above == 0 || (partners_delete && above < clocks.size());
  }
  // A line whose mark clears sends every hidden field again, also those whose real value looks
  // like its placeholder: the partner may hold texts of its own there, kept while it was private.
  bool unmasking = false;
  if (table == "txn" && !all) {
    const auto now = values.find("private");
    const auto was = recorded.find("private");
    unmasking = now != values.end() && was != recorded.end() &&
                fin_db::json_as_i64(now->second).value_or(0) == 0 &&
                fin_db::json_as_i64(was->second).value_or(0) != 0;
  }
  for (const auto& [field, value] : values) {
    if (!all && !(unmasking && private_field_value(field))) {
      const auto was = recorded.find(field);
      if (was != recorded.end() && was->second == value) continue;
    }
    out.push_back(RowChange::set(std::string(table), std::string(gid), field, value,
                                 fresh_import && !edited->contains(field)));
  }
  return {};
}

std::expected<void, std::string> withdraw_row(App& app, std::string_view table,
                                              std::string_view gid, std::vector<RowChange>& out,
                                              Recorded keep) {
  APP_ASSIGN_OR_RETURN(const auto recorded, fin_db::sync_apply::field_values(app.db(), table, gid));
  if (recorded.empty()) {
    // A row withdrawn earlier has forgotten its values but keeps its delete stamp. Deleting it
    // later must still go out: the partner may be keeping it by edits made after the
    // withdrawal, and would otherwise go on holding a row that is gone here.
    if (keep == Recorded::forget) return {};
    APP_ASSIGN_OR_RETURN(const auto tomb, fin_db::sync_apply::tomb_clock(app.db(), table, gid));
    if (!tomb) return {};
  }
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

std::expected<std::vector<RowChange>, std::string> outgoing_row_changes(
    App& app, const std::vector<fin_db::outbox::OutboxChange>& changes) {
  const auto& db = app.db();
  // The withdrawals forget recorded values: that must roll back with a pass that fails later.
  if (db.is_autocommit()) {
    return std::unexpected(
        std::string("The sharing rules run only inside the sync pass's transaction."));
  }
  APP_ASSIGN_OR_RETURN(SharedAs previous, read_shared_as(db));
  APP_ASSIGN_OR_RETURN(const PassState state, pass_state(app));
  std::vector<RowChange> out;
  std::set<std::string> seen;             // S: accounts whose change went out in this pass
  std::set<std::string> balance_changed;  // B: balance accounts whose lines changed

  for (const auto& change : changes) {
    if (change.table != "account") continue;
    seen.insert(change.gid);
    if (change.deleted) {
      APP_TRY(withdraw_row(app, "account", change.gid, out, Recorded::keep));
      previous.erase(change.gid);
      continue;
    }
    const auto share = state.shares.find(change.gid);
    if (share == state.shares.end()) continue;
    const AccountShare& account = share->second;
    const std::string& visibility = state.effective.at(account.id).visibility;
    const auto was = get(previous, change.gid);
    if (visibility == "private") {
      APP_TRY(withdraw_contents(app, account.id, out));
      APP_TRY(withdraw_row(app, "account", change.gid, out));
    } else if (visibility == "balance") {
      if (was != "balance") APP_TRY(withdraw_contents(app, account.id, out));
      APP_TRY(send_account(app, change.gid, account.id, account.balance_cents, "balance", out));
    } else {
      APP_TRY(send_account(app, change.gid, account.id, account.balance_cents, "shared", out));
      if (was == "balance" || was == "private") APP_TRY(resend_txns(app, account.id, out));
    }
    previous.insert_or_assign(change.gid, visibility);
  }

  for (const auto& change : changes) {
    if (change.table != "txn") continue;
    if (change.deleted) {
      APP_TRY(withdraw_row(app, "txn", change.gid, out, Recorded::keep));
      continue;
    }
    APP_ASSIGN_OR_RETURN(const auto txn, fin_db::sync_apply::txn_privacy_by_gid(db, change.gid));
    if (!txn) continue;
    const auto account = state.effective.find(txn->account_id);
    if (account == state.effective.end()) continue;
    const auto& [account_gid, visibility] = account->second;
    if (visibility == "shared") {
      // The partner gets the account before its first line.
      if (!previous.contains(account_gid) && !seen.contains(account_gid)) {
        const AccountShare& share = state.shares.at(account_gid);
        APP_TRY(send_account(app, account_gid, share.id, share.balance_cents, "shared", out));
        previous.insert_or_assign(account_gid, "shared");
        seen.insert(account_gid);
      }
      APP_TRY(send_txn(app, txn->id, change.gid, txn->is_private, out, &change.edited));
    } else {
      APP_TRY(withdraw_row(app, "txn", change.gid, out));
      if (visibility == "balance") balance_changed.insert(account_gid);
    }
  }

  for (const auto& gid : balance_changed) {
    if (seen.contains(gid)) continue;
    const auto share = state.shares.find(gid);
    if (share == state.shares.end()) continue;
    APP_TRY(send_account(app, gid, share->second.id, share->second.balance_cents, "balance", out));
    previous.insert_or_assign(gid, "balance");
  }

  for (const auto& change : changes) {
    if (change.table != "document") continue;
    if (change.deleted) {
      APP_TRY(withdraw_row(app, "document", change.gid, out, Recorded::keep));
      continue;
    }
    APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "document", change.gid));
    if (!row) continue;
    APP_ASSIGN_OR_RETURN(
        const auto values,
        fin_db::synced_field_value(db, "document", *row, fin_db::kSyncedDocumentFields));
    if (!values) continue;
    const auto receipt_of = values->find("txn");
    if (receipt_of == values->end() || !receipt_of->second.is_string()) {
      APP_TRY(send_changed_fields(app, "document", change.gid, *values, out));
      continue;
    }
    APP_ASSIGN_OR_RETURN(const auto txn, fin_db::sync_apply::txn_privacy_by_gid(
                                             db, std::string(receipt_of->second.as_string())));
    bool shared = false;
    if (txn && !txn->is_private) {
      const auto account = state.effective.find(txn->account_id);
      shared = account != state.effective.end() && account->second.visibility == "shared";
    }
    if (shared) {
      APP_TRY(send_changed_fields(app, "document", change.gid, *values, out));
    } else {
      APP_TRY(withdraw_row(app, "document", change.gid, out));
    }
  }

  APP_TRY(write_shared_as(db, previous));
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
