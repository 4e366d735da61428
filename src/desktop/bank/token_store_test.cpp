/*
 * Checks the token store on an in-memory keychain whose entries can be read and replaced directly.
 * The tests follow a token through writing, reading and deleting, then let each operation fail,
 * and last watch that a token's memory is wiped.
 */
#include "desktop/bank/token_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "desktop/db_key_store.h"
#include "desktop/keychain_test_support.h"
#include "fin_core/wipe_watch.h"

namespace vantry_desktop_lib::bank {
namespace {

using vantry_desktop_lib::testing::found;
using vantry_desktop_lib::testing::none;

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Builds the key as the keychain holds it, with the service first, so expected maps can be written
// by name alone.
Entries::key_type entry(std::string_view name) {
  return {std::string(kKeychainService), std::string(name)};
}

TEST(KeychainTokenStore, KeepsTokensUnderTheProgramsService) {
  MemoryKeychain keychain;
  KeychainTokenStore tokens(keychain);
  EXPECT_EQ(tokens.get("plaid:i1"), none());
  ASSERT_TRUE(tokens.set("plaid:i1", "access-1"));
  ASSERT_TRUE(tokens.set("plaid:i2", "access-2"));
  // Comparing the whole map also shows that no stray entry was left beside the two tokens.
  EXPECT_EQ(keychain.entries,
            (Entries{{entry("plaid:i1"), "access-1"}, {entry("plaid:i2"), "access-2"}}));
  EXPECT_EQ(tokens.get("plaid:i1"), found("access-1"));

  ASSERT_TRUE(tokens.delete_entry("plaid:i1"));
  EXPECT_TRUE(tokens.delete_entry("plaid:i1"));  // a missing entry counts as removed
  EXPECT_EQ(keychain.entries, (Entries{{entry("plaid:i2"), "access-2"}}));

  // A re-save cut short is recovered on reading.
  keychain.entries = {{entry("plaid:i3.resaving"), "access-3"}};
  // Only the ".resaving" entry exists at this point, so the token can come from nowhere else; the
  // next check shows that reading also put it back under its own name.
  EXPECT_EQ(tokens.get("plaid:i3"), found("access-3"));
  EXPECT_EQ(keychain.entries, (Entries{{entry("plaid:i3"), "access-3"}}));
}

TEST(KeychainTokenStore, KeychainTextsPassUpUnchanged) {
  MemoryKeychain keychain;
  // Makes each operation fail with a text that names it, so the checks below also show which
  // keychain operation a store method reaches.
  keychain.fail = [](std::string_view operation, std::string_view) {
    return std::optional<std::string>(std::string("keyring locked: ") + std::string(operation));
  };
  KeychainTokenStore tokens(keychain);
  EXPECT_EQ(tokens.get("plaid:i1").error(), "keyring locked: read");
  EXPECT_EQ(tokens.set("plaid:i1", "t").error(), "keyring locked: write");
  EXPECT_EQ(tokens.delete_entry("plaid:i1").error(), "keyring locked: erase");
}

// A token read is held in a buffer wiped when it goes, and the keychain's text it came in is
// wiped where it was.
TEST(KeychainTokenStore, ATokenReadIsWipedWhenItGoes) {
  constexpr std::string_view kToken = "access-sandbox-5f0c4a1e-7d2b-4c39-9e61-0b8f3d2a7c55";
  MemoryKeychain keychain;
  KeychainTokenStore tokens(keychain);
  ASSERT_TRUE(tokens.set("plaid:i1", kToken));
  // Started after set, so a wipe made while storing the token cannot satisfy the check at the end.
  const fin_core::testing::WipeWatch watch;
  {
    // The inner block destroys the token before the watch is asked.
    const auto token = tokens.get("plaid:i1");
    ASSERT_TRUE(token && *token);
    EXPECT_EQ((*token)->view(), kToken);
  }
  EXPECT_TRUE(watch.saw(kToken));
}

}  // namespace
}  // namespace vantry_desktop_lib::bank
