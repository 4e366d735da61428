#pragma once

// The program's store of the linked items' access tokens: the OS keychain, service
// "app.vantry.desktop", one entry per item ("plaid:" and the item id). The keychain's texts pass
// up unchanged.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/keychain.h"
#include "fin_app/bank/bank_relay.h"

namespace vantry_desktop_lib::bank {

class KeychainTokenStore final : public fin_app::bank::TokenStore {
 public:
  explicit KeychainTokenStore(Keychain& keychain) : keychain_(keychain) {}

  // Recovers an entry whose re-save was cut short.
  [[nodiscard]] std::expected<std::optional<fin_core::SecretText>, std::string> get(
      std::string_view name) override;
  [[nodiscard]] std::expected<void, std::string> set(std::string_view name,
                                                     std::string_view value) override;
  [[nodiscard]] std::expected<void, std::string> delete_entry(std::string_view name) override;

 private:
  Keychain& keychain_;
};

}  // namespace vantry_desktop_lib::bank
