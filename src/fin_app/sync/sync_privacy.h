#pragma once

// What each account and line shares with the partner. Each person decides, account by account,
// whether the partner sees all of it, only its balance, or nothing; a single line can be kept
// private, so that the partner sees that it happened (day, amount, account) but not what it was.
// These rules turn this computer's pending row changes into what is sent, withdraw and re-send
// rows when an account's sharing changes, and decide which of the partner's changes may land.
//
// Nothing here opens or commits a transaction: the sync pass runs these inside the transaction
// of its collection, so a failed pass also keeps the recorded values a withdrawal forgot.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/outbox.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"

namespace fin_db {
class DbConnection;
}

namespace fin_app {

class App;

// The value a private line sends for a field in place of the real one: payee "Private"; memo,
// note and tags ""; stream, category, merchant and external_id null; splits []. None for a field
// that goes out as it is.
[[nodiscard]] std::optional<fin_json::Value> private_field_value(std::string_view field);

// Whether the line shows here only the placeholders of a partner's private line: marked private
// and paid to the placeholder payee. Such a line has no merchant of its own to remember a rule
// by. A store failure is its text.
[[nodiscard]] std::expected<bool, std::string> shows_placeholders(const fin_db::DbConnection& db,
                                                                  std::int64_t txn_id,
                                                                  std::string_view payee);

// True when the account is shared with the partner here, or has no stored visibility; false
// for "balance" and "private". A store failure is its text.
[[nodiscard]] std::expected<bool, std::string> account_visibility_lookup(
    const fin_db::DbConnection& db, std::int64_t account_id);

}  // namespace fin_app

namespace fin_app::sync_privacy {

// One outgoing change after the sharing rules: the current value of one synced field, or a
// withdrawal that tells the partner to delete the row. Tables: "account", "txn", "document".
struct RowChange {
  enum class Kind { Field, Withdraw };

  Kind kind = Kind::Field;
  std::string table;
  std::string gid;
  std::string field;      // Field only
  fin_json::Value value;  // Field only
  // Field only: the value a statement line was made with, never exchanged nor edited since. Two
  // computers that import one statement make one line, and what each import gave it is no edit
  // to outweigh what either computer did to the line.
  bool first = false;

  [[nodiscard]] static RowChange set(std::string table, std::string gid, std::string field,
                                     fin_json::Value value, bool first = false);
  [[nodiscard]] static RowChange withdraw(std::string table, std::string gid);

  bool operator==(const RowChange&) const = default;
};

// An account as the pass weighs it.
struct AccountShare {
  std::string visibility;  // "shared", "balance" or "private"
  std::int64_t id = 0;
  fin_core::Cents balance_cents = 0;

  bool operator==(const AccountShare&) const = default;
};

// Account gid to the visibility the partner was last given ("sync.shared_as").
using SharedAs = std::map<std::string, std::string>;

// The row changes to send for the pending outbox changes: account changes, then line changes,
// then the balance accounts whose lines changed, then documents. Rewrites "sync.shared_as" and
// forgets the recorded values of the rows it withdraws; on a failure it returns the message and
// leaves "sync.shared_as" as it was.
[[nodiscard]] std::expected<std::vector<RowChange>, std::string> outgoing_row_changes(
    App& app, const std::vector<fin_db::outbox::OutboxChange>& changes);

// How much one piece of a pass's row changes holds at most, give or take one read's worth: so
// many changes, or so many bytes of them as their change records will take.
struct PieceBound {
  std::size_t changes = SIZE_MAX;
  std::size_t bytes = SIZE_MAX;
};

// The same rules over a pass's pending changes (read_pending), taken piece by piece, so that a
// pass with a great deal to send sends it as several files and never holds more than one of
// them: a piece's row changes, once recorded, go out as one file. The rows of a piece are read
// in bulk, a few thousand at a time; the row changes come out in the order outgoing_row_changes
// gives them, each piece weighed against what was recorded before it (within one piece, as one
// pass weighs them: against what was recorded before the pass, less what its withdrawals
// forgot). What the sharing rules keep from change to change (what the partner was last given
// of each account, the accounts whose change went out, the balance accounts whose lines
// changed) lasts from piece to piece. Nothing here opens or commits a transaction.
class OutgoingRows {
 public:
  // Reads "sync.shared_as" and what each account shares.
  [[nodiscard]] static std::expected<OutgoingRows, std::string> start(
      App& app, fin_db::outbox::PendingOutbox pending);

  // Appends the next row changes to `out` until the piece holds about `bound`, or every pending
  // change is done.
  [[nodiscard]] std::expected<void, std::string> next(std::vector<RowChange>& out,
                                                      PieceBound bound);
  [[nodiscard]] bool done() const { return section_ == Section::done; }

  // What is kept of a row a change of this piece names: its recorded fields and delete stamp as
  // the rules weighed them. The caller keeps it in step with what it records of the piece.
  [[nodiscard]] fin_db::sync_apply::KeptRow& kept(std::string_view table, std::string_view gid);

  // Ends the piece: forgets in the store the recorded values its withdrawals forgot (before the
  // caller writes what it records of the piece), writes "sync.shared_as" and gives the outbox
  // rows of the pending changes it took care of whole. The lines of balance accounts among them
  // stay until the balances went out. The next piece reads what is kept anew.
  [[nodiscard]] std::expected<std::vector<std::int64_t>, std::string> end_piece();

  OutgoingRows(OutgoingRows&&) noexcept;
  OutgoingRows& operator=(OutgoingRows&&) noexcept;
  ~OutgoingRows();

 private:
  enum class Section : std::uint8_t { accounts, txns, balance, documents, done };
  struct State;
  explicit OutgoingRows(std::unique_ptr<State> state);

  [[nodiscard]] std::expected<void, std::string> next_account(std::vector<RowChange>& out,
                                                              PieceBound bound);
  [[nodiscard]] std::expected<void, std::string> next_txns(std::vector<RowChange>& out,
                                                           std::size_t count);
  [[nodiscard]] std::expected<void, std::string> balances(std::vector<RowChange>& out);
  [[nodiscard]] std::expected<void, std::string> next_documents(std::vector<RowChange>& out,
                                                                std::size_t count);
  [[nodiscard]] bool full(const std::vector<RowChange>& out, PieceBound bound);

  std::unique_ptr<State> state_;
  Section section_ = Section::accounts;
};

// Whether a partner's change of the field (none: the row's deletion) may be written here. A
// hidden field of a line lands only while the line is not private: `private_after` says whether
// it is once the partner's batch is written (by default, whether it is now). Whose mark it is
// and whether a partner may clear it is weighed by the batch (see LineMark).
[[nodiscard]] std::expected<bool, std::string> accepts_partner_change(
    const App& app, std::string_view table, std::string_view gid,
    std::optional<std::string_view> field, std::optional<bool> private_after = std::nullopt);

// The setting that lists, by gid, the accounts each computer shares as their balance only.
inline constexpr std::string_view kBalanceOnlyKey = "accounts.balance_only";

// Brings this computer's entries of "accounts.balance_only" in line with what its own accounts
// share (the partner's entries stay as they were given), so that the partner knows which of
// them it sees as a balance only; and makes sure the setting is captured for sending.
[[nodiscard]] std::expected<void, std::string> note_balance_only_accounts(App& app);

// Whether the account came from the partner, who shares it with this computer as its balance
// only: nothing of it is for this computer to change.
[[nodiscard]] std::expected<bool, std::string> partners_balance_only(const App& app,
                                                                     std::int64_t account_id);

// "Your partner shares this account with you as its balance only, so it can't be changed
// here." for such an account; nothing for any other.
[[nodiscard]] std::expected<void, std::string> refuse_partners_balance_only(
    const App& app, std::int64_t account_id);

// The same of an account by its gid.
[[nodiscard]] std::expected<bool, std::string> partners_balance_only_gid(const App& app,
                                                                         std::string_view gid);

// The gids of every account of the partner's it shares with this computer as its balance only.
[[nodiscard]] std::expected<std::set<std::string>, std::string> partners_balance_only_gids(
    const App& app);

// Whether the line's private mark is the partner's: private here, and the mark kept as last
// exchanged was set by another computer. Only the computer that set a mark can clear it.
[[nodiscard]] std::expected<bool, std::string> marked_by_partner(const App& app,
                                                                 std::int64_t txn_id);

// "shared" for an account that came from the partner, otherwise the given text.
[[nodiscard]] std::expected<std::string, std::string> effective_visibility(
    const App& app, std::string_view account_gid, std::string_view visibility);

// The current values of the 18 synced line fields, masked when `is_private`; none when the line
// is gone.
[[nodiscard]] std::expected<std::optional<fin_db::FieldValues>, std::string> txn_values(
    const App& app, std::int64_t txn_id, bool is_private);

// Appends the account's changed fields (never its visibility); with sharing "balance" its
// opening amount is sent as its current balance and the partner sees no lines of it.
[[nodiscard]] std::expected<void, std::string> send_account(
    const App& app, std::string_view account_gid, std::int64_t account_id,
    fin_core::Cents balance_cents, std::string_view sharing, std::vector<RowChange>& out);

// What a withdrawal does with the row's recorded values. A row taken out of sharing forgets
// them, so that a later re-send carries every field; a deleted row keeps them, so that a
// partner's later edit can bring it back here from what was last exchanged.
enum class Recorded { forget, keep };

// Appends a withdrawal when the partner has the row; a delete (Recorded::keep) also goes out for
// a row withdrawn earlier, whose recorded values are already forgotten.
[[nodiscard]] std::expected<void, std::string> withdraw_row(App& app, std::string_view table,
                                                            std::string_view gid,
                                                            std::vector<RowChange>& out,
                                                            Recorded recorded = Recorded::forget);

// Appends, in field-name order, the fields whose value differs from the one last recorded; all
// of them when nothing is recorded, when the row's delete stamp is not below its newest field
// stamp (the send brings a deleted row back), or when the delete stamp is the partner's and
// some field is not yet stamped above it (the partner may hold nothing of the row). A row
// otherwise back keeps sending only its changes: its other values would go out under new
// stamps and undo the partner's edits of them.
// `edited`, for a line's pending change: the fields an edit named; the other fields of a
// statement line never exchanged go out as the values it was made with (RowChange::first).
[[nodiscard]] std::expected<void, std::string> send_changed_fields(
    const App& app, std::string_view table, std::string_view gid, const fin_db::FieldValues& values,
    std::vector<RowChange>& out, const std::set<std::string, std::less<>>* edited = nullptr);

}  // namespace fin_app::sync_privacy
