#pragma once

// The bank relay over the program's HTTP client. Access tokens travel in the request bodies, so a
// request goes only to an https base address or to this computer (tests and checks), and a
// redirect is never followed. No body, token or link state is logged.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/http.h"
#include "fin_app/bank/bank_relay.h"

namespace vantry_desktop_lib {
class ManagedStates;
}

namespace vantry_desktop_lib::bank {

inline constexpr std::string_view kRelayUnreachable =
    "Couldn't reach the bank sync service. Check your internet connection.";
inline constexpr std::size_t kRelayReplyLimit = 5'000'000;
inline constexpr std::chrono::seconds kRelayTimeLimit{90};

// True for an address the relay may be reached at: "https://", or "http://" whose host is
// 127.0.0.1, ::1 or localhost.
[[nodiscard]] bool relay_base_allowed(std::string_view base);

// One POST of the compact body to the base with the path appended unchanged, through `client`.
// A base that is not allowed (an empty one included) fails at once with kRelayUnreachable.
[[nodiscard]] std::expected<fin_app::bank::RelayReply, std::string> relay_request(
    http::Client& client, std::string_view base, std::string_view path,
    const fin_json::Value& body);

// The program's BankRelay: relay_request on a client of its own for each call. A loopback base
// is reached directly, whatever proxy the environment names.
class RelayTransport final : public fin_app::bank::BankRelay {
 public:
  explicit RelayTransport(std::string base) : base_(std::move(base)) {}

  [[nodiscard]] std::expected<fin_app::bank::RelayReply, std::string> request(
      std::string_view path, const fin_json::Value& body) override;

  [[nodiscard]] const std::string& base() const { return base_; }

 private:
  std::string base_;
};

// The relay the bank commands use: the transport registered with the states (the headless
// runner's --bank-relay), else one over the build's address (bank_relay_base).
[[nodiscard]] RelayTransport program_relay(const ManagedStates& states);

}  // namespace vantry_desktop_lib::bank
