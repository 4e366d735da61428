#pragma once

// For the tests of the signed requests: a loopback stand-in for the maker's service that checks
// every request's signature against its install id and keeps what it received, and the link the
// code under test sends through (direct connection, a keychain in memory, a fixed clock).

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/http.h"
#include "desktop/install_key.h"
#include "desktop/keychain.h"
#include "test_support/loopback_server.h"

namespace vantry_desktop_lib::testing {

struct ReceivedRequest {
  std::string path;
  std::string body;
  std::string content_type;
  std::string timestamp;
  std::string install;
  bool signature_checks = false;
};

inline std::vector<unsigned char> from_hex_text(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() / 2 + 1);
  size_t length = 0;
  if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                     nullptr) != 0) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

class ServiceStandIn {
 public:
  // Every POST to the path answers `status` with `body`; change them between requests.
  explicit ServiceStandIn(const std::string& path) {
    EXPECT_GE(sodium_init(), 0);
    server_.routes().Post(
        path, [this](const httplib::Request& request, httplib::Response& response) {
          ReceivedRequest got;
          got.path = request.path;
          got.body = request.body;
          got.content_type = request.get_header_value("content-type");
          got.timestamp = request.get_header_value("x-qz-timestamp");
          const std::string install = request.get_header_value("x-qz-install");
          got.install = install;
          const auto key = from_hex_text(install);
          const auto signature = from_hex_text(request.get_header_value("x-qz-signature"));
          const std::string message = request.get_header_value("x-qz-app") + "." + install + "." +
                                      got.timestamp + "." + request.body;
          got.signature_checks =
              key.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
              crypto_sign_verify_detached(signature.data(),
                                          reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), key.data()) == 0;
          std::lock_guard lock(mutex_);
          received_.push_back(std::move(got));
          response.status = status;
          response.set_content(body, "application/json");
        });
  }

  [[nodiscard]] std::vector<ReceivedRequest> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  [[nodiscard]] std::string base() const { return server_.base(); }

  int status = 200;
  std::string body = "{}";

 private:
  vantry_testing::LoopbackServer server_;
  std::mutex mutex_;
  std::vector<ReceivedRequest> received_;
};

// A link to `base` with a keychain in memory and the clock standing at 1,700,000,000.
struct TestServiceLink {
  explicit TestServiceLink(std::string base)
      : link{&client, std::move(base), &keychain, [] { return std::int64_t{1'700'000'000}; }} {}

  http::CurlClient client{http::ClientSettings{.ca_file = {}, .ignore_proxy = true}};
  MemoryKeychain keychain;
  ServiceLink link;
};

}  // namespace vantry_desktop_lib::testing
