// Two writers on one file: separate connections in this process, and real child processes. The
// window, `vantry --mcp` and vantry-cmd all open the same store, so neither writes nor first
// opens may fail just because another process got there first.

#include <sqlcipher/sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fin_core/test_folder.h"
#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/migrations.h"
#include "fin_db/open.h"
#include "fin_db/owners.h"
#include "fin_db/settings.h"
#include "fin_db/test_support.h"
#include "fin_db/trash.h"

namespace fin_db {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::TestFolder;
using ledger::NewTxn;
using test_support::failure;
using test_support::ok;

// An unkeyed file prepared like the real open (foreign keys, write-ahead log, busy timeout,
// migrations): what matters here is locking, not the cipher.
DbConnection open_plain(const fs::path& path) {
  auto conn = DbConnection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn) ADD_FAILURE() << conn.error().text();
  auto prepared = prepare_connection(std::move(*conn));
  if (!prepared) ADD_FAILURE() << prepared.error().text();
  return prepared ? std::move(*prepared) : DbConnection();
}

std::int64_t scalar(const DbConnection& conn, std::string_view sql) {
  auto n = conn.query_row(sql, {}, [](const Row& r) { return r.int64(0); });
  EXPECT_TRUE(n.has_value()) << sql << ": " << n.error().text();
  return n.value_or(-1);
}

NewTxn line(std::string payee, fin_core::Cents cents = -1250) {
  return NewTxn{
      1,           *fin_core::parse_day("2026-03-02"), cents, std::move(payee), "", std::nullopt,
      std::nullopt};
}

// Another connection holds the write lock until the waiting connection's busy handler is first
// asked; then it commits and lets the waiter go on. A write that cannot wait is refused at once,
// before the handler is ever asked, and the holder stays open.
struct Holder {
  std::optional<Transaction> tx;
  int asked = 0;

  static int on_busy(void* self, int /*count*/) {
    auto* holder = static_cast<Holder*>(self);
    ++holder->asked;
    if (holder->tx) {
      EXPECT_TRUE(holder->tx->commit().has_value());
      holder->tx.reset();
    }
    return 1;  // try again
  }
};

template <typename T>
std::expected<void, DbError> as_void(const std::expected<T, DbError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The store's multi-step writes, on a file with a line, a split line, a trashed line and two
// categories. Those that read before they write are the ones a deferred begin would fail.
struct WriteCase {
  const char* name;
  std::function<std::expected<void, DbError>(DbConnection&)> run;
};

TEST(TwoConnections, AWriteWaitsForTheOtherWriterAndThenLands) {
  const std::vector<WriteCase> cases = {
      {"statement import",
       [](DbConnection& db) { return as_void(ledger::import_txns(db, {line("Waited")})); }},
      {"move to the trash",
       [](DbConnection& db) { return as_void(delete_txn_to_trash(db, {1}, "2026-03-10")); }},
      {"restore",
       [](DbConnection& db) {
         return trash::restore(db, scalar(db, "SELECT min(id) FROM txn_trash"));
       }},
      {"merge categories",
       [](DbConnection& db) { return as_void(ledger::merge_categories(db, "Food", "Home")); }},
      {"split owners",
       [](DbConnection& db) {
         return owners::set_split_owners(db, 2, {std::nullopt, std::nullopt});
       }},
      {"split lines",
       [](DbConnection& db) {
         return ledger::replace_splits(
             db, 2, {{.category = "Home", .cents = -1250, .side = std::nullopt}});
       }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const fs::path path = folder / "vantry.db";
    DbConnection holder_db = open_plain(path);
    ASSERT_TRUE(holder_db.execute_batch(
        "INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking');"
        "INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense'), (2, 'Home', "
        "'expense');"));
    ok(ledger::import_txns(holder_db, {line("Grocer"), line("Split", -2500), line("Gone")}));
    ok(ledger::replace_splits(holder_db, 2,
                              {{.category = "Food", .cents = -1000, .side = std::nullopt},
                               {.category = "Home", .cents = -1500, .side = std::nullopt}}));
    ok(delete_txn_to_trash(holder_db, {3}, "2026-03-09"));
    ok(holder_db.execute("UPDATE txn SET category_id = 1 WHERE id = 1"));

    DbConnection waiter = open_plain(path);
    Holder holder;
    auto begun = Transaction::begin_write(holder_db);
    ASSERT_TRUE(begun.has_value());
    holder.tx.emplace(std::move(*begun));
    ok(holder_db.execute("INSERT INTO setting(key, value) VALUES ('held', '1')"));
    sqlite3_busy_handler(waiter.handle(), &Holder::on_busy, &holder);

    auto done = c.run(waiter);
    EXPECT_TRUE(done.has_value()) << done.error().text();
    EXPECT_GE(holder.asked, 1) << "the write never waited for the lock";
    EXPECT_FALSE(holder.tx.has_value());
    holder.tx.reset();
    EXPECT_EQ(scalar(waiter, "SELECT count(*) FROM setting WHERE key = 'held'"), 1);
    EXPECT_TRUE(waiter.is_autocommit());
  }
}

// A long write of many commits under FewerCheckpoints leaves them in the log (the store's file
// doesn't grow past where it was) up to the larger threshold, while another connection reads
// them all; once it ends the log is in the store and the connection's own threshold is back.
TEST(TwoConnections, FewerCheckpointsKeepCommitsInTheLogUntilTheyEnd) {
  const TestFolder folder;
  const fs::path path = folder / "store.db";
  const DbConnection conn = open_plain(path);
  const DbConnection reader = open_plain(path);
  ok(conn.execute_batch("CREATE TABLE pages (b BLOB)"));
  ok(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  const auto store_bytes = [&] { return fs::file_size(path); };
  const std::int64_t threshold = scalar(conn, "PRAGMA wal_autocheckpoint");
  ASSERT_LT(threshold, FewerCheckpoints::kPages);
  const auto before = store_bytes();
  // Each commit writes some 600 pages: past the usual threshold by the second.
  constexpr int kCommits = 4;
  {
    const FewerCheckpoints fewer(conn);
    EXPECT_EQ(scalar(conn, "PRAGMA wal_autocheckpoint"), FewerCheckpoints::kPages);
    for (int i = 0; i < kCommits; ++i) {
      auto tx = Transaction::begin_write(conn);
      ASSERT_TRUE(tx.has_value());
      ok(conn.execute_batch(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
          "INSERT INTO pages(b) SELECT randomblob(3000) FROM n"));
      ok(tx->commit());
    }
    EXPECT_EQ(store_bytes(), before);
    EXPECT_EQ(scalar(reader, "SELECT count(*) FROM pages"), kCommits * 600);
  }
  EXPECT_EQ(scalar(conn, "PRAGMA wal_autocheckpoint"), threshold);
  EXPECT_GT(store_bytes(), before + std::uintmax_t{kCommits} * 600 * 3000);
  EXPECT_EQ(scalar(reader, "SELECT count(*) FROM pages"), kCommits * 600);
}

TEST(TwoConnections, AWriteThatWaitsPastTheTimeoutFailsAndChangesNothing) {
  TestFolder folder;
  const fs::path path = folder / "vantry.db";
  DbConnection holder_db = open_plain(path);
  ASSERT_TRUE(holder_db.execute_batch(
      "INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')"));
  DbConnection waiter = open_plain(path);
  ok(settings::set(waiter, "kept", "before"));

  auto held = Transaction::begin_write(holder_db);
  ASSERT_TRUE(held.has_value());
  ok(holder_db.execute("INSERT INTO setting(key, value) VALUES ('held', '1')"));
  // The store's 5 seconds, shortened: the holder never lets go while the waiter waits.
  sqlite3_busy_timeout(waiter.handle(), 20);
  EXPECT_EQ(failure(ledger::import_txns(waiter, {line("Late"), line("Later")})),
            "database error: database is locked");
  EXPECT_EQ(failure(settings::wipe_user_data(waiter, {})), "database error: database is locked");
  EXPECT_TRUE(waiter.is_autocommit());
  ok(held->rollback());

  EXPECT_EQ(scalar(waiter, "SELECT count(*) FROM txn"), 0);
  EXPECT_EQ(scalar(waiter, "SELECT count(*) FROM import_span"), 0);
  EXPECT_EQ(scalar(waiter, "SELECT count(*) FROM account"), 1);
  EXPECT_EQ(ok(settings::get(waiter, "kept")), std::optional<std::string>("before"));
}

// --- Real processes ----------------------------------------------------------------------------

// A child process that waits at a gate (a pipe) and then runs `work`; it reports what went wrong,
// if anything, through a pipe of its own.
class Child {
 public:
  Child(int gate, const std::function<std::string()>& work) {
    int report[2];
    if (::pipe(report) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      char go = 0;
      const bool released = ::read(gate, &go, 1) == 1;
      const std::string error = released ? work() : "the gate closed";
      if (!error.empty()) (void)!::write(report[1], error.data(), error.size());
      ::_exit(error.empty() ? 0 : 1);
    }
    ::close(report[1]);
    report_ = report[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // What the child reported ("" for success), once it has ended.
  std::string finish() {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(report_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (text.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      text = fmt::format("child ended with status {}", status);
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// A gate that children wait at until release() lets them all through at once.
class Gate {
 public:
  Gate() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Gate() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  [[nodiscard]] int read_end() const { return fds_[0]; }
  void release(std::size_t children) {
    const std::string go(children, 'g');
    EXPECT_EQ(::write(fds_[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  }

 private:
  int fds_[2] = {-1, -1};
};

constexpr int kImportsEach = 60;

// Imports kImportsEach batches of three lines, each line named after its writer and with an amount
// of its own, so that none repeats another.
std::string import_batches(const fs::path& path, std::string_view writer, fin_core::Cents base) {
  DbConnection db = open_plain(path);
  for (int batch = 0; batch < kImportsEach; ++batch) {
    std::vector<NewTxn> lines;
    for (int i = 0; i < 3; ++i) {
      lines.push_back(line(fmt::format("{} {} {}", writer, batch, i), base - (3 * batch + i)));
    }
    auto imported = ledger::import_txns(db, lines);
    if (!imported) return fmt::format("{} batch {}: {}", writer, batch, imported.error().text());
    if (imported->inserted != 3) return fmt::format("{} batch {}: not all new", writer, batch);
  }
  return "";
}

TEST(TwoProcesses, BothImportersLandEveryBatch) {
  TestFolder folder;
  const fs::path path = folder / "vantry.db";
  {
    DbConnection db = open_plain(path);
    ASSERT_TRUE(
        db.execute_batch("INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking')"));
  }
  Gate gate;
  Child child(gate.read_end(), [&] { return import_batches(path, "child", -100000); });
  gate.release(1);
  EXPECT_EQ(import_batches(path, "parent", -1), "");
  EXPECT_EQ(child.finish(), "");

  const DbConnection db = open_plain(path);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM txn"), 2 * 3 * kImportsEach);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM txn WHERE payee LIKE 'child %'"), 3 * kImportsEach);
}

// A key store that always holds one key, as the keychain does once the first start stored it.
class FixedKeyStore final : public DbKeyStore {
 public:
  explicit FixedKeyStore(std::string key) : key_(std::move(key)) {}
  std::expected<std::optional<std::string>, std::string> get() override { return key_; }
  std::expected<void, std::string> set(std::string_view) override {
    return std::unexpected(std::string("the key is already stored"));
  }

 private:
  std::string key_;
};

TEST(TwoProcesses, SimultaneousOpensOfANewFileBothSucceed) {
  const std::string key(64, 'a');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TestFolder folder;
    const fs::path path = folder / "vantry.db";
    const auto open_it = [&]() -> std::string {
      FixedKeyStore store(key);
      auto conn = open_encrypted(path, store);
      return conn ? "" : conn.error();
    };
    Gate gate;
    Child first(gate.read_end(), open_it);
    Child second(gate.read_end(), open_it);
    gate.release(2);
    EXPECT_EQ(first.finish(), "");
    EXPECT_EQ(second.finish(), "");

    // A step run twice would have failed one of them ("table account already exists").
    FixedKeyStore store(key);
    auto third = open_encrypted(path, store);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(scalar(*third, "PRAGMA user_version"), migrations::kLatestVersion);
    EXPECT_EQ(scalar(*third,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name "
                     "NOT LIKE 'sqlite_%'"),
              30);
    EXPECT_EQ(scalar(*third, "SELECT count(*) FROM sync_state"), 1);
  }
}

}  // namespace
}  // namespace fin_db
