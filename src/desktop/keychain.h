#pragma once

// The operating system's keychain: secrets stored per entry, each entry addressed by a service
// and an account. On Linux this is the Secret Service (GNOME Keyring, KWallet) of the session.
//
// Keychain is the platform layer; SecretServiceKeychain is the real one and MemoryKeychain the
// test double. The functions below the classes are what the rest of the program calls.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantry_desktop_lib {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The entry's secret; none when there is no such entry; any other failure as its text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read(
      std::string_view service, std::string_view account) = 0;
  // Creates or replaces the entry.
  [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view service,
                                                               std::string_view account,
                                                               std::string_view value) = 0;
  // Removes the entry; an entry that does not exist counts as removed.
  [[nodiscard]] virtual std::expected<void, std::string> erase(std::string_view service,
                                                               std::string_view account) = 0;
};

// The Secret Service over the session bus, through libsecret. Entries carry the attributes
// "service" and "account" and live in the default collection.
class SecretServiceKeychain final : public Keychain {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] std::expected<void, std::string> write(std::string_view service,
                                                       std::string_view account,
                                                       std::string_view value) override;
  [[nodiscard]] std::expected<void, std::string> erase(std::string_view service,
                                                       std::string_view account) override;
};

// Runs `call`. When it has not returned after `delay`, `notice` runs once, on another thread,
// while the call goes on; the call is never cut short. Returns once both have finished.
void run_with_wait_notice(std::chrono::milliseconds delay, const std::function<void()>& notice,
                          const std::function<void()>& call);

// A keychain call can wait without end and without a sign: a locked keyring asks for its
// password in a dialog, which on a machine without a desktop session nobody sees. This keychain
// passes every call on to `inner` and says, through `notice`, when one has not answered within
// `delay`.
class WaitNoticeKeychain final : public Keychain {
 public:
  WaitNoticeKeychain(Keychain& inner, std::chrono::milliseconds delay, std::function<void()> notice)
      : inner_(inner), delay_(delay), notice_(std::move(notice)) {}

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] std::expected<void, std::string> write(std::string_view service,
                                                       std::string_view account,
                                                       std::string_view value) override;
  [[nodiscard]] std::expected<void, std::string> erase(std::string_view service,
                                                       std::string_view account) override;

 private:
  Keychain& inner_;
  std::chrono::milliseconds delay_;
  std::function<void()> notice_;
};

inline constexpr std::chrono::milliseconds kKeychainNoticeDelay{3000};
inline constexpr std::string_view kKeychainWaitMessage =
    "Waiting for the system keychain to be unlocked (Vantry keeps the key to its data there); "
    "it goes on by itself once the keychain answers.";

// One line of kKeychainWaitMessage on standard error and a warning record in the log.
void report_keychain_wait();

// The keychain the program uses: the Secret Service, with report_keychain_wait for a call that
// has not answered after kKeychainNoticeDelay.
[[nodiscard]] Keychain& system_keychain();

// Where the one lock of the program's keychain entries lives: "vantry-keychain.lock" in the
// user's runtime folder (XDG_RUNTIME_DIR) when it is set, else "keychain.lock" in the config
// folder ("$XDG_CONFIG_HOME/vantry", "~/.config/vantry"). Never in a data folder: one entry
// serves every data folder. Empty when neither is known.
[[nodiscard]] std::filesystem::path keychain_lock_path();

// Held while a key entry is read or made, across processes (an advisory lock on that file),
// so that first starts at once on different data folders all end with the one key the
// keychain holds. A wait of more than kKeychainNoticeDelay for another process is reported
// through report_keychain_wait. A lock file that cannot be made leaves the caller unguarded
// rather than stopping the start.
class KeychainLock {
 public:
  KeychainLock();
  KeychainLock(const KeychainLock&) = delete;
  KeychainLock& operator=(const KeychainLock&) = delete;
  ~KeychainLock();

 private:
  int fd_ = -1;
};

// A keychain in memory for tests. `fail`, when set, is asked before each operation ("read",
// "write" or "erase") with the account; a text it returns fails that operation.
class MemoryKeychain final : public Keychain {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::function<std::optional<std::string>(std::string_view operation, std::string_view account)>
      fail;
  // Writes succeed without storing anything, like a keychain that loses them.
  bool drop_writes = false;
  int writes = 0;

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] std::expected<void, std::string> write(std::string_view service,
                                                       std::string_view account,
                                                       std::string_view value) override;
  [[nodiscard]] std::expected<void, std::string> erase(std::string_view service,
                                                       std::string_view account) override;
};

// The account of the copy kept while an entry is being written again; "database-key.resaving"
// for the database key.
inline constexpr std::string_view kResavingSuffix = ".resaving";

[[nodiscard]] std::expected<std::optional<std::string>, std::string> keychain_get(
    Keychain& keychain, std::string_view service, std::string_view account);
[[nodiscard]] std::expected<void, std::string> keychain_set(Keychain& keychain,
                                                            std::string_view service,
                                                            std::string_view account,
                                                            std::string_view value);
// Succeeds when the entry was deleted or did not exist.
[[nodiscard]] std::expected<void, std::string> keychain_delete(Keychain& keychain,
                                                               std::string_view service,
                                                               std::string_view account);

// keychain_get, recovering from a re-save that was cut short: with no entry under `account` but
// one under the account followed by ".resaving", that value is written back under `account`
// and returned; the ".resaving" copy is deleted once the entry reads back byte for byte.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> keychain_get_with_resave(
    Keychain& keychain, std::string_view service, std::string_view account);

}  // namespace vantry_desktop_lib
