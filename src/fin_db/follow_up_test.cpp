// What the follow-up steps have yet to go over: each step reads the notes of its bit and takes
// its bit out of the ones it went over, leaving other steps' bits and later notes alone.

#include "fin_db/follow_up.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_db/connection.h"
#include "fin_db/test_support.h"

namespace fin_db::follow_up {
namespace {

using test_support::dump;
using test_support::ok;

TEST(FollowUpDue, EachStepTakesOutOnlyWhatItWentOver) {
  const DbConnection db = test_support::memory_db();
  ok(
      db.execute_batch("INSERT INTO follow_up_due(account_id, first_day, last_day, steps) VALUES "
                       "(1, '2026-01-01', '2026-01-01', 7), (NULL, '2026-02-01', '2026-02-28', 1),"
                       "(2, '2026-03-05', '2026-03-05', 4);"));

  const Due sides = ok(due(db, Step::SideRules));
  ASSERT_EQ(sides.spans.size(), 2u);
  EXPECT_EQ(sides.spans[0].account, 1);
  EXPECT_EQ(sides.spans[1].account, std::nullopt);
  EXPECT_EQ(sides.spans[1].first, "2026-02-01");
  EXPECT_EQ(sides.spans[1].last, "2026-02-28");
  EXPECT_EQ(sides.through, 2);
  EXPECT_EQ(ok(due(db, Step::Refunds)).spans.size(), 2u);
  EXPECT_EQ(ok(due_through(db, Step::SideRules)), 2);
  EXPECT_EQ(ok(due_through(db, Step::Refunds)), 3);

  // Notes written after the step read its own are kept for its next run, but for its bit in
  // those of the lines it wrote itself.
  ok(
      db.execute_batch("INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps) "
                       "VALUES (8, 3, '2026-03-09', '2026-03-09', 1), "
                       "(9, 3, '2026-03-09', '2026-03-09', 5);"));
  ok(clear_due(db, Step::SideRules, sides.through, {9}));
  EXPECT_EQ(dump(db, "SELECT id, steps FROM follow_up_due ORDER BY id"),
            (std::vector<std::string>{"1|6", "3|4", "4|1", "5|4"}));
  ok(clear_due(db, Step::SplitRules, ok(due(db, Step::SplitRules)).through, {}));
  ok(clear_due(db, Step::Refunds, ok(due(db, Step::Refunds)).through, {}));
  EXPECT_EQ(dump(db, "SELECT id, steps FROM follow_up_due ORDER BY id"),
            (std::vector<std::string>{"4|1"}));
  EXPECT_EQ(ok(due(db, Step::Refunds)).through, 0);
  EXPECT_EQ(ok(due_through(db, Step::Refunds)), 0);
  ok(clear_due(db, Step::Refunds, 0, {}));

  EXPECT_EQ(ok(seen(db, Step::Refunds)), std::nullopt);
  ok(set_seen(db, Step::Refunds, Seen{"[\"2026-01\"]", "[\"income\"]"}));
  ok(set_seen(db, Step::Refunds, Seen{"[]", "[\"income\"]"}));
  EXPECT_EQ(ok(seen(db, Step::Refunds)), (Seen{"[]", "[\"income\"]"}));
  EXPECT_EQ(ok(seen(db, Step::SideRules)), std::nullopt);
  ok(set_seen(db, Step::Refunds, std::nullopt));
  EXPECT_EQ(ok(seen(db, Step::Refunds)), std::nullopt);
}

// The steps' clearings kept and done together leave the notes as each step's own clear_due,
// done as it finished, leaves them: also with the notes the steps' writes make meanwhile, of
// lines they wrote (which lose the step's bit) and of others (which keep it).
TEST(FollowUpDue, ClearingsDoneTogetherLeaveWhatEachDoneAtOnceLeaves) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const DbConnection at_once = test_support::memory_db();
    const DbConnection together = test_support::memory_db();
    const auto add_notes = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const int line = pick(8);
        const std::string sql = fmt::format(
            "INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps) VALUES "
            "({}, 1, '2026-01-01', '2026-01-01', {})",
            line == 0 ? "NULL" : std::to_string(line), 1 + pick(15));
        ok(at_once.execute_batch(sql));
        ok(together.execute_batch(sql));
      }
    };
    add_notes(5 + pick(20));
    std::vector<Step> steps = {Step::Transfers, Step::SideRules, Step::SplitRules, Step::Refunds};
    std::shuffle(steps.begin(), steps.end(), rng);
    std::vector<Clearing> kept;
    for (const Step step : steps) {
      const std::int64_t through = ok(due_through(at_once, step));
      ASSERT_EQ(ok(due_through(together, step)), through);
      add_notes(pick(6));  // the step's own writes
      std::unordered_set<std::int64_t> written;
      for (int line = 1; line < 8; ++line) {
        if (pick(3) == 0) written.insert(line);
      }
      ok(clear_due(at_once, step, through, written));
      kept.push_back({step, through, ok(last_note(together)), written});
    }
    ok(clear_due_together(together, kept));
    const std::string notes = "SELECT id, txn_id, steps FROM follow_up_due ORDER BY id";
    EXPECT_EQ(dump(together, notes), dump(at_once, notes));
  }
}

// A step of the transfer pairing's bit among the others: each set of steps holding it is read.
// A write that knows some steps go over nothing it changed takes those steps out of the notes
// of its own lines, and of no others.
TEST(FollowUpDue, AWriteTakesStepsOutOfItsOwnNotesOnly) {
  const DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps) VALUES "
      "(1, 1, '2026-01-01', '2026-01-01', 15), (2, 1, '2026-01-02', '2026-01-02', 8),"
      "(NULL, 1, '1900-01-01', '2999-12-31', 8), (3, 1, '2026-01-03', '2026-01-03', 7);"));
  EXPECT_EQ(ok(due(db, Step::Transfers)).spans.size(), 3u);
  EXPECT_EQ(ok(due_through(db, Step::Transfers)), 3);

  const std::int64_t before = ok(last_note(db));
  EXPECT_EQ(before, 4);
  ok(db.execute_batch(
      "INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps) VALUES "
      "(1, 1, '2026-01-01', '2026-01-01', 6), (2, 1, '2026-01-02', '2026-01-02', 6),"
      "(4, 1, '2026-01-04', '2026-01-04', 6);"));
  ok(take_out_of_own_notes(db, before, {{1, 6}, {2, 2}, {3, 6}}));
  EXPECT_EQ(dump(db, "SELECT id, txn_id, steps FROM follow_up_due ORDER BY id"),
            (std::vector<std::string>{"1|1|15", "2|2|8", "3|~|8", "4|3|7", "6|2|4", "7|4|6"}));
  ok(clear_due(db, Step::Transfers, 3, {}));
  EXPECT_EQ(dump(db, "SELECT id, steps FROM follow_up_due ORDER BY id"),
            (std::vector<std::string>{"1|7", "4|7", "6|4", "7|6"}));
}

// A partner's batch takes the side rules' and remembered splits' bits out of the notes it made,
// of lines and of whole accounts, and leaves the earlier notes and the other steps' bits.
TEST(FollowUpDue, StepsComeOutOfTheNotesAfterAPointOnly) {
  const DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO follow_up_due(txn_id, account_id, first_day, last_day, steps) VALUES "
      "(1, 1, '2026-01-01', '2026-01-01', 15), (2, 1, '2026-01-02', '2026-01-02', 7),"
      "(NULL, 1, '1900-01-01', '2999-12-31', 1), (3, 1, '2026-01-03', '2026-01-03', 2),"
      "(4, 1, '2026-01-04', '2026-01-04', 8);"));
  ok(take_steps_out_after(db, 1, 3));
  EXPECT_EQ(dump(db, "SELECT id, txn_id, steps FROM follow_up_due ORDER BY id"),
            (std::vector<std::string>{"1|1|15", "2|2|4", "5|4|8"}));
}

// A line that comes into what every computer sees whole, or leaves it, may pair or net anew: a
// change of its private mark is noted for the refund check (and pairing, when it is unfiled),
// a change of its account's sharing notes all the account's lines for both. Both are read as
// shared or not.
TEST(FollowUpDue, ALineOrAccountWhoseSharingChangesIsNoted) {
  const DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO account(id, name, kind) VALUES (1, 'Main', 'checking'), (2, 'Own', 'savings');"
      "INSERT INTO category(id, name, kind) VALUES (1, 'Food', 'expense');"
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
      "payee, category_id) VALUES (1, 1, '2026-01-05', 'w', 'm', 'q', 'y', -500, 'Cafe', NULL),"
      "(2, 1, '2026-01-06', 'w', 'm', 'q', 'y', -700, 'Diner', 1),"
      "(3, 2, '2026-01-07', 'w', 'm', 'q', 'y', 700, 'In', NULL);"
      "DELETE FROM follow_up_due;"
      "UPDATE txn SET private = 1 WHERE id IN (1, 2); UPDATE txn SET private = 1 WHERE id = 1;"
      "UPDATE account SET visibility = 'private' WHERE id = 2;"
      "UPDATE account SET visibility = 'private' WHERE id = 2;"));
  EXPECT_EQ(dump(db,
                 "SELECT txn_id, account_id, first_day, last_day, steps FROM follow_up_due "
                 "ORDER BY id"),
            (std::vector<std::string>{"1|1|2026-01-05|2026-01-05|12", "2|1|2026-01-06|2026-01-06|4",
                                      "~|2|1900-01-01|2999-12-31|12"}));
  const auto day = [](int d) {
    return fin_core::Day{std::chrono::year{2026}, std::chrono::January,
                         std::chrono::day{static_cast<unsigned>(d)}};
  };
  ok(db.execute("UPDATE txn SET private = 0 WHERE id = 2"));
  std::vector<std::string> read;
  for (const PairingLine& line : ok(pairing_lines(db, day(1), day(31)))) {
    read.push_back(fmt::format("{} {}", line.id, line.shared ? "shared" : "kept"));
  }
  EXPECT_EQ(read, (std::vector<std::string>{"1 kept", "2 shared", "3 kept"}));
  std::vector<std::string> unfiled;
  for (const PairingLine& line : ok(unfiled_lines(db, day(1), day(31), {}))) {
    unfiled.push_back(fmt::format("{} {}", line.id, line.shared ? "shared" : "kept"));
  }
  EXPECT_EQ(unfiled, (std::vector<std::string>{"1 kept", "3 kept"}));
  std::vector<std::string> checked;
  ok(each_refund_check_line(db, day(1), day(31), std::nullopt, [&](const RefundCheckLine& line) {
    checked.push_back(fmt::format("{} {}", line.id, line.shared ? "shared" : "kept"));
    return true;
  }));
  EXPECT_EQ(checked, read);
}

// What pairing and the refund check read of each line: whether pairing may file it, whether it
// is a purchase or a refund to the check; the unfiled lines alone, with the payees asked; by
// account, the refunds and purchases between two days in store order.
TEST(FollowUpDue, PairingLinesTellUnfiledLinesPurchasesAndRefunds) {
  const DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO account(id, name, kind) VALUES (1, 'Main', 'checking'), (2, 'Card', 'credit');"
      "INSERT INTO category(id, name, kind) VALUES (1, 'Transfer', 'transfer'), "
      "(2, 'Food', 'expense');"
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
      "payee, category_id, refund, netted) VALUES "
      "(1, 1, '2026-01-05', 'w', 'm', 'q', 'y', 500, 'Cafe', NULL, 1, 0),"
      "(2, 1, '2026-01-04', 'w', 'm', 'q', 'y', 700, 'Diner', 2, 1, 0),"
      "(3, 1, '2026-01-06', 'w', 'm', 'q', 'y', -900, 'Cafe', NULL, 0, 0),"
      "(4, 1, '2026-01-06', 'w', 'm', 'q', 'y', 300, 'Cafe', NULL, 1, 1),"
      "(5, 2, '2026-01-05', 'w', 'm', 'q', 'y', -100, 'Cafe', 2, 0, 0),"
      "(6, 1, '2026-01-07', 'w', 'm', 'q', 'y', -200, 'Bank', 1, 0, 0),"
      "(7, 1, '2026-01-08', 'w', 'm', 'q', 'y', -200, 'Cafe', NULL, 0, 1),"
      "(8, 1, '2026-02-01', 'w', 'm', 'q', 'y', 200, 'Cafe', NULL, 1, 0);"));
  const auto day = [](int d) {
    return fin_core::Day{std::chrono::year{2026}, std::chrono::January,
                         std::chrono::day{static_cast<unsigned>(d)}};
  };
  const auto flags = [&] {
    std::vector<std::string> read;
    for (const PairingLine& line : ok(pairing_lines(db, day(4), day(31)))) {
      read.push_back(fmt::format("{} {}{}{}", line.id, line.unfiled ? "u" : "-",
                                 line.purchase ? "p" : "-", line.refund ? "r" : "-"));
    }
    return read;
  };
  EXPECT_EQ(flags(), (std::vector<std::string>{"2 --r", "1 --r", "5 -p-", "3 up-", "4 ---",
                                               "6 ---", "7 ---"}));
  const auto ids = [](const std::vector<PairingLine>& lines) {
    std::vector<std::int64_t> found;
    for (const auto& line : lines) found.push_back(line.id);
    return found;
  };
  const auto unfiled = ok(unfiled_lines(db, day(4), day(31), {2}));
  EXPECT_EQ(ids(unfiled), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(unfiled.front().payee, "");  // read only in the accounts asked
  EXPECT_EQ(ok(unfiled_lines(db, day(4), day(31), {1})).front().payee, "Cafe");
  EXPECT_EQ(ok(payees(db, {5, 99, 3})),
            (std::vector<std::pair<std::int64_t, std::string>>{{5, "Cafe"}, {3, "Cafe"}}));
  EXPECT_EQ(ids(ok(refund_lines(db, 1, day(4), day(31)))), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(ids(ok(purchase_lines(db, 1, day(4), day(31)))), (std::vector<std::int64_t>{3}));
  // Without a category of that name nothing is filed under "Transfer": money out that is
  // neither netted nor a refund is a purchase, filed or not.
  ok(db.execute("UPDATE category SET name = 'Moves' WHERE id = 1"));
  EXPECT_EQ(flags(), (std::vector<std::string>{"2 --r", "1 --r", "5 -p-", "3 up-", "4 ---",
                                               "6 -p-", "7 ---"}));
  EXPECT_EQ(ids(ok(purchase_lines(db, 1, day(4), day(31)))), (std::vector<std::int64_t>{3, 6}));
}

}  // namespace
}  // namespace fin_db::follow_up

namespace fin_db::follow_up {
namespace {

// A step's notes come in the order they were made, whether they are few among many of other
// steps' or many themselves, and whatever other steps' bits they hold beside its own.
TEST(FollowUpDue, NotesComeInTheirOrderFewOrMany) {
  const DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO follow_up_due(account_id, first_day, last_day, steps) VALUES "
      "(1, '2026-01-01', '2026-01-01', 12), (2, '2026-01-02', '2026-01-02', 8),"
      "(3, '2026-01-03', '2026-01-03', 9), (4, '2026-01-04', '2026-01-04', 15);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
      "INSERT INTO follow_up_due(account_id, first_day, last_day, steps) "
      "SELECT 5, '2026-02-01', '2026-02-01', CASE WHEN i % 3 = 0 THEN 7 ELSE 3 END FROM n;"
      "INSERT INTO follow_up_due(account_id, first_day, last_day, steps) VALUES "
      "(6, '2026-03-01', '2026-03-01', 10);"));
  const auto walked = [&](Step step) {
    std::vector<std::int64_t> ids;
    ok(each_due_span(db, step, [&](const DueSpan& span) {
      ids.push_back(span.id);
      return true;
    }));
    return ids;
  };
  EXPECT_EQ(walked(Step::Transfers), (std::vector<std::int64_t>{1, 2, 3, 4, 60005}));
  const std::vector<std::int64_t> sides = walked(Step::SideRules);
  ASSERT_EQ(sides.size(), 60002u);
  EXPECT_EQ(sides.front(), 3);
  EXPECT_TRUE(std::ranges::is_sorted(sides));
  EXPECT_EQ(ok(due(db, Step::Refunds)).spans.size(), 20002u);
  EXPECT_EQ(ok(due(db, Step::Refunds)).through, 60004);
}

// The refund check reads what ledger::listed_txns reads of each line, one at a time, and the
// notes walked one at a time are those due() gives, in its order.
TEST(FollowUpDue, TheStreamedReadsGiveWhatTheWholeReadsGive) {
  const DbConnection db = test_support::memory_db();
  ok(db.execute_batch(
      "INSERT INTO account(id, name, kind) VALUES (1, 'Main', 'checking'), (2, 'Card', 'credit');"
      "INSERT INTO category(id, name, kind) VALUES (2, 'Food', 'expense');"
      "INSERT INTO txn(id, account_id, day, week_key, month_key, quarter_key, year_key, cents, "
      "payee, category_id, refund, netted, side, side_by) VALUES "
      "(1, 1, '2026-01-05', 'w', 'm', 'q', 'y', 500, 'Cafe #12', NULL, 1, 0, NULL, NULL),"
      "(2, 2, '2026-01-04', 'w', 'm', 'q', 'y', -700, 'Diner', 2, 0, 1, 'business', 'refund'),"
      "(3, 1, '2026-01-06', 'w', 'm', 'q', 'y', -900, 'Cafe #12', NULL, 0, 0, 'personal', NULL),"
      "(4, 1, '2026-03-01', 'w', 'm', 'q', 'y', 300, 'Later', 2, 0, 0, NULL, NULL);"));
  const auto day = [](unsigned m, unsigned d) {
    return fin_core::Day{std::chrono::year{2026}, std::chrono::month{m}, std::chrono::day{d}};
  };
  const auto streamed = [&](std::optional<std::int64_t> account, std::size_t stop_after) {
    std::vector<std::string> read;
    ok(each_refund_check_line(db, day(1, 1), day(2, 28), account, [&](const RefundCheckLine& line) {
      read.push_back(fmt::format(
          "{} {} {} {} {} {} {}{} {}{}", line.id, line.account_id, fin_core::format_day(line.day),
          line.cents, line.payee, line.category.value_or("-"), line.netted ? "n" : "-",
          line.refund ? "r" : "-", line.side ? line.side->text() : "-", line.side_by ? "+" : ""));
      return read.size() < stop_after;
    }));
    return read;
  };
  const std::vector<std::string> every = {"2 2 2026-01-04 -700 Diner Food n- business+",
                                          "1 1 2026-01-05 500 Cafe #12 - -r -",
                                          "3 1 2026-01-06 -900 Cafe #12 - -- personal"};
  EXPECT_EQ(streamed(std::nullopt, 10), every);
  EXPECT_EQ(streamed(1, 10), (std::vector<std::string>{every[1], every[2]}));
  EXPECT_EQ(streamed(std::nullopt, 1), (std::vector<std::string>{every[0]}));
  std::vector<std::int64_t> by_rows;
  ok(each_refund_check_line(
      db, day(1, 1), day(2, 28), std::nullopt,
      [&](const RefundCheckLine& line) {
        by_rows.push_back(line.id);
        return true;
      },
      LineOrder::Rows));
  EXPECT_EQ(by_rows, (std::vector<std::int64_t>{1, 2, 3}));

  const auto whole = ok(due(db, Step::Refunds));
  ASSERT_GE(whole.spans.size(), 4u);  // each line noted itself
  std::vector<std::string> walked;
  ok(each_due_span(db, Step::Refunds, [&](const DueSpan& span) {
    walked.push_back(fmt::format("{} {} {}", span.account.value_or(-1), span.first, span.last));
    return true;
  }));
  std::vector<std::string> listed;
  for (const DueSpan& span : whole.spans) {
    listed.push_back(fmt::format("{} {} {}", span.account.value_or(-1), span.first, span.last));
  }
  EXPECT_EQ(walked, listed);
}

}  // namespace
}  // namespace fin_db::follow_up
