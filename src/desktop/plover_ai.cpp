/*
 * Connects the engine's cloud client to this program: how a request travels, how it is signed, and
 * how an outcome is turned into the answer or failure the features see. program_cloud puts the
 * parts together; run_task then looks up the task, lets the client run it through the transport
 * and signer, and maps any error with failure_code.
 */
#include "desktop/plover_ai.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "desktop/app_main.h"
#include "desktop/cloud_request.h"
#include "desktop/config.h"
#include "desktop/install_key.h"
#include "desktop/keychain.h"
#include "fin_ai/task.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {

namespace plover_ai {

fin_ai::cloud::Transport cloud_transport(std::string base_address, http::ClientSettings settings) {
  return [base_address = std::move(base_address), settings = std::move(settings)](
             CloudRequest request) -> std::expected<fin_ai::cloud::CloudResponse, std::string> {
    CloudResult result = run_request_on_thread(std::move(request), [&](CloudRequest r) {
      // A client of its own for each request: requests share no connection and no cookie.
      http::CurlClient client(settings);
      return blocking_request_thread(r, client, base_address);
    });
    if (!result) return std::unexpected(std::move(result.error()));
    // The HTTP status is handed on as it stands, so a 401 or 503 that arrives here is a response
    // for the client to judge, not a transport error.
    return fin_ai::cloud::CloudResponse{result->status, std::move(result->body)};
  };
}

fin_ai::cloud::Signer install_key_signer(Keychain& keychain) {
  struct State {
    std::mutex mutex;
    std::optional<InstallKey> key;
  };
  // Held by shared_ptr so that copies of the signer share one mutex and one key. The keychain is
  // only referenced and must outlive every copy.
  auto state = std::make_shared<State>();
  return [state, &keychain](std::int64_t timestamp, std::string_view body) {
    // Held while the key is loaded too, so simultaneous first requests don't each load one.
    std::lock_guard lock(state->mutex);
    if (!state->key) {
      auto loaded = feedback::feedback_install_key(keychain);
      if (!loaded) {
        fin_log::warn(kLogTarget, fmt::format("Plover AI cloud: {}", loaded.error()));
        // state->key stays empty on this path, so two requests in a row under a failing keychain
        // carry different install ids.
        RequestSignature signature = sign_request(InstallKey::generate(), timestamp, body);
        return fin_ai::cloud::Signature{std::move(signature.install_id),
                                        std::move(signature.signature)};
      }
      state->key = std::move(*loaded);
    }
    RequestSignature signature = sign_request(*state->key, timestamp, body);
    return fin_ai::cloud::Signature{std::move(signature.install_id),
                                    std::move(signature.signature)};
  };
}

std::shared_ptr<PloverCloud> program_cloud(Keychain& keychain) {
  return std::make_shared<PloverCloud>(std::make_shared<fin_ai::cloud::CloudClient>(
      app_config().version_text, std::string(kPlatform),
      cloud_transport(std::string(cloud_base_address())), install_key_signer(keychain)));
}

std::string_view failure_code(const fin_ai::cloud::CloudError& error) {
  using Kind = fin_ai::cloud::CloudError::Kind;
  switch (error.kind) {
    case Kind::Offline:
      return "OFFLINE";
    case Kind::Rate:
      return "RATE";
    case Kind::Paused:
      return "PAUSED";
    case Kind::TooLarge:
      return "TOO_LARGE";
    case Kind::Other:
      break;
  }
  // Reached only for Kind::Other. A 400 with the code "INVALID" keeps it, while "BAD_INPUT"
  // becomes "REFUSED".
  return error.code == "INVALID" ? "INVALID" : "REFUSED";
}

}  // namespace plover_ai

std::expected<fin_app::CloudAnswer, fin_app::CloudFailure> PloverCloud::run_task(
    std::string_view task, std::string_view prompt) const {
  const fin_ai::task::TaskSpec* spec = fin_ai::task::find_task(task);
  // An unknown task ends here, before any request, with 0 credits.
  if (spec == nullptr) {
    return std::unexpected(
        fin_app::CloudFailure{"REFUSED", fmt::format("unknown model task {}", task), 0});
  }
  fin_ai::cloud::CloudTaskOutcome outcome =
      fin_ai::cloud::run_cloud_task(*client_, *spec, prompt, "standard");
  if (outcome.result) return fin_app::CloudAnswer{std::move(*outcome.result), outcome.credits};
  const fin_ai::cloud::CloudError& error = outcome.result.error();
  // The credits are passed on with a failure as well, since they come from the outcome and not
  // from its result.
  return std::unexpected(fin_app::CloudFailure{std::string(plover_ai::failure_code(error)),
                                               error.fmt(), outcome.credits});
}

}  // namespace vantry_desktop_lib
