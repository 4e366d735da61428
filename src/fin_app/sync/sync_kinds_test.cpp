// A partner's values outside the kind of their field (a flag of 5, a payee holding a NUL, a day
// that is no day, a year of 1e300, a visibility of no known word) and split parts that are no
// whole cents or don't add up to their line: each such change is refused alone and named, as
// this computer's own editors would refuse it, and the rest of its file lands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/splits.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_json/reader.h"
#include "fin_sync/folder.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_json::Value;
using fin_sync::Hlc;
using fin_sync::Op;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr std::string_view kPartner = "bbbbbbbbbbbbbbbb";

// One App with the account a:1 "Joint" that takes partner batches as a pass does.
class PartnerKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::put_setting(app, "sync.device", "aaaaaaaaaaaaaaaa");
    joint = test_support::add_account(app, "Joint");
    ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:1' WHERE id = ?1", {joint}));
  }

  Op set(std::string_view table, std::string_view gid, std::string_view field, Value value) {
    return Op::set(std::string(table), std::string(gid), std::string(field), std::move(value),
                   Hlc{ms, n++, std::string(kPartner)});
  }
  // A new line of the partner's in Joint, with what else it has.
  std::vector<Op> line(std::string_view gid, std::string_view payee,
                       Value day = Value("2026-03-02"), std::string_view account = "a:1") {
    return {set("txn", gid, "account", Value(std::string(account))),
            set("txn", gid, "day", std::move(day)),
            set("txn", gid, "cents", Value(std::int64_t{-1000})),
            set("txn", gid, "payee", Value(std::string(payee)))};
  }

  SyncApplyReport apply(const std::vector<Op>& batch) {
    ms += 1000;
    auto report = app.apply_partner_batch(batch, kNow);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncApplyReport{});
  }

  std::int64_t count(std::string_view sql) {
    return app.db()
        .query_row(sql, {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }
  std::string text(std::string_view sql) {
    return app.db()
        .query_row(sql, {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }

  App app = test_support::app_over(test_support::prepared_db());
  std::int64_t joint = 0;
  std::uint64_t ms = 500;
  std::uint32_t n = 0;
};

TEST_F(PartnerKindsTest, AValueOutsideItsFieldsKindIsRefusedAloneAndNamed) {
  std::vector<Op> batch;
  const auto add = [&](std::vector<Op> ops) { batch.insert(batch.end(), ops.begin(), ops.end()); };
  add(line("t:1", "FIVE"));
  batch.push_back(set("txn", "t:1", "hidden", Value(std::int64_t{5})));
  add(line("t:2", "MINUS"));
  batch.push_back(set("txn", "t:2", "hidden", Value(std::int64_t{-1})));
  batch.push_back(set("txn", "t:2", "pending", Value(std::int64_t{1})));
  add(line("t:3", "SHOP"));
  batch.push_back(set("txn", "t:3", "payee", Value(std::string("SH\0P", 4))));
  batch.push_back(set("txn", "t:3", "hidden", Value(true)));
  batch.push_back(set("account", "a:2", "name", Value("Cash")));
  batch.push_back(set("account", "a:2", "visibility", Value("bogus")));
  batch.push_back(set("account", "a:2", "closed", Value(std::int64_t{0})));
  batch.push_back(set("document", "d:1", "name", Value("W-2")));
  batch.push_back(set("document", "d:1", "year", Value(1e300)));
  batch.push_back(set("document", "d:1", "added", Value("2026-02-30")));
  batch.push_back(set("document", "d:2", "name", Value("1099")));
  batch.push_back(set("document", "d:2", "year", Value(2025.5)));
  batch.push_back(set("document", "d:2", "added", Value("2026-02-28")));
  batch.push_back(set("document", "d:3", "name", Value("Bill")));
  batch.push_back(set("document", "d:3", "year", Value(std::int64_t{2025})));
  const auto report = apply(batch);
  EXPECT_EQ(report.refused,
            (std::vector<std::string>{
                "txn.hidden of the line (2026-03-02, Joint, -$10.00, FIVE): 5 is not true or false",
                "txn.hidden of the line (2026-03-02, Joint, -$10.00, MINUS): -1 is not true or "
                "false",
                "txn.payee of the line (2026-03-02, Joint, -$10.00, SHOP): \"SH\\u0000P\" holds "
                "a NUL character",
                "account.visibility of the account (Cash): \"bogus\" is not shared, balance or "
                "private",
                "document.year of the document (W-2): 1e+300 is not a year from 1 to 9999",
                "document.added of the document (W-2): \"2026-02-30\" is not a day",
                "document.year of the document (1099): 2025.5 is not a year from 1 to 9999",
            }));
  EXPECT_EQ(report.ignored, 7u);
  // Nothing of a refused value is kept; the rest of each row is.
  EXPECT_EQ(count("SELECT count(*) FROM txn WHERE hidden = 0 AND memo = '' AND gid IN "
                  "('t:1', 't:2')"),
            2);
  EXPECT_EQ(count("SELECT pending FROM txn WHERE gid = 't:2'"), 1);
  EXPECT_EQ(text("SELECT hidden || ' ' || payee FROM txn WHERE gid = 't:3'"), "1 SHOP");
  EXPECT_EQ(text("SELECT visibility FROM account WHERE gid = 'a:2'"), "shared");
  EXPECT_EQ(text("SELECT coalesce(year, 'none') || ' ' || added FROM document WHERE gid = 'd:1'"),
            "none ");
  EXPECT_EQ(text("SELECT coalesce(year, 'none') || ' ' || added FROM document WHERE gid = 'd:2'"),
            "none 2026-02-28");
  EXPECT_EQ(count("SELECT year FROM document WHERE gid = 'd:3'"), 2025);
  EXPECT_EQ(count("SELECT count(*) FROM sync_field WHERE (gid, field) IN (VALUES ('t:1', "
                  "'hidden'), ('t:2', 'hidden'), ('a:2', 'visibility'), ('d:1', 'year'))"),
            0);
}

// A line whose day is no day can never be made: its day is named, and it doesn't wait among
// the rows to be made; a later change that gives it a day makes it. A line in an account this
// computer never heard of is named and waits for that account.
TEST_F(PartnerKindsTest, ALineOfNoDayIsNamedNotLeftWaitingAndOneOfAnUnknownAccountWaitsNamed) {
  std::vector<Op> batch;
  for (auto ops : {line("t:1", "BAD", Value("2026-13-45")), line("t:2", "NONE", Value()),
                   line("t:3", "LOST", Value("2026-03-04"), "a:9")}) {
    batch.insert(batch.end(), ops.begin(), ops.end());
  }
  const auto first = apply(batch);
  EXPECT_EQ(first.refused, (std::vector<std::string>{
                               "txn.day of the line (Joint, -$10.00, BAD): \"2026-13-45\" is not "
                               "a day",
                               "txn.day of the line (Joint, -$10.00, NONE): null is not a day",
                           }));
  EXPECT_EQ(first.notices,
            (std::vector<std::string>{
                "Your partner's line (2026-03-04, -$10.00, LOST) is in an account this computer "
                "doesn't know (a:9); it waits here until that account arrives."}));
  EXPECT_EQ(first.waiting, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM txn"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_rowless WHERE tbl = 'txn'"), 1);

  // A batch of another line changes nothing of theirs, and names them no more.
  const auto second = apply(line("t:4", "OTHER"));
  EXPECT_EQ(second.refused, std::vector<std::string>{});
  EXPECT_EQ(second.notices, std::vector<std::string>{});
  EXPECT_EQ(second.waiting, 1u);

  // A real day makes the line; the account arriving makes the other.
  const auto third = apply({set("txn", "t:1", "day", Value("2026-03-05")),
                            set("account", "a:9", "name", Value("Late"))});
  EXPECT_EQ(third.refused, std::vector<std::string>{});
  EXPECT_EQ(third.waiting, 0u);
  EXPECT_EQ(text("SELECT group_concat(payee || ' ' || day, '; ') FROM (SELECT payee, day FROM "
                 "txn ORDER BY payee)"),
            "BAD 2026-03-05; LOST 2026-03-04; OTHER 2026-03-02");
}

// Split parts: each part's cents a whole number of cents a line can hold, and the parts adding
// up to the line's amount as the batch leaves it at that change, as the split editor weighs
// them. A refused list writes nothing: the line keeps its parts.
TEST_F(PartnerKindsTest, SplitPartsAreWeighedAsTheSplitEditorWeighsThem) {
  const auto here = test_support::add_line(app, joint, "2026-03-01", -1000, "HERE");
  ASSERT_TRUE(app.db().execute("UPDATE txn SET gid = 't:h' WHERE id = ?1", {here}));
  ASSERT_TRUE(app.set_splits(
      here, {SplitPart{"Food", -600, std::nullopt}, SplitPart{"Home", -400, std::nullopt}}, false));
  const auto part = [](Value cents) {
    Value part = Value::object();
    part.set("category", Value("Food"));
    if (!cents.is_null()) part.set("cents", std::move(cents));
    part.set("side", Value());
    part.set("owner", Value());
    return part;
  };
  const auto parts = [&](Value first, Value second) {
    Value list = Value::array();
    list.push_back(part(std::move(first)));
    list.push_back(part(std::move(second)));
    return list;
  };
  const Value minus_300(std::int64_t{-300});
  const auto two_to_the_64 = fin_json::json_read_value("18446744073709551616");
  ASSERT_TRUE(two_to_the_64.has_value());
  struct Case {
    Value second;
    std::string why;
  };
  const std::vector<Case> refused{
      {Value(std::int64_t{-300}), "the parts add up to -600 cents but the line is -1000 cents"},
      {Value(-1.5), "-1.5 in its part 2 is not a whole number of cents"},
      {Value(-1e30), "-1e+30 in its part 2 is not a whole number of cents"},
      {Value(std::uint64_t{9'223'372'036'854'775'808u}),
       "9223372036854775808 in its part 2 is not a whole number of cents"},
      {*two_to_the_64, "1.8446744073709552e+19 in its part 2 is not a whole number of cents"},
      {Value("-700"), "\"-700\" in its part 2 is not a whole number of cents"},
      {Value(), "its part 2 has no cents"},
  };
  std::vector<Op> batch;
  for (const auto& c : refused)
    batch.push_back(set("txn", "t:h", "splits", parts(minus_300, c.second)));
  const auto report = apply(batch);
  std::vector<std::string> named;
  for (const auto& c : refused) {
    named.push_back("txn.splits of the line (2026-03-01, Joint, -$10.00, HERE): " + c.why);
  }
  EXPECT_THAT(report.refused, ::testing::UnorderedElementsAreArray(named));
  EXPECT_EQ(text("SELECT group_concat(cents, ' ') FROM (SELECT cents FROM split ORDER BY id)"),
            "-600 -400");

  // The line's amount as the batch leaves it at the parts' change: a new amount first, then
  // parts that add up to it; a new line's parts against the amount it comes with.
  std::vector<Op> weighed{
      set("txn", "t:h", "cents", Value(std::int64_t{-2000})),
      set("txn", "t:h", "splits", parts(Value(std::int64_t{-1500}), Value(std::int64_t{-500})))};
  for (auto& op : line("t:n", "NEW")) weighed.push_back(std::move(op));
  weighed.push_back(set("txn", "t:n", "splits", parts(minus_300, minus_300)));
  const auto second = apply(weighed);
  EXPECT_EQ(second.refused, (std::vector<std::string>{
                                "txn.splits of the line (2026-03-02, Joint, -$10.00, NEW): the "
                                "parts add up to -600 cents but the line is -1000 cents"}));
  EXPECT_EQ(text("SELECT group_concat(s.cents, ' ') FROM split s JOIN txn t ON t.id = s.txn_id "
                 "WHERE t.gid = 't:h'"),
            "-1500 -500");
  EXPECT_EQ(count("SELECT count(*) FROM split s JOIN txn t ON t.id = s.txn_id WHERE t.gid = "
                  "'t:n'"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM txn WHERE gid = 't:n'"), 1);
}

// A new line's parts are weighed against the amount it comes with, also when they come first
// (an amount corrected after the split goes under a later stamp), or against the amount kept
// aside for it while it waits for room in its account's balance. A line of no amount known here
// has nothing to weigh them against: they are kept, and the line is made once an amount comes.
TEST_F(PartnerKindsTest, ANewLinesPartsAreWeighedAgainstTheAmountItComesWith) {
  constexpr fin_core::Cents kMax = std::numeric_limits<fin_core::Cents>::max();
  test_support::add_line(app, joint, "2026-03-01", kMax - 10, "BIG");
  const auto cash = test_support::add_account(app, "Cash");
  ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:2' WHERE id = ?1", {cash}));
  const auto two_parts = [](std::int64_t first, std::int64_t second) {
    Value list = Value::array();
    for (const auto& [category, cents] : {std::pair("Food", first), std::pair("Home", second)}) {
      Value part = Value::object();
      part.set("category", Value(category));
      part.set("cents", Value(cents));
      list.push_back(std::move(part));
    }
    return list;
  };
  auto batch = line("t:w", "WAITS");
  batch[2] = set("txn", "t:w", "cents", Value(std::int64_t{20}));
  batch.push_back(set("txn", "t:w", "splits", two_parts(10, 10)));
  for (const auto& [gid, first, second] : {std::tuple("t:x", 10, 10), std::tuple("t:y", 15, 15)}) {
    batch.push_back(set("txn", gid, "splits", two_parts(first, second)));
    batch.push_back(set("txn", gid, "account", Value("a:2")));
    batch.push_back(set("txn", gid, "day", Value("2026-03-02")));
    batch.push_back(set("txn", gid, "cents", Value(std::int64_t{30})));
  }
  batch.push_back(set("txn", "t:z", "splits", two_parts(1, 2)));
  const auto first = apply(batch);
  EXPECT_EQ(first.refused,
            (std::vector<std::string>{
                "txn.cents of the line (2026-03-02, Joint, $0.20, WAITS): 20 would take its "
                "account's balance past $92,233,720,368,547,758.07 either way",
                "txn.splits of the line (2026-03-02, Cash, $0.30): the parts add up to 20 cents "
                "but the line is 30 cents"}));
  EXPECT_EQ(text("SELECT group_concat(t.gid || ' ' || s.cents, ', ') FROM split s JOIN txn t ON "
                 "t.id = s.txn_id"),
            "t:y 15, t:y 15");
  EXPECT_EQ(text("SELECT value FROM sync_field WHERE gid = 't:z' AND field = 'splits'"),
            R"([{"category":"Food","cents":1},{"category":"Home","cents":2}])");
  // In a later batch, against the amount kept aside.
  const auto second = apply({set("txn", "t:w", "splits", two_parts(15, 5)),
                             set("txn", "t:w", "splits", two_parts(15, 15))});
  EXPECT_EQ(second.refused,
            (std::vector<std::string>{"txn.splits of the line (2026-03-02, Joint, WAITS): the "
                                      "parts add up to 30 cents but the line is 20 cents"}));
  EXPECT_EQ(text("SELECT value FROM sync_field WHERE gid = 't:w' AND field = 'splits'"),
            R"([{"category":"Food","cents":15},{"category":"Home","cents":5}])");
}

// Two computers on one folder, both changing things between their passes, then a file of the
// partner's (signed with its own key) with split parts that don't hold: each is named with the
// file it came in, the line keeps its parts, and the rest of the file lands.
class PartnerPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-partner-parts-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    test_support::add_account(a(), "Joint");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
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
  void round() {
    pass(home.a);
    testing::exchange_files(home);
    pass(home.b);
    testing::exchange_files(home);
    pass(home.a);
  }
  std::uint64_t last_file(const SimDevice& d) {
    const auto numbers = fin_sync::folder::batch_numbers(d.keys.folder, d.id).value();
    return numbers.empty() ? 0 : numbers.back();
  }
  static std::string text(App& app, std::string_view sql) {
    return app.db()
        .query_row(sql, {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }
  static std::int64_t id_of(App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
};

TEST_F(PartnerPartsTest, PartsThatDontHoldAreNamedWithTheirFileAndTheLineKeepsItsParts) {
  const auto joint_on_a =
      a().db()
          .query_row("SELECT id FROM account", {}, [](const fin_db::Row& r) { return r.int64(0); })
          .value();
  ASSERT_TRUE(a().add_transaction(joint_on_a, "2026-03-02", -1000, "SHOP", std::nullopt, ""));
  round();
  // b splits the line while a sets the account's opening amount; each sees the other's change.
  ASSERT_TRUE(b().set_splits(
      id_of(b(), "SHOP"),
      {SplitPart{"Food", -600, std::nullopt}, SplitPart{"Home", -400, std::nullopt}}, false));
  ASSERT_TRUE(a().set_opening_balance(joint_on_a, 5000).has_value());
  round();
  const std::string parts_of_shop =
      "SELECT group_concat(s.cents, ' ') FROM split s JOIN txn t ON t.id = s.txn_id WHERE "
      "t.payee = 'SHOP'";
  for (App* app : {&a(), &b()}) EXPECT_EQ(text(*app, parts_of_shop), "-600 -400");
  EXPECT_EQ(text(b(), "SELECT CAST(opening_cents AS TEXT) FROM account"), "5000");
  ASSERT_TRUE(b().set_note_tags(id_of(b(), "SHOP"), "split with Sam", "").has_value());
  pass(home.b);

  const std::string gid = text(b(), "SELECT gid FROM txn WHERE payee = 'SHOP'");
  const auto part = [](std::string_view category, Value cents) {
    Value part = Value::object();
    part.set("category", Value(std::string(category)));
    part.set("cents", std::move(cents));
    part.set("side", Value());
    part.set("owner", Value());
    return part;
  };
  const auto parts = [&](Value food, Value home_cents) {
    Value list = Value::array();
    list.push_back(part("Food", std::move(food)));
    list.push_back(part("Home", std::move(home_cents)));
    return list;
  };
  const std::uint64_t number = last_file(home.a) + 1;
  const auto stamp = [&](std::uint32_t n) { return Hlc{now + 60'000, n, home.a.id}; };
  const auto batch = fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, number,
      {Op::set("txn", gid, "splits", parts(Value(std::int64_t{-300}), Value(std::int64_t{-300})),
               stamp(0)),
       Op::set("txn", gid, "splits", parts(Value(std::int64_t{-300}), Value(-700.5)), stamp(1)),
       Op::set("txn", gid, "memo", Value("kept"), stamp(2))});
  ASSERT_TRUE(fin_sync::folder::write_batch_file(
      home.b.keys.folder, home.a.id, number,
      fin_sync::seal::seal_batch(batch, home.a.keys.household_key, home.a.keys.signer)));
  const auto read = pass(home.b);
  const std::string file = fmt::format(
      "A change in a partner file ({}/{}) was not applied: txn.splits of the line "
      "(2026-03-02, Joint, -$10.00, SHOP): ",
      home.a.id, number);
  EXPECT_EQ(read.problems,
            (std::vector<std::string>{
                file + "-700.5 in its part 2 is not a whole number of cents.",
                file + "the parts add up to -600 cents but the line is -1000 cents."}));
  EXPECT_EQ(read.merge.applied, 1u);
  EXPECT_EQ(text(b(), parts_of_shop), "-600 -400");
  EXPECT_EQ(text(b(), "SELECT memo || ' / ' || note FROM txn WHERE payee = 'SHOP'"),
            "kept / split with Sam");
}

}  // namespace
}  // namespace fin_app
