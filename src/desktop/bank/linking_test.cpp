/*
 * Tests starting, returning from and refusing bank links, the pause switch and the daily sync's
 * log records. A scripted relay, an in-memory token map, a recording browser and a hand-moved
 * clock stand in for the outside world. Link tests read the state from the opened address and feed
 * it back through handle_open_url, as a browser's return would. Log tests compare against a count
 * taken at their start.
 */
#include "desktop/bank/linking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/bank_link.h"
#include "desktop/commands/test_app_handle.h"
#include "desktop/deep_link.h"
#include "desktop/opener_test_support.h"
#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/bank/bank_test_support.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib::bank {
namespace {

using fin_app::bank::LinkedItem;
using fin_app::bank::doubles::MapTokens;
using fin_app::bank::doubles::ScriptedRelay;

class RecordingShell final : public LinkShell {
 public:
  void bring_main_forward() override {}
  // Joins the event name and its payload with a space, so a test can compare one string.
  void emit(std::string_view event, std::string payload_json) override {
    events.push_back(std::string(event) + " " + payload_json);
  }
  std::vector<std::string> events;
};

class BankLinkingTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends only this helper, not the test that called it.
  void save(const std::vector<LinkedItem>& items) {
    auto saved = shared.with([&](fin_app::App& app) { return app.save_bank_items(items); });
    ASSERT_TRUE(saved) << saved.error();
  }
  static LinkedItem item_of(std::string id, std::string institution, std::string status) {
    LinkedItem item;
    item.item_id = std::move(id);
    item.institution = std::move(institution);
    item.status = std::move(status);
    item.logo_checked = true;
    return item;
  }
  // The state of an opened link page address.
  static std::string state_of(const std::string& url) {
    // Skips the 7 characters of "&state=" and takes the rest, which works because state is the
    // last parameter. The address must contain it.
    return url.substr(url.find("&state=") + 7);
  }

  fin_app::SharedApp shared{fin_app::test_support::app_over(fin_app::test_support::prepared_db())};
  ScriptedRelay relay;
  MapTokens tokens;
  std::chrono::steady_clock::time_point now{std::chrono::hours(10)};
  // The lambda reads now at each call, so moving the member forward ages a pending link without
  // waiting.
  PendingLink pending{[this] { return now; }};
  testing::RecordingOpener browser;
  RecordingShell shell;
};

TEST_F(BankLinkingTest, TheReturnOfTheLatestConnectReachesThePageOnce) {
  // The relay gives out these answers in order, one for each connect.
  relay.then(R"({"link_token":"lt 1"})");
  relay.then(R"({"link_token":"lt-2"})");
  ASSERT_TRUE(start_bank_connect(shared, pending, relay, "https://relay.test//", browser));
  ASSERT_TRUE(start_bank_connect(shared, pending, relay, "https://relay.test//", browser));
  ASSERT_EQ(browser.opened.size(), 2U);
  const std::string first = state_of(browser.opened[0]);
  const std::string second = state_of(browser.opened[1]);
  // The base's two trailing slashes collapse into one before "link", and the space in the token is
  // written as %20.
  EXPECT_EQ(browser.opened[0], "https://relay.test/link?token=lt%201&state=" + first);
  EXPECT_EQ(second.size(), 32U);
  EXPECT_NE(first, second);

  const auto back = [](const std::string& state) {
    return std::vector<std::string>{"vantry://plaid?public_token=pt-1&state=" + state +
                                    "&institution=First%20Bank"};
  };
  // The second connect replaced the first link, so the first state no longer matches. The refusal
  // must not use up the current link, as the next call shows.
  handle_open_url(shell, &pending, back(first));
  EXPECT_TRUE(shell.events.empty());
  handle_open_url(shell, &pending, back(second));
  handle_open_url(shell, &pending, back(second));  // the pending link was cleared
  EXPECT_EQ(shell.events, (std::vector<std::string>{
                              R"(plaid-link {"publicToken":"pt-1","institution":"First Bank"})"}));

  // A return 900 s after its link started is refused.
  relay.then(R"({"link_token":"lt-3"})");
  ASSERT_TRUE(start_bank_connect(shared, pending, relay, "https://relay.test", browser));
  // Exactly 900 seconds is already too late, so this pins the limit itself to the refused side.
  now += std::chrono::seconds(900);
  handle_open_url(shell, &pending, back(state_of(browser.opened.back())));
  EXPECT_EQ(shell.events.size(), 1U);
}

TEST_F(BankLinkingTest, ARefusedLinkLeavesThePendingLinkAndABrowserFailureIsTheAnswer) {
  save({item_of("item-1", "First Bank", "active")});
  relay.then(R"({"link_token":"lt-1"})");
  ASSERT_TRUE(start_bank_connect(shared, pending, relay, "https://relay.test", browser));
  // Reading the state here doesn't clear it: the same value is expected again after the two
  // refusals.
  const std::string state = take_pending_link(pending);

  // item-9 isn't in the saved list, so the relink stops at the item lookup.
  EXPECT_EQ(
      start_bank_relink(shared, pending, relay, tokens, "https://relay.test", browser, "item-9")
          .error(),
      "That bank is not linked.");
  // item-1 is in the list, but the token map is still empty, so this one stops at the missing
  // sign-in. Neither refusal needs a scripted relay answer.
  EXPECT_EQ(
      start_bank_relink(shared, pending, relay, tokens, "https://relay.test", browser, "item-1")
          .error(),
      "The saved sign-in for this bank is missing. Connect it again.");
  EXPECT_EQ(take_pending_link(pending), state);
  // The one opened page is from the connect; the refusals never got to the browser.
  EXPECT_EQ(browser.opened.size(), 1U);

  // Tokens are stored under "plaid:" followed by the item id.
  tokens.entries["plaid:item-1"] = "tok-1";
  relay.then(R"({"link_token":"lt-2"})");
  browser.fail = true;
  EXPECT_EQ(
      start_bank_relink(shared, pending, relay, tokens, "https://relay.test", browser, "item-1")
          .error(),
      "Couldn't open your browser: xdg-open could not be started: test");
  // The link was started all the same: its return is still accepted.
  EXPECT_NE(take_pending_link(pending), state);
  // Rules out that the check above passed only because no pending link was left.
  EXPECT_NE(take_pending_link(pending), "");
}

TEST_F(BankLinkingTest, PauseThroughTheLockedApp) {
  save({item_of("item-1", "First Bank", "active")});
  ASSERT_TRUE(bank_set_paused(shared, "item-1", true));
  // Reads the list back from the App, so the change is checked where it is stored and not just in
  // the reply.
  EXPECT_EQ(shared.with([](fin_app::App& app) { return app.bank_items(); }).value()[0].status,
            "paused");
  EXPECT_EQ(bank_set_paused(shared, "item-2", false).error(), "That bank is not linked.");
}

std::vector<std::string> bank_records() {
  std::vector<std::string> out;
  for (const std::string& record : testing::log_records()) {
    // The spaces on both sides match the whole log target, so a longer target that begins the same
    // way isn't counted.
    if (record.find(" vantry_desktop_lib::bank ") != std::string::npos) out.push_back(record);
  }
  return out;
}

TEST_F(BankLinkingTest, TheDailySyncLogsItsOutcomeOnlyWhenAnItemIsActive) {
  testing::ensure_log_started();
  const std::size_t before = bank_records().size();
  daily_bank_sync(shared, relay, tokens);  // no items
  save({item_of("item-1", "First Bank", "paused")});
  daily_bank_sync(shared, relay, tokens);
  // Neither an empty list nor a paused item may lead to a relay call.
  EXPECT_TRUE(relay.seen.empty());
  EXPECT_EQ(bank_records().size(), before);

  // Saving again replaces the earlier list, so item-1 goes from paused to active.
  save({item_of("item-1", "First Bank", "active"), item_of("item-2", "Paused Bank", "paused"),
        item_of("item-3", "Third Bank", "active")});
  tokens.entries["plaid:item-1"] = "tok-1";
  tokens.entries["plaid:item-3"] = "tok-3";
  // One answer for each active item, in list order: item-1 succeeds and item-3 gets the 500. The
  // paused item-2 takes no answer and isn't part of the "2 linked" below.
  relay.then(R"({"next_cursor":"c1"})");
  relay.then(R"({"error_code":"INTERNAL","error_message":"down"})", 500);
  daily_bank_sync(shared, relay, tokens);
  const auto records = bank_records();
  // Two new records: the outcome first, then one warning for the bank that failed.
  ASSERT_EQ(records.size(), before + 2);
  EXPECT_EQ(records[before],
            "INFO  vantry_desktop_lib::bank daily bank sync finished: 2 linked, 1 failed");
  EXPECT_EQ(records[before + 1],
            "WARN  vantry_desktop_lib::bank sync failed for Third Bank: Plaid said INTERNAL: down");
}

}  // namespace
}  // namespace vantry_desktop_lib::bank
