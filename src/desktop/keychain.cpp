/*
 * Keeps text secrets in the desktop's Secret Service through libsecret, each entry found by a
 * service and an account name. system_keychain puts WaitNoticeKeychain around
 * SecretServiceKeychain, so a call that blocks for long, on an unlock prompt for example, tells
 * the user why. The keychain calls take no lock themselves: a caller whose read and write must
 * count as one step holds a KeychainLock around both. MemoryKeychain offers the same operations on
 * a map, with failures that can be set.
 */
#include "desktop/keychain.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_db/open.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

// Entries are found by their two attributes alone, whatever schema name wrote them.
const SecretSchema* entry_schema() {
  // Built once and kept for the life of the process. The attribute list is variadic and needs its
  // closing nullptr, as do the libsecret calls below.
  static const SecretSchema* const schema = secret_schema_new(
      "org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
      SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// The Secret Service speaks UTF-8 strings ended by a zero byte.
bool usable_text(std::string_view text) {
  // A zero byte inside the text would cut it short without an error: "ab", NUL, "cd" would be
  // stored as "ab".
  return text.find('\0') == std::string_view::npos && fin_core::text::is_valid_utf8(text);
}

std::unexpected<std::string> unusable() {
  return std::unexpected(std::string("the keychain takes only UTF-8 text without NUL characters"));
}

// Takes ownership of the error: the message is copied before g_clear_error frees it, and the
// caller must not use its own pointer afterwards.
std::unexpected<std::string> take_error(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown keychain error";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretServiceKeychain::read(
    std::string_view service, std::string_view account) {
  if (!usable_text(service) || !usable_text(account)) return unusable();
  // A string_view need not end in a zero byte, so c_str needs these copies.
  const std::string service_z(service);
  const std::string account_z(account);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(entry_schema(), nullptr, &error, "service", service_z.c_str(),
                                  "account", account_z.c_str(), nullptr);
  // A null secret means either a failure or a missing entry, and only the error tells them apart,
  // so it is tested first.
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return take_error(error);
  }
  if (secret == nullptr) return std::optional<std::string>();
  // This copy passes to the caller, who has to wipe it.
  std::optional<std::string> value(secret);
  secret_password_free(secret);  // wipes the library's copy
  return value;
}

std::expected<void, std::string> SecretServiceKeychain::write(std::string_view service,
                                                              std::string_view account,
                                                              std::string_view value) {
  if (!usable_text(service) || !usable_text(account) || !usable_text(value)) return unusable();
  const std::string service_z(service);
  const std::string account_z(account);
  // Not const, so that this copy of the secret can be overwritten after the call. That happens
  // before the error tests, so it covers each way out below.
  std::string value_z(value);
  const std::string label = fmt::format("{} ({})", account, service);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value_z.c_str(), nullptr, &error,
      "service", service_z.c_str(), "account", account_z.c_str(), nullptr);
  fin_db::wipe_secret(value_z);
  if (error != nullptr) return take_error(error);
  if (!stored) return std::unexpected(std::string("the keychain did not store the entry"));
  return {};
}

std::expected<void, std::string> SecretServiceKeychain::erase(std::string_view service,
                                                              std::string_view account) {
  if (!usable_text(service) || !usable_text(account)) return unusable();
  const std::string service_z(service);
  const std::string account_z(account);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  (void)secret_password_clear_sync(entry_schema(), nullptr, &error, "service", service_z.c_str(),
                                   "account", account_z.c_str(), nullptr);
  if (error != nullptr) return take_error(error);
  return {};
}

// Runs the call on the calling thread while a second thread waits for the delay. With a delay of 3
// seconds, a call that takes 1 gives no notice, and one that takes 5 gives a single notice after
// 3. The notice runs on the second thread, and the function does not return before it has
// finished.
void run_with_wait_notice(std::chrono::milliseconds delay, const std::function<void()>& notice,
                          const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  std::thread watcher([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a call that was over before the wait began, as well as spurious
    // wake-ups.
    if (answered_cv.wait_for(lock, delay, [&] { return answered; })) return;
    // Released first, so that a slow notice does not keep the finishing side from setting the
    // flag.
    lock.unlock();
    notice();
  });
  // Joined on every way out, so the watcher never outlives what it refers to.
  struct Finish {
    std::mutex& mutex;
    std::condition_variable& answered_cv;
    bool& answered;
    std::thread& watcher;
    // This also runs when the call throws. Without the join, destroying a running std::thread
    // would end the program.
    ~Finish() {
      {
        // Set under the mutex; otherwise the signal could fall between the watcher's look at the
        // flag and its sleep, and the join would last the whole delay.
        const std::lock_guard lock(mutex);
        answered = true;
      }
      answered_cv.notify_one();
      watcher.join();
    }
  } finish{mutex, answered_cv, answered, watcher};
  call();
}

std::expected<std::optional<std::string>, std::string> WaitNoticeKeychain::read(
    std::string_view service, std::string_view account) {
  std::expected<std::optional<std::string>, std::string> result;
  // The call runs on this same thread, so writing the result through the reference needs no lock.
  run_with_wait_notice(delay_, notice_, [&] { result = inner_.read(service, account); });
  return result;
}

std::expected<void, std::string> WaitNoticeKeychain::write(std::string_view service,
                                                           std::string_view account,
                                                           std::string_view value) {
  std::expected<void, std::string> result;
  run_with_wait_notice(delay_, notice_, [&] { result = inner_.write(service, account, value); });
  return result;
}

std::expected<void, std::string> WaitNoticeKeychain::erase(std::string_view service,
                                                           std::string_view account) {
  std::expected<void, std::string> result;
  run_with_wait_notice(delay_, notice_, [&] { result = inner_.erase(service, account); });
  return result;
}

void report_keychain_wait() {
  fmt::print(stderr, "{}\n", kKeychainWaitMessage);
  std::fflush(stderr);
  fin_log::warn("keychain", kKeychainWaitMessage);
}

// The processes that are to exclude one another must arrive at the same path.
// XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/vantry-keychain.lock; with just HOME=/home/u
// it is /home/u/.config/vantry/keychain.lock. A relative value counts as unset, and with none of
// the three the path is empty.
std::filesystem::path keychain_lock_path() {
  namespace fs = std::filesystem;
  const auto absolute_env = [](const char* name) -> std::optional<fs::path> {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
  };
  if (const auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
    return *runtime / "vantry-keychain.lock";
  }
  fs::path config;
  if (const auto xdg = absolute_env("XDG_CONFIG_HOME")) {
    config = *xdg;
  } else if (const auto home = absolute_env("HOME")) {
    config = *home / ".config";
  } else {
    return {};
  }
  const fs::path folder = config / "vantry";
  std::error_code ignored;
  // True only when the folder was made just now, so the permissions of an existing one stay as
  // they are. A failure here surfaces as a failed open in KeychainLock.
  if (fs::create_directories(folder, ignored)) {
    fs::permissions(folder, fs::perms::owner_all, ignored);
  }
  return folder / "keychain.lock";
}

// flock belongs to the open file description, and each KeychainLock opens its own. Two threads of
// one process therefore exclude each other just as two processes do, but a thread that takes a
// second lock while it holds the first waits for itself. The lock is best effort: with no path or
// a failed open, the caller goes on without it and is not told.
KeychainLock::KeychainLock() {
  const std::filesystem::path path = keychain_lock_path();
  if (path.empty()) return;
  // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
  // after this process closed its own. O_NOFOLLOW refuses a symbolic link in the file's place.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  // Tried without blocking first, so that a free lock costs no watcher thread.
  int locked = ::flock(fd_, LOCK_EX | LOCK_NB);
  if (locked != 0 && errno == EWOULDBLOCK) {
    run_with_wait_notice(kKeychainNoticeDelay, report_keychain_wait, [&] {
      do {
        locked = ::flock(fd_, LOCK_EX);
      } while (locked != 0 && errno == EINTR);
    });
  }
  if (locked != 0) {
    ::close(fd_);
    // Marks the descriptor as gone, so the destructor does not close it a second time.
    fd_ = -1;
  }
}

KeychainLock::~KeychainLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

Keychain& system_keychain() {
  // Declared before the wrapper that is built on it, so it is destroyed after it.
  static SecretServiceKeychain secret_service;
  static WaitNoticeKeychain keychain(secret_service, kKeychainNoticeDelay, report_keychain_wait);
  return keychain;
}

std::expected<std::optional<std::string>, std::string> MemoryKeychain::read(
    std::string_view service, std::string_view account) {
  if (fail) {
    if (auto error = fail("read", account)) return std::unexpected(std::move(*error));
  }
  const auto found = entries.find({std::string(service), std::string(account)});
  if (found == entries.end()) return std::optional<std::string>();
  return found->second;
}

std::expected<void, std::string> MemoryKeychain::write(std::string_view service,
                                                       std::string_view account,
                                                       std::string_view value) {
  // Counts attempts, including those that fail or are dropped.
  ++writes;
  if (fail) {
    if (auto error = fail("write", account)) return std::unexpected(std::move(*error));
  }
  // With drop_writes set, the write reports success but stores nothing, which a caller can notice
  // only by reading back.
  if (!drop_writes) entries[{std::string(service), std::string(account)}] = std::string(value);
  return {};
}

std::expected<void, std::string> MemoryKeychain::erase(std::string_view service,
                                                       std::string_view account) {
  if (fail) {
    if (auto error = fail("erase", account)) return std::unexpected(std::move(*error));
  }
  // Erasing a missing entry succeeds, as it does in SecretServiceKeychain.
  entries.erase({std::string(service), std::string(account)});
  return {};
}

std::expected<std::optional<std::string>, std::string> keychain_get(Keychain& keychain,
                                                                    std::string_view service,
                                                                    std::string_view account) {
  return keychain.read(service, account);
}

std::expected<void, std::string> keychain_set(Keychain& keychain, std::string_view service,
                                              std::string_view account, std::string_view value) {
  return keychain.write(service, account, value);
}

std::expected<void, std::string> keychain_delete(Keychain& keychain, std::string_view service,
                                                 std::string_view account) {
  return keychain.erase(service, account);
}

// Reads an entry and, when it is missing, restores it from a spare stored under the account name
// plus kResavingSuffix. The steps go copy, read back, compare, delete, so a stop at any point
// leaves the spare or a verified entry in place.
std::expected<std::optional<std::string>, std::string> keychain_get_with_resave(
    Keychain& keychain, std::string_view service, std::string_view account) {
  auto current = keychain_get(keychain, service, account);
  // An error ends the search here too, so the spare is consulted only when the entry is known to
  // be missing.
  if (!current || *current) return current;

  const std::string resaving = std::string(account) + std::string(kResavingSuffix);
  auto saved = keychain_get(keychain, service, resaving);
  if (!saved || !*saved) return saved;

  // When the copy cannot be written or read back, the caller gets the error rather than the value,
  // and the spare stays in the keychain.
  if (auto written = keychain_set(keychain, service, account, **saved); !written) {
    fin_db::wipe_secret(**saved);
    return std::unexpected(std::move(written).error());
  }
  auto read_back = keychain_get(keychain, service, account);
  if (!read_back) {
    fin_db::wipe_secret(**saved);
    return std::unexpected(std::move(read_back).error());
  }
  // Only a copy that provably landed lets the spare go; otherwise it stays for the next start.
  if (*read_back && **read_back == **saved) {
    (void)keychain_delete(keychain, service, resaving);
  }
  // The compared copy is wiped, while the value in saved goes to the caller, even if the read-back
  // did not match.
  if (*read_back) fin_db::wipe_secret(**read_back);
  return saved;
}

}  // namespace vantry_desktop_lib
