#pragma once

// This device's side of household sync in the store: whether sync is on, whether a partner's
// changes are being written, which settings are shared, and the outbox that the capture triggers
// fill with every local change of a synced row or setting. The sync pass reads the outbox,
// turns it into change records and trims what it sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/error.h"
#include "fin_db/reused_statement.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"

namespace fin_db::outbox {

// The pending changes of one row, coalesced: its current values of the fields that changed, or
// its deletion; seq and ms are those of the newest outbox row that went into it.
struct OutboxChange {
  std::string table;
  std::string gid;
  FieldValues values;
  bool deleted = false;
  std::int64_t seq = 0;
  std::int64_t ms = 0;
  // The fields an edit named since the row was made or last sent (not those a row queued whole
  // brings along): a statement line's other fields still hold what its import gave them.
  std::set<std::string, std::less<>> edited;

  bool operator==(const OutboxChange&) const = default;
};

// The changed setting keys (ascending) and the highest outbox seq (0 when empty), read together.
struct ChangedSettings {
  std::vector<std::string> keys;
  std::int64_t max_seq = 0;

  bool operator==(const ChangedSettings&) const = default;
};

[[nodiscard]] std::expected<void, DbError> set_sync_on(const DbConnection& db, bool on);
// Whether this store is in a household: its changes are recorded for the partners.
[[nodiscard]] std::expected<bool, DbError> sync_is_on(const DbConnection& db);

// Silences the capture triggers while a partner's changes are written. Setting it is refused
// outside an open transaction: a flag left committed would keep every later local edit from
// reaching the partner, so it must roll back with a stopped apply.
[[nodiscard]] std::expected<void, DbError> set_applying(const DbConnection& db, bool on);

// A committed applying flag can only be left behind by a stop mid-apply of an earlier version;
// clears it. True when there was one to clear.
[[nodiscard]] std::expected<bool, DbError> clear_stale_applying(const DbConnection& db);

// Replaces the list of captured setting keys in one transaction (a repeated key counts once);
// on failure the earlier list stays.
[[nodiscard]] std::expected<void, DbError> set_synced_setting_keys(
    const DbConnection& db, std::span<const std::string> keys);

// Puts every row of account, txn and document, and every listed setting, that was never
// exchanged (has no field clock) into the outbox. How many outbox rows it added.
[[nodiscard]] std::expected<std::int64_t, DbError> seed_outbox(const DbConnection& db);
// The same for every row and listed setting, exchanged before or not: coming back to a
// household, the pass then sends what changed since it was last exchanged.
[[nodiscard]] std::expected<std::int64_t, DbError> queue_every_row(const DbConnection& db);

// A category renamed changes no line's row, yet what its lines and split parts send names it:
// queues the category of every line filed under it and the parts of every line with a part
// under it, as the capture triggers queue an edit of them (nothing while sync is off or a
// partner's changes are written). How many outbox rows it added.
[[nodiscard]] std::expected<std::int64_t, DbError> queue_renamed_category(const DbConnection& db,
                                                                          std::int64_t category_id);

// The pending row changes, one element per row, in ascending order of the newest outbox row of
// each. A deletion newer than a row's edits wins over them; a row deleted and created again
// under one gid gives its deletion first, then its values. Setting rows are left to
// changed_setting_keys; rows gone since, or still without a gid, are skipped. Only reads.
[[nodiscard]] std::expected<std::vector<OutboxChange>, DbError> read_outbox(const DbConnection& db);

[[nodiscard]] std::expected<ChangedSettings, DbError> changed_setting_keys(const DbConnection& db);

// One edit of a shared setting as the outbox noted it: when it was made and the text it replaced
// (none: the setting was made anew). A row queued otherwise (a household joined) knows no text
// before it: `known` is false.
struct SettingEdit {
  std::int64_t ms = 0;
  std::optional<std::string> before;
  bool known = false;

  bool operator==(const SettingEdit&) const = default;
};
// The edits of the setting noted up to and including seq `upto`, the oldest first.
[[nodiscard]] std::expected<std::vector<SettingEdit>, DbError> setting_edits(const DbConnection& db,
                                                                             std::string_view key,
                                                                             std::int64_t upto);

// One row's pending change as a sending pass takes it: the element read_outbox coalesces for the
// row, without its values (they are read as it goes out), and with the outbox rows it stands for.
struct PendingRow {
  std::int64_t rid = 0;      // the row; 0 for a deletion
  std::uint32_t gid = 0;     // a deletion's gid: its index in PendingTable::gids
  std::uint32_t edited = 0;  // the fields an edit named: bit i for field i of the table's list
  std::uint32_t first = 0;   // its outbox rows: PendingTable::seqs[first, first + count)
  std::uint32_t count = 0;
  bool deleted = false;

  bool operator==(const PendingRow&) const = default;
};

// The pending changes of one table, in read_outbox's order; lines in the order of their gids (a
// deletion and a new line under one gid as read_outbox has them).
struct PendingTable {
  std::vector<PendingRow> rows;
  std::vector<std::string> gids;   // of the deletions
  std::vector<std::int64_t> seqs;  // the outbox rows of each, row after row
  std::uint32_t named = 0;         // every field some pending row named, as PendingRow::edited

  [[nodiscard]] std::span<const std::int64_t> seqs_of(const PendingRow& row) const {
    return std::span<const std::int64_t>(seqs).subspan(row.first, row.count);
  }
  bool operator==(const PendingTable&) const = default;
};

// What read_outbox and changed_setting_keys give, read together, in the compact form a pass
// sends from: each table's pending changes apart, and the highest seq they were read up to. The
// outbox rows of a deletion are its own and those of the row's edits it made void; rows of rows
// gone, of settings and deletions of other tables belong to no pending change.
struct PendingOutbox {
  PendingTable account;
  PendingTable txn;
  PendingTable document;
  ChangedSettings settings;
  std::vector<std::int64_t> setting_seqs;  // the outbox rows of settings
  bool other_deletions = false;            // deletions of other tables (read_outbox lists them too)

  bool operator==(const PendingOutbox&) const = default;
};

// The bit of a synced field in PendingRow::edited; none for a field outside the table's list.
[[nodiscard]] std::optional<std::uint32_t> field_bit(std::string_view table,
                                                     std::string_view field);

// One scan of the outbox from its newest row down, as read_outbox walks it, with the same
// errors; only reads.
[[nodiscard]] std::expected<PendingOutbox, DbError> read_pending(const DbConnection& db);

// Deletes the outbox rows with these seqs; how many went.
[[nodiscard]] std::expected<std::int64_t, DbError> trim_outbox_rows(
    const DbConnection& db, std::span<const std::int64_t> seqs);

// The highest outbox seq there is; 0 when the outbox is empty.
[[nodiscard]] std::expected<std::int64_t, DbError> newest_seq(const DbConnection& db);
// What was written after `after` into lines the outbox holds whole (a line made since it was
// last sent, or queued whole) counts as what the line came with, not as an edit: their outbox
// rows of single fields after it go, so that a statement line never exchanged still sends those
// fields as the values it was made with (OutboxChange::edited stays without them). The line's
// whole row brings the current values along all the same. How many rows went.
[[nodiscard]] std::expected<std::int64_t, DbError> take_into_whole_lines(const DbConnection& db,
                                                                         std::int64_t after);

// The current values of every synced field of many rows of one table, as synced_field_value
// reads them, by row id: one read of the rows (and one of the lines' splits). A row that is gone
// or has no gid yet is left out. For a line, also its account's id and its private mark.
struct SyncedRow {
  std::string gid;
  FieldValues values;
  std::int64_t account_id = 0;
  bool is_private = false;

  bool operator==(const SyncedRow&) const = default;
};
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, SyncedRow>, DbError> synced_rows(
    const DbConnection& db, std::string_view table, std::span<const std::int64_t> ids);

// Deletes the outbox rows up to and including seq; how many went.
[[nodiscard]] std::expected<std::int64_t, DbError> trim_outbox(const DbConnection& db,
                                                               std::int64_t seq);

// The synced values of a line's category (its name, null without one) and account (its gid).
// No such line: the no-row error.
[[nodiscard]] std::expected<fin_json::Value, DbError> txn_category_name(const DbConnection& db,
                                                                        std::int64_t txn_id);
[[nodiscard]] std::expected<fin_json::Value, DbError> txn_account_gid(const DbConnection& db,
                                                                      std::int64_t txn_id);

// Binds id as the statement's one parameter, runs it and gives column 0 of its first row as
// JSON; no row: the no-row error. The statement can be run again with another id.
[[nodiscard]] std::expected<fin_json::Value, DbError> query_json_value(ReusedStatement& statement,
                                                                       std::int64_t id);

// A stored value as JSON: NULL null, INTEGER integer, REAL number (not finite: null), TEXT
// string (invalid UTF-8 replaced), BLOB null.
[[nodiscard]] fin_json::Value json_of_sql(const Value& value);

}  // namespace fin_db::outbox
