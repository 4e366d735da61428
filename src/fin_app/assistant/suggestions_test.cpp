/*
 * Takes assistant proposals through their life against a SQLite settings store. Filing checks a
 * change, gives it a summary and stores it as JSON under "mcp_proposal:" plus its id; approving or
 * declining then decides it once and writes the outcome back under the same key. Most tests act
 * through App and then read the stored value or the line's history directly, so what App returns
 * is held against what was written. The rest cover the strict JSON reader, ids whose text order is
 * their age order, the capped tool-call log under "mcp_log", and the "mcp_enabled" and
 * "mcp_suggest" switches.
 */
#include "fin_app/assistant/suggestions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/assistant/mcp_suggest_json.h"
#include "fin_app/books/history.h"
#include "fin_app/books/month_close.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/household/household.h"
#include "fin_app/household/setting_diff.h"
#include "fin_app/plan/goals.h"
#include "fin_core/test_folder.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/migrations.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;
using mcp_suggest::ProposedChange;
using test_support::AppTest;
using K = mcp_suggest::ProposedChangeKinds;

// The setting comes back nested: the outer level says whether the read worked, the inner one
// whether there is a text. Only a failed read fails the test; a missing key is a plain nullopt, so
// callers can assert on absence themselves.
std::optional<std::string> stored(const App& app, std::string_view key) {
  auto text = fin_db::settings::get(app.db(), key);
  EXPECT_TRUE(text.has_value());
  return text.value_or(std::nullopt);
}

// Reads past App, so a test sees what was really written. A missing key gives nullopt quietly,
// while a text that can't be read also fails the test with the reader's message. Comparing the
// result with a Proposal fails in both cases.
std::optional<Proposal> stored_proposal(const App& app, std::string_view id) {
  const auto text = stored(app, "mcp_proposal:" + std::string(id));
  if (!text) return std::nullopt;
  auto read = Proposal::read_json(*text);
  // The streamed part of a gtest check runs only when the check fails, so error() is never called
  // here on a result that holds a value. The other checks in these tests that stream error() rely
  // on the same thing.
  EXPECT_TRUE(read.has_value()) << read.error();
  return read.has_value() ? std::optional(*read) : std::nullopt;
}

// The line's recorded changes after its adding, newest first.
std::vector<fin_db::history::TxnHistoryRow> changes_of(const App& app, std::int64_t id) {
  auto rows = fin_db::history::entries_for_txn(app.db(), id);
  EXPECT_TRUE(rows.has_value());
  auto kept = rows.value_or(std::vector<fin_db::history::TxnHistoryRow>{});
  // A line's adding is a history row of its own. Dropping it lets a test say "one row" and mean
  // that one change was applied.
  std::erase_if(kept, [](const auto& row) { return row.field == "added"; });
  return kept;
}

// Starts each test with an account, a line of -$100.00 under no category, a line of -$25.00 under
// Food, and the categories Home and Gifts. Amounts are in cents. The expected summaries spell out
// these payees, dates and amounts, and the splits must add up to them, so a change in SetUp has to
// be carried into the tables below.
class SuggestionsTest : public AppTest {
 protected:
  void SetUp() override {
    account = add_account("Checking");
    txn = add_line(account, "2026-03-02", -10000, "ACME STORE #12");
    food = add_line(account, "2026-03-03", -2500, "Corner Cafe", "Food");
    add_category("Home");
    add_category("Gifts");
  }

  // Files a change that is expected to be accepted. A refusal fails the test but still returns an
  // empty Proposal, so the test runs on with an empty id and later checks may fail as a result. A
  // batch matters beyond the stored text: it decides which author the approved change is recorded
  // under.
  Proposal add(ProposedChange change, std::optional<std::string> batch = std::nullopt) {
    auto added = app.add_suggestion(std::move(change), "  because  ", std::move(batch));
    EXPECT_TRUE(added.has_value()) << added.error();
    return added.value_or(Proposal{});
  }

  std::vector<fin_db::history::TxnHistoryRow> history(std::int64_t id) {
    return changes_of(app, id);
  }

  // Row ids, zero until SetUp has run. Test bodies run after it, so their case tables can use them
  // directly.
  std::int64_t account = 0;
  std::int64_t txn = 0;
  std::int64_t food = 0;
};

// Filing applies nothing to the books, and the cases depend on that since they share one store.
// The first category case proposes Home for the line, yet the later long category case still reads
// "now no category".
TEST_F(SuggestionsTest, EachKindIsCheckedAndSummarised) {
  // Ten characters over the 60 that a category keeps, so the summary must show the cut text.
  const std::string seventy(70, 'c');
  // Builds a goal with no id and no links. The padded name and date in the accepted case show that
  // both are trimmed before they are checked and summarised.
  const auto goal = [](std::string name, std::int64_t target, std::int64_t saved, std::string by) {
    return K::Goal{.goal = Goal{.id = "",
                                .name = std::move(name),
                                .target_cents = target,
                                .saved_cents = saved,
                                .by_date = std::move(by),
                                .links = {}}};
  };
  struct Case {
    std::string name;
    ProposedChange change;
    std::string want;  // the summary, or the refusal
    // Tells how to read the wanted text, so only the refused cases set it.
    bool refused = false;
  };
  // Limits are tested on both sides: 10,000,000,000 cents, $100,000,000.00, is accepted and one
  // cent more is refused. "total" is matched without regard to case or outer spaces, and its
  // removal is shown as "*". Split parts carry the line's sign: -6000 and -4000 make -10000, while
  // -5999 and -4000 make -9999 and are refused. The overflowing split adds INT64_MIN twice, which
  // no int64 can hold, and must get the ordinary refusal.
  const std::vector<Case> cases = {
      {"overall budget", K::Budget{.category = " TOTAL ", .monthly_cents = 50000},
       "Overall monthly budget of $500.00"},
      {"no budget", K::Budget{.category = "total", .monthly_cents = 0},
       "Remove the monthly budget for *"},
      {"largest budget", K::Budget{.category = "Food", .monthly_cents = 10'000'000'000},
       "Monthly budget of $100,000,000.00 for Food"},
      {"budget above the largest", K::Budget{.category = "Food", .monthly_cents = 10'000'000'001},
       "Give a category and a monthly amount from 0 up.", true},
      {"negative budget", K::Budget{.category = "Food", .monthly_cents = -1},
       "Give a category and a monthly amount from 0 up.", true},
      {"blank budget category", K::Budget{.category = "  ", .monthly_cents = 1},
       "Give a category and a monthly amount from 0 up.", true},
      {"category with remember", K::Category{.txn_id = txn, .category = " Home ", .remember = true},
       "File ACME STORE #12 -$100.00 on 2026-03-02 under Home (now no category), and file this "
       "merchant that way from now on"},
      {"category of a filed line", K::Category{.txn_id = food, .category = "Gifts"},
       "File Corner Cafe -$25.00 on 2026-03-03 under Gifts (now Food)"},
      {"long category", K::Category{.txn_id = txn, .category = seventy},
       "File ACME STORE #12 -$100.00 on 2026-03-02 under " + std::string(60, 'c') +
           " (now no category)"},
      {"blank category", K::Category{.txn_id = txn, .category = " "}, "Give a category.", true},
      {"no such line", K::Category{.txn_id = 999, .category = "Home"},
       "There is no transaction 999. Use the transactions tool to find ids.", true},
      {"note with tags", K::Note{.txn_id = txn, .note = " paint ", .tags = "house"},
       "Note on ACME STORE #12 -$100.00 on 2026-03-02: \"paint\", tags: house"},
      {"note without tags", K::Note{.txn_id = txn, .note = "paint", .tags = " "},
       "Note on ACME STORE #12 -$100.00 on 2026-03-02: \"paint\""},
      {"split", K::Split{.txn_id = txn, .parts = {{"Home", -6000, {}}, {"Gifts", -4000, {}}}},
       "Split ACME STORE #12 -$100.00 on 2026-03-02: $60.00 Home, $40.00 Gifts"},
      {"split a cent short",
       K::Split{.txn_id = txn, .parts = {{"Home", -5999, {}}, {"Gifts", -4000, {}}}},
       "A split needs two or more parts that add up to the amount.", true},
      {"split of one part", K::Split{.txn_id = txn, .parts = {{"Home", -10000, {}}}},
       "A split needs two or more parts that add up to the amount.", true},
      {"split whose sum overflows",
       K::Split{.txn_id = txn,
                .parts = {{"Home", INT64_MIN, {}}, {"Gifts", INT64_MIN, {}}, {"Home", 0, {}}}},
       "A split needs two or more parts that add up to the amount.", true},
      {"goal", goal(" Trip ", 200000, 5000, " 2030-06-01 "),
       "Savings goal \"Trip\": $2,000.00 by 2030-06-01 ($50.00 saved so far)"},
      {"goal target 0", goal("Trip", 0, 0, "2030-06-01"),
       "A goal needs a name, a target above zero and a saved amount of zero or more.", true},
      {"goal saved -1", goal("Trip", 100, -1, "2030-06-01"),
       "A goal needs a name, a target above zero and a saved amount of zero or more.", true},
      {"goal on no date", goal("Trip", 100, 0, "2030-13-01"), "not a date: 2030-13-01", true},
      {"cancel mark on", K::CancelMark{.payee = " Gym ", .on = true},
       "Add Gym to your list of payments to cancel"},
      {"cancel mark off", K::CancelMark{.payee = "Gym", .on = false},
       "Take Gym off your list of payments to cancel"},
      {"no payee", K::CancelMark{.payee = "", .on = true},
       "Give the payee exactly as the recurring tool shows it.", true},
      {"rule", K::Rule{.txn_id = txn, .category = "Home"},
       "Remember: file acme store under Home from now on"},
      {"scenario without a name", K::Scenario{.name = " ", .question = "spend 1"},
       "Give the scenario a name.", true},
      {"scenario not understood", K::Scenario{.name = "Less", .question = " tell me a joke "},
       "Vantry couldn't turn \"tell me a joke\" into a plan change. Try the what_if tool first.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = app.add_suggestion(c.change, "why", std::nullopt);
    if (c.refused) {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error(), c.want);
      continue;
    }
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(added->summary, c.want);
    // Comparing whole proposals shows that each field survives being written and read back, for
    // each accepted kind in the table.
    EXPECT_EQ(stored_proposal(app, added->id), *added);
  }
  // Only the accepted ones were stored.
  auto pending = app.pending_suggestions();
  ASSERT_TRUE(pending.has_value());
  // The table has 27 cases and 14 are refused. An accepted case added to it raises this number.
  // Several proposals for the same line stay side by side; a later one does not replace an earlier
  // one.
  EXPECT_EQ(pending->size(), 13U);
}

TEST_F(SuggestionsTest, StoredFormKeepsTheCutTextsAndLeavesOutANoneBatch) {
  // After the outer spaces the text runs to 299 one-byte letters, then a two-byte one, then a
  // tail. The 300th character is therefore the "é", which a cut at 300 bytes would split in half.
  const std::string reason = "  " + std::string(299, 'r') + "é tail  ";
  auto added = app.add_suggestion(K::Category{.txn_id = txn, .category = std::string(70, 'c')},
                                  reason, std::nullopt);
  ASSERT_TRUE(added.has_value()) << added.error();
  // All 299 letters are still there, so the spaces are trimmed before the characters are counted.
  // Cutting first would have spent two of the 300 on the leading spaces.
  EXPECT_EQ(added->reason, std::string(299, 'r') + "é");
  EXPECT_EQ(std::get<K::Category>(added->change).category, std::string(60, 'c'));
  EXPECT_EQ(added->status, ProposalStatus::pending);
  const std::string text = stored(app, "mcp_proposal:" + added->id).value_or("");
  // The whole text is compared, so key order counts as well as content. "result" is written as
  // null while there is none, but without a batch there is no "batch" key at all. Summary and
  // reason can be pasted in unescaped because neither holds a quote or backslash here, and the "é"
  // is stored as it is. Doubled braces are fmt's way of writing one.
  EXPECT_EQ(text, fmt::format(R"({{"id":"{}","at":{},"change":{{"kind":"category","txnId":{},)"
                              R"("category":"{}","remember":false}},"summary":"{}","reason":"{}",)"
                              R"("status":"pending","result":null}})",
                              added->id, added->at, txn, std::string(60, 'c'), added->summary,
                              added->reason));
  EXPECT_GT(added->at, 1'700'000'000);

  const Proposal asked = add(K::CancelMark{.payee = "Gym", .on = true}, "batch-1");
  // The closing brace in the searched text pins "batch" as the last key.
  EXPECT_NE(stored(app, "mcp_proposal:" + asked.id).value_or("").find(R"(,"batch":"batch-1"})"),
            std::string::npos);

  // What approving files is the cut text.
  auto approved = app.approve_suggestion(added->id);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  EXPECT_EQ(approved->result, "Filed under " + std::string(60, 'c') + ".");
}

TEST_F(SuggestionsTest, ApprovingAppliesOnceUnderTheAssistantsName) {
  // Filed without a batch, so its change is recorded under "assistant". The next one has a batch
  // and is recorded under "ask".
  const Proposal mcp = add(K::Category{.txn_id = txn, .category = "Home", .remember = false});
  const Proposal ask = add(K::Note{.txn_id = food, .note = "lunch", .tags = "work"}, "b1");

  auto approved = app.approve_suggestion(mcp.id);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  EXPECT_EQ(approved->status, ProposalStatus::approved);
  EXPECT_EQ(approved->result, "Filed under Home.");
  // The approved status and the result text must be in the store, not just in the returned value.
  EXPECT_EQ(stored_proposal(app, mcp.id), *approved);
  auto again = app.approve_suggestion(mcp.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "That suggestion is gone or was already decided.");
  // Still a single row after the second approval, so the refused attempt changed nothing on the
  // line.
  ASSERT_EQ(history(txn).size(), 1U);
  EXPECT_EQ(history(txn).front().who, "assistant");

  auto noted = app.approve_suggestion(ask.id);
  ASSERT_TRUE(noted.has_value()) << noted.error();
  EXPECT_EQ(noted->result, "Note saved.");
  // Needed before the loop, which would pass without checking anything if no row had been
  // recorded.
  ASSERT_FALSE(history(food).empty());
  for (const auto& entry : history(food)) EXPECT_EQ(entry.who, "ask");

  // No author is left behind.
  EXPECT_EQ(fin_db::history::actor(app.db()).value_or("left"), std::nullopt);
}

// A note proposal does what its summary says: without tags it speaks of the note alone, and the
// line keeps the tags it has when it is approved; tags it names take the place of the line's.
TEST_F(SuggestionsTest, ANoteProposalKeepsTheLinesTagsUnlessItNamesTags) {
  struct Case {
    std::string name;
    std::string tags;  // the proposal's
    std::string summary;
    std::string after;  // the line's tags once approved
  };
  // Tags that are only spaces count as none. Tags the proposal names are shown in the summary as
  // typed, but are saved in lower case without the space: "Trip, work" becomes "trip,work".
  const std::vector<Case> cases = {
      {"no tags", "", "Note on Corner Cafe -$25.00 on 2026-03-03: \"lunch\"", "food,work"},
      {"blank tags", "  ", "Note on Corner Cafe -$25.00 on 2026-03-03: \"lunch\"", "food,work"},
      {"tags of its own", "Trip, work",
       "Note on Corner Cafe -$25.00 on 2026-03-03: \"lunch\", tags: Trip, work", "trip,work"},
  };
  // Joins note and tags into one text so that a single comparison covers both. A failed query
  // gives "(unreadable)", which matches none of the expected texts.
  const auto note_tags = [&] {
    const auto row = app.db().query_row("SELECT note || '|' || tags FROM txn WHERE id = ?1", {food},
                                        [](const fin_db::Row& r) { return r.text(0); });
    return row.value_or("(unreadable)");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the line back to a known state, since the case before left its own note and tags on it.
    // The tags are "old" while the proposal is filed and are changed before it is approved; had
    // filing captured them, the first two cases would end with "old".
    ASSERT_TRUE(app.set_note_tags(food, "before", "old").has_value());
    const Proposal proposal = add(K::Note{.txn_id = food, .note = "lunch", .tags = c.tags});
    EXPECT_EQ(proposal.summary, c.summary);
    // The tags kept are those the line has when the proposal is approved.
    ASSERT_TRUE(app.set_note_tags(food, "before", "food, work").has_value());
    auto approved = app.approve_suggestion(proposal.id);
    ASSERT_TRUE(approved.has_value()) << approved.error();
    EXPECT_EQ(approved->result, "Note saved.");
    EXPECT_EQ(note_tags(), "lunch|" + c.after);
  }
}

TEST_F(SuggestionsTest, EveryKindIsAppliedByThePagesOwnOperation) {
  struct Case {
    std::string name;
    ProposedChange change;
    std::string result;
  };
  // The cases run in order on one store, and the order matters: the Gym mark must be added before
  // the next case takes it off. The split parts, -1500 and -1000, add up to the -2500 of the Food
  // line.
  const std::vector<Case> cases = {
      {"rule", K::Rule{.txn_id = txn, .category = "Home"}, "Remembered."},
      {"budget", K::Budget{.category = "Food", .monthly_cents = 30000}, "Budget saved."},
      {"cancel mark", K::CancelMark{.payee = "Gym", .on = true}, "Added to the to-cancel list."},
      {"cancel mark off", K::CancelMark{.payee = "Gym", .on = false},
       "Taken off the to-cancel list."},
      {"split", K::Split{.txn_id = food, .parts = {{"Food", -1500, {}}, {"Gifts", -1000, {}}}},
       "Split saved."},
      {"goal",
       K::Goal{.goal = Goal{.id = "",
                            .name = "trip",
                            .target_cents = 900,
                            .saved_cents = 0,
                            .by_date = "2030-01-01",
                            .links = {}}},
       "Goal saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Proposal proposal = add(c.change);
    auto approved = app.approve_suggestion(proposal.id);
    ASSERT_TRUE(approved.has_value()) << approved.error();
    EXPECT_EQ(approved->result, c.result);
  }
  auto budgets = app.load_budgets(std::nullopt);
  ASSERT_TRUE(budgets.has_value());
  auto marks = app.cancel_marks();
  ASSERT_TRUE(marks.has_value());
  // Gym was added by one case and taken off by the next, so an empty list shows that the second
  // approval really removed the mark.
  EXPECT_TRUE(marks->empty());
}

// A proposal carries no links, so saving it as it stands would drop those the household has set.
// Approval finds the stored goal by name and keeps its links.
TEST_F(SuggestionsTest, AProposedGoalTakesTheLinksOfTheStoredGoalOfItsName) {
  ASSERT_TRUE(app.set_goal(Goal{.id = "",
                                .name = "Trip",
                                .target_cents = 100,
                                .saved_cents = 0,
                                .by_date = "2030-01-01",
                                .links = {GoalLink{.account_id = account, .cents = 50}}})
                  .has_value());
  // The name differs from the stored "Trip" in case and outer spaces, and must still match it.
  const Proposal proposal = add(K::Goal{.goal = Goal{.id = "",
                                                     .name = " TRIP ",
                                                     .target_cents = 500,
                                                     .saved_cents = 10,
                                                     .by_date = "2031-01-01",
                                                     .links = {}}});
  ASSERT_TRUE(app.approve_suggestion(proposal.id).has_value());
  auto goals = app.load_goals();
  ASSERT_TRUE(goals.has_value());
  // One goal, not two: the match updates the stored goal with the new target instead of adding
  // another beside it.
  ASSERT_EQ(goals->size(), 1U);
  EXPECT_EQ(goals->front().target_cents, 500);
  ASSERT_EQ(goals->front().links.size(), 1U);
  EXPECT_EQ(goals->front().links.front().account_id, account);
}

TEST_F(SuggestionsTest, AClosedMonthsRefusalIsStoredFailedWithTheAuthorRestored) {
  const std::int64_t january = add_line(account, "2026-01-10", -500, "Old Shop");
  // Filed while January is still open. The refusal therefore has to come from approving, after the
  // month is closed.
  const Proposal proposal = add(K::Category{.txn_id = january, .category = "Home"});
  ASSERT_TRUE(app.close_month("2026-01").has_value());
  // Approving records its change under the assistant's name for a while. Setting an author first
  // shows that the earlier one is put back even when the change is refused, and not simply
  // cleared.
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("you")).has_value());

  auto approved = app.approve_suggestion(proposal.id);
  ASSERT_FALSE(approved.has_value());
  const auto after = stored_proposal(app, proposal.id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, ProposalStatus::failed);
  // The message returned to the caller is also kept as the proposal's result, so the reason for
  // the failure can still be read later.
  EXPECT_EQ(after->result, approved.error());
  EXPECT_EQ(fin_db::history::actor(app.db()).value_or(std::nullopt), "you");
  // A failed proposal is decided: it is not tried again.
  EXPECT_EQ(app.approve_suggestion(proposal.id).error(),
            "That suggestion is gone or was already decided.");
}

TEST_F(SuggestionsTest, AScenarioThatNoLongerAppliesIsStoredFailed) {
  // Stored as if filed while the question still made a change; the phrase parser finds none.
  Proposal filed{.id = mcp_suggest::new_proposal_id(),
                 .at = 5,
                 .change = K::Scenario{.name = "Less", .question = "tell me a joke"},
                 .summary = "Save scenario \"Less\": Spend $1 a year",
                 .reason = "why"};
  // Written straight to the store because filing would refuse this question. The status is left at
  // its default, pending, so approval takes the proposal up and only then finds that the question
  // gives no change.
  put_setting("mcp_proposal:" + filed.id, filed.serialize());
  auto approved = app.approve_suggestion(filed.id);
  ASSERT_FALSE(approved.has_value());
  EXPECT_EQ(approved.error(), "The plan has changed and that what-if no longer applies.");
  const auto after = stored_proposal(app, filed.id);
  ASSERT_TRUE(after.has_value());
  // The failure is stored, which also means that the proposal has been decided and won't be tried
  // again.
  EXPECT_EQ(after->status, ProposalStatus::failed);
  EXPECT_EQ(after->result, "The plan has changed and that what-if no longer applies.");
}

TEST_F(SuggestionsTest, AScenarioIsFiledAndSavedThroughTheWhatIf) {
  // Sam comes first and Alex second; the expected change and the refusal below depend on that
  // order.
  put_setting("household", test_support::household_text_with({{"pa", "Sam"}, {"pb", "Alex"}}));
  ASSERT_TRUE(app.household().has_value());

  const Proposal filed =
      add(K::Scenario{.name = " Early ", .question = "what if Alex retires at 60"});
  EXPECT_EQ(filed.summary, "Save scenario \"Early\": Alex retires at 60");
  auto approved = app.approve_suggestion(filed.id);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  auto scenarios = app.list_scenarios();
  ASSERT_TRUE(scenarios.has_value()) << scenarios.error();
  ASSERT_EQ(scenarios->size(), 1U);
  EXPECT_EQ(scenarios->front().name, "Early");
  // People are counted from 0, so 1 is Alex. The saved scenario holds the parsed change itself,
  // and its name has lost the outer spaces it was filed with.
  EXPECT_EQ(scenarios->front().changes, (std::vector<Change>{ChangeKinds::RetireAt{1, 60}}));
  EXPECT_EQ(approved->result, fmt::format("Saved as scenario {}.", scenarios->front().id));
  EXPECT_EQ(stored_proposal(app, filed.id), *approved);

  // The what-if's own refusal is the filing's message.
  auto refused = app.add_suggestion(K::Scenario{.name = "Soon", .question = "retire at 40"}, "why",
                                    std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // The question names nobody, and the message speaks of Sam, the first person in the household.
  EXPECT_EQ(refused.error(),
            "That change doesn't work: Sam: retirement age must be at or after their current age.");
}

TEST(ProposalStore, TwoAppsOnOneStoreApplyAProposalOnce) {
  // Declared before the two Apps, so it is destroyed after them and outlives their connections to
  // the database in it.
  const fin_core::testing::TestFolder folder;
  const std::string path = (folder / "books.db").string();
  // Each call opens its own connection to the same file, as two processes would. The first call
  // creates the file; the second migrates a store that is already up to date. The checks are
  // EXPECT because gtest's ASSERT can't be used in a function that returns a value.
  auto open = [&] {
    auto conn = fin_db::DbConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(fin_db::migrations::migrate(*conn).has_value());
    return test_support::app_over(std::move(*conn));
  };
  App first = open();
  App second = open();
  const std::int64_t account = test_support::add_account(first, "Checking");
  const std::int64_t line = test_support::add_line(first, account, "2026-03-02", -100, "Shop");
  auto filed =
      first.add_suggestion(K::Category{.txn_id = line, .category = "Home"}, "r", std::nullopt);
  ASSERT_TRUE(filed.has_value()) << filed.error();

  // The other process sees it pending; the first approval claims it.
  auto seen = second.pending_suggestions();
  // The second App reads the list before the first approves, so what it saw is out of date by the
  // time it tries. Its approval must go by the status in the store.
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), 1U);
  ASSERT_TRUE(first.approve_suggestion(filed->id).has_value());
  auto late = second.approve_suggestion(filed->id);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "That suggestion is gone or was already decided.");
  // Nor can the late process decide it through the status change itself.
  auto claim = mcp_suggest::set_proposal_status(second.db(), filed->id, ProposalStatus::declined,
                                                std::nullopt);
  // The status change itself accepts only a pending proposal. This keeps the rule for callers that
  // don't go through approve_suggestion, and gives a message of its own.
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), "That suggestion was already decided.");
  const auto history = changes_of(second, line);
  // One row, seen through the second connection: the change was applied once, by the first App.
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history.front().who, "assistant");
}

TEST_F(SuggestionsTest, DecliningAndTheStoresMessages) {
  const Proposal proposal = add(K::CancelMark{.payee = "Gym", .on = true});
  // Kept so that the text after declining can be compared in full with the text before it.
  const std::string before = stored(app, "mcp_proposal:" + proposal.id).value_or("");
  auto declined = app.decline_suggestion(proposal.id);
  ASSERT_TRUE(declined.has_value()) << declined.error();
  EXPECT_EQ(declined->status, ProposalStatus::declined);
  // Nothing was applied, so there is no outcome to report and the stored "result" stays null.
  EXPECT_EQ(declined->result, std::nullopt);
  std::string expected = before;
  // 18 is the length of "status":"pending" with its quotes: 8 for the key, 1 for the colon and 9
  // for the value. The status must be the only thing in the stored text that changes.
  expected.replace(expected.find(R"("status":"pending")"), 18, R"("status":"declined")");
  EXPECT_EQ(stored(app, "mcp_proposal:" + proposal.id), expected);

  // Three failures have their own messages: a proposal already decided, an id with no stored
  // value, and a value that exists but can't be read, which gives the reader's message.
  EXPECT_EQ(app.decline_suggestion(proposal.id).error(), "That suggestion was already decided.");
  EXPECT_EQ(app.decline_suggestion("nope").error(), "That suggestion is gone.");
  put_setting("mcp_proposal:bad", "");
  EXPECT_EQ(app.decline_suggestion("bad").error(), "EOF while parsing a value at line 1 column 0");
}

TEST_F(SuggestionsTest, TheListSkipsUnreadableValuesNewestFirst) {
  // No status is given, so it takes the default, pending. The ids are written by hand to fix the
  // order: this one has the smaller first number and is the older.
  Proposal a{.id = "00000000000000000001-00001-00000", .summary = "a"};
  Proposal b{.id = "00000000000000000002-00001-00001",
             .summary = "b",
             .status = ProposalStatus::approved,
             .result = "Note saved."};
  put_setting("mcp_proposal:" + a.id, a.serialize());
  // By its key this unreadable value falls between the two good ones, so the listing has to step
  // over it and carry on, not stop there.
  put_setting("mcp_proposal:00000000000000000001-00001-00009", "{\"id\":1}");
  put_setting("mcp_proposal:" + b.id, b.serialize());
  auto listed = mcp_suggest::proposals(app.db());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<Proposal>{b, a}));
  auto pending = app.pending_suggestions();
  ASSERT_TRUE(pending.has_value());
  // The full listing holds decided proposals too, while the pending one drops the approved.
  EXPECT_EQ(*pending, std::vector<Proposal>{a});
}

// Two shapes are read. In an object, keys may come in any order, unknown ones are skipped, and
// "result" and "batch" may be null or absent. In an array, position decides the field, and only
// the last, the batch, may be left off: 7 or 8 elements read, 6 or 9 do not.
TEST(ProposalReader, ReadsTheObjectAndArrayFormsStrictly) {
  const std::string change = R"({"kind":"budget","category":"Food","monthlyCents":5})";
  // Every field up to the status but without the outer braces, so that each case can add its own
  // ending.
  const std::string head =
      R"("id":"x","at":1,"change":)" + change + R"(,"summary":"s","reason":"r")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Key and variant names must match in case: "Status" counts as an unknown key, which leaves
  // `status` missing. Numbers must be whole and written as numbers, so 1.0 and "1" are both
  // refused for "at", while -5 is fine. A status may also be an object with the variant as its key
  // and null as its value. The refused txnId, 9223372036854775808, is one more than an int64 can
  // hold.
  const std::vector<Case> cases = {
      {"{" + head + R"(,"status":"pending"})", ""},
      {"{" + head + R"(,"status":"pending","result":null,"batch":null})", ""},
      {"{" + head + R"(,"status":"pending","note":{"a":[1,{"b":2}]}})", ""},
      {"{" + head + R"(,"Status":"pending"})", "missing field `status`"},
      {"{" + head + R"(,"status":"Pending"})",
       "unknown variant `Pending`, expected one of `pending`, `approved`, `declined`, `failed`"},
      {"{" + head + R"(,"status":"pending","result":5})", "invalid type: integer `5`"},
      {R"({"id":"x","at":-5,"change":)" + change +
           R"(,"summary":"s","reason":"r","status":"failed"})",
       ""},
      {R"({"id":"x","at":1.0,"change":)" + change +
           R"(,"summary":"s","reason":"r","status":"failed"})",
       "expected i64"},
      {R"({"id":"x","at":"1","change":)" + change +
           R"(,"summary":"s","reason":"r","status":"failed"})",
       "expected i64"},
      {"{" + head + R"(,"summary":"s","status":"pending"})", "duplicate field `summary`"},
      {R"({"id":"x","at":1,"change":null,"summary":"s","reason":"r","status":"pending"})",
       "internally tagged enum ProposedChange"},
      {R"(["x",1,)" + change + R"(,"s","r","pending",null])", ""},
      {R"(["x",1,)" + change + R"(,"s","r","pending",null,"b"])", ""},
      {R"(["x",1,)" + change + R"(,"s","r","pending"])",
       "invalid length 6, expected struct Proposal with 8 elements"},
      {R"(["x",1,)" + change + R"(,"s","r","pending",null,"b",1])", "trailing characters"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{" + head + R"(,"status":{"declined":null}})", ""},
      {"{" + head + R"(,"status":{"Declined":null}})", "unknown variant `Declined`"},
      // The change: its tag anywhere, extra keys skipped, kinds and fields exact.
      {R"({"id":"x","at":1,"change":{"txnId":3,"note":"n","tags":"","kind":"note","category":"c"},)"
       R"("summary":"s","reason":"r","status":"pending"})",
       ""},
      {R"({"id":"x","at":1,"change":{"kind":"Category","txnId":3,"category":"c","remember":true},)"
       R"("summary":"s","reason":"r","status":"pending"})",
       "unknown variant `Category`"},
      {R"({"id":"x","at":1,"change":{"kind":"budget","category":"c"},)"
       R"("summary":"s","reason":"r","status":"pending"})",
       "missing field `monthlyCents`"},
      {R"({"id":"x","at":1,"change":{"kind":"rule","txnId":9223372036854775808,"category":"c"},)"
       R"("summary":"s","reason":"r","status":"pending"})",
       "invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = Proposal::read_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      // Looks for a part of the message, so a case need only give the words that tell its error
      // from the others.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  // "at2" is skipped as an unknown key although it begins like "at": keys are matched whole.
  auto bare = Proposal::read_json("{" + head + R"(,"status":"pending","at2":0})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->result, std::nullopt);
  EXPECT_EQ(bare->batch, std::nullopt);
  EXPECT_EQ(bare->change, ProposedChange(K::Budget{.category = "Food", .monthly_cents = 5}));
  // The seven-element form, with a result but no batch.
  auto seven = Proposal::read_json(R"(["x",-5,)" + change + R"(,"s","r","approved","done"])");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->at, -5);
  EXPECT_EQ(seven->result, "done");
  EXPECT_EQ(seven->batch, std::nullopt);
}

TEST(ProposalIds, AreThreeFixedWidthNumbersThatSortByAge) {
  const std::string first = mcp_suggest::new_proposal_id();
  const std::string second = mcp_suggest::new_proposal_id();
  // 20 digits, a hyphen, 5 digits, a hyphen and 5 digits make 32 characters, with the hyphens at
  // 20 and 26. The width must not vary, because ids are compared as text: unpadded, "10" would
  // sort before "9".
  ASSERT_EQ(first.size(), 32U);
  EXPECT_EQ(first[20], '-');
  EXPECT_EQ(first[26], '-');
  EXPECT_LT(first, second);
  // The last five characters differ on their own, so two ids made one right after the other stay
  // apart even if the rest of them is the same.
  EXPECT_NE(first.substr(27), second.substr(27));
}

TEST(ProposalTexts, FirstCharsCountsCharactersNotBytes) {
  // "é" takes two bytes, so two characters are three bytes here and six in the next check. A cut
  // after two bytes would leave half a letter and invalid UTF-8. A text shorter than the limit
  // comes back whole.
  EXPECT_EQ(mcp_suggest::first_chars("héllo", 2), "hé");
  EXPECT_EQ(mcp_suggest::first_chars("日本語", 2), "日本");
  EXPECT_EQ(mcp_suggest::first_chars("ab", 5), "ab");
  EXPECT_EQ(mcp_suggest::trimmed_chars("  ab  ", 5), "ab");
}

TEST_F(SuggestionsTest, TheLogKeepsTheFiftyNewestAndCutsLongToolNames) {
  // Calls 0 to 50 are one more than the log keeps, so "tool0" drops out and "tool1" becomes the
  // oldest. Even numbers are logged as ok, which is why the newest, 50, is.
  for (int i = 0; i < 51; ++i) app.log_assistant_call("tool" + std::to_string(i), i % 2 == 0);
  auto log = app.assistant_log();
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 50U);
  EXPECT_EQ(log->front().tool, "tool50");
  EXPECT_TRUE(log->front().ok);
  EXPECT_EQ(log->back().tool, "tool1");

  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "é";
  app.log_assistant_call(long_name, false);
  log = app.assistant_log();
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->front().tool, long_name.substr(0, 128));  // 64 two-byte characters

  // A log that isn't a list must not break the page: it shows as empty, and the next call logged
  // starts a new list in its place.
  put_setting("mcp_log", R"({"not":"a list"})");
  auto page = app.assistants_page();
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->log.empty());
  app.log_assistant_call("transactions", true);
  log = app.assistant_log();
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 1U);
  EXPECT_EQ(log->front().tool, "transactions");

  auto cleared = app.clear_assistant_log();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->log.empty());
  // Clearing writes an empty list and leaves the key in the store.
  EXPECT_EQ(stored(app, "mcp_log"), "[]");
}

TEST_F(SuggestionsTest, TheSwitchesAreOnOnlyForExactlyOn) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // The missing value has to come first, as the keys stay in the store once a later case has
  // written them. "on" comes last because the checks after the loop start with both switches on.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false}, {"On", false}, {"on ", false}, {"off", false}, {"on", true}}) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    if (c.value) {
      put_setting("mcp_enabled", *c.value);
      put_setting("mcp_suggest", *c.value);
    }
    EXPECT_EQ(app.assistant_access_on(), c.on);
    // Both switches follow the same rule, so a wrong case, a trailing space or a missing value
    // leaves them off.
    EXPECT_EQ(mcp_suggest::suggestions_on(app.db()), c.on);
  }
  auto off = app.set_assistant_access(false);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->enabled);
  // Turning access off leaves the suggestions switch alone: it is still "on" from the last case.
  EXPECT_TRUE(off->suggest);
  EXPECT_EQ(stored(app, "mcp_enabled"), "off");
}

TEST_F(SuggestionsTest, ThePageShowsTheFortyNewestProposals) {
  // Filed as P0 to P41, two more than the page shows. The newest comes first, so the page runs
  // from P41 down to P2, and P1 and P0 are left out.
  for (int i = 0; i < 42; ++i) add(K::CancelMark{.payee = "P" + std::to_string(i), .on = true});
  auto page = app.assistants_page();
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->proposals.size(), 40U);
  EXPECT_EQ(std::get<K::CancelMark>(page->proposals.front().change).payee, "P41");
  EXPECT_EQ(std::get<K::CancelMark>(page->proposals.back().change).payee, "P2");
  EXPECT_FALSE(page->enabled);
  const std::string text = fin_json::json_to_text(*page);
  // Only the start is compared, since the ids differ from run to run. It fixes the order of the
  // page's keys, and shows that both switches read as off when nothing has been stored for them.
  EXPECT_TRUE(text.starts_with(R"({"enabled":false,"log":[],"suggest":false,"proposals":[{"id":)"))
      << text.substr(0, 80);
}

}  // namespace
}  // namespace fin_app
