// What a pass tells a person of what the partner's changes did to their own: a delete the
// partner's later edit undid, and lines the partner wrote into a month closed here. Two
// computers on one folder, a and b, each changing things between their passes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/month_close.h"
#include "fin_app/testing/sync_sim.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;
const fin_core::Day kToday{std::chrono::year{2026}, std::chrono::March, std::chrono::day{15}};

// a's Checking with two January lines, on both computers.
class SyncNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-sync-notices-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    for (App* app : {&a(), &b()}) app->set_clock([] { return kToday; });
    checking = test_support::add_account(a(), "Checking");
    test_support::add_line(a(), checking, "2026-01-05", -1200, "BAKERY");
    test_support::add_line(a(), checking, "2026-01-20", -5410, "GARAGE");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    settle();
    ASSERT_EQ(book(b()), book(a()));
    problems.clear();
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }
  SimDevice& device(char d) { return d == 'a' ? home.a : home.b; }
  App& app(char d) { return *device(d).app; }

  // The problem lines of one pass.
  std::vector<std::string> pass(char d) {
    now += 1000;
    auto report = device(d).app->sync_round(device(d).keys, now);
    EXPECT_TRUE(report.has_value()) << report.error();
    if (!report) return {};
    for (const auto& problem : report->problems)
      problems.push_back(fmt::format("{}: {}", d, problem));
    return report->problems;
  }
  void exchange() { testing::exchange_files(home); }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      pass('a');
      exchange();
      pass('b');
      exchange();
    }
  }

  static std::int64_t line_of(App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT coalesce(max(id), 0) FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }
  static std::string book(App& app) {
    return app.db()
        .query_row(
            "SELECT coalesce(group_concat(x, char(10)), '') FROM (SELECT day || ' ' || cents || "
            "' ' || payee || '|' || note AS x FROM txn ORDER BY day, cents, payee)",
            {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(failed)");
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::vector<std::string> problems;  // of every pass, "a: ..." and "b: ..."
};

// One computer deletes a line while the other, not having seen that, writes a note on it: the
// note brings the line back on both, and the one who deleted it is told which line came back and
// why, once; the other is told nothing.
TEST_F(SyncNoticesTest, ADeleteUndoneByTheOtherComputersLaterEditIsNamedToWhoDeletedIt) {
  for (const char deleter : {'a', 'b'}) {
    SCOPED_TRACE(deleter);
    const char editor = deleter == 'a' ? 'b' : 'a';
    problems.clear();
    ASSERT_TRUE(app(deleter).delete_transactions({line_of(app(deleter), "GARAGE")}).has_value());
    ASSERT_TRUE(app(editor)
                    .set_note_tags(line_of(app(editor), "GARAGE"), fmt::format("by {}", editor), "")
                    .has_value());
    pass(deleter);
    pass(editor);
    exchange();
    EXPECT_EQ(pass(deleter),
              std::vector<std::string>{
                  "Your delete of a line of Checking (2026-01-20, -$54.10, GARAGE) wasn't kept: "
                  "your partner changed that line before their computer had your delete, so it "
                  "is back."});
    settle();
    EXPECT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    const std::string expected =
        fmt::format("2026-01-05 -1200 BAKERY|\n2026-01-20 -5410 GARAGE|by {}", editor);
    EXPECT_EQ(book(a()), expected);
    EXPECT_EQ(book(b()), expected);
  }
}

// a closes January; b, before its computer has the close, adds a line there, writes a note on
// one and files the other. a's January totals move, and a is told of each line,
// named with the month; a line b adds in February, and b's changes once it has the close (which
// it refuses), give no word.
TEST_F(SyncNoticesTest, PartnerLinesWrittenIntoAMonthClosedHereAreNamedWithTheMonth) {
  ASSERT_TRUE(a().close_month("2026-01").has_value());
  const auto checking_on_b = b().db()
                                 .query_row("SELECT id FROM account WHERE name = 'Checking'", {},
                                            [](const fin_db::Row& r) { return r.int64(0); })
                                 .value_or(0);
  test_support::add_line(b(), checking_on_b, "2026-01-28", -1200, "CAFE");
  test_support::add_line(b(), checking_on_b, "2026-02-02", -300, "KIOSK");
  ASSERT_TRUE(b().set_note_tags(line_of(b(), "BAKERY"), "birthday cake", "").has_value());
  ASSERT_TRUE(b().set_category(line_of(b(), "GARAGE"), "Car", false).has_value());
  pass('a');
  pass('b');
  exchange();
  EXPECT_EQ(pass('a'),
            (std::vector<std::string>{
                "Your partner wrote a note on a line of Checking (2026-01-05, -$12.00, BAKERY) in "
                "January 2026, a month you closed, before their computer knew of the close.",
                "Your partner changed a line of Checking (2026-01-20, -$54.10, GARAGE) in January "
                "2026, a month you closed, before their computer knew of the close.",
                "Your partner added a line of Checking (2026-01-28, -$12.00, CAFE) in January "
                "2026, a month you closed, before their computer knew of the close."}));
  settle();
  EXPECT_EQ(book(a()), book(b()));
  EXPECT_FALSE(b().set_note_tags(line_of(b(), "CAFE"), "later", "").has_value());
  problems.clear();
  settle();
  EXPECT_EQ(problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace fin_app
