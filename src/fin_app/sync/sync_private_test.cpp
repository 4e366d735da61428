// A private line stays its owner's: what two paired computers do with a line one of them keeps
// private, whichever road the partner's changes take to it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/splits.h"
#include "fin_app/sync/sync.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

class PrivateLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-private-line-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    checking = test_support::add_account(a(), "Checking");
    mine = test_support::add_line(a(), checking, "2026-03-02", -4200, "PHARMACY", "Health");
    ASSERT_TRUE(a().set_note_tags(mine, "for mum", "gift").has_value());
    ASSERT_TRUE(a().db().execute("UPDATE txn SET memo = 'card 1234' WHERE id = ?1", {mine}));
    ASSERT_TRUE(a().set_txn_private(mine, true).has_value());
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    both_pass();
    ASSERT_EQ(texts(b(), gid_of(a(), mine)), "Private||||");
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

  // Every numbered file of each computer's own folder into the other's copy.
  void exchange() {
    for (const auto* d : {&home.a, &home.b}) {
      const auto* to = d == &home.a ? &home.b : &home.a;
      const auto from = d->keys.folder / "devices" / d->id;
      const auto target = to->keys.folder / "devices" / d->id;
      fs::create_directories(target);
      for (const auto& entry : fs::directory_iterator(from)) {
        fs::copy_file(entry.path(), target / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    }
  }

  // a writes, b reads and writes, a reads.
  void both_pass() {
    pass(home.a);
    exchange();
    pass(home.b);
    exchange();
    pass(home.a);
  }

  static std::string gid_of(App& app, std::int64_t id) {
    return app.db()
        .query_row("SELECT gid FROM txn WHERE id = ?1", {id},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }

  // The line's own texts: payee, memo, note, tags and category, "(gone)" without the line.
  static std::string texts(App& app, const std::string& gid) {
    return app.db()
        .query_row(
            "SELECT t.payee || '|' || t.memo || '|' || t.note || '|' || t.tags || '|' || "
            "coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = t.category_id "
            "WHERE t.gid = ?1",
            {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  }

  static std::int64_t count(App& app, std::string_view sql) {
    return app.db()
        .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  // What b does when it leaves and comes back: its sync state starts again, and its first pass
  // sends every row it holds under fresh stamps, the masked copy of a's line among them.
  void b_sends_everything_again() {
    ASSERT_TRUE(fin_db::sync_apply::reset_sync(b().db()).has_value());
    test_support::put_setting(b(), "sync.device", home.b.id);
    ASSERT_TRUE(b().begin_household_sync().has_value());
    pass(home.b);
    exchange();
    pass(home.a);
  }

  static constexpr std::string_view kOwnTexts = "PHARMACY|card 1234|for mum|gift|Health";

  fs::path scratch;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::int64_t mine = 0;
};

// However the partner's masked copy comes back to the computer that owns the line, the line
// keeps its own texts, and nothing is asked of anyone for it.
TEST_F(PrivateLineTest, TheMaskedCopyNeverReplacesTheOwnersTexts) {
  const std::string gid = gid_of(a(), mine);
  struct Road {
    std::string what;
    std::function<void()> run;
  };
  const std::vector<Road> roads{
      {"the partner's whole book sent again", [&] { b_sends_everything_again(); }},
      {"an edit of the partner's after its whole book",
       [&] {
         b_sends_everything_again();
         const auto theirs =
             b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                                [](const fin_db::Row& r) { return r.int64(0); });
         ASSERT_TRUE(theirs.has_value());
         ASSERT_TRUE(b().set_hidden(*theirs, true).has_value());
         pass(home.b);
         exchange();
         pass(home.a);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    road.run();
    EXPECT_EQ(texts(a(), gid), kOwnTexts);
    EXPECT_EQ(count(a(), "SELECT count(*) FROM sync_conflict WHERE settled = 0"), 0);
    // The partner still sees only that it happened.
    EXPECT_EQ(texts(b(), gid), "Private||||");
  }
}

// A private line deleted here that a later edit of the partner's brings back comes back as it
// was: its own texts are only in the trash, never in what was exchanged.
TEST_F(PrivateLineTest, ALineBroughtBackFromTheTrashKeepsItsOwnTexts) {
  const std::string gid = gid_of(a(), mine);
  const auto theirs =
      b().db().query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(gid)},
                         [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(a().delete_transactions({mine}).has_value());
  pass(home.a);
  // b hides its copy before a's delete reaches it: the later edit keeps the line.
  ASSERT_TRUE(b().set_hidden(*theirs, true).has_value());
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), kOwnTexts);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn WHERE private = 1 AND hidden = 1"), 1);
  EXPECT_EQ(count(a(), "SELECT count(*) FROM txn_trash"), 0);
  exchange();
  pass(home.b);
  EXPECT_EQ(texts(b(), gid), "Private||||");
}

// What the partner keeps private of its own line is masked here, to the last field, and comes
// back when it clears the mark.
TEST_F(PrivateLineTest, ThePartnersOwnMarkMasksItsLineHereUntilItClearsIt) {
  const auto own = test_support::add_account(b(), "Savings");
  const auto theirs = test_support::add_line(b(), own, "2026-03-04", -900, "BOOKSHOP", "Books");
  ASSERT_TRUE(b().set_note_tags(theirs, "birthday", "gift").has_value());
  ASSERT_TRUE(
      b().set_splits(theirs, {{"Books", -500, std::nullopt}, {"Gifts", -400, std::nullopt}}, false)
          .has_value());
  exchange();
  both_pass();
  const std::string gid = gid_of(b(), theirs);
  const std::string parts =
      "SELECT count(*) FROM split s JOIN txn t ON t.id = s.txn_id WHERE t.gid = '" + gid + "'";
  ASSERT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  ASSERT_EQ(count(a(), parts), 2);

  ASSERT_TRUE(b().set_txn_private(theirs, true).has_value());
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), "Private||||");
  EXPECT_EQ(count(a(), parts), 0);

  ASSERT_TRUE(b().set_txn_private(theirs, false).has_value());
  pass(home.b);
  exchange();
  pass(home.a);
  EXPECT_EQ(texts(a(), gid), "BOOKSHOP||birthday|gift|Books");
  EXPECT_EQ(count(a(), parts), 2);
}

// The partner's line shows masked here: filing it files that one line, and its placeholder
// payee is no merchant to remember.
TEST_F(PrivateLineTest, FilingAMaskedLineWithRememberMakesNoRule) {
  const auto own = test_support::add_account(b(), "Savings");
  std::vector<std::int64_t> lines;
  for (const auto* payee : {"BOOKSHOP", "JEWELLER"}) {
    lines.push_back(test_support::add_line(b(), own, "2026-03-04", -900, payee));
    ASSERT_TRUE(b().set_txn_private(lines.back(), true).has_value());
  }
  exchange();
  pass(home.b);
  exchange();
  pass(home.a);
  const auto masked = a().db().query_list("SELECT id FROM txn WHERE payee = 'Private' ORDER BY id",
                                          {}, [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(masked.has_value());
  ASSERT_EQ(masked->size(), 2u);
  const auto filed = a().set_category(masked->front(), "Gifts", true);
  ASSERT_TRUE(filed.has_value()) << filed.error();
  EXPECT_EQ(filed->also_updated, 0u);
  EXPECT_EQ(count(a(),
                  "SELECT count(*) FROM txn t JOIN category c ON c.id = t.category_id "
                  "WHERE c.name = 'Gifts'"),
            1);
  EXPECT_EQ(fin_db::settings::get(a().db(), "user_rules").value_or(std::nullopt), std::nullopt);
  both_pass();
  EXPECT_EQ(fin_db::settings::get(b().db(), "user_rules").value_or(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace fin_app
