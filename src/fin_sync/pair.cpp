/*
 * Makes and opens the sealed files by which a device joins a household, along with the keys, codes
 * and phrases around them. An invite is sealed under a key hashed from a short secret, which
 * people pass on as a 26-digit code; a join is sealed under the household key and then signed by
 * the joining device. Both go through seal and open_envelope, which share one layout: magic,
 * nonce, ciphertext, tag. SignatureCheck verifies a signature over a message that arrives in
 * parts. Code that uses libsodium relies on start_sodium having run first, and buffers holding key
 * material are wiped when they go.
 */
#include "fin_sync/pair.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "fin_core/fatal.h"
#include "fin_core/hex.h"
#include "fin_json/writer.h"
#include "fin_sync/records_json.h"

namespace fin_sync {

namespace detail {

// Can be called from several threads and as often as needed: call_once does the work once and
// makes other callers wait until it is done. The handler is set before sodium_init so that a
// failure during the start itself already goes through it.
void start_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libsodium reports a random source it cannot read through this handler, then aborts.
    sodium_set_misuse_handler([] { fin_core::fatal("system randomness"); });
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0) fin_core::fatal("system randomness");
  });
}

}  // namespace detail

namespace {

// Wipes the array when it goes, whatever the exit path.
template <class T>
class Wiped {
 public:
  Wiped() = default;
  // sodium_memzero is used because a plain memset on memory about to go may be dropped by the
  // optimizer. The size is counted in bytes, hence the factor for the element type.
  ~Wiped() { sodium_memzero(value.data(), value.size() * sizeof(value[0])); }
  // A copy would be one more place holding the secret, so copying is ruled out.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  T value{};
};

// The 64-byte secret key libsodium signs with: the seed, then the public key.
using ExpandedKey = std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES>;

}  // namespace

// Keeps the seed and the public key derived from it. The 64-byte form exists just long enough to
// get the public key and is wiped on return; sign builds it again when needed.
SigningKey::SigningKey(const Seed& seed) : seed_(seed) {
  detail::start_sodium();
  Wiped<ExpandedKey> expanded;
  crypto_sign_seed_keypair(public_key_.data(), expanded.value.data(), seed_.data());
}

// Each copy holds its own seed and wipes it in its own destructor.
SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() {
  // The public key is no secret, so wiping the seed is enough.
  sodium_memzero(seed_.data(), seed_.size());
}

// Holds copies of the signature and key, so the caller's may go while parts are still being added.
// The hash runs along with the message, which therefore need not be in memory as a whole.
struct SignatureCheck::State {
  crypto_hash_sha512_state hash{};
  Signature signature{};
  PublicKey key{};
  bool spent = false;
};

SignatureCheck::SignatureCheck(const Signature& signature, const PublicKey& key)
    : state_(std::make_unique<State>()) {
  detail::start_sodium();
  state_->signature = signature;
  state_->key = key;
  // h = SHA-512(R || A || M), M fed as it comes.
  crypto_hash_sha512_init(&state_->hash);
  // The first 32 bytes of a signature are R and the last 32 are S. R and the key must go in before
  // the message, in this order, or h comes out different from the signer's.
  crypto_hash_sha512_update(&state_->hash, signature.data(), 32);
  crypto_hash_sha512_update(&state_->hash, key.data(), key.size());
}

// Defined here because unique_ptr needs the complete State to destroy it, and the header can leave
// State undefined.
SignatureCheck::~SignatureCheck() = default;

// Where the message is cut makes no difference: adding "ab" and then "c" gives the same hash as
// adding "abc" at once. The order of the parts does matter.
void SignatureCheck::add(std::span<const std::uint8_t> part) {
  crypto_hash_sha512_update(&state_->hash, part.data(), part.size());
}

// Gives one answer per object. Finishing the hash uses up its state, so a second call returns
// false even if the first returned true; callers must keep the result.
bool SignatureCheck::holds() {
  if (state_->spent) return false;
  state_->spent = true;
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  crypto_hash_sha512_final(&state_->hash, digest.data());
  const std::uint8_t* r = state_->signature.data();
  const std::uint8_t* s = state_->signature.data() + 32;
  // S below the group order: its reduction is itself.
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide{};
  // The reduction takes 64 bytes, so S is widened with zeros above it; the number is
  // little-endian, so its value stays the same. If S were the group order plus 5, it would reduce
  // to 5, differ from itself and be refused. Without this, one signature could be written in more
  // than one way.
  std::copy(s, s + 32, wide.begin());
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  if (sodium_memcmp(reduced.data(), s, reduced.size()) != 0) return false;
  // R and A canonical points of the prime-order group, so of no small order.
  if (crypto_core_ed25519_is_valid_point(r) != 1) return false;
  // The constructor takes the key bytes as they come, so this is where a key that is not such a
  // point gets turned away.
  if (crypto_core_ed25519_is_valid_point(state_->key.data()) != 1) return false;
  // [S]B - [h]A must be R.
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> h{};
  // Brings the 64-byte digest down to a 32-byte scalar below the group order, the form the
  // multiplication needs.
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> sb{};
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> ha{};
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> check{};
  // The noclamp form is needed because S and h are finished scalars; clamping would change some of
  // their bits and break the equation. libsodium reports failure for a zero scalar, and that
  // counts as a signature that doesn't hold.
  if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), state_->key.data()) != 0) return false;
  if (crypto_core_ed25519_sub(check.data(), sb.data(), ha.data()) != 0) return false;
  // R has passed as a canonical encoding, so comparing the 32 bytes is the same as comparing the
  // points. crypto_verify_32 returns 0 when they are equal.
  return crypto_verify_32(check.data(), r) == 0;
}

Signature SigningKey::sign(std::span<const std::uint8_t> message) const {
  Wiped<ExpandedKey> expanded;
  std::copy(seed_.begin(), seed_.end(), expanded.value.begin());
  // Puts the stored public key behind the seed instead of deriving it again. This relies on
  // public_key_ having been made from seed_, which the constructor sees to.
  std::copy(public_key_.begin(), public_key_.end(), expanded.value.begin() + seed_.size());
  Signature signature{};
  // The length output is left null because a detached signature has a fixed size.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       expanded.value.data());
  return signature;
}

SigningKey signing_key_from_seed(const Seed& seed) {
  return SigningKey(seed);
}

}  // namespace fin_sync

namespace fin_sync::pair {

namespace {

// These tie the project's own sizes to libsodium's, which writes through bare pointers. If a type
// or constant drifts, the build stops instead of a buffer being overrun.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == std::tuple_size_v<Nonce>);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);
static_assert(crypto_sign_BYTES == kSignatureBytes);
static_assert(crypto_sign_PUBLICKEYBYTES == std::tuple_size_v<PublicKey>);
static_assert(crypto_sign_SEEDBYTES == std::tuple_size_v<Seed>);

constexpr std::string_view kInviteMagic = "QVI1";
constexpr std::string_view kJoinMagic = "QVJ1";
// An envelope around an empty plaintext: 4 bytes of magic, 24 of nonce, 16 of tag. The open
// functions check this size before calling open_envelope, which subtracts without checking.
constexpr std::size_t kSmallestEnvelope = kHeaderBytes + kTagBytes;  // 44

// A digit's position is its value, so the order is part of the code format. I, L, O and U are
// absent; parse_code reads the first three as the digits they resemble.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 26 digits of five bits make 130, two more than the 128 of a secret, so the first digit carries
// just three bits and is 0 to 7.
constexpr std::size_t kCodeDigits = 26;

// The position of a word is the byte it stands for, and 256 entries let any byte serve as an
// index. Changing, moving or replacing a word changes the phrases, so two devices with different
// tables would show different words for the same household.
constexpr std::array<std::string_view, 256> kWords = {
    "acorn",    "admiral",  "alarm",    "album",    "alpine",  "amber",  "anchor",   "angle",
    "ankle",    "apple",    "apron",    "arcade",   "arrow",   "artist", "atlas",    "attic",
    "autumn",   "avocado",  "badge",    "bakery",   "bamboo",  "banana", "banjo",    "barrel",
    "basket",   "beacon",   "beaver",   "beetle",   "bicycle", "bishop", "blanket",  "blossom",
    "bonfire",  "bottle",   "bracelet", "branch",   "breeze",  "brick",  "bridge",   "bucket",
    "buffalo",  "butter",   "button",   "cabbage",  "cabin",   "cactus", "camera",   "candle",
    "canoe",    "canyon",   "carpet",   "carrot",   "castle",  "cattle", "cedar",    "cello",
    "chalk",    "cherry",   "chimney",  "circus",   "citrus",  "clover", "cobra",    "coconut",
    "comet",    "compass",  "copper",   "cotton",   "cowboy",  "crayon", "cricket",  "crystal",
    "cupboard", "curtain",  "cushion",  "daisy",    "dancer",  "desert", "diamond",  "dinner",
    "dolphin",  "donkey",   "dragon",   "drawer",   "dune",    "eagle",  "easel",    "elbow",
    "emerald",  "engine",   "falcon",   "feather",  "fence",   "ferret", "fiddle",   "finger",
    "flute",    "forest",   "fossil",   "fountain", "garden",  "garlic", "gazelle",  "ginger",
    "giraffe",  "glacier",  "goblet",   "granite",  "gravel",  "guitar", "hammer",   "harbor",
    "harvest",  "hedge",    "helmet",   "hermit",   "hiking",  "honey",  "hornet",   "iceberg",
    "igloo",    "insect",   "island",   "ivory",    "jacket",  "jaguar", "jasmine",  "jelly",
    "jigsaw",   "jockey",   "jungle",   "kayak",    "kettle",  "kiosk",  "kitten",   "koala",
    "ladder",   "lagoon",   "lantern",  "laptop",   "lemon",   "lemur",  "lettuce",  "library",
    "lizard",   "lobster",  "locket",   "magnet",   "mango",   "maple",  "marble",   "meadow",
    "melon",    "meteor",   "mirror",   "mitten",   "monkey",  "mosaic", "muffin",   "mustard",
    "napkin",   "nectar",   "needle",   "noodle",   "nutmeg",  "oasis",  "octopus",  "olive",
    "onion",    "orange",   "orbit",    "orchard",  "ostrich", "otter",  "oyster",   "paddle",
    "palace",   "panda",    "pantry",   "parrot",   "parsley", "pasta",  "peanut",   "pebble",
    "pelican",  "pencil",   "pepper",   "piano",    "pigeon",  "pillow", "pirate",   "planet",
    "pocket",   "potato",   "pretzel",  "pumpkin",  "puzzle",  "quartz", "quilt",    "rabbit",
    "radish",   "raven",    "rhubarb",  "ribbon",   "rocket",  "saddle", "salmon",   "sandal",
    "satchel",  "scarf",    "shovel",   "silver",   "skater",  "sled",   "sparrow",  "spider",
    "spoon",    "squirrel", "statue",   "sugar",    "summit",  "sunset", "swan",     "teapot",
    "temple",   "thimble",  "thunder",  "ticket",   "tiger",   "timber", "toast",    "tomato",
    "tornado",  "tractor",  "trumpet",  "tulip",    "tunnel",  "turtle", "umbrella", "valley",
    "velvet",   "violin",   "volcano",  "vulture",  "wagon",   "walnut", "walrus",   "weasel",
    "whistle",  "window",   "winter",   "wizard",   "wombat",  "yogurt", "zebra",    "zipper",
};

// The nonce is random, not counted, so devices sharing a key need not agree on a counter. At 24
// bytes a chance repeat is not a practical concern.
void draw_nonce(Nonce& nonce) {
  detail::start_sodium();
  randombytes_buf(nonce.data(), nonce.size());
}

// What seal draws its nonce from. It is a plain pointer with no lock, so swap it while nothing
// else is sealing.
testing::NonceSource nonce_source = &draw_nonce;

// A view, not a copy: the text has to outlive the span.
[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] bool starts_with(std::span<const std::uint8_t> file, std::string_view magic) {
  // The size is compared first so that std::equal, which goes by the length of the magic, can't
  // read past a short file.
  return file.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), file.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The invite key: SHA-256 of the label, "|" and the secret.
void invite_key(const Secret& secret, std::array<std::uint8_t, 32>& key) {
  detail::start_sodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, bytes_of(kInviteKeyLabel).data(), kInviteKeyLabel.size());
  crypto_hash_sha256_update(&state, bytes_of("|").data(), 1);
  crypto_hash_sha256_update(&state, secret.data(), secret.size());
  crypto_hash_sha256_final(&state, key.data());
  // The hash state still holds bytes of the secret, so it is wiped along with the rest.
  sodium_memzero(&state, sizeof state);
}

// The plaintext of an envelope, wiped when it goes: it may hold the household key as text.
class Plaintext {
 public:
  explicit Plaintext(std::size_t size) : bytes_(size) {}
  Plaintext(Plaintext&& other) noexcept = default;  // leaves the other empty
  // Assigning over a Plaintext would let the old buffer go without being wiped, so it is not
  // allowed.
  Plaintext& operator=(Plaintext&&) = delete;
  ~Plaintext() { sodium_memzero(bytes_.data(), bytes_.size()); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Opens bytes 28 to the end of an envelope; none when the key or the data does not fit.
[[nodiscard]] std::optional<Plaintext> open_envelope(std::span<const std::uint8_t> envelope,
                                                     const std::array<std::uint8_t, 32>& key,
                                                     std::span<const std::uint8_t> associated) {
  // Needs an envelope of at least kSmallestEnvelope bytes; for less, the sizes below would wrap
  // around to huge values.
  const auto nonce = envelope.subspan(kMagicBytes, kHeaderBytes - kMagicBytes);
  const auto sealed = envelope.subspan(kHeaderBytes);
  // The ciphertext is as long as the plaintext, with the tag after it. An envelope of 100 bytes
  // has 72 after the header and so 56 of plaintext.
  Plaintext plaintext(sealed.size() - kTagBytes);
  unsigned long long length = 0;
  // The tag is checked against the key, the nonce, the ciphertext and the associated data, so a
  // wrong household or label fails just as a wrong key does, and the result doesn't say which it
  // was.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plaintext.data(), &length, nullptr, sealed.data(), sealed.size(), associated.data(),
          associated.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return plaintext;
}

// The compact text of an invite, built in one buffer large enough from the start and wiped
// after use, so that no copy of the household key is left in memory handed back.
class InviteText {
 public:
  explicit InviteText(const Invite& invite) {
    // Room for the fixed part, which is 63 characters of names, quotes, colons, commas and braces.
    // If a member is added, check that 96 still covers it and add its value to the list below: a
    // string that has to grow moves to a new buffer and leaves the old one unwiped.
    std::size_t size = 96;
    for (const std::string_view text :
         {std::string_view(invite.household), invite.key.view(), std::string_view(invite.device),
          std::string_view(invite.device_key), std::string_view(invite.made)}) {
      size += 6 * text.size();
    }
    text_.reserve(size);
    const auto member = [&](std::string_view key, std::string_view value, bool first) {
      text_.push_back(first ? '{' : ',');
      fin_json::json_write_str(text_, key);
      text_.push_back(':');
      fin_json::json_write_str(text_, value);
    };
    // open_invite reads this text back through Invite::from_slice, so the member names have to
    // stay ones it accepts.
    member("household", invite.household, true);
    member("key", invite.key.view(), false);
    member("device", invite.device, false);
    member("device_key", invite.device_key, false);
    member("made", invite.made, false);
    text_.push_back('}');
  }
  ~InviteText() { sodium_memzero(text_.data(), text_.size()); }
  InviteText(const InviteText&) = delete;
  InviteText& operator=(const InviteText&) = delete;
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_of(text_); }

 private:
  std::string text_;
};

}  // namespace

std::span<const std::string_view, 256> words() {
  return kWords;
}

Bytes random_bytes(std::size_t count) {
  detail::start_sodium();
  Bytes out(count);
  randombytes_buf(out.data(), out.size());
  return out;
}

Secret new_secret() {
  detail::start_sodium();
  Secret secret{};
  randombytes_buf(secret.data(), secret.size());
  return secret;
}

std::string code_text(const Secret& secret) {
  unsigned __int128 value = 0;
  // The first byte ends up in the highest bits, the same order parse_code writes them back in.
  for (const std::uint8_t byte : secret) value = (value << 8) | byte;
  std::string digits;
  digits.reserve(kCodeDigits);
  // The top three bits make the first digit; the 25 digits after it take the other 125, from shift
  // 120 down to 0. A secret whose last byte is 0x2a ends in A, since its low five bits are 10.
  digits.push_back(kAlphabet[static_cast<std::size_t>(value >> 125) & 7]);
  for (int shift = 120; shift >= 0; shift -= 5) {
    digits.push_back(kAlphabet[static_cast<std::size_t>(value >> shift) & 31]);
  }
  std::string text;
  text.reserve(kCodeDigits + 4);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Gives four groups of five and a last one of six, which with four dashes is 30 characters.
    if (i == 5 || i == 10 || i == 15 || i == 20) text.push_back('-');
    text.push_back(digits[i]);
  }
  return text;
}

// The inverse of code_text, lenient about how people type: case, spaces, tabs and dashes make no
// difference, wherever they stand. Another character outside the alphabet, or a wrong number of
// digits, gives none.
std::optional<Secret> parse_code(std::string_view text) {
  unsigned __int128 value = 0;
  std::size_t count = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Done after the change to upper case, so a typed "o" becomes 0 and an "l" becomes 1.
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    const auto digit = kAlphabet.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    // A first digit of 8 or more would need a fourth bit, and the shifts would push it out of the
    // 128. Unchecked, two different codes could then give the same secret.
    if (count == 0 && digit >= 8) return std::nullopt;
    // Checked before the shift, so a digit too many is refused before it can push out the first
    // one.
    if (++count > kCodeDigits) return std::nullopt;
    value = (value << 5) | digit;
  }
  if (count != kCodeDigits) return std::nullopt;
  Secret secret{};
  // Fills from the last byte to the first, as the lowest eight bits come off first. The test takes
  // i down before the body runs, so the unsigned index stops at 0 without wrapping.
  for (std::size_t i = secret.size(); i-- > 0;) {
    secret[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  return secret;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  fin_core::push_hex(bytes, text);
  return text;
}

// Takes both cases of letters. An odd length or a foreign character gives none, while an empty
// text gives an empty result, so callers that need a certain length must check it, as
// parse_public_key does.
std::optional<Bytes> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first character is the high half: "4f" is 4 * 16 + 15, or 79.
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const auto bytes = unhex(text);
  if (!bytes || bytes->size() != std::tuple_size_v<PublicKey>) return std::nullopt;
  detail::start_sodium();
  // 64 hex digits are not enough: the bytes must also be a canonical point of the main group and
  // not of small order. Keys that can't belong to a proper signer stop here, before a signature is
  // checked against them.
  if (crypto_core_ed25519_is_valid_point(bytes->data()) != 1) return std::nullopt;
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Bytes seal(std::string_view magic, const std::array<std::uint8_t, 32>& key,
           std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plaintext) {
  // The magic comes from the program and not from a file, so a wrong length ends the process
  // instead of being returned as an error.
  if (magic.size() != kMagicBytes) fin_core::fatal("an envelope's magic is four bytes");
  Nonce nonce{};
  // Drawn anew for each envelope. Using one nonce twice under the same key would give away how the
  // two plaintexts relate and undo the protection of the tag.
  nonce_source(nonce);
  Bytes out(kHeaderBytes + plaintext.size() + kTagBytes);
  std::copy(magic.begin(), magic.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + kMagicBytes);
  unsigned long long length = 0;
  // Encrypts straight into its place behind the header. The buffer was sized for exactly the
  // plaintext and the tag, so the length that comes back isn't needed. The associated data is not
  // stored; whoever opens the envelope must supply the same bytes.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderBytes, &length, plaintext.data(),
                                             plaintext.size(), associated.data(), associated.size(),
                                             nullptr, nonce.data(), key.data());
  return out;
}

Bytes seal_invite(const Invite& invite, const Secret& secret) {
  Wiped<std::array<std::uint8_t, 32>> key;
  invite_key(secret, key.value);
  const InviteText text(invite);
  return seal(kInviteMagic, key.value, bytes_of(kInviteLabel), text.bytes());
}

std::expected<Invite, OpenError> open_invite(std::span<const std::uint8_t> file,
                                             const Secret& secret) {
  Wiped<std::array<std::uint8_t, 32>> key;
  invite_key(secret, key.value);
  // CantOpen covers a short file, another magic and a wrong secret alike. Damaged is kept for a
  // file that did decrypt but whose text is no invite, so a caller can tell a mistyped code from a
  // bad file.
  if (file.size() < kSmallestEnvelope || !starts_with(file, kInviteMagic)) {
    return std::unexpected(OpenError::CantOpen);
  }
  const auto plaintext = open_envelope(file, key.value, bytes_of(kInviteLabel));
  if (!plaintext) return std::unexpected(OpenError::CantOpen);
  auto invite = Invite::from_slice(plaintext->bytes());
  if (!invite) return std::unexpected(OpenError::Damaged);
  return std::move(*invite);
}

Bytes seal_join(const Join& join, const HouseholdKey& household_key, const SigningKey& signer) {
  const std::string text = fin_json::json_to_text(join);
  // The household goes in as associated data, so the envelope won't open under another household's
  // name even with the same key.
  Bytes out = seal(kJoinMagic, household_key, bytes_of(join.household), bytes_of(text));
  // Signs the finished envelope, magic and nonce included, so the signature must be made after
  // sealing. It sits unencrypted in the last 64 bytes, where open_join cuts it off.
  const Signature signature = signer.sign(out);
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

// The key that checks the signature is inside the sealed text, so the file has to be decrypted and
// parsed before the signature can be verified. Nothing from the join is returned until that check
// and the household check have passed.
std::expected<std::pair<Join, PublicKey>, OpenError> open_join(std::span<const std::uint8_t> file,
                                                               std::string_view household,
                                                               const HouseholdKey& household_key) {
  // Keeps the subtraction below from wrapping. A file of 63 bytes is Damaged here, while one of
  // 107 leaves a body of 43 and ends as CantOpen; the smallest that gets further has 108.
  if (file.size() < kSignatureBytes) return std::unexpected(OpenError::Damaged);
  const auto body = file.first(file.size() - kSignatureBytes);
  const auto signature = file.last(kSignatureBytes);
  if (body.size() < kSmallestEnvelope || !starts_with(body, kJoinMagic)) {
    return std::unexpected(OpenError::CantOpen);
  }
  const auto plaintext = open_envelope(body, household_key, bytes_of(household));
  if (!plaintext) return std::unexpected(OpenError::CantOpen);
  auto join = Join::from_slice(plaintext->bytes());
  if (!join) return std::unexpected(OpenError::Damaged);
  const auto key = parse_public_key(join->device_key);
  if (!key) return std::unexpected(OpenError::Damaged);
  // Shows that the sender holds the secret key belonging to the device_key the join names, which
  // knowing the household key alone does not.
  if (crypto_sign_verify_detached(signature.data(), body.data(), body.size(), key->data()) != 0) {
    return std::unexpected(OpenError::Damaged);
  }
  // The associated data ties the envelope to the household, but the text carries its own household
  // member, and callers get that text back. Both must name the same one.
  if (join->household != household) return std::unexpected(OpenError::Damaged);
  return std::make_pair(std::move(*join), *key);
}

std::string safety_words(std::string_view household, const HouseholdKey& household_key,
                         std::span<const std::pair<std::string, PublicKey>> devices) {
  std::vector<std::pair<std::string, PublicKey>> sorted(devices.begin(), devices.end());
  // Sorted by name and then by key, so devices that list the same members in a different order
  // still get the same phrase. It works on a copy and leaves the caller's list alone.
  std::sort(sorted.begin(), sorted.end());
  detail::start_sodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, bytes_of(kSafetyLabel).data(), kSafetyLabel.size());
  crypto_hash_sha256_update(&state, bytes_of("|").data(), 1);
  crypto_hash_sha256_update(&state, bytes_of(household).data(), household.size());
  crypto_hash_sha256_update(&state, household_key.data(), household_key.size());
  // Names and keys both go in, so a device added, dropped or given another key changes the phrase.
  for (const auto& [device, key] : sorted) {
    crypto_hash_sha256_update(&state, bytes_of(device).data(), device.size());
    crypto_hash_sha256_update(&state, key.data(), key.size());
  }
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // The state has taken in the household key, so it is wiped once the digest is out.
  sodium_memzero(&state, sizeof state);
  std::string phrase;
  // Uses the first six bytes of the digest, one word each, which is 48 bits. A byte of 0 gives
  // "acorn" and 255 gives "zipper". Both sides must use the same count and order for the phrases
  // to match.
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) phrase.push_back(' ');
    phrase.append(kWords[digest[i]]);
  }
  return phrase;
}

namespace testing {

// Returns the source that was in place so a test can put it back. Null stands for the random
// source, so nonce_source is never left null and seal can call it unchecked.
NonceSource set_nonce_source(NonceSource source) {
  const NonceSource previous = nonce_source;
  nonce_source = source != nullptr ? source : &draw_nonce;
  return previous;
}

}  // namespace testing

}  // namespace fin_sync::pair
