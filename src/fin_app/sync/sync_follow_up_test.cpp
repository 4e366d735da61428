// What follows the lines a partner's batch wrote on the computer that takes it in: the refund
// check and the transfer pairing run in the pass that applies the batch, over what it wrote, and
// the marks they give a line both computers see whole are the same on both, whatever either
// computer sees masked or not at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

// A line's marks as the refund check and the pairing leave them: netted, refund, category.
using Marks = std::tuple<std::int64_t, std::int64_t, std::string>;

class PartnerFollowUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-follow-up-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    checking = test_support::add_account(a(), "Checking");
    savings = test_support::add_account(a(), "Savings", "savings");
    more_books();
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
  }
  void TearDown() override { fs::remove_all(scratch); }
  virtual void more_books() {}

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  void pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems, std::vector<std::string>{});
  }
  void exchange() { testing::exchange_files(home); }
  void both_pass() {
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
  }

  static void import(App& app, std::string_view account, std::string_view kind,
                     std::string_view rows) {
    const std::string csv = fmt::format("Date,Description,Amount\n{}", rows);
    const auto imported =
        app.import_statement(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()),
                             account, kind);
    ASSERT_TRUE(imported.has_value()) << imported.error();
  }

  static std::int64_t count(App& app, std::string_view sql) {
    return app.db()
        .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  // The marks of every line this computer sees whole, by its household id and payee.
  static std::map<std::string, Marks> shared_marks(App& app) {
    const auto rows = app.db().query_list(
        "SELECT t.gid || ' ' || t.payee, t.netted, t.refund, coalesce(c.name, '') FROM txn t "
        "JOIN account a ON a.id = t.account_id LEFT JOIN category c ON c.id = t.category_id "
        "WHERE t.private = 0 AND a.visibility = 'shared'",
        {}, [](const fin_db::Row& r) {
          return std::pair(r.text(0), Marks{r.int64(1), r.int64(2), r.text(3)});
        });
    EXPECT_TRUE(rows.has_value());
    const auto listed = rows.value_or(std::vector<std::pair<std::string, Marks>>{});
    return {listed.begin(), listed.end()};
  }

  // The marks of the line of that payee, the same on both computers.
  Marks marks_of(std::string_view payee) {
    const auto on = [&](App& app) {
      for (const auto& [line, marks] : shared_marks(app)) {
        if (line.ends_with(fmt::format(" {}", payee))) return marks;
      }
      ADD_FAILURE() << "no shared line " << payee;
      return Marks{};
    };
    const Marks here = on(a());
    EXPECT_EQ(on(b()), here) << payee;
    return here;
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::int64_t savings = 0;
};

// The partner imports two statements, each sent in a file of its own, and this computer takes
// both in one pass: after it, the transfer, the partial refund and the netted refund are marked
// here as they are there, and nothing of what the files wrote waits for a later step here.
TEST_F(PartnerFollowUpTest, APartnersFilesAreFollowedUpInThePassThatTakesThemIn) {
  import(b(), "Checking", "checking",
         "2026-03-02,TO SAVINGS,-100.00\n2026-03-03,SHOP,-50.00\n2026-03-09,SHOP,20.00\n"
         "2026-03-04,OUTLET,-30.00\n2026-03-06,OUTLET,30.00\n");
  pass(home.b);
  import(b(), "Savings", "savings", "2026-03-02,FROM CHECKING,100.00\n");
  pass(home.b);
  exchange();
  pass(home.a);

  EXPECT_EQ(count(a(), "SELECT count(*) FROM follow_up_due"), 0);
  EXPECT_EQ(shared_marks(a()), shared_marks(b()));
  EXPECT_EQ(marks_of("TO SAVINGS"), (Marks{0, 0, "Transfer"}));
  EXPECT_EQ(marks_of("FROM CHECKING"), (Marks{0, 0, "Transfer"}));
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'SHOP' AND refund = 1"), 1);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'OUTLET' AND netted = 1"), 2);
}

// Two files taken in one pass are matched once, after the last: between them the match is due
// and the first file's refunds wait for it. A pass asked to stop between files, or whose match
// fails, leaves it due, and the next pass makes it with no file to read.
TEST_F(PartnerFollowUpTest, APassMatchesItsFilesOnceAfterTheLastAndLeavesWhatItDidntDue) {
  const auto due = [&] {
    return fin_db::settings::get(a().db(), "sync.follow_up_due").value_or("(unreadable)");
  };
  const auto refunds = [&] {
    return count(a(), "SELECT count(*) FROM txn WHERE payee = 'SHOP' AND refund = 1");
  };
  import(b(), "Checking", "checking",
         "2026-03-02,TO SAVINGS,-100.00\n2026-03-03,SHOP,-50.00\n2026-03-09,SHOP,20.00\n");
  pass(home.b);
  import(b(), "Savings", "savings", "2026-03-02,FROM CHECKING,100.00\n");
  pass(home.b);
  exchange();
  std::vector<std::tuple<std::optional<std::string>, std::int64_t>> between;
  auto report = a().sync_round(home.a.keys, now += 1000, [&] {
    between.emplace_back(due(), refunds());
    return true;
  });
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->files_read, 2u);
  using Between = std::tuple<std::optional<std::string>, std::int64_t>;
  EXPECT_EQ(between, (std::vector<Between>{{"kept", 0}, {"kept", 0}}));
  EXPECT_EQ(due(), std::nullopt);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM follow_up_due"), 0);
  EXPECT_EQ(marks_of("TO SAVINGS"), (Marks{0, 0, "Transfer"}));
  EXPECT_EQ(marks_of("FROM CHECKING"), (Marks{0, 0, "Transfer"}));
  EXPECT_EQ(refunds(), 1);

  const auto netted = [&] {
    return count(a(), "SELECT count(*) FROM txn WHERE payee = 'OUTLET' AND netted = 1");
  };
  // Stopped after the file: the match waits for the next pass.
  import(b(), "Checking", "checking", "2026-03-04,OUTLET,-30.00\n2026-03-06,OUTLET,30.00\n");
  pass(home.b);
  exchange();
  report = a().sync_round(home.a.keys, now += 1000, [] { return false; });
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->files_read, 1u);
  EXPECT_EQ(due(), "kept");
  EXPECT_EQ(netted(), 0);
  // A match that fails is named, and stays due with nothing of it kept.
  ASSERT_TRUE(
      a().db().execute_batch("CREATE TEMP TRIGGER hold_netting BEFORE UPDATE OF netted ON txn "
                             "BEGIN SELECT RAISE(ABORT, 'held'); END;"));
  report = a().sync_round(home.a.keys, now += 1000);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_THAT(report->problems[0], ::testing::HasSubstr("weren't matched; the next pass tries"));
  EXPECT_EQ(due(), "kept");
  EXPECT_EQ(netted(), 0);
  ASSERT_TRUE(a().db().execute_batch("DROP TRIGGER hold_netting;"));
  pass(home.a);
  EXPECT_EQ(due(), std::nullopt);
  EXPECT_EQ(netted(), 2);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM follow_up_due"), 0);
}

// Lines this computer keeps to itself: a purchase and a gift marked private (its partner sees
// them as "Private", with no category), and money that came into an account it keeps private.
class PrivateFollowUpTest : public PartnerFollowUpTest {
 protected:
  void more_books() override {
    pharmacy = test_support::add_line(a(), checking, "2026-03-02", -4200, "PHARMACY", "Health");
    const auto gift =
        test_support::add_line(a(), checking, "2026-03-03", -2500, "GIFT SHOP", "Gifts");
    const auto stash = test_support::add_account(a(), "Stash", "savings");
    test_support::add_line(a(), stash, "2026-03-04", 7500, "FROM CHECKING");
    ASSERT_TRUE(a().mark_transfers().has_value());
    ASSERT_TRUE(a().classify_refunds().has_value());
    ASSERT_TRUE(a().set_txn_private(pharmacy, true).has_value());
    ASSERT_TRUE(a().set_txn_private(gift, true).has_value());
    ASSERT_TRUE(a().set_account_visibility(stash, "private").has_value());
  }

  std::int64_t pharmacy = 0;
};

// Shared lines that would pair with, or refund, a line one computer sees masked or not at all:
// each computer weighs them only against what both see whole, so their marks agree, and lines
// both see whole still pair. Once the purchase is shared again, both net its refund.
TEST_F(PrivateFollowUpTest, ASharedLinesMarksAgreeWhateverIsKeptPrivate) {
  // The partner's refund of the private purchase, and its payment into the private account.
  import(b(), "Checking", "checking",
         "2026-03-10,PHARMACY,42.00\n2026-03-04,TO STASH,-75.00\n2026-03-05,MOVE,-10.00\n");
  pass(home.b);
  exchange();
  pass(home.a);
  // Money into savings as large as the private gift, and the other leg of the partner's move.
  ASSERT_TRUE(
      a().add_transaction(savings, "2026-03-03", 2500, "FROM GIFTS", std::nullopt, "").has_value());
  ASSERT_TRUE(
      a().add_transaction(savings, "2026-03-05", 1000, "MOVE IN", std::nullopt, "").has_value());
  both_pass();

  EXPECT_EQ(shared_marks(a()), shared_marks(b()));
  EXPECT_EQ(marks_of("PHARMACY"), (Marks{0, 0, ""}));
  EXPECT_EQ(marks_of("TO STASH"), (Marks{0, 0, ""}));
  EXPECT_EQ(marks_of("FROM GIFTS"), (Marks{0, 0, ""}));
  EXPECT_EQ(marks_of("MOVE"), (Marks{0, 0, "Transfer"}));
  EXPECT_EQ(marks_of("MOVE IN"), (Marks{0, 0, "Transfer"}));

  // Shared again, the purchase is its refund's on both computers.
  ASSERT_TRUE(a().set_txn_private(pharmacy, false).has_value());
  both_pass();
  EXPECT_EQ(shared_marks(a()), shared_marks(b()));
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'PHARMACY' AND netted = 1"), 2);
}

// A purchase and its return, or the two legs of a transfer, imported on one computer, and one of
// them marked private: by her before his computer got the pair or after it did, or by him once
// he holds it; or both marked, and one shared again. The line both see whole has the same marks
// on both, whenever the other was marked: a pair one computer can't see whole is no pair of
// theirs, so it is undone on both, and each line is weighed again among its own kind. A
// transfer's mark is its category, which travels with the line.
TEST_F(PartnerFollowUpTest, ALineBothSeeWholeKeepsTheSameMarksWheneverTheOtherWasMarked) {
  enum class When { BeforeHisPass, AfterHisPass, ByHimAfterHisPass, BothThenOneSharedAgain };
  struct Case {
    std::string what;
    std::string checking_rows;
    std::string savings_rows;
    std::string marked;  // the payee and amount of the line marked private
    std::string whole;   // the payee and amount of the line both see whole in the end
    When when;
    std::string category;  // what that line is filed under on both in the end, neither netted
                           // nor a refund
  };
  const std::string full = "2026-03-03,OUTLET,-30.00\n2026-03-06,OUTLET,30.00\n";
  const std::string part = "2026-03-03,SHOP,-50.00\n2026-03-09,SHOP,20.00\n";
  const std::string to_savings = "2026-03-02,TO SAVINGS,-100.00\n";
  const std::string from_checking = "2026-03-02,FROM CHECKING,100.00\n";
  const std::vector<Case> cases{
      {"the return of a full refund, before", full, "", "OUTLET 3000", "OUTLET -3000",
       When::BeforeHisPass, ""},
      {"the return of a full refund, after", full, "", "OUTLET 3000", "OUTLET -3000",
       When::AfterHisPass, ""},
      {"the purchase of a full refund, before", full, "", "OUTLET -3000", "OUTLET 3000",
       When::BeforeHisPass, ""},
      {"the purchase of a full refund, by him", full, "", "OUTLET -3000", "OUTLET 3000",
       When::ByHimAfterHisPass, ""},
      {"a full refund, both, then the return shared again", full, "", "OUTLET -3000", "OUTLET 3000",
       When::BothThenOneSharedAgain, ""},
      {"the purchase of a partial refund, before", part, "", "SHOP -5000", "SHOP 2000",
       When::BeforeHisPass, ""},
      {"the purchase of a partial refund, after", part, "", "SHOP -5000", "SHOP 2000",
       When::AfterHisPass, ""},
      {"the purchase of a partial refund, by him", part, "", "SHOP -5000", "SHOP 2000",
       When::ByHimAfterHisPass, ""},
      {"the return of a partial refund, before", part, "", "SHOP 2000", "SHOP -5000",
       When::BeforeHisPass, ""},
      {"a partial refund, both, then the return shared again", part, "", "SHOP -5000", "SHOP 2000",
       When::BothThenOneSharedAgain, ""},
      {"a leg of a transfer, before", to_savings, from_checking, "FROM CHECKING 10000",
       "TO SAVINGS -10000", When::BeforeHisPass, "Transfer"},
      {"a leg of a transfer, after", to_savings, from_checking, "FROM CHECKING 10000",
       "TO SAVINGS -10000", When::AfterHisPass, "Transfer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home = testing::make_household(scratch / fmt::format("case-{}", ++n));
    checking = test_support::add_account(a(), "Checking");
    savings = test_support::add_account(a(), "Savings", "savings");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
    import(a(), "Checking", "checking", c.checking_rows);
    if (!c.savings_rows.empty()) import(a(), "Savings", "savings", c.savings_rows);
    const auto mark = [&](App& app, const std::string& line_of, bool on) {
      const auto line = app.db().query_row("SELECT id FROM txn WHERE payee || ' ' || cents = ?1",
                                           {std::string_view(line_of)},
                                           [](const fin_db::Row& r) { return r.int64(0); });
      ASSERT_TRUE(line.has_value()) << line_of;
      ASSERT_TRUE(app.set_txn_private(*line, on).has_value());
    };
    if (c.when == When::BeforeHisPass) mark(a(), c.marked, true);
    if (c.when == When::BothThenOneSharedAgain) {
      mark(a(), c.marked, true);
      mark(a(), c.whole, true);
    }
    both_pass();
    if (c.when == When::AfterHisPass) mark(a(), c.marked, true);
    if (c.when == When::ByHimAfterHisPass) mark(b(), c.marked, true);
    if (c.when == When::BothThenOneSharedAgain) mark(a(), c.whole, false);
    both_pass();
    pass(home.b);
    EXPECT_EQ(shared_marks(a()), shared_marks(b()));
    const auto payee = c.whole.substr(0, c.whole.rfind(' '));
    EXPECT_EQ(marks_of(payee), (Marks{0, 0, c.category}));
  }
}

}  // namespace
}  // namespace fin_app
