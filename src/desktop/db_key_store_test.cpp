#include "desktop/db_key_store.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Ten first starts at once on ten new folders: the keychain holds one entry for all of them, so
// every folder must be keyed with the one key it ends up holding.
TEST(KeychainDbKeyStore, FirstStartsAtOnceOnManyFoldersAllUseTheOneKey) {
  TestFolder root;
  testing::SlowSharedKeychain keychain;
  constexpr int kFolders = 10;
  std::vector<std::thread> starts;
  std::vector<std::string> errors(kFolders);
  for (int i = 0; i < kFolders; ++i) {
    starts.emplace_back([&, i] {
      KeychainDbKeyStore store(keychain);
      auto conn = fin_db::open_encrypted(root / ("folder-" + std::to_string(i) + ".db"), store);
      if (!conn) errors[i] = conn.error();
    });
  }
  for (std::thread& start : starts) start.join();
  EXPECT_EQ(errors, std::vector<std::string>(kFolders));

  ASSERT_EQ(keychain.inner.writes, 1);
  for (int i = 0; i < kFolders; ++i) {
    KeychainDbKeyStore store(keychain);
    auto again = fin_db::open_encrypted(root / ("folder-" + std::to_string(i) + ".db"), store);
    EXPECT_TRUE(again.has_value()) << i << ": " << again.error();
  }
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
