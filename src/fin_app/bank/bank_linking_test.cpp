/*
 * These tests run the bank operations of the header against a scripted relay, a token store held
 * in a map and an App over a prepared database. A test queues replies in the order the operation
 * will ask for them, calls the operation, then checks the requests the relay recorded, the saved
 * item list, the tokens and the settings. The fixture holds that state, and GoogleTest builds a
 * new fixture for each test. The order of the queued replies therefore encodes the expected order
 * of requests.
 */
#include "fin_app/bank/bank_linking.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/bank/bank_test_support.h"
#include "fin_app/shared_app.h"
#include "fin_db/settings.h"

namespace fin_app::bank {
namespace {

using doubles::MapTokens;
using doubles::ScriptedRelay;
using Seen = std::pair<std::string, std::string>;

// One account with one transaction, so a sync that reads this page from the start counts one added
// row. An unlink afterwards must report one deleted row.
const std::string kSyncPage =
    R"({"accounts":[{"account_id":"acc-1","name":"Everyday","type":"depository"}],)"
    R"("added":[{"transaction_id":"t1","account_id":"acc-1","date":"2026-03-10","amount":4,)"
    R"("name":"Coffee"}],"next_cursor":"c1"})";
// An error body whose code has no kind of its own, so it surfaces as the general code-and-message
// text. It is queued with different statuses, since any status other than 200 is read as an error.
const std::string kRefused = R"({"error_code":"INTERNAL","error_message":"down"})";

// The relay's hook captures this fixture and uses `shared`. `shared` is declared before `relay`,
// so it is destroyed after it and the hook never outlives what it locks.
class BankLinkingTest : public ::testing::Test {
 protected:
  BankLinkingTest() {
    // Every relay call checks that the App is free: one made under its lock would hang here.
    relay.during_call = [this] { (void)shared.with([](App& app) { return app.bank_items(); }); };
  }

  static LinkedItem item_of(std::string id, std::string institution, std::string status) {
    LinkedItem item;
    item.item_id = std::move(id);
    item.institution = std::move(institution);
    item.status = std::move(status);
    // Tests that look at the last request, or at the number of requests, expect nothing beyond the
    // sync for an item seeded here.
    item.logo_checked = true;
    return item;
  }
  // ASSERT_TRUE needs a function returning void. On failure it leaves only this helper, not the
  // test that called it.
  void save(const std::vector<LinkedItem>& items) {
    auto saved = shared.with([&](App& app) { return app.save_bank_items(items); });
    ASSERT_TRUE(saved) << saved.error();
  }
  // Reads the list afresh under the lock at each call, so a result shows what was written, not a
  // copy the test kept. ASSERT cannot be used in a function with a return value, so a failed read
  // is recorded and an empty list is returned.
  std::vector<LinkedItem> items() {
    auto read = shared.with([](App& app) { return app.bank_items(); });
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::vector<LinkedItem>{};
  }
  // Keeps a key that was never written (none) apart from one that was cleared (an empty text). The
  // relink tests rely on the difference. A failing database read throws from value() and fails the
  // test.
  std::optional<std::string> setting(std::string_view key) {
    return shared.with([&](App& app) { return fin_db::settings::get(app.db(), key).value(); });
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& [path, body] : relay.seen) out.push_back(path);
    return out;
  }

  SharedApp shared{test_support::app_over(test_support::prepared_db())};
  ScriptedRelay relay;
  MapTokens tokens;
};

TEST_F(BankLinkingTest, ConnectKeepsOneBankUserAndGivesTheLinkToken) {
  // Two replies for two connects. The second has a member the record does not know, which must be
  // skipped.
  relay.then(R"({"link_token":"lt-1"})");
  relay.then(R"({"link_token":"lt-2","expiration":"soon"})");
  EXPECT_EQ(bank_connect(shared, relay).value(), "lt-1");
  EXPECT_EQ(bank_connect(shared, relay).value(), "lt-2");
  const std::string user = setting(kBankUserKey).value();
  EXPECT_EQ(user.size(), 24U);
  // Both requests must be equal to the byte. A second connect that made a new user id would differ
  // here, even though the link tokens come back right.
  const Seen asked{"/link/token", R"({"client_user_id":")" + user + R"("})"};
  EXPECT_EQ(relay.seen, (std::vector<Seen>{asked, asked}));

  // Three ways to fail: a general error code, the sign-in code with its own user text, and a 200
  // reply without the token. The last error is placed at column 13, the closing brace of the
  // 13-character body.
  relay.then(kRefused, 500);
  EXPECT_EQ(bank_connect(shared, relay).error(), "Plaid said INTERNAL: down");
  relay.then(R"({"error_code":"ITEM_LOGIN_REQUIRED"})", 400);
  EXPECT_EQ(bank_connect(shared, relay).error(),
            "Your bank needs you to sign in again. Open Connections and relink it.");
  relay.then(R"({"token":"x"})");
  EXPECT_EQ(bank_connect(shared, relay).error(),
            "the sync service sent something unexpected: missing field `link_token` at line 1 "
            "column 13");
  // The failed connects must not replace the id saved by the first one.
  EXPECT_EQ(setting(kBankUserKey), user);
}

TEST_F(BankLinkingTest, PausingSetsTheStatusOnly) {
  // The item starts with both a failed status and an error text, so the test can tell a change of
  // status from a reset of the whole item.
  LinkedItem failed = item_of("item-1", "First Bank", "login_required");
  failed.last_error = "sign in";
  save({failed, item_of("item-2", "Second Bank", "active")});
  ASSERT_TRUE(shared.with([](App& app) { return app.bank_set_paused("item-1", true); }));
  EXPECT_EQ(items()[0].status, "paused");
  EXPECT_EQ(items()[0].last_error, "sign in");
  ASSERT_TRUE(shared.with([](App& app) { return app.bank_set_paused("item-1", false); }));
  // Ending the pause gives "active", not the "login_required" the item had before it was paused.
  EXPECT_EQ(items()[0].status, "active");
  EXPECT_EQ(items()[1].status, "active");
  // Pausing is a local write; the relay is not asked.
  EXPECT_TRUE(relay.seen.empty());

  // An unknown id is an error and must leave the list exactly as it was.
  const auto before = items();
  EXPECT_EQ(shared.with([](App& app) { return app.bank_set_paused("item-9", true); }).error(),
            "That bank is not linked.");
  EXPECT_EQ(items(), before);
}

TEST_F(BankLinkingTest, FinishExchangesStoresSyncsAndReplacesTheSameItem) {
  // The exchange below returns this same item id. The old cursor is there to show that the new
  // item does not inherit it.
  LinkedItem old = item_of("item-1", "Old Name", "login_required");
  old.cursor = "c-old";
  save({old, item_of("item-2", "Second Bank", "active")});
  relay.then(R"({"access_token":"tok-1","item_id":"item-1"})");
  relay.then(kSyncPage);

  // The institution name arrives with blanks and a line break around it and must be stored
  // trimmed, as "First Bank".
  auto counts = bank_finish_link(shared, relay, tokens, "public-1", "  First Bank \n");
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (BankSyncCounts{1, 0, 0, 0, 0}));
  EXPECT_EQ(tokens.entries.at("plaid:item-1"), "tok-1");
  // Only the first two requests are fixed, exchange and then sync, so further ones are allowed
  // after them.
  ASSERT_GE(relay.seen.size(), 2U);
  EXPECT_EQ(relay.seen[0], (Seen{"/link/exchange", R"({"public_token":"public-1"})"}));
  // An empty cursor is left out of the request instead of being sent as an empty text. Compare the
  // relink test, where "c0" is sent.
  EXPECT_EQ(relay.seen[1], (Seen{"/transactions/sync", R"({"access_token":"tok-1"})"}));
  const auto after = items();
  ASSERT_EQ(after.size(), 2U);
  // The replaced item does not keep its place: the old entry goes and the new one is appended, so
  // item-2 moves to the front and the size stays 2.
  EXPECT_EQ(after[0].item_id, "item-2");
  EXPECT_EQ(after[1].item_id, "item-1");
  EXPECT_EQ(after[1].institution, "First Bank");
  EXPECT_EQ(after[1].status, "active");
  EXPECT_EQ(after[1].cursor, "c1");  // synced from "", not from the replaced item's cursor
}

TEST_F(BankLinkingTest, FinishFailuresKeepWhatWasWritten) {
  // An exchange the relay refuses stores nothing.
  relay.then(kRefused, 400);
  EXPECT_EQ(bank_finish_link(shared, relay, tokens, "p", "Bank").error(),
            "Plaid said INTERNAL: down");
  EXPECT_TRUE(tokens.entries.empty());
  EXPECT_TRUE(items().empty());
  // A failed first sync is the answer; the item stays linked, active and with its token.
  relay.then(R"({"access_token":"tok-1","item_id":"item-1"})");
  // The exchange has succeeded by now, so the token and the item are already written when this
  // refusal answers the sync.
  relay.then(kRefused, 500);
  EXPECT_EQ(bank_finish_link(shared, relay, tokens, "p", "Bank").error(),
            "Plaid said INTERNAL: down");
  EXPECT_EQ(tokens.entries.at("plaid:item-1"), "tok-1");
  ASSERT_EQ(items().size(), 1U);
  // This error code is not the sign-in one, so the item keeps its active status and a later sync
  // can try it again.
  EXPECT_EQ(items()[0].status, "active");
}

TEST_F(BankLinkingTest, RelinkThenFinishResumesTheItem) {
  // Status, error text and cursor are all set, because a resume must reset the first two and go on
  // from the third.
  LinkedItem lapsed = item_of("item-1", "First Bank", "login_required");
  lapsed.last_error = "sign in again";
  lapsed.cursor = "c0";
  save({lapsed});
  tokens.entries["plaid:item-1"] = "tok-1";

  relay.then(R"({"link_token":"lt-1"})");
  ASSERT_EQ(bank_relink(shared, relay, tokens, "item-1").value(), "lt-1");
  const std::string user = setting(kBankUserKey).value();
  // A relink sends the item's saved token along with the user id, while a new connect sends the
  // user id alone.
  EXPECT_EQ(relay.seen.back(),
            (Seen{"/link/token", R"({"access_token":"tok-1","client_user_id":")" + user + "\"}"}));
  // The saved id is the only link between the relink and the later finish, which is not given an
  // item id.
  EXPECT_EQ(setting(kRelinkingKey), "item-1");

  // A page may leave out accounts and transactions. It then counts as a sync that changed nothing.
  relay.then(R"({"next_cursor":"c1"})");
  auto counts = bank_finish_link(shared, relay, tokens, "public-1", "Other");
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, BankSyncCounts{});
  // The last request is a sync with the old token and the saved cursor. The public token
  // "public-1" was not exchanged, and the name "Other" is ignored below.
  EXPECT_EQ(relay.seen.back(),
            (Seen{"/transactions/sync", R"({"access_token":"tok-1","cursor":"c0"})"}));
  // The remembered id is cleared to an empty text, not deleted, so the next finish does not resume
  // this item again.
  EXPECT_EQ(setting(kRelinkingKey), "");
  EXPECT_EQ(items()[0].status, "active");
  EXPECT_EQ(items()[0].last_error, "");
  EXPECT_EQ(items()[0].institution, "First Bank");

  // When the resumed sync fails, the public token is exchanged as for a new link.
  relay.then(R"({"link_token":"lt-2"})");
  ASSERT_TRUE(bank_relink(shared, relay, tokens, "item-1"));
  // The replies are used in this order: the resumed sync of item-1 is refused, the exchange gives
  // item-2, and the first sync of item-2 succeeds.
  relay.then(kRefused, 500);
  relay.then(R"({"access_token":"tok-2","item_id":"item-2"})");
  relay.then(R"({"next_cursor":"n1"})");
  ASSERT_TRUE(bank_finish_link(shared, relay, tokens, "public-2", "New Bank"));
  EXPECT_EQ(tokens.entries.at("plaid:item-2"), "tok-2");
  ASSERT_EQ(items().size(), 2U);
  EXPECT_EQ(items()[1].institution, "New Bank");
  // The id is cleared on this path too, even though the resume failed.
  EXPECT_EQ(setting(kRelinkingKey), "");
}

TEST_F(BankLinkingTest, RelinkRefusals) {
  save({item_of("item-1", "First Bank", "active")});
  struct Case {
    const char* title;
    std::string id;
    std::optional<std::string> token_failure;
    std::string error;
  };
  // The last two cases ask for the same linked item without a token and differ only in whether the
  // store itself fails. A store failure is passed on word for word and is not taken for a missing
  // entry.
  const std::vector<Case> cases{
      {"an item not in the list", "item-9", std::nullopt, "That bank is not linked."},
      {"no saved sign-in", "item-1", std::nullopt,
       "The saved sign-in for this bank is missing. Connect it again."},
      {"a keychain failure", "item-1", "keychain locked", "keychain locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Set for each case, so that none clears a failure left by the case before.
    tokens.failure = c.token_failure;
    EXPECT_EQ(bank_relink(shared, relay, tokens, c.id).error(), c.error);
  }
  // Each refusal comes before the relay is asked and before the item is remembered, so the setting
  // was never written and reads as none, not as an empty text.
  EXPECT_TRUE(relay.seen.empty());
  EXPECT_EQ(setting(kRelinkingKey), std::nullopt);
}

// A relink given up and followed by a new link: the finish belongs to the new bank.
TEST_F(BankLinkingTest, ANewLinkReplacesAnAbandonedRelink) {
  save({item_of("item-1", "First Bank", "login_required")});
  tokens.entries["plaid:item-1"] = "tok-1";
  relay.then(R"({"link_token":"lt-1"})");
  ASSERT_TRUE(bank_relink(shared, relay, tokens, "item-1"));
  relay.then(R"({"link_token":"lt-2"})");
  ASSERT_TRUE(bank_connect(shared, relay));
  // Starting a new link clears the remembered item at once, before any finish.
  EXPECT_EQ(setting(kRelinkingKey), "");

  relay.then(R"({"access_token":"tok-2","item_id":"item-2"})");
  relay.then(R"({"next_cursor":"n1"})");
  ASSERT_TRUE(bank_finish_link(shared, relay, tokens, "public-2", "Second Bank"));
  // Requests 0 and 1 are the two link tokens, so request 2 is the first one of the finish. A sync
  // here would mean item-1 was wrongly resumed.
  EXPECT_EQ(relay.seen[2].first, "/link/exchange");
  ASSERT_EQ(items().size(), 2U);
  // The abandoned item keeps its old status, because a resume would have set it to active.
  EXPECT_EQ(items()[0].status, "login_required");
  EXPECT_EQ(items()[1].item_id, "item-2");
}

TEST_F(BankLinkingTest, UnlinkRemovesRowsTokenAndItemWhateverTheRelaySays) {
  save({item_of("item-2", "Second Bank", "paused")});
  // The item is linked through the real finish instead of being seeded, so that its token and one
  // imported transaction exist for the unlink to remove.
  relay.then(R"({"access_token":"tok-1","item_id":"item-1"})");
  relay.then(kSyncPage);
  ASSERT_TRUE(bank_finish_link(shared, relay, tokens, "public-1", "First Bank"));
  // Drops the requests of the link, so that the comparison below sees those of the unlink alone.
  relay.seen.clear();

  // The relay is down: the unlink goes on.
  relay.then_unreachable();
  // The count is 1 for the one transaction in the sync page, although the relay could not be
  // reached.
  EXPECT_EQ(bank_unlink(shared, relay, tokens, "item-1").value(), 1U);
  EXPECT_EQ(relay.seen, (std::vector<Seen>{{"/item/remove", R"({"access_token":"tok-1"})"}}));
  EXPECT_FALSE(tokens.entries.contains("plaid:item-1"));
  ASSERT_EQ(items().size(), 1U);
  EXPECT_EQ(items()[0].item_id, "item-2");

  // No saved sign-in: the relay is not asked.
  EXPECT_EQ(bank_unlink(shared, relay, tokens, "item-2").value(), 0U);
  EXPECT_EQ(relay.seen.size(), 1U);
  EXPECT_TRUE(items().empty());
  // The item has left the list, so unlinking it a second time is an error and not a silent
  // success.
  EXPECT_EQ(bank_unlink(shared, relay, tokens, "item-2").error(), "That bank is not linked.");
}

TEST_F(BankLinkingTest, SyncAllReportsTheActiveItemsInOrder) {
  // With no items the answer is an empty list, not an error.
  EXPECT_EQ(bank_sync_all(shared, relay, tokens).value(), std::vector<BankSyncReport>{});
  save({item_of("item-1", "First Bank", "active"), item_of("item-2", "Second Bank", "paused"),
        item_of("item-3", "Third Bank", "active")});
  tokens.entries["plaid:item-1"] = "tok-1";  // the third has no saved sign-in
  // One reply is enough: the paused item is skipped, and the third item fails on its missing token
  // before a request is made.
  relay.then(R"({"next_cursor":"c1"})");

  auto reports = bank_sync_all(shared, relay, tokens);
  ASSERT_TRUE(reports) << reports.error();
  // Comparing the JSON text also fixes the key order, the null written for the absent half of each
  // report, and the list order with the paused bank left out.
  EXPECT_EQ(fin_json::json_to_text(*reports),
            R"([{"bank":"First Bank","report":{"added":0,"updated":0,"removed":0,"skipped":0,)"
            R"("reconciled":0},"error":null},{"bank":"Third Bank","report":null,)"
            R"("error":"The saved sign-in for this bank is missing. Relink it."}])");
  EXPECT_EQ(relay.seen.size(), 1U);

  // An unreadable item list fails the whole call, as there are no items to hang a report on.
  shared.with([](App& app) { ASSERT_TRUE(fin_db::settings::set(app.db(), "bank.items", "{")); });
  EXPECT_FALSE(bank_sync_all(shared, relay, tokens));
}

}  // namespace
}  // namespace fin_app::bank
