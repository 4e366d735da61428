#include "desktop/cloud_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include "fin_core/text.h"

#ifndef VANTRY_CLOUD_BASE
#define VANTRY_CLOUD_BASE ""
#endif

namespace vantry_desktop_lib {

std::string_view cloud_base_address() {
  return http::https_address_or_none(VANTRY_CLOUD_BASE);
}

http::Request cloud_http_request(const CloudRequest& request, std::string_view base_address) {
  http::Request out;
  out.url = fmt::format("{}{}", base_address, request.path);
  if (request.method == "GET") {
    out.method = http::Method::get;
  } else {
    out.method = http::Method::post;
    out.body = request.body;
  }
  out.headers = request.headers;
  out.time_limit = request.time_limit.value_or(kCloudTimeLimitCap);
  out.connect_limit = std::min(out.time_limit, kCloudConnectLimit);
  out.reply_limit = kCloudReplyLimit;
  out.over_limit = http::OverLimit::refuse;
  // The signature, the session token and the user's words go to the service's own server only:
  // a redirect there is followed over https, one anywhere else is the reply as it stands.
  out.redirect_https_only = true;
  out.redirect_same_origin = true;
  return out;
}

CloudResult blocking_request_thread(const CloudRequest& request, http::Client& client,
                                    std::string_view base_address) {
  if (base_address.empty()) {
    return std::unexpected(
        std::string("this build of Vantry has no address for the cloud assistant"));
  }
  auto reply = client.send(cloud_http_request(request, base_address));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->over_limit) {
    return std::unexpected(fmt::format("the reply was larger than {} KB", kCloudReplyLimit / 1000));
  }
  return CloudReply{reply->status, fin_core::text::to_valid_utf8(reply->body)};
}

CloudResult blocking_request_thread(CloudRequest request) {
  // A client of its own for each request: requests share no connection and no cookie.
  http::CurlClient client;
  return blocking_request_thread(request, client, cloud_base_address());
}

static_assert(std::is_same_v<http::Headers, fin_ai::cloud::Headers>,
              "the cloud client hands its headers to the HTTP client unchanged");

CloudResult run_request_on_thread(CloudRequest request, const CloudRequestBody& body) {
  request.time_limit =
      std::min(request.time_limit.value_or(kCloudTimeLimitCap), kCloudTimeLimitCap);
  std::optional<CloudResult> result;
  try {
    std::thread worker([&result, &body, request = std::move(request)]() mutable {
      try {
        result = body(std::move(request));
      } catch (...) {
        result.reset();  // the thread ended on a fault
      }
    });
    worker.join();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("failed to spawn thread: {}", e.what()));
  }
  if (!result) return std::unexpected(std::string("the request thread stopped"));
  return std::move(*result);
}

}  // namespace vantry_desktop_lib
