// The household commands through the program's own entry, as the page calls them.

#include "desktop/commands/household.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_core/test_folder.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Gives each test a book with one household member, one account and one line. After manage the App
// is reached through shared->lock(), and that scope has to end before run is called, because the
// command takes the same lock.
class HouseholdCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    // Only the setting is written, and no shared folder is set up, so a sync in this state makes
    // no pass.
    fin_app::test_support::put_setting(
        app, "household", fin_app::test_support::household_text_with({{"P-1", "Ana"}}));
    const auto account = fin_app::test_support::add_account(app, "Checking");
    // -1250 cents is $12.50 spent; it comes back as spendingCents 1250 in the owner view and as
    // -$12.50 in the conflict labels.
    line = fin_app::test_support::add_line(app, account, "2026-03-02", -1250, "SAFEWAY", "Food");
    // The fixed gid lets the conflict rows below name this line as 'line-1', and the memo is the
    // value that a settled conflict replaces.
    ASSERT_TRUE(app.db().execute("UPDATE txn SET memo = 'kept memo', gid = 'line-1' WHERE id = ?1",
                                 {line}));
    manage(std::move(app));
  }

  std::optional<std::string> setting(std::string_view key) {
    auto app = shared->lock();
    // A failed read and a missing key both end as nullopt, so a test that expects nullopt can't
    // tell them apart.
    return fin_db::settings::get(app->db(), key).value_or(std::nullopt);
  }

  // Reads the stored JSON text itself, so the budgets are checked as written and not as a command
  // reports them.
  std::optional<std::string> owner_budgets() {
    auto app = shared->lock();
    return fin_db::settings::get(app->db(), "budgets.owners").value_or(std::nullopt);
  }

  std::int64_t line = 0;
};

// Two budgets are stored, five bad calls follow, and then the whole setting is compared, which
// proves that no refused call left anything behind.
TEST_F(HouseholdCommandsTest, OwnerBudgetsAndTheOwnerView) {
  expect_reply(run("set_owner_budget", R"({"owner":"P-1","category":"Food","monthlyCents":500})"),
               "null");
  // Zero is a valid budget and is stored as 0; only a missing or null amount removes one.
  expect_reply(run("set_owner_budget", R"({"owner":"joint","category":"Rent","monthlyCents":0})"),
               "null");
  // Ids are compared with their case: p-1 is not P-1.
  expect_error(run("set_owner_budget", R"({"owner":"p-1","category":"Food","monthlyCents":5})"),
               R"("Choose someone in the household.")");
  expect_error(run("set_owner_budget", R"({"owner":"P-1","category":"Food","monthlyCents":-1})"),
               R"("A budget can't be negative.")");
  // The frame's refusals come before the App is reached: nothing is written.
  expect_error(run("set_owner_budget", R"({"category":"Food","monthlyCents":5})"),
               R"("invalid args `owner` for command `set_owner_budget`: command )"
               R"(set_owner_budget missing required key owner")");
  expect_error(run("set_owner_budget", R"({"owner":"P-1","category":"Food","monthlyCents":"7"})"),
               R"("invalid args `monthlyCents` for command `set_owner_budget`: invalid type: )"
               R"(string \"7\", expected i64")");
  // A fraction of a cent is refused, not rounded.
  expect_error(run("set_owner_budget", R"({"owner":"P-1","category":"Food","monthlyCents":1.5})"),
               R"("invalid args `monthlyCents` for command `set_owner_budget`: invalid type: )"
               R"(floating point `1.5`, expected i64")");
  EXPECT_EQ(owner_budgets(), R"({"P-1":{"Food":500},"joint":{"Rent":0}})");

  // The range touches February and March, so months is 2 although it starts on the 15th, and the
  // Food budget is 2 x 500 = 1000. The one line lies on an account that no one was given, so its
  // 1250 counts as Joint and not as Ana's.
  expect_reply(
      run("mine_yours_ours", R"({"from":"2026-02-15","to":"2026-03-31"})"),
      R"({"from":"2026-02-15","to":"2026-03-31","months":2,"owners":[{"id":"P-1","label":"Ana",)"
      R"("incomeCents":0,"spendingCents":0,"holdsCents":0,"owesCents":0,"byCategory":{},)"
      R"("budgets":[{"category":"Food","budgetCents":1000,"monthlyCents":500,"spentCents":0}]},)"
      R"({"id":"joint","label":"Joint","incomeCents":0,"spendingCents":1250,"holdsCents":0,)"
      R"("owesCents":1250,"byCategory":{"Food":1250},"budgets":[{"category":"Rent",)"
      R"("budgetCents":0,"monthlyCents":0,"spentCents":0}]}]})");
  expect_error(run("mine_yours_ours", R"({"from":"2026-04-01","to":"2026-03-31"})"),
               R"("The start date is after the end date.")");

  // Missing or null removes the budget.
  expect_reply(run("set_owner_budget", R"({"owner":"P-1","category":"Food","monthlyCents":null})"),
               "null");
  expect_reply(run("set_owner_budget", R"({"owner":"joint","category":"Rent"})"), "null");
  // Removing an owner's last category removes the owner too: the text is {} and not {"P-1":{}}.
  EXPECT_EQ(owner_budgets(), "{}");
}

// Follows two conflicts on the same line: one is settled and can't be settled again, the other has
// to stay as it was.
TEST_F(HouseholdCommandsTest, SettleAConflictOnce) {
  expect_reply(run("household_conflicts", "{}"), "[]");
  {
    auto app = shared->lock();
    // The kept and lost columns hold JSON, so a plain text carries its own quotes: '"lost memo"'.
    // Row 8 holds a list and an object to show the other shapes.
    ASSERT_TRUE(app->db().execute(
        "INSERT INTO sync_conflict(id, tbl, gid, field, kept, lost, lost_at, at) "
        "VALUES (7, 'txn', 'line-1', 'memo', '\"kept memo\"', '\"lost memo\"', 'lost-at', 'at'),"
        " (8, 'txn', 'line-1', 'splits', '[{\"category\":\"Food\",\"cents\":-1250}]', "
        "'{\"x\":null}', 'lost-at', 'at')"));
  }
  // Lists and objects stay JSON, not text.
  expect_reply(run("household_conflicts", "{}"),
               R"([{"id":7,"table":"txn","gid":"line-1","label":"2026-03-02, Checking, -$12.50, )"
               R"(SAFEWAY","field":"memo","kept":"kept memo","lost":"lost memo"},{"id":8,)"
               R"("table":"txn","gid":"line-1","label":"2026-03-02, Checking, -$12.50, SAFEWAY",)"
               R"("field":"splits",)"
               R"("kept":[{"category":"Food","cents":-1250}],"lost":{"x":null}}])");
  // Leaving out useLost is refused and doesn't count as false; conflict 7 is still open
  // afterwards, as the next call settles it.
  expect_error(run("settle_household_conflict", R"({"id":7})"),
               R"("invalid args `useLost` for command `settle_household_conflict`: command )"
               R"(settle_household_conflict missing required key useLost")");
  expect_reply(run("settle_household_conflict", R"({"id":7,"useLost":true})"), "null");
  {
    auto app = shared->lock();
    // The memo gets the text without its JSON quotes. A failed query gives "(no row)", so the test
    // reports a mismatch and doesn't throw.
    EXPECT_EQ(app->db()
                  .query_row("SELECT memo FROM txn WHERE id = ?1", {line},
                             [](const fin_db::Row& r) { return r.text(0); })
                  .value_or("(no row)"),
              "lost memo");
  }
  expect_error(run("settle_household_conflict", R"({"id":7,"useLost":true})"),
               R"("That conflict is already settled.")");
  // Settling 7 leaves 8 open, although both belong to the same line.
  expect_reply(run("household_conflicts", "{}"),
               R"([{"id":8,"table":"txn","gid":"line-1","label":"2026-03-02, Checking, -$12.50, )"
               R"(SAFEWAY","field":"splits",)"
               R"("kept":[{"category":"Food","cents":-1250}],"lost":{"x":null}}])");
}

// The end-to-end case has no partner; an account that came from one is refused as such.
TEST_F(HouseholdCommandsTest, APartnersAccountKeepsTheSharingTheyChose) {
  {
    auto app = shared->lock();
    // A row in sync_origin is what marks the account as the partner's; the fixture's account has
    // id 1.
    ASSERT_TRUE(app->db().execute(
        "INSERT INTO sync_origin(tbl, gid) SELECT 'account', gid FROM account WHERE id = 1"));
  }
  expect_error(
      run("set_account_visibility", R"({"accountId":1,"visibility":"private"})"),
      R"("This account comes from your partner's Vantry, so they choose what it shares.")");
  auto app = shared->lock();
  // The refusal must not have written anything, so the account still has the visibility it started
  // with.
  EXPECT_EQ(app->db().query_row("SELECT visibility FROM account WHERE id = 1", {},
                                [](const fin_db::Row& r) { return r.text(0); }),
            "shared");
}

TEST_F(HouseholdCommandsTest, ThePickerStartsAtHomeAndAnswersTheFolderOrNull) {
  const char* saved = std::getenv("HOME");
  // The text is copied at once because setenv may invalidate what getenv returned; after that the
  // old pointer is only compared with null.
  const std::string saved_home = saved != nullptr ? saved : "";
  ::setenv("HOME", "/home/ann", 1);
  // The fake picker hands out its answers in order: a folder first, then a cancelled dialog.
  handle.pickers.answers.push_back(std::optional<std::filesystem::path>("/home/ann/Dropbox"));
  handle.pickers.answers.push_back(std::optional<std::filesystem::path>());
  // Both commands run before anything is checked, so HOME is restored even when an ASSERT below
  // leaves the test early.
  const auto chosen = run("choose_household_folder");
  const auto cancelled = run("choose_household_folder");
  // An unset HOME has to become unset again; setting it to an empty text would be a different
  // state for later tests.
  if (saved != nullptr) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  expect_reply(chosen, R"("/home/ann/Dropbox")");
  expect_reply(cancelled, "null");
  // The count is asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(handle.pickers.asked.size(), 2u);
  EXPECT_EQ(handle.pickers.asked[0].title, "Choose a folder your partner's computer can see too");
  EXPECT_EQ(handle.pickers.asked[0].start_folder, std::filesystem::path("/home/ann"));
}

TEST_F(HouseholdCommandsTest, SyncNowRunsOnePassOnlyInAHousehold) {
  // A member in the setting is not enough for a pass: the answer is null and no sync.last is
  // stored.
  expect_reply(run("household_sync_now"), "null");
  EXPECT_EQ(setting("sync.last"), std::nullopt);

  const fin_core::testing::TestFolder shared_folder;
  const auto started =
      run("start_household", fmt::format(R"({{"folder":"{}"}})", shared_folder.path().string()));
  ASSERT_EQ(started.kind, Answer::Kind::reply) << started.json;
  // Alone in the household the whole book goes out in the first file; nothing comes in.
  const auto synced = run("household_sync_now");
  ASSERT_EQ(synced.kind, Answer::Kind::reply) << synced.json;
  // The numbers of what was sent are left open; only the start and the part about incoming files
  // are compared.
  EXPECT_TRUE(synced.json.starts_with(R"({"sent":)")) << synced.json;
  EXPECT_TRUE(synced.json.ends_with(
      R"(,"files_read":0,"merge":{"applied":0,"ignored":0,"conflicts":0,"too_new":0,)"
      R"("waiting":0,"settings_changed":[]},"problems":[]})"))
      << synced.json;
  const auto last = setting("sync.last");
  ASSERT_TRUE(last.has_value());
  // The stored summary must agree with the reply: nothing received, no conflicts and no error.
  EXPECT_TRUE(last->find(R"("received":0,"conflicts":0,"problems":[],"error":null})") !=
              std::string::npos)
      << *last;
}

// A pass that merges several partner files lets the App go between them: another thread (the
// window's next command) gets the App while the pass is half done, and the pass then goes on.
TEST_F(HouseholdCommandsTest, SyncNowLetsTheAppGoBetweenFiles) {
  const fin_core::testing::TestFolder shared_folder;
  // The partner is a second App in this process with a database of its own; it is called directly,
  // and the two share nothing but the folder.
  fin_app::App partner = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
  const auto invite =
      partner.start_household(shared_folder.path().string(), fin_app::test_support::kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  // The window's App joins with the code from the partner's invite, so both must name the same
  // folder.
  const auto joined = run(
      "join_household",
      fmt::format(R"({{"folder":"{}","code":"{}"}})", shared_folder.path().string(), invite->code));
  ASSERT_EQ(joined.kind, Answer::Kind::reply) << joined.json;
  std::string own;
  {
    auto app = shared->lock();
    // The id is copied out in a short scope, so the lock is free again before the command runs.
    own = app->device_id().value();
  }
  // Joining alone is not enough; the partner has to accept this device before the files are
  // exchanged.
  ASSERT_TRUE(partner.accept_household_partner(own).has_value());
  const std::string partner_id = partner.device_id().value();
  // Three change files of the partner's, a few lines each.
  const auto card = fin_app::test_support::add_account(partner, "Partner card", "credit");
  constexpr std::int64_t kFiles = 3;
  // Each round adds lines and then syncs, so each pass has something new to send and writes one
  // file. The given times lie 1000 ms apart.
  for (std::int64_t file = 1; file <= kFiles; ++file) {
    for (int i = 0; i < 20; ++i) {
      fin_app::test_support::add_line(partner, card, fmt::format("2026-02-{:02}", 1 + i),
                                      -100 * file - i, fmt::format("SHOP {} {}", file, i));
    }
    const auto report = partner.household_sync_now(1'780'000'000'000 + 1000 * file);
    ASSERT_TRUE(report.has_value()) << report.error();
  }

  // While the command's pass runs on the pool, this thread takes the App whenever it can and
  // looks how far the partner's files were merged.
  std::atomic<bool> finished = false;
  // The command's thread fills this before it sets finished, and the main thread reads it only
  // after join, so it needs no lock of its own.
  Answer synced;
  std::thread command([&] {
    synced = run("household_sync_now");
    finished = true;
  });
  bool half_done = false;
  std::int64_t cursor = 0;
  while (!finished) {
    {
      auto app = shared->lock();
      // The cursor is the number of the last partner file merged. A failed read gives -1, which
      // never counts as half done.
      cursor = fin_db::sync_apply::device_cursor(app->db(), partner_id).value_or(-1);
      // With three files only 1 and 2 prove a pause; 0 is before the first merge and 3 after the
      // last.
      if (cursor > 0 && cursor < kFiles) half_done = true;
    }
    // The sleep comes after the inner scope has released the App, so the pass gets a chance to
    // take it back.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  command.join();
  ASSERT_EQ(synced.kind, Answer::Kind::reply) << synced.json;
  EXPECT_TRUE(synced.json.find(R"("files_read":3,)") != std::string::npos) << synced.json;
  EXPECT_TRUE(half_done);
  auto app = shared->lock();
  // Being interrupted must not cost a file: the cursor ends at the last one.
  EXPECT_EQ(fin_db::sync_apply::device_cursor(app->db(), partner_id).value_or(-1), kFiles);
}

}  // namespace
}  // namespace vantry_desktop_lib
