#include "fin_core/fingerprint.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "fin_core/fatal.h"
#include "fin_core/hex.h"

namespace fin_core {

std::string content_fingerprint(std::span<const unsigned char> data) {
  // The hash itself needs no initialisation; sodium_init only prepares the random source and
  // CPU dispatch, and is safe to call again from any thread.
  if (sodium_init() < 0) fatal("libsodium could not start");
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  std::string text;
  text.reserve(32);
  push_hex(std::span<const std::uint8_t>(digest.data(), 16), text);
  return text;
}

void append_content_fingerprint(std::span<const unsigned char> head,
                                std::span<const unsigned char> tail, std::string& out) {
  // Statement lines are named by their fingerprints a million at a time: the source is made
  // ready once.
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium could not start");
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, head.data(), head.size());
  crypto_hash_sha256_update(&state, tail.data(), tail.size());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  push_hex(std::span<const std::uint8_t>(digest.data(), 16), out);
}

}  // namespace fin_core
