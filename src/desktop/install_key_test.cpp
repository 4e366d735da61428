// The install key: its stored form, the keychain entry made on first use, and the signature of
// a request checked with libsodium.

#include "desktop/install_key.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/keychain.h"
#include "desktop/keychain_test_support.h"
#include "desktop/service_test_support.h"

namespace vantry_desktop_lib {
namespace {

using feedback::kInstallKeyEntry;
using feedback::kInstallKeyService;

// The bytes 0x00 to 0x1f in order: 32 bytes, 64 digits, with letters among them so that the
// upper-case form differs.
const std::string kSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::vector<unsigned char> unhex(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() / 2);
  size_t length = 0;
  // With neither ignored characters nor an end pointer given, sodium_hex2bin fails on text it
  // cannot read to the end. EXPECT_EQ does not stop the test, so a caller that needs a certain
  // size checks it.
  EXPECT_EQ(sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                           nullptr),
            0);
  bytes.resize(length);
  return bytes;
}

TEST(InstallKeyTest, StoredForm) {
  const auto key = InstallKey::from_hex(kSeedHex).value();
  EXPECT_EQ(key.to_hex(), kSeedHex);
  std::string upper = kSeedHex;
  // toupper is undefined for negative values, which a plain char can have, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // All three must give the same seed. In the last, "+0" stands in for the first pair "00": the
  // plus is dropped and the lone "0" still reads as zero.
  for (const std::string& same : {upper, "  " + kSeedHex + "\n", "+0" + kSeedHex.substr(2)}) {
    const auto read = InstallKey::from_hex(same);
    ASSERT_TRUE(read.has_value()) << same;
    EXPECT_EQ(read->install_id(), key.install_id());
  }
  // In turn: 63 digits, 65 digits, a letter beyond f, a minus sign, a two-byte UTF-8 character and
  // nothing at all. The two-byte character keeps the length at 64, so it gets past the size check
  // and has to be refused by the digit parser.
  for (const std::string& bad :
       {kSeedHex.substr(1), kSeedHex + "0", "g" + kSeedHex.substr(1), "-1" + kSeedHex.substr(2),
        std::string("\xc3\xa9") + kSeedHex.substr(2), std::string()}) {
    EXPECT_FALSE(InstallKey::from_hex(bad).has_value()) << bad;
  }
  // Two random 32-byte seeds are equal with a chance of 1 in 2^256, so this does not fail by luck.
  EXPECT_NE(InstallKey::generate().to_hex(), InstallKey::generate().to_hex());
}

TEST(InstallKeyTest, SignedRequest) {
  ASSERT_GE(sodium_init(), 0);
  const auto key = InstallKey::from_hex(kSeedHex).value();
  const RequestSignature signed_empty = sign_request(key, 1'700'000'000, "");
  EXPECT_EQ(signed_empty.install_id.size(), 64U);
  EXPECT_EQ(signed_empty.signature.size(), 128U);
  // Built by hand rather than by the code under test, so a change to the signed text shows up
  // here. The closing dot stays although the body is empty.
  const std::string message = "vantry." + signed_empty.install_id + ".1700000000.";
  const auto public_key = unhex(signed_empty.install_id);
  const auto signature = unhex(signed_empty.signature);
  // The verify call takes a bare pointer and reads 64 bytes from it, so a shorter signature has to
  // stop the test first.
  ASSERT_EQ(signature.size(), crypto_sign_BYTES);
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(),
                                        reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), public_key.data()),
            0);
  // The same inputs, the same signature; another body or time, another.
  EXPECT_EQ(sign_request(key, 1'700'000'000, "").signature, signed_empty.signature);
  EXPECT_NE(sign_request(key, 1'700'000'000, "{}").signature, signed_empty.signature);
  EXPECT_NE(sign_request(key, 1'700'000'001, "").signature, signed_empty.signature);

  // The headers are formatted from what is passed in, without checking that the time is the signed
  // one. A negative time shows the plain decimal form.
  EXPECT_EQ(signed_request_headers(signed_empty, -5),
            (http::Headers{{"content-type", "application/json"},
                           {"x-qz-app", "vantry"},
                           {"x-qz-install", signed_empty.install_id},
                           {"x-qz-timestamp", "-5"},
                           {"x-qz-signature", signed_empty.signature}}));
}

TEST(InstallKeyTest, KeychainEntry) {
  MemoryKeychain keychain;
  const auto made = feedback::feedback_install_key(keychain).value();
  const std::pair<std::string, std::string> entry{std::string(kInstallKeyService),
                                                  std::string(kInstallKeyEntry)};
  // The entry holds the seed's text rather than the install id, and the second call below reads it
  // back instead of making another key.
  EXPECT_EQ(keychain.entries.at(entry), made.to_hex());
  EXPECT_EQ(feedback::feedback_install_key(keychain).value().install_id(), made.install_id());

  // A readable form in other letters is kept as it is; a damaged one is replaced.
  keychain.entries[entry] = " " + kSeedHex.substr(0, 10) + "ABCDEF" + kSeedHex.substr(16) + "\n";
  // Characters 10 to 15 of the seed text, "050607", became "ABCDEF". An unchanged count shows that
  // a readable entry is not rewritten in lower case.
  const int writes = keychain.writes;
  const auto kept = feedback::feedback_install_key(keychain).value();
  EXPECT_EQ(keychain.writes, writes);
  EXPECT_EQ(kept.to_hex(), kSeedHex.substr(0, 10) + "abcdef" + kSeedHex.substr(16));
  // One digit short, so from_hex gives none and the entry is overwritten.
  keychain.entries[entry] = kSeedHex.substr(1);
  const auto replaced = feedback::feedback_install_key(keychain).value();
  EXPECT_NE(replaced.install_id(), kept.install_id());
  EXPECT_EQ(keychain.entries.at(entry), replaced.to_hex());

  // A failed save still gives the new key; a failed read gives none.
  keychain.entries.clear();
  // The hook is asked before each operation: a text becomes that operation's error, and nullopt
  // lets it go on. Here the read finds nothing, a key is made and its save is refused.
  keychain.fail = [](std::string_view operation, std::string_view) -> std::optional<std::string> {
    if (operation == "write") return "the keyring is read-only";
    return std::nullopt;
  };
  EXPECT_TRUE(feedback::feedback_install_key(keychain).has_value());
  EXPECT_TRUE(keychain.entries.empty());
  // A failed read must not count as a missing entry, or a locked keyring would lead to a new key
  // and a new install id.
  keychain.fail = [](std::string_view operation, std::string_view) -> std::optional<std::string> {
    if (operation == "read") return "the keyring is locked";
    return std::nullopt;
  };
  EXPECT_EQ(feedback::feedback_install_key(keychain).error(),
            "Couldn't read this computer's key from the keychain: the keyring is locked");
}

// The signed headers and the body never leave the service's own address: a redirect to
// another host is the answer itself, and the other host hears nothing.
TEST(InstallKeyTest, ASignedRequestFollowsNoRedirect) {
  // Declared before the service because that server's handler calls elsewhere.base(), so this one
  // has to outlive it.
  vantry_testing::LoopbackServer elsewhere;
  int reached = 0;
  elsewhere.routes().Post("/take", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.status = 200;
  });
  vantry_testing::LoopbackServer service;
  service.routes().Post("/v1/feedback", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;  // keeps the method and the body
    res.set_header("Location", elsewhere.base() + "/take");
  });
  testing::TestServiceLink test(service.base());
  const auto reply = post_signed(test.link, "/v1/feedback", R"({"message":"hi"})");
  // Two layers to check: the outer one fails when the key could not be read, the inner one is
  // empty when no reply came.
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ((*reply)->status, 307);
  // Stays 0 because post_signed allows no redirects; a followed 307 would have repeated the POST
  // at /take.
  EXPECT_EQ(reached, 0);
}

TEST(InstallKeyTest, ServiceAddressesAreHttpsOnly) {
  // Wrong schemes, a missing host in three forms, a space in the host, a scheme in capitals and
  // the empty text each come back as empty.
  for (const std::string_view address :
       {"http://api.example.test", "ftp://api.example.test", "https://", "https:///x",
        "https://:443", "https://a b.test", "HTTP://api.example.test", ""}) {
    EXPECT_EQ(http::https_address_or_none(address), "") << address;
  }
  EXPECT_EQ(http::https_address_or_none("https://api.example.test/v1"),
            "https://api.example.test/v1");
  // This build carries no address, so it sends nothing.
  EXPECT_EQ(service_base_address(), "");
}

TEST(InstallKeyTest, FirstUsesAtOnceAllGetTheOneStoredKey) {
  testing::SlowSharedKeychain keychain;
  // Sized before the threads start, and each thread writes its own element, so the vector needs no
  // lock.
  std::vector<std::string> ids(4);
  std::vector<std::thread> uses;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    uses.emplace_back([&, i] {
      if (auto key = feedback::feedback_install_key(keychain)) ids[i] = key->install_id();
    });
  }
  for (std::thread& use : uses) use.join();
  // One thread makes and saves the key, and the other three wait on KeychainLock and then find it.
  // A thread that got no key would leave an empty id and make the set below larger.
  EXPECT_EQ(keychain.inner.writes, 1);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(feedback::feedback_install_key(keychain).value().install_id(), ids[0]);
}

}  // namespace
}  // namespace vantry_desktop_lib
