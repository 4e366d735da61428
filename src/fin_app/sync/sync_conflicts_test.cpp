/*
 * Checks how household conflicts are listed, labelled and settled, through the App and a test
 * database. The tests write rows straight into sync_conflict, so no partner and no sync pass is
 * needed, then call household_conflicts or settle_household_conflict and look at the line, the
 * settings, the outbox and the conflicts still open. Settling with true writes the lost value
 * before it closes the conflict; settling with false only closes it. Several tests turn on that
 * order, since a failed write has to leave the conflict open.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

// The tests share one line in the account Checking: -1250 cents at SAFEWAY on 2026-03-02, with the
// memo "kept memo". Its gid is set to the fixed 'line-1' so that conflicts can name it.
class SyncConflictsTest : public test_support::AppTest {
 protected:
  void SetUp() override {
    const auto account = add_account("Checking");
    line = add_line(account, "2026-03-02", -1250, "SAFEWAY");
    ASSERT_TRUE(app.db().execute("UPDATE txn SET memo = 'kept memo', gid = 'line-1' WHERE id = ?1",
                                 {line}));
  }

  // Records an open conflict under an id the test chooses. Kept and lost are JSON text, not plain
  // text: a memo needs its own quotes, as in R"("lost memo")", while a bare null is the JSON null.
  void conflict(std::int64_t id, std::string_view table, std::string_view gid,
                std::string_view field, std::string_view kept, std::string_view lost) {
    auto done = app.db().execute(
        "INSERT INTO sync_conflict(id, tbl, gid, field, kept, lost, lost_at, at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'lost-at', 'at')",
        {id, table, gid, field, kept, lost});
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }

  // Reads the ids through household_conflicts, so labelling has to succeed for each open conflict
  // too. A failure there is reported as a test failure and gives an empty list.
  std::vector<std::int64_t> open_ids() {
    auto conflicts = app.household_conflicts();
    EXPECT_TRUE(conflicts.has_value());
    std::vector<std::int64_t> ids;
    if (conflicts) {
      for (const auto& c : *conflicts) ids.push_back(c.id);
    }
    return ids;
  }

  std::string memo() {
    return app.db()
        .query_row("SELECT memo FROM txn WHERE id = ?1", {line},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(no row)");
  }

  // A setting that is absent comes back as none, which is how a removed setting is told from one
  // holding an empty list.
  std::optional<std::string> setting(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }

  // The local row id of the shared line, which the SQL here and the outbox use; conflicts name the
  // same line by its gid.
  std::int64_t line = 0;
};

TEST_F(SyncConflictsTest, ListsOpenConflictsWithTheirValues) {
  conflict(4, "txn", "line-1", "splits", R"([{"category":"Food","cents":-1250}])", "null");
  conflict(2, "txn", "line-1", "memo", R"("kept memo")", R"("lost memo")");
  // Conflict 4 is marked settled by hand, so only 2 and 7 may be listed.
  ASSERT_TRUE(app.db().execute("UPDATE sync_conflict SET settled = 1 WHERE id = 4"));
  conflict(7, "setting", "closed_months", "", R"("[]")", R"("[\"2026-01\"]")");
  const auto conflicts = app.household_conflicts();
  ASSERT_TRUE(conflicts.has_value());
  ASSERT_EQ(conflicts->size(), 2u);
  EXPECT_EQ((*conflicts)[0].field, "memo");
  EXPECT_EQ((*conflicts)[0].lost, fin_json::Value("lost memo"));
  EXPECT_EQ((*conflicts)[1].table, "setting");
  // The stored JSON is a string that itself holds JSON, so one reading yields the text ["2026-01"]
  // and not a list.
  EXPECT_EQ((*conflicts)[1].lost, fin_json::Value(R"(["2026-01"])"));
}

// Each conflict names its row as this computer shows it: a line by its day, account, amount and
// payee ("Private" for a line private here), one no longer here by what was kept of it; an
// account by its name, a setting by its key. The gid stays beside it.
TEST_F(SyncConflictsTest, EachConflictNamesItsRowAsThisComputerShowsIt) {
  const auto savings = add_account("Savings");
  ASSERT_TRUE(app.db().execute("UPDATE account SET gid = 'a:savings' WHERE id = ?1", {savings}));
  // The payee PAYROLL must not appear in the label: private = 1 puts "Private" in its place, while
  // the day, account and amount stay visible.
  const auto hidden = add_line(savings, "2026-03-04", 9900, "PAYROLL");
  ASSERT_TRUE(
      app.db().execute("UPDATE txn SET gid = 'line-2', private = 1 WHERE id = ?1", {hidden}));
  // No txn row has the gid line-gone, so its label is built from these kept field values. The
  // account is kept as the gid a:savings and is looked up to give the name Savings; -4200 cents
  // becomes -$42.00.
  for (const auto& [field, value] :
       {std::pair("account", R"("a:savings")"), std::pair("day", R"("2026-03-05")"),
        std::pair("cents", "-4200"), std::pair("payee", R"("PHARMACY")")}) {
    ASSERT_TRUE(fin_db::sync_apply::put_field(app.db(), "txn", "line-gone", field, "at",
                                              *fin_json::json_read_value(value)));
  }
  conflict(1, "txn", "line-1", "memo", R"("kept memo")", R"("lost memo")");
  conflict(2, "txn", "line-2", "note", R"("mine")", R"("theirs")");
  conflict(3, "txn", "line-gone", "memo", R"("kept")", R"("lost")");
  conflict(4, "account", "a:savings", "name", R"("Savings")", R"("Rainy day")");
  conflict(5, "setting", "closed_months", "", R"("[]")", R"("[\"2026-01\"]")");
  const auto conflicts = app.household_conflicts();
  ASSERT_TRUE(conflicts.has_value()) << conflicts.error();
  std::vector<std::string> labels;
  for (const auto& c : *conflicts) labels.push_back(c.gid + ": " + c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "line-1: 2026-03-02, Checking, -$12.50, SAFEWAY",
                        "line-2: 2026-03-04, Savings, $99.00, Private",
                        "line-gone: 2026-03-05, Savings, -$42.00, PHARMACY",
                        "a:savings: Savings",
                        "closed_months: Closed months",
                    }));
  // Pins the JSON form and the order of its fields. Kept and lost stand as JSON values, so the
  // memo is quoted once and not escaped again inside another string.
  EXPECT_EQ(fin_json::json_to_text(conflicts->front()),
            R"({"id":1,"table":"txn","gid":"line-1","label":"2026-03-02, Checking, -$12.50, )"
            R"(SAFEWAY","field":"memo","kept":"kept memo","lost":"lost memo"})");
}

TEST_F(SyncConflictsTest, TheLostValueIsWrittenBackOnce) {
  conflict(1, "txn", "line-1", "memo", R"("kept memo")", R"("lost memo")");
  ASSERT_TRUE(app.settle_household_conflict(1, true).has_value());
  EXPECT_EQ(memo(), "lost memo");
  EXPECT_EQ(open_ids(), std::vector<std::int64_t>{});
  // Settling looks only among the open conflicts, so one settled before and one that never existed
  // (99) get the same answer.
  const auto again = app.settle_household_conflict(1, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "That conflict is already settled.");
  EXPECT_EQ(app.settle_household_conflict(99, false).error(), "That conflict is already settled.");
}

TEST_F(SyncConflictsTest, TheWrittenValueReachesThePartnerLikeALocalEdit) {
  conflict(1, "txn", "line-1", "memo", R"("kept memo")", R"("lost memo")");
  // Recording is switched on only now, after the line and the conflict are in place, so that the
  // outbox shows what settling does. Just one entry is expected, the memo under the line's local
  // id: closing the conflict must not add another.
  ASSERT_TRUE(app.db().execute("UPDATE sync_state SET on_ = 1 WHERE k = 1"));
  ASSERT_TRUE(app.settle_household_conflict(1, true).has_value());
  const auto outbox =
      app.db().query_list("SELECT tbl || ' ' || rid || ' ' || field FROM sync_outbox ORDER BY seq",
                          {}, [](const fin_db::Row& r) { return r.text(0); });
  ASSERT_TRUE(outbox.has_value());
  EXPECT_EQ(*outbox, std::vector<std::string>{"txn " + std::to_string(line) + " memo"});
}

TEST_F(SyncConflictsTest, KeepingTheValueOnlySettles) {
  conflict(1, "txn", "line-1", "memo", R"("kept memo")", R"("lost memo")");
  // A second conflict on another field of the same line shows that settling goes by conflict id
  // and not by row.
  conflict(2, "txn", "line-1", "payee", R"("SAFEWAY")", R"("Safeway")");
  ASSERT_TRUE(app.settle_household_conflict(1, false).has_value());
  EXPECT_EQ(memo(), "kept memo");
  EXPECT_EQ(open_ids(), std::vector<std::int64_t>{2});
}

TEST_F(SyncConflictsTest, ARowDeletedSinceIsSettledWithNothingWritten) {
  // With no row for the gid, the write is skipped without an error and the conflict is closed. The
  // last check makes sure that the lost memo didn't land on line-1 instead.
  conflict(1, "txn", "line-gone", "memo", R"("kept")", R"("lost memo")");
  ASSERT_TRUE(app.settle_household_conflict(1, true).has_value());
  EXPECT_EQ(open_ids(), std::vector<std::int64_t>{});
  EXPECT_EQ(memo(), "kept memo");
}

TEST_F(SyncConflictsTest, AFailedWriteLeavesTheConflictOpen) {
  // Three ways for a write to fail: a value the side doesn't take, a field that isn't synced, and
  // a table without household ids. Each error returns before the conflict is marked settled, so
  // all three stay open.
  conflict(1, "txn", "line-1", "side", "null", R"("neither")");
  conflict(2, "txn", "line-1", "netted", "0", "1");
  conflict(3, "category", "c:1", "name", R"("Food")", R"("Groceries")");
  EXPECT_FALSE(app.settle_household_conflict(1, true).has_value());
  EXPECT_EQ(app.settle_household_conflict(2, true).error(), "invalid: txn.netted is not synced");
  EXPECT_EQ(app.settle_household_conflict(3, true).error(),
            "invalid: category has no household ids");
  EXPECT_EQ(open_ids(), (std::vector<std::int64_t>{1, 2, 3}));
  // Keeping the value needs no write, so it still settles.
  EXPECT_TRUE(app.settle_household_conflict(3, false).has_value());
}

TEST_F(SyncConflictsTest, ASettingTakesItsLostTextOrPartBack) {
  put_setting("closed_months", "[]");
  put_setting("side_rules", R"({"acme":"business"})");
  put_setting("budgets", R"({"Food":50000,"Home":90000})");
  // The whole setting: a string is its text as it stands, another value its compact JSON, null
  // the setting removed.
  conflict(1, "setting", "closed_months", "", R"("[]")", R"("[\"2026-01\"]")");
  conflict(2, "setting", "watch_lists", "", "null", R"([{"name":"Deli"}])");
  conflict(3, "setting", "side_rules", "", R"("{\"acme\":\"business\"}")", "null");
  // One key of a setting, as an earlier version sends it, or one part: only it is written back,
  // the rest stands.
  conflict(4, "setting", "budgets", "Food", "50000", "40000");
  conflict(5, "setting", "closed_months#parts", "2026-02", "null", R"("2026-02")");
  conflict(6, "setting", "budgets#parts", "Home", "90000", "null");
  // The order matters for closed_months: conflict 1 replaces the whole text with ["2026-01"], then
  // conflict 5 adds 2026-02 to it. The other way round, the whole text would replace the added
  // month. In budgets, 4 sets Food to 40000 and 6, whose lost value is null, takes Home out.
  for (const std::int64_t id : {1, 2, 3, 4, 5, 6}) {
    const auto settled = app.settle_household_conflict(id, true);
    EXPECT_TRUE(settled.has_value()) << id << ": " << settled.error();
  }
  EXPECT_EQ(setting("closed_months"), R"(["2026-01","2026-02"])");
  EXPECT_EQ(setting("watch_lists"), R"([{"name":"Deli"}])");
  EXPECT_EQ(setting("side_rules"), std::nullopt);
  EXPECT_EQ(setting("budgets"), R"({"Food":40000})");
  EXPECT_EQ(open_ids(), std::vector<std::int64_t>{});
}

// A setting's conflict names the setting and its part for a person, with no control character:
// the field it lists is the part's name with its separator shown as " / ".
TEST_F(SyncConflictsTest, ASettingsConflictNamesItsPartForAPerson) {
  // Only this setting is stored, so the names of the goal and the watch list below have to come
  // from the conflict's own kept value. The place of r1 carries no name, and finds Coffee here by
  // the rule's gid.
  put_setting("smart_rules", R"([{"gid":"r1","id":3,"name":"Coffee"}])");
  // Each case is the setting key, the part as recorded, the kept value and the label expected.
  // "rollover\x1f" is split from "Fuel" because F is a hexadecimal digit and would be read as part
  // of the escape; the G of Groceries is not. The smart rule with id 3 is expected as Tea, its
  // kept name, though the stored rule 3 is called Coffee.
  const std::vector<
      std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>>
      cases{
          {"budgets#parts", "monthly\x1fGroceries", "6000", "The monthly budget for Groceries"},
          {"budgets.business#parts",
           "rollover\x1f"
           "Fuel",
           R"("Fuel")", "The rollover of the business Fuel budget"},
          {"budgets", "monthly\x1f*", "6000", "The overall monthly budget"},
          {"smart_rules#parts", "r1", R"({"name":"Coffee"})", "The smart rule Coffee"},
          {"smart_rules#parts", "place\x1fr1", R"("i")", "The place of the smart rule Coffee"},
          {"smart_rules", "3", R"({"id":3,"name":"Tea"})", "The smart rule Tea"},
          {"goals#parts", "g1", R"({"id":"g1","name":"Car"})", "The goal Car"},
          {"watch_lists#parts", "w1", R"({"name":"Deli","query":"deli"})", "The watch list Deli"},
          {"closed_months#parts", "2027-02", R"("2027-02")", "The close of February 2027"},
          {"categories.hidden#parts", "Fun", R"("Fun")", "Hiding the category Fun"},
          {"cancel_marks#parts", "GYM", R"("GYM")", "The cancel mark on GYM"},
          {"side_rules#parts", "acme", R"("business")", "The side remembered for acme"},
          {"categories.groups#parts", "Food", R"("Daily")", "Category groups: Food"},
          {"business_enabled#parts", "", R"("1")", "The business switch"},
      };
  // Ids run from 1 in the order of the cases, so the list can be matched to them by position
  // below.
  std::int64_t id = 0;
  for (const auto& [gid, field, kept, label] : cases)
    conflict(++id, "setting", gid, field, kept, "null");
  const auto conflicts = app.household_conflicts();
  ASSERT_TRUE(conflicts.has_value()) << conflicts.error();
  // Stops here on a differing count, since the loop indexes both lists with the same i.
  ASSERT_EQ(conflicts->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*conflicts)[i].label, std::get<3>(cases[i]));
    EXPECT_EQ((*conflicts)[i].field.find('\x1f'), std::string::npos) << (*conflicts)[i].field;
  }
  EXPECT_EQ(conflicts->front().field, "monthly / Groceries");
}

}  // namespace
}  // namespace fin_app
