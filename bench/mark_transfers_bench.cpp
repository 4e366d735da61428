// Transfer pairing over a ledger of 50,000, 100,000 and 1,000,000 lines, two in five of them
// uncategorised (trades of a brokerage account among them), against the least the same job
// needs: the one read of the whole ledger that pairing starts from. Then pairing after a
// 1,000-line statement of one month came into a book of 100,000 or 1,000,000 lines paired
// before, against one bare read of the lines of the days it looks at (the month and the pairing
// window around it, every account). Every run works on a fresh copy of the same store, since
// pairing files what it finds. Beside each of these figures a counter times the least any
// filing of the same lines costs (each line's category set by one UPDATE with the store's
// triggers, one commit: no read, no pairing), and over the whole ledger a second figure times
// the pass again over the ledger it paired, where it files nothing.
//
// Last, a whole 1,000-line statement import (the App's, with every step that follows it) into a
// 1,000,000-line book whose other steps had all gone over it, right after a pass of the pairing
// over the whole ledger that filed a few percent of its lines (not timed), against the next
// statement import into the same book: the first should not pay for what the pass filed. The
// counters time the pass and the two imports' steps one by one.
//
// The paired books and the 1M-line ones take minutes to build: VANTRY_BENCH_KEEP=folder keeps
// them there between runs (named by the store's version) and builds only those missing.
// VANTRY_BENCH_ONLY=word runs only the parts whose names hold the word ("whole ledger", "after a
// statement", "first import"); VANTRY_BENCH_BOOKS=100k,1M only the books of those sizes.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/import.h"
#include "fin_db/bank.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/migrations.h"
#include "fin_ingest/statement_file.h"
#include "support/app.h"
#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/statements.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::DbConnection;
using fin_db::ledger::NewTxn;

constexpr std::size_t kLines = 50'000;
constexpr std::size_t kBookLines = 1'000'000;
constexpr std::size_t kSmallBookLines = 100'000;
constexpr std::size_t kStatementLines = 1'000;
constexpr std::int64_t kBrokerage = 4;

const fin_core::Day kFirst{std::chrono::year{1900}, std::chrono::January, std::chrono::day{1}};
const fin_core::Day kLast{std::chrono::year{2999}, std::chrono::December, std::chrono::day{31}};

// Statement lines of the three bench accounts and, every twenty-fifth line, a brokerage line:
// a buy, a sell or a dividend. Two lines in five are left uncategorised.
std::vector<NewTxn> ledger_lines(std::size_t count = kLines,
                                 const StatementShape& shape = StatementShape{bench_accounts()}) {
  std::vector<NewTxn> lines = statement_lines(32, count, shape);
  static constexpr std::string_view kTrades[] = {"BUY VTI", "SELL VXUS", "DIVIDEND VTI",
                                                 "REINVEST DIVIDEND"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    NewTxn& line = lines[i];
    if (i % 25 == 0) {
      line.account_id = kBrokerage;
      line.payee = std::string(kTrades[(i / 25) % 4]);
      line.memo.clear();
    }
    if (i % 5 < 2) {
      line.category.reset();
    } else if (!line.category) {
      line.category = "Groceries";
    }
  }
  return lines;
}

// The days and accounts a statement's lines touch, as its import gives them to the pairing.
fin_app::ChangedLines changed_by(const std::vector<NewTxn>& lines) {
  constexpr int kTakenOverDays = 5;
  fin_app::ChangedLines changed{lines.front().day, lines.front().day, {}};
  for (const NewTxn& line : lines) {
    changed.first = std::min(changed.first, line.day);
    changed.last = std::max(changed.last, line.day);
    if (std::ranges::find(changed.accounts, line.account_id) == changed.accounts.end()) {
      changed.accounts.push_back(line.account_id);
    }
  }
  changed.first = fin_core::add_days(changed.first, -kTakenOverDays);
  changed.last = fin_core::add_days(changed.last, kTakenOverDays);
  return changed;
}

// Where a book is built: in the folder VANTRY_BENCH_KEEP names, when set, under the store's
// version (a book of another version would be upgraded on open and start the figure elsewhere).
std::filesystem::path book_file(const BenchFolder& folder, std::string_view name) {
  const std::string file = fmt::format("{}-v{}.db", name, fin_db::migrations::kLatestVersion);
  if (const char* keep = std::getenv("VANTRY_BENCH_KEEP")) {
    return std::filesystem::path(keep) / file;
  }
  return folder.file(file);
}

bool kept(const std::filesystem::path& book) {
  return std::getenv("VANTRY_BENCH_KEEP") != nullptr && std::filesystem::exists(book);
}

// "1M", "100k": a count of lines as the figures name it.
std::string lines_name(std::size_t count) {
  return count % 1'000'000 == 0 ? fmt::format("{}M", count / 1'000'000)
                                : fmt::format("{}k", count / 1'000);
}

// Moves the pages the statement's import left in the write-ahead log into the store. The
// import of 1,000 lines into a 100k book leaves the log just short of the engine's automatic
// checkpoint, so the next commit, the pairing's, would copy the import's pages (some 90 ms):
// the figure would time where that threshold falls, not the pairing.
void settle_log(const DbConnection& db) {
  exec(db, "PRAGMA wal_checkpoint(PASSIVE)");
}

// The lines the pass filed on `db`: the category changes its history has after entry `after`.
std::vector<std::int64_t> filed_since(const DbConnection& db, std::int64_t after) {
  auto ids = db.query_list(
      "SELECT txn_id FROM txn_history WHERE field = 'category' AND id > ?1 ORDER BY txn_id",
      {after}, [](const fin_db::Row& r) { return r.int64(0); });
  if (!ids) fail(ids.error().text());
  return std::move(*ids);
}

std::int64_t last_history_entry(const DbConnection& db) {
  auto last = db.query_row("SELECT coalesce(max(id), 0) FROM txn_history", {},
                           [](const fin_db::Row& r) { return r.int64(0); });
  if (!last) fail(last.error().text());
  return *last;
}

// The least any filing of those lines costs: each line's category set by one UPDATE, with the
// store's triggers, in one transaction, and its commit. Neither read nor pairing.
double bare_filing(const DbConnection& db, const std::vector<std::int64_t>& ids) {
  Stopwatch clock;
  exec(db, "BEGIN IMMEDIATE");
  exec(db, "INSERT OR IGNORE INTO category(name) VALUES ('Transfer')");
  {
    RawStatement update(
        db, "UPDATE txn SET category_id = (SELECT id FROM category WHERE name = 'Transfer') "
            "WHERE id = ?1");
    for (const std::int64_t id : ids) {
      update.int64(1, id);
      update.run();
    }
  }
  exec(db, "COMMIT");
  return clock.seconds();
}

void after_a_statement(const BenchFolder& folder, std::size_t book_lines) {
  // The 1M book keeps the name it was first kept under.
  const auto original = book_file(
      folder, book_lines == kBookLines ? "paired-book" : "paired-book-" + lines_name(book_lines));
  if (!kept(original)) {
    DbConnection db = new_store(original);
    exec(db, "INSERT INTO account(id, name, kind) VALUES (4, 'Individual 1234', 'investment')");
    const std::vector<NewTxn> lines = ledger_lines(book_lines);
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
    fin_app::App app = app_over(std::move(db));
    if (auto paired = app.mark_transfers(); !paired) fail(paired.error());
  }
  // December's statement lines of the book's accounts, its last month.
  const StatementShape december{
      {1, 3},
      fin_core::Day{std::chrono::year{2025}, std::chrono::December, std::chrono::day{1}},
      30};
  std::vector<NewTxn> statement = ledger_lines(kStatementLines, december);
  for (NewTxn& line : statement) line.payee += " DEC";
  const fin_app::ChangedLines changed = changed_by(statement);
  // What pairing reads: the changed days and the pairing window on each side.
  constexpr int kPairingDays = 4;
  const std::string first = fin_core::format_day(fin_core::add_days(changed.first, -kPairingDays));
  const std::string last = fin_core::format_day(fin_core::add_days(changed.last, kPairingDays));
  const auto copy = folder.file("book-run.db");
  std::uint64_t filed = 0;
  figure(
      fmt::format("mark_transfers after 1k lines into a {} book", lines_name(book_lines)), runs(5),
      [&] {
        fin_app::App app = app_over(copy_store(original, copy));
        if (auto added = fin_db::ledger::import_txns(app.db(), statement); !added) {
          fail(added.error().text());
        }
        settle_log(app.db());
        Stopwatch clock;
        auto done = app.mark_transfers(changed);
        const double seconds = clock.seconds();
        if (!done) fail(done.error());
        filed = *done;
        return seconds;
      },
      [&] {
        DbConnection db = copy_store(original, copy);
        if (auto added = fin_db::ledger::import_txns(db, statement); !added) {
          fail(added.error().text());
        }
        settle_log(db);
        RawStatement read(db,
                          "SELECT id, account_id, day, cents, payee, category_id, netted, "
                          "refund FROM txn WHERE day BETWEEN ?1 AND ?2 ORDER BY day, id");
        read.text(1, first);
        read.text(2, last);
        Stopwatch clock;
        read.run();
        return clock.seconds();
      });
  fmt::print("counter  statement lines filed under Transfer  {}\n", filed);
  {
    std::vector<std::int64_t> ids;
    {
      fin_app::App app = app_over(copy_store(original, copy));
      if (auto added = fin_db::ledger::import_txns(app.db(), statement); !added) {
        fail(added.error().text());
      }
      const std::int64_t after = last_history_entry(app.db());
      if (auto done = app.mark_transfers(changed); !done) fail(done.error());
      ids = filed_since(app.db(), after);
    }
    DbConnection db = copy_store(original, copy);
    if (auto added = fin_db::ledger::import_txns(db, statement); !added) {
      fail(added.error().text());
    }
    settle_log(db);
    fmt::print("counter  the same {} lines filed bare (UPDATE each, triggers, commit)  {:.4f} s\n",
               ids.size(), bare_filing(db, ids));
  }
  std::filesystem::remove(copy);
}

// A month's statement of the checking account as its CSV file: `count` lines of December, the
// book's last month, with payees of their own.
std::vector<std::uint8_t> december_statement(std::uint64_t seed, std::string_view mark) {
  const StatementShape december{
      {1}, fin_core::Day{std::chrono::year{2025}, std::chrono::December, std::chrono::day{1}}, 30};
  std::vector<NewTxn> lines = statement_lines(seed, kStatementLines, december);
  for (NewTxn& line : lines) {
    line.payee += mark;
    line.category.reset();
  }
  const std::string text = csv_text(lines);
  return {text.begin(), text.end()};
}

void check_import(const std::expected<fin_app::ImportSummary, std::string>& summary) {
  if (!summary) fail(summary.error());
  if (summary->added + summary->skipped_duplicates != kStatementLines) {
    fail("statement lines went missing");
  }
}

template <class F>
double timed(F&& step) {
  Stopwatch clock;
  step();
  return clock.seconds();
}

// Each step of an import on its own, as the import runs them.
void import_counters(fin_app::App& app, std::string_view which,
                     const std::vector<std::uint8_t>& bytes) {
  auto read = fin_ingest::parse_statement(bytes, 2026);
  if (!read) fail(read.error().text());
  std::uint64_t uncategorized = 0;
  const auto rows =
      fin_app::categorise_statement_lines(*read, 1, false, app.rules(), uncategorized);
  const double insert = timed([&] {
    if (auto done = fin_db::ledger::import_txns(app.db(), rows); !done) fail(done.error().text());
  });
  fmt::print("counter  {} import: import_txns  {:.3f} s\n", which, insert);
  constexpr int kTakenOverDays = 5;
  const auto [earliest, latest] = std::ranges::minmax_element(
      *read, {}, [](const fin_ingest::StatementLine& line) { return line.date; });
  const fin_app::ChangedLines changed{fin_core::add_days(earliest->date, -kTakenOverDays),
                                      fin_core::add_days(latest->date, kTakenOverDays),
                                      {1}};
  const auto step = [&](std::string_view name, auto&& run) {
    fmt::print("counter  {} import: {}  {:.3f} s\n", which, name, timed([&] {
                 if (auto done = run(); !done) fail(fin_app::error_text(done.error()));
               }));
  };
  step("bank reconcile",
       [&] { return fin_db::bank::reconcile(app.db(), 1, changed.first, changed.last); });
  step("mark_transfers", [&] { return app.mark_transfers(changed); });
  step("run_smart_rules_on_new", [&] { return app.run_smart_rules_on_new(); });
  step("apply_side_rules", [&] { return app.apply_side_rules(changed); });
  step("apply_split_rules", [&] { return app.apply_split_rules(changed); });
  step("classify_refunds", [&] { return app.classify_refunds(changed); });
}

// The pass over the whole ledger that leaves the first import its notes, as a bank sync, a
// partner's change of an account's name, or the pairing's first run on a book have it.
std::uint64_t whole_pass(fin_app::App& app) {
  auto paired = app.mark_transfers();
  if (!paired) fail(paired.error());
  return *paired;
}

void first_import_after_a_pass(const BenchFolder& folder) {
  // The book with every step but the pairing gone over it.
  const auto original = book_file(folder, "settled-book");
  if (!kept(original)) {
    DbConnection db = new_store(original);
    exec(db, "INSERT INTO account(id, name, kind) VALUES (4, 'Individual 1234', 'investment')");
    // A remembered split, so that its step has lines to act on. (No side rule: on these books
    // the refund check gives some refunds no side, which a side rule then gives them, and the
    // next check takes away again, so every import would go back to the first such refund.)
    exec(db,
         "INSERT INTO setting(key, value) VALUES "
         "('split_rules', '{\"chipotle\":[{\"category\":\"Dining\",\"basisPoints\":6000},"
         "{\"category\":\"Travel\",\"basisPoints\":4000}]}')");
    const std::vector<NewTxn> lines = ledger_lines(kBookLines);
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
    fin_app::App app = app_over(std::move(db));
    const auto settle = [](auto done) {
      if (!done) fail(fin_app::error_text(done.error()));
    };
    settle(app.run_smart_rules_on_new());
    settle(app.apply_side_rules());
    settle(app.apply_split_rules());
    settle(app.classify_refunds());
    // What each step wrote is noted for the others: they go over those notes until none is left,
    // as the writes after them would.
    const fin_app::ChangedLines nothing{kFirst, kFirst, {}};
    for (int round = 0; round < 4; ++round) {
      settle(app.apply_side_rules(nothing));
      settle(app.apply_split_rules(nothing));
      settle(app.classify_refunds(nothing));
    }
  }
  const std::vector<std::uint8_t> first = december_statement(41, " DEC A");
  const std::vector<std::uint8_t> second = december_statement(42, " DEC B");
  const auto copy = folder.file("settled-run.db");
  {
    fin_app::App app = app_over(copy_store(original, copy));
    std::uint64_t filed = 0;
    const double pass = timed([&] { filed = whole_pass(app); });
    fmt::print("counter  the pass over the whole ledger: {} of its lines filed  {:.3f} s\n", filed,
               pass);
    import_counters(app, "first", first);
    import_counters(app, "second", second);
  }
  double next = 0;
  figure(
      "1k-line import right after a whole pass", runs(3),
      [&] {
        fin_app::App app = app_over(copy_store(original, copy));
        (void)whole_pass(app);
        Stopwatch clock;
        check_import(app.import_statement(first, "Checking", "checking"));
        const double seconds = clock.seconds();
        clock.restart();
        check_import(app.import_statement(second, "Checking", "checking"));
        next = clock.seconds();
        return seconds;
      },
      [&] { return next; });
  std::filesystem::remove(copy);
}

void whole_ledger(const BenchFolder& folder, std::size_t count) {
  // The big book is kept (VANTRY_BENCH_KEEP), the small ones made each run.
  const auto original = count == kBookLines ? book_file(folder, "unpaired-book")
                                            : folder.file(fmt::format("ledger-{}.db", count));
  if (count != kBookLines || !kept(original)) {
    DbConnection db = new_store(original);
    exec(db, "INSERT INTO account(id, name, kind) VALUES (4, 'Individual 1234', 'investment')");
    const std::vector<NewTxn> lines = ledger_lines(count);
    (void)insert_rows(db, kInsertRow, lines, statement_keys(lines));
  }
  const auto copy = folder.file("run.db");
  std::uint64_t filed = 0;
  // The whole-ledger pass over a copy of the store `from`, against a bare read of every line.
  const auto whole_pass = [&](const std::string& title, const std::filesystem::path& from) {
    figure(
        title, runs(count == kBookLines ? 3 : 5),
        [&] {
          fin_app::App app = app_over(copy_store(from, copy));
          Stopwatch clock;
          auto done = app.mark_transfers();
          const double seconds = clock.seconds();
          if (!done) fail(done.error());
          filed = *done;
          return seconds;
        },
        [&] {
          DbConnection db = copy_store(from, copy);
          Stopwatch clock;
          auto lines = fin_db::ledger::txns_between(db, kFirst, kLast);
          const double seconds = clock.seconds();
          if (!lines) fail(lines.error().text());
          if (lines->size() != count) fail("lines went missing");
          return seconds;
        });
    fmt::print("counter  lines filed under Transfer  {}\n", filed);
  };
  whole_pass(fmt::format("mark_transfers over {} lines, {} uncategorised", lines_name(count),
                         lines_name(count / 5 * 2)),
             original);
  {
    std::vector<std::int64_t> ids;
    {
      fin_app::App app = app_over(copy_store(original, copy));
      const std::int64_t after = last_history_entry(app.db());
      if (auto done = app.mark_transfers(); !done) fail(done.error());
      ids = filed_since(app.db(), after);
    }
    DbConnection db = copy_store(original, copy);
    fmt::print("counter  the same {} lines filed bare (UPDATE each, triggers, commit)  {:.3f} s\n",
               ids.size(), bare_filing(db, ids));
  }
  // Then the same pass over the ledger it paired, which files nothing: what the pass costs
  // beside its filing.
  const auto paired = folder.file("paired-run.db");
  {
    fin_app::App app = app_over(copy_store(original, paired));
    if (auto done = app.mark_transfers(); !done) fail(done.error());
  }
  whole_pass(fmt::format("mark_transfers again over the {} lines it paired", lines_name(count)),
             paired);
  std::filesystem::remove(paired);
  std::filesystem::remove(copy);
  if (count != kBookLines) std::filesystem::remove(original);
}

void run() {
  const BenchFolder folder;
  const char* only = std::getenv("VANTRY_BENCH_ONLY");
  const auto wanted = [&](std::string_view name) {
    return only == nullptr || name.find(only) != std::string_view::npos;
  };
  const char* books = std::getenv("VANTRY_BENCH_BOOKS");
  const auto sized = [&](std::size_t count) {
    if (books == nullptr) return true;
    const std::string listed = fmt::format(",{},", books);
    return listed.find(fmt::format(",{},", lines_name(count))) != std::string::npos;
  };
  if (wanted("whole ledger")) {
    for (const std::size_t count : {kLines, kSmallBookLines, kBookLines}) {
      if (sized(count)) whole_ledger(folder, count);
    }
  }
  if (wanted("after a statement")) {
    for (const std::size_t count : {kSmallBookLines, kBookLines}) {
      if (sized(count)) after_a_statement(folder, count);
    }
  }
  if (wanted("first import")) first_import_after_a_pass(folder);
}

}  // namespace
}  // namespace vantry_bench

int main() {
  vantry_bench::run();
}
