// The balances read from each account's kept sum against the sum of its lines that they
// replace: over seeded stores taking imports, deletes, restores, splits, amount edits and moves
// as the app and a partner's sync write them, amounts no integer sum can hold, and the sums the
// upgrade builds from the lines already there.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/migrations.h"
#include "fin_db/sync_apply.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"
#include "fin_json/value.h"

namespace fin_db {
namespace {

using ledger::AccountBalance;
using test_support::count_of;
using test_support::ok;
using test_support::some_line;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The balances as they were read before the sums were kept: every line summed by the engine,
// which fails where a sum passes 64 bits.
std::expected<std::vector<AccountBalance>, DbError> plain_sums(const DbConnection& db) {
  return db.query_list(
      "SELECT a.id, a.name, a.kind, a.opening_cents + coalesce(sum(t.cents),0) FROM account a "
      "LEFT JOIN txn t ON t.account_id=a.id WHERE a.closed=0 GROUP BY a.id ORDER BY a.id",
      {}, [](const Row& r) {
        return AccountBalance{r.int64(0), r.text(1), r.text(2), r.int64(3)};
      });
}

// Each balance as the opening amount and every line added up one by one, exactly, and read as
// the end of the range of cents it passes; an amount that is no integer counts as its whole
// part, as the engine makes an integer of it.
std::vector<AccountBalance> summed_accounts(const DbConnection& db, std::string_view where,
                                            std::vector<Value> params) {
  struct Account {
    AccountBalance balance;
    __int128 sum = 0;
  };
  auto accounts = db.query_list(
      fmt::format("SELECT id, name, kind, CAST(opening_cents AS INTEGER) FROM account WHERE "
                  "closed=0{} ORDER BY id",
                  where),
      params, [](const Row& r) {
        return Account{AccountBalance{r.int64(0), r.text(1), r.text(2), 0}, r.int64(3)};
      });
  EXPECT_TRUE(accounts.has_value());
  std::vector<AccountBalance> out;
  for (Account& account : accounts.value_or(std::vector<Account>{})) {
    const auto lines = db.query_list("SELECT CAST(cents AS INTEGER) FROM txn WHERE account_id=?1",
                                     {account.balance.id}, [](const Row& r) { return r.int64(0); });
    EXPECT_TRUE(lines.has_value());
    for (const std::int64_t cents : lines.value_or(std::vector<std::int64_t>{})) {
      account.sum += cents;
    }
    account.balance.balance = fin_core::money::saturate(account.sum);
    out.push_back(account.balance);
  }
  return out;
}

std::expected<std::vector<AccountBalance>, DbError> summed_balances(const DbConnection& db) {
  return summed_accounts(db, "", {});
}

std::expected<std::optional<AccountBalance>, DbError> summed_balance(const DbConnection& db,
                                                                     std::int64_t id) {
  auto found = summed_accounts(db, " AND id=?1", {id});
  if (found.empty()) return std::nullopt;
  return found.front();
}

// A failure as the engine gives it, without the column text it names (the query's own).
std::string failure_text(const DbError& error) {
  const std::string text = error.text();
  return "error: " + text.substr(0, text.find(", name: "));
}

std::string text_of(const std::expected<std::vector<AccountBalance>, DbError>& balances) {
  if (!balances) return failure_text(balances.error());
  std::string text;
  for (const auto& b : *balances)
    text += fmt::format("{}|{}|{}|{}\n", b.id, b.name, b.kind, b.balance);
  return text;
}

std::string text_of(const std::expected<std::optional<AccountBalance>, DbError>& balance) {
  if (!balance) return failure_text(balance.error());
  if (!*balance) return "none";
  return fmt::format("{}|{}", (*balance)->id, (*balance)->balance);
}

// Both readers against the sums, for every account id in use and one past them.
void expect_sums(const DbConnection& db) {
  EXPECT_EQ(text_of(ledger::account_balances(db)), text_of(summed_balances(db)));
  for (std::int64_t id = 1; id <= 5; ++id) {
    EXPECT_EQ(text_of(ledger::open_account_balance(db, id)), text_of(summed_balance(db, id)))
        << "account " << id;
  }
}

void add_accounts(const DbConnection& db) {
  ok(db.execute_batch(
      "INSERT INTO account(id, name, kind, opening_cents) VALUES (1, 'Checking', 'checking', 500);"
      "INSERT INTO account(id, name, kind) VALUES (2, 'Card', 'credit');"
      "INSERT INTO account(id, name, kind, opening_cents) VALUES (3, 'Savings', 'savings', -7);"
      "INSERT INTO account(id, name, kind, closed) VALUES (4, 'Old', 'checking', 1);"));
}

TEST(AccountTotalTest, SeededWritesKeepEveryBalanceTheSumOfItsLines) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    DbConnection db = test_support::memory_db();
    add_accounts(db);
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto account = [&] { return std::int64_t{1} + pick(4); };
    const auto amount = [&] { return std::int64_t{pick(200'001)} - 100'000; };
    int round = 0;
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(fmt::format("step {}", step));
      const std::int64_t line = some_line(db, rng);
      switch (pick(10)) {
        case 0:
        case 1: {  // a statement
          std::vector<ledger::NewTxn> rows;
          for (int i = 0, n = 1 + pick(6); i < n; ++i) {
            ledger::NewTxn row;
            row.account_id = account();
            row.day = fin_core::Day{std::chrono::year{2025}, std::chrono::month{1u + pick(12)},
                                    std::chrono::day{1u + pick(28)}};
            row.cents = amount();
            row.payee = fmt::format("Shop {}", ++round);
            rows.push_back(std::move(row));
          }
          ok(ledger::import_txns(db, rows));
          break;
        }
        case 2:  // deleted to the trash
          if (line) ok(delete_txn_to_trash(db, {line, some_line(db, rng)}, "2025-06-01"));
          break;
        case 3: {  // put back (a restore the trash refuses changes nothing)
          const auto deleted = ok(trash::list(db));
          if (!deleted.empty()) {
            (void)trash::restore(
                db, deleted[static_cast<std::size_t>(pick(static_cast<int>(deleted.size())))].id);
          }
          break;
        }
        case 4:  // split in two
          if (line) {
            ok(ledger::replace_splits(db, line,
                                      {{"Food", 100, std::nullopt}, {"Home", -40, std::nullopt}}));
          }
          break;
        case 5:  // a partner's new amount
          if (line)
            ok(sync_apply::apply_field(db, "txn", line, "cents", fin_json::Value(amount())));
          break;
        case 6: {  // a partner's move to another account
          const auto gid = db.query_row("SELECT gid FROM account WHERE id=?1", {account()},
                                        [](const Row& r) { return r.text(0); });
          if (line && gid)
            ok(sync_apply::apply_field(db, "txn", line, "account", fin_json::Value(*gid)));
          break;
        }
        case 7:  // moved and changed at once, as a bank's row is
          if (line) {
            ok(db.execute("UPDATE txn SET account_id=?2, cents=?3, hidden=1 WHERE id=?1",
                          {line, account(), amount()}));
          }
          break;
        case 8:  // a partner's delete, outside the trash
          if (line) ok(sync_apply::delete_row(db, "txn", line));
          break;
        default:  // what leaves the amounts alone
          if (line) {
            ok(sync_apply::apply_field(db, "txn", line, "hidden", fin_json::Value(true)));
            ok(db.execute("UPDATE txn SET cents=cents, account_id=account_id WHERE id=?1", {line}));
          }
          break;
      }
      expect_sums(db);
      if (HasFailure()) return;
    }
    // The account removed with its lines (the keys cascade), then one made with its id again.
    ok(db.execute("DELETE FROM account WHERE id=3"));
    expect_sums(db);
    ok(db.execute("INSERT INTO account(id, name, kind) VALUES (3, 'Again', 'savings')"));
    expect_sums(db);
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM account_total WHERE typeof(cents) <> 'integer'"),
              0);
  }
}

// Amounts whose sum no integer holds, and amounts that are no integers: the kept sum gives way
// to the lines' own sum, read exactly, and a balance past the range of cents reads as its end.
TEST(AccountTotalTest, SumsNoIntegerHoldsReadAsTheLinesSumThem) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // after lines 1 and 2 of 10 and 20 cents in account 1
  };
  const std::vector<Case> cases = {
      {"past the largest amount", {fmt::format("UPDATE txn SET cents={} WHERE id IN (1,2)", kMax)}},
      {"past it and back",
       {fmt::format("UPDATE txn SET cents={} WHERE id IN (1,2)", kMax),
        "UPDATE txn SET cents=-5 WHERE id=2"}},
      {"below the least amount and back",
       {fmt::format("UPDATE txn SET cents={} WHERE id=1", std::numeric_limits<std::int64_t>::min()),
        "UPDATE txn SET cents=-1 WHERE id=2", "DELETE FROM txn WHERE id=1"}},
      {"a fraction", {"UPDATE txn SET cents=12.5 WHERE id=1"}},
      {"a fraction moved away",
       {"UPDATE txn SET cents=12.5 WHERE id=1", "UPDATE txn SET account_id=2 WHERE id=1"}},
      {"a text", {"UPDATE txn SET cents='many' WHERE id=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbConnection db = test_support::memory_db();
    add_accounts(db);
    ok(db.execute_batch(
        "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents) "
        "VALUES (1, 1, '2025-01-02', '2025-W01', '2025-01', '2025-Q1', '2025', 10),"
        "       (2, 1, '2025-01-03', '2025-W01', '2025-01', '2025-Q1', '2025', 20);"));
    for (const std::string& write : c.writes) ok(db.execute_batch(write));
    expect_sums(db);
  }
}

// The upgrade sums the lines already in the books, exactly, even where a plain sum of them in
// order would overflow part way.
TEST(AccountTotalTest, TheUpgradeSumsTheLinesAlreadyThere) {
  DbConnection db = std::move(DbConnection::open_in_memory().value());
  ok(db.execute_batch("PRAGMA foreign_keys = ON"));
  // The books as they were before the sums were kept, at version 27.
  for (int n = 1; n < 28; ++n) {
    ok(db.execute_batch(migrations::MIGRATIONS[static_cast<std::size_t>(n - 1)]));
  }
  ok(db.execute_batch("PRAGMA user_version = 27"));
  add_accounts(db);
  const auto add = [&](std::int64_t account, std::int64_t cents) {
    ok(db.execute(
        "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents) "
        "VALUES (?1, '2025-01-02', '2025-W01', '2025-01', '2025-Q1', '2025', ?2)",
        {account, cents}));
  };
  for (std::int64_t cents : {-1'999, 250'000, -4, 0, 7'777'777}) add(1, cents);
  for (std::int64_t cents : {kMax, kMax, -kMax, -kMax, std::int64_t{3}}) add(2, cents);
  add(4, -12);
  const auto before = plain_sums(db);
  ok(migrations::migrate(db));

  EXPECT_EQ(test_support::dump(db, "SELECT account_id, cents, typeof(cents) FROM account_total"),
            (std::vector<std::string>{"1|8025774|integer", "2|3|integer", "4|-12|integer"}));
  // Account 2's lines overflow a plain sum: it failed before, and now gives their true sum.
  EXPECT_FALSE(before.has_value());
  EXPECT_EQ(text_of(ledger::account_balances(db)),
            "1|Checking|checking|8026274\n2|Card|credit|3\n3|Savings|savings|-7\n");
  ok(db.execute("DELETE FROM txn WHERE account_id=2"));
  expect_sums(db);
}

}  // namespace
}  // namespace fin_db
