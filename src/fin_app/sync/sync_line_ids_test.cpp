// The household id a statement line travels under: two computers that import the same statement
// make one line of it, and the id holds nothing of the line's own texts, so a line kept private
// shows the partner neither its payee nor its memo, wherever the partner looks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/filing/filing.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/gids.h"
#include "fin_ingest/statement.h"
#include "fin_sync/folder.h"
#include "fin_sync/records.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_sync::Hlc;
using fin_sync::Op;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

fin_ingest::StatementLine statement_line(std::string payee, std::string memo, fin_core::Cents cents,
                                         std::string_view day) {
  return {std::move(payee), std::move(memo), cents, *fin_core::parse_day(day)};
}

// One month of the checking account: a line its owner keeps private and one shared.
std::vector<fin_ingest::StatementLine> march() {
  return {statement_line("PHARMACY", "card 1234", -4200, "2026-03-02"),
          statement_line("GROCER", "", -1800, "2026-03-03")};
}

class LineIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-line-ids-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    checking = test_support::add_account(a(), "Checking");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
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

  void exchange() { testing::exchange_files(home); }

  // a writes, b reads and writes, a reads.
  void both_pass() {
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
  }

  static ImportSummary import(App& app, std::vector<fin_ingest::StatementLine> lines) {
    auto done = app.add_statement_transactions(std::move(lines), std::nullopt, std::nullopt,
                                               "Checking", "checking");
    EXPECT_TRUE(done.has_value()) << done.error();
    return done.value_or(ImportSummary{});
  }

  static std::int64_t count(App& app, const std::string& sql) {
    return app.db()
        .query_row(sql, {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  static std::int64_t line_id(App& app, std::string_view payee) {
    return count(app, fmt::format("SELECT id FROM txn WHERE payee = '{}'", payee));
  }


  // The gids of every change a computer wrote into its own folder.
  std::vector<std::string> gids_sent(const SimDevice& d) {
    std::vector<std::string> gids;
    const auto numbers = fin_sync::folder::batch_numbers(d.keys.folder, d.id);
    EXPECT_TRUE(numbers.has_value());
    for (const auto number : numbers.value_or(std::vector<std::uint64_t>{})) {
      const auto bytes = fin_sync::folder::read_regular_file(
          d.keys.folder / "devices" / d.id / fin_sync::folder::batch_file_name(number));
      EXPECT_TRUE(bytes.has_value());
      if (!bytes) continue;
      const auto batch = fin_sync::seal::open_batch(
          *bytes, d.keys.household, d.id, number, d.keys.household_key, d.keys.signer.public_key());
      EXPECT_TRUE(batch.has_value());
      if (!batch) continue;
      for (const auto& op : batch->ops) gids.push_back(op.gid);
    }
    return gids;
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
};

// A statement line imported and kept private before the first pass: the partner holds the
// line's account, day and amount, and nothing of its payee or memo, not even in an id.
TEST_F(LineIdTest, NoTextOfAPrivateLineReachesThePartner) {
  import(a(), march());
  ASSERT_TRUE(a().set_txn_private(line_id(a(), "PHARMACY"), true).has_value());
  both_pass();
  ASSERT_EQ(count(b(), "SELECT count(*) FROM txn WHERE day = '2026-03-02' AND cents = -4200"), 1);
  for (const std::string_view text : {"PHARMACY", "card 1234"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test_support::places_holding(b(), text), std::vector<std::string>{});
    const auto sent = gids_sent(home.a);
    EXPECT_FALSE(sent.empty());
    std::set<std::string> telling;
    for (const auto& gid : sent) {
      if (gid.find(text) != std::string::npos) telling.insert(gid);
    }
    EXPECT_EQ(telling, std::set<std::string>{});
  }
  // The shared line travels as before.
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'GROCER'"), 1);
}

// Both computers import the same statement between two passes: each line is one line on both,
// under one id.
TEST_F(LineIdTest, TwoComputersImportingOneStatementMakeOneLineOfEachLine) {
  both_pass();
  ASSERT_EQ(count(b(), "SELECT count(*) FROM account WHERE name = 'Checking'"), 1);
  EXPECT_EQ(import(a(), march()).added, 2u);
  EXPECT_EQ(import(b(), march()).added, 2u);
  ASSERT_TRUE(a().set_txn_private(line_id(a(), "PHARMACY"), true).has_value());
  both_pass();
  for (App* app : {&a(), &b()}) {
    EXPECT_EQ(count(*app, "SELECT count(*) FROM txn"), 2);
    EXPECT_EQ(count(*app, "SELECT count(*) FROM sync_rowless"), 0);
  }
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE gid IN (SELECT gid FROM sync_origin)"), 0);
}

// The partner imports the statement after its lines reached it: it knows them by their ids,
// masked texts and all, and makes no second line; one it deleted stays out.
TEST_F(LineIdTest, APartnerImportingAfterReceivingMakesNoSecondLine) {
  import(a(), march());
  ASSERT_TRUE(a().set_txn_private(line_id(a(), "PHARMACY"), true).has_value());
  both_pass();
  ASSERT_EQ(count(b(), "SELECT count(*) FROM txn"), 2);
  const auto again = import(b(), march());
  EXPECT_EQ(again.added, 0u);
  EXPECT_EQ(again.skipped_duplicates, 2u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 2);

  ASSERT_TRUE(b().delete_transactions({line_id(b(), "GROCER")}).has_value());
  const auto masked =
      count(b(),
            "SELECT id FROM txn WHERE day = '2026-03-02' AND cents = -4200 AND payee <> "
            "'PHARMACY'");
  ASSERT_GT(masked, 0);
  ASSERT_TRUE(b().delete_transactions({masked}).has_value());
  EXPECT_EQ(import(b(), march()).added, 0u);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn"), 0);
}

// A partner on an earlier version sends a statement line under the id that holds its key: the
// line is made here under that id with the key it came from, so importing the statement here
// adds nothing; and a line already imported here is not lost to the same line arriving so.
TEST_F(LineIdTest, TheEarlierIdFormOfAPartnersLineStillApplies) {
  both_pass();
  const std::string account = fin_db::gid_of_row(a().db(), "account", checking).value().value();
  const auto line = [&](std::string_view tail, std::string_view day, fin_core::Cents cents,
                        std::string_view payee, std::uint64_t ms) {
    const std::string gid = fmt::format("d:{}{}", account, tail);
    const Hlc at{ms, 0, home.b.id};
    return std::vector<Op>{Op::set("txn", gid, "account", fin_json::Value(account), at),
                           Op::set("txn", gid, "day", fin_json::Value(std::string(day)), at),
                           Op::set("txn", gid, "cents", fin_json::Value(cents), at),
                           Op::set("txn", gid, "payee", fin_json::Value(std::string(payee)), at)};
  };
  ASSERT_TRUE(a().apply_partner_batch(
                     line("|2026-03-03|-1800|GROCER|#0", "2026-03-03", -1800, "GROCER", kNow), kNow)
                  .has_value());
  EXPECT_EQ(count(a(), fmt::format("SELECT count(*) FROM txn WHERE dedupe_key = "
                                   "'{}|2026-03-03|-1800|GROCER|#0'",
                                   checking)),
            1);
  const auto summary = import(a(), march());
  EXPECT_EQ(summary.added, 1u);
  EXPECT_EQ(summary.skipped_duplicates, 1u);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn"), 2);

  // The pharmacy line was imported here first; the earlier version's id for it comes after.
  const auto applied = a().apply_partner_batch(
      line("|2026-03-02|-4200|PHARMACY|card 1234#0", "2026-03-02", -4200, "PHARMACY", kNow + 5),
      kNow + 5);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE payee = 'PHARMACY'"), 2);
}

}  // namespace
}  // namespace fin_app
