// Two computers on one household folder through a partner leaving and coming back, both moving
// to another household together, and one removed by the other: the removal of the computer left
// behind, pruning, the safety words, and whose values stay.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/trash.h"
#include "fin_ledger/smart_rules.h"
#include "fin_sync/folder.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using test_support::app_over;
using test_support::kToday;
using test_support::prepared_db;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr std::uint64_t kMinute = 60'000;

class HouseholdRejoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = fs::temp_directory_path() /
             fmt::format("vantry-rejoin-{}-{}", ::getpid(),
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(shared);
    fs::create_directories(shared);
    const auto invite = a.start_household(shared.string(), kToday);
    ASSERT_TRUE(invite.has_value()) << invite.error();
    folder = invite->folder;
    join(b, invite->code);
  }
  void TearDown() override { fs::remove_all(shared); }

  // The joiner answers the code and the inviting computer accepts it.
  void join(App& joiner, const std::string& code) {
    const auto joined = joiner.join_household(shared.string(), code, kToday);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    ASSERT_TRUE(a.accept_household_partner(id_of(joiner)).has_value());
  }

  static std::string id_of(App& app) {
    return fin_db::settings::get(app.db(), "sync.device").value().value_or("");
  }

  SyncRunReport pass(App& app) {
    now += kMinute;
    auto report = app.household_sync_now(now);
    EXPECT_TRUE(report.has_value()) << report.error();
    if (!report || !*report) return {};
    return **report;
  }

  // Passes on both until neither sends nor takes anything.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      pass(a);
      pass(b);
    }
  }

  std::string note_of(App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT note FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  }

  std::int64_t line_of(App& app, std::string_view payee) {
    return app.db()
        .query_row("SELECT id FROM txn WHERE payee = ?1", {payee},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(0);
  }

  std::size_t open_conflicts(App& app) { return app.household_conflicts().value().size(); }

  fs::path shared;
  std::string folder;
  std::uint64_t now = kNow;
  App a = app_over(prepared_db());
  App b = app_over(prepared_db());
};

// b leaves and comes back as a new computer: the one it left behind can be removed although
// another partner remains, and then both show the same safety words.
TEST_F(HouseholdRejoinTest, TheComputerLeftBehindCanBeRemovedAndTheWordsAgreeAgain) {
  settle();
  const auto old_b = id_of(b);
  ASSERT_TRUE(b.leave_household().has_value());
  const auto invite = a.new_household_invite(kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  join(b, invite->code);
  const auto new_b = id_of(b);
  ASSERT_NE(new_b, old_b);
  EXPECT_EQ(a.household_status().value().partners_gone, std::vector<std::string>{old_b});

  // The computer still in the folder can't be removed while another remains.
  EXPECT_EQ(a.remove_household_partner(new_b).error(),
            "Other computers are still in this household. To remove one, have each computer "
            "leave and pair again.");
  const auto keys_before = a.household_secrets().value().value();
  ASSERT_TRUE(a.remove_household_partner(old_b).has_value());
  const auto status_a = a.household_status().value();
  EXPECT_EQ(status_a.partners, std::vector<std::string>{new_b});
  EXPECT_TRUE(status_a.partners_gone.empty());
  EXPECT_EQ(status_a.phrase, b.household_status().value().phrase);
  // No new key: b, still here, could not get one.
  EXPECT_EQ(a.household_secrets().value().value().household_key, keys_before.household_key);
  settle();
  EXPECT_TRUE(pass(b).problems.empty());
}

TEST_F(HouseholdRejoinTest, EditsMadeWhileThePartnerWasAwayStayWithoutConflicts) {
  const auto account = test_support::add_account(a, "Joint");
  test_support::add_line(a, account, "2026-03-02", -1250, "SAFEWAY");
  test_support::add_line(a, account, "2026-03-03", -800, "SHELL");
  test_support::add_line(a, account, "2026-03-04", -300, "PARKING");
  settle();
  ASSERT_EQ(note_of(b, "SAFEWAY"), "");

  // b's last file goes with its folder when it leaves, before a has read it.
  ASSERT_TRUE(b.set_note_tags(line_of(b, "PARKING"), "before leaving", "").has_value());
  pass(b);
  // b leaves; while it is away a edits one line and b, on its own, another.
  const auto old_b = id_of(b);
  ASSERT_TRUE(b.leave_household().has_value());
  ASSERT_TRUE(a.set_note_tags(line_of(a, "SAFEWAY"), "while away", "").has_value());
  pass(a);
  ASSERT_TRUE(b.set_note_tags(line_of(b, "SHELL"), "on my own", "").has_value());

  // b comes back with a new code.
  const auto invite = a.new_household_invite(kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  join(b, invite->code);
  ASSERT_TRUE(a.remove_household_partner(old_b).has_value());
  settle();

  EXPECT_EQ(note_of(a, "SAFEWAY"), "while away");
  EXPECT_EQ(note_of(b, "SAFEWAY"), "while away");
  EXPECT_EQ(note_of(a, "SHELL"), "on my own");
  EXPECT_EQ(note_of(b, "SHELL"), "on my own");
  EXPECT_EQ(note_of(a, "PARKING"), "before leaving");
  EXPECT_EQ(note_of(b, "PARKING"), "before leaving");
  EXPECT_EQ(open_conflicts(a), 0u);
  EXPECT_EQ(open_conflicts(b), 0u);
}

// b leaves and comes back as a new computer, then marks one of its lines private that a holds:
// what reached a from b before it left (under its earlier device id) is b's all the same, so the
// mark masks its payee, note and tags on a; the category a gave the line stays a's.
TEST_F(HouseholdRejoinTest, ALateMarkAfterComingBackMasksWhatCameBeforeLeaving) {
  const auto account = test_support::add_account(b, "Joint");
  const auto theirs = test_support::add_line(b, account, "2026-03-02", -1250, "BOOKSHOP");
  ASSERT_TRUE(b.set_note_tags(theirs, "birthday", "gift").has_value());
  settle();
  ASSERT_TRUE(a.set_category(line_of(a, "BOOKSHOP"), "Gifts", false).has_value());
  settle();
  const auto line = [](App& app) {
    return app.db()
        .query_row(
            "SELECT t.payee || '|' || t.note || '|' || t.tags || '|' || coalesce(c.name, '') "
            "FROM txn t LEFT JOIN category c ON c.id = t.category_id WHERE t.cents = -1250",
            {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(gone)");
  };
  ASSERT_EQ(line(a), "BOOKSHOP|birthday|gift|Gifts");

  const auto old_b = id_of(b);
  ASSERT_TRUE(b.leave_household().has_value());
  const auto invite = a.new_household_invite(kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  join(b, invite->code);
  ASSERT_TRUE(a.remove_household_partner(old_b).has_value());
  settle();
  ASSERT_EQ(line(a), "BOOKSHOP|birthday|gift|Gifts");

  ASSERT_TRUE(b.set_txn_private(theirs, true).has_value());
  settle();
  EXPECT_EQ(line(a), "Private|||Gifts");
  EXPECT_EQ(line(b), "BOOKSHOP|birthday|gift|Gifts");
}

// What b remembers of the household it left is of no use in another: a new household gets the
// whole book.
TEST_F(HouseholdRejoinTest, AnotherHouseholdGetsTheWholeBook) {
  test_support::add_line(b, test_support::add_account(b, "Savings"), "2026-03-02", -500, "GYM");
  settle();
  ASSERT_TRUE(b.leave_household().has_value());
  const auto elsewhere = shared / "elsewhere";
  fs::create_directories(elsewhere);
  const auto invite = b.start_household(elsewhere.string(), kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  App c = app_over(prepared_db());
  ASSERT_TRUE(c.join_household(elsewhere.string(), invite->code, kToday).has_value());
  ASSERT_TRUE(b.accept_household_partner(id_of(c)).has_value());
  for (int i = 0; i < 2; ++i) {
    pass(b);
    pass(c);
  }
  EXPECT_NE(line_of(c, "GYM"), 0);
}

// Both leave and start another household together: what both agreed on keeps its stamps, so an
// edit either made in between stays and only a line both edited is a conflict.
TEST_F(HouseholdRejoinTest, MovingTogetherKeepsWhatBothAgreedOn) {
  const auto account = test_support::add_account(a, "Joint");
  for (const auto* payee : {"SAFEWAY", "SHELL", "PARKING", "GYM"}) {
    test_support::add_line(a, account, "2026-03-02", -1250, payee);
  }
  settle();
  ASSERT_TRUE(a.leave_household().has_value());
  ASSERT_TRUE(b.leave_household().has_value());
  ASSERT_TRUE(a.set_note_tags(line_of(a, "SAFEWAY"), "a in between", "").has_value());
  ASSERT_TRUE(b.set_note_tags(line_of(b, "SHELL"), "b in between", "").has_value());
  ASSERT_TRUE(a.set_note_tags(line_of(a, "PARKING"), "a's", "").has_value());
  ASSERT_TRUE(b.set_note_tags(line_of(b, "PARKING"), "b's", "").has_value());

  const auto elsewhere = shared / "elsewhere";
  fs::create_directories(elsewhere);
  const auto invite = a.start_household(elsewhere.string(), kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  ASSERT_TRUE(b.join_household(elsewhere.string(), invite->code, kToday).has_value());
  ASSERT_TRUE(a.accept_household_partner(id_of(b)).has_value());
  settle();

  for (App* app : {&a, &b}) {
    EXPECT_EQ(note_of(*app, "SAFEWAY"), "a in between");
    EXPECT_EQ(note_of(*app, "SHELL"), "b in between");
    EXPECT_EQ(note_of(*app, "GYM"), "");
  }
  EXPECT_EQ(note_of(a, "PARKING"), note_of(b, "PARKING"));
  auto conflicts = a.household_conflicts().value();
  const auto on_b = b.household_conflicts().value();
  conflicts.insert(conflicts.end(), on_b.begin(), on_b.end());
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].field, "note");
  const auto gid = fin_db::gid_of_row(a.db(), "txn", line_of(a, "PARKING")).value();
  EXPECT_EQ(conflicts[0].gid, gid.value_or(""));
}

// A computer it never met gets from one that moved only what the sharing rules let go: a line
// made private in between shows its placeholders, not what it held when it was shared.
TEST_F(HouseholdRejoinTest, MovingOnShowsANewComputerOnlyWhatIsShared) {
  const auto account = test_support::add_account(a, "Joint");
  const auto line = test_support::add_line(a, account, "2026-03-02", -1250, "PHARMACY");
  ASSERT_TRUE(a.set_note_tags(line, "for mum", "health").has_value());
  settle();
  ASSERT_TRUE(a.leave_household().has_value());
  ASSERT_TRUE(a.set_txn_private(line, true).has_value());
  const auto elsewhere = shared / "elsewhere";
  fs::create_directories(elsewhere);
  const auto invite = a.start_household(elsewhere.string(), kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  App c = app_over(prepared_db());
  ASSERT_TRUE(c.join_household(elsewhere.string(), invite->code, kToday).has_value());
  ASSERT_TRUE(a.accept_household_partner(id_of(c)).has_value());
  for (int i = 0; i < 2; ++i) {
    pass(a);
    pass(c);
  }
  EXPECT_EQ(note_of(c, "Private"), "");
  EXPECT_EQ(line_of(c, "PHARMACY"), 0);
  EXPECT_EQ(c.db()
                .query_row("SELECT count(*) FROM txn WHERE tags <> ''", {},
                           [](const fin_db::Row& r) { return r.int64(0); })
                .value(),
            0);
}

// The computer a partner removed says so, writes nothing more into the folder and keeps its
// books; the partner sees no unknown device.
TEST_F(HouseholdRejoinTest, ARemovedComputerStopsWritingAndSaysWhy) {
  const auto account = test_support::add_account(a, "Joint");
  test_support::add_line(a, account, "2026-03-02", -1250, "SAFEWAY");
  settle();
  const auto b_id = id_of(b);
  const auto b_folder = fs::path(folder) / "devices" / b_id;
  ASSERT_TRUE(a.remove_household_partner(b_id).has_value());
  ASSERT_FALSE(fs::exists(b_folder));

  ASSERT_TRUE(b.set_note_tags(line_of(b, "SAFEWAY"), "after removal", "").has_value());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pass(b).problems, std::vector<std::string>{std::string(sync::kRemovedLine)});
    EXPECT_FALSE(fs::exists(b_folder));
    EXPECT_TRUE(pass(a).problems.empty());
  }
  const auto status = b.household_status().value();
  EXPECT_EQ(status.removed, std::string(sync::kRemovedLine));
  EXPECT_EQ(status.folder, folder);
  EXPECT_FALSE(a.household_status().value().removed.has_value());
  EXPECT_EQ(note_of(b, "SAFEWAY"), "after removal");
  const auto refused = b.remove_household_partner(id_of(a));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), sync::kRemovedLine);

  ASSERT_TRUE(b.leave_household().has_value());
  EXPECT_FALSE(b.household_status().value().folder.has_value());
  EXPECT_EQ(note_of(b, "SAFEWAY"), "after removal");
  EXPECT_FALSE(fs::exists(b_folder));
}

// A folder gone while the partner's files still open with the key here (its removal on its way
// through the drive, or a folder deleted by hand) is not a removal: nothing is written for a day,
// then the folder is written again.
TEST_F(HouseholdRejoinTest, AFolderGoneWithoutARemovalWaitsADayThenComesBack) {
  const auto account = test_support::add_account(a, "Joint");
  test_support::add_line(a, account, "2026-03-02", -1250, "SAFEWAY");
  settle();
  const auto b_folder = fs::path(folder) / "devices" / id_of(b);
  fs::remove_all(b_folder);
  ASSERT_TRUE(b.set_note_tags(line_of(b, "SAFEWAY"), "meanwhile", "").has_value());
  const auto waiting = pass(b).problems;
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(waiting[0].starts_with("This computer's folder is gone from the household folder."))
      << waiting[0];
  EXPECT_FALSE(fs::exists(b_folder));
  EXPECT_FALSE(b.household_status().value().removed.has_value());

  now += 86'400'000;
  const auto back = pass(b);
  EXPECT_EQ(back.sent, 1u);
  EXPECT_TRUE(fs::exists(b_folder));
  pass(a);
  EXPECT_EQ(note_of(a, "SAFEWAY"), "meanwhile");
}

// A line b deleted just before leaving (its delete not sent yet) and one it deleted while away
// go out as deleted when it comes back; one it deleted and put back meanwhile stays.
TEST_F(HouseholdRejoinTest, DeletesMadeBeforeLeavingOrWhileAwayGoOutWhenComingBack) {
  const auto account = test_support::add_account(a, "Joint");
  test_support::add_line(a, account, "2026-03-02", -1250, "SAFEWAY");
  test_support::add_line(a, account, "2026-03-03", -800, "SHELL");
  test_support::add_line(a, account, "2026-03-04", -300, "PARKING");
  settle();
  ASSERT_TRUE(b.delete_transactions({line_of(b, "SAFEWAY")}).has_value());
  ASSERT_TRUE(b.delete_transactions({line_of(b, "PARKING")}).has_value());
  const auto old_b = id_of(b);
  ASSERT_TRUE(b.leave_household().has_value());
  ASSERT_TRUE(b.delete_transactions({line_of(b, "SHELL")}).has_value());
  const auto trashed = b.recently_deleted();
  ASSERT_TRUE(trashed.has_value());
  for (const auto& line : *trashed) {
    if (line.payee == "PARKING") {
      ASSERT_TRUE(b.restore_transaction(line.id).has_value());
    }
  }

  const auto invite = a.new_household_invite(kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  join(b, invite->code);
  ASSERT_TRUE(a.remove_household_partner(old_b).has_value());
  settle();
  for (App* app : {&a, &b}) {
    EXPECT_EQ(line_of(*app, "SAFEWAY"), 0);
    EXPECT_EQ(line_of(*app, "SHELL"), 0);
    EXPECT_NE(line_of(*app, "PARKING"), 0);
  }
}

// b marks a line private; a notes it meanwhile (the note stays on a while the mark stands). b
// comes back to the household as a new computer and clears its mark: it sends every hidden field
// again, as it would have before leaving, also those whose real value looks like the placeholder
// (no note), so both end with b's real texts.
TEST_F(HouseholdRejoinTest, AMarkSetBeforeComingBackIsClearedWithEveryHiddenField) {
  const auto account = test_support::add_account(a, "Joint");
  test_support::add_line(a, account, "2026-03-03", -800, "SHELL");
  settle();
  ASSERT_TRUE(b.set_txn_private(line_of(b, "SHELL"), true).has_value());
  settle();
  ASSERT_TRUE(a.set_note_tags(line_of(a, "SHELL"), "a's while private", "").has_value());
  settle();
  ASSERT_EQ(note_of(b, "SHELL"), "");

  const auto old_b = id_of(b);
  ASSERT_TRUE(b.leave_household().has_value());
  const auto invite = a.new_household_invite(kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  join(b, invite->code);
  ASSERT_TRUE(a.remove_household_partner(old_b).has_value());
  settle();
  ASSERT_TRUE(b.set_txn_private(line_of(b, "SHELL"), false).has_value());
  settle();
  EXPECT_EQ(note_of(a, "SHELL"), "");
  EXPECT_EQ(note_of(b, "SHELL"), "");
}

// b's clock runs ten minutes ahead of a's. b files a line of a's as a marks it private, and
// again on its masked copy as a clears the mark: what b sent (the placeholder, under its later
// stamp) outweighs the category a's clearing sends again. b comes back to the household as a
// new computer before the clearing reaches it: what it wrote under its earlier id is its own all
// the same, and once the line is seen whole its category goes out, so both show it alike.
TEST_F(HouseholdRejoinTest, WhatWasWrittenUnderThePartnersMarkBeforeComingBackFollowsItsClearing) {
  const auto account = test_support::add_account(a, "Joint");
  test_support::add_line(a, account, "2026-03-03", -800, "SHELL");
  test_support::add_category(b, "Dining");
  test_support::add_category(b, "Groceries");
  settle();
  const auto pass_behind = [&](App& app) {
    const auto report = app.household_sync_now(now - 10 * kMinute);
    ASSERT_TRUE(report.has_value() && *report) << (report ? "" : report.error());
  };
  now += 10 * kMinute;
  const auto copy = line_of(b, "SHELL");
  ASSERT_TRUE(b.set_category(copy, "Groceries", false).has_value());
  pass(b);
  ASSERT_TRUE(a.set_txn_private(line_of(a, "SHELL"), true).has_value());
  pass_behind(a);
  pass(b);
  ASSERT_EQ(line_of(b, "SHELL"), 0);  // masked there
  ASSERT_TRUE(b.set_category(copy, "Dining", false).has_value());
  pass(b);
  ASSERT_TRUE(a.set_txn_private(line_of(a, "SHELL"), false).has_value());
  pass_behind(a);
  const auto old_b = id_of(b);
  ASSERT_TRUE(b.leave_household().has_value());
  const auto invite = a.new_household_invite(kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  join(b, invite->code);
  ASSERT_TRUE(a.remove_household_partner(old_b).has_value());
  settle();
  const auto category_of = [](App& app) {
    return app.db()
        .query_row(
            "SELECT coalesce(c.name, '') FROM txn t LEFT JOIN category c ON c.id = t.category_id "
            "WHERE t.payee = 'SHELL' AND t.private = 0",
            {}, [](const fin_db::Row& r) { return r.text(0); })
        .value_or("(none)");
  };
  EXPECT_EQ(category_of(b), "Dining");
  EXPECT_EQ(category_of(a), category_of(b));
}

// b's smart rule limited to a's account names no account on b while a keeps the account private
// (a keeps the rule's text, found only in a line private there, to itself). Both move to another
// household together; shared again, the account is the one the rule names on both: what b made
// of the rule while the account was away is no edit of its own that replaces the rule a holds.
TEST_F(HouseholdRejoinTest, MovingTogetherKeepsTheAccountsARuleNames) {
  const auto joint = test_support::add_account(a, "Joint");
  const auto trips = test_support::add_account(a, "Trips");
  test_support::add_line(a, trips, "2026-03-02", -1250, "TRAIN");
  const auto rail = test_support::add_line(a, joint, "2026-03-03", -900, "RAIL PASS");
  ASSERT_TRUE(a.set_txn_private(rail, true).has_value());
  settle();
  const auto trips_on_b = b.db()
                              .query_row("SELECT id FROM account WHERE name = 'Trips'", {},
                                         [](const fin_db::Row& r) { return r.int64(0); })
                              .value_or(0);
  fin_ledger::SmartRule rule;
  rule.when.merchant = fin_ledger::MerchantCondition{fin_ledger::TextMatch::contains, "rail"};
  rule.when.accounts = {trips_on_b};
  rule.then.category = "Travel";
  ASSERT_TRUE(b.save_smart_rule(rule).has_value());
  settle();
  const auto named_on = [](App& app) {
    std::vector<std::string> names;
    const auto rules = app.smart_rules();
    if (!rules) return std::vector<std::string>{rules.error()};
    for (const auto& held : *rules) {
      for (const auto account : held.when.accounts) {
        names.push_back(app.db()
                            .query_row("SELECT name FROM account WHERE id = ?1", {account},
                                       [](const fin_db::Row& r) { return r.text(0); })
                            .value_or("(none)"));
      }
    }
    return names;
  };
  ASSERT_EQ(named_on(b), std::vector<std::string>{"Trips"});
  ASSERT_TRUE(a.set_account_visibility(trips, "private").has_value());
  settle();
  ASSERT_EQ(named_on(b), std::vector<std::string>{"(none)"});

  ASSERT_TRUE(a.leave_household().has_value());
  ASSERT_TRUE(b.leave_household().has_value());
  const auto elsewhere = shared / "elsewhere";
  fs::create_directories(elsewhere);
  const auto invite = a.start_household(elsewhere.string(), kToday);
  ASSERT_TRUE(invite.has_value()) << invite.error();
  ASSERT_TRUE(b.join_household(elsewhere.string(), invite->code, kToday).has_value());
  ASSERT_TRUE(a.accept_household_partner(id_of(b)).has_value());
  settle();
  ASSERT_TRUE(a.set_account_visibility(trips, "shared").has_value());
  settle();
  EXPECT_EQ(named_on(a), std::vector<std::string>{"Trips"});
  EXPECT_EQ(named_on(b), std::vector<std::string>{"Trips"});
}

}  // namespace
}  // namespace fin_app
