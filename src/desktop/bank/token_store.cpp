/*
 * Reads, writes and deletes tokens by passing each call to the keychain under one fixed service
 * name; the store keeps no copy of its own.
 */
#include "desktop/bank/token_store.h"

#include "desktop/db_key_store.h"

namespace vantry_desktop_lib::bank {

std::expected<std::optional<fin_core::SecretText>, std::string> KeychainTokenStore::get(
    std::string_view name) {
  auto read = keychain_get_with_resave(keychain_, kKeychainService, name);
  if (!read) return std::unexpected(std::move(read.error()));
  // A missing entry is a success without a value, so callers can tell it from a keychain failure.
  if (!*read) return std::nullopt;
  // The first star opens the expected, the second the optional; both were checked above.
  return fin_core::SecretText(std::move(**read));
}

std::expected<void, std::string> KeychainTokenStore::set(std::string_view name,
                                                         std::string_view value) {
  return keychain_set(keychain_, kKeychainService, name, value);
}

std::expected<void, std::string> KeychainTokenStore::delete_entry(std::string_view name) {
  return keychain_delete(keychain_, kKeychainService, name);
}

}  // namespace vantry_desktop_lib::bank
