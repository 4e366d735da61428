// What the follow-up steps have yet to go over: each step reads the notes of its bit and takes
// its bit out of the ones it went over, leaving other steps' bits and later notes alone.

#include "fin_db/follow_up.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fin_db::follow_up
