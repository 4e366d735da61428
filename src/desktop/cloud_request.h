#pragma once

// The transport of the cloud assistant's client: each request runs on a fresh thread of its
// own, which makes one blocking request to the service and gives back the reply or a text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/http.h"
#include "fin_ai/cloud.h"

namespace vantry_desktop_lib {

// The request record is the cloud client's own, so the engine and this transport share it.
using CloudRequest = fin_ai::cloud::CloudRequest;

struct CloudReply {
  std::uint16_t status = 0;
  std::string body;  // the reply's bytes as UTF-8, invalid sequences as U+FFFD

  bool operator==(const CloudReply&) const = default;
};

using CloudResult = std::expected<CloudReply, std::string>;

// The shared function that the cloud client is handed.
using CloudTransport = std::function<CloudResult(CloudRequest)>;

inline constexpr std::size_t kCloudReplyLimit = 1'000'000;
inline constexpr std::chrono::milliseconds kCloudConnectLimit{5'000};
inline constexpr std::chrono::milliseconds kCloudTimeLimitCap{20'000};

// The base address of this build (VANTRY_CLOUD_BASE); empty when the build has none.
[[nodiscard]] std::string_view cloud_base_address();

// The request as the HTTP client sends it: the base address followed by the path, GET or a
// POST with a copy of the body, the headers in order, the whole limit the request's own and
// connecting limited to the smaller of that and 5 seconds, redirects followed over https within
// the service's own server only. Nothing is sent.
[[nodiscard]] http::Request cloud_http_request(const CloudRequest& request,
                                               std::string_view base_address);

// One request with the given client and base address: the reply whatever its status, or a
// text (no base address, no reply, a reply larger than 1,000,000 bytes). Nothing is logged.
[[nodiscard]] CloudResult blocking_request_thread(const CloudRequest& request, http::Client& client,
                                                  std::string_view base_address);
// The same with the program's client and this build's base address.
[[nodiscard]] CloudResult blocking_request_thread(CloudRequest request);

// The transport: the request's time limit capped at 20 seconds (20 when it gives none), the
// body run on a new thread and waited for. "the request thread stopped" when that thread ended
// on a fault. `body` is replaced only by tests.
using CloudRequestBody = std::function<CloudResult(CloudRequest)>;
[[nodiscard]] CloudResult run_request_on_thread(
    CloudRequest request, const CloudRequestBody& body = [](CloudRequest r) {
      return blocking_request_thread(std::move(r));
    });

}  // namespace vantry_desktop_lib
