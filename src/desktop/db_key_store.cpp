#include "desktop/db_key_store.h"

namespace vantry_desktop_lib {

std::expected<std::optional<std::string>, std::string> KeychainDbKeyStore::get() {
  return keychain_get_with_resave(keychain_, kKeychainService, kDatabaseKeyAccount);
}

std::expected<void, std::string> KeychainDbKeyStore::set(std::string_view key) {
  return keychain_set(keychain_, kKeychainService, kDatabaseKeyAccount, key);
}

}  // namespace vantry_desktop_lib
