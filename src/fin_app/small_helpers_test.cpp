// The small helpers other features call: pruning decided proposals, the budget grid's category
// filter and reading a partner's clock stamp.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/budgets/budget_plan.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/sync/sync_clock.h"
#include "fin_db/settings.h"
#include "fin_db/test_support.h"

namespace fin_app {
namespace {

using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;

// `decided` decided proposals "d0".. (newest first, as the store lists them), each stored, with
// a pending one stored and listed between every ten.
std::vector<Proposal> store_proposals(const fin_db::DbConnection& db, int decided) {
  std::vector<Proposal> listed;
  for (int i = 0; i < decided; ++i) {
    // For 53 decided ones this adds p0, p10 and so on to p50, 59 proposals in all. If pending ones
    // counted towards the fifty kept, more decided ones than expected would be deleted.
    if (i % 10 == 0) listed.push_back({.id = "p" + std::to_string(i), .status = ProposalStatus::pending});
    // The three decided statuses take turns, so the ones past the fiftieth cover them all: d50
    // failed, d51 approved, d52 declined.
    const auto status = i % 3 == 0   ? ProposalStatus::approved
                        : i % 3 == 1 ? ProposalStatus::declined
                                     : ProposalStatus::failed;
    listed.push_back({.id = "d" + std::to_string(i), .status = status});
  }
  for (const Proposal& p : listed) {
    EXPECT_TRUE(fin_db::settings::set(db, "mcp_proposal:" + p.id, "{}").has_value());
  }
  return listed;
}

std::vector<std::string> stored_ids(const fin_db::DbConnection& db) {
  std::vector<std::string> ids;
  const auto stored = fin_db::settings::list_prefix(db, "mcp_proposal:").value();
  for (const auto& [key, value] : stored) {
    // Drops the prefix, so that the ids compare directly with Proposal::id.
    ids.push_back(key.substr(std::string_view("mcp_proposal:").size()));
  }
  return ids;
}

TEST(ProposalPruning, KeepsTheFirstFiftyDecided) {
  struct Case {
    int decided;
    std::set<std::string> deleted;
  };
  // At the limit nothing goes; beyond it the ones at the end of the list, which are the oldest,
  // go.
  const Case cases[] = {{50, {}}, {51, {"d50"}}, {53, {"d50", "d51", "d52"}}};
  for (const Case& c : cases) {
    const fin_db::DbConnection db = fin_db::test_support::memory_db();
    const auto listed = store_proposals(db, c.decided);
    ASSERT_TRUE(mcp_suggest::prune_decided_proposals(db, listed).has_value());
    std::set<std::string> gone;
    const auto left = stored_ids(db);
    // Looks at pending proposals too, so one deleted by mistake would show up as a "p" id in
    // `gone`.
    for (const Proposal& p : listed) {
      if (std::ranges::find(left, p.id) == left.end()) gone.insert(p.id);
    }
    EXPECT_EQ(gone, c.deleted) << c.decided;
  }

  // Pending ones are never taken, however many there are.
  std::vector<Proposal> pending(60, Proposal{.id = "x", .status = ProposalStatus::pending});
  EXPECT_TRUE(mcp_suggest::decided_proposals(pending).empty());
}

TEST(ProposalPruning, StopsAtTheFirstFailingDelete) {
  const fin_db::DbConnection db = fin_db::test_support::memory_db();
  const auto listed = store_proposals(db, 53);
  // The trigger makes the delete of d51 alone fail, with "kept" as its error text; d50 comes
  // before it in the list and d52 after it.
  ASSERT_TRUE(db.execute_batch("CREATE TRIGGER kept BEFORE DELETE ON setting WHEN OLD.key = "
                               "'mcp_proposal:d51' BEGIN SELECT RAISE(ABORT, 'kept'); END;")
                  .has_value());
  const auto pruned = mcp_suggest::prune_decided_proposals(db, listed);
  ASSERT_FALSE(pruned.has_value());
  EXPECT_EQ(pruned.error(), "database error: kept");
  const auto left = stored_ids(db);
  EXPECT_EQ(std::ranges::count(left, "d50"), 0);  // done before the failure, and kept done
  EXPECT_EQ(std::ranges::count(left, "d51"), 1);
  // d52 is still there because pruning ended at d51 instead of going on to the next.
  EXPECT_EQ(std::ranges::count(left, "d52"), 1);
}

TEST(BudgetGridFilter, ShownElsewhereUnlessKept) {
  const std::set<std::string> income = {"Salary", "Refunds"};
  const std::set<std::string> budgeted = {"Refunds", "Food"};
  EXPECT_TRUE(budget_grid_category_filter(income, budgeted, "Food"));
  EXPECT_TRUE(budget_grid_category_filter(income, budgeted, "Rent"));
  // "Refunds" is income but also budgeted, which keeps it in the grid; "Salary" is income only and
  // is left out. "Rent" is in neither set and stays.
  EXPECT_TRUE(budget_grid_category_filter(income, budgeted, "Refunds"));
  EXPECT_FALSE(budget_grid_category_filter(income, budgeted, "Salary"));
}

TEST(FirstReadableClock, PassesOverWhatDoesNotRead) {
  using Stored = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(first_readable_clock({}), std::nullopt);
  // "a" has no value, "b" has text after the object, "c" a negative n and "d" no n at all. "e" is
  // the first that reads: the order of its keys and the white space after it do not matter. "f"
  // reads as well and has the later ms, but comes after it, so the first one wins and not the
  // latest.
  EXPECT_EQ(first_readable_clock(Stored{{"a", std::nullopt},
                                        {"b", R"({"ms":5,"n":1,"dev":"x"} tail)"},
                                        {"c", R"({"ms":5,"n":-1,"dev":"x"})"},
                                        {"d", R"({"ms":5,"dev":"x"})"},
                                        {"e", "{\"dev\":\"pc\",\"n\":2,\"ms\":7}\n "},
                                        {"f", R"({"ms":9,"n":0,"dev":"y"})"}}),
            (Hlc{7, 2, "pc"}));
}

}  // namespace
}  // namespace fin_app
