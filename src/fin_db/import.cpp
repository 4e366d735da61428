#include "fin_db/import.h"

#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <concepts>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fin_db/balance_room.h"
#include "fin_db/bulk_insert.h"
#include "fin_db/connection.h"
#include "fin_db/dupes.h"
#include "fin_db/gids.h"
#include "fin_db/ledger.h"
#include "fin_db/line_statement.h"
#include "fin_db/manual.h"
#include "fin_db/trash.h"
#include "fin_db/try.h"

namespace fin_db::ledger {
namespace {

using fin_core::Day;
using fin_core::format_day;

// Together with the nanosecond clock this keeps hand-entered keys unique, even for two lines
// entered within one clock tick.
std::atomic<std::uint64_t> manual_counter{0};

constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

std::int64_t nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : ns;
}

std::int64_t days_apart(Day a, Day b) {
  const std::int64_t d = fin_core::days_between(a, b);
  return d < 0 ? -d : d;
}

// Appends the number in decimal, as fmt writes it.
template <std::integral T>
void append_number(std::string& out, T number) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  out.append(digits, end);
}

// Appends the statement-line key without its "#n" ending, `day` the line's day as text.
void append_statement_key(std::string& out, const NewTxn& line, std::string_view day) {
  append_number(out, line.account_id);
  out += '|';
  out += day;
  out += '|';
  append_number(out, line.cents);
  out += '|';
  out += line.payee;
  out += '|';
  out += line.memo;
}

std::string statement_key_text(const NewTxn& line) {
  std::string text;
  append_statement_key(text, line, format_day(line.day));
  return text;
}

// The choice of nearest_import_duplicate over any list that `at` gives position by position.
template <typename At>
std::optional<std::size_t> nearest_passing(const ImportTxnRow& line, std::size_t count, At at,
                                           DuplicatePass pass, const ImportSpans& spans) {
  std::optional<std::size_t> best;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ImportCandidate& candidate = at(i);
    if (!is_import_duplicate(candidate, line, pass, spans)) continue;
    const std::int64_t distance = days_apart(candidate.day, line.day);
    if (best && distance >= best_distance) continue;
    best = i;
    best_distance = distance;
  }
  return best;
}

constexpr std::string_view kInsertOrIgnoreTxn =
    "INSERT OR IGNORE INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, "
    "cents, payee, memo, category_id, stream, dedupe_key, id)\n"
    "                 VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

constexpr std::string_view kInsertTxn =
    "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, payee, "
    "memo, category_id, stream, dedupe_key, id)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

// The batch's statements, each prepared on first use.
class ImportStatements {
 public:
  explicit ImportStatements(const DbConnection& db) : db_(db) {}

  std::expected<bool, DbError> key_in_trash(std::string_view key) {
    FIN_TRY(use(in_trash_, "SELECT 1 FROM txn_trash WHERE dedupe_key=?1 LIMIT 1"));
    FIN_TRY(in_trash_->bind(key));
    FIN_ASSIGN_OR_RETURN(const auto found, in_trash_->first_int64());
    return found.has_value();
  }

  std::expected<void, DbError> absorb(std::int64_t txn_id, const NewTxn& line,
                                      std::string_view key) {
    FIN_TRY(use(absorb_, manual::kAbsorbManual));
    const bulk::DayTexts::Texts& day = days_.of(line.day);
    FIN_TRY(absorb_->bind(txn_id, day.day, day.keys.week, day.keys.month, day.keys.quarter,
                          day.keys.year, std::string_view(line.payee), std::string_view(line.memo),
                          key));
    FIN_ASSIGN_OR_RETURN(const std::int64_t changed, absorb_->run());
    if (changed == 0) {
      return std::unexpected(DbError::not_found(fmt::format("transaction {}", txn_id)));
    }
    return {};
  }

  // The category's id, created as an expense when no category has that name.
  std::expected<std::int64_t, DbError> category_id(const std::string& name) {
    if (const auto known = categories_.find(name); known != categories_.end()) return known->second;
    FIN_ASSIGN_OR_RETURN(std::optional<std::int64_t> id, existing_category_id(name));
    if (!id) {
      FIN_TRY(use(new_category_, "INSERT INTO category(name, kind) VALUES (?1,'expense')"));
      FIN_TRY(new_category_->bind(std::string_view(name)));
      FIN_TRY(new_category_->run());
      id = db_.last_insert_rowid();
    }
    categories_.emplace(name, *id);
    return *id;
  }

  // Writes one new line unless the store ignores it (its key is taken, or is in the trash);
  // the number of rows written.
  std::expected<std::int64_t, DbError> insert(const NewTxn& line, std::string_view key) {
    std::optional<std::int64_t> category;
    if (line.category) {
      FIN_ASSIGN_OR_RETURN(category, category_id(*line.category));
    }
    // Ids continue above every line and trash entry, as next_txn_id gives them; nothing but
    // this loop adds lines while the batch is written, so it is read once.
    if (!highest_id_) {
      FIN_ASSIGN_OR_RETURN(const std::int64_t next, next_txn_id(db_));
      highest_id_ = next - 1;
    }
    if (*highest_id_ == std::numeric_limits<std::int64_t>::max()) {
      return std::unexpected(DbError::invalid("no line id is left for a new line"));
    }
    const std::int64_t id = *highest_id_ + 1;
    FIN_TRY(use(insert_, kInsertOrIgnoreTxn));
    const bulk::DayTexts::Texts& day = days_.of(line.day);
    FIN_TRY(insert_->bind(line.account_id, day.day, day.keys.week, day.keys.month, day.keys.quarter,
                          day.keys.year, line.cents, std::string_view(line.payee),
                          std::string_view(line.memo), category, line.stream, key, id));
    FIN_ASSIGN_OR_RETURN(const std::int64_t written, insert_->run());
    if (written != 0) highest_id_ = id;
    return written;
  }

  // Whether the lines at the positions `left` can be written with insert_in_bulk: the store's
  // insert triggers are the ones it stands in for, and no line needs "Transfer" made. Making
  // that category rebuilds the day totals from the lines there at that moment, which only the
  // line-by-line insert does at the same moment.
  std::expected<bool, DbError> writes_in_bulk(const std::vector<NewTxn>& lines,
                                              const std::vector<std::size_t>& left) {
    if (left.empty()) return false;
    FIN_ASSIGN_OR_RETURN(const bool replaced, bulk::replaces_insert_triggers(db_));
    if (!replaced) return false;
    const bool transfer = std::ranges::any_of(
        left, [&](std::size_t i) { return lines[i].category == std::string_view("Transfer"); });
    if (!transfer) return true;
    FIN_ASSIGN_OR_RETURN(const auto id, existing_category_id("Transfer"));
    return id.has_value();
  }

  // Writes those lines as insert() one by one would; the number written. `free` holds, by
  // position, the ids found neither here nor in the trash (empty where none was looked for):
  // those lines are written under them, not looked up again.
  std::expected<std::size_t, DbError> insert_in_bulk(const std::vector<NewTxn>& lines,
                                                     const std::vector<std::string>& keys,
                                                     const std::vector<std::size_t>& left,
                                                     const std::vector<std::string>& free) {
    std::vector<bulk::NewLine> rows;
    rows.reserve(left.size());
    for (const std::size_t i : left) {
      bulk::NewLine row{&lines[i], keys[i], std::nullopt,
                        free.empty() ? std::string_view() : std::string_view(free[i])};
      if (lines[i].category) {
        FIN_ASSIGN_OR_RETURN(row.category_id, category_id(*lines[i].category));
      }
      rows.push_back(row);
    }
    FIN_ASSIGN_OR_RETURN(const std::int64_t first_id, next_txn_id(db_));
    return bulk::insert_lines(db_, rows, first_id, days_);
  }

 private:
  std::expected<void, DbError> use(std::optional<LineStatement>& stmt, std::string_view sql) {
    if (stmt) return {};
    FIN_ASSIGN_OR_RETURN(stmt, LineStatement::prepare(db_, sql));
    return {};
  }

  std::expected<std::optional<std::int64_t>, DbError> existing_category_id(std::string_view name) {
    FIN_TRY(use(category_, "SELECT id FROM category WHERE name=?1"));
    FIN_TRY(category_->bind(name));
    return category_->first_int64();
  }

  const DbConnection& db_;
  std::optional<LineStatement> in_trash_, absorb_, category_, new_category_, insert_;
  std::unordered_map<std::string, std::int64_t> categories_;
  bulk::DayTexts days_;
  std::optional<std::int64_t> highest_id_;
};

// Writes a hand-entered line; the number of rows written. The id is chosen above the trashed
// ones too (next_txn_id), so a new line never takes a deleted line's id.
std::expected<std::int64_t, DbError> write_manual_txn(DbConnection& db, const NewTxn& line,
                                                      std::string_view key) {
  std::optional<std::int64_t> category;
  if (line.category) {
    FIN_ASSIGN_OR_RETURN(category, category_id_or_create(db, *line.category));
  }
  FIN_ASSIGN_OR_RETURN(const std::int64_t id, next_txn_id(db));
  const PeriodKeys keys = period_keys(line.day);
  return db.execute(kInsertTxn,
                    {line.account_id, format_day(line.day), keys.week, keys.month, keys.quarter,
                     keys.year, line.cents, line.payee, line.memo, category, line.stream, key, id});
}

// The existing lines a batch line may repeat: the statement's candidate list (ordered by day,
// then id), held so that a line's look-alikes are found by account, amount and day without
// scanning the list, and a taken candidate leaves without shifting the others.
class CandidateIndex {
 public:
  // Reads the lines of the days from `first` to `last` that no bank connection brought, leaving
  // out those in `gone`.
  static std::expected<CandidateIndex, DbError> read(const DbConnection& db, Day first, Day last,
                                                     const std::unordered_set<std::int64_t>& gone) {
    FIN_ASSIGN_OR_RETURN(
        std::vector<ImportCandidate> rows,
        db.query_list(
            "SELECT id, account_id, day, cents, payee FROM txn\n"
            "             WHERE day BETWEEN ?1 AND ?2 AND external_id IS NULL ORDER BY day, id",
            {format_day(first), format_day(last)}, [](const Row& r) {
              return ImportCandidate{r.int64(0), r.int64(1), r.day(2), r.int64(3), r.text(4)};
            }));
    CandidateIndex index;
    index.candidates_.reserve(rows.size());
    for (ImportCandidate& row : rows) {
      if (gone.contains(row.id)) continue;
      index.by_id_.emplace(row.id, index.candidates_.size());
      index.groups_[GroupKey{row.account_id, row.cents}].push_back(index.candidates_.size());
      index.candidates_.push_back(std::move(row));
    }
    index.taken_.assign(index.candidates_.size(), false);
    // List order within a day, so that equal distances keep the earlier candidate.
    for (auto& [key, group] : index.groups_) {
      std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
        const Day da = index.candidates_[a].day;
        const Day db_ = index.candidates_[b].day;
        return da != db_ ? da < db_ : a < b;
      });
    }
    return index;
  }

  void remove(std::int64_t id) {
    if (const auto found = by_id_.find(id); found != by_id_.end()) taken_[found->second] = true;
  }

  // Takes the candidate that the pass accepts for the line: the nearest by day, on equal
  // distance the earliest in the list. False when there is none.
  bool take_match(const NewTxn& line, DuplicatePass pass, const ImportSpans& spans) {
    const auto group = groups_.find(GroupKey{line.account_id, line.cents});
    if (group == groups_.end()) return false;
    const std::int64_t reach = pass == DuplicatePass::Exact ? 0 : 2;
    const Day from = fin_core::add_days(line.day, -reach);
    const Day to = fin_core::add_days(line.day, reach);
    const std::vector<std::size_t>& members = group->second;
    auto it = std::lower_bound(members.begin(), members.end(), from,
                               [&](std::size_t i, Day d) { return candidates_[i].day < d; });
    // The live candidates in reach, in list order.
    in_reach_.clear();
    for (; it != members.end() && candidates_[*it].day <= to; ++it) {
      if (!taken_[*it]) in_reach_.push_back(*it);
    }
    const std::optional<std::size_t> chosen = nearest_passing(
        line, in_reach_.size(),
        [&](std::size_t i) -> const ImportCandidate& { return candidates_[in_reach_[i]]; }, pass,
        spans);
    if (!chosen) return false;
    taken_[in_reach_[*chosen]] = true;
    return true;
  }

 private:
  struct GroupKey {
    std::int64_t account_id = 0;
    fin_core::Cents cents = 0;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupHash {
    std::size_t operator()(const GroupKey& k) const {
      const std::size_t a = std::hash<std::int64_t>{}(k.account_id);
      return a ^ (std::hash<std::int64_t>{}(k.cents) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };

  std::vector<ImportCandidate> candidates_;
  std::vector<bool> taken_;
  std::unordered_map<GroupKey, std::vector<std::size_t>, GroupHash> groups_;
  std::unordered_map<std::int64_t, std::size_t> by_id_;
  std::vector<std::size_t> in_reach_;
};

ImportSpans batch_spans(const std::vector<NewTxn>& lines) {
  ImportSpans spans;
  for (const NewTxn& line : lines) {
    auto [it, added] = spans.batch.try_emplace(line.account_id, DaySpan{line.day, line.day});
    if (added) continue;
    it->second.first = std::min(it->second.first, line.day);
    it->second.last = std::max(it->second.last, line.day);
  }
  return spans;
}

// The ids of the lines that already hold one of the batch's keys. A statement key begins with
// its line's account and day, so those lines are read through the key index over each account's
// days of the batch, in one query an account.
std::expected<std::unordered_map<std::string, std::int64_t>, DbError> ids_by_key(
    const DbConnection& db, const ImportSpans& spans) {
  std::unordered_map<std::string, std::int64_t> ids;
  for (const auto& [account_id, span] : spans.batch) {
    // Every key of a day ends its day with a '|', which sorts before '}'.
    FIN_ASSIGN_OR_RETURN(
        auto rows,
        db.query_list("SELECT dedupe_key, id FROM txn WHERE dedupe_key >= ?1 AND dedupe_key < ?2",
                      {fmt::format("{}|{}", account_id, format_day(span.first)),
                       fmt::format("{}|{}}}", account_id, format_day(span.last))},
                      [](const Row& r) { return std::pair(r.text(0), r.int64(1)); }));
    for (auto& [key, id] : rows) ids.emplace(std::move(key), id);
  }
  return ids;
}

// The lines of the batch not settled yet that are here under the household id their key gives
// (by its id, as settled by key), and those whose id a deleted line in the trash holds. A
// partner's copy of a statement line holds no key to be found by: its id holds none of the
// line's texts, and the copy takes none from it.
struct KnownByGid {
  std::unordered_map<std::size_t, std::int64_t> here;
  std::unordered_set<std::size_t> trashed;
  // By position in the batch, the id the store makes now of each line looked for (empty for
  // one not looked for): a line written after is neither here nor in the trash under it.
  std::vector<std::string> free;
};

std::expected<KnownByGid, DbError> known_by_gid(const DbConnection& db,
                                                const std::vector<NewTxn>& lines,
                                                const std::vector<std::string>& keys,
                                                const std::vector<bool>& settled,
                                                const ImportSpans& spans) {
  // The first statement into a new book: no line, kept or deleted, holds any id.
  FIN_ASSIGN_OR_RETURN(const bool any_line,
                       db.query_row("SELECT EXISTS (SELECT 1 FROM txn) OR "
                                    "EXISTS (SELECT 1 FROM txn_trash)",
                                    {}, [](const Row& r) { return r.flag(0); }));
  if (!any_line) return KnownByGid{};
  std::unordered_map<std::int64_t, std::string> accounts;
  for (const auto& [account_id, span] : spans.batch) {
    FIN_ASSIGN_OR_RETURN(const auto gid,
                         db.query_optional("SELECT gid FROM account WHERE id = ?1", {account_id},
                                           [](const Row& r) { return r.value(0); }));
    if (const std::string* text = gid ? gid->if_text() : nullptr)
      accounts.emplace(account_id, *text);
  }
  // Each line is looked for under the id the store makes now and under the one an earlier
  // version made of the same key: this store's lines from before its upgrade, and a partner's
  // lines of that version, keep it. A line found here under either is here; else one whose
  // id the trash holds is trashed.
  KnownByGid known;
  known.free.resize(lines.size());
  std::vector<std::string> gids;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    const auto account = accounts.find(lines[i].account_id);
    if (account == accounts.end()) continue;
    auto gid = line_gid(account->second, keys[i]);
    if (!gid) continue;
    gids.push_back(*gid);
    known.free[i] = std::move(*gid);
    at.push_back(i);
    if (auto earlier = earlier_line_gid(account->second, keys[i])) {
      gids.push_back(std::move(*earlier));
      at.push_back(i);
    }
  }
  if (gids.empty()) return known;
  FIN_ASSIGN_OR_RETURN(const auto here, txn_ids_of_gids(db, gids));
  for (std::size_t n = 0; n < gids.size(); ++n) {
    if (const auto found = here.find(gids[n]); found != here.end()) {
      known.here.try_emplace(at[n], found->second);
    }
  }
  FIN_ASSIGN_OR_RETURN(const auto trashed, trashed_txn_gids(db, gids));
  for (std::size_t n = 0; n < gids.size(); ++n) {
    if (!known.here.contains(at[n]) && trashed.contains(gids[n])) known.trashed.insert(at[n]);
  }
  return known;
}

std::expected<void, DbError> read_earlier_spans(const DbConnection& db, ImportSpans& spans) {
  FIN_ASSIGN_OR_RETURN(
      auto earlier,
      db.query_list(
          "SELECT account_id, first_day, last_day FROM import_span", {}, [](const Row& r) {
            return std::pair<std::int64_t, DaySpan>(r.int64(0), DaySpan{r.day(1), r.day(2)});
          }));
  spans.earlier.insert(earlier.begin(), earlier.end());
  return {};
}

// Takes out of `left` (positions in the batch, in its order) the lines that would take their
// account's balance past kBalanceLimit either way, weighed in that order against the account's
// balance and the lines kept before them, and gives their positions. A line the trash keeps out
// takes nothing. An account whose balance lies further from either end than all its lines together
// come to has none of its lines weighed one by one: most batches come nowhere near.
std::expected<std::vector<std::size_t>, DbError> take_out_past_range(
    const DbConnection& db, const std::vector<NewTxn>& lines, const std::vector<std::string>& keys,
    std::vector<std::size_t>& left, ImportStatements& statements) {
  std::unordered_map<std::int64_t, __int128> reach;
  for (const std::size_t i : left) {
    const __int128 cents = lines[i].cents;
    reach[lines[i].account_id] += cents < 0 ? -cents : cents;
  }
  BalanceRoom room(db);
  std::unordered_set<std::int64_t> near;
  for (const auto& [account_id, span] : reach) {
    FIN_ASSIGN_OR_RETURN(const __int128 balance, room.balance(account_id));
    if (balance + span > kBalanceLimit || balance - span < -kBalanceLimit) {
      near.insert(account_id);
    }
  }
  std::vector<std::size_t> refused;
  if (near.empty()) return refused;
  std::vector<std::size_t> kept;
  kept.reserve(left.size());
  for (const std::size_t i : left) {
    const NewTxn& line = lines[i];
    if (near.contains(line.account_id)) {
      FIN_ASSIGN_OR_RETURN(const bool trashed, statements.key_in_trash(keys[i]));
      if (!trashed) {
        FIN_ASSIGN_OR_RETURN(const bool fits, room.take(line.account_id, line.cents));
        if (!fits) {
          refused.push_back(i);
          continue;
        }
      }
    }
    kept.push_back(i);
  }
  left = std::move(kept);
  return refused;
}

}  // namespace

bool is_import_duplicate(const ImportCandidate& candidate, const NewTxn& line, DuplicatePass pass,
                         const ImportSpans& spans) {
  if (candidate.account_id != line.account_id || candidate.cents != line.cents) return false;
  if (pass == DuplicatePass::Exact) {
    return candidate.day == line.day && dupes::payees_match(candidate.payee, line.payee);
  }
  if (days_apart(candidate.day, line.day) >= 3) return false;
  // Only where a statement covered the old line's day can a near repeat be a duplicate: in a
  // stretch no statement covered, the old line may be a genuine second purchase.
  const auto [first, last] = spans.earlier.equal_range(line.account_id);
  bool covered = std::any_of(first, last, [&](const auto& entry) {
    return entry.second.contains(candidate.day) && entry.second.contains(line.day);
  });
  if (!covered) {
    const auto own = spans.batch.find(line.account_id);
    covered = own != spans.batch.end() && own->second.contains(candidate.day);
  }
  return covered && dupes::payees_match(candidate.payee, line.payee);
}

std::optional<std::size_t> nearest_import_duplicate(const ImportTxnRow& line,
                                                    std::span<const ImportCandidate> candidates,
                                                    DuplicatePass pass, const ImportSpans& spans) {
  return nearest_passing(
      line, candidates.size(),
      [&](std::size_t i) -> const ImportCandidate& { return candidates[i]; }, pass, spans);
}

std::vector<std::string> import_dedupe_keys(const std::vector<ImportTxnRow>& lines) {
  // A statement's lines share few days: each day's text is made once.
  std::unordered_map<std::int64_t, std::string> days;
  std::vector<std::string> keys;
  keys.reserve(lines.size());
  // How often each key's text (before its "#n") came so far, known by the first key with that
  // text: that key is its text and "#0". The table is open (a slot per place, no node per key):
  // a statement of a million lines would else make a million nodes, each looked for where the
  // last one was not.
  struct Seen {
    std::size_t hash = 0;
    std::size_t first = kEmpty;  // the first key with the text
    std::size_t count = 0;
  };
  std::size_t slots = 16;
  while (slots < 2 * lines.size()) slots *= 2;
  std::vector<Seen> seen(slots);
  const std::size_t mask = slots - 1;
  constexpr std::size_t kCountRoom = 1 + std::numeric_limits<std::size_t>::digits10 + 1;
  for (const ImportTxnRow& line : lines) {
    auto [day, fresh] =
        days.try_emplace(std::chrono::sys_days(line.day).time_since_epoch().count());
    if (fresh) day->second = format_day(line.day);
    std::string& key = keys.emplace_back();
    key.reserve(24 + day->second.size() + line.payee.size() + line.memo.size() + kCountRoom);
    append_statement_key(key, line, day->second);
    const std::string_view text(key);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      Seen& slot = seen[at];
      if (slot.first == kEmpty) {
        slot = Seen{hash, keys.size() - 1, 0};
        break;
      }
      if (slot.hash == hash) {
        const std::string& first = keys[slot.first];
        if (std::string_view(first).substr(0, first.size() - 2) == text) break;
      }
    }
    key += '#';
    append_number(key, seen[at].count);
    ++seen[at].count;
  }
  return keys;
}

std::expected<ImportResult, DbError> import_txns(DbConnection& db,
                                                 const std::vector<NewTxn>& lines) {
  auto tx = Transaction::begin_write(db);
  if (!tx) return std::unexpected(tx.error());

  const std::vector<std::string> keys = import_dedupe_keys(lines);
  ImportSpans spans = batch_spans(lines);
  FIN_TRY(read_earlier_spans(db, spans));
  ImportStatements statements(db);

  ImportResult result;
  std::vector<bool> settled(lines.size(), false);
  const auto settle_skipped = [&](std::size_t i) {
    settled[i] = true;
    ++result.skipped;
  };

  // Lines of a statement imported before. The lines found can match nothing else.
  std::unordered_set<std::int64_t> taken;
  {
    FIN_ASSIGN_OR_RETURN(const auto imported, ids_by_key(db, spans));
    for (std::size_t i = 0; i < lines.size() && !imported.empty(); ++i) {
      const auto existing = imported.find(keys[i]);
      if (existing == imported.end()) continue;
      settle_skipped(i);
      taken.insert(existing->second);
    }
  }

  // Lines here under their household id, or deleted under it: the first are settled as the
  // lines found by key; the others stay out as a line whose key is in the trash does.
  FIN_ASSIGN_OR_RETURN(const KnownByGid by_gid, known_by_gid(db, lines, keys, settled, spans));
  for (const auto& [i, id] : by_gid.here) {
    settle_skipped(i);
    taken.insert(id);
  }

  // Only the lines left need the existing lines around them: a look-alike lies at most two
  // days away, a hand-entered line at most five.
  std::optional<std::pair<Day, Day>> open_days;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    const Day d = lines[i].day;
    if (!open_days) {
      open_days = std::pair(d, d);
    } else {
      open_days->first = std::min(open_days->first, d);
      open_days->second = std::max(open_days->second, d);
    }
  }

  if (open_days) {
    FIN_ASSIGN_OR_RETURN(CandidateIndex candidates,
                         CandidateIndex::read(db, fin_core::add_days(open_days->first, -2),
                                              fin_core::add_days(open_days->second, 2), taken));

    // Lines typed by hand before the statement came. Not when the statement line's key is in
    // the trash: the typed line would take the key of a deleted line, and the two entries could
    // then never be restored while the other is there.
    FIN_ASSIGN_OR_RETURN(manual::ManualCandidates typed_lines,
                         manual::ManualCandidates::read(db, open_days->first, open_days->second));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (settled[i]) continue;
      const NewTxn& line = lines[i];
      const std::optional<std::int64_t> typed =
          typed_lines.nearest(line.account_id, line.cents, line.day);
      if (!typed) continue;
      if (by_gid.trashed.contains(i)) continue;
      FIN_ASSIGN_OR_RETURN(const bool trashed, statements.key_in_trash(keys[i]));
      if (trashed) continue;
      FIN_TRY(statements.absorb(*typed, line, keys[i]));
      settle_skipped(i);
      typed_lines.remove(*typed);
      candidates.remove(*typed);
    }

    // Look-alikes already in the ledger; every same-day match is taken before any near one.
    for (const DuplicatePass pass : {DuplicatePass::Exact, DuplicatePass::Near}) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (settled[i]) continue;
        if (candidates.take_match(lines[i], pass, spans)) settle_skipped(i);
      }
    }
  }

  // A line whose id the trash holds is refused as one whose key it holds.
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    if (by_gid.trashed.contains(i)) {
      ++result.skipped;
    } else {
      left.push_back(i);
    }
  }
  FIN_ASSIGN_OR_RETURN(result.refused, take_out_past_range(db, lines, keys, left, statements));
  FIN_ASSIGN_OR_RETURN(const bool in_bulk, statements.writes_in_bulk(lines, left));
  if (in_bulk) {
    FIN_ASSIGN_OR_RETURN(const std::size_t written,
                         statements.insert_in_bulk(lines, keys, left, by_gid.free));
    result.inserted += written;
    result.skipped += left.size() - written;
  } else {
    for (const std::size_t i : left) {
      // A line whose key is taken or whose key sits in the trash is ignored by the database.
      FIN_ASSIGN_OR_RETURN(const std::int64_t written, statements.insert(lines[i], keys[i]));
      if (written == 0) {
        ++result.skipped;
      } else {
        ++result.inserted;
      }
    }
  }

  // Lines refused and none written: the batch leaves nothing, the lines it took over included.
  if (!result.refused.empty() && result.inserted == 0) return result;

  for (const auto& [account_id, span] : spans.batch) {
    FIN_TRY(db.execute("INSERT INTO import_span(account_id, first_day, last_day) VALUES (?1,?2,?3)",
                       {account_id, format_day(span.first), format_day(span.last)}));
  }

  auto committed = tx->commit();
  if (!committed) return std::unexpected(committed.error());
  return result;
}

std::string statement_dedupe_key(const NewTxn& line, std::size_t occurrence) {
  return fmt::format("{}#{}", statement_key_text(line), occurrence);
}

std::expected<std::optional<std::int64_t>, DbError> txn_id_by_dedupe_key(DbConnection& db,
                                                                         std::string_view key) {
  return db.query_optional("SELECT id FROM txn WHERE dedupe_key=?1", {key},
                           [](const Row& r) { return r.int64(0); });
}

std::expected<std::int64_t, DbError> insert_manual_txn(DbConnection& db, const NewTxn& line) {
  const std::uint64_t counter = manual_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string key = fmt::format("manual|{}|{}", nanoseconds_since_epoch(), counter);
  auto written = write_manual_txn(db, line, key);
  if (!written) return std::unexpected(written.error());
  // When a trigger drops the insert, the last insert id is some earlier row's: returning it
  // would point the caller at another line.
  if (*written != 1) return std::unexpected(DbError::invalid("the new line was not stored"));
  return db.last_insert_rowid();
}

std::expected<std::vector<std::int64_t>, DbError> manual_txn_ids(DbConnection& db) {
  return db.query_list("SELECT id FROM txn WHERE dedupe_key LIKE 'manual|%' ORDER BY id", {},
                       [](const Row& r) { return r.int64(0); });
}

}  // namespace fin_db::ledger
