#include "fin_db/open.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "fin_core/hex.h"
#include "fin_core/text.h"
#include "fin_db/migrations.h"
#include "fin_db/outbox.h"
#include "fin_db/try.h"
#include "fin_log/log.h"

namespace fin_db {
namespace fs = std::filesystem;

namespace {

// The caller serialises all use of the connection, so the engine's own mutex is left out.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kLogTarget = "fin_db";

// "SQLite format 3" and its terminating zero byte.
constexpr std::array<char, 16> kPlainHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                               'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

constexpr std::string_view kNoCipherMessage =
    "the database engine in use cannot encrypt (it gives no cipher_version), so the database "
    "was not opened";

// Wipes a secret text when the scope that holds it ends, on every path out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_secret(text_); }

 private:
  std::string& text_;
};

// An exclusive advisory lock on the file beside the database, held by every open from before the
// database is looked at until it is open and migrated. Without it two first starts at once (the
// window and vantry-cmd on an empty folder) both find no key and both store one, and the
// keychain can end up holding the key of the process that did not create the file; and an open
// that meets a file another process is still creating fails. A lock file that cannot be made
// leaves the open unguarded: the open itself then reports what is wrong with the folder.
class OpenLock {
 public:
  OpenLock(const std::string& db_path, DbKeyStore& store)
      : fd_(::open((db_path + std::string(kOpenLockSuffix)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                   0600)) {
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) {
      ::close(std::exchange(fd_, -1));
      return;
    }
    // Another process is opening the same books: a wait of more than a moment is said, so a
    // start that seems to hang explains itself.
    std::mutex mutex;
    std::condition_variable locked_cv;
    bool locked = false;
    std::thread notice([&] {
      std::unique_lock lock(mutex);
      if (!locked_cv.wait_for(lock, kOpenLockNoticeDelay, [&] { return locked; })) {
        lock.unlock();
        store.waiting_for_open_lock();
      }
    });
    int result = 0;
    while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    {
      const std::lock_guard lock(mutex);
      locked = true;
    }
    locked_cv.notify_one();
    notice.join();
    if (result != 0) ::close(std::exchange(fd_, -1));
  }
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;
  // Closing the descriptor releases the lock.
  ~OpenLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// The path as the engine takes it. A path that is not valid UTF-8 would be written differently
// in the conversion's SQL text than the file that is renamed, so it is refused.
std::expected<std::string, DbError> engine_path(const fs::path& path) {
  const std::string& native = path.native();
  if (!fin_core::text::is_valid_utf8(native)) {
    return std::unexpected(DbError::invalid("the database path is not valid UTF-8"));
  }
  return native;
}

// Appends `text` as an SQL string literal, single quotes doubled.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (const char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
}

// Room for `fixed` bytes plus every text quoted, reserved up front so that building a text that
// carries the key never reallocates and leaves an unwiped copy behind.
std::size_t quoted_room(std::size_t fixed, std::initializer_list<std::string_view> texts) {
  std::size_t room = fixed;
  for (const auto text : texts) room += 2 * text.size() + 2;
  return room;
}

// An engine message about a statement that carries the key can quote that statement (a syntax
// error names the token it stopped at). Such a message is replaced by the generic text of its
// code, so no part of the key reaches an error text.
DbError without_secret(DbError error, std::string_view key) {
  const bool quotes_sql = error.message.find("near \"") != std::string::npos ||
                          error.message.find("unrecognized token") != std::string::npos ||
                          (!key.empty() && error.message.find(key) != std::string::npos);
  if (quotes_sql) {
    wipe_secret(error.message);
    error.message = sqlite3_errstr(error.code);
  }
  return error;
}

// A plain SQLite loaded into the same process answers no cipher_version and takes "PRAGMA key"
// as a no-op: the books would then be written unencrypted. Checked before any key is given.
std::expected<void, DbError> require_cipher(const DbConnection& conn) {
  auto version = conn.query_optional("PRAGMA cipher_version", {},
                                     [](const Row& r) { return r.optional_text(0); });
  if (!version || !*version || !**version || (**version)->empty()) {
    return std::unexpected(DbError::invalid(std::string(kNoCipherMessage)));
  }
  return {};
}

std::expected<std::int64_t, DbError> read_int(const DbConnection& conn, std::string_view sql) {
  return conn.query_row(sql, {}, [](const Row& r) { return r.int64(0); });
}

// A partner's changes are written with the applying flag set inside their own transaction, so
// a committed flag is one a stop mid-apply of an earlier version left behind; while it stays,
// no local edit would reach the partner. Clearing it is never worth failing the open for.
void resume_capture(const DbConnection& conn) {
  const auto cleared = outbox::clear_stale_applying(conn);
  if (!cleared) {
    fin_log::warn(kLogTarget, fmt::format("could not resume household sync capture: {}",
                                          cleared.error().text()));
  } else if (*cleared) {
    fin_log::warn(kLogTarget,
                  "household sync capture was left paused by an interrupted apply; resumed");
  }
}

}  // namespace

void wipe_secret(std::string& text) noexcept {
  // Bytes past the size (from an earlier, longer value) are wiped too.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

std::expected<DbConnection, std::string> open_encrypted(const fs::path& path, DbKeyStore& store) {
  auto checked = engine_path(path);
  if (!checked) return std::unexpected(checked.error().text());
  const OpenLock lock(*checked, store);

  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  const bool plain = exists && is_plaintext_sqlite(path);

  // An existing encrypted file must never be met with a newly made key.
  if (exists && !plain) {
    auto stored = store.get();
    if (!stored) return std::unexpected(std::move(stored).error());
    if (!*stored) return std::unexpected(std::string(kMissingKeyMessage));
    wipe_secret(**stored);
  }

  auto key = get_or_create_key(store);
  if (!key) return std::unexpected(std::move(key).error());
  WipeOnExit wipe(key->key);

  if (plain) {
    if (auto converted = encrypt_plaintext_file(path, key->key); !converted) {
      return std::unexpected(converted.error().text());
    }
  }
  auto conn = open_with_key(path, key->key);
  if (!conn) return std::unexpected(conn.error().text());
  resume_capture(*conn);
  return std::move(*conn);
}

std::expected<DbKey, std::string> get_or_create_key(DbKeyStore& store) {
  const auto held = store.hold();
  auto stored = store.get();
  if (!stored) return std::unexpected(std::move(stored).error());
  if (*stored) return DbKey{std::move(**stored), false};

  auto made = new_key_hex();
  if (!made) return std::unexpected(std::move(made).error());
  if (auto saved = store.set(*made); !saved) {
    wipe_secret(*made);
    return std::unexpected(std::move(saved).error());
  }
  return DbKey{std::move(*made), true};
}

std::expected<std::string, std::string> new_key_hex() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      explicit_bzero(bytes.data(), bytes.size());
      return std::unexpected(fmt::format("could not read the system's secure random source: {}",
                                         std::error_code(code, std::system_category()).message()));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string key;
  key.reserve(2 * bytes.size());
  fin_app::push_hex(bytes, key);
  explicit_bzero(bytes.data(), bytes.size());
  return key;
}

bool is_plaintext_sqlite(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::array<char, kPlainHeader.size()> head{};
  file.read(head.data(), head.size());
  if (file.gcount() != static_cast<std::streamsize>(head.size())) return false;
  return head == kPlainHeader;
}

std::expected<void, DbError> encrypt_plaintext_file(const fs::path& path, std::string_view key) {
  FIN_ASSIGN_OR_RETURN(const std::string db_path, engine_path(path));
  // SQLite names its side files by appending to the database's name; the temporary copy follows
  // the same pattern, so for "vantry.db" the three are vantry.db.enc-tmp, -wal and -shm.
  const std::string tmp_path = db_path + ".enc-tmp";
  std::error_code ignored;
  fs::remove(tmp_path, ignored);

  {
    FIN_ASSIGN_OR_RETURN(DbConnection conn, DbConnection::open(db_path, kOpenFlags));
    FIN_TRY(require_cipher(conn));
    // Folds a write-ahead log left by an earlier run into the file before it is copied.
    (void)conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    FIN_ASSIGN_OR_RETURN(const std::int64_t version, read_int(conn, "PRAGMA user_version"));

    const std::string version_text = std::to_string(version);
    std::string batch;
    batch.reserve(quoted_room(128 + version_text.size(), {tmp_path, key}));
    batch += "ATTACH DATABASE ";
    append_quoted(batch, tmp_path);
    batch += " AS enc KEY ";
    append_quoted(batch, key);
    batch += ";\nSELECT sqlcipher_export('enc');\nPRAGMA enc.user_version = ";
    batch += version_text;
    batch += ";\nDETACH DATABASE enc;";
    auto exported = conn.execute_batch(batch);
    wipe_secret(batch);
    if (!exported) {
      DbError error = without_secret(std::move(exported).error(), key);
      conn.close();
      fs::remove(tmp_path, ignored);
      return std::unexpected(std::move(error));
    }
  }

  // The plain file's side files must not survive next to the encrypted file that replaces it.
  fs::remove(db_path + "-wal", ignored);
  fs::remove(db_path + "-shm", ignored);
  std::error_code renamed;
  fs::rename(tmp_path, db_path, renamed);
  if (renamed) return std::unexpected(DbError::invalid(renamed.message()));
  return {};
}

std::expected<DbConnection, DbError> open_with_key(const fs::path& path, std::string_view key) {
  FIN_ASSIGN_OR_RETURN(const std::string db_path, engine_path(path));
  FIN_ASSIGN_OR_RETURN(DbConnection conn, DbConnection::open(db_path, kOpenFlags));
  FIN_TRY(require_cipher(conn));
  // Set before the probe, which may meet a file that another process is writing.
  if (sqlite3_busy_timeout(conn.handle(), kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }

  std::string pragma;
  pragma.reserve(quoted_room(16, {key}));
  pragma += "PRAGMA key = ";
  append_quoted(pragma, key);
  auto keyed = conn.execute_batch(pragma);
  wipe_secret(pragma);
  if (!keyed) return std::unexpected(without_secret(std::move(keyed).error(), key));
  // Keying resets the engine's own logging; without this a wrong key also prints to stderr.
  (void)conn.execute_batch("PRAGMA cipher_log_level = NONE");

  if (auto probed = read_int(conn, "SELECT count(*) FROM sqlite_master"); !probed) {
    // A file that another process kept locked past the busy timeout is no sign of a wrong key;
    // saying so could make the user move good books aside.
    const int primary = probed.error().code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return std::unexpected(probed.error());
    return std::unexpected(DbError::invalid(std::string(kWrongKeyMessage)));
  }
  return prepare_connection(std::move(conn));
}

std::expected<DbConnection, DbError> prepare_connection(DbConnection conn) {
  auto fail = [&conn](DbError error) -> std::expected<DbConnection, DbError> {
    conn.close();
    return std::unexpected(std::move(error));
  };
  if (auto on = conn.execute_batch("PRAGMA foreign_keys = ON"); !on) return fail(on.error());
  // A file system that cannot hold a write-ahead log keeps the previous journal mode.
  (void)conn.execute_batch("PRAGMA journal_mode = WAL");
  // The engine's 2 MB of pages is less than one busy month of a large ledger, and a page that
  // falls out is read and decrypted again on the next call; 64 MB holds the pages a page call
  // reads. Set after the key: keying resets it.
  (void)conn.execute_batch("PRAGMA cache_size = -65536");
  if (sqlite3_busy_timeout(conn.handle(), kBusyTimeoutMs) != SQLITE_OK) {
    return fail(conn.last_error());
  }
  if (auto migrated = migrations::migrate(conn); !migrated) return fail(migrated.error());
  if (auto clock = migrations::add_edit_clock(conn); !clock) return fail(clock.error());
  return conn;
}

}  // namespace fin_db
