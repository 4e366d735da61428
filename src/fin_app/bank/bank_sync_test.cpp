#include "fin_app/bank/bank_sync.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/bank/bank_test_support.h"
#include "fin_app/shared_app.h"
#include "fin_db/bank.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app::bank {
namespace {

using doubles::MapTokens;
using doubles::ScriptedRelay;
using fin_core::Day;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// --- Reply records -----------------------------------------------------------------------------

TEST(SyncRecords, ReadTheRelayForms) {
  const auto plaid_txn = [](std::string_view text) -> std::expected<PlaidTxn, std::string> {
    auto read = fin_json::json_from_text<PlaidTxn>(text);
    if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
    return *read;
  };
  PlaidTxn four;
  four.transaction_id = "t1";
  four.account_id = "a1";
  four.date = Day{year{2026}, month{3}, day{1}};
  four.amount = 12.0;
  PlaidTxn negative = four;
  negative.amount = -7.0;
  PlaidTxn categorised = four;
  categorised.personal_finance_category = PlaidCategory{"FOOD", ""};

  struct Case {
    const char* title;
    std::string text;
    std::expected<PlaidTxn, std::string> expected;
  };
  const std::string head = R"({"transaction_id":"t1","account_id":"a1","date":"2026-03-01",)";
  const std::vector<Case> cases{
      {"the four required members, an integer amount", head + R"("amount":12})", four},
      {"unknown members skipped, twice, holding containers",
       head + R"("x":[1,{}],"amount":12,"x":{"y":null}})", four},
      {"a null merchant, pending id and category",
       head +
           R"("amount":12,"merchant_name":null,"pending_transaction_id":null,
          "personal_finance_category":null})",
       four},
      {"a category with only its primary",
       head + R"("amount":12,"personal_finance_category":{"primary":"FOOD"}})", categorised},
      {"the array form of four", R"(["t1","a1","2026-03-01",-7])", negative},
      {"a string amount", head + R"("amount":"12"})",
       std::unexpected(
           std::string("invalid type: string \"12\", expected f64 at line 1 column 74"))},
      {"a null amount", head + R"("amount":null})",
       std::unexpected(std::string("invalid type: null, expected f64 at line 1 column 74"))},
      {"a null name", head + R"("amount":1,"name":null})",
       std::unexpected(std::string("invalid type: null, expected a string at line 1 column 83"))},
      {"a null pending", head + R"("amount":1,"pending":null})",
       std::unexpected(std::string("invalid type: null, expected a boolean at line 1 column 86"))},
      {"the 30th of February", R"(["t1","a1","2026-02-30",1])",
       std::unexpected(std::string("not a date: 2026-02-30 at line 1 column 23"))},
      {"a time after the day", R"(["t1","a1","2026-03-01T10:00",1])",
       std::unexpected(std::string("not a date: 2026-03-01T10:00 at line 1 column 29"))},
      {"an empty category", head + R"("amount":1,"personal_finance_category":{}})",
       std::unexpected(std::string("missing field `primary` at line 1 column 102"))},
      {"an array of three", R"(["t1","a1","2026-03-01"])",
       std::unexpected(std::string(
           "invalid length 3, expected struct PlaidTxn with 9 elements at line 1 column 24"))},
      {"an array of ten", R"(["t1","a1","2026-03-01",1,"",null,false,null,null,1])",
       std::unexpected(std::string("trailing characters at line 1 column 51"))},
      {"a member twice", head + R"("amount":1,"amount":1})",
       std::unexpected(std::string("duplicate field `amount` at line 1 column 80"))},
      {"no amount", head.substr(0, head.size() - 1) + "}",
       std::unexpected(std::string("missing field `amount` at line 1 column 61"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto read = plaid_txn(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << (read ? "" : read.error());
    if (read) {
      EXPECT_TRUE(*read == *c.expected);
    } else {
      EXPECT_EQ(read.error(), c.expected.error());
    }
  }

  auto page = fin_json::json_from_text<SyncPage>(R"({"next_cursor":"c1"})");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (SyncPage{{}, {}, {}, {}, "c1", false}));
  auto no_cursor = fin_json::json_from_text<SyncPage>(R"({"has_more":true})");
  ASSERT_FALSE(no_cursor);
  EXPECT_EQ(fin_json::json_error_text(no_cursor.error()),
            "missing field `next_cursor` at line 1 column 17");
  auto short_page = fin_json::json_from_text<SyncPage>(R"([[],[],[],[]])");
  ASSERT_FALSE(short_page);
  EXPECT_TRUE(fin_json::json_error_text(short_page.error())
                  .starts_with("invalid length 4, expected struct SyncPage with 6 elements"));
  auto accounts = fin_json::json_from_text<std::vector<PlaidAccount>>(
      R"([["a1"],{"account_id":"a2","mask":null,"type":"credit","subtype":"card"}])");
  ASSERT_TRUE(accounts);
  EXPECT_EQ(*accounts, (std::vector<PlaidAccount>{{"a1", "", std::nullopt, "", std::nullopt},
                                                  {"a2", "", std::nullopt, "credit", "card"}}));
  auto removed =
      fin_json::json_from_text<std::vector<RemovedTxn>>(R"([["t1"],{"transaction_id":"t2"}])");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<RemovedTxn>{{"t1"}, {"t2"}}));
  EXPECT_FALSE((fin_json::json_from_text<SyncPage>(R"({"next_cursor":"c","added":null})")));

  EXPECT_EQ(PlaidTxn::field_ident("transaction_id"), 0U);
  EXPECT_EQ(PlaidTxn::field_ident("amount"), 3U);
  EXPECT_EQ(PlaidTxn::field_ident("personal_finance_category"), 8U);
  EXPECT_EQ(PlaidTxn::field_ident("Amount"), 9U);

  EXPECT_EQ(fin_json::json_to_text(BankSyncCounts{1, 2, 3, 4, 5}),
            R"({"added":1,"updated":2,"removed":3,"skipped":4,"reconciled":5})");
}

// --- Conversion ----------------------------------------------------------------------------------

PlaidTxn txn_of(std::string id, std::string account, double amount, std::string name = "Shop",
                std::optional<std::string> merchant = std::nullopt) {
  PlaidTxn txn;
  txn.transaction_id = std::move(id);
  txn.account_id = std::move(account);
  txn.date = Day{year{2026}, month{3}, day{10}};
  txn.amount = amount;
  txn.name = std::move(name);
  txn.merchant_name = std::move(merchant);
  return txn;
}

TEST(BankRowOf, CentsPayeeAndMemo) {
  struct Case {
    double amount;
    std::expected<fin_core::Cents, std::string> cents;
  };
  const std::vector<Case> cases{
      {12.345, -1235},
      {-20.005, 2001},
      {0.1, -10},
      {1.005, -100},
      {-0.005, 1},
      {9.3e16, std::unexpected(std::string("amount out of range"))},
      {-9.3e16, std::unexpected(std::string("amount out of range"))},
      {std::numeric_limits<double>::infinity(),
       std::unexpected(std::string("amount out of range"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    auto row = bank_row_of(txn_of("t", "a", c.amount));
    ASSERT_EQ(row.has_value(), c.cents.has_value());
    if (row) {
      EXPECT_EQ(row->cents, *c.cents);
    } else {
      EXPECT_EQ(row.error(), c.cents.error());
    }
  }

  struct Words {
    std::string name;
    std::optional<std::string> merchant;
    std::string payee;
    std::string memo;
  };
  const std::vector<Words> words{
      {"BLUE BOTTLE 123", "  Blue Bottle ", "Blue Bottle", "BLUE BOTTLE 123"},
      {" Rent ", std::nullopt, "Rent", ""},
      {" Rent ", "   ", "Rent", ""},
      {"Rent", "Rent", "Rent", ""},
  };
  for (const Words& w : words) {
    SCOPED_TRACE(w.name);
    PlaidTxn txn = txn_of("t9", "a", 1.0, w.name, w.merchant);
    txn.pending = true;
    txn.pending_transaction_id = "p9";
    auto row = bank_row_of(txn);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->payee, w.payee);
    EXPECT_EQ(row->memo, w.memo);
    EXPECT_EQ(row->external_id, "t9");
    EXPECT_TRUE(row->pending);
    EXPECT_EQ(row->pending_transaction_id, "p9");
    EXPECT_EQ(row->day, txn.date);
  }
}

TEST(LedgerAccounts, KindsAndNames) {
  struct Case {
    std::string type;
    std::optional<std::string> subtype;
    std::string_view kind;
  };
  const std::vector<Case> cases{
      {"investment", "roth", "retirement"},
      {"investment", "Roth", "investment"},
      {"investment", "529", "retirement"},
      {"investment", std::nullopt, "investment"},
      {"depository", "money market", "savings"},
      {"depository", "checking", "checking"},
      {"depository", std::nullopt, "checking"},
      {"credit", "card", "credit"},
      {"loan", std::nullopt, "loan"},
      {"Credit", "card", "other"},
      {"", std::nullopt, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.subtype.value_or("none"));
    EXPECT_EQ(ledger_kind(c.type, c.subtype), c.kind);
  }
  EXPECT_EQ(ledger_account_name("First Bank", {"a", "Everyday", "1234", "depository", {}}),
            "First Bank Everyday \u2022\u20221234");
  EXPECT_EQ(ledger_account_name("First Bank", {"a", "Everyday", {}, "depository", {}}),
            "First Bank Everyday");
  EXPECT_EQ(ledger_account_name("First Bank", {"a", "", {}, "", {}}), "First Bank");
}

TEST(InstitutionFilters, LogoAndColour) {
  EXPECT_EQ(filter_base64_logo(std::string(200'000, 'A')), std::string(200'000, 'A'));
  EXPECT_EQ(filter_base64_logo(std::string(200'001, 'A')), std::nullopt);
  EXPECT_EQ(filter_base64_logo("iVBOR+/=="), "iVBOR+/==");
  EXPECT_EQ(filter_base64_logo("iVB OR"), std::nullopt);
  EXPECT_EQ(filter_base64_logo("iVB\nOR"), std::nullopt);
  EXPECT_EQ(filter_base64_logo(""), std::nullopt);
  EXPECT_EQ(filter_base64_logo(std::nullopt), std::nullopt);
  EXPECT_EQ(filter_hex_color("#1A2B3C"), "#1A2B3C");
  EXPECT_EQ(filter_hex_color("1A2B3C"), std::nullopt);
  EXPECT_EQ(filter_hex_color("#1A2B3"), std::nullopt);
  EXPECT_EQ(filter_hex_color("#1A2B3G"), std::nullopt);
}

// --- The item sync -------------------------------------------------------------------------------

const std::string kLogin = "Your bank needs you to sign in again. Open Connections and relink it.";

class BankSyncTest : public ::testing::Test {
 protected:
  BankSyncTest() {
    tokens.entries["plaid:item-1"] = "tok-1";
    LinkedItem item;
    item.item_id = "item-1";
    item.institution = "First Bank";
    item.status = "active";
    item.logo_checked = true;
    save({item});
  }

  void save(const std::vector<LinkedItem>& items) {
    auto saved = shared.with([&](App& app) { return app.save_bank_items(items); });
    ASSERT_TRUE(saved) << saved.error();
  }
  LinkedItem item(std::string_view id = "item-1") {
    auto items = shared.with([](App& app) { return app.bank_items(); });
    EXPECT_TRUE(items);
    for (const LinkedItem& i : *items) {
      if (i.item_id == id) return i;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  void edit(const std::function<void(LinkedItem&)>& change) {
    LinkedItem i = item();
    change(i);
    save({i});
  }
  std::expected<BankSyncCounts, std::string> sync(std::string_view id = "item-1") {
    return bank_sync_item(shared, relay, tokens, id);
  }
  std::int64_t count_rows() {
    return shared.with([](App& app) {
      auto lines = app.db().query_row("SELECT COUNT(*) FROM txn", {},
                                      [](const fin_db::Row& r) { return r.int64(0); });
      EXPECT_TRUE(lines);
      return lines ? *lines : -1;
    });
  }
  // The kind and id of the ledger account of that name.
  std::optional<std::pair<std::string, std::int64_t>> account_named(std::string_view name) {
    return shared.with([&](App& app) -> std::optional<std::pair<std::string, std::int64_t>> {
      auto found = app.db().query_row("SELECT kind, id FROM account WHERE name = ?1",
                                      {std::string(name)}, [](const fin_db::Row& r) {
                                        return std::pair{r.text(0), r.int64(1)};
                                      });
      if (!found) return std::nullopt;
      return *found;
    });
  }

  SharedApp shared{test_support::app_over(test_support::prepared_db())};
  ScriptedRelay relay;
  MapTokens tokens;
};

const std::string kAccount =
    R"({"account_id":"acc-1","name":"Everyday","mask":"1234","type":"depository","subtype":"checking"})";

std::string txn_json(std::string_view id, std::string_view amount,
                     std::string_view account = "acc-1") {
  return std::string(R"({"transaction_id":")") + std::string(id) + R"(","account_id":")" +
         std::string(account) + R"(","date":"2026-03-10","amount":)" + std::string(amount) +
         R"(,"name":"Coffee"})";
}

TEST_F(BankSyncTest, GathersPagesUnlockedAndSavesTheLastCursor) {
  // A call made under the App lock would hang here.
  relay.during_call = [this] { (void)shared.with([](App& app) { return app.bank_items(); }); };
  relay.then(R"({"accounts":[)" + kAccount + R"(],"added":[)" + txn_json("t1", "12.345") +
             R"(],"next_cursor":"c1","has_more":true})");
  relay.then(R"({"accounts":[)" + kAccount + R"(],"modified":[)" + txn_json("t1", "13") +
             R"(],"added":[)" + txn_json("t2", "-20.005") +
             R"(],"next_cursor":"c2","has_more":true})");
  relay.then(R"({"removed":[{"transaction_id":"t2"}],"next_cursor":"c3","has_more":false})");

  auto counts = sync();
  ASSERT_TRUE(counts) << counts.error();
  // t1 added then updated by its modified form, t2 added then withdrawn.
  EXPECT_EQ(*counts, (BankSyncCounts{2, 1, 1, 0, 0}));
  ASSERT_EQ(relay.seen.size(), 3U);
  EXPECT_EQ(relay.seen[0], (std::pair<std::string, std::string>{"/transactions/sync",
                                                                R"({"access_token":"tok-1"})"}));
  EXPECT_EQ(relay.seen[1].second, R"({"access_token":"tok-1","cursor":"c1"})");
  EXPECT_EQ(relay.seen[2].second, R"({"access_token":"tok-1","cursor":"c2"})");
  const LinkedItem after = item();
  EXPECT_EQ(after.cursor, "c3");
  EXPECT_EQ(after.last_synced, "2026-03-15");
  EXPECT_EQ(after.last_error, "");

  const auto account = account_named("First Bank Everyday \u2022\u20221234");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->first, "checking");
  shared.with([&](App& app) {
    auto linked = fin_db::bank::account_for_bank_account(app.db(), "acc-1");
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, account->second);
  });
  // The next sync asks from the saved cursor.
  relay.then(R"({"next_cursor":"c4"})");
  ASSERT_TRUE(sync());
  EXPECT_EQ(relay.seen.back().second, R"({"access_token":"tok-1","cursor":"c3"})");
  EXPECT_EQ(item().cursor, "c4");
}

TEST_F(BankSyncTest, AMutationStartsGatheringAgainFromTheSavedCursor) {
  edit([](LinkedItem& i) { i.cursor = "c0"; });
  relay.then(R"({"accounts":[)" + kAccount + R"(],"added":[)" + txn_json("t1", "5") +
             R"(],"next_cursor":"c1","has_more":true})");
  relay.then_mutation();
  relay.then(R"({"accounts":[)" + kAccount + R"(],"added":[)" + txn_json("t1", "5") + "," +
             txn_json("t2", "6") + R"(],"next_cursor":"c9"})");
  auto counts = sync();
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (BankSyncCounts{2, 0, 0, 0, 0}));
  EXPECT_EQ(relay.seen[2].second, R"({"access_token":"tok-1","cursor":"c0"})");
  EXPECT_EQ(count_rows(), 2);
  EXPECT_EQ(item().cursor, "c9");
}

TEST_F(BankSyncTest, RelayFailuresAreRecordedOnTheItem) {
  struct Case {
    const char* title;
    std::function<void(ScriptedRelay&)> script;
    std::string text;
    std::string status;
    std::size_t calls;
  };
  const std::vector<Case> cases{
      {"four mutations",
       [](ScriptedRelay& r) {
         for (int i = 0; i < 4; ++i) r.then_mutation();
         r.then(R"({"next_cursor":"never"})");
       },
       "the bank data changed while syncing", "active", 4},
      {"a page without next_cursor", [](ScriptedRelay& r) { r.then(R"({"has_more":false})"); },
       "the sync service sent something unexpected: missing field `next_cursor` at line 1 "
       "column 18",
       "active", 1},
      {"an amount too large for cents",
       [](ScriptedRelay& r) {
         r.then(R"({"accounts":[)" + kAccount + R"(],"added":[)" + txn_json("t1", "5") + "," +
                txn_json("t2", "1e300") + R"(],"next_cursor":"c1"})");
       },
       "the sync service sent something unexpected: amount out of range", "active", 1},
      {"unreachable", [](ScriptedRelay& r) { r.then_unreachable(); },
       "could not reach the sync service: offline", "active", 1},
      {"the sign-in must be renewed",
       [](ScriptedRelay& r) { r.then(R"({"error_code":"ITEM_LOGIN_REQUIRED"})", 400); }, kLogin,
       "login_required", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    edit([](LinkedItem& i) {
      i.status = "active";
      i.cursor = "c0";
      i.last_synced = "2026-03-01";
      i.last_error.clear();
    });
    relay.seen.clear();
    c.script(relay);
    auto counts = sync();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), c.text);
    EXPECT_EQ(relay.seen.size(), c.calls);
    const LinkedItem after = item();
    EXPECT_EQ(after.last_error, c.text);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.cursor, "c0");
    EXPECT_EQ(after.last_synced, "2026-03-01");
    EXPECT_EQ(count_rows(), 0);
    while (relay.left() > 0) (void)relay.request("", fin_json::Value::object());
  }
}

TEST_F(BankSyncTest, RefusalsAskTheRelayNothing) {
  struct Case {
    const char* title;
    std::string id;
    std::string status;
    bool token;
    std::optional<std::string> store_failure;
    std::string text;
  };
  const std::vector<Case> cases{
      {"not linked", "item-2", "active", true, {}, "That bank is not linked."},
      {"paused", "item-1", "paused", true, {}, "That bank is paused. Resume it to sync."},
      {"needs a sign-in", "item-1", "login_required", true, {}, kLogin},
      {"no token",
       "item-1",
       "active",
       false,
       {},
       "The saved sign-in for this bank is missing. Relink it."},
      {"the token store fails", "item-1", "active", true, "keychain locked", "keychain locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    edit([&](LinkedItem& i) { i.status = c.status; });
    const LinkedItem before = item();
    if (c.token) {
      tokens.entries["plaid:item-1"] = "tok-1";
    } else {
      tokens.entries.clear();
    }
    tokens.failure = c.store_failure;
    auto counts = sync(c.id);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), c.text);
    EXPECT_TRUE(relay.seen.empty());
    EXPECT_EQ(item(), before);
  }
}

TEST_F(BankSyncTest, AnUnlistedAccountGetsAnOtherAccount) {
  relay.then(R"({"added":[)" + txn_json("t1", "5", "zz98765") + R"(],"next_cursor":"c1"})");
  auto counts = sync();
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (BankSyncCounts{1, 0, 0, 0, 0}));
  const auto account = account_named("First Bank account 8765");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->first, "other");
}

TEST_F(BankSyncTest, AFailingRuleStepKeepsTheCursorAndPutsTheAuthorBack) {
  shared.with([](App& app) {
    ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("someone")));
    test_support::put_setting(app, "smart_rules", "{not a list");
  });
  relay.then(R"({"accounts":[)" + kAccount + R"(],"added":[)" + txn_json("t1", "5") +
             R"(],"next_cursor":"c1"})");
  auto counts = sync();
  ASSERT_FALSE(counts);
  EXPECT_EQ(item().cursor, "");
  EXPECT_EQ(item().last_error, "");
  // The store steps before the failing one stay.
  EXPECT_EQ(count_rows(), 1);
  shared.with([](App& app) {
    auto actor = fin_db::history::actor(app.db());
    ASSERT_TRUE(actor);
    EXPECT_EQ(*actor, "someone");
  });
  // No author before: none after.
  shared.with([](App& app) {
    ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::nullopt));
    test_support::put_setting(app, "smart_rules", "[]");
  });
  relay.then(R"({"next_cursor":"c1"})");
  ASSERT_TRUE(sync());
  shared.with([](App& app) {
    auto actor = fin_db::history::actor(app.db());
    ASSERT_TRUE(actor);
    EXPECT_EQ(*actor, std::nullopt);
  });
}

TEST_F(BankSyncTest, LogoAndColourOncePerItem) {
  edit([](LinkedItem& i) {
    i.logo_checked = false;
    i.color = "#000000";
  });
  // The institution request fails: the sync succeeds and asks again next time.
  relay.then(R"({"next_cursor":"c1"})");
  relay.then_unreachable();
  ASSERT_TRUE(sync());
  EXPECT_EQ(relay.seen.back(),
            (std::pair<std::string, std::string>{"/institution", R"({"access_token":"tok-1"})"}));
  EXPECT_FALSE(item().logo_checked);

  struct Case {
    std::string reply;
    std::string logo;
    std::string color;
  };
  const std::vector<Case> cases{
      {R"({"logo":"iVBOR=","primary_color":"#1A2B3C"})", "data:image/png;base64,iVBOR=", "#1a2b3c"},
      {R"({"logo":"iVB OR","primary_color":"1A2B3C"})", "", "#000000"},
      {R"({"primary_color":"#1A2B3"})", "", "#000000"},
      {R"({})", "", "#000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    edit([](LinkedItem& i) {
      i.logo_checked = false;
      i.logo.clear();
      i.color = "#000000";
    });
    relay.then(R"({"next_cursor":"c1"})");
    relay.then(c.reply);
    ASSERT_TRUE(sync());
    const LinkedItem after = item();
    EXPECT_TRUE(after.logo_checked);
    EXPECT_EQ(after.logo, c.logo);
    EXPECT_EQ(after.color, c.color);
  }
  // Checked once: no further institution request.
  relay.seen.clear();
  relay.then(R"({"next_cursor":"c2"})");
  ASSERT_TRUE(sync());
  EXPECT_EQ(relay.seen.size(), 1U);
}

TEST_F(BankSyncTest, PausesItemsCoveredByTheNewOne) {
  struct Case {
    const char* title;
    std::vector<std::int64_t> old_accounts;
    std::string status;
  };
  const std::vector<Case> cases{
      {"all covered", {3, 5}, "paused"},
      {"one not covered", {3, 9}, "active"},
      {"no accounts", {}, "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto fresh = test_support::app_over(test_support::prepared_db());
    for (int n = 1; n <= 9; ++n) test_support::add_account(fresh, "Acct " + std::to_string(n));
    for (std::int64_t a : {3, 5, 7}) {
      ASSERT_TRUE(fin_db::bank::link_account(fresh.db(), "new-" + std::to_string(a), "new", a));
    }
    for (std::int64_t a : c.old_accounts) {
      ASSERT_TRUE(fin_db::bank::link_account(fresh.db(), "old-" + std::to_string(a), "old", a));
    }
    LinkedItem old_item{"old", "First", "", "active", "", "", "", "", false};
    LinkedItem new_item{"new", "First", "", "active", "", "", "", "", false};
    ASSERT_TRUE(fresh.save_bank_items({old_item, new_item}));
    ASSERT_TRUE(fresh.pause_covered_items("new"));
    auto items = fresh.bank_items();
    ASSERT_TRUE(items);
    EXPECT_EQ((*items)[0].status, c.status);
    EXPECT_EQ((*items)[1].status, "active");
  }
}

}  // namespace
}  // namespace fin_app::bank
