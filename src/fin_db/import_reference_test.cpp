// The batch import against the plain form of its steps: one query per line, candidates in one
// list scanned whole for every line. Both run on identical stores built from seeded random
// statements, and must leave exactly the same rows, keys, spans and counts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/dupes.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/manual.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"
#include "fin_db/try.h"

namespace fin_db::ledger {
namespace {

using fin_core::Day;
using fin_core::format_day;

// ---- The reference: every step as the store describes it, one statement per line ----------

std::int64_t days_apart(Day a, Day b) {
  // The difference is signed, and a candidate may lie on either side of the line's day.
  const std::int64_t d = fin_core::days_between(a, b);
  return d < 0 ? -d : d;
}

// Restates the key format independently of import_dedupe_keys, so that a change in the batch
// import's keys shows up as a difference between the two stores. The test also uses it to put keys
// of coming lines in the trash.
std::vector<std::string> reference_keys(const std::vector<NewTxn>& lines) {
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> keys;
  for (const NewTxn& line : lines) {
    const std::string text = fmt::format("{}|{}|{}|{}|{}", line.account_id, format_day(line.day),
                                         line.cents, line.payee, line.memo);
    // A text not seen before enters the map as 0 and is raised after its value is read, so the
    // first of three identical lines gets #0, then #1 and #2.
    keys.push_back(fmt::format("{}#{}", text, seen[text]++));
  }
  return keys;
}

// How often each step settled a line, so the test can show that the seeded statements reach
// every one of them.
struct StepCounts {
  // kept_for_trash does not settle its line: the line goes on to the later steps and may be
  // counted once more under exact, near or ignored. The other counters each go with a line that
  // was skipped.
  std::size_t by_key = 0, absorbed = 0, kept_for_trash = 0, exact = 0, near = 0, ignored = 0;
};

// Settles lines in a fixed order: by key, by a typed line, by a same-day repeat, by a near repeat,
// and whatever is left is inserted. Each step runs over the whole batch before the next begins,
// because a row claimed by a stronger match must be gone before a weaker one looks for it. An
// error in any statement returns before the commit.
std::expected<ImportResult, DbError> reference_import(DbConnection& db,
                                                      const std::vector<NewTxn>& lines,
                                                      StepCounts& steps) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin(db));
  const std::vector<std::string> keys = reference_keys(lines);

  std::vector<ImportCandidate> candidates;
  // An empty batch has no earliest or latest line to dereference, so it keeps an empty candidate
  // list.
  if (!lines.empty()) {
    const auto [earliest, latest] = std::minmax_element(
        lines.begin(), lines.end(), [](const NewTxn& a, const NewTxn& b) { return a.day < b.day; });
    // The window is two days wider than the batch on both ends, as far as a near repeat can lie:
    // lines from 5 to 20 March read rows from 3 to 22 March. Rows with an external id are left
    // out. The order by day and id matters, because the search below settles ties by position in
    // this list.
    FIN_ASSIGN_OR_RETURN(
        candidates,
        db.query_list(
            "SELECT id, account_id, day, cents, payee FROM txn\n"
            "             WHERE day BETWEEN ?1 AND ?2 AND external_id IS NULL ORDER BY day, id",
            {format_day(fin_core::add_days(earliest->day, -2)),
             format_day(fin_core::add_days(latest->day, 2))},
            [](const Row& r) {
              return ImportCandidate{r.int64(0), r.int64(1), r.day(2), r.int64(3), r.text(4)};
            }));
  }
  ImportSpans spans;
  FIN_ASSIGN_OR_RETURN(auto earlier,
                       db.query_list("SELECT account_id, first_day, last_day FROM import_span", {},
                                     [](const Row& r) {
                                       return std::pair(r.int64(0), DaySpan{r.day(1), r.day(2)});
                                     }));
  spans.earlier.insert(earlier.begin(), earlier.end());
  for (const NewTxn& line : lines) {
    // A second line of the same account finds the entry already there and only widens it. Lines on
    // 9 and 11 March give the range 9 to 11 March, so the 10th counts as covered although no line
    // falls on it.
    auto [it, added] = spans.batch.try_emplace(line.account_id, DaySpan{line.day, line.day});
    it->second.first = std::min(it->second.first, line.day);
    it->second.last = std::max(it->second.last, line.day);
  }
  // Takes a row out of the list once a line has claimed it, so that it cannot also pass as a
  // repeat of another line. An id that is not in the list changes nothing, as with a typed row
  // that lies outside the two-day window.
  const auto remove = [&](std::int64_t id) {
    std::erase_if(candidates, [id](const ImportCandidate& c) { return c.id == id; });
  };

  ImportResult result;
  // Indexed like lines and keys. Once an entry is true, the later steps pass over that line.
  std::vector<bool> settled(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FIN_ASSIGN_OR_RETURN(const auto existing, txn_id_by_dedupe_key(db, keys[i]));
    if (!existing) continue;
    settled[i] = true;
    ++result.skipped;
    ++steps.by_key;
    remove(*existing);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    const NewTxn& line = lines[i];
    // Asked anew for every line, so a typed row absorbed by an earlier line is no longer found:
    // absorbing replaces the key that marks it as typed.
    FIN_ASSIGN_OR_RETURN(const auto typed,
                         manual::find_manual_match(db, line.account_id, line.cents, line.day));
    if (!typed) continue;
    // A typed line never takes a key the trash holds.
    FIN_ASSIGN_OR_RETURN(const auto trashed,
                         db.query_optional("SELECT 1 FROM txn_trash WHERE dedupe_key=?1", {keys[i]},
                                           [](const Row& r) { return r.int64(0); }));
    if (trashed) {
      // The line stays unsettled and the typed row stays as it is; the repeat passes and the
      // insert still get to see the line.
      ++steps.kept_for_trash;
      continue;
    }
    // The typed row takes over the statement key, by which a later import of the same statement
    // finds it in the first step.
    FIN_TRY(manual::absorb_manual(db, *typed, line.day, line.payee, line.memo, keys[i]));
    settled[i] = true;
    ++result.skipped;
    ++steps.absorbed;
    remove(*typed);
  }
  // All same-day repeats are settled before any near one. With a stored row on the 10th and batch
  // lines on the 11th and 10th, a single pass would let the line of the 11th take the row first
  // and leave the line of the 10th to be inserted.
  for (const DuplicatePass pass : {DuplicatePass::Exact, DuplicatePass::Near}) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (settled[i]) continue;
      auto best = candidates.end();
      for (auto c = candidates.begin(); c != candidates.end(); ++c) {
        if (!is_import_duplicate(*c, lines[i], pass, spans)) continue;
        // Strictly less, so the first of two equally distant candidates stays. For a line on the
        // 10th with rows on the 8th and 12th, that is the 8th; for two rows of one day it is the
        // lower id.
        if (best == candidates.end() ||
            days_apart(c->day, lines[i].day) < days_apart(best->day, lines[i].day)) {
          best = c;
        }
      }
      if (best == candidates.end()) continue;
      // One stored row accounts for one line at most. The iterator is not used again after this.
      candidates.erase(best);
      settled[i] = true;
      ++result.skipped;
      ++(pass == DuplicatePass::Exact ? steps.exact : steps.near);
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (settled[i]) continue;
    const NewTxn& line = lines[i];
    std::optional<std::int64_t> category;
    // Categories are looked up this late so that a line settled above does not create one.
    if (line.category) {
      FIN_ASSIGN_OR_RETURN(category, category_id_or_create(db, *line.category));
    }
    // state() compares ids, so the batch import has to hand them out in the same line order as
    // this loop.
    FIN_ASSIGN_OR_RETURN(const std::int64_t id, next_txn_id(db));
    const PeriodKeys pk = period_keys(line.day);
    FIN_ASSIGN_OR_RETURN(
        const std::int64_t written,
        db.execute("INSERT OR IGNORE INTO txn(account_id, day, week_key, month_key, quarter_key, "
                   "year_key, cents, payee, memo, category_id, stream, dedupe_key, id)\n"
                   "                 VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                   {line.account_id, format_day(line.day), pk.week, pk.month, pk.quarter, pk.year,
                    line.cents, line.payee, line.memo, category, line.stream, keys[i], id}));
    // INSERT OR IGNORE reports a line the store turned away as zero rows rather than as an error,
    // and such a line counts as skipped.
    if (written == 0) {
      ++result.skipped;
      ++steps.ignored;
    } else {
      ++result.inserted;
    }
  }
  // One row for each account in the batch, written even when every line was skipped and not merged
  // with earlier rows. state() compares the ids of these rows too, so the order of accounts
  // matters.
  for (const auto& [account_id, span] : spans.batch) {
    FIN_TRY(db.execute("INSERT INTO import_span(account_id, first_day, last_day) VALUES (?1,?2,?3)",
                       {account_id, format_day(span.first), format_day(span.last)}));
  }
  FIN_TRY(tx.commit());
  return result;
}

// ---- Seeded stores and statements -----------------------------------------------------------

// Payees that match one another in every way the comparison knows (channel words, shared
// prefixes, directions, number tokens, non-ASCII words) and ways it does not.
constexpr std::string_view kPayees[] = {"SHELL OIL 5512",
                                        "Shell",
                                        "STARBUCKS 1234",
                                        "Starbucks Coffee",
                                        "STAR",
                                        "AMZN Mktp",
                                        "AMAZON MARKETPLACE",
                                        "ZELLE TO JOHN SMITH",
                                        "Zelle from John Smith",
                                        "ZELLE JOHN SMITH",
                                        "POS PURCHASE 4411",
                                        "POS PURCHASE 9921",
                                        "Blue Bottle",
                                        "寿司 新宿",
                                        "寿司 渋谷",
                                        "Café Olé",
                                        "CAFE OLE",
                                        "Trader Joe's #552",
                                        "TRADER JOES",
                                        "ACH DEBIT PG&E"};
// Few amounts, so that unrelated lines often share one and the matching has real choices to make.
constexpr fin_core::Cents kAmounts[] = {-4500, -350, -2599, -1250, -9999, 250000, 1500};
constexpr std::string_view kCategories[] = {"Groceries", "Fuel", "Coffee"};

// The random source for stores and statements. All state sits in the generator, so the same seed
// and the same sequence of calls give the same data. An added, removed or reordered draw changes
// everything drawn after it.
class Store {
 public:
  explicit Store(std::uint64_t seed) : rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  Day day_near(Day base, int spread) {
    // A spread of 20 picks from 0 to 40 and subtracts 20, which gives -20 to 20 days with both
    // ends included.
    return fin_core::add_days(base, pick(2 * spread + 1) - spread);
  }

  NewTxn random_line(Day base, int spread) {
    NewTxn line;
    line.account_id = chance(70) ? 1 : 2;
    line.day = day_near(base, spread);
    line.cents = kAmounts[pick(std::size(kAmounts))];
    line.payee = std::string(kPayees[pick(std::size(kPayees))]);
    if (chance(20)) line.memo = "card 1234";
    if (chance(30)) line.category = std::string(kCategories[pick(std::size(kCategories))]);
    if (chance(5)) line.stream = "Acme";
    return line;
  }

  // A variant of a line: the same, a day or more away, another payee, or another amount.
  NewTxn near_copy(const NewTxn& line) {
    // Account and amount stay as they were in all four cases, so the copy remains within reach of
    // the matching.
    NewTxn copy = line;
    switch (pick(4)) {
      case 0:
        break;
      case 1:
        // From -4 to 4 days: zero leaves the line unchanged, and 3 or 4 goes past what counts as a
        // near repeat.
        copy.day = fin_core::add_days(line.day, pick(9) - 4);
        break;
      case 2:
        copy.payee = std::string(kPayees[pick(std::size(kPayees))]);
        break;
      default:
        copy.day = fin_core::add_days(line.day, pick(5) - 2);
        // The memo is part of the key, so this copy gets another key even when the day shift comes
        // out as zero.
        copy.memo = copy.memo.empty() ? "x" : "";
        break;
    }
    return copy;
  }

  // Returns at least count lines, and more when identical lines are added. With an empty
  // repeat_from every line is new; otherwise about 45 in 100 are taken from it, half of them word
  // for word.
  std::vector<NewTxn> statement(Day base, int spread, std::size_t count,
                                const std::vector<NewTxn>& repeat_from) {
    std::vector<NewTxn> lines;
    for (std::size_t i = 0; i < count; ++i) {
      if (!repeat_from.empty() && chance(45)) {
        const NewTxn& old =
            repeat_from[static_cast<std::size_t>(pick(static_cast<int>(repeat_from.size())))];
        lines.push_back(chance(50) ? old : near_copy(old));
      } else {
        lines.push_back(random_line(base, spread));
      }
      if (chance(4)) lines.push_back(lines.back());  // an identical line in the same statement
    }
    return lines;
  }

 private:
  std::mt19937_64 rng_;
};

// Returns void because ASSERT_TRUE needs it. A failure leaves this function only, and the caller
// runs on with the test already marked as failed.
void exec(DbConnection& db, std::string_view sql, Params params = {}) {
  auto done = db.execute(sql, params);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
}

// Every row the import can touch, with the parts that differ between two stores by design
// (random household ids, clock-based hand-entered keys, history times) left out.
std::vector<std::string> state(const DbConnection& db) {
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT id, account_id, day, week_key, month_key, quarter_key, year_key, cents, payee, "
        "memo, category_id, stream, CASE WHEN dedupe_key LIKE 'manual|%' THEN 'manual' ELSE "
        "dedupe_key END, external_id, note FROM txn ORDER BY id",
        "SELECT id, account_id, first_day, last_day FROM import_span ORDER BY id",
        "SELECT id, name, kind FROM category ORDER BY id",
        "SELECT txn_id, field, before, after, who FROM txn_history ORDER BY id",
        "SELECT id, CASE WHEN dedupe_key LIKE 'manual|%' THEN 'manual' ELSE dedupe_key END "
        "FROM txn_trash ORDER BY id"}) {
    for (std::string& row : test_support::dump(db, sql)) out.push_back(std::move(row));
    // Marks the end of each query, so that a missing row in one table cannot line up with a row of
    // the next.
    out.emplace_back("--");
  }
  return out;
}

// Builds the same store in `db` for a seed: an imported statement, lines of other origins,
// lines typed by hand, deleted lines and keys, and earlier spans.
void build_store(DbConnection& db, std::uint64_t seed, const Day base,
                 std::vector<NewTxn>& first_statement) {
  // A new source for each call: running this for both databases with one seed repeats the same
  // draws. The first statement goes in through import_txns in both, so the reference starts from
  // an equal state.
  Store s(seed);
  exec(db, "INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')");
  exec(db, "INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit')");
  first_statement = s.statement(base, 20, 700, {});
  ASSERT_TRUE(import_txns(db, first_statement).has_value());

  for (int i = 0; i < 250; ++i) {
    const NewTxn line = s.random_line(base, 30);
    const PeriodKeys pk = period_keys(line.day);
    // About a quarter of these rows carry an external id, which keeps them out of the candidates;
    // the others can be matched as repeats.
    const bool bank = s.chance(25);
    const std::string key = bank ? fmt::format("bank|E{}", i) : fmt::format("old|{}", i);
    const std::optional<std::string> external =
        bank ? std::optional(fmt::format("E{}", i)) : std::nullopt;
    exec(db,
         "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, "
         "payee, memo, dedupe_key, external_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
         {line.account_id, format_day(line.day), pk.week, pk.month, pk.quarter, pk.year, line.cents,
          line.payee, line.memo, key, external});
  }
  for (int i = 0; i < 300; ++i) {
    NewTxn typed = s.random_line(base, 30);
    if (s.chance(30)) typed.memo = "typed";
    auto id = insert_manual_txn(db, typed);
    ASSERT_TRUE(id.has_value()) << id.error().text();
    if (s.chance(10)) exec(db, "UPDATE txn SET note = 'mine' WHERE id = ?1", {*id});
  }
  // Deleted lines: some of the statement, some typed.
  auto ids =
      db.query_list("SELECT id FROM txn ORDER BY id", {}, [](const Row& r) { return r.int64(0); });
  ASSERT_TRUE(ids.has_value());
  std::vector<std::int64_t> doomed;
  for (const std::int64_t id : *ids) {
    if (s.chance(6)) doomed.push_back(id);
  }
  ASSERT_TRUE(delete_txn_to_trash(db, doomed, "2026-03-01").has_value());
  for (int i = 0; i < 2; ++i) {
    const Day first = s.day_near(base, 25);
    // Braces evaluate from left to right, so the account is drawn before the length. The span
    // covers 1 to 15 days.
    exec(db, "INSERT INTO import_span(account_id, first_day, last_day) VALUES (?1,?2,?3)",
         {1 + s.pick(2), format_day(first), format_day(fin_core::add_days(first, s.pick(15)))});
  }
}

// The first rows where two states differ, for a readable failure.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // Equal states give an empty text, which is what the test compares with.
  if (i == a.size() && i == b.size()) return "";
  return fmt::format("row {}: {} / {}", i, i < a.size() ? a[i] : "(none)",
                     i < b.size() ? b[i] : "(none)");
}

TEST(ImportReferenceTest, SameRowsKeysSpansAndCountsAsTheReference) {
  const Day base = *fin_core::parse_day("2026-03-15");
  StepCounts steps;
  std::size_t inserted = 0;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    DbConnection fast = test_support::memory_db();
    DbConnection plain = test_support::memory_db();
    std::vector<NewTxn> first;
    build_store(fast, seed, base, first);
    build_store(plain, seed, base, first);
    ASSERT_EQ(first_difference(state(fast), state(plain)), "");

    // Seeded differently from build_store, so these statements do not replay the draws that made
    // the first one.
    Store s(seed * 7919);
    // Keys of lines the next statements bring, put in the trash as if deleted long ago.
    const std::vector<NewTxn> second = s.statement(fin_core::add_days(base, 10), 25, 1200, first);
    const std::vector<std::string> keys = reference_keys(second);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!s.chance(3)) continue;
      // The same key under the same id goes into both stores, since state() reads the trash as
      // well.
      for (DbConnection* db : {&fast, &plain}) {
        exec(*db,
             "INSERT INTO txn_trash(id, deleted_at, row_json, dedupe_key) "
             "VALUES (?1, '2026-02-01', '{}', ?2)",
             {100000 + static_cast<std::int64_t>(i), keys[i]});
      }
    }
    // The second statement, then one overlapping it and the first.
    std::vector<NewTxn> both = first;
    both.insert(both.end(), second.begin(), second.end());
    const std::vector<NewTxn> third = s.statement(fin_core::add_days(base, 20), 30, 1000, both);
    // The second statement comes round again at the end, when many of its lines can be found by
    // their keys.
    for (const std::vector<NewTxn>* batch : {&second, &third, &second}) {
      auto got = import_txns(fast, *batch);
      auto want = reference_import(plain, *batch, steps);
      ASSERT_TRUE(got.has_value()) << got.error().text();
      ASSERT_TRUE(want.has_value()) << want.error().text();
      EXPECT_EQ(got->inserted, want->inserted);
      EXPECT_EQ(got->skipped, want->skipped);
      // Compared after every batch, and fatal: once the stores differ, later batches would report
      // only consequences of the first difference.
      ASSERT_EQ(first_difference(state(fast), state(plain)), "");
      inserted += want->inserted;
    }
  }
  // Every road of the import was taken, many times.
  EXPECT_GT(steps.by_key, 1000U);
  EXPECT_GT(steps.absorbed, 100U);
  // The lowest floor, because this step needs a typed match and a trashed key on the same line.
  EXPECT_GT(steps.kept_for_trash, 5U);
  EXPECT_GT(steps.exact, 100U);
  EXPECT_GT(steps.near, 100U);
  EXPECT_GT(steps.ignored, 100U);
  EXPECT_GT(inserted, 1000U);
}

}  // namespace
}  // namespace fin_db::ledger
