#include "fin_db/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "fin_db/connection.h"
#include "fin_db/dupes.h"
#include "fin_db/ledger.h"
#include "fin_db/manual.h"
#include "fin_db/trash.h"

namespace fin_db::ledger {
namespace {

using fin_core::Day;
using fin_core::format_day;

// Together with the nanosecond clock this keeps hand-entered keys unique, even for two lines
// entered within one clock tick.
std::atomic<std::uint64_t> manual_counter{0};

std::int64_t nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : ns;
}

std::int64_t days_apart(Day a, Day b) {
  const std::int64_t d = fin_core::days_between(a, b);
  return d < 0 ? -d : d;
}

// The statement-line key without its "#n" ending.
std::string statement_key_text(const NewTxn& line) {
  return fmt::format("{}|{}|{}|{}|{}", line.account_id, format_day(line.day), line.cents,
                     line.payee, line.memo);
}

std::vector<std::string> statement_keys(const std::vector<NewTxn>& lines) {
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> keys;
  keys.reserve(lines.size());
  for (const NewTxn& line : lines) {
    std::string text = statement_key_text(line);
    std::size_t& count = seen[text];
    keys.push_back(fmt::format("{}#{}", text, count));
    ++count;
  }
  return keys;
}

std::expected<std::optional<std::int64_t>, DbError> category_id(DbConnection& db,
                                                                const NewTxn& line) {
  if (!line.category) return std::optional<std::int64_t>();
  auto id = category_id_or_create(db, *line.category);
  if (!id) return std::unexpected(id.error());
  return std::optional<std::int64_t>(*id);
}

constexpr std::string_view kInsertOrIgnoreTxn =
    "INSERT OR IGNORE INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, "
    "cents, payee, memo, category_id, stream, dedupe_key, id)\n"
    "                 VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

constexpr std::string_view kInsertTxn =
    "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, payee, "
    "memo, category_id, stream, dedupe_key, id)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

// Runs one of the two line inserts; the number of rows it wrote. The id is chosen above the
// trashed ones too (next_txn_id), so a new line never takes a deleted line's id.
std::expected<std::int64_t, DbError> write_txn(DbConnection& db, std::string_view sql,
                                               const NewTxn& line, std::string_view key) {
  auto category = category_id(db, line);
  if (!category) return std::unexpected(category.error());
  auto id = next_txn_id(db);
  if (!id) return std::unexpected(id.error());
  const PeriodKeys keys = period_keys(line.day);
  return db.execute(
      sql, {line.account_id, format_day(line.day), keys.week, keys.month, keys.quarter, keys.year,
            line.cents, line.payee, line.memo, *category, line.stream, key, *id});
}

std::expected<std::vector<ImportCandidate>, DbError> read_candidates(
    DbConnection& db, const std::vector<NewTxn>& lines) {
  if (lines.empty()) return std::vector<ImportCandidate>();
  const auto [earliest, latest] = std::minmax_element(
      lines.begin(), lines.end(), [](const NewTxn& a, const NewTxn& b) { return a.day < b.day; });
  return db.query_list(
      "SELECT id, account_id, day, cents, payee FROM txn\n"
      "             WHERE day BETWEEN ?1 AND ?2 AND external_id IS NULL ORDER BY day, id",
      {format_day(fin_core::add_days(earliest->day, -2)),
       format_day(fin_core::add_days(latest->day, 2))},
      [](const Row& r) {
        return ImportCandidate{r.int64(0), r.int64(1), r.day(2), r.int64(3), r.text(4)};
      });
}

std::expected<ImportSpans, DbError> read_spans(DbConnection& db, const std::vector<NewTxn>& lines) {
  auto earlier = db.query_list(
      "SELECT account_id, first_day, last_day FROM import_span", {}, [](const Row& r) {
        return std::pair<std::int64_t, DaySpan>(r.int64(0), DaySpan{r.day(1), r.day(2)});
      });
  if (!earlier) return std::unexpected(earlier.error());
  ImportSpans spans;
  spans.earlier.insert(earlier->begin(), earlier->end());
  for (const NewTxn& line : lines) {
    auto [it, added] = spans.batch.try_emplace(line.account_id, DaySpan{line.day, line.day});
    if (added) continue;
    it->second.first = std::min(it->second.first, line.day);
    it->second.last = std::max(it->second.last, line.day);
  }
  return spans;
}

void remove_candidate(std::vector<ImportCandidate>& candidates, std::int64_t id) {
  std::erase_if(candidates, [id](const ImportCandidate& c) { return c.id == id; });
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

std::expected<ImportResult, DbError> import_txns(DbConnection& db,
                                                 const std::vector<NewTxn>& lines) {
  auto tx = Transaction::begin_write(db);
  if (!tx) return std::unexpected(tx.error());

  const std::vector<std::string> keys = statement_keys(lines);
  auto candidates = read_candidates(db, lines);
  if (!candidates) return std::unexpected(candidates.error());
  auto spans = read_spans(db, lines);
  if (!spans) return std::unexpected(spans.error());

  ImportResult result;
  std::vector<bool> settled(lines.size(), false);
  const auto settle_skipped = [&](std::size_t i) {
    settled[i] = true;
    ++result.skipped;
  };

  // Lines of a statement imported before.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto existing = txn_id_by_dedupe_key(db, keys[i]);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) continue;
    settle_skipped(i);
    remove_candidate(*candidates, **existing);
  }

  // Lines typed by hand before the statement came.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    const NewTxn& line = lines[i];
    auto typed = manual::find_manual_match(db, line.account_id, line.cents, line.day);
    if (!typed) return std::unexpected(typed.error());
    if (!*typed) continue;
    auto absorbed = manual::absorb_manual(db, **typed, line.day, line.payee, line.memo, keys[i]);
    if (!absorbed) return std::unexpected(absorbed.error());
    settle_skipped(i);
    remove_candidate(*candidates, **typed);
  }

  // Look-alikes already in the ledger; every same-day match is taken before any near one.
  for (const DuplicatePass pass : {DuplicatePass::Exact, DuplicatePass::Near}) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (settled[i]) continue;
      const NewTxn& line = lines[i];
      auto best = candidates->end();
      for (auto c = candidates->begin(); c != candidates->end(); ++c) {
        if (!is_import_duplicate(*c, line, pass, *spans)) continue;
        if (best == candidates->end() ||
            days_apart(c->day, line.day) < days_apart(best->day, line.day)) {
          best = c;
        }
      }
      if (best == candidates->end()) continue;
      candidates->erase(best);
      settle_skipped(i);
    }
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    // A line whose key is taken or whose key sits in the trash is ignored by the database.
    auto written = write_txn(db, kInsertOrIgnoreTxn, lines[i], keys[i]);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) {
      ++result.skipped;
    } else {
      ++result.inserted;
    }
  }

  for (const auto& [account_id, span] : spans->batch) {
    auto recorded =
        db.execute("INSERT INTO import_span(account_id, first_day, last_day) VALUES (?1,?2,?3)",
                   {account_id, format_day(span.first), format_day(span.last)});
    if (!recorded) return std::unexpected(recorded.error());
  }

  auto committed = tx->commit();
  if (!committed) return std::unexpected(committed.error());
  return result;
}

std::expected<std::optional<std::int64_t>, DbError> txn_id_by_dedupe_key(DbConnection& db,
                                                                         std::string_view key) {
  return db.query_optional("SELECT id FROM txn WHERE dedupe_key=?1", {key},
                           [](const Row& r) { return r.int64(0); });
}

std::expected<std::int64_t, DbError> insert_manual_txn(DbConnection& db, const NewTxn& line) {
  const std::uint64_t counter = manual_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string key = fmt::format("manual|{}|{}", nanoseconds_since_epoch(), counter);
  auto written = write_txn(db, kInsertTxn, line, key);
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
