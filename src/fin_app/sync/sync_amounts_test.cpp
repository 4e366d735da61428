// Amounts past what a balance holds coming from the partner: each computer refuses such a change
// alone, names it with the file it came in, and takes the rest of the file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/filing/filing.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_core/test_folder.h"
#include "fin_sync/folder.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_sync::Hlc;
using fin_sync::Op;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr fin_core::Cents kMax = std::numeric_limits<fin_core::Cents>::max();

class PartnerAmountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-partner-amount-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    test_support::add_account(a(), "Joint");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    pass(home.a);
    exchange();
    pass(home.b);
    joint_on_b = row_of(b(), "account", "name = 'Joint'");
    ASSERT_NE(joint_on_b, 0);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  SyncRunReport pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncRunReport{});
  }

  void exchange() { testing::exchange_files(home); }

  std::uint64_t last_file(const SimDevice& d) {
    const auto numbers = fin_sync::folder::batch_numbers(d.keys.folder, d.id).value();
    return numbers.empty() ? 0 : numbers.back();
  }

  static std::int64_t row_of(App& app, std::string_view table, std::string_view where) {
    return app.db()
        .query_row(fmt::format("SELECT coalesce(max(id), 0) FROM {} WHERE {}", table, where), {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }
  static std::string gid_of(App& app, std::string_view table, std::int64_t id) {
    return app.db()
        .query_row(fmt::format("SELECT gid FROM {} WHERE id = ?1", table), {id},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }
  static std::vector<std::string> balances(App& app) {
    std::vector<std::string> out;
    for (const auto& account : app.accounts().value_or(std::vector<AccountInfo>{})) {
      out.push_back(fmt::format("{} {}", account.name, account.balance_cents));
    }
    return out;
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t joint_on_b = 0;
};

TEST_F(PartnerAmountTest, ALineThatWouldPassTheRangeHereIsRefusedAloneAndNamed) {
  const std::string why =
      "would take its account's balance past $92,233,720,368,547,758.07 either way";
  // Each computer adds a line to the shared account before it has seen the other's: the two
  // fit apart, not together.
  ASSERT_TRUE(
      a().import_statement(fin_core::testing::bytes_of(
                               "Date,Description,Amount\n2026-03-02,HUGE,92233720368547758.07\n"),
                           "Joint", "checking"));
  test_support::add_account(a(), "Car");
  ASSERT_TRUE(b().add_transaction(joint_on_b, "2026-03-03", 100, "SMALL", std::nullopt, ""));
  pass(home.a);
  pass(home.b);
  exchange();
  const std::string small = gid_of(b(), "txn", row_of(b(), "txn", "payee = 'SMALL'"));

  const auto on_b = pass(home.b);
  EXPECT_EQ(on_b.problems,
            std::vector<std::string>{fmt::format(
                "A change in a partner file ({}/{}) was not applied: txn.cents of the line "
                "(2026-03-02, Joint, $92,233,720,368,547,758.07, HUGE): {} {}.",
                home.a.id, last_file(home.a), kMax, why)});
  EXPECT_EQ(on_b.files_read, 1u);
  EXPECT_EQ(balances(b()), (std::vector<std::string>{"Joint 100", "Car 0"}));
  const auto on_a = pass(home.a);
  EXPECT_EQ(on_a.problems,
            std::vector<std::string>{fmt::format(
                "A change in a partner file ({}/{}) was not applied: txn.cents of the line "
                "(2026-03-03, Joint, $1.00, SMALL): 100 {}.",
                home.b.id, last_file(home.b), why)});
  EXPECT_EQ(balances(a()), (std::vector<std::string>{fmt::format("Joint {}", kMax), "Car 0"}));

  // A file of the partner's setting an amount no 64-bit integer holds, beside a rename: the
  // amount alone is left out.
  const Hlc later{now + 60'000, 0, home.a.id};
  const std::string car = gid_of(b(), "account", row_of(b(), "account", "name = 'Car'"));
  const auto batch = fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, last_file(home.a) + 1,
      {Op::set("txn", small, "cents", fin_json::Value(std::uint64_t{9'223'372'036'854'775'808u}),
               later),
       Op::set("account", car, "name", fin_json::Value("Van"), later)});
  ASSERT_TRUE(fin_sync::folder::write_batch_file(
      home.b.keys.folder, home.a.id, last_file(home.a) + 1,
      fin_sync::seal::seal_batch(batch, home.a.keys.household_key, home.a.keys.signer)));
  const auto forged = pass(home.b);
  EXPECT_EQ(forged.problems,
            std::vector<std::string>{
                fmt::format("A change in a partner file ({}/{}) was not applied: txn.cents of "
                            "the line (2026-03-03, Joint, $1.00, SMALL): 9223372036854775808 is "
                            "not a whole number of cents.",
                            home.a.id, last_file(home.a) + 1)});
  EXPECT_EQ(forged.merge.applied, 1u);
  EXPECT_EQ(forged.merge.ignored, 1u);
  EXPECT_EQ(balances(b()), (std::vector<std::string>{"Joint 100", "Van 0"}));
}

// Within one batch each change is weighed against the balances with the batch's changes taken
// before it, in stamp order, whichever of a new line's account and amount comes first.
TEST(PartnerAmountBatchTest, EachChangeIsWeighedAfterThoseBeforeIt) {
  App app = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(app, "sync.device", "aaaaaaaaaaaaaaaa");
  const auto joint = test_support::add_account(app, "Joint");
  ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {joint}));
  std::uint32_t n = 0;
  const auto set = [&](const char* gid, const char* field, fin_json::Value value) {
    return Op::set("txn", gid, field, std::move(value), Hlc{500, n++, "bbbbbbbbbbbbbbbb"});
  };
  const auto line = [&](const char* gid, fin_core::Cents cents, bool account_first) {
    std::vector<Op> ops;
    if (account_first) ops.push_back(set(gid, "account", fin_json::Value("a:1")));
    ops.push_back(set(gid, "day", fin_json::Value("2026-03-02")));
    ops.push_back(set(gid, "cents", fin_json::Value(cents)));
    if (!account_first) ops.push_back(set(gid, "account", fin_json::Value("a:1")));
    return ops;
  };
  std::vector<Op> batch;
  for (const auto& ops : {line("t:1", kMax - 10, true), line("t:2", 20, true),
                          line("t:3", 5, false), line("t:4", 10, false)}) {
    batch.insert(batch.end(), ops.begin(), ops.end());
  }
  const auto report = app.apply_partner_batch(batch, 1'000'000);
  ASSERT_TRUE(report.has_value()) << report.error();
  const std::string why =
      " would take its account's balance past $92,233,720,368,547,758.07 either way";
  EXPECT_EQ(report->refused, (std::vector<std::string>{
                                 "txn.cents of the line (2026-03-02, Joint, $0.20): 20" + why,
                                 "txn.account of the line (2026-03-02, Joint, $0.10): 10" + why}));
  EXPECT_EQ(report->ignored, 2u);
  EXPECT_EQ(report->waiting, 2u);
  EXPECT_EQ(app.accounts().value_or(std::vector<AccountInfo>{}).at(0).balance_cents, kMax - 5);
}

// A line here is weighed from its row: a change of its amount takes only the difference, and a
// new line then finds the room that leaves.
TEST(PartnerAmountBatchTest, ALineHereIsWeighedFromItsRow) {
  App app = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(app, "sync.device", "aaaaaaaaaaaaaaaa");
  const auto joint = test_support::add_account(app, "Joint");
  ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {joint}));
  const std::string here = "h:" + std::string(32, 'c');
  ASSERT_TRUE(app.db().execute(
      "INSERT INTO txn(account_id, day, week_key, month_key, quarter_key, year_key, cents, payee, "
      "gid) VALUES (?1, '2026-03-01', '2026-W09', '2026-03', '2026-Q1', '2026', ?2, 'BIG', ?3)",
      {joint, kMax - 10, here}));
  std::uint32_t n = 0;
  std::vector<Op> batch;
  const auto set = [&](const std::string& gid, const char* field, fin_json::Value value) {
    batch.push_back(
        Op::set("txn", gid, field, std::move(value), Hlc{500, n++, "bbbbbbbbbbbbbbbb"}));
  };
  set(here, "cents", fin_json::Value(kMax - 15));
  const std::string fits = "h:" + std::string(32, 'd');
  const std::string past = "h:" + std::string(32, 'e');
  for (const auto& [gid, cents] :
       {std::pair(fits, fin_core::Cents{15}), std::pair(past, fin_core::Cents{1})}) {
    set(gid, "account", fin_json::Value("a:1"));
    set(gid, "day", fin_json::Value("2026-03-02"));
    set(gid, "cents", fin_json::Value(cents));
  }
  const auto report = app.apply_partner_batch(batch, 1'000'000);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->refused,
            (std::vector<std::string>{"txn.cents of the line (2026-03-02, Joint, $0.01): 1 would "
                                      "take its account's balance past "
                                      "$92,233,720,368,547,758.07 either way"}));
  EXPECT_EQ(app.accounts().value_or(std::vector<AccountInfo>{}).at(0).balance_cents, kMax);
}

// Line ids of the store's own form are weighed by their digits, any other in full: one that
// differs from another only in the case of its digits is a line of its own.
TEST(PartnerAmountBatchTest, LineIdsThatDifferOnlyInCaseAreTwoLines) {
  App app = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(app, "sync.device", "aaaaaaaaaaaaaaaa");
  const auto joint = test_support::add_account(app, "Joint");
  ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {joint}));
  const std::string lower = "h:" + std::string(32, 'a');
  const std::string upper = "h:" + std::string(32, 'A');
  const std::string other = "h:" + std::string(31, 'b') + "9";
  std::uint32_t n = 0;
  std::vector<Op> batch;
  const auto set = [&](const std::string& gid, const char* field, fin_json::Value value) {
    batch.push_back(
        Op::set("txn", gid, field, std::move(value), Hlc{500, n++, "bbbbbbbbbbbbbbbb"}));
  };
  for (const auto& [gid, cents] :
       {std::pair(lower, kMax - 10), std::pair(upper, fin_core::Cents{20})}) {
    set(gid, "account", fin_json::Value("a:1"));
    set(gid, "day", fin_json::Value("2026-03-02"));
    set(gid, "cents", fin_json::Value(cents));
  }
  set(lower, "cents", fin_json::Value(fin_core::Cents{5}));  // the same line again: its change
  set(other, "account", fin_json::Value("a:1"));
  set(other, "day", fin_json::Value("2026-03-03"));
  set(other, "cents", fin_json::Value(fin_core::Cents{20}));
  const auto report = app.apply_partner_batch(batch, 1'000'000);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->refused,
            (std::vector<std::string>{"txn.cents of the line (2026-03-02, Joint, $0.20): 20 would "
                                      "take its account's balance past "
                                      "$92,233,720,368,547,758.07 either way"}));
  EXPECT_EQ(app.accounts().value_or(std::vector<AccountInfo>{}).at(0).balance_cents, 25);
}

// The least balance is as far below zero as the most is above it: a line of the least 64-bit
// amount passes it alone, even into an empty account, and a line or an opening amount that takes
// a balance a cent below -$92,233,720,368,547,758.07 is refused, also in an account the batch
// itself makes.
TEST(PartnerAmountBatchTest, TheLeastBalanceIsAsFarBelowZeroAsTheMostIsAbove) {
  App app = test_support::app_over(test_support::prepared_db());
  test_support::put_setting(app, "sync.device", "aaaaaaaaaaaaaaaa");
  for (const auto* gid : {"a:1", "a:2"}) {
    const auto id = test_support::add_account(app, gid[2] == '1' ? "Empty" : "Loan");
    ASSERT_TRUE(app.db().execute("UPDATE account SET gid = ?2 WHERE id = ?1", {id, gid}));
  }
  std::uint32_t n = 0;
  std::vector<Op> batch;
  const auto line = [&](const char* gid, const char* account, fin_core::Cents cents) {
    for (auto& [field, value] : std::vector<std::pair<const char*, fin_json::Value>>{
             {"account", fin_json::Value(account)},
             {"day", fin_json::Value("2026-03-02")},
             {"cents", fin_json::Value(cents)}}) {
      batch.push_back(
          Op::set("txn", gid, field, std::move(value), Hlc{500, n++, "bbbbbbbbbbbbbbbb"}));
    }
  };
  const auto account = [&](const char* gid, const char* field, fin_json::Value value) {
    batch.push_back(
        Op::set("account", gid, field, std::move(value), Hlc{500, n++, "bbbbbbbbbbbbbbbb"}));
  };
  line("t:1", "a:1", std::numeric_limits<fin_core::Cents>::min());
  line("t:2", "a:2", -kMax);
  line("t:3", "a:2", -1);
  account("a:2", "opening_cents", fin_json::Value(fin_core::Cents{-1}));
  // An account the batch makes is weighed as it comes: its opening amount, then its lines.
  account("a:3", "name", fin_json::Value("New"));
  account("a:3", "opening_cents", fin_json::Value(-kMax + 5));
  line("t:4", "a:3", -10);
  line("t:5", "a:3", -5);
  const auto report = app.apply_partner_batch(batch, 1'000'000);
  ASSERT_TRUE(report.has_value()) << report.error();
  const std::string why =
      " would take its account's balance past $92,233,720,368,547,758.07 "
      "either way";
  EXPECT_EQ(report->refused,
            (std::vector<std::string>{
                "txn.cents of the line (2026-03-02, Empty, -$92,233,720,368,547,758.08): "
                "-9223372036854775808" +
                    why,
                "txn.cents of the line (2026-03-02, Loan, -$0.01): -1" + why,
                "account.opening_cents of the account (Loan): -1" + why,
                "txn.cents of the line (2026-03-02, New, -$0.10): -10" + why}));
  const auto accounts = app.accounts().value_or(std::vector<AccountInfo>{});
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].balance_cents, 0);
  EXPECT_EQ(accounts[1].balance_cents, -kMax);
  EXPECT_EQ(accounts[2].name, "New");
  EXPECT_EQ(accounts[2].balance_cents, -kMax);
}

// A partner line refused because it would take the balance past the range waits here, and is
// made at the first pass that finds room for it: after this computer deletes a line of the
// account, or the partner's other line goes. Nothing makes it before, and it is named once.
TEST_F(PartnerAmountTest, ALineRefusedForTheRangeIsMadeOnceThereIsRoom) {
  const std::string why =
      "would take its account's balance past $92,233,720,368,547,758.07 either way";
  const std::int64_t joint_on_a = row_of(a(), "account", "name = 'Joint'");
  ASSERT_TRUE(a().add_transaction(joint_on_a, "2026-03-01", 50, "RENT", std::nullopt, ""));
  pass(home.a);
  exchange();
  pass(home.b);
  // Each computer adds a line before it has seen the other's: together they pass the top.
  ASSERT_TRUE(a().import_statement(
      fin_core::testing::bytes_of("Date,Description,Amount\n2026-03-02,BIG,92233720368547757.07\n"),
      "Joint", "checking"));
  ASSERT_TRUE(b().add_transaction(joint_on_b, "2026-03-03", 100, "SMALL", std::nullopt, ""));
  pass(home.a);
  pass(home.b);
  exchange();
  const auto on_b = pass(home.b);
  EXPECT_EQ(on_b.problems,
            std::vector<std::string>{fmt::format(
                "A change in a partner file ({}/{}) was not applied: txn.cents of the line "
                "(2026-03-02, Joint, $92,233,720,368,547,757.07, BIG): {} {}.",
                home.a.id, last_file(home.a), kMax - 100, why)});
  const auto on_a = pass(home.a);
  EXPECT_EQ(on_a.problems,
            std::vector<std::string>{fmt::format(
                "A change in a partner file ({}/{}) was not applied: txn.cents of the line "
                "(2026-03-03, Joint, $1.00, SMALL): 100 {}.",
                home.b.id, last_file(home.b), why)});
  EXPECT_EQ(balances(a()), std::vector<std::string>{fmt::format("Joint {}", kMax - 50)});
  EXPECT_EQ(balances(b()), std::vector<std::string>{"Joint 150"});

  // No room yet: each line waits, named no more.
  exchange();
  EXPECT_EQ(pass(home.b).problems, std::vector<std::string>{});
  EXPECT_EQ(pass(home.a).problems, std::vector<std::string>{});
  EXPECT_EQ(balances(b()), std::vector<std::string>{"Joint 150"});

  // The rent goes on A: A's own pass finds room for B's line, and B's pass (once the delete
  // arrives) for A's.
  ASSERT_TRUE(a().delete_transactions({row_of(a(), "txn", "payee = 'RENT'")}));
  const auto made_on_a = pass(home.a);
  EXPECT_EQ(made_on_a.problems, std::vector<std::string>{});
  EXPECT_EQ(made_on_a.merge.applied, 1u);
  EXPECT_EQ(balances(a()), std::vector<std::string>{fmt::format("Joint {}", kMax)});
  exchange();
  const auto made_on_b = pass(home.b);
  EXPECT_EQ(made_on_b.problems, std::vector<std::string>{});
  EXPECT_EQ(balances(b()), std::vector<std::string>{fmt::format("Joint {}", kMax)});
  for (App* app : {&a(), &b()}) {
    EXPECT_NE(row_of(*app, "txn", "payee = 'BIG'"), 0);
    EXPECT_NE(row_of(*app, "txn", "payee = 'SMALL'"), 0);
    EXPECT_EQ(row_of(*app, "txn", "payee = 'RENT'"), 0);
  }
}

}  // namespace
}  // namespace fin_app
