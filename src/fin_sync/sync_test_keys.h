/*
 * Supplies constant ids, keys built by repeating one byte, and a predictable nonce, so that sealed
 * bytes come out the same in each run and can be compared with fixed values or their SHA-256.
 */
#pragma once

// The fixed household and devices of the pairing and sealing tests.

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fin_sync/pair.h"

namespace fin_sync::test_keys {

inline constexpr std::string_view kHousehold = "0123456789abcdef";
inline constexpr std::string_view kDeviceA = "a1a1a1a1a1a1a1a1";
inline constexpr std::string_view kDeviceB = "b2b2b2b2b2b2b2b2";

inline HouseholdKey household_key(std::uint8_t fill = 0x11) {
  HouseholdKey key{};
  key.fill(fill);
  return key;
}

inline SigningKey device_key(std::uint8_t fill) {
  Seed seed{};
  seed.fill(fill);
  return signing_key_from_seed(seed);
}

// The nonce 00 01 .. 17 for every seal while it lives.
class CountingNonce {
 public:
  // Installs the counting source and keeps the one it replaced for the destructor to put back, so
  // nested objects must end in reverse order.
  CountingNonce() : previous_(pair::testing::set_nonce_source(&counting)) {}
  ~CountingNonce() { pair::testing::set_nonce_source(previous_); }
  CountingNonce(const CountingNonce&) = delete;
  CountingNonce& operator=(const CountingNonce&) = delete;

 private:
  static void counting(pair::Nonce& nonce) {
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
  }
  pair::testing::NonceSource previous_;
};

inline std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return pair::hex(digest);
}

// A view only: the text must outlive the returned span.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace fin_sync::test_keys
