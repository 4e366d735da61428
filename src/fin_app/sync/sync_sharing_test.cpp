// Sharing that changes while both computers use it: an account its owner makes private or
// shares as its balance only, and shares again, while the partner goes on changing its lines.
// Two computers on one folder, the owner a and the partner b, their passes in every order that
// let a change cross the owner's.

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
#include "fin_app/testing/sync_sim.h"
#include "fin_db/trash.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;

// a's joint account, two of its lines on both computers.
class SharingChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { fs::remove_all(scratch); }

  // A household of its own, for each case of a table.
  void fresh() {
    if (!scratch.empty()) fs::remove_all(scratch);
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-sharing-{}-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name(), ++made);
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    now = kNow;
    problems.clear();
    checking = test_support::add_account(a(), "Checking");
    test_support::add_line(a(), checking, "2026-03-01", -1200, "BAKERY");
    garage = test_support::add_line(a(), checking, "2026-03-02", -5410, "GARAGE");
    ASSERT_TRUE(a().begin_household_sync().has_value());
    ASSERT_TRUE(b().begin_household_sync().has_value());
    run("axbxa");
    gid = a().db()
              .query_row("SELECT gid FROM txn WHERE id = ?1", {garage},
                         [](const fin_db::Row& r) { return r.text(0); })
              .value_or("");
    ASSERT_EQ(book(b()), kBook);
    problems.clear();
  }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  void pass(SimDevice& d) {
    now += 1000;
    auto report = d.app->sync_round(d.keys, now);
    ASSERT_TRUE(report.has_value()) << report.error();
    for (auto& problem : report->problems) problems.push_back(d.id.substr(0, 1) + ": " + problem);
  }

  // The steps of a case, one letter each: a or b passes, x the folder's copies exchange, P a
  // narrows the account's sharing to `narrowed`, S a shares it again, E b makes its change.
  void run(std::string_view steps, std::string_view narrowed = "private",
           const std::function<void()>& change = {}) {
    for (const char step : steps) {
      switch (step) {
        case 'a':
          pass(home.a);
          break;
        case 'b':
          pass(home.b);
          break;
        case 'x':
          testing::exchange_files(home);
          break;
        case 'P':
          ASSERT_TRUE(a().set_account_visibility(checking, narrowed).has_value());
          break;
        case 'S':
          ASSERT_TRUE(a().set_account_visibility(checking, "shared").has_value());
          break;
        case 'E':
          change();
          break;
        default:
          FAIL() << "no step " << step;
      }
    }
  }
  // Passes until nothing more moves.
  void settle() { run("axbxaxbxaxb"); }

  std::int64_t on_b(const std::string& line_gid) {
    return b()
        .db()
        .query_row("SELECT id FROM txn WHERE gid = ?1", {std::string_view(line_gid)},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }
  std::int64_t account_on_b() {
    return b()
        .db()
        .query_row("SELECT id FROM account WHERE name = 'Checking'", {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }

  // The lines of Checking as a computer holds them: day, amount, payee, memo, note, category
  // and how many split parts.
  static std::string book(App& app) {
    return app.db()
        .query_row(
            "SELECT coalesce(group_concat(x, char(10)), '') FROM (SELECT t.day || ' ' || t.cents "
            "|| ' ' || t.payee || '|' || t.memo || '|' || t.note || '|' || coalesce(c.name, '') "
            "|| '|' || (SELECT count(*) FROM split s WHERE s.txn_id = t.id) AS x FROM txn t JOIN "
            "account a ON a.id = t.account_id LEFT JOIN category c ON c.id = t.category_id WHERE "
            "a.name = 'Checking' ORDER BY t.day, t.cents, t.payee)",
            {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(failed)");
  }
  // What the account shows: its opening amount and its lines.
  static std::int64_t balance(App& app) {
    return app.db()
        .query_row(
            "SELECT a.opening_cents + coalesce((SELECT sum(cents) FROM txn t WHERE t.account_id "
            "= a.id), 0) FROM account a WHERE a.name = 'Checking'",
            {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }
  static std::vector<std::string> trash_payees(App& app) {
    std::vector<std::string> payees;
    for (const auto& line :
         app.recently_deleted().value_or(std::vector<fin_db::trash::DeletedTxn>{})) {
      payees.push_back(line.payee);
    }
    return payees;
  }

  // b's change to the line GARAGE, by name.
  std::function<void()> change_of(std::string_view what) {
    return [this, what = std::string(what)] {
      const auto line = on_b(gid);
      ASSERT_NE(line, 0);
      if (what == "a note") {
        ASSERT_TRUE(b().set_note_tags(line, "for the car", "").has_value());
      } else if (what == "two notes") {
        ASSERT_TRUE(b().set_note_tags(line, "for the car", "").has_value());
        const auto bakery = b().db().query_row("SELECT id FROM txn WHERE payee = 'BAKERY'", {},
                                               [](const fin_db::Row& r) { return r.int64(0); });
        ASSERT_TRUE(bakery.has_value());
        ASSERT_TRUE(b().set_note_tags(*bakery, "bread", "").has_value());
      } else if (what == "a category") {
        ASSERT_TRUE(b().set_category(line, "Car", false).has_value());
      } else if (what == "a split") {
        ASSERT_TRUE(b().set_splits(line,
                                   {{"Car", -5000, std::nullopt}, {"Fuel", -410, std::nullopt}},
                                   false)
                        .has_value());
      } else if (what == "a delete") {
        ASSERT_TRUE(b().delete_transactions({line}).has_value());
      }
    };
  }

  static constexpr std::string_view kBook =
      "2026-03-01 -1200 BAKERY||||0\n2026-03-02 -5410 GARAGE||||0";

  fs::path scratch;
  int made = 0;
  testing::SimHousehold home;
  std::uint64_t now = kNow;
  std::int64_t checking = 0;
  std::int64_t garage = 0;
  std::string gid;
  std::vector<std::string> problems;  // of both computers' passes, "a: ..." and "b: ..."
};

// The orders of passes a change of b's can cross a's narrowing and sharing again by: shared
// again before a's pass after b's change reached it (a has just refused the change), before b's
// pass after a's narrowing (b keeps the line by its later change and sends it again), and after
// both passed.
struct Order {
  std::string_view what;
  std::string_view steps;
};
constexpr std::array<Order, 3> kOrders{{
    {"shared again before the owner's next pass", "EPaxbxaS"},
    {"shared again before the partner's next pass", "EPaxbSabxa"},
    {"shared again once both passed", "EbPaxaxbS"},
}};
constexpr std::array<std::string_view, 2> kNarrowed{"private", "balance"};
constexpr std::array<std::string_view, 4> kChanges{"a note", "a category", "a split", "a delete"};

// Shared again, the account is on the partner's computer as its owner holds it, whatever
// crossed its leaving the sharing: the change refused then is never taken later, and no line
// is missing.
TEST_F(SharingChangeTest, SharedAgainThePartnersCopyIsTheOwnersWhateverCrossedTheChange) {
  for (const auto narrowed : kNarrowed) {
    for (const auto what : kChanges) {
      for (const auto& order : kOrders) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", narrowed, what, order.what));
        fresh();
        run(order.steps, narrowed, change_of(what));
        settle();
        EXPECT_EQ(book(a()), kBook);
        EXPECT_EQ(book(b()), kBook);
        EXPECT_EQ(balance(b()), balance(a()));
      }
    }
  }
}

// While the account is narrowed, the partner's computer holds none of its lines (a balance only
// account shows the owner's balance), and the change refused at the crossing is named to its
// maker once, in the pass that met the owner's change.
TEST_F(SharingChangeTest, AChangeRefusedAtTheCrossingIsNamedToItsMakerOnce) {
  struct Case {
    std::string_view narrowed;
    std::string_view what;
    std::string words;
  };
  const std::vector<Case> cases{
      {"private", "a note",
       "b: Your change to a line of Checking (2026-03-02, -$54.10) wasn't kept: your partner "
       "stopped sharing that account."},
      {"balance", "a note",
       "b: Your change to a line of Checking (2026-03-02, -$54.10) wasn't kept: your partner "
       "stopped sharing that account."},
      {"private", "two notes",
       "b: Your changes to 2 lines of Checking (2026-03-01, -$12.00; 2026-03-02, -$54.10) "
       "weren't kept: your partner stopped sharing that account."},
      {"private", "a delete",
       "b: Your delete of a line of Checking (2026-03-02, -$54.10, GARAGE) wasn't kept: your "
       "partner stopped sharing that account."},
      {"balance", "a delete",
       "b: Your delete of a line of Checking (2026-03-02, -$54.10, GARAGE) wasn't kept: your "
       "partner stopped sharing that account."},
  };
  for (const auto& c : cases) {
    for (const auto& steps : {"EPaxb", "EbPaxaxb"}) {
      SCOPED_TRACE(fmt::format("{}, {}, {}", c.narrowed, c.what, steps));
      fresh();
      run(steps, c.narrowed, change_of(c.what));
      std::vector<std::string> of_b;
      for (const auto& problem : problems) {
        if (problem.starts_with("b: ")) of_b.push_back(problem);
      }
      EXPECT_EQ(of_b, std::vector<std::string>{c.words});
      // Already in that pass b holds none of the account's lines: a balance only account shows
      // a's balance.
      EXPECT_EQ(book(b()), "");
      EXPECT_EQ(balance(b()), c.narrowed == "balance" ? balance(a()) : -1);
      settle();
      EXPECT_EQ(book(b()), "");
      EXPECT_EQ(balance(b()), c.narrowed == "balance" ? balance(a()) : -1);
      problems.clear();
      run("S");
      settle();
      for (const auto& problem : problems) EXPECT_FALSE(problem.starts_with("b: ")) << problem;
      EXPECT_EQ(book(b()), kBook);
    }
  }
}

// A line the partner typed into the account just before its owner stopped sharing it is in the
// partner's trash, named; shared again, the partner puts it back and both computers hold it.
TEST_F(SharingChangeTest, ALineTypedJustBeforeTheAccountLeftTheSharingIsInThePartnersTrash) {
  const std::vector<std::pair<std::string_view, std::string>> cases{
      {"private",
       "b: Your partner didn't keep a line of Checking (2026-03-04, -$7.77, KIOSK): they stopped "
       "sharing that account. It is in Recently deleted."},
      {"balance",
       "b: Your partner didn't keep a line of Checking (2026-03-04, -$7.77, KIOSK): they share "
       "that account with you as its balance only. It is in Recently deleted."},
  };
  for (const auto& [narrowed, words] : cases) {
    for (const auto& steps : {"EPaxbxaxb", "EbPaxaxb"}) {
      SCOPED_TRACE(fmt::format("{}, {}", narrowed, steps));
      fresh();
      run(steps, narrowed,
          [&] { test_support::add_line(b(), account_on_b(), "2026-03-04", -777, "KIOSK"); });
      EXPECT_NE(std::find(problems.begin(), problems.end(), words), problems.end())
          << ::testing::PrintToString(problems);
      settle();
      EXPECT_EQ(trash_payees(b()), std::vector<std::string>{"KIOSK"});
      EXPECT_EQ(book(b()), "");
      // Not put back meanwhile: a line typed into the account would be refused the same way.
      const auto waiting = b().recently_deleted();
      ASSERT_TRUE(waiting.has_value() && waiting->size() == 1u);
      const auto refused = b().restore_transaction(waiting->front().id);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(),
                narrowed == "balance"
                    ? "Your partner shares this account with you as its balance only, so it "
                      "can't be changed here."
                    : std::string(fin_db::trash::kAccountRemoved));
      settle();
      EXPECT_EQ(trash_payees(b()), std::vector<std::string>{"KIOSK"});

      run("S");
      settle();
      EXPECT_EQ(book(b()), kBook);
      const auto trashed = b().recently_deleted();
      ASSERT_TRUE(trashed.has_value() && trashed->size() == 1u);
      EXPECT_EQ(trashed->front().account, "Checking");
      ASSERT_TRUE(b().restore_transaction(trashed->front().id).has_value());
      settle();
      const std::string with_kiosk = std::string(kBook) + "\n2026-03-04 -777 KIOSK||||0";
      EXPECT_EQ(book(b()), with_kiosk);
      EXPECT_EQ(book(a()), with_kiosk);
      // The owner's copy of the line it refused goes once the line itself is here.
      EXPECT_TRUE(trash_payees(a()).empty());
    }
  }
}

// The partner's clock runs ahead, and its copy of the owner's line went out whole again (its
// note outlived the owner's delete of it) under stamps above the owner's later withdrawal of it,
// which the owner made before that copy reached it. The partner then reads the withdrawal (the
// account shown as its balance only) and the sharing again in one pass: what the owner sends
// again weighs less than the partner's copy, and the line stands on both computers as before.
TEST_F(SharingChangeTest, ALineKeptAboveTheWithdrawalStandsAgainWhenSharedAgainInOnePass) {
  const auto step = [&](std::string_view steps) {
    for (const char c : steps) {
      if (c == 'b') {
        now += 1000;
        const auto report = b().sync_round(home.b.keys, now + 600'000);
        ASSERT_TRUE(report.has_value()) << report.error();
      } else {
        run(std::string(1, c), "balance");
      }
    }
  };
  ASSERT_TRUE(b().set_note_tags(on_b(gid), "for the car", "").has_value());
  ASSERT_TRUE(a().delete_transactions({garage}).has_value());
  // b's note brings the line back on a; b sends it whole again, which a reads only after it
  // withdrew the line with the account.
  step("baxabbPaxSaxb");
  step("axbxaxbxaxb");
  const std::string expected =
      "2026-03-01 -1200 BAKERY||||0\n2026-03-02 -5410 GARAGE||for the car||0";
  EXPECT_EQ(book(a()), expected);
  EXPECT_EQ(book(b()), expected);
}

// The same line marked private by the partner that typed it: the owner gets only its
// placeholders, and keeps no copy of them, which put back would be a line of its own paid to
// "Private" and shared. The partner's line stays whole in its own trash.
TEST_F(SharingChangeTest, APrivateLineTypedJustBeforeTheAccountLeftTheSharingLeavesTheOwnerNoCopy) {
  const auto checking_on_b = account_on_b();
  run("EPaxbxaxb", "private", [&] {
    const auto line = test_support::add_line(b(), checking_on_b, "2026-03-04", -777, "KIOSK");
    ASSERT_TRUE(b().set_txn_private(line, true).has_value());
  });
  settle();
  EXPECT_EQ(trash_payees(a()), std::vector<std::string>{});
  EXPECT_EQ(trash_payees(b()), std::vector<std::string>{"KIOSK"});

  run("S");
  settle();
  const auto trashed = b().recently_deleted();
  ASSERT_TRUE(trashed.has_value() && trashed->size() == 1u);
  ASSERT_TRUE(b().restore_transaction(trashed->front().id).has_value());
  settle();
  EXPECT_EQ(book(b()), std::string(kBook) + "\n2026-03-04 -777 KIOSK||||0");
  EXPECT_EQ(book(a()), std::string(kBook) + "\n2026-03-04 -777 Private||||0");
  EXPECT_EQ(a().db()
                .query_row("SELECT count(*) FROM txn WHERE payee = 'Private' AND private = 0", {},
                           [](const fin_db::Row& r) { return r.int64(0); })
                .value_or(-1),
            0);
}

// A line the partner marked private itself, whoever made it (typed by the partner into the
// owner's account, or one of the owner's lines), is held by the owner only as its placeholders:
// when the owner narrows the account, the partner's line with its texts goes to the partner's
// trash rather than out of its books with the account, and comes back whole once the account is
// shared again.
TEST_F(SharingChangeTest,
       ALinePrivateByThePartnersMarkGoesToItsTrashWhenTheAccountLeavesTheSharing) {
  for (const auto narrowed : kNarrowed) {
    for (const bool typed : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", narrowed, typed ? "typed by b" : "a's line"));
      fresh();
      std::string payee = "GARAGE";
      if (typed) {
        payee = "KIOSK";
        const auto line = test_support::add_line(b(), account_on_b(), "2026-03-04", -777, payee);
        ASSERT_TRUE(b().set_txn_private(line, true).has_value());
      } else {
        ASSERT_TRUE(b().set_txn_private(on_b(gid), true).has_value());
      }
      settle();
      ASSERT_EQ(a().db()
                    .query_row("SELECT count(*) FROM txn WHERE private = 1", {},
                               [](const fin_db::Row& r) { return r.int64(0); })
                    .value_or(-1),
                1);

      run("P", narrowed);
      settle();
      EXPECT_EQ(book(b()), "");
      EXPECT_EQ(trash_payees(b()), std::vector<std::string>{payee});

      run("S");
      settle();
      EXPECT_TRUE(trash_payees(b()).empty());
      EXPECT_NE(book(b()).find(payee), std::string::npos) << book(b());
      EXPECT_EQ(
          b().db()
              .query_row("SELECT count(*) FROM txn WHERE private = 1 AND payee = ?1",
                         {std::string_view(payee)}, [](const fin_db::Row& r) { return r.int64(0); })
              .value_or(-1),
          1);
    }
  }
}

// The partner's private line typed just before the owner stopped sharing the account waits in
// the partner's trash, its account away from the partner's computer. Another account of the
// owner's that comes there meanwhile takes the row id the first one left free: the line stays in
// the trash rather than coming back into the newcomer, and is put back into its own account once
// that is shared again.
TEST_F(SharingChangeTest, APrivateLineWaitingInTheTrashNeverGoesToAnotherAccount) {
  const auto checking_on_b = account_on_b();
  run("EPaxbxaxb", "private", [&] {
    const auto line = test_support::add_line(b(), checking_on_b, "2026-03-04", -777, "KIOSK");
    ASSERT_TRUE(b().set_txn_private(line, true).has_value());
  });
  settle();
  ASSERT_EQ(trash_payees(b()), std::vector<std::string>{"KIOSK"});

  test_support::add_account(a(), "Savings");
  settle();
  const auto savings = b().db().query_row("SELECT id FROM account WHERE name = 'Savings'", {},
                                          [](const fin_db::Row& r) { return r.int64(0); });
  ASSERT_EQ(savings, checking_on_b);
  const auto lines_of_savings = [&] {
    return b()
        .db()
        .query_row("SELECT count(*) FROM txn WHERE account_id = ?1", {*savings},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  };
  EXPECT_EQ(lines_of_savings(), 0);
  EXPECT_EQ(trash_payees(b()), std::vector<std::string>{"KIOSK"});

  run("S");
  settle();
  const auto trashed = b().recently_deleted();
  ASSERT_TRUE(trashed.has_value() && trashed->size() == 1u);
  EXPECT_EQ(trashed->front().account, "Checking");
  ASSERT_TRUE(b().restore_transaction(trashed->front().id).has_value());
  settle();
  EXPECT_EQ(book(b()), std::string(kBook) + "\n2026-03-04 -777 KIOSK||||0");
  EXPECT_EQ(book(a()), std::string(kBook) + "\n2026-03-04 -777 Private||||0");
  EXPECT_EQ(lines_of_savings(), 0);
}

// The partner's mark on a line of an account its owner no longer shares with it in full, cleared
// on the owner's computer (as an earlier version can): the clearing can't reach the partner to be
// refused there, so it is refused here, and the mark goes back.
TEST_F(SharingChangeTest, APartnersMarkClearedInAnAccountNoLongerSharedGoesBack) {
  const auto marked = [&] {
    return a()
        .db()
        .query_row("SELECT private FROM txn WHERE id = ?1", {garage},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  };
  // Cleared once the account left the sharing, or before: the clearing went out, and the
  // partner's refusal of it comes back once the account is no longer shared; or, cleared just
  // before, the clearing reaches the partner with the line's withdrawal, and no refusal of it
  // comes back at all.
  for (const auto narrowed : kNarrowed) {
    for (const std::string_view when : {"after", "before", "just before"}) {
      SCOPED_TRACE(fmt::format("{}, cleared {}", narrowed, when));
      fresh();
      ASSERT_TRUE(b().set_txn_private(on_b(gid), true).has_value());
      settle();
      ASSERT_EQ(marked(), 1);
      if (when != "after") {
        ASSERT_TRUE(a().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {garage}));
        run(when == "before" ? "axbP" : "aP", narrowed);
      } else {
        run("P", narrowed);
        settle();
        ASSERT_TRUE(a().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {garage}));
      }
      settle();
      EXPECT_EQ(marked(), 1);
      EXPECT_EQ(a().db()
                    .query_row("SELECT payee FROM txn WHERE id = ?1", {garage},
                               [](const fin_db::Row& r) { return r.text(0); })
                    .value_or(""),
                "GARAGE");
    }
  }
}

// The owner deletes her private line as she stops sharing its account, while the partner's
// computer (on an earlier version) clears her mark of his masked copy: the clearing reaches her
// with the account no longer shared and is refused, and her line stays in her trash as it is,
// under its household id. Put back by her once the account is shared again, it is her line with
// her texts and her mark, and no line paid to "Private" is left shared on either computer.
TEST_F(SharingChangeTest, AChangeOfAMaskedCopyInAnAccountNoLongerSharedLeavesTheOwnersTrashedLine) {
  const auto unmarked_placeholders = [](App& app) {
    return app.db()
        .query_row("SELECT count(*) FROM txn WHERE payee = 'Private' AND private = 0", {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  };
  for (const auto narrowed : kNarrowed) {
    SCOPED_TRACE(narrowed);
    fresh();
    ASSERT_TRUE(a().set_txn_private(garage, true).has_value());
    settle();
    ASSERT_TRUE(a().delete_transactions({garage}).has_value());
    ASSERT_TRUE(b().db().execute("UPDATE txn SET private = 0 WHERE id = ?1", {on_b(gid)}));
    run("P", narrowed);
    settle();
    run("S");
    settle();
    const auto trashed = a().recently_deleted();
    ASSERT_TRUE(trashed.has_value() && trashed->size() == 1u);
    ASSERT_TRUE(a().restore_transaction(trashed->front().id).has_value());
    settle();
    EXPECT_EQ(
        a().db()
            .query_row("SELECT payee || ' ' || private FROM txn WHERE gid = ?1",
                       {std::string_view(gid)}, [](const fin_db::Row& r) { return r.text(0); })
            .value_or("(gone)"),
        "GARAGE 1");
    EXPECT_EQ(unmarked_placeholders(a()), 0);
    EXPECT_EQ(unmarked_placeholders(b()), 0);
    EXPECT_EQ(balance(a()), balance(b()));
  }
}

}  // namespace
}  // namespace fin_app
