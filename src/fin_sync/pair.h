#pragma once

// Pairing codes, key texts, the sealed envelope shared by every file a computer leaves in the
// household folder, the invite and the join answer, and the safety phrase. Everything here is
// pure: no file, no setting. The labels and the word list are a wire format shared by every
// computer of a household (docs/household-sync-format.md).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/secret.h"
#include "fin_sync/records.h"

namespace fin_sync {

using Bytes = std::vector<std::uint8_t>;
// The secrets wipe their bytes when they go.
using Seed = fin_core::SecretBytes<32>;
using PublicKey = std::array<std::uint8_t, 32>;
using HouseholdKey = fin_core::SecretBytes<32>;
using Signature = std::array<std::uint8_t, 64>;

// A device's Ed25519 signing key (RFC 8032): the seed is the private key. Holds the seed and
// the public key; every copy wipes its seed when it goes.
class SigningKey {
 public:
  explicit SigningKey(const Seed& seed);
  SigningKey(const SigningKey& other);
  SigningKey& operator=(const SigningKey& other);
  ~SigningKey();

  [[nodiscard]] const PublicKey& public_key() const { return public_key_; }
  [[nodiscard]] const Seed& seed() const { return seed_; }
  [[nodiscard]] Signature sign(std::span<const std::uint8_t> message) const;

 private:
  Seed seed_;
  PublicKey public_key_{};
};

// Pure Ed25519 (RFC 8032) verification of a message given in parts, in order: the answer that
// crypto_sign_verify_detached gives over the parts joined (a non-canonical signature or one with a
// small-order point refused alike), without the message ever held whole.
class SignatureCheck {
 public:
  // `key` must be a valid point (as parse_public_key gives).
  SignatureCheck(const Signature& signature, const PublicKey& key);
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  void add(std::span<const std::uint8_t> part);
  // Once the last part is in; the check is spent then, and a second call is false.
  [[nodiscard]] bool holds();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The key pair of a seed; the expanded key made on the way is wiped. Cannot fail.
[[nodiscard]] SigningKey signing_key_from_seed(const Seed& seed);

namespace detail {
// libsodium started once; a random source that fails ends the program with "system randomness".
void start_sodium();
}  // namespace detail

}  // namespace fin_sync

namespace fin_app {
using fin_sync::signing_key_from_seed;
}  // namespace fin_app

namespace fin_sync::pair {

using Secret = std::array<std::uint8_t, 16>;
using Nonce = std::array<std::uint8_t, 24>;

// ASCII texts every computer of a household holds alike.
inline constexpr std::string_view kInviteKeyLabel = "vantry-invitekey";
inline constexpr std::string_view kInviteLabel = "vantry-invite";
inline constexpr std::string_view kSyncLabel = "vantry-household-sync-1";
inline constexpr std::string_view kSafetyLabel = "vantry-safety-v1";
static_assert(kInviteKeyLabel.size() == 16 && kInviteLabel.size() == 13 &&
              kSyncLabel.size() == 23 && kSafetyLabel.size() == 16);

// The 256 words of the safety phrase, one per byte value.
[[nodiscard]] std::span<const std::string_view, 256> words();

inline constexpr std::size_t kMagicBytes = 4;
inline constexpr std::size_t kHeaderBytes = kMagicBytes + 24;  // magic and nonce
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSignatureBytes = 64;

enum class OpenError : std::uint8_t {
  CantOpen,  // too short, wrong magic, or the key, code or household id does not open it
  Damaged,   // it opened, but is unreadable, badly signed or for another household
};

// N bytes from the system's secure random source.
[[nodiscard]] Bytes random_bytes(std::size_t count);
[[nodiscard]] Secret new_secret();

// 26 Crockford base32 digits of the secret read as a big-endian number, in groups of 5, 5, 5, 5
// and 6 joined by "-".
[[nodiscard]] std::string code_text(const Secret& secret);
// Case, spaces, tabs and "-" do not matter; O reads as 0, I and L as 1. None unless exactly 26
// digits, the first 0 to 7.
[[nodiscard]] std::optional<Secret> parse_code(std::string_view text);

// Two lower-case digits per byte.
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);
// Either case; none for an odd length or any pair that is not two hexadecimal digits.
[[nodiscard]] std::optional<Bytes> unhex(std::string_view text);
// 64 hexadecimal digits that are a valid Ed25519 point (small-order and non-canonical refused).
[[nodiscard]] std::optional<PublicKey> parse_public_key(std::string_view text);

// Magic, a fresh nonce, then the XChaCha20-Poly1305 encryption of the plaintext with its tag.
[[nodiscard]] Bytes seal(std::string_view magic, const std::array<std::uint8_t, 32>& key,
                         std::span<const std::uint8_t> associated,
                         std::span<const std::uint8_t> plaintext);

[[nodiscard]] Bytes seal_invite(const Invite& invite, const Secret& secret);
[[nodiscard]] std::expected<Invite, OpenError> open_invite(std::span<const std::uint8_t> file,
                                                           const Secret& secret);

[[nodiscard]] Bytes seal_join(const Join& join, const HouseholdKey& household_key,
                              const SigningKey& signer);
// The answer and the public key it announces (and signed with).
[[nodiscard]] std::expected<std::pair<Join, PublicKey>, OpenError> open_join(
    std::span<const std::uint8_t> file, std::string_view household,
    const HouseholdKey& household_key);

// Six words from the household and the set of (device id, public key) pairs, in any order.
[[nodiscard]] std::string safety_words(std::string_view household,
                                       const HouseholdKey& household_key,
                                       std::span<const std::pair<std::string, PublicKey>> devices);

namespace testing {
// Replaces the nonce every seal draws (nullptr draws fresh ones again); returns the previous.
using NonceSource = void (*)(Nonce& nonce);
NonceSource set_nonce_source(NonceSource source);
}  // namespace testing

}  // namespace fin_sync::pair
