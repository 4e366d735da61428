#pragma once

// This installation's identity towards the maker's services: one Ed25519 key pair whose public
// half, as hexadecimal text, is the install id and whose secret seed stays in the keychain. Every
// request to the feedback and notice service is signed with it over the application word, the
// install id, the time and the exact body.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/http.h"

namespace vantry_desktop_lib {

class Keychain;

class InstallKey {
 public:
  static constexpr std::size_t kSeedBytes = 32;

  // A seed from the system's cryptographic random source.
  [[nodiscard]] static InstallKey generate();
  // The stored form: 64 hexadecimal digits (either case) after trimming white space; none for
  // anything else.
  [[nodiscard]] static std::optional<InstallKey> from_hex(std::string_view text);

  InstallKey(const InstallKey& other);
  InstallKey& operator=(const InstallKey& other);
  // The secret bytes are overwritten when the key goes.
  ~InstallKey();

  // The seed as 64 lower-case hexadecimal digits: what the keychain keeps. A secret.
  [[nodiscard]] std::string to_hex() const;
  // The public key as 64 lower-case hexadecimal digits.
  [[nodiscard]] std::string install_id() const;
  // The 64-byte Ed25519 signature of the message, as 128 lower-case hexadecimal digits.
  [[nodiscard]] std::string sign(std::string_view message) const;

 private:
  explicit InstallKey(const std::array<std::uint8_t, kSeedBytes>& seed);

  std::array<std::uint8_t, kSeedBytes> seed_{};
  std::array<std::uint8_t, 32> public_key_{};
};

struct RequestSignature {
  std::string install_id;
  std::string signature;
};

// Signs "vantry.{install id}.{timestamp}.{body}" (the body byte for byte, possibly empty).
[[nodiscard]] RequestSignature sign_request(const InstallKey& key, std::int64_t timestamp,
                                            std::string_view body);
// "content-type" application/json, then "x-qz-app", "x-qz-install", "x-qz-timestamp" and
// "x-qz-signature", in this order.
[[nodiscard]] http::Headers signed_request_headers(const RequestSignature& signature,
                                                   std::int64_t timestamp);

// Where the signed requests to the maker's service go, and what signs them.
struct ServiceLink {
  http::Client* client = nullptr;
  std::string base;  // the service's address, such as "https://host"; empty: this build has none
  Keychain* keychain = nullptr;
  std::function<std::int64_t()> unix_seconds;  // the clock of the timestamps
};

// This build's service address (VANTRY_SERVICE_BASE); empty when it has none.
[[nodiscard]] std::string_view service_base_address();
// The program's link: the one HTTP client, this build's address, the system keychain and clock.
[[nodiscard]] ServiceLink& program_service_link();

// One signed POST of the body to the address and path, 20 seconds at most: the reply whatever
// its status, none when no reply came (nothing is sent, and the keychain is not asked, while the
// build has no service address), or the key's failure message (nothing is sent either).
[[nodiscard]] std::expected<std::optional<http::Reply>, std::string> post_signed(
    ServiceLink& link, std::string_view path, std::string body);

namespace feedback {

inline constexpr std::string_view kInstallKeyService = "studio.hollowmere.vantry";
inline constexpr std::string_view kInstallKeyEntry = "feedback-install-key";

// The install key kept in the keychain, made and stored on first use; a damaged entry is
// replaced by a new key. A failed read is "Couldn't read this computer's key from the keychain:
// {}"; a failed save is only logged, and the new key is still used.
[[nodiscard]] std::expected<InstallKey, std::string> feedback_install_key(Keychain& keychain);
// The same with the system's keychain.
[[nodiscard]] std::expected<InstallKey, std::string> feedback_install_key();

}  // namespace feedback

}  // namespace vantry_desktop_lib
