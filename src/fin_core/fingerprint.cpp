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

}  // namespace fin_core
