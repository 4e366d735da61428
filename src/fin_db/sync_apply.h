#pragma once

// The store's side of writing household-sync values into rows, and the bookkeeping the sync
// keeps beside them: the stamp and value of every exchanged field, delete stamps, conflicts, how
// far each partner device was read and which rows first came from a partner. Writing a synced
// field here is what both a partner's change and the settling of a conflict with the lost value
// do; only the fixed table and field names of the synced lists ever reach the text of a
// statement, values are always bound. Stamps are kept as the text they came as.
//
// (tbl, gid) names a row by its table and household id, or a setting by "setting" and its key.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_db/error.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"

namespace fin_db {

class DbConnection;

// A value as text: null gives none, a string itself, anything else its compact JSON text.
[[nodiscard]] std::optional<std::string> json_as_text(const fin_json::Value& value);
// A value as an integer: true/false 1/0; an integer within i64; a string that is an optional
// sign and decimal digits within i64. Anything else (fractions, exponents, " 5", "") is none.
[[nodiscard]] std::optional<std::int64_t> json_as_i64(const fin_json::Value& value);

}  // namespace fin_db

namespace fin_db::sync_apply {

// One recorded field state: its stamp and its value as compact JSON text.
struct SyncField {
  std::string table;
  std::string gid;
  std::string field;
  std::string at;
  std::string value;

  bool operator==(const SyncField&) const = default;
};

// The delete stamp of a row.
struct SyncTomb {
  std::string table;
  std::string gid;
  std::string at;

  bool operator==(const SyncTomb&) const = default;
};

// Everything a snapshot holds: fields by table, gid, field; tombs by table, gid.
struct SyncStates {
  std::vector<SyncField> fields;
  std::vector<SyncTomb> tombs;

  bool operator==(const SyncStates&) const = default;
};

// A line found by its gid, with what the sharing rules weigh.
struct TxnPrivacy {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  bool is_private = false;

  bool operator==(const TxnPrivacy&) const = default;
};

// A line the partner doesn't see in full (marked private, or of an account that isn't shared),
// with the texts it could be known by.
struct UnsharedLine {
  std::int64_t id = 0;
  std::string payee;
  std::optional<std::string> merchant;

  bool operator==(const UnsharedLine&) const = default;
};

// A row id with its gid.
struct RowGid {
  std::int64_t id = 0;
  std::string gid;

  bool operator==(const RowGid&) const = default;
};

// One unsettled conflict: the value the field kept and the one that lost.
struct SyncConflict {
  std::int64_t id = 0;
  std::string table;
  std::string gid;
  std::string field;
  fin_json::Value kept;
  fin_json::Value lost;
  // The row as a person knows it (see fin_app::sync::row_label); the store leaves it empty.
  std::string label;

  bool operator==(const SyncConflict&) const = default;
};

// In one transaction: sync off and not applying, and every outbox row, field state, tomb,
// conflict, cursor, origin and "sync.*" setting deleted. The list of shared setting keys and
// every ledger row stay, also those that came from a partner.
[[nodiscard]] std::expected<void, DbError> reset_sync(const DbConnection& db);
// Leaving a household while remembering what was exchanged with it, in one transaction: sync
// off and not applying, every outbox row, conflict and "sync.*" setting deleted but "sync.left",
// which then holds `left`; the field states, tombs, cursors and origins stay for coming back.
[[nodiscard]] std::expected<void, DbError> leave_sync(const DbConnection& db,
                                                      std::string_view left);
// Everything a household exchanged forgotten, for starting or joining another: every outbox
// row, field state, tomb, conflict, cursor, origin and "sync.*" setting but "sync.device"
// deleted, in one transaction.
[[nodiscard]] std::expected<void, DbError> forget_exchanges(const DbConnection& db);
// The same, but the field states, tombs and rows without a row of their own stay: moving to
// another household with the partner, what both agreed on keeps its stamps. So do the rows and
// marks that came from a partner: they stay that partner's to share, and never become this
// computer's to withdraw (which would delete them on the computer they came from). True when
// some field state stayed.
[[nodiscard]] std::expected<bool, DbError> forget_household(const DbConnection& db);
// Every field state, tomb and row without a row of its own deleted (the rest of
// forget_exchanges), in the caller's transaction or one of its own.
[[nodiscard]] std::expected<void, DbError> forget_field_states(const DbConnection& db);

// Creates the local row for a gid first seen in a partner's change, from the values that the
// table needs (the caller applies the other fields afterwards), and records it as the partner's.
//   account: name (else "Shared account") and kind (else "other");
//   document: name (else "Document"), kind (else "Other"), added (else "");
//   txn: account (a gid of an account here), day (YYYY-MM-DD) and cents (an integer) are all
//   needed, else none and nothing is written; the line's dedupe key comes from its gid. A line
//   of this gid in the trash (deleted here, brought back by a later partner edit) leaves it: a
//   private one is put back whole, its own id, texts, splits and receipt links, when the trash
//   can restore it, and is not recorded as the partner's; the trash entry of another line
//   holding the same key keeps it out (none again).
// Any other table: Invalid "{} is not synced".
// Puts the whole row into the outbox, as a newly made row goes there, so that the next pass
// sends every field of it. Account, txn and document; any other table: Invalid "{} is not
// synced".
[[nodiscard]] std::expected<void, DbError> queue_resend(const DbConnection& db,
                                                        std::string_view table,
                                                        std::int64_t row_id);
// Puts the row's withdrawal into the outbox, as its deletion does: the next pass tells the
// partner to delete it, under a stamp above every one kept, whether or not the row is here.
[[nodiscard]] std::expected<void, DbError> queue_withdrawal(const DbConnection& db,
                                                            std::string_view table,
                                                            std::string_view gid);
// Puts the shared setting into the outbox, as its edit does, so that the next pass weighs again
// what of it travels.
[[nodiscard]] std::expected<void, DbError> queue_setting(const DbConnection& db,
                                                         std::string_view key);

[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> insert_remote_row(
    const DbConnection& db, std::string_view table, std::string_view gid,
    const FieldValues& values);
// The same, saying which of the two a line is: put back from the trash, or made from the values.
struct RemoteRow {
  std::int64_t id = 0;
  bool from_trash = false;
};
[[nodiscard]] std::expected<std::optional<RemoteRow>, DbError> make_remote_row(
    const DbConnection& db, std::string_view table, std::string_view gid,
    const FieldValues& values);
// Making many of a partner's new lines at once, as make_remote_row makes each.
// Moves a line made from a partner's values to the trash as a copy of this computer's own, dated
// today ("%Y-%m-%d"): without the partner's household id, duplicate key or bank id, so that put
// back it is a new line of this computer's and keeps no statement or bank line out of an import
// here. The
// entry remembers the partner's gid, and a later copy of the same line replaces it. Gives whether
// the line moved.
[[nodiscard]] std::expected<bool, DbError> trash_partners_copy(const DbConnection& db,
                                                               std::int64_t row_id,
                                                               std::string_view gid,
                                                               std::string_view today);
// Takes out of the trash the copy trash_partners_copy keeps of the partner's line of the gid.
[[nodiscard]] std::expected<void, DbError> forget_partners_copy(const DbConnection& db,
                                                                std::string_view gid);
// Whether make_remote_row would put a line of the gid back from the trash (a private line of
// this computer's deleted here) rather than make it from the values.
[[nodiscard]] std::expected<bool, DbError> private_line_in_trash(const DbConnection& db,
                                                                 std::string_view gid);
// A line make_remote_row would make from the values, checked against what is here: none when it
// can't be made (yet). A trash entry under its gid leaves the trash, as before that insert.
struct RemoteLine {
  std::string gid;
  std::int64_t account_id = 0;
  fin_core::Day day;
  std::int64_t cents = 0;
  std::string payee;
  std::string memo;
  std::optional<std::string> dedupe_key;  // none when the gid holds none or another line has it
};
[[nodiscard]] std::expected<std::optional<RemoteLine>, DbError> check_remote_line(
    const DbConnection& db, std::string_view gid, const FieldValues& values);
// Whether make_remote_lines can write here: the store's insert triggers on txn are the ones it
// does the work of.
[[nodiscard]] std::expected<bool, DbError> makes_remote_lines_at_once(const DbConnection& db);
// Writes lines checked one after another, nothing but their checks written since the first, as
// make_remote_row would one after another (the ids ascending in their order, each line the
// partner's), the insert triggers' work done for all of them at once; gives their ids. Fails
// when the store would leave one out.
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> make_remote_lines(
    const DbConnection& db, std::span<const RemoteLine> lines);
// The category apply_field would give a line make_remote_lines just made, when
// file_made_lines may give it instead: the value names (trimmed) a category here already, other
// than "Transfer". None when apply_field is to write it.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> made_line_category(
    const DbConnection& db, const fin_json::Value& value);
// Gives lines make_remote_lines just made (no category, nothing else written of them since) the
// categories made_line_category found for them, in order, leaving the store as apply_field of
// each would, one after another: while a partner's batch is applied and the triggers that watch
// a line's category are the ones this knows, their work for all of them at once (each line's
// history entry and its note for the steps that follow a write), else each written alone.
[[nodiscard]] std::expected<void, DbError> file_made_lines(
    const DbConnection& db, std::span<const std::pair<std::int64_t, std::int64_t>> lines);
// Whether a line make_remote_row made from the values (not one from the trash) holds the field
// as apply_field would write this value: its account, its day, an integer amount, no category,
// a payee's or memo's text.
// Writing it again would change nothing.
[[nodiscard]] bool made_with_field(std::string_view table, std::string_view field,
                                   const fin_json::Value& value);

// Writes one synced field of one local row. A day that is not a date, or an account or line gid
// that is not here, leaves the row as it is (no error); any other table or field is Invalid
// "{table}.{field} is not synced" and nothing is written; a value a column refuses is the
// store's error.
[[nodiscard]] std::expected<void, DbError> apply_field(const DbConnection& db,
                                                       std::string_view table, std::int64_t row_id,
                                                       std::string_view field,
                                                       const fin_json::Value& value);

// What a row holds of the columns its synced fields write as they come (apply_field binds the
// value to the column unchanged), by field, and whether a line has split parts: what tells
// that writing a field again would leave the row as it is. Account, txn and document; any
// other table: Invalid "{} is not synced".
struct HeldRow {
  std::map<std::string, Value, std::less<>> columns;
  bool has_splits = false;
};
[[nodiscard]] std::expected<HeldRow, DbError> held_row(const DbConnection& db,
                                                       std::string_view table, std::int64_t row_id);
// Whether apply_field of the value would leave the row `held` read as it is: a field written to
// its column as it comes, which holds that very value of the same storage class (no conversion
// of the column's type can then make it another; a real number is never taken as held), or a
// line's split parts, none held and none the value gives. While a partner's batch is applied
// (nothing is captured for sending then) the triggers of those columns all weigh the old value
// against the new one, so such a write would change nothing anywhere.
[[nodiscard]] bool holds_field(const HeldRow& held, std::string_view table, std::string_view field,
                               const fin_json::Value& value);

// A plain delete of a txn, document or account row (cascading as the schema says; no trash).
[[nodiscard]] std::expected<void, DbError> delete_row(const DbConnection& db,
                                                      std::string_view table, std::int64_t row_id);

// The gids that have field states of the table but no row in it, ascending, each once, as the
// store noted them: a gid whose field is written while it has no row (but by a partner's batch,
// which notes its own with note_rowless), or whose row goes. A gid note_rowless took out is left
// out until one of those happens to it again.
[[nodiscard]] std::expected<std::vector<std::string>, DbError> gids_without_row(
    const DbConnection& db, std::string_view table);
// The same gids handed on one by one as they are read; `each` returns false to stop.
[[nodiscard]] std::expected<void, DbError> each_gid_without_row(
    const DbConnection& db, std::string_view table,
    const std::function<bool(const std::string& gid)>& each);
// What a partner's batch notes of the rows it leaves: those it could not make yet (`waiting`)
// are noted; those deleted for good (`gone`: their delete stamp is not older than any of their
// fields) are taken out, with those that have a row again or no field states left.
[[nodiscard]] std::expected<void, DbError> note_rowless(const DbConnection& db,
                                                        std::string_view table,
                                                        const std::vector<std::string>& waiting,
                                                        const std::vector<std::string>& gone);

// Stores the setting's value (inserting or replacing it), or deletes it without one.
[[nodiscard]] std::expected<void, DbError> apply_setting(const DbConnection& db,
                                                         std::string_view key,
                                                         const std::optional<std::string>& value);

// Field states.
[[nodiscard]] std::expected<std::optional<std::string>, DbError> field_clock(
    const DbConnection& db, std::string_view tbl, std::string_view gid, std::string_view field);
// (field, at) of every field of the row, by field.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, DbError> field_clocks(
    const DbConnection& db, std::string_view tbl, std::string_view gid);
[[nodiscard]] std::expected<void, DbError> put_field(const DbConnection& db, std::string_view tbl,
                                                     std::string_view gid, std::string_view field,
                                                     std::string_view at,
                                                     const fin_json::Value& value);
// Every recorded value of the row; a stored text that is no JSON reads as null.
[[nodiscard]] std::expected<FieldValues, DbError> field_values(const DbConnection& db,
                                                               std::string_view tbl,
                                                               std::string_view gid);
[[nodiscard]] std::expected<void, DbError> forget_fields(const DbConnection& db,
                                                         std::string_view tbl,
                                                         std::string_view gid);
[[nodiscard]] std::expected<SyncStates, DbError> all_field_states(const DbConnection& db);
// The same states handed on one by one as they are read, none kept: every field state in that
// order, then every delete stamp. A callback that returns false stops the read there.
[[nodiscard]] std::expected<void, DbError> each_field_state(
    const DbConnection& db, const std::function<bool(const SyncField&)>& field,
    const std::function<bool(const SyncTomb&)>& tomb);

// One recorded field state to write: its value as compact JSON text.
struct FieldWrite {
  std::string table;
  std::string gid;
  std::string field;
  std::string at;
  std::string value;

  bool operator==(const FieldWrite&) const = default;
};
// put_field of each (a later write of one field replaces an earlier one), with one statement
// compiled for all of them, written in the order of the store's key.
[[nodiscard]] std::expected<void, DbError> put_fields(const DbConnection& db,
                                                      std::span<const FieldWrite> writes);
// put_field of each in the order given (a later write of one field replaces an earlier one),
// many rows to a statement: a snapshot writes a dozen fields of each of a million lines.
[[nodiscard]] std::expected<void, DbError> put_fields_in_order(const DbConnection& db,
                                                               std::span<const FieldWrite> writes);
// The same write of texts held elsewhere (a batch's changes, a stamp shared by many of them):
// none of them is copied.
struct FieldWriteView {
  std::string_view table;
  std::string_view gid;
  std::string_view field;
  std::string_view at;
  std::string_view value;
};
[[nodiscard]] std::expected<void, DbError> put_fields_in_order(
    const DbConnection& db, std::span<const FieldWriteView> writes);
// put_tomb of each (a table, a gid, a stamp), in order.
[[nodiscard]] std::expected<void, DbError> put_tombs(const DbConnection& db,
                                                     std::span<const SyncTomb> tombs);
// forget_fields of each of the gids of the table, in one statement.
[[nodiscard]] std::expected<void, DbError> forget_rows(const DbConnection& db, std::string_view tbl,
                                                       std::span<const std::string> gids);

// What is kept of one row or setting: each field's stamp and value (as field_values reads it),
// and the delete stamp.
struct KeptField {
  std::string at;
  fin_json::Value value;

  bool operator==(const KeptField&) const = default;
};
// A row's kept fields by name, in name order. A row has a couple of dozen at most, which a
// sorted array finds as quickly as a tree does, and makes and frees in a few allocations rather
// than one for each field: a partner's big import keeps eighteen for each of thousands of lines
// at once.
class KeptFields {
 public:
  using value_type = std::pair<std::string, KeptField>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  [[nodiscard]] iterator begin() { return fields_.begin(); }
  [[nodiscard]] iterator end() { return fields_.end(); }
  [[nodiscard]] const_iterator begin() const { return fields_.begin(); }
  [[nodiscard]] const_iterator end() const { return fields_.end(); }
  [[nodiscard]] std::size_t size() const { return fields_.size(); }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

  [[nodiscard]] iterator find(std::string_view field);
  [[nodiscard]] const_iterator find(std::string_view field) const;
  [[nodiscard]] bool contains(std::string_view field) const { return find(field) != end(); }
  // The field's entry; std::out_of_range when there is none, as a map's at() throws.
  [[nodiscard]] const KeptField& at(std::string_view field) const;
  // Puts the field in its place, or replaces what it held; true when it is new.
  std::pair<iterator, bool> insert_or_assign(std::string_view field, KeptField kept);
  void clear() { fields_.clear(); }
  void reserve(std::size_t fields) { fields_.reserve(fields); }

  bool operator==(const KeptFields&) const = default;

 private:
  iterator place_of(std::string_view field);  // the first entry not before the field

  std::vector<value_type> fields_;
};
struct KeptRow {
  KeptFields fields;
  std::optional<std::string> tomb;

  bool operator==(const KeptRow&) const = default;
};
// What is kept of each of the gids of the table (or the setting keys), in one read of the field
// states and one of the delete stamps; a gid with nothing kept has an empty entry.
[[nodiscard]] std::expected<std::map<std::string, KeptRow, std::less<>>, DbError> kept_rows(
    const DbConnection& db, std::string_view tbl, const std::vector<std::string>& gids);

// Delete stamps; the caller decides whether a new stamp is later.
[[nodiscard]] std::expected<void, DbError> put_tomb(const DbConnection& db, std::string_view tbl,
                                                    std::string_view gid, std::string_view at);
[[nodiscard]] std::expected<std::optional<std::string>, DbError> tomb_clock(const DbConnection& db,
                                                                            std::string_view tbl,
                                                                            std::string_view gid);

// Records one unsettled conflict: kept is the value the field now holds (stamp at), lost the one
// that lost (stamp lost_at).
[[nodiscard]] std::expected<void, DbError> record_conflict(
    const DbConnection& db, std::string_view tbl, std::string_view gid, std::string_view field,
    const fin_json::Value& kept, const fin_json::Value& lost, std::string_view lost_at,
    std::string_view at);

// The conflicts not yet settled, in id order; kept and lost read from their JSON text (text
// that is no JSON reads as null).
[[nodiscard]] std::expected<std::vector<SyncConflict>, DbError> open_conflicts(
    const DbConnection& db);

// Marks the conflict settled; an id without a row changes nothing.
[[nodiscard]] std::expected<void, DbError> settle_conflict(const DbConnection& db, std::int64_t id);

// The highest batch number applied from the partner device, 0 when none was.
[[nodiscard]] std::expected<std::int64_t, DbError> device_cursor(const DbConnection& db,
                                                                 std::string_view device);
// Raises the device's cursor to seq; a lower seq leaves it where it is.
[[nodiscard]] std::expected<void, DbError> advance_cursor(const DbConnection& db,
                                                          std::string_view device,
                                                          std::int64_t seq);

// Whether the row was first created here by a partner's change.
[[nodiscard]] std::expected<bool, DbError> is_partner_origin(const DbConnection& db,
                                                             std::string_view tbl,
                                                             std::string_view gid);
// The line with that gid, none when there is none.
[[nodiscard]] std::expected<std::optional<TxnPrivacy>, DbError> txn_privacy_by_gid(
    const DbConnection& db, std::string_view gid);
// A line as a partner's batch weighs its mark: whether the mark it carries is a partner's.
struct MarkedLine {
  TxnPrivacy line;
  bool partners_mark = false;

  bool operator==(const MarkedLine&) const = default;
};
// The lines here of many gids, in one read, by gid.
[[nodiscard]] std::expected<std::map<std::string, MarkedLine, std::less<>>, DbError>
marked_lines_of_gids(const DbConnection& db, const std::vector<std::string>& gids);
// Whether the line's mark is a partner's: set there, so only that computer clears it.
[[nodiscard]] std::expected<bool, DbError> is_partners_mark(const DbConnection& db,
                                                            std::string_view gid);
// The lines here whose private mark is a partner's: the masked copies of its private lines,
// also one whose mark was cleared here (as an earlier version can) that shows `placeholder` for
// its payee, which is still the partner's line.
[[nodiscard]] std::expected<std::vector<RowGid>, DbError> partners_marked_lines(
    const DbConnection& db, std::string_view placeholder);
// Notes the line's mark as a partner's, or (false) as no partner's any more.
[[nodiscard]] std::expected<void, DbError> note_partners_mark(const DbConnection& db,
                                                              std::string_view gid, bool partners);
// The account's lines that have a gid, by id.
[[nodiscard]] std::expected<std::vector<RowGid>, DbError> txn_gids_of_account(
    const DbConnection& db, std::int64_t account_id);
// The same in pages: at most `limit` of them, of ids above `after`.
[[nodiscard]] std::expected<std::vector<RowGid>, DbError> txn_gids_of_account(
    const DbConnection& db, std::int64_t account_id, std::int64_t after, std::int64_t limit);
// The lines marked private and the lines of accounts that aren't shared, by id.
[[nodiscard]] std::expected<std::vector<UnsharedLine>, DbError> unshared_lines(
    const DbConnection& db);
// The documents that are receipts of those lines, by id.
[[nodiscard]] std::expected<std::vector<std::int64_t>, DbError> unshared_receipts(
    const DbConnection& db);
// The documents with a gid that are receipts of any line of the account, by document id.
[[nodiscard]] std::expected<std::vector<RowGid>, DbError> receipt_docs_of_account(
    const DbConnection& db, std::int64_t account_id);
// The same in pages: at most `limit` of them, of document ids above `after`.
[[nodiscard]] std::expected<std::vector<RowGid>, DbError> receipt_docs_of_account(
    const DbConnection& db, std::int64_t account_id, std::int64_t after, std::int64_t limit);

}  // namespace fin_db::sync_apply
