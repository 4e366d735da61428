#include "fin_db/bulk_insert.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <unordered_set>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/line_statement.h"
#include "fin_db/migrations.h"
#include "fin_db/try.h"
#include "fin_json/value.h"
#include "fin_json/writer.h"

namespace fin_db::ledger::bulk {
namespace {

using fin_core::Day;

// The insert triggers on txn whose work insert_lines does, each with the upgrade step that
// made it; the stored text must be the one that step wrote.
struct KnownTrigger {
  std::string_view name;
  std::size_t step;
};
constexpr std::array<KnownTrigger, 7> kInsertTriggers = {{
    {"txn_trash_keeps_deleted", 20},
    {"txn_history_added", 21},
    {"txn_gid_new", 37},
    {"sync_txn_ins", 24},
    {"account_total_ins", 28},
    {"day_total_txn_ins", 29},
    {"follow_up_txn_ins", 34},
}};
// The other triggers on txn: an insert fires none of them (nor does the household id that
// txn_gid_new sets: the one trigger that watches it acts only on a gid replaced, not one given).
constexpr std::array<std::string_view, 21> kOtherTriggers = {"txn_history_category",
                                                             "txn_history_hidden",
                                                             "txn_history_note",
                                                             "txn_history_tags",
                                                             "txn_history_merchant",
                                                             "txn_history_side",
                                                             "txn_history_owner",
                                                             "sync_txn_upd",
                                                             "sync_txn_del",
                                                             "account_total_del",
                                                             "account_total_upd",
                                                             "day_total_txn_del",
                                                             "day_total_txn_upd_before",
                                                             "day_total_txn_upd_after",
                                                             "day_total_txn_category",
                                                             "follow_up_txn_del",
                                                             "follow_up_txn_upd",
                                                             "follow_up_txn_unfiled",
                                                             "follow_up_txn_private",
                                                             "sync_rowless_txn_del",
                                                             "sync_rowless_txn_gid"};

// Switches the connection's triggers off until restored (or dropped). Statements prepared
// meanwhile are compiled without them; the engine recompiles every statement when the setting
// changes.
class TriggersOff {
 public:
  explicit TriggersOff(const DbConnection& db) : db_(db) {
    const int rc = sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (rc == SQLITE_OK) {
      off_ = true;
    } else {
      error_ = DbError::sqlite("the store's triggers could not be switched off", rc);
    }
  }
  TriggersOff(const TriggersOff&) = delete;
  TriggersOff& operator=(const TriggersOff&) = delete;
  ~TriggersOff() { (void)restore(); }

  [[nodiscard]] std::expected<void, DbError> status() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

  [[nodiscard]] std::expected<void, DbError> restore() {
    if (!off_) return {};
    off_ = false;
    const int rc = sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    if (rc != SQLITE_OK) {
      return std::unexpected(DbError::sqlite("the store's triggers could not be switched on", rc));
    }
    return {};
  }

 private:
  const DbConnection& db_;
  bool off_ = false;
  std::optional<DbError> error_;
};

constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, "
    "cents, payee, memo, category_id, stream, dedupe_key, id, gid)\n"
    "                 VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)";

// The time stamps the triggers give (the local time of txn_history_added, the milliseconds
// of sync_txn_ins), whether sync_txn_ins writes at all and the author txn_history_added names,
// read once for the whole batch: nothing the batch writes changes them.
constexpr std::string_view kStamps =
    "SELECT datetime('now','localtime'),\n"
    "       CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER),\n"
    "       coalesce((SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1), 0),\n"
    "       coalesce((SELECT who FROM history_actor WHERE k = 1), 'import')";

// What txn_history_added writes for each new line, for all of them in id order (?3 the time,
// ?4 the author).
constexpr std::string_view kHistory =
    "INSERT INTO txn_history(txn_id, at, field, before, after, who)\n"
    "SELECT id, ?3, 'added', NULL, NULL, ?4 FROM txn WHERE id BETWEEN ?1 AND ?2 ORDER BY id";

// What sync_txn_ins writes for each new line while the household sync is on (?3 the time).
constexpr std::string_view kOutbox =
    "INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms)\n"
    "SELECT 'txn', id, NULL, '*', 0, ?3 FROM txn WHERE id BETWEEN ?1 AND ?2 ORDER BY id";

// What follow_up_txn_ins notes for each new line: every step that follows a write goes over it,
// the transfer pairing only over a line it may file (of no category, neither netted nor a
// refund).
constexpr std::string_view kFollowUps =
    "INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps)\n"
    "SELECT t.id, t.account_id, t.day, t.day,\n"
    "       7 | CASE WHEN t.netted <> 1 AND t.refund <> 1 AND c.name IS NULL THEN 8 ELSE 0 END\n"
    "  FROM txn t LEFT JOIN category c ON c.id = t.category_id\n"
    " WHERE t.id BETWEEN ?1 AND ?2 ORDER BY t.id";

// The shares day_total_txn_ins adds for each new line, in id order, as the view gives them.
// (The share account_total_ins adds is the line's amount as written: an integer.)
constexpr std::string_view kDayShares =
    "SELECT day, CASE WHEN typeof(money_in) = 'integer' THEN money_in ELSE 0.5 END,\n"
    "       CASE WHEN typeof(money_out) = 'integer' THEN money_out ELSE 0.5 END, lines,\n"
    "       all_lines, CASE WHEN typeof(cents) = 'integer' THEN cents ELSE 0.5 END\n"
    "  FROM day_total_share WHERE id BETWEEN ?1 AND ?2 ORDER BY id";

// Whether parts are stored for ids the batch took: only a store whose keys were once left
// unchecked could hold them, and then the view is read for the shares.
constexpr std::string_view kPartsOfNewIds =
    "SELECT EXISTS (SELECT 1 FROM split WHERE txn_id BETWEEN ?1 AND ?2)";

// One kept-totals table: how its row is read, set, and added to one share at a time exactly as
// its trigger adds (?1 the key, then the figures).
struct KeptTable {
  std::string_view read;
  std::string_view set;
  std::string_view add;
};
constexpr KeptTable kAccountTotal = {
    "SELECT cents FROM account_total WHERE account_id = ?1",
    "INSERT INTO account_total(account_id, cents) VALUES (?1, ?2)\n"
    "ON CONFLICT(account_id) DO UPDATE SET cents = excluded.cents",
    "INSERT INTO account_total(account_id, cents) VALUES (?1, ?2)\n"
    "ON CONFLICT(account_id) DO UPDATE SET cents = cents + excluded.cents"};
constexpr KeptTable kDayTotal = {
    "SELECT money_in, money_out, lines, all_lines, cents FROM day_total WHERE day = ?1",
    "INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ON CONFLICT(day) DO UPDATE SET money_in = excluded.money_in,\n"
    "  money_out = excluded.money_out, lines = excluded.lines, all_lines = excluded.all_lines,\n"
    "  cents = excluded.cents",
    "INSERT INTO day_total(day, money_in, money_out, lines, all_lines, cents)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ON CONFLICT(day) DO UPDATE SET money_in = money_in + excluded.money_in,\n"
    "  money_out = money_out + excluded.money_out, lines = lines + excluded.lines,\n"
    "  all_lines = all_lines + excluded.all_lines, cents = cents + excluded.cents"};

// The shares of one kept row, in the order the lines were written: whole numbers as the new
// lines give them (a million lines hold no engine value each), or the values the view gives.
template <std::size_t N, class Figure = std::int64_t>
struct Shares {
  Value key;
  std::vector<std::array<Figure, N>> each;
};

const std::int64_t* if_int64(const std::int64_t& figure) { return &figure; }
const std::int64_t* if_int64(const Value& figure) { return figure.if_int64(); }

template <std::size_t N, class Figure>
std::expected<void, DbError> bind_row(LineStatement& stmt, const Value& key,
                                      const std::array<Figure, N>& figures) {
  if constexpr (N == 1) {
    return stmt.bind(key, figures[0]);
  } else {
    return stmt.bind(key, figures[0], figures[1], figures[2], figures[3], figures[4]);
  }
}

// Adds the shares to their kept row. Where the row and every share are integers and no sum on
// the way leaves the 64-bit range, the row is set once to the sums; else each share is added by
// the trigger's own statement, so that the engine turns a sum into a real just where the
// triggers would have.
template <std::size_t N, class Figure>
std::expected<void, DbError> add_shares(const DbConnection& db, const KeptTable& table,
                                        const std::vector<Shares<N, Figure>>& rows) {
  FIN_ASSIGN_OR_RETURN(LineStatement read, LineStatement::prepare(db, table.read));
  FIN_ASSIGN_OR_RETURN(LineStatement set, LineStatement::prepare(db, table.set));
  FIN_ASSIGN_OR_RETURN(LineStatement add, LineStatement::prepare(db, table.add));
  for (const Shares<N, Figure>& row : rows) {
    FIN_TRY(read.bind(row.key));
    using Figures = std::array<Value, N>;
    FIN_ASSIGN_OR_RETURN(const std::optional<Figures> current,
                         read.template first_row<Figures>([](const Row& r) {
                           Figures figures;
                           for (std::size_t i = 0; i < N; ++i) {
                             figures[i] = r.value(static_cast<int>(i));
                           }
                           return figures;
                         }));
    std::array<std::int64_t, N> sums{};
    bool exact = true;
    std::size_t from = 0;
    const auto take = [&](const auto& figures, bool first) {
      for (std::size_t i = 0; i < N && exact; ++i) {
        const std::int64_t* n = if_int64(figures[i]);
        if (n == nullptr) {
          exact = false;
        } else if (first) {
          sums[i] = *n;
        } else if (__builtin_add_overflow(sums[i], *n, &sums[i])) {
          exact = false;
        }
      }
    };
    if (current) {
      take(*current, true);
    } else {
      take(row.each.front(), true);
      from = 1;
    }
    for (std::size_t i = from; i < row.each.size() && exact; ++i) take(row.each[i], false);
    if (exact) {
      std::array<Value, N> figures;
      for (std::size_t i = 0; i < N; ++i) figures[i] = Value(sums[i]);
      FIN_TRY(bind_row(set, row.key, figures));
      FIN_TRY(set.run());
      continue;
    }
    for (const auto& figures : row.each) {
      FIN_TRY(bind_row(add, row.key, figures));
      FIN_TRY(add.run());
    }
  }
  return {};
}

// The share day_total_share gives a new line with no parts: a new line is neither netted,
// hidden nor a refund, so only a "Transfer" line leaves the money and the lines counted.
std::array<std::int64_t, 5> day_share(fin_core::Cents cents,
                                      std::optional<std::int64_t> category_id,
                                      std::optional<std::int64_t> transfer_id) {
  const bool counted = !(category_id && category_id == transfer_id);
  const fin_core::Cents none = 0;
  return {counted && cents > 0 ? cents : none, counted && cents < 0 ? cents : none,
          counted ? 1 : 0, 1, cents};
}

// Reads the shares of the query, grouped by their first column (a day) in the order each
// first comes.
template <std::size_t N>
std::expected<std::vector<Shares<N, Value>>, DbError> read_shares(const DbConnection& db,
                                                                  std::string_view sql,
                                                                  std::int64_t first,
                                                                  std::int64_t last) {
  std::vector<Shares<N, Value>> rows;
  std::unordered_map<std::string, std::size_t> at;
  FIN_ASSIGN_OR_RETURN(LineStatement query, LineStatement::prepare(db, sql));
  FIN_TRY(query.bind(first, last));
  FIN_TRY(query.each([&](const Row& r) {
    Value key = r.value(0);
    std::array<Value, N> figures;
    for (std::size_t i = 0; i < N; ++i) figures[i] = r.value(static_cast<int>(i + 1));
    // A day is text (its column's affinity sees to that).
    const std::string* text = key.if_text();
    auto [found, added] = at.try_emplace(text ? *text : std::string(), rows.size());
    if (added) rows.push_back(Shares<N, Value>{std::move(key), {}});
    rows[found->second].each.push_back(std::move(figures));
  }));
  return rows;
}

// The household ids the lines' keys give (as txn_gid_new makes them, through line_gid), and
// those already taken among them: a taken one is left off, as the trigger's update of it is
// ignored. The batch's own ids never meet: its keys differ within an account, and each id takes
// in its account's.
class Gids {
 public:
  static std::expected<Gids, DbError> read(const DbConnection& db, std::span<const NewLine> lines) {
    std::map<std::int64_t, std::optional<std::string>> accounts;
    for (const NewLine& n : lines) accounts.try_emplace(n.line->account_id);
    for (auto& [account_id, gid] : accounts) {
      FIN_ASSIGN_OR_RETURN(const auto account,
                           db.query_optional("SELECT gid FROM account WHERE id = ?1", {account_id},
                                             [](const Row& r) { return r.value(0); }));
      if (const std::string* text = account ? account->if_text() : nullptr) gid = *text;
    }
    Gids gids;
    gids.ids_.reserve(lines.size());
    std::vector<std::string> wanted;
    for (const NewLine& n : lines) {
      if (!n.gid.empty()) {
        gids.ids_.emplace_back(n.gid);
        continue;
      }
      const std::optional<std::string>& account = accounts.at(n.line->account_id);
      std::optional<std::string> gid = account ? line_gid(*account, n.key) : std::nullopt;
      if (gid) wanted.push_back(*gid);
      gids.ids_.push_back(std::move(gid));
    }
    FIN_ASSIGN_OR_RETURN(const auto taken, txn_ids_of_gids(db, wanted));
    for (const auto& [gid, id] : taken) gids.taken_.insert(gid);
    return gids;
  }

  // The id for the line at this place of the batch, or none. A line given its id keeps it (a
  // line already holding it makes the insert change nothing).
  std::optional<std::string_view> take(std::size_t index) const {
    const std::optional<std::string>& gid = ids_[index];
    if (!gid || (!taken_.empty() && taken_.contains(*gid))) return std::nullopt;
    return std::string_view(*gid);
  }

 private:
  std::vector<std::optional<std::string>> ids_;
  std::unordered_set<std::string> taken_;
};

// The keys of the lines that the trash holds. A trash of no more entries than there are keys is
// read whole, and the keys are met here; a bigger one is looked up by its index of keys, so that
// a few lines cost no read of a big trash (a partner's batch makes its new lines a few thousand at
// a time).
std::expected<std::unordered_set<std::string>, DbError> trashed_keys(
    const DbConnection& db, std::span<const NewLine> lines) {
  std::unordered_set<std::string> trashed;
  fin_json::Value::Array keys;
  for (const NewLine& n : lines) {
    if (!n.key.empty()) keys.emplace_back(std::string(n.key));
  }
  if (keys.empty()) return trashed;
  FIN_ASSIGN_OR_RETURN(const std::int64_t entries,
                       db.query_row("SELECT count(*) FROM (SELECT 1 FROM txn_trash LIMIT ?1)",
                                    {static_cast<std::int64_t>(keys.size()) + 1},
                                    [](const Row& r) { return r.int64(0); }));
  if (entries == 0) return trashed;
  if (static_cast<std::size_t>(entries) <= keys.size()) {
    FIN_ASSIGN_OR_RETURN(
        auto held,
        db.query_list("SELECT dedupe_key FROM txn_trash WHERE typeof(dedupe_key) = 'text'", {},
                      [](const Row& r) { return r.text(0); }));
    for (auto& key : held) trashed.insert(std::move(key));
    return trashed;
  }
  FIN_ASSIGN_OR_RETURN(
      auto held,
      db.query_list("SELECT dedupe_key FROM txn_trash WHERE dedupe_key IN (SELECT value FROM "
                    "json_each(?1))",
                    {fin_json::json_value_to_string(fin_json::Value(std::move(keys)))},
                    [](const Row& r) { return r.text(0); }));
  for (auto& key : held) trashed.insert(std::move(key));
  return trashed;
}

// Lines written between runs of the rows that follow them: a few megabytes of pages.
constexpr std::size_t kFollowOnRun = 16384;

// Whether no trigger watches the tables the new lines' history, outbox and follow-up rows go
// to: then those rows may be written while the connection's triggers are off, as the lines are.
std::expected<bool, DbError> follow_on_tables_unwatched(const DbConnection& db) {
  return db.query_row(
      "SELECT NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'trigger' AND lower(tbl_name) "
      "IN ('txn_history', 'sync_outbox', 'follow_up_due')) AND NOT EXISTS (SELECT 1 FROM "
      "sqlite_temp_schema WHERE type = 'trigger' AND lower(tbl_name) IN ('txn_history', "
      "'sync_outbox', 'follow_up_due'))",
      {}, [](const Row& r) { return r.flag(0); });
}

}  // namespace

const DayTexts::Texts& DayTexts::of(Day day) {
  const auto count = std::chrono::sys_days(day).time_since_epoch().count();
  auto [it, added] = known_.try_emplace(count);
  if (added) it->second = Texts{fin_core::format_day(day), period_keys(day)};
  return it->second;
}

std::expected<bool, DbError> replaces_insert_triggers(const DbConnection& db) {
  struct Stored {
    std::string name;
    std::string sql;
  };
  const auto read = [](const Row& r) { return Stored{r.text(0), r.text(1)}; };
  FIN_ASSIGN_OR_RETURN(
      const auto stored,
      db.query_list("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND "
                    "tbl_name = 'txn' COLLATE NOCASE",
                    {}, read));
  // A temporary trigger would still run while the others are off.
  FIN_ASSIGN_OR_RETURN(const auto temporary,
                       db.query_list("SELECT name, sql FROM sqlite_temp_schema WHERE type = "
                                     "'trigger' AND tbl_name = 'txn' COLLATE NOCASE",
                                     {}, read));
  if (!temporary.empty()) return false;
  std::size_t inserts = 0;
  for (const Stored& trigger : stored) {
    const auto known = std::ranges::find(kInsertTriggers, trigger.name, &KnownTrigger::name);
    if (known == kInsertTriggers.end()) {
      if (std::ranges::find(kOtherTriggers, trigger.name) == kOtherTriggers.end()) return false;
      continue;
    }
    if (migrations::MIGRATIONS[known->step - 1].find(trigger.sql) == std::string_view::npos) {
      return false;
    }
    ++inserts;
  }
  return inserts == kInsertTriggers.size();
}

std::expected<std::size_t, DbError> insert_lines(const DbConnection& db,
                                                 std::span<const NewLine> lines,
                                                 std::int64_t first_id, DayTexts& days) {
  FIN_ASSIGN_OR_RETURN(const auto trashed, trashed_keys(db, lines));
  FIN_ASSIGN_OR_RETURN(Gids gids, Gids::read(db, lines));
  std::int64_t next = first_id;
  bool ids_left = true;
  std::size_t written = 0;
  FIN_ASSIGN_OR_RETURN(const std::optional<std::int64_t> transfer_id,
                       db.query_row("SELECT (SELECT id FROM category WHERE name = 'Transfer')", {},
                                    [](const Row& r) { return r.optional_int64(0); }));
  std::vector<Shares<1>> accounts;
  std::unordered_map<std::int64_t, std::size_t> account_at;
  std::vector<Shares<5>> day_shares;
  std::unordered_map<std::string_view, std::size_t> day_at;
  struct Stamps {
    Value at;
    Value ms;
    bool outbox = false;
    Value who;
  };
  FIN_ASSIGN_OR_RETURN(const Stamps stamps, db.query_row(kStamps, {}, [](const Row& r) {
    return Stamps{r.value(0), r.value(1), r.flag(2), r.value(3)};
  }));
  // The history, outbox and follow-up rows of the lines written since the last run of them.
  // Written a run at a time while the lines' pages are still in the cache: a batch larger than
  // the cache would else have every line read back from the journal, decrypted, once per table.
  FIN_ASSIGN_OR_RETURN(const bool follow_on_in_runs, follow_on_tables_unwatched(db));
  std::int64_t run_first = first_id;
  const auto write_follow_on = [&](std::int64_t last_id) -> std::expected<void, DbError> {
    if (last_id < run_first) return {};
    FIN_TRY(db.execute(kHistory, {run_first, last_id, stamps.at, stamps.who}));
    if (stamps.outbox) FIN_TRY(db.execute(kOutbox, {run_first, last_id, stamps.ms}));
    FIN_TRY(db.execute(kFollowUps, {run_first, last_id}));
    run_first = last_id + 1;
    return {};
  };
  {
    TriggersOff off(db);
    FIN_TRY(off.status());
    {
      FIN_ASSIGN_OR_RETURN(LineStatement insert, LineStatement::prepare(db, kInsert));
      for (std::size_t index = 0; index < lines.size(); ++index) {
        const NewLine& n = lines[index];
        if (!ids_left)
          return std::unexpected(DbError::invalid("no line id is left for a new line"));
        // The trash trigger refuses the line; the engine counts it as no change.
        if (!n.key.empty() && !trashed.empty() && trashed.contains(std::string(n.key))) continue;
        const NewTxn& line = *n.line;
        const DayTexts::Texts& day = days.of(line.day);
        const std::optional<std::string_view> gid = gids.take(index);
        FIN_TRY(insert.bind(line.account_id, day.day, day.keys.week, day.keys.month,
                            day.keys.quarter, day.keys.year, line.cents,
                            std::string_view(line.payee), std::string_view(line.memo),
                            n.category_id, line.stream,
                            n.key.empty() ? std::optional<std::string_view>() : n.key, next, gid));
        FIN_ASSIGN_OR_RETURN(const std::int64_t changed, insert.run());
        if (changed == 0) continue;
        ++written;
        const auto [at, added] = account_at.try_emplace(line.account_id, accounts.size());
        if (added) accounts.push_back(Shares<1>{Value(line.account_id), {}});
        accounts[at->second].each.push_back({line.cents});
        const auto [on, fresh] = day_at.try_emplace(day.day, day_shares.size());
        if (fresh) day_shares.push_back(Shares<5>{Value(day.day), {}});
        day_shares[on->second].each.push_back(day_share(line.cents, n.category_id, transfer_id));
        if (next == std::numeric_limits<std::int64_t>::max()) {
          ids_left = false;
        } else {
          ++next;
        }
        if (follow_on_in_runs && written % kFollowOnRun == 0) {
          FIN_TRY(write_follow_on(ids_left ? next - 1 : next));
        }
      }
    }
    FIN_TRY(off.restore());
  }
  if (written == 0) return written;
  const std::int64_t last_id = ids_left ? next - 1 : next;
  FIN_TRY(write_follow_on(last_id));
  FIN_TRY(add_shares(db, kAccountTotal, accounts));
  FIN_ASSIGN_OR_RETURN(const bool parts, db.query_row(kPartsOfNewIds, {first_id, last_id},
                                                      [](const Row& r) { return r.flag(0); }));
  if (parts) {
    FIN_ASSIGN_OR_RETURN(const auto read, read_shares<5>(db, kDayShares, first_id, last_id));
    FIN_TRY(add_shares(db, kDayTotal, read));
  } else {
    FIN_TRY(add_shares(db, kDayTotal, day_shares));
  }
  return written;
}

}  // namespace fin_db::ledger::bulk
