// The sending pass collects a file's worth at a time, reads the outbox and the rows in bulk and
// records what it sends in bulk: what it sends and records must be what the pass it replaced
// sent and recorded, change for change and stamp for stamp, whether it goes out as one file or
// as several; a pass that fails part way loses nothing; and the partner ends with the same books.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/app_try.h"
#include "fin_app/books/categories.h"
#include "fin_app/filing/filing.h"
#include "fin_app/guarded_save.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/sync.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_send.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/gids.h"
#include "fin_db/ledger.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/visibility.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"
#include "fin_json/writer.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_json::Value;
using fin_sync::Hlc;
using fin_sync::Op;
using sync_privacy::AccountShare;
using sync_privacy::RowChange;
using sync_privacy::SharedAs;

// --- The collection as it was: every change of the pass held at once, each value read and
// recorded with a statement of its own. Kept here as the reference the pass must match. -----

namespace reference {

// Both helpers below use this key. The pass reads the map at its start and writes it back at its
// end, and recorded() compares the row, so a change in how the map is serialised shows up as a
// failing comparison.
constexpr std::string_view kSharedAsKey = "sync.shared_as";

// An absent map and one that doesn't parse both read as empty; only a failing store is an error.
// With an empty map every account looks as if it had no earlier sharing, so a balance-only account
// has its contents withdrawn again, while a shared one doesn't resend its lines.
std::expected<SharedAs, std::string> read_shared_as(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db, kSharedAsKey));
  if (!stored) return SharedAs{};
  auto read = fin_json::json_from_text<SharedAs>(*stored);
  if (!read) return SharedAs{};
  return std::move(*read);
}

// The stored text is read a second time because read_shared_as turns unreadable text into an empty
// map. Such text is copied to a key of its own before the new map overwrites it, so it isn't lost.
std::expected<void, std::string> write_shared_as(const fin_db::DbConnection& db,
                                                 const SharedAs& shared_as) {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db, kSharedAsKey));
  const bool keep = stored && !fin_json::json_from_text<SharedAs>(*stored).has_value();
  if (keep) APP_TRY(fin_db::settings::set(db, unreadable_key(kSharedAsKey), *stored));
  APP_TRY(fin_db::settings::set(db, kSharedAsKey, serialize_string_map(shared_as)));
  return {};
}

struct Effective {
  std::string gid;
  std::string visibility;
};

// The same accounts under two keys: `shares` by gid, which is what outbox rows carry, and
// `effective` by row id, which is what a line knows of its account. `effective` gets one entry for
// each entry of `shares`, so the unchecked at() calls between the two maps find what they ask for.
struct PassState {
  std::map<std::string, AccountShare> shares;
  std::unordered_map<std::int64_t, Effective> effective;
};

// An account without a gid is left out, so its lines are skipped later. One with no visibility
// entry counts as "shared". The effective visibility is worked out in a second loop, once all
// shares are known, and is what the pass decides by; the text in AccountShare is just the input to
// it.
std::expected<PassState, std::string> pass_state(const App& app) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db));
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
    APP_ASSIGN_OR_RETURN(auto effective,
                         sync_privacy::effective_visibility(app, gid, share.visibility));
    state.effective.insert_or_assign(share.id, Effective{gid, std::move(effective)});
  }
  return state;
}

// Any gid that doesn't begin with "t:" counts. The answer matters for a line with nothing recorded
// and no delete stamp, where it decides whether fields nobody edited may carry a first value's
// stamp.
bool statement_line(std::string_view gid) {
  return !gid.starts_with("t:");
}

// Adds a set for each field that differs from the value last recorded, or that has none. Nothing
// is recorded here: that happens once the changes are stamped. Two calls for one row within a pass
// therefore both find the same differences and both add them.
std::expected<void, std::string> send_changed_fields(
    const App& app, std::string_view table, std::string_view gid, const fin_db::FieldValues& values,
    std::vector<RowChange>& out, const std::set<std::string, std::less<>>* edited = nullptr) {
  APP_ASSIGN_OR_RETURN(const auto recorded, fin_db::sync_apply::field_values(app.db(), table, gid));
  APP_ASSIGN_OR_RETURN(const auto tomb, fin_db::sync_apply::tomb_clock(app.db(), table, gid));
  // A row qualifies when it was neither exchanged nor deleted before and the caller passed the
  // edited fields. Its unedited fields are marked `first`, so they get a stamp that leaves the
  // clock alone. The null test here also guards the use of `edited` further down, which is reached
  // just when this is true.
  const bool fresh_import =
      edited != nullptr && table == "txn" && recorded.empty() && !tomb && statement_line(gid);
  // With nothing recorded there is nothing to compare with, so the row goes out whole.
  bool all = recorded.empty();
  // A recorded row may also have a delete stamp. It goes out whole when no field is stamped above
  // the delete, or when another device deleted it and only some fields are above. With three
  // recorded fields and two above a partner's delete, 2 < 3 sends all three. If the delete was
  // this device's own, those two are enough and just the differences go.
  if (!all && tomb) {
    APP_ASSIGN_OR_RETURN(const auto clocks, fin_db::sync_apply::field_clocks(app.db(), table, gid));
    APP_ASSIGN_OR_RETURN(const auto device, fin_db::settings::get(app.db(), "sync.device"));
    const auto deleted_at = sync::parse_hlc_text(*tomb);
    std::size_t above = 0;
    for (const auto& [field, text] : clocks) {
      const auto at = sync::parse_hlc_text(text);
      // A delete stamp that can't be parsed doesn't hold anything down: each readable field stamp
      // then counts as above it. A field stamp that can't be parsed doesn't count at all.
      if (at && (!deleted_at || *deleted_at < *at)) ++above;
    }
    const bool partners_delete = deleted_at && device && deleted_at->dev != *device;
    all = above == 0 || (partners_delete && above < clocks.size());
  }
  // True when the recorded private mark was set and the present one is 0. The fields chosen by
  // private_field_value then go out even if they equal what is recorded, since the comparison
  // alone would skip them. A mark that isn't a number reads as 0, and when the whole row goes
  // anyway the question doesn't arise.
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

// With `forget`, a row that has nothing recorded yields nothing, and one that has is withdrawn and
// its values dropped. A second withdrawal is then a no-op, and sharing the row again sends it
// whole. With `keep`, used for deleted rows, the values stay, and a delete stamp alone is enough
// to withdraw again. A line added and deleted between two passes has neither and leaves no change.
std::expected<void, std::string> withdraw_row(
    App& app, std::string_view table, std::string_view gid, std::vector<RowChange>& out,
    sync_privacy::Recorded keep = sync_privacy::Recorded::forget) {
  APP_ASSIGN_OR_RETURN(const auto recorded, fin_db::sync_apply::field_values(app.db(), table, gid));
  if (recorded.empty()) {
    if (keep == sync_privacy::Recorded::forget) return {};
    APP_ASSIGN_OR_RETURN(const auto tomb, fin_db::sync_apply::tomb_clock(app.db(), table, gid));
    if (!tomb) return {};
  }
  out.push_back(RowChange::withdraw(std::string(table), std::string(gid)));
  if (keep == sync_privacy::Recorded::forget) {
    APP_TRY(fin_db::sync_apply::forget_fields(app.db(), table, gid));
  }
  return {};
}

// The visibility is taken out before comparing, so it isn't sent as a field of the account. For a
// balance-only account the current balance stands in for opening_cents, because the partner
// doesn't get the lines that would add up to it. An account row that is gone sends nothing.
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
  return reference::send_changed_fields(app, "account", account_gid, *values, out);
}

// Receipts are withdrawn before the lines, and the order counts because the tests compare changes
// as text in sequence. Each withdrawal forgets what was recorded, so calling this for an account
// whose contents are already withdrawn adds nothing.
std::expected<void, std::string> withdraw_contents(App& app, std::int64_t account_id,
                                                   std::vector<RowChange>& out) {
  APP_ASSIGN_OR_RETURN(const auto docs,
                       fin_db::sync_apply::receipt_docs_of_account(app.db(), account_id));
  for (const auto& doc : docs) APP_TRY(reference::withdraw_row(app, "document", doc.gid, out));
  APP_ASSIGN_OR_RETURN(const auto txns,
                       fin_db::sync_apply::txn_gids_of_account(app.db(), account_id));
  for (const auto& txn : txns) APP_TRY(reference::withdraw_row(app, "txn", txn.gid, out));
  return {};
}

// `edited` comes from the line's own outbox row. Without it no field can be marked as a first
// value, so each one is stamped by the clock. A line that is gone has no values and sends nothing.
std::expected<void, std::string> send_txn(
    const App& app, std::int64_t txn_id, std::string_view gid, bool is_private,
    std::vector<RowChange>& out, const std::set<std::string, std::less<>>* edited = nullptr) {
  APP_ASSIGN_OR_RETURN(const auto values, sync_privacy::txn_values(app, txn_id, is_private));
  if (values) APP_TRY(reference::send_changed_fields(app, "txn", gid, *values, out, edited));
  return {};
}

// Goes through the lines of an account that is shared again, including those with no outbox row of
// their own. Withdrawing them earlier forgot their recorded values, so they compare as new and go
// out whole. Each line's private mark is read afresh, so a private line is sent with the values
// meant for one.
std::expected<void, std::string> resend_txns(const App& app, std::int64_t account_id,
                                             std::vector<RowChange>& out) {
  APP_ASSIGN_OR_RETURN(const auto txns,
                       fin_db::sync_apply::txn_gids_of_account(app.db(), account_id));
  for (const auto& txn : txns) {
    APP_ASSIGN_OR_RETURN(const auto privacy,
                         fin_db::sync_apply::txn_privacy_by_gid(app.db(), txn.gid));
    if (!privacy) continue;
    APP_TRY(reference::send_txn(app, txn.id, txn.gid, privacy->is_private, out));
  }
  return {};
}

// An account without an entry gives nullopt, which differs from each sharing word. That sends a
// newly balance-only account through withdraw_contents, where nothing happens if none of its rows
// was exchanged.
std::optional<std::string> get(const SharedAs& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Works in a fixed order: accounts, lines, balances that lines moved, documents. Later steps
// depend on the earlier ones through `previous` and `seen`. The store is read but no change is
// recorded here, apart from withdrawals forgetting values and the sharing map written at the end.
std::expected<std::vector<RowChange>, std::string> outgoing_row_changes(
    App& app, const std::vector<fin_db::outbox::OutboxChange>& changes) {
  const auto& db = app.db();
  APP_ASSIGN_OR_RETURN(SharedAs previous, read_shared_as(db));
  APP_ASSIGN_OR_RETURN(const PassState state, pass_state(app));
  std::vector<RowChange> out;
  std::set<std::string> seen;
  // Collected as a set so that many new lines in a balance-only account cost one account change,
  // made after all lines are handled and in gid order.
  std::set<std::string> balance_changed;

  for (const auto& change : changes) {
    if (change.table != "account") continue;
    seen.insert(change.gid);
    // The account row is gone, so its sharing can't be looked up. It is withdrawn with its
    // recorded values kept and leaves the map, so that the same gid coming back would be treated
    // as an account with no earlier sharing.
    if (change.deleted) {
      APP_TRY(
          reference::withdraw_row(app, "account", change.gid, out, sync_privacy::Recorded::keep));
      previous.erase(change.gid);
      continue;
    }
    const auto share = state.shares.find(change.gid);
    if (share == state.shares.end()) continue;
    const AccountShare& account = share->second;
    const std::string& visibility = state.effective.at(account.id).visibility;
    const auto was = get(previous, change.gid);
    // The contents go before the account that holds them. For an account that was private from the
    // start, such as Card in the fixture, nothing is recorded and neither call adds a change.
    if (visibility == "private") {
      APP_TRY(reference::withdraw_contents(app, account.id, out));
      APP_TRY(reference::withdraw_row(app, "account", change.gid, out));
    } else if (visibility == "balance") {
      // Skipped when the account was balance-only already, since its contents were withdrawn when
      // it became so. The account itself is still compared each time, as its name or balance may
      // have changed.
      if (was != "balance") APP_TRY(reference::withdraw_contents(app, account.id, out));
      APP_TRY(reference::send_account(app, change.gid, account.id, account.balance_cents, "balance",
                                      out));
    } else {
      APP_TRY(reference::send_account(app, change.gid, account.id, account.balance_cents, "shared",
                                      out));
      // Lines withheld under the old sharing may have no outbox row now, so they have to be looked
      // up. An account with no earlier entry is left out here: those of its lines that are in the
      // outbox are handled by the loop below.
      if (was == "balance" || was == "private")
        APP_TRY(reference::resend_txns(app, account.id, out));
    }
    previous.insert_or_assign(change.gid, visibility);
  }

  // Lines go out in the order of their gids (their first eight characters; ties as the outbox
  // has them), so that a pass records their states in the order of that table's key.
  std::vector<const fin_db::outbox::OutboxChange*> lines;
  // The pointers refer into `changes`, which is not altered while they are used.
  for (const auto& change : changes) {
    if (change.table == "txn") lines.push_back(&change);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto* x, const auto* y) {
    return std::string_view(x->gid).substr(0, 8) < std::string_view(y->gid).substr(0, 8);
  });
  for (const auto* line : lines) {
    const auto& change = *line;
    if (change.deleted) {
      APP_TRY(reference::withdraw_row(app, "txn", change.gid, out, sync_privacy::Recorded::keep));
      continue;
    }
    // An outbox row can outlast its line. If the line is no longer there and the row isn't a
    // deletion, there is nothing to send.
    APP_ASSIGN_OR_RETURN(const auto txn, fin_db::sync_apply::txn_privacy_by_gid(db, change.gid));
    if (!txn) continue;
    const auto account = state.effective.find(txn->account_id);
    if (account == state.effective.end()) continue;
    const auto& [account_gid, visibility] = account->second;
    if (visibility == "shared") {
      // A line must not reach the partner before its account. If this pass hasn't handled the
      // account and the map doesn't know it, the account goes first, and both records are updated
      // so that the next line of the same account doesn't send it again.
      if (!previous.contains(account_gid) && !seen.contains(account_gid)) {
        const AccountShare& share = state.shares.at(account_gid);
        APP_TRY(reference::send_account(app, account_gid, share.id, share.balance_cents, "shared",
                                        out));
        previous.insert_or_assign(account_gid, "shared");
        seen.insert(account_gid);
      }
      // The one call that passes the edited fields, so first-value stamps can arise just for lines
      // taken from the outbox.
      APP_TRY(reference::send_txn(app, txn->id, change.gid, txn->is_private, out, &change.edited));
    } else {
      // A line already sent, then moved to an account that isn't shared, is withdrawn here; a new
      // line in such an account has nothing recorded and adds nothing. For a balance-only account
      // the line still moves the balance, which is noted for the step after this loop.
      APP_TRY(reference::withdraw_row(app, "txn", change.gid, out));
      if (visibility == "balance") balance_changed.insert(account_gid);
    }
  }

  for (const auto& gid : balance_changed) {
    // An account with a row of its own in the outbox has gone out with its current balance
    // already. For the others the balance is compared with the recorded one, so lines of 100 and
    // -100 cancel out and no change is made.
    if (seen.contains(gid)) continue;
    const auto share = state.shares.find(gid);
    if (share == state.shares.end()) continue;
    APP_TRY(reference::send_account(app, gid, share->second.id, share->second.balance_cents,
                                    "balance", out));
    previous.insert_or_assign(gid, "balance");
  }

  for (const auto& change : changes) {
    if (change.table != "document") continue;
    if (change.deleted) {
      APP_TRY(
          reference::withdraw_row(app, "document", change.gid, out, sync_privacy::Recorded::keep));
      continue;
    }
    APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "document", change.gid));
    if (!row) continue;
    APP_ASSIGN_OR_RETURN(
        const auto values,
        fin_db::synced_field_value(db, "document", *row, fin_db::kSyncedDocumentFields));
    if (!values) continue;
    // A document whose "txn" value isn't a string isn't a receipt of any line, so no account or
    // private mark applies to it and it is always offered.
    const auto receipt_of = values->find("txn");
    if (receipt_of == values->end() || !receipt_of->second.is_string()) {
      APP_TRY(reference::send_changed_fields(app, "document", change.gid, *values, out));
      continue;
    }
    APP_ASSIGN_OR_RETURN(const auto txn, fin_db::sync_apply::txn_privacy_by_gid(
                                             db, std::string(receipt_of->second.as_string())));
    // A receipt follows its line: it goes out when the line exists, isn't private and sits in an
    // account whose effective visibility is "shared". In every other case it is withdrawn, which
    // does nothing if it was not sent before.
    bool shared = false;
    if (txn && !txn->is_private) {
      const auto account = state.effective.find(txn->account_id);
      shared = account != state.effective.end() && account->second.visibility == "shared";
    }
    if (shared) {
      APP_TRY(reference::send_changed_fields(app, "document", change.gid, *values, out));
    } else {
      APP_TRY(reference::withdraw_row(app, "document", change.gid, out));
    }
  }

  // Written after all four steps, because each of the first three may still change the map. It
  // belongs to the caller's transaction, so a collection that fails later leaves the old map in
  // place.
  APP_TRY(write_shared_as(db, previous));
  return out;
}

struct Agreed {
  Hlc at;
  Value value;
};
using AgreedStates = std::map<std::tuple<std::string, std::string, std::string>, Agreed>;

// When the moved marker is set, all field states are lifted out of the store into memory, and the
// states and the marker are deleted. The rest of the pass then finds nothing recorded and sends
// rows whole, while set_change looks here for the old stamp. A state whose stamp or value can't be
// parsed is dropped, so that field goes out under a new stamp.
std::expected<AgreedStates, std::string> take_agreed_states(const fin_db::DbConnection& db) {
  AgreedStates agreed;
  APP_ASSIGN_OR_RETURN(const auto moved, fin_db::settings::get(db, sync::kMovedKey));
  if (!moved) return agreed;
  APP_ASSIGN_OR_RETURN(const auto states, fin_db::sync_apply::all_field_states(db));
  for (const auto& field : states.fields) {
    auto stamp = sync::parse_hlc_text(field.at);
    auto value = fin_json::json_read_value(field.value);
    if (!stamp || !value) continue;
    agreed.emplace(std::tuple(field.table, field.gid, field.field),
                   Agreed{std::move(*stamp), std::move(*value)});
  }
  APP_TRY(fin_db::sync_apply::forget_field_states(db));
  APP_TRY(fin_db::settings::delete_key(db, sync::kMovedKey));
  return agreed;
}

// Tells whether the changes could alter what may be shared in settings that depend on it.
// Deletions and account rows always count. A line counts if its private mark, account, payee or
// merchant is among the values, a document if its link is. A line whose outbox row holds just a
// note doesn't count.
bool moves_sharing(const std::vector<fin_db::outbox::OutboxChange>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const fin_db::outbox::OutboxChange& change) {
    if (change.deleted || change.table == "account") return true;
    if (change.table == "txn") {
      return std::any_of(change.values.begin(), change.values.end(), [](const auto& field) {
        return field.first == "private" || field.first == "account" || field.first == "payee" ||
               field.first == "merchant";
      });
    }
    return change.table == "document" && change.values.contains("txn");
  });
}

// Everything happens in one write transaction: settings first, then rows, then trimming the outbox
// and saving the clock. Any early return leaves before the commit, so records, clock and outbox
// stay in step with each other.
std::expected<std::vector<Op>, std::string> collect_outgoing_ops(App& app, std::uint64_t now) {
  const auto& db_ = app.db();
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_write(db_));
  // This must come before anything compares with the recorded values, because it clears them for a
  // computer that has moved.
  APP_ASSIGN_OR_RETURN(const auto agreed, take_agreed_states(db_));
  APP_TRY(sync_privacy::note_balance_only_accounts(app));
  APP_ASSIGN_OR_RETURN(const auto changed, fin_db::outbox::changed_setting_keys(db_));
  // No outbox rows means no changes to collect. If agreed states were taken, the store has already
  // been altered, and that has to be committed.
  if (changed.max_seq == 0) {
    if (!agreed.empty()) APP_TRY(tx.commit());
    return std::vector<Op>{};
  }
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::outbox::read_outbox(db_));
  APP_ASSIGN_OR_RETURN(auto clock, app.load_sync_clock());

  std::vector<Op> ops;
  // Gives one field its stamp, records it and adds the change. A value equal to the agreed one
  // keeps the agreed stamp, so the clock doesn't move and no base is attached. Any other value is
  // stamped above what is known of the field, be it the agreed stamp or the one in the store.
  const auto set_change =
      [&](const std::string& table, const std::string& gid, const std::string& field,
          const Value& value,
          std::optional<std::uint64_t> made_ms = {}) -> std::expected<void, std::string> {
    const auto held = agreed.find({table, gid, field});
    if (held != agreed.end() && held->second.value == value) {
      APP_TRY(fin_db::sync_apply::put_field(db_, table, gid, field, sync::hlc_text(held->second.at),
                                            value));
      ops.push_back(Op::set(table, gid, field, value, held->second.at));
      return {};
    }
    APP_ASSIGN_OR_RETURN(const auto kept_text,
                         fin_db::sync_apply::field_clock(db_, table, gid, field));
    const auto base = held != agreed.end() ? std::optional<Hlc>(held->second.at)
                                           : sync::parse_hlc_text(kept_text);
    // `base` stays the field's own last stamp, while `floor` may be raised to the row's delete
    // stamp. With a field at 10 and a delete at 12, the new stamp must land above 12, yet the
    // change still names 10 as its base. Without the raise, the new value could be ordered before
    // the delete. Settings skip this lookup.
    auto floor = base;
    if (table != "setting") {
      APP_ASSIGN_OR_RETURN(const auto tomb_text, fin_db::sync_apply::tomb_clock(db_, table, gid));
      const auto tomb = sync::parse_hlc_text(tomb_text);
      if (tomb && (!floor || *floor < *tomb)) floor = tomb;
    }
    // A part of a setting is stamped by when it was edited, but not later than this pass: made at
    // 500 and sent at 900 it counts as 500, made at 950 it is cut to 900.
    const auto stamp = made_ms ? sync::stamp_made(clock.last.dev, std::min(*made_ms, now), floor)
                               : sync::stamp_above(clock, now, floor);
    APP_TRY(fin_db::sync_apply::put_field(db_, table, gid, field, sync::hlc_text(stamp), value));
    ops.push_back(Op::set(table, gid, field, value, stamp).with_base(base));
    return {};
  };

  // A set, so that a key both edited and added below is handled once, and so that settings go out
  // in key order whatever order they were edited in.
  std::set<std::string> keys(changed.keys.begin(), changed.keys.end());
  // A setting can need sending though nobody edited it, because what may be shared of it depends
  // on accounts and lines. Those settings join the list when such a row changed, provided this
  // computer holds a value for them.
  if (moves_sharing(rows)) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db_, setting.key));
      if (local) keys.emplace(setting.key);
    }
  }
  sync::SettingShare share(app);
  // Gathers the agreed fields of one setting by walking the whole map. The map is empty except in
  // the first collection after a move, so the walk normally costs nothing.
  const auto agreed_of = [&](const std::string& gid) {
    fin_db::FieldValues fields;
    for (const auto& [held, state] : agreed) {
      if (std::get<0>(held) == "setting" && std::get<1>(held) == gid) {
        fields.emplace(std::get<2>(held), state.value);
      }
    }
    return fields;
  };
  for (const auto& key : keys) {
    // A changed key without a sharing rule belongs to this computer alone. It is skipped here, and
    // its outbox row is trimmed with the others.
    if (sync::shared_setting_rule(key) == nullptr) continue;
    APP_ASSIGN_OR_RETURN(const auto changes,
                         sync::outgoing_setting_changes(
                             db_, share, key, agreed_of(key),
                             agreed_of(fin_sync::setting_parts::parts_gid(key)), changed.max_seq));
    for (const auto& change : changes) {
      if (auto done = set_change("setting", change.gid, change.field, change.value, change.made_ms);
          !done)
        return std::unexpected(done.error());
    }
  }

  // This has to run before outgoing_row_changes, since withdrawals there forget fields and their
  // stamps with them. It runs after the settings, so the stamps just given to those are included.
  // The casts make the order numeric, by milliseconds and then by counter.
  APP_ASSIGN_OR_RETURN(
      const auto newest_kept,
      db_.query_list("SELECT at FROM sync_field ORDER BY CAST(json_extract(at, '$.ms') AS INTEGER) "
                     "DESC, CAST(json_extract(at, '$.n') AS INTEGER) DESC LIMIT 1",
                     {}, [](const fin_db::Row& r) { return r.text(0); }));
  const auto newest = newest_kept.empty() ? std::nullopt : sync::parse_hlc_text(newest_kept[0]);
  APP_ASSIGN_OR_RETURN(const auto row_changes, outgoing_row_changes(app, rows));
  // Fields that set_change has stamped in this pass. If a later change to the same field is marked
  // `first`, it must go through set_change too: a first value's stamp would ignore the stamp just
  // given.
  std::set<std::tuple<std::string, std::string, std::string>> sent_fields;
  for (const auto& change : row_changes) {
    if (change.kind == RowChange::Kind::Withdraw) {
      APP_ASSIGN_OR_RETURN(const auto kept_text,
                           fin_db::sync_apply::tomb_clock(db_, change.table, change.gid));
      auto kept = sync::parse_hlc_text(kept_text);
      // The delete goes above the newer of the row's last delete stamp and the newest stamp kept
      // of any field. A previous delete at 100 with the newest field at 500 gives a stamp above
      // 500. The row's own field stamps may be forgotten by now, so they can't be asked for.
      if (!kept || (newest && *kept < *newest)) kept = newest;
      const auto stamp = sync::stamp_above(clock, now, kept);
      APP_TRY(fin_db::sync_apply::put_tomb(db_, change.table, change.gid, sync::hlc_text(stamp)));
      ops.push_back(Op::delete_(change.table, change.gid, stamp));
      continue;
    }
    const auto stamped = std::tuple(change.table, change.gid, change.field);
    // The first-value stamp is made from the device and the value, so `clock` doesn't advance and
    // no base is attached. A field with an agreed state is left to set_change, which may be able
    // to reuse its old stamp.
    if (change.first && !agreed.contains(stamped) && !sent_fields.contains(stamped)) {
      const auto stamp = sync::first_value_stamp(clock.last.dev, change.value);
      APP_TRY(fin_db::sync_apply::put_field(db_, change.table, change.gid, change.field,
                                            sync::hlc_text(stamp), change.value));
      ops.push_back(Op::set(change.table, change.gid, change.field, change.value, stamp));
      continue;
    }
    if (auto done = set_change(change.table, change.gid, change.field, change.value); !done) {
      return std::unexpected(done.error());
    }
    sent_fields.insert(stamped);
  }

  // Trims up to the number read at the start, so exactly the rows this collection took into
  // account go. The clock is saved in the same transaction, so that the next pass can't give out
  // the same stamps again.
  APP_TRY(fin_db::outbox::trim_outbox(db_, changed.max_seq));
  if (auto saved = app.save_sync_clock(clock); !saved) return std::unexpected(saved.error());
  APP_TRY(tx.commit());
  return ops;
}

}  // namespace reference

// --- The fixture --------------------------------------------------------------------------------

constexpr std::uint64_t kNow = 1'780'000'000'000;

// One change to a line, so that a failed comparison shows the change that differs. Since the order
// and the stamps are part of the text, two equal texts mean the same changes in the same sequence.
std::string text_of(const std::vector<Op>& ops) {
  std::string out;
  for (const auto& op : ops) {
    out += fin_sync::op_list_to_json({op});
    out += '\n';
  }
  return out;
}

// The rows of a query, each one line of its columns quoted.
std::string rows_of(const fin_db::DbConnection& db, std::string_view columns,
                    std::string_view rest) {
  // Turns "tbl,gid" into "quote(tbl) || '|' || quote(gid)". Quoting tells NULL from an empty text
  // and keeps one NULL from making the whole joined line NULL. The list is split at each comma, so
  // a column expression can't contain one.
  std::string list;
  std::string_view left = columns;
  while (!left.empty()) {
    const auto comma = left.find(',');
    const auto column = left.substr(0, comma);
    if (!list.empty()) list += " || '|' || ";
    list += fmt::format("quote({})", column);
    left = comma == std::string_view::npos ? std::string_view() : left.substr(comma + 1);
  }
  const auto sql = fmt::format("SELECT {} {}", list, rest);
  auto listed = db.query_list(sql, {}, [](const fin_db::Row& r) { return r.text(0); });
  EXPECT_TRUE(listed.has_value()) << sql;
  std::string out;
  for (const auto& line : listed.value_or(std::vector<std::string>{})) out += line + '\n';
  return out;
}

// What a pass leaves recorded: every field state and delete stamp, the sharing map, the clock,
// what is left in the outbox.
std::string recorded(const App& app) {
  const auto& db = app.db();
  // Each query sorts by its key, so the text doesn't depend on the order in which a pass wrote its
  // rows. Of the outbox just the count is compared, as that is enough to tell whether it was
  // trimmed.
  return rows_of(db, "tbl,gid,field,at,value", "FROM sync_field ORDER BY tbl, gid, field") +
         rows_of(db, "tbl,gid,at", "FROM sync_tomb ORDER BY tbl, gid") +
         rows_of(db, "key,value",
                 "FROM setting WHERE key IN ('sync.shared_as', 'accounts.balance_only', "
                 "'sync.clock', 'sync.moved') ORDER BY key") +
         rows_of(db, "count(*)", "FROM sync_outbox");
}

// A partner's books as a reader sees them: every account, line, document and shared setting by
// gid, with the values it holds as exchanged.
std::string books(const App& app) {
  const auto& db = app.db();
  // The field and delete stamps are left out on purpose: a retried pass stamps later than one that
  // went through, and the partner's books should still compare equal. The left joins keep lines
  // without a category and documents without a receipt link in the picture.
  return rows_of(db, "gid,name,kind,opening_cents", "FROM account ORDER BY gid") +
         rows_of(db,
                 "t.gid,a.gid,t.day,t.cents,t.payee,t.memo,t.note,t.tags,t.private,"
                 "c.name",
                 "FROM txn t JOIN account a ON a.id = t.account_id LEFT JOIN category c ON c.id "
                 "= t.category_id ORDER BY t.gid") +
         rows_of(db, "d.gid,d.name,x.gid",
                 "FROM document d LEFT JOIN receipt_link r ON r.document_id = d.id LEFT JOIN "
                 "txn x ON x.id = r.txn_id ORDER BY d.gid") +
         rows_of(db, "key,value",
                 "FROM setting WHERE key IN ('budgets', 'goals', 'accounts.balance_only') "
                 "ORDER BY key") +
         rows_of(db, "tbl,gid,field,value", "FROM sync_field ORDER BY tbl, gid, field") +
         rows_of(db, "tbl,gid", "FROM sync_tomb ORDER BY tbl, gid");
}

class SyncSendTest : public ::testing::Test {
 public:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-sync-send-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    base_books();
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    // Two rounds bring both computers level: a sends, b reads and sends its own, and a reads that.
    // Each test then starts from books already exchanged, and what it changes afterwards is what
    // the next pass has to send.
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  // Each pass runs a second later than the last, so stamps move on between passes. A failed pass
  // is reported without ending the test, and the caller gets an empty report. The error is
  // streamed only when the expectation fails, so error() isn't called on a good result.
  SyncRunReport pass(testing::SimDevice& d, const BetweenFiles& between = {}) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now, between);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncRunReport{});
  }

  void exchange() { testing::exchange_files(home); }

  std::int64_t line(std::int64_t account, std::string_view day, std::int64_t cents,
                    std::string_view payee, std::optional<std::string> category = std::nullopt) {
    return test_support::add_line(a(), account, day, cents, payee, std::move(category));
  }

  std::int64_t add_document(std::string_view name) {
    auto id = a().db().query_row(
        "INSERT INTO document(name, kind, added, size, content) VALUES (?1, 'Receipt', "
        "'2026-03-04', 1, x'00') RETURNING id",
        {name}, [](const fin_db::Row& r) { return r.int64(0); });
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }

  void link(std::int64_t document, std::int64_t txn) {
    ASSERT_TRUE(a().db().execute("INSERT INTO receipt_link(document_id, txn_id) VALUES (?1, ?2)",
                                 {document, txn}));
  }

  void sql(std::string_view text, const std::vector<fin_db::Value>& args = {}) {
    auto done = a().db().execute(text, args);
    ASSERT_TRUE(done.has_value()) << text;
  }

  void visibility(std::int64_t account, std::string_view to) {
    ASSERT_TRUE(a().set_account_visibility(account, to).has_value());
  }

  void import(std::string_view account, int lines, int first_day = 1) {
    std::string csv = "Date,Description,Amount\n";
    for (int i = 0; i < lines; ++i) {
      csv += fmt::format("2026-04-{:02},SHOP {} {},-{}.{:02}\n", 1 + (first_day + i) % 28,
                         first_day, i, 1 + i, i % 100);
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                              csv.size());
    const auto imported = a().import_statement(bytes, account, "checking");
    ASSERT_TRUE(imported.has_value()) << imported.error();
  }

  // Checking (shared) with lines, a private one, a receipt; Savings and Secret (shared for now)
  // with lines and a receipt; Card (private); a loose document; two shared settings.
  void base_books() {
    checking = test_support::add_account(a(), "Checking");
    ASSERT_TRUE(a().set_opening_balance(checking, 1000).has_value());
    savings = test_support::add_account(a(), "Savings", "savings");
    secret = test_support::add_account(a(), "Secret");
    card = test_support::add_account(a(), "Card", "credit");
    // lines[i] is "STORE i" with -100 - i cents; the tests pick their lines by this index.
    // lines[0] carries the receipt attached further down.
    for (int i = 0; i < 6; ++i) {
      lines.push_back(line(checking, fmt::format("2026-03-{:02}", 2 + i), -100 - i,
                           fmt::format("STORE {}", i), "Groceries"));
    }
    hidden = line(checking, "2026-03-10", -300, "PHARMACY", "Health");
    sql("UPDATE txn SET memo = 'for mum' WHERE id = ?1", {hidden});
    // Set after the memo, so the fixture holds a private line that does have something to mask.
    ASSERT_TRUE(a().set_txn_private(hidden, true).has_value());
    saving_line = line(savings, "2026-03-03", 5000, "TRANSFER IN");
    line(savings, "2026-03-04", -700, "FEE");
    secret_line = line(secret, "2026-03-05", -900, "JEWELLER");
    line(card, "2026-03-06", -1200, "AIRLINE");
    line(card, "2026-03-07", -1300, "HOTEL");
    receipt = add_document("receipt.pdf");
    link(receipt, lines[0]);
    secret_receipt = add_document("ring.pdf");
    link(secret_receipt, secret_line);
    loose = add_document("lease.pdf");
    import("Checking", 5, 20);
    test_support::put_setting(a(), "budgets", R"({"Groceries":40000})");
    test_support::put_setting(a(), "goals", R"([{"name":"Car","target_cents":500000}])");
    // Done before household sync begins, so Card and its two lines have not been exchanged when a
    // test shares the account.
    visibility(card, "private");
  }

  // Every kind of pending change at once.
  void every_change() {
    for (int i = 0; i < 4; ++i) {
      line(checking, fmt::format("2026-05-{:02}", 1 + i), -50 - i, fmt::format("NEW {}", i));
    }
    sql("UPDATE txn SET payee = 'STORE ONE' WHERE id = ?1", {lines[1]});
    ASSERT_TRUE(a().set_note_tags(lines[2], "a note", "tag").has_value());
    const auto fuel = test_support::add_category(a(), "Fuel");
    const auto groceries = test_support::add_category(a(), "Groceries");
    // The parts add up to the line: -60 and -42 make the -102 cents of lines[2].
    sql("INSERT INTO split(txn_id, category_id, cents) VALUES (?1, ?2, -60), (?1, ?3, -42)",
        {lines[2], fuel, groceries});
    const auto moved = line(checking, "2026-05-07", -333, "MOVED LATER");
    // The line is made in a shared account and moved before any pass sees it. Savings turns
    // balance-only just below, so the line itself must not go out, though it counts towards the
    // balance.
    sql("UPDATE txn SET account_id = ?2 WHERE id = ?1", {moved, savings});
    ASSERT_TRUE(a().set_txn_private(lines[3], true).has_value());
    ASSERT_TRUE(a().set_txn_private(hidden, false).has_value());
    ASSERT_TRUE(a().delete_transactions({lines[4]}).has_value());
    visibility(savings, "balance");
    line(savings, "2026-05-09", -250, "ATM");
    visibility(secret, "private");
    visibility(card, "shared");
    import("Checking", 30, 1);
    // Edits one field of a line imported a moment ago. Its note is meant to carry a clock stamp
    // while its untouched fields keep first-value stamps, so both kinds occur within one row.
    sql("UPDATE txn SET note = 'checked' WHERE payee = 'SHOP 1 3'");
    const auto doc = add_document("new receipt.pdf");
    link(doc, lines[5]);
    add_document("tax letter.pdf");
    sql("DELETE FROM document WHERE id = ?1", {loose});
    test_support::put_setting(a(), "budgets", R"({"Groceries":45000,"Fuel":9000})");
  }

  // The reference collection's ops and what it recorded; nothing of it stays.
  std::pair<std::vector<Op>, std::string> reference_run() {
    // The collection commits its own transaction inside this outer one, and rolling back the outer
    // undoes it all. The recorded state has to be read before that. All runs to be compared use
    // the same time, now + 1, and start from the same saved clock, otherwise their stamps would
    // differ.
    auto outer = fin_db::Transaction::begin_joinable_write(a().db());
    EXPECT_TRUE(outer.has_value());
    auto ops = reference::collect_outgoing_ops(a(), now + 1);
    EXPECT_TRUE(ops.has_value()) << ops.error();
    auto state = recorded(a());
    EXPECT_TRUE(outer->rollback().has_value());
    return {ops.value_or(std::vector<Op>{}), std::move(state)};
  }

  // The same of App::collect_outgoing_ops, the whole outbox in one go.
  std::pair<std::vector<Op>, std::string> collect_run() {
    auto outer = fin_db::Transaction::begin_joinable_write(a().db());
    EXPECT_TRUE(outer.has_value());
    auto ops = a().collect_outgoing_ops(now + 1);
    EXPECT_TRUE(ops.has_value()) << ops.error();
    auto state = recorded(a());
    EXPECT_TRUE(outer->rollback().has_value());
    return {ops.value_or(std::vector<Op>{}), std::move(state)};
  }

  // Read before a pass, this lets a test tell the files that pass wrote from older ones. It gives
  // 0 while no number is stored.
  static std::uint64_t own_seq(App& app) {
    const auto text = fin_db::settings::get(app.db(), "sync.seq").value_or(std::nullopt);
    return text ? std::stoull(*text) : 0;
  }

  // The ops of a's change files numbered above `after`, in order.
  std::vector<Op> files_of_a(std::uint64_t after, std::size_t* files = nullptr) {
    // Opens each file with the household key and a's public signing key, so the test sees what was
    // really written, not what the pass reports. A file that can't be opened fails the test but
    // doesn't stop the reading, and it isn't counted.
    std::vector<Op> ops;
    const auto numbers = fin_sync::folder::batch_numbers(home.a.keys.folder, home.a.id).value();
    for (const auto number : numbers) {
      if (number <= after) continue;
      auto file = fin_sync::folder::open_batch_file(home.a.keys.folder, home.a.id, number);
      EXPECT_TRUE(file.has_value());
      if (!file) continue;
      auto batch = fin_sync::seal::open_batch_file(std::move(*file), home.a.keys.household,
                                                   home.a.id, number, home.a.keys.household_key,
                                                   home.a.keys.signer.public_key());
      EXPECT_TRUE(batch.has_value());
      if (!batch) continue;
      ops.insert(ops.end(), batch->ops.begin(), batch->ops.end());
      if (files != nullptr) ++*files;
    }
    return ops;
  }

  // a's pass at the file bound (changes a file), what its files held and what it recorded; then
  // b's books once it read them. With `keep`, the passes stay; else both are undone, files too.
  struct Split {
    std::vector<Op> ops;
    std::size_t files = 0;
    std::string recorded;
    std::string partner;
  };
  // Both numbers are taken first because they mark which files to remove afterwards. A rollback
  // restores the databases but not the folders.
  Split split_run(std::size_t bound, bool keep = false) {
    Split out;
    const auto a_seq = own_seq(a());
    const auto b_seq = own_seq(b());
    {
      auto outer = fin_db::Transaction::begin_joinable_write(a().db());
      EXPECT_TRUE(outer.has_value());
      {
        // The bound lives in a scope of its own, so it is gone before b's pass, which writes its
        // files at the normal size.
        const sync::FileBoundForTests small(bound);
        auto report = a().sync_round(home.a.keys, now + 1);
        EXPECT_TRUE(report.has_value()) << report.error();
      }
      // Read while the transaction is still open: the recorded state disappears with the rollback.
      out.ops = files_of_a(a_seq, &out.files);
      out.recorded = recorded(a());
      if (keep) {
        EXPECT_TRUE(outer->commit().has_value());
      } else {
        EXPECT_TRUE(outer->rollback().has_value());
      }
    }
    exchange();
    {
      auto outer = fin_db::Transaction::begin_joinable_write(b().db());
      EXPECT_TRUE(outer.has_value());
      // b runs one millisecond after a, so its pass is later than the stamps a has just given out.
      auto report = b().sync_round(home.b.keys, now + 2);
      EXPECT_TRUE(report.has_value()) << report.error();
      if (report && !report->problems.empty()) ADD_FAILURE() << report->problems.front();
      out.partner = books(b());
      if (keep) {
        EXPECT_TRUE(outer->commit().has_value());
      } else {
        EXPECT_TRUE(outer->rollback().has_value());
      }
    }
    if (!keep) {
      // The undone passes' files go too, so that the next run numbers its files the same.
      for (const auto* d : {&home.a, &home.b}) {
        // Each device's files may lie in both copies of the folder once exchanged, so all four
        // pairs are visited. Older files stay, since the books of both computers rest on them.
        for (const auto* copy : {&home.a, &home.b}) {
          const auto folder = copy->keys.folder / "devices" / d->id;
          const auto after = d == &home.a ? a_seq : b_seq;
          const auto numbers = fin_sync::folder::batch_numbers(copy->keys.folder, d->id);
          for (const auto number : numbers.value_or(std::vector<std::uint64_t>{})) {
            if (number > after) fs::remove(folder / fin_sync::folder::batch_file_name(number));
          }
        }
      }
    }
    return out;
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::int64_t savings = 0;
  std::int64_t secret = 0;
  std::int64_t card = 0;
  std::vector<std::int64_t> lines;
  std::int64_t hidden = 0;
  std::int64_t saving_line = 0;
  std::int64_t secret_line = 0;
  std::int64_t receipt = 0;
  std::int64_t secret_receipt = 0;
  std::int64_t loose = 0;
};

// One kind of pending change, made on a after the first exchange.
struct PendingCase {
  // The name is also the test's suffix, and the test body compares it with "Settings" to leave
  // that case out of the file count. Renaming that case would bring the check back for it.
  std::string_view name;
  std::function<void(SyncSendTest&)> make;
};

class SendsAsBefore : public SyncSendTest, public ::testing::WithParamInterface<PendingCase> {};

// The reference's ops and recorded state, from the pass in one go and split into files of a
// few changes; the partner's books the same however many files carried them.
TEST_P(SendsAsBefore, OpsRecordedStateAndThePartnersBooks) {
  GetParam().make(*this);
  // A fatal assertion inside `make` just returns from the lambda, so without this the test would
  // go on with half-made changes.
  if (HasFatalFailure()) return;
  const auto [want_ops, want_state] = reference_run();
  // Two empty lists would compare equal and prove nothing, so a case must leave something to send.
  ASSERT_FALSE(want_ops.empty());
  const auto [ops, state] = collect_run();
  EXPECT_EQ(text_of(ops), text_of(want_ops));
  EXPECT_EQ(state, want_state);

  // The bound is far above what a case produces, so this run is the one-file result that the split
  // runs are measured against.
  const auto whole = split_run(1'000'000);
  EXPECT_EQ(whole.files, 1u);
  EXPECT_EQ(text_of(whole.ops), text_of(want_ops));
  EXPECT_EQ(whole.recorded, want_state);
  for (const std::size_t bound : {1, 7, 40}) {
    SCOPED_TRACE(fmt::format("{} changes a file", bound));
    const auto split = split_run(bound);
    // The shared settings go out together, with the first file.
    if (bound == 1 && GetParam().name != "Settings") {
      // Apart from the settings, each case touches at least two rows, so a bound of one change has
      // to give more than one file. This shows that the bound took effect.
      EXPECT_GT(split.files, 1u);
    }
    EXPECT_EQ(text_of(split.ops), text_of(want_ops));
    EXPECT_EQ(split.recorded, want_state);
    EXPECT_EQ(split.partner, whole.partner);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pending, SendsAsBefore,
    ::testing::Values(
        PendingCase{"NewAndEditedLines",
                    [](SyncSendTest& t) {
                      for (int i = 0; i < 5; ++i) {
                        t.line(t.checking, fmt::format("2026-05-{:02}", 1 + i), -10 - i,
                               fmt::format("NEW {}", i), "Fuel");
                      }
                      t.sql("UPDATE txn SET payee = 'STORE ONE' WHERE id = ?1", {t.lines[1]});
                      ASSERT_TRUE(t.a().set_note_tags(t.lines[2], "a note", "tag").has_value());
                    }},
        PendingCase{"MarksSetAndCleared",
                    [](SyncSendTest& t) {
                      ASSERT_TRUE(t.a().set_txn_private(t.lines[3], true).has_value());
                      ASSERT_TRUE(t.a().set_txn_private(t.hidden, false).has_value());
                      // The line loses its private mark and changes its payee in the same pass, so
                      // one field differs by itself while others go out just because the mark was
                      // cleared.
                      t.sql("UPDATE txn SET payee = 'CHEMIST' WHERE id = ?1", {t.hidden});
                    }},
        PendingCase{"DeletedRows",
                    [](SyncSendTest& t) {
                      // lines[0] has the receipt attached and lines[4] has none, so the case
                      // covers deleting a line both with and without a document.
                      ASSERT_TRUE(t.a().delete_transactions({t.lines[4], t.lines[0]}).has_value());
                      t.sql("DELETE FROM document WHERE id = ?1", {t.loose});
                    }},
        PendingCase{"BalanceOnly",
                    [](SyncSendTest& t) {
                      t.visibility(t.savings, "balance");
                      t.line(t.savings, "2026-05-09", -250, "ATM");
                      // The edited line is in an account that turns balance-only in the same pass.
                      // The account step withdraws it with the rest, and its own outbox row must
                      // not withdraw it a second time.
                      t.sql("UPDATE txn SET payee = 'TRANSFER' WHERE id = ?1", {t.saving_line});
                    }},
        PendingCase{"LinesOfABalanceOnlyAccount",
                    [](SyncSendTest& t) {
                      t.visibility(t.savings, "balance");
                      // This pass withdraws the lines of Savings, so the account is settled as
                      // balance-only before the new lines come. Those six then go out as one
                      // account change, the balance being 615 cents higher, next to the one line
                      // in Checking.
                      t.pass(t.home.a);
                      for (int i = 0; i < 6; ++i) {
                        t.line(t.savings, fmt::format("2026-05-{:02}", 1 + i), 100 + i, "INTEREST");
                      }
                      t.line(t.checking, "2026-05-09", -25, "KIOSK");
                    }},
        PendingCase{"AccountMadePrivate",
                    [](SyncSendTest& t) { t.visibility(t.secret, "private"); }},
        PendingCase{"AccountSharedAgain", [](SyncSendTest& t) { t.visibility(t.card, "shared"); }},
        PendingCase{"DocumentsAndReceipts",
                    [](SyncSendTest& t) {
                      const auto doc = t.add_document("new receipt.pdf");
                      t.link(doc, t.lines[5]);
                      const auto masked = t.add_document("pill receipt.pdf");
                      // This receipt belongs to the private line and was not sent before, so it
                      // must leave no change at all.
                      t.link(masked, t.hidden);
                      t.add_document("tax letter.pdf");
                      t.sql("UPDATE document SET name = 'receipt (1).pdf' WHERE id = ?1",
                            {t.receipt});
                    }},
        PendingCase{
            "Settings",
            [](SyncSendTest& t) {
              test_support::put_setting(t.a(), "budgets", R"({"Groceries":45000,"Fuel":9000})");
              test_support::put_setting(
                  t.a(), "goals", R"([{"name":"Car","target_cents":600000},{"name":"Trip"}])");
            }},
        PendingCase{"StatementLinesNeverExchanged",
                    [](SyncSendTest& t) {
                      t.import("Checking", 40, 1);
                      // One line gets a new note and another a new payee straight after the
                      // import. The edited fields and the untouched ones of these lines follow
                      // different stamping rules; the other 38 lines are as imported.
                      t.sql("UPDATE txn SET note = 'checked' WHERE payee = 'SHOP 1 3'");
                      t.sql("UPDATE txn SET payee = 'SHOP' WHERE payee = 'SHOP 1 5'");
                    }},
        PendingCase{"EveryKindAtOnce", [](SyncSendTest& t) { t.every_change(); }}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

// A computer that moved to another household sends the whole book, what both agreed on under
// the stamps it had: the same as before, in one file (it is told apart only as a whole).
TEST_F(SyncSendTest, AMovedHouseholdsAgreedValuesGoOutAsBefore) {
  // Changes one value after it was exchanged, so the agreed state differs from the present value.
  // This note needs a new stamp above the agreed one, while unchanged values keep theirs.
  ASSERT_TRUE(a().set_note_tags(lines[2], "changed since", "").has_value());
  {
    auto tx = fin_db::Transaction::begin_joinable_write(a().db());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(a().resume_household_sync("").has_value());
    // take_agreed_states asks whether the key is present, not what it holds. The marker is set
    // together with the restart of sync, so neither can be stored without the other.
    ASSERT_TRUE(fin_db::settings::set(a().db(), sync::kMovedKey, "1").has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  const auto [want_ops, want_state] = reference_run();
  ASSERT_FALSE(want_ops.empty());
  const auto [ops, state] = collect_run();
  EXPECT_EQ(text_of(ops), text_of(want_ops));
  EXPECT_EQ(state, want_state);
  const auto split = split_run(5);
  EXPECT_EQ(text_of(split.ops), text_of(want_ops));
  EXPECT_EQ(split.recorded, want_state);
}

// A field one pass sends twice (every line of an account shared again, and one of them edited)
// goes out twice in one file, as before; split into files, a later file does not repeat what an
// earlier one sent. The partner ends with the same books either way.
TEST_F(SyncSendTest, AFieldSentTwiceInOnePassIsNotRepeatedByALaterFile) {
  visibility(card, "shared");
  const auto card_line = a().db()
                             .query_row("SELECT id FROM txn WHERE payee = 'HOTEL'", {},
                                        [](const fin_db::Row& r) { return r.int64(0); })
                             .value();
  ASSERT_TRUE(a().set_note_tags(card_line, "work trip", "").has_value());
  const auto [want_ops, want_state] = reference_run();
  const auto gid = fin_db::gid_of_row(a().db(), "txn", card_line).value().value();
  const auto notes = [&](const std::vector<Op>& ops) {
    return std::count_if(ops.begin(), ops.end(),
                         [&](const Op& op) { return op.gid == gid && op.field == "note"; });
  };
  // Sharing Card again resends all its lines, the note included, and the line's own outbox row
  // sends the note once more. Recording starts after all row changes are collected, so the second
  // comparison doesn't yet see the first.
  EXPECT_EQ(notes(want_ops), 2);
  const auto whole = split_run(1'000'000);
  EXPECT_EQ(text_of(whole.ops), text_of(want_ops));
  // A file a line: the line's own change comes after the file that resent it.
  const auto split = split_run(1);
  EXPECT_GT(split.files, 2u);
  // With one line to a file, the first sending is already recorded when the line's own outbox row
  // is reached, so the note compares equal and is left out.
  EXPECT_EQ(notes(split.ops), 1);
  EXPECT_EQ(split.partner, whole.partner);
}

// A collection that fails part way (here the store refuses to record one line's value) keeps
// the files written before it and leaves the outbox rows of the rest: the next pass sends them,
// and the partner ends with the books one file would have given it.
TEST_F(SyncSendTest, APassThatFailsPartWayLosesNothing) {
  every_change();
  // This run is rolled back on both computers. It supplies the expected changes and partner's
  // books without using up what is pending.
  const auto whole = split_run(1'000'000);
  const auto want_ops = whole.ops;
  const auto seq_before = own_seq(a());

  const std::string failing = "SHOP 1 20";
  // Refuses each insert of a field state for this one imported line, so the piece that holds it
  // fails while earlier pieces go through. Being temporary, the trigger lives on this connection
  // and isn't stored with the books.
  sql(
      fmt::format("CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON sync_field WHEN NEW.gid = "
                  "(SELECT gid FROM txn WHERE payee = '{}') BEGIN SELECT RAISE(ABORT, "
                  "'disk full'); END",
                  failing));
  {
    const sync::FileBoundForTests small(30);
    now += 1000;
    // Called directly because the pass() helper treats an error as a test failure, and here the
    // error is wanted.
    const auto failed = a().sync_round(home.a.keys, now);
    ASSERT_FALSE(failed.has_value());
  }
  const auto written = own_seq(a());
  // Three things show where the pass stopped: at least one file was written, outbox rows remain,
  // and nothing waits as unsent. The last means the failing piece was undone whole, not left
  // collected without a file.
  EXPECT_GT(written, seq_before);
  EXPECT_GT(fin_db::outbox::changed_setting_keys(a().db()).value().max_seq, 0);
  EXPECT_EQ(fin_db::settings::get(a().db(), "sync.unsent").value().value_or("[]"), "[]");
  sql("DROP TRIGGER refuse_one");

  {
    const sync::FileBoundForTests small(30);
    pass(home.a);
  }
  EXPECT_EQ(fin_db::outbox::changed_setting_keys(a().db()).value().max_seq, 0);
  // Every change went out once, under the stamps a later clock gave the rest.
  const auto sent = files_of_a(seq_before);
  // Leaves the stamps out, since changes sent by the second pass carry later ones. Deletions have
  // no field name and get a marker in its place. If a field occurs more than once, its last value
  // counts.
  const auto final_values = [](const std::vector<Op>& ops) {
    std::map<std::tuple<std::string, std::string, std::string>, std::string> out;
    for (const auto& op : ops) {
      out[{op.table, op.gid, op.field.empty() ? std::string("(deleted)") : op.field}] =
          fin_json::json_value_to_string(op.value);
    }
    return out;
  };
  EXPECT_EQ(final_values(sent), final_values(want_ops));
  exchange();
  pass(home.b);
  EXPECT_EQ(books(b()), whole.partner);
}

// A withdrawal's delete stamp lands above every stamp kept here, one from a clock running days
// ahead included, whichever file of the pass it goes in (lines go in the order of their gids: the
// imported line deleted here goes after the three new ones, in the fourth file).
TEST_F(SyncSendTest, AWithdrawalLandsAboveAStampFromAClockRunningAhead) {
  // Five days is 432,000,000 ms ahead of the test's time, far beyond anything the passes here
  // would reach by themselves.
  const Hlc ahead{now + 5 * 86'400'000, 7, "ffffffffffffffff"};
  const auto checking_gid = fin_db::gid_of_row(a().db(), "account", checking).value().value();
  // The stamp is planted in the field's record and the saved clock isn't told of it. A withdrawal
  // can therefore get above it just by looking up the newest stamp kept, which is what this test
  // checks.
  sql("UPDATE sync_field SET at = ?1 WHERE tbl = 'account' AND gid = ?2 AND field = 'name'",
      {sync::hlc_text(ahead), checking_gid});
  import("Checking", 6, 40);
  // Sends the six imported lines, so that deleting one of them is a real withdrawal. A line that
  // had not been exchanged would leave no change.
  pass(home.a);
  const auto last = a().db().query_row(
      "SELECT id FROM txn WHERE payee LIKE 'SHOP 40 %' ORDER BY gid DESC LIMIT 1", {},
      [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(last.has_value());
  for (int i = 0; i < 3; ++i) line(checking, fmt::format("2026-06-{:02}", 1 + i), -5 - i, "NEW");
  ASSERT_TRUE(a().delete_transactions({*last}).has_value());
  for (const std::size_t bound : {std::size_t{1'000'000}, std::size_t{5}}) {
    SCOPED_TRACE(bound);
    const auto run = split_run(bound);
    std::vector<std::size_t> withdrawals;
    for (std::size_t i = 0; i < run.ops.size(); ++i) {
      if (run.ops[i].kind != fin_sync::OpKind::delete_) continue;
      withdrawals.push_back(i);
      EXPECT_GT(run.ops[i].at, ahead);
    }
    ASSERT_EQ(withdrawals.size(), 1u);
    // The three new lines come first and go out whole, so the withdrawal stands right after three
    // full sets of line fields. This also confirms that it goes in the last file.
    EXPECT_EQ(withdrawals.front(), 3 * fin_db::kSyncedTxnFields.size());
    if (bound == 5) {
      // A row's changes stay together, so each new line fills a file of its own at this bound:
      // three files of lines and one for the withdrawal.
      EXPECT_EQ(run.files, 4u);
    }
  }
}

// A failure after a file's changes were collected, before it was written (the folder gone a
// moment), keeps them as unsent; the next pass sends them first, then the rest.
TEST_F(SyncSendTest, AFileNotWrittenIsSentByTheNextPass) {
  every_change();
  const auto whole = split_run(1'000'000);
  const auto seq_before = own_seq(a());
  const auto folder = home.a.keys.folder;
  const auto away = scratch / "away";
  int files = 0;
  {
    const sync::FileBoundForTests small(25);
    now += 1000;
    const auto failed = a().sync_round(home.a.keys, now, [&] {
      // The second call comes after two files are written. With the folder moved away, the third
      // file's changes are collected and recorded, but the file can't be created.
      if (++files == 2) fs::rename(folder, away);
      return true;
    });
    ASSERT_FALSE(failed.has_value());
  }
  fs::rename(away, folder);
  // The number counts just the two files written. The third file's changes have left the outbox by
  // now, so the unsent list is the one place they remain, and it must not be empty.
  EXPECT_EQ(own_seq(a()), seq_before + 2);
  EXPECT_NE(fin_db::settings::get(a().db(), "sync.unsent").value().value_or("[]"), "[]");
  {
    const sync::FileBoundForTests small(25);
    pass(home.a);
  }
  EXPECT_EQ(fin_db::settings::get(a().db(), "sync.unsent").value().value_or("[]"), "[]");
  EXPECT_EQ(fin_db::outbox::changed_setting_keys(a().db()).value().max_seq, 0);
  exchange();
  pass(home.b);
  EXPECT_EQ(books(b()), whole.partner);
}

// Between files the pass lets the caller run other commands: a change made then goes out in the
// same pass, nothing is sent twice, and a caller that says stop ends the pass there.
TEST_F(SyncSendTest, BetweenFilesOtherCommandsRunAndMayStopThePass) {
  every_change();
  const auto seq_before = own_seq(a());
  int calls = 0;
  std::int64_t added = 0;
  {
    const sync::FileBoundForTests small(40);
    pass(home.a, [&] {
      // Adds the line at the first break only, so that it appears while the pass still has files
      // to write.
      if (++calls == 1) added = line(checking, "2026-06-01", -77, "MEANWHILE");
      return true;
    });
  }
  EXPECT_GT(calls, 1);
  EXPECT_EQ(fin_db::outbox::changed_setting_keys(a().db()).value().max_seq, 0);
  const auto sent = files_of_a(seq_before);
  const auto gid = fin_db::gid_of_row(a().db(), "txn", added).value().value();
  const auto payee_sent = std::count_if(
      sent.begin(), sent.end(), [&](const Op& op) { return op.gid == gid && op.field == "payee"; });
  EXPECT_EQ(payee_sent, 1);
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  // Checked over all files together. Reading the outbox anew after the break must not bring back
  // fields that an earlier file carried.
  for (const auto& op : sent) {
    EXPECT_TRUE(seen.insert({op.table, op.gid, op.field}).second)
        << "sent twice: " << op.table << " " << op.gid << " " << op.field;
  }
  exchange();
  pass(home.b);
  // No one-file run included this line, so there are no books to compare with as a whole; finding
  // the line at the partner is enough.
  EXPECT_EQ(books(b()).find("MEANWHILE") != std::string::npos, true);

  // Stopped after the first file: the rest waits in the outbox for the next pass.
  line(checking, "2026-06-02", -1, "LATER");
  import("Checking", 60, 3);
  const auto seq_stopped = own_seq(a());
  {
    const sync::FileBoundForTests small(40);
    // Sixty imported lines are more than one file holds at this bound, so the break is reached,
    // and returning false there ends the pass after exactly one file. Stopping isn't an error,
    // which is why pass() can be used.
    pass(home.a, [] { return false; });
  }
  EXPECT_EQ(own_seq(a()), seq_stopped + 1);
  EXPECT_GT(fin_db::outbox::changed_setting_keys(a().db()).value().max_seq, 0);
  {
    const sync::FileBoundForTests small(40);
    pass(home.a);
  }
  EXPECT_EQ(fin_db::outbox::changed_setting_keys(a().db()).value().max_seq, 0);
}

// A computer that joins with its book: nothing exchanged yet, its whole book to send, and the
// partner in the household already.
class JoinWithBookTest : public SyncSendTest {
 public:
  // Replaces the base set-up without calling it. a's books are made, and one line deleted, before
  // its sync begins, and b has already sent its first file by then. Nothing of a's has been
  // exchanged when the test starts.
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-join-book-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    base_books();
    import("Checking", 60, 1);
    ASSERT_TRUE(a().delete_transactions({lines[4]}).has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    pass(home.b);
    exchange();
    ASSERT_TRUE(a().begin_household_sync().has_value());
  }

  // What a's folder holds above the numbers it had: change files and snapshots.
  std::pair<std::size_t, std::vector<std::uint64_t>> own_folder(std::uint64_t after) {
    // Gives the count of change files but the numbers of the snapshots, because the test needs to
    // know which file number a snapshot reaches up to.
    const auto& folder = home.a.keys.folder;
    const auto files = fin_sync::folder::batch_numbers(folder, home.a.id).value();
    auto snapshots = fin_sync::folder::snapshot_numbers(folder, home.a.id).value();
    std::erase_if(snapshots, [&](std::uint64_t n) { return n <= after; });
    return {static_cast<std::size_t>(
                std::count_if(files.begin(), files.end(), [&](auto n) { return n > after; })),
            snapshots};
  }
};

// A pass with more of the book to send than a computer keeps files of, to a partner not heard
// from yet, writes it once: as its files, with no snapshot of the same book beside them. The
// partner takes them in and ends with the books one file of it all gives; once it has read them,
// the next pass writes the snapshot and prunes them.
TEST_F(JoinWithBookTest, ABookSentAsManyFilesGoesWithoutASnapshotBeside) {
  const auto whole = split_run(1'000'000);
  ASSERT_EQ(whole.files, 1u);
  // Confirms that the trial run left no files behind, so that later counts can start from zero.
  ASSERT_EQ(own_folder(0), std::pair(std::size_t{0}, std::vector<std::uint64_t>{}));
  // Five changes a file, a row's changes together: a file a row, more files than are kept.
  const sync::FileBoundForTests small(5);
  std::set<std::pair<std::string, std::string>> rows;
  for (const auto& op : whole.ops) rows.emplace(op.table, op.gid);
  // Makes sure the book is large enough for the test: with a file for each row, the pass must
  // exceed the number of own files a computer keeps, or the rule wouldn't be put to use.
  ASSERT_GT(rows.size(), kOwnBatchLimit + 10);
  const auto sent = pass(home.a);
  EXPECT_TRUE(sent.problems.empty()) << sent.problems.front();
  const auto seq = own_seq(a());
  ASSERT_GT(seq, kOwnBatchLimit);
  // As many files as the last number means that numbering started at 1 and nothing was pruned, and
  // the empty list means no snapshot was written.
  EXPECT_EQ(own_folder(0), std::pair(static_cast<std::size_t>(seq), std::vector<std::uint64_t>{}));
  // A second pass before the partner read any of them writes none either.
  pass(home.a);
  EXPECT_EQ(own_folder(0), std::pair(static_cast<std::size_t>(seq), std::vector<std::uint64_t>{}));

  exchange();
  const auto taken = pass(home.b);
  EXPECT_TRUE(taken.problems.empty()) << taken.problems.front();
  EXPECT_EQ(taken.files_read, seq);
  EXPECT_EQ(books(b()), whole.partner);

  // What the partner sends next says it has read them all.
  test_support::put_setting(b(), "goals", R"([{"name":"Bike","target_cents":90000}])");
  pass(home.b);
  exchange();
  pass(home.a);
  const auto after = own_folder(0);
  // Once b is known to have read them, all the change files are gone and a single snapshot takes
  // their place, numbered like a's latest file.
  EXPECT_EQ(after.first, 0u);
  EXPECT_EQ(after.second, std::vector<std::uint64_t>{own_seq(a())});
}

// Traces of the two-computer simulation with every file split small converge as they do whole.
TEST(SyncSendTraces, ConvergeWithPassesSplitIntoManyFiles) {
  // Holds for both computers in each trace, and nine changes is small enough that rows often end
  // up in separate files.
  const sync::FileBoundForTests small(9);
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    const auto scratch =
        fs::temp_directory_path() / fmt::format("vantry-sync-send-trace-{}-{}", ::getpid(), seed);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const auto outcome = testing::run_sync_trace(seed, seed * 7919, scratch);
    // An expectation that doesn't end the test, so the remaining seeds still run and the directory
    // is removed. The message comes from the trace itself, and the scope of one seed is a fresh
    // directory named after it.
    EXPECT_TRUE(outcome.failure.empty()) << outcome.failure;
    fs::remove_all(scratch);
  }
}

}  // namespace
}  // namespace fin_app
