// The token store on the real Secret Service. Run only through scripts/with-keyring, which gives
// it a private session bus and a keyring of its own.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/bank/token_store.h"
#include "desktop/keychain_test_support.h"

namespace vantry_desktop_lib::bank {
namespace {

using vantry_desktop_lib::testing::found;
using vantry_desktop_lib::testing::none;

TEST(KeychainTokenStore, RoundTripOnAPrivateKeyring) {
  const char* private_keyring = std::getenv("VANTRY_PRIVATE_KEYRING");
  if (private_keyring == nullptr || std::string_view(private_keyring) != "1") {
    GTEST_SKIP() << "needs the private keyring of scripts/with-keyring";
  }
  KeychainTokenStore tokens(system_keychain());
  EXPECT_EQ(tokens.get("plaid:live-item"), none());
  ASSERT_TRUE(tokens.set("plaid:live-item", "access-live"));
  EXPECT_EQ(tokens.get("plaid:live-item"), found("access-live"));
  ASSERT_TRUE(tokens.delete_entry("plaid:live-item"));
  EXPECT_TRUE(tokens.delete_entry("plaid:live-item"));
  EXPECT_EQ(tokens.get("plaid:live-item"), none());
}

}  // namespace
}  // namespace vantry_desktop_lib::bank
