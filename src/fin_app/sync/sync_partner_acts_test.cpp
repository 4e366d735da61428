// What one computer of a household does to the books as a whole, as the other computer sees it:
// a category renamed on one reaches the lines, split parts, budgets and rules of the other, and
// a month only the partner closed says so when it refuses an edit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/month_close.h"
#include "fin_app/books/splits.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/filing/filing.h"
#include "fin_app/testing/sync_sim.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

// a holds a joint account shared in full; b's lines of it are b's own.
class PartnerActsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-partner-acts-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    joint = test_support::add_account(a(), "Joint");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
    joint_at_b = id_at(b(), "account", gid_of(a(), "account", joint));
    ASSERT_GT(joint_at_b, 0);
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  void pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    ASSERT_TRUE(report.has_value()) << report.error();
    for (const auto& problem : report->problems) ADD_FAILURE() << d.id << ": " << problem;
  }

  // a writes, b reads and writes, a reads.
  void both_pass() {
    pass(home.a);
    testing::exchange_files(home);
    pass(home.b);
    testing::exchange_files(home);
    pass(home.a);
  }

  static std::string gid_of(App& app, std::string_view table, std::int64_t id) {
    return app.db()
        .query_row(fmt::format("SELECT gid FROM {} WHERE id = ?1", table), {id},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }
  static std::int64_t id_at(App& app, std::string_view table, const std::string& gid) {
    return app.db()
        .query_row(fmt::format("SELECT id FROM {} WHERE gid = ?1", table), {std::string_view(gid)},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }
  // The line's payee, category ("" without one) and its split parts' categories by amount,
  // "(gone)" without the line.
  static std::string filed(App& app, const std::string& gid) {
    return app.db()
        .query_row(
            "SELECT t.payee || '|' || coalesce(c.name, '') || '|' || coalesce((SELECT "
            "group_concat(n, ',') FROM (SELECT sc.name AS n FROM split s JOIN category sc ON "
            "sc.id = s.category_id WHERE s.txn_id = t.id ORDER BY s.cents, sc.name)), '') FROM "
            "txn t LEFT JOIN category c ON c.id = t.category_id WHERE t.gid = ?1",
            {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  }
  // The month's budgets as the budgets page shows them: category, budget and spent.
  static std::vector<std::string> budgets_of(App& app) {
    const auto rows = app.budget_status("2026-03-15", "month", std::nullopt);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    std::vector<std::string> out;
    for (const auto& row : rows.value_or(std::vector<BudgetStatusRow>{})) {
      if (row.category != "Total") {
        out.push_back(fmt::format("{} {} {}", row.category, row.budget_cents, row.spent_cents));
      }
    }
    return out;
  }
  static void import(App& app, std::int64_t account, std::string_view rows) {
    const auto name = app.db()
                          .query_row("SELECT name FROM account WHERE id = ?1", {account},
                                     [](const fin_db::Row& r) { return r.text(0); })
                          .value_or("");
    const std::string csv = fmt::format("Date,Description,Amount\n{}", rows);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                              csv.size());
    const auto done = app.import_statement(bytes, name, "checking");
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t joint = 0;
  std::int64_t joint_at_b = 0;
};

// She renames Food to Meals: on his computer the shared lines (his own among them), their split
// parts, the budget and his next import of the payee are Meals too, as after a merge. Her
// private line stays as any edit of it does: Meals on her computer, masked on his.
TEST_F(PartnerActsTest, ARenameReachesThePartnersLinesPartsBudgetsAndImports) {
  const auto market = test_support::add_line(a(), joint, "2026-03-02", -4000, "MARKET", "Food");
  const auto bistro = test_support::add_line(a(), joint, "2026-03-03", -3000, "BISTRO");
  ASSERT_TRUE(
      a().set_splits(bistro, {{"Food", -1000, std::nullopt}, {"Fun", -2000, std::nullopt}}, false)
          .has_value());
  const auto secret = test_support::add_line(a(), joint, "2026-03-04", -900, "CHEMIST", "Food");
  ASSERT_TRUE(a().set_txn_private(secret, true).has_value());
  ASSERT_TRUE(a().set_budget("Food", 6000, std::nullopt).has_value());
  both_pass();
  // b files a line of his under Food and remembers the payee.
  const auto deli = test_support::add_line(b(), joint_at_b, "2026-03-05", -500, "DELI");
  ASSERT_TRUE(b().set_category(deli, "Food", true).has_value());
  pass(home.b);
  testing::exchange_files(home);
  pass(home.a);
  const std::vector<std::string> gids = {gid_of(a(), "txn", market), gid_of(a(), "txn", bistro),
                                         gid_of(b(), "txn", deli)};
  ASSERT_EQ(filed(a(), gids[2]), "DELI|Food|");
  const auto masked = filed(b(), gid_of(a(), "txn", secret));

  ASSERT_TRUE(a().rename_category("Food", "Meals").has_value());
  both_pass();

  const std::vector<std::string> renamed = {"MARKET|Meals|", "BISTRO||Fun,Meals", "DELI|Meals|"};
  for (std::size_t i = 0; i < gids.size(); ++i) {
    EXPECT_EQ(filed(a(), gids[i]), renamed[i]);
    EXPECT_EQ(filed(b(), gids[i]), renamed[i]);
  }
  EXPECT_EQ(budgets_of(b()), (std::vector<std::string>{"Meals 6000 5500"}));
  import(b(), joint_at_b, "2026-03-08,DELI,-7.00\n");
  const auto deli_again =
      b().db().query_row("SELECT gid FROM txn WHERE payee = 'DELI' AND cents = -700", {},
                         [](const fin_db::Row& r) { return r.text(0); });
  ASSERT_TRUE(deli_again.has_value());
  EXPECT_EQ(filed(b(), *deli_again), "DELI|Meals|");

  // Her private line: renamed with the rest on her computer, left masked on his.
  EXPECT_EQ(filed(a(), gid_of(a(), "txn", secret)), "CHEMIST|Meals|");
  EXPECT_EQ(filed(b(), gid_of(a(), "txn", secret)), masked);
  EXPECT_EQ(masked.find("CHEMIST"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("Food"), std::string::npos) << masked;
}

// A month that only b closed refuses a's edits and imports of the lines b sees in full, and says
// that the partner closed it; a month a closed itself reads as before.
TEST_F(PartnerActsTest, AMonthOnlyThePartnerClosedSaysSo) {
  const auto february = test_support::add_line(a(), joint, "2026-02-10", -700, "DINER");
  both_pass();
  const auto closed = b().close_month("2026-02");
  ASSERT_TRUE(closed.has_value()) << closed.error();
  pass(home.b);
  testing::exchange_files(home);
  pass(home.a);

  const std::string partners =
      "February 2026 was closed by your partner. Reopen it on the Close page to change it.";
  const auto refusal = [](const auto& done) { return done ? std::string("(done)") : done.error(); };
  EXPECT_EQ(refusal(a().set_category(february, "Food", false)), partners);
  EXPECT_EQ(refusal(a().ensure_txn_month_open(february)), partners);
  const std::string csv = "Date,Description,Amount\n2026-02-20,GAS DEPOT,-5.00\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            csv.size());
  EXPECT_EQ(refusal(a().import_statement(bytes, "Joint", "checking")), partners);
  // Into a new account too, which the partner will see in full.
  EXPECT_EQ(refusal(a().import_statement(bytes, "New card", "checking")), partners);

  // Once a closes it itself, the close is a's own.
  ASSERT_TRUE(a().reopen_month("2026-02").has_value());
  ASSERT_TRUE(a().close_month("2026-02").has_value());
  EXPECT_EQ(refusal(a().set_category(february, "Food", false)),
            "February 2026 is closed. Reopen it on the Close page to change it.");
}

}  // namespace
}  // namespace fin_app
