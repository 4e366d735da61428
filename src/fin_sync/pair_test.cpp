/*
 * Checks pairing codes, key texts, signatures, the sealed invite and join answer, and the safety
 * phrase against fixed texts, fixed sizes and libsodium. The tests share no changing state: keys
 * and ids come from the test key helpers, and each test seals or signs what it then damages. Two
 * techniques recur: one field or byte is altered while the rest stays good, so that a refusal has
 * one cause, and envelopes are built by hand where the library's own seal functions would not
 * produce the contents needed.
 */
#include "fin_sync/pair.h"

#include <gtest/gtest.h>

#include <array>
#include <span>

#include <set>
#include <string>
#include <vector>

#include "fin_json/record.h"
#include "fin_sync/records_json.h"
#include "fin_sync/sync_test_keys.h"

namespace fin_sync::pair {
namespace {

using namespace fin_sync::test_keys;

// Bytes 0, 1, 2 up to 15. All differ, so a byte dropped, repeated or out of order in the code text
// would show, which an all-equal secret would hide.
Secret counting_secret() {
  Secret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

Invite invite_of_a() {
  return Invite{std::string(kHousehold), hex(household_key()), std::string(kDeviceA),
                hex(device_key(1).public_key()), "2026-01-05"};
}

TEST(PairingCode, TextOfTheExtremes) {
  Secret zeros{};
  EXPECT_EQ(code_text(zeros), "00000-00000-00000-00000-000000");
  Secret ones{};
  // 26 digits of 5 bits hold 130 bits but a secret has 128, so the first digit carries only 3
  // bits. All ones therefore gives 7 (binary 111) and then 25 times Z (31).
  ones.fill(0xff);
  EXPECT_EQ(code_text(ones), "7ZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZZ");
  for (int round = 0; round < 20; ++round) {
    const Secret secret = new_secret();
    EXPECT_EQ(parse_code(code_text(secret)), secret);
  }
}

TEST(PairingCode, ParseTable) {
  const Secret secret = counting_secret();
  const std::string shown = code_text(secret);
  // Two padding bits precede the bytes 00 01 02 03, so the 5-bit groups begin 0, 0, 0, 4, 1, 0, 6.
  // The table below depends on this text, hence the ASSERT.
  ASSERT_EQ(shown, "00041-06105-0R3GG-28A1C-60T3GF");
  struct Case {
    std::string typed;
    bool reads;
  };
  // The refused cases cover a digit too few and one too many, U, punctuation and a two-byte UTF-8
  // letter, a first digit above 7 that would need more than 128 bits, and texts that have no
  // digits left once separators are skipped.
  const std::vector<Case> cases = {
      {shown, true},
      {"00041-06105-0r3gg-28a1c-60t3gf", true},
      {" 00041 06105\t0R3GG--28A1C-60T3GF- ", true},
      {"OOO4I-O6IO5-OR3GG-28AIC-6OT3GF", true},    // O for zero, I for one
      {"ooo4l-o6lo5-or3gg-28alc-6ot3gf", true},    // l for one
      {"00041-06105-0R3GG-28A1C-60T3G", false},    // 25 digits
      {"00041-06105-0R3GG-28A1C-60T3GF0", false},  // 27 digits
      {"00041-06105-0R3GG-28A1C-60T3GU", false},
      {"00041-06105-0R3GG-28A1C-60T3G!", false},
      {"00041-06105-0R3GG-28A1C-60T3G\xc3\x9c", false},
      {"80041-06105-0R3GG-28A1C-60T3GF", false},  // first digit 8
      {"", false},
      {"---", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto read = parse_code(c.typed);
    if (c.reads) {
      EXPECT_EQ(read, secret);
    } else {
      EXPECT_EQ(read, std::nullopt);
    }
  }
  Secret top{};
  // The largest first digit fills the top three bits of the first byte: 7 is 111, giving 1110
  // 0000, or 0xe0.
  top[0] = 0xe0;
  EXPECT_EQ(parse_code("70000-00000-00000-00000-000000"), top);
}

TEST(KeyText, HexAndPublicKeys) {
  EXPECT_EQ(hex({}), "");
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex(bytes), "000fa0ff");
  EXPECT_EQ(unhex("FFff"), (Bytes{0xff, 0xff}));
  EXPECT_EQ(unhex(""), Bytes{});
  // Except for "abc", these have an even length, so the digit check itself must refuse them. A
  // lenient number parser would take " 1" and "+1".
  for (const std::string_view bad : {"abc", "0g", " 1", "+1", "1 ", "\xc3\xa9"}) {
    EXPECT_EQ(unhex(bad), std::nullopt) << bad;
  }

  const SigningKey a = device_key(1);
  EXPECT_EQ(hex(a.public_key()),
            "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c");
  EXPECT_EQ(parse_public_key(hex(a.public_key())), a.public_key());
  std::string upper = hex(a.public_key());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_public_key(upper), a.public_key());
  // Wrong lengths, the identity and a point of small order are no keys.
  for (const std::string& bad :
       {hex(a.public_key()).substr(2), hex(a.public_key()) + "00", std::string(64, '0'),
        "01" + std::string(62, '0'), std::string(64, 'f')}) {
    // The first two texts are one byte short and one byte long. The other three have the right
    // length and are refused as points: 64 zeros has small order, 01 followed by zeros is the
    // identity, and all f is a non-canonical encoding.
    EXPECT_EQ(parse_public_key(bad), std::nullopt) << bad;
  }
}

TEST(SigningKeys, SeedGivesTheKnownKeysAndSignatures) {
  const SigningKey b = device_key(2);
  EXPECT_EQ(hex(b.public_key()),
            "8139770ea87d175f56a35466c34c7ecccb8d8a91b4ee37a25df60f5b8fc9b394");
  Seed seed{};
  seed.fill(2);
  EXPECT_EQ(b.seed(), seed);
  const auto message = bytes_of("change file");
  const Signature signature = b.sign(message);
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                        b.public_key().data()),
            0);
  // The copy constructor is written by hand, so the copy must be shown to carry the seed. Ed25519
  // signatures are deterministic, which is why equal seeds and messages can be compared by exact
  // signature.
  const SigningKey copy = b;
  EXPECT_EQ(copy.sign(message), signature);
}

// Checked in parts, a signature holds exactly when libsodium's check of the whole message says so,
// however the message is cut: a forgery of any size is checked without being held.
TEST(SigningKeys, ACheckInPartsAgreesWithTheWholeMessageCheck) {
  const SigningKey signer = device_key(1);
  Bytes message(10'000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);
  const Signature good = signer.sign(message);
  const auto changed = [&](std::size_t at) {
    // Bytes 0 to 31 of a signature are R and bytes 32 to 63 are S, so the index picks which half
    // is spoiled.
    Signature s = good;
    s[at] ^= 0x01;
    return s;
  };
  // S + L: the same scalar, written non-canonically.
  Signature above_order = good;
  constexpr std::array<std::uint8_t, 32> kOrder{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  // Adds byte by byte from the least significant end, as S is stored little-endian. The low 8 bits
  // are kept and the rest moves up: 0xff + 0xed = 0x1ec stores 0xec and carries 1. S is below L,
  // so the sum fits in 32 bytes and no carry is left over. Adding L leaves the curve equation
  // satisfied, so only a range check on S can refuse this signature.
  for (std::size_t i = 0; i < 32; ++i) {
    carry += unsigned{above_order[32 + i]} + kOrder[i];
    above_order[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  // R the neutral point (of small order), S zero.
  Signature neutral{};
  neutral[0] = 1;
  Bytes other_message = message;
  other_message[5000] ^= 0x80;
  struct Case {
    std::string what;
    Signature signature;
    // Points at message or other_message above, which outlive the table.
    const Bytes* signed_text;
    PublicKey key;
    bool holds;
  };
  const std::vector<Case> cases{
      {"the signature", good, &message, signer.public_key(), true},
      {"a byte of R changed", changed(3), &message, signer.public_key(), false},
      {"a byte of S changed", changed(40), &message, signer.public_key(), false},
      {"S above the group order", above_order, &message, signer.public_key(), false},
      {"R the neutral point", neutral, &message, signer.public_key(), false},
      {"a byte of the message changed", good, &other_message, signer.public_key(), false},
      {"another device's key", good, &message, device_key(2).public_key(), false},
  };
  for (const auto& c : cases) {
    // libsodium's answer is compared with the table first, so a wrong expectation stops the test
    // before the check in parts is judged by it.
    const bool whole = crypto_sign_verify_detached(c.signature.data(), c.signed_text->data(),
                                                   c.signed_text->size(), c.key.data()) == 0;
    ASSERT_EQ(whole, c.holds) << c.what;
    // The whole message at once, single bytes, and 4097 + 4097 + 1806 = 10000. 4097 is one more
    // than a multiple of SHA-512's 128-byte block, so later parts begin off a block boundary. Each
    // cut needs a new SignatureCheck, because holds() spends it.
    for (const std::size_t part : {c.signed_text->size(), std::size_t{1}, std::size_t{4097}}) {
      SCOPED_TRACE(c.what + ", parts of " + std::to_string(part));
      SignatureCheck check(c.signature, c.key);
      for (std::size_t at = 0; at < c.signed_text->size(); at += part) {
        check.add(
            std::span(*c.signed_text).subspan(at, std::min(part, c.signed_text->size() - at)));
      }
      EXPECT_EQ(check.holds(), c.holds);
      EXPECT_FALSE(check.holds());  // spent
    }
  }
  // An empty message is valid, and holds() must work without any add() before it.
  SignatureCheck empty(signer.sign({}), signer.public_key());
  EXPECT_TRUE(empty.holds());
}

TEST(Envelope, SizesAndLayout) {
  const auto plaintext = bytes_of("hello");
  const Bytes sealed = seal("QVH1", household_key(), bytes_of("ad"), plaintext);
  // Magic, nonce, five bytes of text and the tag. The associated data "ad" is authenticated but
  // not stored, so it adds nothing to the size.
  EXPECT_EQ(sealed.size(), 4 + 24 + 5 + 16u);
  EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "QVH1");
  // A fresh nonce every time.
  EXPECT_NE(seal("QVH1", household_key(), {}, plaintext),
            seal("QVH1", household_key(), {}, plaintext));
  // 44 is the fixed cost of an envelope: 4 + 24 + 16.
  EXPECT_EQ(seal_invite(invite_of_a(), counting_secret()).size(),
            44 + fin_json::json_to_text(invite_of_a()).size());
}

TEST(Invite, OpensOnlyWithItsCode) {
  const Secret secret = counting_secret();
  const Invite invite = invite_of_a();
  const Bytes file = seal_invite(invite, secret);
  EXPECT_EQ(open_invite(file, secret), invite);

  Secret other = secret;
  other[15] ^= 1;
  EXPECT_EQ(open_invite(file, other), std::unexpected(OpenError::CantOpen));
  // One byte short of the 44 that even an empty plaintext needs.
  EXPECT_EQ(open_invite(std::span(file).first(43), secret), std::unexpected(OpenError::CantOpen));
  Bytes renamed = file;
  renamed[3] = 'J';
  EXPECT_EQ(open_invite(renamed, secret), std::unexpected(OpenError::CantOpen));
  Bytes changed = file;
  // Byte 40 lies past the 28-byte header, so the change hits encrypted data and authentication
  // fails.
  changed[40] ^= 1;
  EXPECT_EQ(open_invite(changed, secret), std::unexpected(OpenError::CantOpen));

  // The right code on contents that are no invite.
  std::array<std::uint8_t, 32> key{};
  // The invite key is the SHA-256 of label, "|" and the raw secret bytes, rebuilt here by hand.
  // The secret begins with a zero byte, so it is copied by iterator range; reading it as a C
  // string would stop at once.
  const std::string keyed =
      std::string(kInviteKeyLabel) + "|" + std::string(secret.begin(), secret.end());
  crypto_hash_sha256(key.data(), bytes_of(keyed).data(), keyed.size());
  const Join not_invite{"h", "d", "k"};
  const Bytes wrong_kind =
      seal("QVI1", key, bytes_of(kInviteLabel), bytes_of(fin_json::json_to_text(not_invite)));
  // The envelope opens, so the code was right; the failure comes from reading a Join as an Invite
  // and must be told apart from a wrong code.
  EXPECT_EQ(open_invite(wrong_kind, secret), std::unexpected(OpenError::Damaged));
}

TEST(JoinAnswer, OpenStepsInOrder) {
  const SigningKey b = device_key(2);
  const Join join{std::string(kHousehold), std::string(kDeviceB), hex(b.public_key())};
  const Bytes file = seal_join(join, household_key(), b);
  const auto opened = open_join(file, kHousehold, household_key());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->first, join);
  EXPECT_EQ(opened->second, b.public_key());

  // Gives no error when the answer opens, so a file accepted by mistake fails the comparison with
  // an OpenError.
  const auto error_of = [](std::span<const std::uint8_t> bytes) {
    const auto result = open_join(bytes, kHousehold, household_key());
    return result ? std::nullopt : std::optional(result.error());
  };
  // The last 64 bytes are the signature. With 63 there is no room for one: Damaged. With 64 the
  // envelope is empty, and with 107 it has 43 bytes, one too few: both CantOpen.
  EXPECT_EQ(error_of(std::span(file).first(63)), OpenError::Damaged);
  EXPECT_EQ(error_of(std::span(file).first(64)), OpenError::CantOpen);
  EXPECT_EQ(error_of(std::span(file).first(107)), OpenError::CantOpen);
  EXPECT_EQ(open_join(file, "fedcba9876543210", household_key()).error(), OpenError::CantOpen);
  EXPECT_EQ(open_join(file, kHousehold, household_key(0x22)).error(), OpenError::CantOpen);
  Bytes changed = file;
  // This spoils the envelope and also what was signed. CantOpen shows that opening comes before
  // the signature check; the next case changes only the signature, so the envelope opens and the
  // result is Damaged.
  changed[30] ^= 1;
  EXPECT_EQ(error_of(changed), OpenError::CantOpen);
  Bytes bad_signature = file;
  bad_signature.back() ^= 1;
  EXPECT_EQ(error_of(bad_signature), OpenError::Damaged);

  // Sealed and signed by hand: the answer must be signed by the key it announces, name a
  // valid key, read as a Join and name the household it was sealed for.
  const auto answer = [&](const std::string& text, const SigningKey& signer) {
    // The household id is the associated data, and the signature covers the finished envelope
    // (magic, nonce, ciphertext and tag). It must be made before it is appended.
    Bytes out = seal("QVJ1", household_key(), bytes_of(kHousehold), bytes_of(text));
    const Signature signature = signer.sign(out);
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
  };
  EXPECT_EQ(error_of(answer(fin_json::json_to_text(join), device_key(1))), OpenError::Damaged);
  Join not_a_key = join;
  not_a_key.device_key = std::string(64, '0');
  EXPECT_EQ(error_of(answer(fin_json::json_to_text(not_a_key), b)), OpenError::Damaged);
  EXPECT_EQ(error_of(answer(R"({"household":"0123456789abcdef"})", b)), OpenError::Damaged);
  Join elsewhere = join;
  // Only the id inside the text differs. The envelope is still sealed for kHousehold, so it opens,
  // and the comparison of the inner id has to refuse it.
  elsewhere.household = "fedcba9876543210";
  EXPECT_EQ(error_of(answer(fin_json::json_to_text(elsewhere), b)), OpenError::Damaged);
}

TEST(SafetyPhrase, SetOfDevicesNotTheirOrder) {
  using Pairs = std::vector<std::pair<std::string, PublicKey>>;
  const PublicKey a = device_key(1).public_key();
  const PublicKey b = device_key(2).public_key();
  const std::string phrase = safety_words(
      kHousehold, household_key(), Pairs{{std::string(kDeviceA), a}, {std::string(kDeviceB), b}});
  // The exact words are pinned because computers compare them: a change to the label, the word
  // list or the hashing would make two versions show different phrases for one household.
  EXPECT_EQ(phrase, "fiddle cattle acorn nectar curtain guitar");
  EXPECT_EQ(safety_words(kHousehold, household_key(),
                         Pairs{{std::string(kDeviceB), b}, {std::string(kDeviceA), a}}),
            phrase);
  PublicKey changed = b;
  changed[31] ^= 1;
  // Changes one input at a time: a device's public key, the household key, the household id, and
  // which device owns which key. The last keeps the same ids and keys but pairs them differently.
  // A phrase that ignored any of these would repeat, leaving fewer than five in the set.
  const std::set<std::string> others = {
      safety_words(kHousehold, household_key(),
                   Pairs{{std::string(kDeviceA), a}, {std::string(kDeviceB), changed}}),
      safety_words(kHousehold, household_key(0x12),
                   Pairs{{std::string(kDeviceA), a}, {std::string(kDeviceB), b}}),
      safety_words("0123456789abcdee", household_key(),
                   Pairs{{std::string(kDeviceA), a}, {std::string(kDeviceB), b}}),
      safety_words(kHousehold, household_key(),
                   Pairs{{std::string(kDeviceB), a}, {std::string(kDeviceA), b}}),
      phrase};
  EXPECT_EQ(others.size(), 5u);
}

TEST(WordList, SortedDistinctShortWords) {
  const auto list = words();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // With a duplicate, two byte values would show the same word and a difference between phrases
  // could go unseen.
  EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()).size(), 256u);
  for (const std::string_view word : list) {
    EXPECT_TRUE(word.size() >= 3 && word.size() <= 8) << word;
    EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        << word;
  }
}

}  // namespace
}  // namespace fin_sync::pair
