#pragma once

// Opening "vantry.db": the key comes from the keychain (made on first start), a database that an
// earlier version left unencrypted is encrypted in place first, and the connection is prepared
// the way every store module expects (foreign keys, write-ahead log, busy timeout, migrations).
//
// The key is a secret: it never reaches a log line or an error text, and the copies this code
// makes of it (and of the SQL texts that carry it) are wiped when the open ends.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fin_db/connection.h"
#include "fin_db/error.h"

namespace fin_db {

// Where the database key lives. The program hands in its keychain entry; tests hand in a fake.
class DbKeyStore {
 public:
  virtual ~DbKeyStore() = default;
  // The stored key, none when there is none, or the store's error text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> get() = 0;
  // Stores the key; the store's error text on failure.
  [[nodiscard]] virtual std::expected<void, std::string> set(std::string_view key) = 0;

  // Whatever the store holds while its key is read or made (a lock shared with other
  // processes whose stores use the same entry), released when it goes; by default nothing.
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  [[nodiscard]] virtual std::unique_ptr<Hold> hold() { return nullptr; }

  // Called once, from another thread, when an open has waited kOpenLockNoticeDelay for the open
  // lock another process holds; the open goes on waiting. By default nothing is said.
  virtual void waiting_for_open_lock() {}
};

inline constexpr std::chrono::milliseconds kOpenLockNoticeDelay{3000};

// A key and whether it was made just now (false: it came from the store).
struct DbKey {
  std::string key;
  bool created = false;
};

inline constexpr std::string_view kMissingKeyMessage =
    "The encryption key for your data is missing from the system keychain, so the existing "
    "database cannot be opened. Restore the key or move the file aside to start fresh.";

inline constexpr std::string_view kWrongKeyMessage = "wrong key or not a Vantry database";

// Appended to the database's file name for the lock file that serialises opens across processes
// ("vantry.db.open-lock").
inline constexpr std::string_view kOpenLockSuffix = ".open-lock";

// The open, migrated connection of the database at `path`, or the text of what went wrong.
// An existing encrypted file is never met with a new key: without a stored key it is refused
// with kMissingKeyMessage and nothing is written anywhere. The whole open, from the key lookup
// until the file is migrated, runs under an exclusive lock on the file named by kOpenLockSuffix,
// so a second process opening the same database at once waits, then finds the key and the
// finished file.
[[nodiscard]] std::expected<DbConnection, std::string> open_encrypted(
    const std::filesystem::path& path, DbKeyStore& store);

// The stored key, or a new one that is used only once the store has accepted it.
[[nodiscard]] std::expected<DbKey, std::string> get_or_create_key(DbKeyStore& store);

// 32 bytes of the system's secure random source as 64 lower-case hex digits.
[[nodiscard]] std::expected<std::string, std::string> new_key_hex();

// True when the file starts with the 16 bytes of an unencrypted SQLite header. A file that
// cannot be read, or is shorter than the header (an empty file too), is not plain.
[[nodiscard]] bool is_plaintext_sqlite(const std::filesystem::path& path);

// Encrypts an unencrypted database in place with `key`, keeping its schema version. The plain
// file is replaced only by the final rename: until then it stays whole.
[[nodiscard]] std::expected<void, DbError> encrypt_plaintext_file(const std::filesystem::path& path,
                                                                  std::string_view key);

// Opens (creating when missing) the encrypted database with `key` as its passphrase and
// prepares the connection. A wrong key or a file that is no database gives
// DbError::invalid(kWrongKeyMessage).
[[nodiscard]] std::expected<DbConnection, DbError> open_with_key(const std::filesystem::path& path,
                                                                 std::string_view key);

// Foreign keys on, write-ahead log when the file allows it, a busy timeout of 5 seconds, then
// the migrations. On error the connection is closed and the error returned.
[[nodiscard]] std::expected<DbConnection, DbError> prepare_connection(DbConnection conn);

// Overwrites the text's bytes with zeros and empties it, in a way the compiler cannot drop.
void wipe_secret(std::string& text) noexcept;

}  // namespace fin_db
