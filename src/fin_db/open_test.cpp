#include "fin_db/open.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fin_core/test_folder.h"
#include "fin_db/migrations.h"

namespace fin_db {
namespace {

namespace fs = std::filesystem;
using fin_core::testing::read_file;
using fin_core::testing::TestFolder;
using fin_core::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// The keychain as the open sees it, with failures to order.
class FakeKeyStore : public DbKeyStore {
 public:
  std::optional<std::string> key;
  std::optional<std::string> get_error;
  std::optional<std::string> set_error;
  int gets = 0;
  int sets = 0;

  std::expected<std::optional<std::string>, std::string> get() override {
    ++gets;
    if (get_error) return std::unexpected(*get_error);
    return key;
  }
  std::expected<void, std::string> set(std::string_view k) override {
    ++sets;
    if (set_error) return std::unexpected(*set_error);
    key = std::string(k);
    return {};
  }
};

constexpr int kPlainFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

std::int64_t read_int(const DbConnection& conn, std::string_view sql) {
  auto value = conn.query_row(sql, {}, [](const Row& r) { return r.int64(0); });
  EXPECT_TRUE(value.has_value()) << sql << ": " << (value ? "" : value.error().text());
  return value.value_or(-1);
}

bool is_lower_hex_key(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An unencrypted database at `version` of the schema with two accounts and three lines.
void add_plain_books(const DbConnection& conn, int version) {
  for (int step = 0; step < version; ++step) {
    ASSERT_TRUE(conn.execute_batch(migrations::MIGRATIONS[static_cast<std::size_t>(step)]))
        << "step " << step + 1;
  }
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO account(id, name, kind) VALUES (1, 'Checking', 'checking'), "
      "(2, 'Card', 'credit');"
      "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, payee)"
      " VALUES (1, '2024-03-01', '2024-W09', '2024-03', '2024-Q1', '2024', -1250, 'Grocer'),"
      " (1, '2024-03-04', '2024-W10', '2024-03', '2024-Q1', '2024', 250000, 'Payroll'),"
      " (2, '2024-03-02', '2024-W09', '2024-03', '2024-Q1', '2024', -4599, 'Café');"));
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = " + std::to_string(version)));
}

void make_plain_db(const fs::path& path, int version) {
  auto conn = DbConnection::open(path.string(), kPlainFlags);
  ASSERT_TRUE(conn) << conn.error().text();
  add_plain_books(*conn, version);
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    root_ = folder_.path();
    db_ = root_ / "vantry.db";
  }

  TestFolder folder_;
  fs::path root_;
  fs::path db_;
};

TEST_F(OpenTest, FirstStartMakesAndStoresKeyAndCreatesEncryptedMigratedFile) {
  FakeKeyStore store;
  {
    auto conn = open_encrypted(db_, store);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(read_int(*conn, "PRAGMA user_version"), 39);
    EXPECT_EQ(read_int(*conn, "PRAGMA foreign_keys"), 1);
    auto mode = conn->query_row("PRAGMA journal_mode", {}, [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, "wal");
  }
  ASSERT_TRUE(store.key.has_value());
  EXPECT_TRUE(is_lower_hex_key(*store.key)) << *store.key;
  EXPECT_EQ(store.sets, 1);
  EXPECT_FALSE(is_plaintext_sqlite(db_));
  EXPECT_NE(read_file(db_).substr(0, 16), std::string("SQLite format 3\0", 16));

  // The next start finds the key and opens the same books.
  auto again = open_encrypted(db_, store);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(store.sets, 1);
}

TEST_F(OpenTest, AnApplyingFlagLeftCommittedIsClearedAtOpen) {
  FakeKeyStore store;
  {
    auto conn = open_encrypted(db_, store);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->execute("UPDATE sync_state SET on_ = 1, applying = 1"));
  }
  auto again = open_encrypted(db_, store);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_int(*again, "SELECT on_ * 10 + applying FROM sync_state"), 10);
}

// Whether another open of the lock file could take the lock now. Locks taken through two open
// files conflict within one process just as they do between two.
bool open_lock_is_free(const fs::path& db) {
  const std::string lock = db.string() + std::string(kOpenLockSuffix);
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Notes at every call whether the open's lock could be taken by someone else.
class LockWatchingKeyStore final : public FakeKeyStore {
 public:
  explicit LockWatchingKeyStore(fs::path db) : db_(std::move(db)) {}
  std::vector<bool> free_at_call;

  std::expected<std::optional<std::string>, std::string> get() override {
    free_at_call.push_back(open_lock_is_free(db_));
    return FakeKeyStore::get();
  }
  std::expected<void, std::string> set(std::string_view k) override {
    free_at_call.push_back(open_lock_is_free(db_));
    return FakeKeyStore::set(k);
  }

 private:
  fs::path db_;
};

// A second process that starts while the first looks up, makes or stores the key must wait for
// it, or both would store a key of their own.
TEST_F(OpenTest, EveryOpenHoldsItsLockWhileTheKeyIsLookedUpAndStored) {
  LockWatchingKeyStore store(db_);
  ASSERT_TRUE(open_encrypted(db_, store));  // first start: get, then set
  ASSERT_TRUE(open_encrypted(db_, store));  // an existing file: get, get
  store.key.reset();
  EXPECT_EQ(open_encrypted(db_, store).error(), kMissingKeyMessage);  // get
  EXPECT_EQ(store.free_at_call, std::vector<bool>(5, false));
  EXPECT_TRUE(open_lock_is_free(db_));
  EXPECT_TRUE(fs::exists(db_.string() + ".open-lock"));
}

// An open that waits for another process's open lock says so once it has waited a while, and
// goes on once the lock is free; an open that finds the lock free says nothing.
TEST_F(OpenTest, AWaitForAnotherOpenIsSaidAndThenEnds) {
  struct NoticingStore final : FakeKeyStore {
    std::atomic<int> notices{0};
    void waiting_for_open_lock() override { ++notices; }
  } store;
  const int held =
      ::open((db_.string() + ".open-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto waiting = std::async(std::launch::async, [&] { return open_encrypted(db_, store); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store.notices == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(store.notices, 1);
  EXPECT_EQ(store.gets, 0);  // still waiting: the keychain is not asked yet
  ::close(held);
  const auto opened = waiting.get();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(store.notices, 1);

  ASSERT_TRUE(open_encrypted(db_, store).has_value());
  EXPECT_EQ(store.notices, 1);
}

// The probe waits out the busy timeout like every statement, and a file still locked after it is
// the store's error: "wrong key" could make the user move good books aside.
TEST_F(OpenTest, AFileLockedPastTheTimeoutIsNotAWrongKey) {
  const std::string key(64, 'b');
  auto holder = open_with_key(db_, key);
  ASSERT_TRUE(holder) << holder.error().text();
  ASSERT_TRUE(
      holder->execute_batch("PRAGMA locking_mode = EXCLUSIVE; "
                            "INSERT INTO setting(key, value) VALUES ('held', '1')"));
  auto second = open_with_key(db_, key);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "database error: database is locked");
}

TEST_F(OpenTest, StoredKeyIsUsedForANewFile) {
  FakeKeyStore store;
  store.key = std::string(64, 'a');
  ASSERT_TRUE(open_encrypted(db_, store));
  EXPECT_EQ(store.sets, 0);
  EXPECT_EQ(store.key, std::string(64, 'a'));
  EXPECT_TRUE(open_with_key(db_, std::string(64, 'a')));
}

TEST_F(OpenTest, ExistingEncryptedFileRefusesMissingOrWrongKey) {
  const std::string key(64, 'c');
  ASSERT_TRUE(open_with_key(db_, key));
  const std::string before = read_file(db_);

  FakeKeyStore none;
  auto missing = open_encrypted(db_, none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kMissingKeyMessage);
  EXPECT_EQ(missing.error().size(), 167u);
  EXPECT_EQ(none.sets, 0);
  EXPECT_FALSE(none.key.has_value());

  FakeKeyStore wrong;
  wrong.key = std::string(64, 'd');
  auto refused = open_encrypted(db_, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid: wrong key or not a Vantry database");

  EXPECT_EQ(read_file(db_), before);
  EXPECT_TRUE(open_with_key(db_, key));
}

// Failures before any key is used: the store's texts pass up unchanged, and nothing is written.
TEST_F(OpenTest, RefusalsBeforeKeyingLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    bool zero_byte_file;
    std::optional<std::string> get_error;
    std::optional<std::string> set_error;
    std::string expected;
    int expected_sets;
  };
  const std::vector<Case> cases = {
      {"zero-byte file counts as encrypted", true, {}, {}, std::string(kMissingKeyMessage), 0},
      {"keychain read fails on an existing file",
       true,
       "No such secret collection",
       {},
       "No such secret collection",
       0},
      {"keychain read fails on first start",
       false,
       "Cannot autolaunch D-Bus",
       {},
       "Cannot autolaunch D-Bus",
       0},
      {"keychain write fails on first start", false, {}, "Prompt dismissed", "Prompt dismissed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(db_, ignored);
    if (c.zero_byte_file) write_file(db_, "");
    FakeKeyStore store;
    store.get_error = c.get_error;
    store.set_error = c.set_error;

    auto opened = open_encrypted(db_, store);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.expected);
    EXPECT_EQ(store.sets, c.expected_sets);
    EXPECT_FALSE(store.key.has_value());
    EXPECT_EQ(fs::exists(db_), c.zero_byte_file);
    if (c.zero_byte_file) {
      EXPECT_EQ(fs::file_size(db_), 0u);
    }
  }
}

TEST_F(OpenTest, PathThatIsNotUtf8IsRefusedBeforeTheKeychainIsAsked) {
  const fs::path folder = root_ / "books-\xff";
  fs::create_directory(folder);
  FakeKeyStore store;
  auto opened = open_encrypted(folder / "vantry.db", store);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "invalid: the database path is not valid UTF-8");
  EXPECT_EQ(store.gets, 0);
  EXPECT_FALSE(fs::exists(folder / "vantry.db"));
}

// The plain books were left with their newest lines still in the write-ahead log, as a crash
// leaves them: the conversion keeps every row and the version, and leaves no side file behind.
TEST_F(OpenTest, PlainDatabaseIsConvertedWholeAndMigrated) {
  const fs::path source = root_ / "source";
  fs::create_directory(source);
  {
    auto conn = DbConnection::open((source / "vantry.db").string(), kPlainFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    add_plain_books(*conn, 12);
    // A copy taken while the connection is open holds the rows only in its -wal file.
    fs::copy_file(source / "vantry.db", db_);
    fs::copy_file(source / "vantry.db-wal", root_ / "vantry.db-wal");
  }
  ASSERT_GT(fs::file_size(root_ / "vantry.db-wal"), 0u);
  ASSERT_TRUE(is_plaintext_sqlite(db_));
  // An earlier attempt that stopped part way left its temporary file; it is cleared first.
  write_file(root_ / "vantry.db.enc-tmp", "left by an interrupted conversion");

  FakeKeyStore store;
  auto conn = open_encrypted(db_, store);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(store.key.has_value());
  EXPECT_TRUE(is_lower_hex_key(*store.key));
  EXPECT_EQ(store.sets, 1);
  EXPECT_EQ(read_int(*conn, "PRAGMA user_version"), 39);
  EXPECT_EQ(read_int(*conn, "SELECT count(*) FROM account"), 2);
  EXPECT_EQ(read_int(*conn, "SELECT count(*) FROM txn"), 3);
  EXPECT_EQ(read_int(*conn, "SELECT sum(cents) FROM txn"), -1250 + 250000 - 4599);
  // Step 12 ran on the plain file; the upgrade went on from there, not from 0.
  EXPECT_EQ(read_int(*conn, "SELECT count(*) FROM import_span"), 0);
  EXPECT_FALSE(is_plaintext_sqlite(db_));
  EXPECT_FALSE(fs::exists(root_ / "vantry.db.enc-tmp"));
}

TEST_F(OpenTest, QuoteInFolderAndKeySurvivesTheConversion) {
  const fs::path folder = root_ / "Pat's books";
  fs::create_directory(folder);
  const fs::path db = folder / "vantry.db";
  make_plain_db(db, 12);
  const std::string key = "it's a 'quoted' key";

  ASSERT_TRUE(encrypt_plaintext_file(db, key));
  EXPECT_FALSE(fs::exists(folder / "vantry.db.enc-tmp"));
  {
    // Before any migration the converted file carries the plain file's version.
    auto raw = DbConnection::open(db.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch("PRAGMA key = 'it''s a ''quoted'' key'"));
    EXPECT_EQ(read_int(*raw, "PRAGMA user_version"), 12);
    EXPECT_EQ(read_int(*raw, "SELECT count(*) FROM txn"), 3);
  }

  FakeKeyStore store;
  store.key = key;
  auto conn = open_encrypted(db, store);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(read_int(*conn, "PRAGMA user_version"), 39);
  EXPECT_EQ(store.sets, 0);
}

TEST_F(OpenTest, FailedConversionLeavesThePlainFileWhole) {
  make_plain_db(db_, 12);
  const std::string before = read_file(db_);
  // A directory in the temporary file's place cannot be removed or attached.
  fs::create_directories(root_ / "vantry.db.enc-tmp" / "in-the-way");

  FakeKeyStore store;
  auto opened = open_encrypted(db_, store);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), HasSubstr("database error: "));
  ASSERT_TRUE(store.key.has_value());
  EXPECT_THAT(opened.error(), Not(HasSubstr(*store.key)));
  EXPECT_EQ(read_file(db_), before);
  EXPECT_TRUE(is_plaintext_sqlite(db_));
}

// The engine quotes the text it stopped at when a statement does not parse; for the keying
// statement that text would be part of the key.
TEST_F(OpenTest, KeyThatBreaksTheStatementStaysOutOfTheError) {
  const std::string key("part-one\0part-two", 17);
  auto opened = open_with_key(db_, key);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().text(), HasSubstr("database error: "));
  EXPECT_THAT(opened.error().text(), Not(HasSubstr("part-")));
}

TEST_F(OpenTest, PlainHeaderNeedsAllSixteenBytes) {
  const std::string header("SQLite format 3\0", 16);
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    bool expected;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, false},
      {"empty file", "", false},
      {"header without its zero byte", header.substr(0, 15), false},
      {"header only", header, true},
      {"header and pages", header + std::string(4080, 'x'), true},
      {"last byte differs", std::string("SQLite format 3x") + "rest", false},
      {"lower case", std::string("sqlite format 3\0", 16), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / "probe.db";
    std::error_code ignored;
    fs::remove(path, ignored);
    if (c.bytes) write_file(path, *c.bytes);
    EXPECT_EQ(is_plaintext_sqlite(path), c.expected);
  }
  EXPECT_FALSE(is_plaintext_sqlite(root_));
}

TEST(NewKeyHex, GivesFreshLowerCaseHexKeys) {
  auto first = new_key_hex();
  auto second = new_key_hex();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(is_lower_hex_key(*first)) << *first;
  EXPECT_TRUE(is_lower_hex_key(*second)) << *second;
  EXPECT_NE(*first, *second);
}

// An in-memory database cannot take a write-ahead log: the preparation still succeeds.
TEST(PrepareConnection, SetsOptionsAndMigratesWhereWalIsImpossible) {
  auto conn = DbConnection::open_in_memory();
  ASSERT_TRUE(conn);
  auto prepared = prepare_connection(std::move(*conn));
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(read_int(*prepared, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(read_int(*prepared, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(read_int(*prepared, "PRAGMA user_version"), 39);
  auto mode =
      prepared->query_row("PRAGMA journal_mode", {}, [](const Row& r) { return r.text(0); });
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "memory");
}

TEST(PrepareConnection, ClosesTheConnectionWhenMigrationFails) {
  auto conn = DbConnection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = 40"));
  auto prepared = prepare_connection(std::move(*conn));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().kind, DbError::Kind::Invalid);
}

TEST(WipeSecret, ClearsTheText) {
  std::string secret(80, 'k');
  wipe_secret(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace fin_db
