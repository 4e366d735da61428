/*
 * Derives an Ed25519 key pair from a 32-byte seed and uses it to sign and post requests to the
 * service. post_signed drives the rest: it reads the clock once, gets the key from
 * feedback_install_key, signs the body, builds the headers and hands the request to the link's
 * client. The same timestamp goes into the signed text and into its header, so the two agree. The
 * keychain holds the seed as hexadecimal text, and the public key is computed again whenever a key
 * is built from it.
 */
#include "desktop/install_key.h"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "desktop/keychain.h"
#include "fin_core/fatal.h"
#include "fin_core/hex.h"
#include "fin_core/text.h"
#include "fin_db/open.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {

namespace {

constexpr std::string_view kAppWord = "vantry";
constexpr std::string_view kFeedbackTarget = "vantry_desktop_lib::feedback";
constexpr std::chrono::milliseconds kServiceTimeLimit{20'000};

// sodium_init returns 1 when the library is already running, so calling this again does no harm,
// and only a negative result ends the program.
void start_sodium() {
  if (sodium_init() < 0) fin_core::fatal("libsodium could not start");
}

// One byte from two characters by the ordinary unsigned base-16 reading (a leading "+" allowed).
[[nodiscard]] std::optional<std::uint8_t> hex_byte(std::string_view pair) {
  if (pair.starts_with('+')) pair.remove_prefix(1);
  unsigned value = 0;
  const auto* end = pair.data() + pair.size();
  const auto [stop, error] = std::from_chars(pair.data(), end, value, 16);
  // Parsing may stop early without an error: "1g" gives 1 and stops at the "g", which the second
  // test rejects. "-1" fails outright, as from_chars takes no minus sign for an unsigned type.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

template <std::size_t N>
[[nodiscard]] std::string hex_of(const std::array<std::uint8_t, N>& bytes) {
  std::string text;
  // Two digits a byte: a 32-byte key gives 64 characters, a 64-byte signature 128.
  text.reserve(2 * N);
  fin_core::push_hex(bytes, text);
  return text;
}

}  // namespace

InstallKey::InstallKey(const std::array<std::uint8_t, kSeedBytes>& seed) : seed_(seed) {
  start_sodium();
  // libsodium's secret key contains the seed, so this temporary copy is wiped as soon as the
  // public half is known.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(public_key_.data(), secret.data(), seed_.data());
  sodium_memzero(secret.data(), secret.size());
}

// Declaring the copies and the destructor leaves the class without moves, so std::move on a key
// copies it. Each copy wipes its own seed.
InstallKey::InstallKey(const InstallKey& other) = default;
InstallKey& InstallKey::operator=(const InstallKey& other) = default;

InstallKey::~InstallKey() {
  sodium_memzero(seed_.data(), seed_.size());
}

InstallKey InstallKey::generate() {
  // The constructor starts libsodium too, but the random bytes are drawn before it runs.
  start_sodium();
  std::array<std::uint8_t, kSeedBytes> seed{};
  randombytes_buf(seed.data(), seed.size());
  InstallKey key(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::optional<InstallKey> InstallKey::from_hex(std::string_view text) {
  const std::string_view trimmed = fin_core::text::trim(text);
  // The exact length keeps each substr below a full pair: the last one, i = 31, reads characters
  // 62 and 63.
  if (trimmed.size() != 2 * kSeedBytes) return std::nullopt;
  std::array<std::uint8_t, kSeedBytes> seed{};
  for (std::size_t i = 0; i < kSeedBytes; ++i) {
    const auto byte = hex_byte(trimmed.substr(2 * i, 2));
    if (!byte) {
      // The bytes decoded before the bad pair are already part of a secret.
      sodium_memzero(seed.data(), seed.size());
      return std::nullopt;
    }
    seed[i] = *byte;
  }
  InstallKey key(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::string InstallKey::to_hex() const {
  return hex_of(seed_);
}

std::string InstallKey::install_id() const {
  return hex_of(public_key_);
}

std::string InstallKey::sign(std::string_view message) const {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  // The full secret key is derived again for each signature, so that between calls the object
  // holds just the seed. The public key that comes with it is not used here.
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed_.data());
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  sodium_memzero(secret.data(), secret.size());
  return hex_of(signature);
}

RequestSignature sign_request(const InstallKey& key, std::int64_t timestamp,
                              std::string_view body) {
  RequestSignature signed_request;
  signed_request.install_id = key.install_id();
  // The body goes last: the word, the hexadecimal id and the decimal time contain no dot, so dots
  // inside the body cannot blur where the fields end.
  signed_request.signature =
      key.sign(fmt::format("{}.{}.{}.{}", kAppWord, signed_request.install_id, timestamp, body));
  return signed_request;
}

http::Headers signed_request_headers(const RequestSignature& signature, std::int64_t timestamp) {
  return {{"content-type", "application/json"},
          {"x-qz-app", std::string(kAppWord)},
          {"x-qz-install", signature.install_id},
          {"x-qz-timestamp", fmt::format("{}", timestamp)},
          {"x-qz-signature", signature.signature}};
}

std::string_view service_base_address() {
  return http::https_address_or_none(VANTRY_SERVICE_BASE);
}

ServiceLink& program_service_link() {
  static http::CurlClient client;
  // The link points at the client, so the client is declared first and is destroyed after it.
  // Callers share this one link by reference.
  static ServiceLink link{
      &client, std::string(service_base_address()), &system_keychain(), [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
      }};
  return link;
}

std::expected<std::optional<http::Reply>, std::string> post_signed(ServiceLink& link,
                                                                   std::string_view path,
                                                                   std::string body) {
  if (link.base.empty()) return std::optional<http::Reply>{};
  const std::int64_t timestamp = link.unix_seconds();
  RequestSignature signature;
  {
    // The block ends the key's life, and so wipes its seed, before the request goes out, which may
    // take up to the time limit.
    auto key = feedback::feedback_install_key(*link.keychain);
    if (!key) return std::unexpected(std::move(key).error());
    signature = sign_request(*key, timestamp, body);
  }
  http::Request request;
  request.method = http::Method::post;
  request.url = link.base + std::string(path);
  request.headers = signed_request_headers(signature, timestamp);
  // Moved only now, since the signature above had to read the same bytes.
  request.body = std::move(body);
  request.time_limit = kServiceTimeLimit;
  // The signed headers and the body go to the service's own address only: a redirect, to
  // another host or down to http, is answered as it stands and followed nowhere.
  request.max_redirects = 0;
  auto reply = link.client->send(request);
  // The client's error text is dropped here: the caller sees an empty optional, while the error
  // side is kept for key failures.
  if (!reply) return std::optional<http::Reply>{};
  return std::optional<http::Reply>{std::move(*reply)};
}

namespace feedback {

std::expected<InstallKey, std::string> feedback_install_key(Keychain& keychain) {
  // Two first uses at once must not both make a key.
  const KeychainLock lock;
  auto stored = keychain_get_with_resave(keychain, kInstallKeyService, kInstallKeyEntry);
  if (!stored) {
    return std::unexpected(
        fmt::format("Couldn't read this computer's key from the keychain: {}", stored.error()));
  }
  if (*stored) {
    auto key = InstallKey::from_hex(**stored);
    // Wiped after parsing, because from_hex reads through a view of this very string. A damaged
    // entry then falls through to a new key.
    fin_db::wipe_secret(**stored);
    if (key) return std::move(*key);
  }
  InstallKey key = InstallKey::generate();
  std::string text = key.to_hex();
  // If the save fails, the next call finds no usable entry and makes a different key, with another
  // install id.
  if (auto saved = keychain_set(keychain, kInstallKeyService, kInstallKeyEntry, text); !saved) {
    fin_log::warn(
        kFeedbackTarget,
        fmt::format("could not save the feedback key to the keychain: {}", saved.error()));
  }
  fin_db::wipe_secret(text);
  return key;
}

std::expected<InstallKey, std::string> feedback_install_key() {
  return feedback_install_key(system_keychain());
}

}  // namespace feedback

}  // namespace vantry_desktop_lib
