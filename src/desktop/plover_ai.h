#pragma once

// The cloud assistant offered to the assistant features: the engine's cloud client, handed a
// transport that runs each request on a thread of its own against one fixed base address, and a
// signer over this installation's key.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/http.h"
#include "fin_ai/cloud.h"
#include "fin_app/assistant/ai.h"

namespace vantry_desktop_lib {

class Keychain;
class PloverCloud;

namespace plover_ai {

inline constexpr std::string_view kLogTarget = "vantry_desktop_lib::plover_ai";

// Carries each request with run_request_on_thread to `base_address` (the build's
// cloud_base_address() in the program; a test's loopback server). Nothing in the environment
// changes where requests go. An empty base address sends nothing.
[[nodiscard]] fin_ai::cloud::Transport cloud_transport(std::string base_address,
                                                       http::ClientSettings settings = {});

// Signs with the install key of the keychain, loaded on first use and then kept. When the
// keychain fails, the failure is logged and the request is signed with a throwaway key, so the
// next request asks the keychain again.
[[nodiscard]] fin_ai::cloud::Signer install_key_signer(Keychain& keychain);

// The program's cloud assistant: requests to the build's cloud_base_address() (empty in a
// build without one, so nothing is sent), this version of the program, the platform word
// kPlatform and the install key of `keychain`. Building it sends nothing.
[[nodiscard]] std::shared_ptr<PloverCloud> program_cloud(Keychain& keychain);

// The failure code the features see for a client error: "OFFLINE", "RATE", "PAUSED",
// "TOO_LARGE", "INVALID" or "REFUSED".
[[nodiscard]] std::string_view failure_code(const fin_ai::cloud::CloudError& error);

}  // namespace plover_ai

// The App's cloud runner: every task at the quality "standard".
class PloverCloud final : public fin_app::CloudTaskRunner {
 public:
  explicit PloverCloud(std::shared_ptr<fin_ai::cloud::CloudClient> client)
      : client_(std::move(client)) {}

  [[nodiscard]] std::expected<fin_app::CloudAnswer, fin_app::CloudFailure> run_task(
      std::string_view task, std::string_view prompt) const override;

  [[nodiscard]] const std::shared_ptr<fin_ai::cloud::CloudClient>& client() const {
    return client_;
  }

 private:
  std::shared_ptr<fin_ai::cloud::CloudClient> client_;
};

}  // namespace vantry_desktop_lib
