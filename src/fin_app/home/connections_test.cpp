/*
 * Builds the connections page from an App under many settings and checks its entries, their hosts,
 * which of them are in use and whether the page counts as private. The sources are filled in two
 * ways: answering() hands back a fixed value, and a subsystem's install_connection_source reads
 * what the store holds, so a rule can be tried with and without its stored form. The table test
 * gives each case its own App, while the other tests start from the fixture's app. The last three
 * tests cover failures, where connections() gives an error and no page.
 */
#include "fin_app/home/connections.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai_settings.h"
#include "fin_app/assistant/suggestions.h"
#include "fin_app/backup/backup_runs.h"
#include "fin_app/backup/backup_test_support.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/home/recap.h"
#include "fin_app/sync/household_sync.h"
#include "fin_json/record.h"
#include "plover_backup/overview.h"
#include "plover_backup/schedule.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// The four names differ, so an entry that takes the wrong host fails its comparison. The feedback
// host is expected in three entries: usage statistics, feedback and the recap email.
const ConnectionHosts kHosts{.cloud_assistant = "ai.example.test",
                             .feedback = "api.example.test",
                             .update = "updates.example.test",
                             .model_hub = "models.example.test"};

// The names keep the page's order, so comparing the result checks order as well as membership.
std::vector<std::string> names_in_use(const Connections& page) {
  std::vector<std::string> names;
  for (const ConnectionInfo& item : page.items) {
    if (item.in_use) names.push_back(item.name);
  }
  return names;
}

// The reference points into the page, which must outlive it. A missing name records a failure and
// gives an empty entry, so the caller's own expectations still run; that entry is static because a
// reference to a plain local would dangle.
const ConnectionInfo& entry(const Connections& page, std::string_view name) {
  for (const ConnectionInfo& item : page.items) {
    if (item.name == name) return item;
  }
  ADD_FAILURE() << "no entry " << name;
  static const ConnectionInfo none;
  return none;
}

// A source read that always gives the value.
template <class T>
ConnectionSources::Read<T> answering(T value) {
  // The lambda holds its own copy of the value, so the read can be called repeatedly after the
  // argument is gone.
  return [value](const App&) -> std::expected<T, std::string> { return value; };
}

using Folder = std::optional<std::string>;

// The backup read as set-up installs it, over settings saved as the page saves them.
void stored_backup_folder(App& app, Folder folder) {
  backup::install_connection_source(app);
  plover_backup::BackupSettings settings;
  settings.folder = std::move(folder);
  const auto saved = app.set_backup_settings(settings, "/home/ann/.local/share/vantry/Backups",
                                             test_support::at(2026, 3, 4, 9, 0));
  // ASSERT_TRUE leaves only this helper. The test that called it goes on, with the failure
  // recorded.
  ASSERT_TRUE(saved.has_value()) << saved.error();
}

class ConnectionsTest : public AppTest {
 protected:
  // Covers the fixture's app only; an App that a test makes for itself must be given its hosts
  // there.
  void SetUp() override { app.set_connection_hosts(kHosts); }
};

// Entries are listed whether in use or not, so the whole list can be compared without arranging
// anything first.
TEST_F(ConnectionsTest, TwelveEntriesInOrderWithTheBuildsHosts) {
  auto page = app.connections();
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<std::string> names;
  for (const ConnectionInfo& item : page->items) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Household sync", "Backups in cloud storage", "Built-in model download",
                       "Model on this computer", "Plover AI cloud", "AI assistants (MCP)",
                       "Company logos", "Anonymous usage statistics", "Update check",
                       "Send feedback", "Monday recap email", "Bank connections (Plaid)"}));
  // With no household folder the host is this general phrase; once a folder is set it is the
  // folder's path, as FoldersNameWhereTheDataGoes checks.
  EXPECT_EQ(entry(*page, "Household sync").host, "A folder a cloud service syncs");
  EXPECT_EQ(entry(*page, "Built-in model download").host, "models.example.test");
  EXPECT_EQ(entry(*page, "Plover AI cloud").host,
            "ai.example.test, on Amazon Web Services in the US");
  EXPECT_EQ(entry(*page, "Anonymous usage statistics").host, "api.example.test");
  EXPECT_EQ(entry(*page, "Update check").host, "updates.example.test");
  EXPECT_EQ(entry(*page, "Send feedback").host, "api.example.test");
  EXPECT_EQ(entry(*page, "Monday recap email").host,
            "api.example.test, then Amazon's email service");
  // A build that names no host for the maker's services says so.
  App bare = test_support::app_over(test_support::prepared_db());
  // Three empty hosts reach the five entries named below, because the feedback host serves three
  // of them. The model hub stays set and is not among them.
  bare.set_connection_hosts(ConnectionHosts{
      .cloud_assistant = "", .feedback = "", .update = "", .model_hub = "models.example.test"});
  const auto unset = bare.connections();
  ASSERT_TRUE(unset.has_value()) << unset.error();
  for (const char* name : {"Plover AI cloud", "Anonymous usage statistics", "Update check",
                           "Send feedback", "Monday recap email"}) {
    // The comparison is exact, so the cloud and recap entries must also drop the text that
    // otherwise follows their host, such as ", on Amazon Web Services in the US".
    EXPECT_EQ(entry(*unset, name).host, "Not set in this build") << name;
  }

  EXPECT_TRUE(entry(*page, "Plover AI cloud")
                  .sends.starts_with("Only what an AI feature you set to Cloud needs: your "
                                     "question, merchant names, amounts and dates, or category "
                                     "totals. Names, "));

  // The page's form: "private" first, then the entries with their keys in order.
  const std::string json = fin_json::json_to_text(*page);
  // The expected text stops just inside the host's opening quote, so this fixes the key order
  // without depending on the host's value.
  EXPECT_TRUE(json.starts_with(R"({"private":true,"items":[{"name":"Household sync","host":")"))
      << json;
  // The match begins with the quote that closes the preceding value, so it shows that "inUse"
  // comes after another member and that "when" follows it directly.
  EXPECT_NE(json.find(R"(","inUse":false,"when":"Off until you start or join)"), std::string::npos);
}

// One row of the table: arrange changes a new App before its page is read, and in_use lists the
// expected names in page order.
struct PageCase {
  const char* title;
  std::function<void(App&)> arrange;
  std::vector<std::string> in_use;
  bool is_private;
};

// Across these rows the page stays private while nothing but the usage statistics, the update
// check and the model on this computer is in use. Each row with another entry in use expects
// false.
TEST_F(ConnectionsTest, WhatIsInUseFollowsTheSettings) {
  // What is in use when nothing is stored: the update check counts as on until its setting says
  // "off".
  const std::vector<std::string> baseline{"Anonymous usage statistics", "Update check"};
  // The first rows use plain settings. A model address made of spaces and a tab counts as no
  // address, while one with spaces around it still counts.
  const std::vector<PageCase> cases{
      {"nothing set up", [](App&) {}, baseline, true},
      {"update check off",
       [](App& a) { test_support::put_setting(a, "updates_auto_check", "off"); },
       {"Anonymous usage statistics"},
       true},
      {"update check on", [](App& a) { test_support::put_setting(a, "updates_auto_check", "on"); },
       baseline, true},
      {"local model address of spaces",
       [](App& a) { test_support::put_setting(a, "model_endpoint", "  \t "); }, baseline, true},
      {"local model address",
       [](App& a) { test_support::put_setting(a, "model_endpoint", " http://127.0.0.1:8080 "); },
       {"Model on this computer", "Anonymous usage statistics", "Update check"},
       true},
      {"cloud mode without consent",
       [](App& a) {
         // Cloud mode alone does not put the cloud entry in use; the next row differs only in the
         // consent and flips both expectations.
         a.connection_sources().ai_settings = answering(AiUse{.mode = "cloud", .consented = false});
       },
       baseline, true},
      {"cloud mode with consent",
       [](App& a) {
         a.connection_sources().ai_settings = answering(AiUse{.mode = "cloud", .consented = true});
       },
       {"Plover AI cloud", "Anonymous usage statistics", "Update check"},
       false},
      {"stored cloud mode without consent",
       [](App& a) {
         ai_settings::install_connection_source(a);
         // Storing the mode directly records no consent, so the page stays private. The read runs
         // when connections() is called, so the setting may be stored after the read is installed.
         test_support::put_setting(a, "ai_mode", "cloud");
       },
       baseline, true},
      {"cloud mode saved with consent",
       [](App& a) {
         ai_settings::install_connection_source(a);
         // A failed ASSERT_TRUE returns from this lambda only, so the loop still goes on to check
         // the page.
         ASSERT_TRUE(a.set_ai_settings({"cloud", {}, true, std::nullopt}).has_value());
       },
       {"Plover AI cloud", "Anonymous usage statistics", "Update check"},
       false},
      {"bank items paused and broken",
       [](App& a) {
         // Linked items are not enough: neither of these statuses counts as a connection in use.
         a.connection_sources().bank_item_statuses =
             answering(std::vector<std::string>{"paused", "broken"});
       },
       baseline, true},
      {"one bank item active",
       [](App& a) {
         // One "active" status is enough. It stands second, so looking at the first item alone
         // would fail this row.
         a.connection_sources().bank_item_statuses =
             answering(std::vector<std::string>{"broken", "active"});
       },
       {"Anonymous usage statistics", "Update check", "Bank connections (Plaid)"},
       false},
      {"stored bank items, none active",
       [](App& a) {
         bank::install_connection_source(a);
         test_support::put_setting(a, "bank.items",
                                   R"([{"itemId":"i1","institution":"A","status":"paused"}])");
       },
       baseline, true},
      {"stored bank items, one active",
       [](App& a) {
         bank::install_connection_source(a);
         // The two raw literals join into one JSON array, whose second item is the active one.
         test_support::put_setting(a, "bank.items",
                                   R"([{"itemId":"i1","institution":"A","status":"paused"},)"
                                   R"({"itemId":"i2","institution":"B","status":"active"}])");
       },
       {"Anonymous usage statistics", "Update check", "Bank connections (Plaid)"},
       false},
      {"backup folder outside cloud storage",
       [](App& a) {
         // A backup folder by itself does not count; its path has to be one the page takes for
         // cloud storage, as in the next row.
         a.connection_sources().backup_folder = answering(Folder("/home/ann/Backups"));
       },
       baseline, true},
      {"backup folder in Dropbox",
       [](App& a) {
         a.connection_sources().backup_folder = answering(Folder("/home/ann/Dropbox/Vantry"));
       },
       {"Backups in cloud storage", "Anonymous usage statistics", "Update check"},
       false},
      {"backup settings' folder outside cloud storage",
       [](App& a) { stored_backup_folder(a, "/home/ann/Backups"); }, baseline, true},
      {"backup settings' folder in Google Drive",
       [](App& a) { stored_backup_folder(a, "/home/ann/Google Drive/Vantry"); },
       {"Backups in cloud storage", "Anonymous usage statistics", "Update check"},
       false},
      {"backup settings without a folder", [](App& a) { stored_backup_folder(a, std::nullopt); },
       baseline, true},
      {"assistant access on",
       [](App& a) { a.connection_sources().assistant_access_on = answering(true); },
       {"AI assistants (MCP)", "Anonymous usage statistics", "Update check"},
       false},
      {"assistant access stored \"on\"",
       [](App& a) {
         assistant::install_connection_source(a);
         // The stored value is matched by case: "on" turns the entry on, and "On" two rows of
         // settings later leaves the baseline.
         test_support::put_setting(a, "mcp_enabled", "on");
       },
       {"AI assistants (MCP)", "Anonymous usage statistics", "Update check"},
       false},
      {"assistant access stored \"On\"",
       [](App& a) {
         assistant::install_connection_source(a);
         test_support::put_setting(a, "mcp_enabled", "On");
       },
       baseline, true},
      {"household folder set",
       [](App& a) {
         a.connection_sources().household_folder = answering(Folder("/home/ann/Dropbox/Household"));
       },
       {"Household sync", "Anonymous usage statistics", "Update check"},
       false},
      {"stored household",
       [](App& a) {
         sync::install_connection_source(a);
         // Saved through the App, so the read meets a complete record; the next row stores one
         // with the household member alone.
         ASSERT_TRUE(a.save_household_secrets(Secrets{"0123456789abcdef",
                                                      std::string(64, '1'),
                                                      std::string(64, '2'),
                                                      {},
                                                      "/home/ann/Dropbox/Vantry Household/h"})
                         .has_value());
       },
       {"Household sync", "Anonymous usage statistics", "Update check"},
       false},
      {"stored household record unreadable",
       [](App& a) {
         sync::install_connection_source(a);
         // A household record that does not read counts as no household and the page is still
         // given. A bank list that does not read ends the call instead, as
         // ABankListThatDoesNotReadIsTheAnswer shows.
         test_support::put_setting(a, "sync.household", R"({"household":"0123456789abcdef"})");
       },
       baseline, true},
      {"company logos on",
       [](App& a) { ASSERT_TRUE(a.set_company_logos(true).has_value()); },
       {"Company logos", "Anonymous usage statistics", "Update check"},
       false},
      {"Monday notice on",
       [](App& a) { ASSERT_TRUE(a.set_recap_notice(true, "ann@example.com").has_value()); },
       {"Anonymous usage statistics", "Update check", "Monday recap email"},
       false},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A new App over a newly prepared database for each row keeps one row's settings out of the
    // next.
    App fresh = test_support::app_over(test_support::prepared_db());
    fresh.set_connection_hosts(kHosts);
    c.arrange(fresh);
    auto page = fresh.connections();
    ASSERT_TRUE(page.has_value()) << page.error();
    // Settings change the in_use flags and never the number of entries.
    EXPECT_EQ(page->items.size(), 12U);
    EXPECT_EQ(names_in_use(*page), c.in_use);
    EXPECT_EQ(page->is_private, c.is_private);
  }
}

TEST_F(ConnectionsTest, FoldersNameWhereTheDataGoes) {
  app.connection_sources().backup_folder = answering(Folder("/home/ann/Backups"));
  app.connection_sources().household_folder = answering(Folder("/home/ann/Dropbox/Household"));
  auto page = app.connections();
  ASSERT_TRUE(page.has_value()) << page.error();
  // A folder outside cloud storage leaves the backup entry with the general phrase, while the
  // household entry shows its path in full.
  EXPECT_EQ(entry(*page, "Backups in cloud storage").host, "A folder a cloud service syncs");
  EXPECT_EQ(entry(*page, "Household sync").host, "/home/ann/Dropbox/Household");

  // The sources are asked again on each call, so replacing the read is enough to change the next
  // page.
  app.connection_sources().backup_folder = answering(Folder("/home/ann/Dropbox/Vantry"));
  page = app.connections();
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(entry(*page, "Backups in cloud storage").host, "Dropbox");
}

// Each read adds its name to asked, so the list shows both the order of the reads and where they
// stopped. The AI read fails second, so neither the backup nor the household read is reached.
TEST_F(ConnectionsTest, AFailingReadEndsTheCallAndStopsTheLaterReads) {
  // The reads below hold a reference to this local while the fixture's app outlives it, so
  // connections() must not be called once the test body has ended.
  std::vector<std::string> asked;
  ConnectionSources& sources = app.connection_sources();
  sources.bank_item_statuses =
      [&asked](const App&) -> std::expected<std::vector<std::string>, std::string> {
    asked.emplace_back("bank");
    return std::vector<std::string>{};
  };
  sources.ai_settings = [&asked](const App&) -> std::expected<AiUse, std::string> {
    asked.emplace_back("ai");
    return std::unexpected(std::string("database disk image is malformed"));
  };
  sources.backup_folder =
      [&asked](const App&) -> std::expected<std::optional<std::string>, std::string> {
    asked.emplace_back("backup");
    return std::nullopt;
  };
  sources.household_folder =
      [&asked](const App&) -> std::expected<std::optional<std::string>, std::string> {
    asked.emplace_back("household");
    return std::nullopt;
  };
  auto page = app.connections();
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), "database disk image is malformed");
  EXPECT_EQ(asked, (std::vector<std::string>{"bank", "ai"}));

  // The last source read fails after all the store's reads succeeded.
  sources.ai_settings = answering(AiUse{});
  // The bank and backup reads from above stay installed and succeed. A failure this late must
  // still give the error alone, not a page with the entries gathered so far.
  sources.household_folder =
      [](const App&) -> std::expected<std::optional<std::string>, std::string> {
    return std::unexpected(std::string("household folder unreadable"));
  };
  page = app.connections();
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), "household folder unreadable");
}

TEST_F(ConnectionsTest, ABankListThatDoesNotReadIsTheAnswer) {
  bank::install_connection_source(app);
  // The item has no institution or status, so the list does not read. The expected error is taken
  // from bank_items(), which ties the page to that message without fixing its wording here.
  test_support::put_setting(app, "bank.items", R"([{"itemId":"i1"}])");
  auto page = app.connections();
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), app.bank_items().error());
}

TEST_F(ConnectionsTest, AStoreFailureIsTheAnswer) {
  // Without its table every read of a setting fails. The message is searched rather than compared
  // whole, so text around SQLite's own words does not matter.
  ASSERT_TRUE(app.db().execute("DROP TABLE setting").has_value());
  auto page = app.connections();
  ASSERT_FALSE(page.has_value());
  EXPECT_NE(page.error().find("no such table: setting"), std::string::npos) << page.error();
}

}  // namespace
}  // namespace fin_app
