/*
 * Binds the database key to one fixed keychain entry and hands the results and errors of the
 * keychain helpers back unchanged.
 */
#include "desktop/db_key_store.h"

#include <fmt/format.h>

#include <cstdio>

#include "fin_log/log.h"

namespace vantry_desktop_lib {

std::expected<std::optional<std::string>, std::string> KeychainDbKeyStore::get() {
  return keychain_get_with_resave(keychain_, kKeychainService, kDatabaseKeyAccount);
}

std::expected<void, std::string> KeychainDbKeyStore::set(std::string_view key) {
  return keychain_set(keychain_, kKeychainService, kDatabaseKeyAccount, key);
}

std::unique_ptr<fin_db::DbKeyStore::Hold> KeychainDbKeyStore::hold() {
  // The lock is a member, so it lives exactly as long as the Hold that the caller keeps.
  struct Locked final : Hold {
    KeychainLock lock;
  };
  return std::make_unique<Locked>();
}

void KeychainDbKeyStore::waiting_for_open_lock() {
  fmt::print(stderr, "{}\n", kOpenLockWaitMessage);
  std::fflush(stderr);
  fin_log::warn("vantry_desktop_lib", kOpenLockWaitMessage);
}

}  // namespace vantry_desktop_lib
