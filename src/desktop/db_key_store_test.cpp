#include "desktop/db_key_store.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/keychain_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_db/open.h"

namespace vantry_desktop_lib {
namespace {

using fin_core::testing::TestFolder;
using testing::found;
using testing::none;

namespace fs = std::filesystem;

std::pair<std::string, std::string> entry(std::string_view account) {
  return {std::string(kKeychainService), std::string(account)};
}

TEST(KeychainDbKeyStore, FirstStartStoresTheKeyUnderDatabaseKey) {
  MemoryKeychain keychain;
  KeychainDbKeyStore store(keychain);
  EXPECT_EQ(store.get(), none());
  ASSERT_TRUE(store.set("0123abcd"));
  EXPECT_EQ(keychain.entries.at(entry("database-key")), "0123abcd");
  EXPECT_EQ(store.get(), found("0123abcd"));
}

TEST(KeychainDbKeyStore, KeychainErrorsPassUnchanged) {
  MemoryKeychain keychain;
  keychain.fail = [](std::string_view operation, std::string_view) -> std::optional<std::string> {
    return "The name org.freedesktop.secrets was not provided by any .service files (" +
           std::string(operation) + ")";
  };
  KeychainDbKeyStore store(keychain);
  EXPECT_EQ(store.get().error(),
            "The name org.freedesktop.secrets was not provided by any .service files (read)");
  EXPECT_EQ(store.set("k").error(),
            "The name org.freedesktop.secrets was not provided by any .service files (write)");
}

// The re-save was cut short after the spare copy was written and the entry removed: the next
// start puts the key back, drops the spare and opens the books with that same key.
TEST(KeychainDbKeyStore, OnlyTheResavingEntryLeftStillOpensTheDatabase) {
  TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const fs::path db = folder.path() / "vantry.db";
  const std::string key(64, 'e');
  ASSERT_TRUE(fin_db::open_with_key(db, key));

  MemoryKeychain keychain;
  keychain.entries[entry("database-key.resaving")] = key;
  KeychainDbKeyStore store(keychain);
  auto conn = fin_db::open_encrypted(db, store);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(keychain.entries.size(), 1u);
  EXPECT_EQ(keychain.entries.at(entry("database-key")), key);
  EXPECT_EQ(keychain.writes, 1);
}

}  // namespace
}  // namespace vantry_desktop_lib
