// Drives the real Secret Service. Run only through scripts/with-keyring, which gives it a private
// session bus and a keyring of its own; it also uses a service name no real entry has.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/keychain.h"
#include "desktop/keychain_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::found;
using testing::none;

constexpr std::string_view kService = "app.vantry.desktop.live-test";

TEST(SecretServiceKeychain, RoundTripOnAPrivateKeyring) {
  const char* private_keyring = std::getenv("VANTRY_PRIVATE_KEYRING");
  if (private_keyring == nullptr || std::string_view(private_keyring) != "1") {
    GTEST_SKIP() << "needs the private keyring of scripts/with-keyring";
  }
  Keychain& keychain = system_keychain();

  EXPECT_EQ(keychain_get(keychain, kService, "database-key"), none());
  EXPECT_TRUE(keychain_delete(keychain, kService, "database-key"));

  ASSERT_TRUE(keychain_set(keychain, kService, "database-key", "first value"));
  ASSERT_TRUE(keychain_set(keychain, kService, "database-key", "second value"));
  ASSERT_TRUE(keychain_set(keychain, kService, "other", "other value"));
  EXPECT_EQ(keychain_get(keychain, kService, "database-key"), found("second value"));

  // The interrupted re-save, against the real service.
  ASSERT_TRUE(keychain_delete(keychain, kService, "database-key"));
  ASSERT_TRUE(keychain_set(keychain, kService, "database-key.resaving", "spare"));
  EXPECT_EQ(keychain_get_with_resave(keychain, kService, "database-key"), found("spare"));
  EXPECT_EQ(keychain_get(keychain, kService, "database-key"), found("spare"));
  EXPECT_EQ(keychain_get(keychain, kService, "database-key.resaving"), none());

  EXPECT_TRUE(keychain_delete(keychain, kService, "database-key"));
  EXPECT_EQ(keychain_get(keychain, kService, "database-key"), none());
  EXPECT_EQ(keychain_get(keychain, kService, "other"), found("other value"));
  EXPECT_TRUE(keychain_delete(keychain, kService, "other"));
}

}  // namespace
}  // namespace vantry_desktop_lib
