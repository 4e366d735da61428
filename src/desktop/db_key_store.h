#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/keychain.h"
#include "fin_db/open.h"

namespace vantry_desktop_lib {

// The keychain entry of the database key.
inline constexpr std::string_view kKeychainService = "app.vantry.desktop";
inline constexpr std::string_view kDatabaseKeyAccount = "database-key";

inline constexpr std::string_view kOpenLockWaitMessage =
    "Waiting for another Vantry that is opening the same data; it goes on by itself once that "
    "one is done.";

// The database key store of the windowed start and the headless one: the entry "database-key"
// of the service "app.vantry.desktop", read with the recovery of an interrupted re-save.
class KeychainDbKeyStore final : public fin_db::DbKeyStore {
 public:
  explicit KeychainDbKeyStore(Keychain& keychain) : keychain_(keychain) {}

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> get() override;
  [[nodiscard]] std::expected<void, std::string> set(std::string_view key) override;
  // The keychain lock (KeychainLock): the entry is one for every data folder.
  [[nodiscard]] std::unique_ptr<Hold> hold() override;
  // kOpenLockWaitMessage on standard error and a warning in the log.
  void waiting_for_open_lock() override;

 private:
  Keychain& keychain_;
};

}  // namespace vantry_desktop_lib
