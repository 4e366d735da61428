// What a line withdrawn from the partner's computer leaves there: nothing of the texts its owner
// withdrew (its payee, memo, note, tags, the parts she split it into), in any table of the
// partner's store, while what the partner's computer wrote itself stays.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/splits.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/gids.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

class WithdrawnLineTest : public ::testing::Test {
 public:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-withdrawn-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    checking = test_support::add_account(a(), "Checking");
    vet = test_support::add_line(a(), checking, "2026-03-02", -4200, "VETCLINIC");
    ASSERT_TRUE(a().db().execute("UPDATE txn SET memo = 'rex jab' WHERE id = ?1", {vet}));
    ASSERT_TRUE(a().set_note_tags(vet, "booster due", "dogcare").has_value());
    // Split into a category of her own making before anyone marks anything.
    ASSERT_TRUE(a().set_splits(vet,
                               {{"Kennelfees", -3000, std::nullopt}, {"Pets", -1200, std::nullopt}},
                               false)
                    .has_value());
    kept = test_support::add_line(a(), checking, "2026-03-03", -1800, "GROCER");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
    copy = line_at(b(), gid_of(a(), vet));
    ASSERT_GT(copy, 0);
    // The partner writes on her line too: his tag stays his.
    ASSERT_TRUE(b().set_note_tags(copy, "booster due", "dogcare,hisown").has_value());
    both_pass();
    // Both change the note between two passes: a conflict on his computer holds her text.
    ASSERT_TRUE(a().set_note_tags(vet, "booster on friday", "dogcare,hisown").has_value());
    ASSERT_TRUE(b().set_note_tags(copy, "his note", "dogcare,hisown").has_value());
    pass(home.b);
    exchange();
    both_pass();
    // He deletes her other line: his trash keeps a copy of it.
    ASSERT_TRUE(b().delete_transactions({line_at(b(), gid_of(a(), kept))}).has_value());
    both_pass();
    for (const std::string_view text : kHers) {
      SCOPED_TRACE(text);
      ASSERT_FALSE(test_support::places_holding(b(), text).empty());
    }
  }
  void TearDown() override { fs::remove_all(scratch); }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  void pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    ASSERT_TRUE(report.has_value()) << report.error();
  }
  void exchange() { testing::exchange_files(home); }
  void both_pass() {
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
    exchange();
    pass(home.b);
  }

  static std::string gid_of(App& app, std::int64_t id) {
    return fin_db::gid_of_row(app.db(), "txn", id).value_or(std::nullopt).value_or("");
  }
  static std::int64_t line_at(App& app, const std::string& gid) {
    return fin_db::row_of_gid(app.db(), "txn", gid).value_or(std::nullopt).value_or(0);
  }
  static std::int64_t count(App& app, const std::string& sql) {
    return app.db()
        .query_row(sql, {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }


  // Her texts of the line: its payee, memo, notes, her tag and the category she split into.
  static constexpr std::array<std::string_view, 7> kHers{
      "VETCLINIC", "rex jab",    "booster due", "booster on friday",
      "dogcare",   "Kennelfees", "GROCER"};

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::int64_t vet = 0;
  std::int64_t kept = 0;
  std::int64_t copy = 0;
};

// Her texts of the line and of the other one he deleted, which his trash holds.
const std::vector<std::string_view> kLineTexts{"VETCLINIC",         "rex jab", "booster due",
                                               "booster on friday", "dogcare", "Kennelfees"};

struct Road {
  std::string_view name;
  void (*withdraw)(WithdrawnLineTest&);
  bool whole_account;  // the account's other lines (the one in his trash) leave too
};

void PrintTo(const Road& road, std::ostream* out) {
  *out << road.name;
}

class WithdrawnRoadTest : public WithdrawnLineTest, public ::testing::WithParamInterface<Road> {};

// However she withdraws her line from him, her texts leave his store; his own stay.
TEST_P(WithdrawnRoadTest, NothingSheWithdrewStaysOnHisComputer) {
  test_support::add_category(b(), "Hobbies");
  GetParam().withdraw(*this);
  both_pass();
  auto hers = kLineTexts;
  if (GetParam().whole_account) hers.push_back("GROCER");
  // The tag list he wrote himself (her tag and his) stays as it was exchanged under his stamp:
  // both computers hold that of the field.
  const std::string his_list = fmt::format(
      "SELECT count(*) FROM sync_field WHERE field = 'tags' AND value = '\"dogcare,hisown\"' AND "
      "json_extract(at, '$.dev') = '{}'",
      home.b.id);
  const auto own_list = count(b(), his_list);
  for (const std::string_view text : hers) {
    auto places = test_support::places_holding(b(), text);
    if (text == "dogcare" && own_list == 1 &&
        count(b(), "SELECT count(*) FROM sync_field WHERE instr(value, 'dogcare') > 0") == 1) {
      std::erase(places, "sync_field.value");
    }
    EXPECT_EQ(places, std::vector<std::string>{}) << text;
  }
  for (const std::string_view text : {"his note", "hisown", "Hobbies"}) {
    EXPECT_NE(test_support::places_holding(b(), text), std::vector<std::string>{}) << text;
  }
  // Nothing of it changes on her computer.
  EXPECT_EQ(count(a(), "SELECT count(*) FROM category WHERE name = 'Kennelfees'"), 1);
  EXPECT_EQ(count(a(), fmt::format("SELECT count(*) FROM txn WHERE id = {} AND payee = "
                                   "'VETCLINIC' AND note = 'booster on friday'",
                                   vet)),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, WithdrawnRoadTest,
    ::testing::Values(Road{"AccountMadePrivate",
                           [](WithdrawnLineTest& t) {
                             ASSERT_TRUE(
                                 t.a().set_account_visibility(t.checking, "private").has_value());
                           },
                           true},
                      Road{"AccountSharedAsItsBalanceOnly",
                           [](WithdrawnLineTest& t) {
                             ASSERT_TRUE(
                                 t.a().set_account_visibility(t.checking, "balance").has_value());
                           },
                           true},
                      Road{"LineMarkedPrivateLate",
                           [](WithdrawnLineTest& t) {
                             ASSERT_TRUE(t.a().set_txn_private(t.vet, true).has_value());
                           },
                           false}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fin_app
