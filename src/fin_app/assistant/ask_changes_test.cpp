/*
 * Checks how a plain request becomes a stored batch of proposals and how that batch is then
 * decided. The first tests call the free step functions; the rest run a whole app with a fixed
 * clock, where each test adds ledger lines, asks in words that pick certain finders, and reads
 * back the batch or the stored proposals. State carries over between asks in one test, so their
 * order matters: a new request declines what is left pending of the batch before it, and the
 * stored proposals set the number that ends the next batch id.
 */
#include "fin_app/assistant/ask_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/chat.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/month_close.h"
#include "fin_app/budgets/budgets.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;
using mcp_suggest::ProposedChange;
using K = mcp_suggest::ProposedChangeKinds;

// SetUp makes the app's clock return this day, so it is the 20260314 in the expected batch ids.
// Moving it breaks those strings and shifts the months the budget finder looks back over.
constexpr fin_core::Day kMarch14{std::chrono::year{2026}, std::chrono::March, std::chrono::day{14}};

// Turns a change into a short word, so a test can compare the makeup of a whole batch as a list of
// strings. A kind without a branch here, such as CancelMark, comes back as "other".
std::string kind_of(const ProposedChange& change) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using T = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, K::Rule>) return "rule";
        if constexpr (std::is_same_v<T, K::Split>) return "split";
        if constexpr (std::is_same_v<T, K::Category>) return "category";
        if constexpr (std::is_same_v<T, K::Budget>) return "budget";
        return "other";
      },
      static_cast<const mcp_suggest::ProposedChangeVariant&>(change));
}

// A text model that gives one reply (or error) to every task.
class ReplyModel final : public TextModel {
 public:
  // Takes the expected itself, so one class serves both a good reply and, through std::unexpected,
  // a model that breaks.
  explicit ReplyModel(std::expected<std::string, std::string> reply) : reply_(std::move(reply)) {}
  std::expected<std::string, std::string> complete(std::string_view) const override {
    return reply_;
  }
  std::expected<std::string, std::string> run_task(std::string_view,
                                                   std::string_view) const override {
    return reply_;
  }

 private:
  std::expected<std::string, std::string> reply_;
};

class AskChangesTest : public test_support::AppTest {
 protected:
  void SetUp() override {
    app.set_clock([] { return kMarch14; });
    account = add_account("Checking");
    // Transfer is added along with the ordinary categories because tests file lines under it to
    // show that the rule and split finders pass them over.
    for (const char* name : {"Food", "Home", "Gifts", "Transfer"}) add_category(name);
  }

  // A category spent on in three of the six months before March: a budget proposal.
  void spend_each_month(const std::string& category, fin_core::Cents cents) {
    // Three merchants, so the lines make no rule of their own.
    add_line(account, "2025-11-05", -cents, category + " Alder", category);
    // The category is part of the payee, so "Gifts Birch" and "Home Birch" are different merchants
    // and calls for two categories don't combine into a habit.
    add_line(account, "2025-12-05", -cents, category + " Birch", category);
    add_line(account, "2026-01-05", -cents, category + " Cedar", category);
  }

  // An error fails the test but still comes back as nullopt, so the caller can go on. Without a
  // recorded failure, nullopt means that the request succeeded and found nothing.
  std::optional<AskBatch> ask(std::string_view question) {
    auto batch = app.ask_changes(question);
    EXPECT_TRUE(batch.has_value()) << batch.error();
    return batch.value_or(std::nullopt);
  }

  // Keeps the order of the proposals, so comparing the result also pins which finder's proposals
  // come first. No batch gives an empty list.
  std::vector<std::string> kinds(const std::optional<AskBatch>& batch) {
    std::vector<std::string> out;
    if (batch) {
      for (const Proposal& p : batch->proposals) out.push_back(kind_of(p.change));
    }
    return out;
  }

  // Reads the status from the database, because a batch held by a test keeps the statuses it had
  // when it was returned. For an unknown id the returned value is only a filler; ADD_FAILURE is
  // what fails the test.
  ProposalStatus status_of(std::string_view id) {
    auto listed = mcp_suggest::proposals(app.db());
    EXPECT_TRUE(listed.has_value());
    for (const Proposal& p : listed.value_or(std::vector<Proposal>{})) {
      if (p.id == id) return p.status;
    }
    ADD_FAILURE() << "no proposal " << id;
    return ProposalStatus::failed;
  }

  std::int64_t account = 0;
};

// Shares are basis points that add up to 10,000. For parts 1 and 2 of 3, the first is 3,333.3 cut
// to 3,333, and the last gets 10,000 - 3,333 = 6,667 instead of its own cut value of 6,666.
TEST(AskChangeSteps, SplitSharesCutTowardZeroAndTheLastTakesTheRest) {
  struct Case {
    std::vector<fin_core::Cents> parts;
    fin_core::Cents amount;
    std::vector<std::int64_t> points;
  };
  // Twice this is 9.0e18, still under the signed 64-bit limit of about 9.22e18. The amount itself
  // is therefore valid, and only a scaling step could overflow.
  constexpr fin_core::Cents kHuge = 4'500'000'000'000'000'000;
  const std::vector<Case> cases = {
      {{5'000, 5'000}, 10'000, {5'000, 5'000}},
      {{100, 100, 100}, 300, {3'333, 3'333, 3'334}},
      {{-100, -100, -100}, -300, {3'333, 3'333, 3'334}},
      {{1, 2}, 3, {3'333, 6'667}},
      // × 10,000 would not fit in 64 bits.
      {{kHuge, kHuge}, 2 * kHuge, {5'000, 5'000}},
  };
  for (const Case& c : cases) {
    std::vector<SplitPart> parts;
    for (const fin_core::Cents cents : c.parts) {
      parts.push_back({.category = "Food", .cents = cents, .side = "business"});
    }
    const auto shares = ask_changes::split_shares(parts, c.amount);
    std::vector<std::int64_t> points;
    for (const SplitShare& share : shares) {
      points.push_back(share.basis_points);
      EXPECT_EQ(share.side, "business");
    }
    EXPECT_EQ(points, c.points) << c.amount;
  }
}

TEST(AskChangeSteps, BatchIdAndIntro) {
  EXPECT_EQ(ask_changes::batch_id(kMarch14, 17), "ask-20260314-17");
  // One change takes the singular "change"; the count of 20 below takes the plural.
  EXPECT_EQ(ask_changes::batch_intro(1),
            "I found 1 change you might want. Nothing changes until you approve.");
  EXPECT_EQ(ask_changes::batch_intro(20),
            "I found 20 changes you might want. Nothing changes until you approve.");
}

TEST_F(AskChangesTest, TheRequestsWordsChooseTheFinders) {
  // Two lines filed alike are enough for a rule, so the first ask has a rule within reach and must
  // leave it out because its words name only budgets.
  add_line(account, "2026-03-01", -1200, "Corner Bakery", "Food");
  add_line(account, "2026-03-08", -1300, "Corner Bakery", "Food");
  spend_each_month("Gifts", 4000);

  const auto budgets = ask("please suggest budgets");
  EXPECT_EQ(kinds(budgets), std::vector<std::string>{"budget"});
  const auto all = ask("tidy up my transactions");
  EXPECT_EQ(kinds(all), (std::vector<std::string>{"rule", "budget"}));
  ASSERT_TRUE(all.has_value());
  const auto& budget = std::get<K::Budget>(all->proposals.back().change);
  EXPECT_EQ(budget.category, "Gifts");
  // The ledger lines are negative spending, while a budget is a positive monthly amount.
  EXPECT_GT(budget.monthly_cents, 0);
  for (const Proposal& p : all->proposals) {
    EXPECT_EQ(p.reason, "Suggested by Ask");
    EXPECT_EQ(p.batch, all->id);
    EXPECT_EQ(p.status, ProposalStatus::pending);
  }
}

TEST_F(AskChangesTest, RuleFinderProposesMerchantsAlwaysFiledOneWay) {
  add_line(account, "2026-03-01", -1200, "Corner Bakery", "Food");
  // The payee differs in case from the line before, yet both count as one merchant. The proposal
  // carries this line's id because it is the newer of the two.
  const std::int64_t newest = add_line(account, "2026-03-08", -1300, "CORNER BAKERY", "Food");
  // A third line under another category: not always filed one way.
  add_line(account, "2026-03-01", -500, "Mixed Shop", "Food");
  add_line(account, "2026-03-02", -500, "Mixed Shop", "Food");
  add_line(account, "2026-03-03", -500, "Mixed Shop", "Home");
  // Already ruled that way.
  const std::int64_t gym = add_line(account, "2026-03-01", -3000, "Gym Club");
  add_line(account, "2026-03-02", -3000, "Gym Club");
  // The true makes the app remember the choice, so Gym Club has its rule before the ask and needs
  // no proposal.
  ASSERT_TRUE(app.set_category(gym, "Home", true).has_value());
  // Transfers are left alone.
  add_line(account, "2026-03-01", -9000, "Savings Move", "Transfer");
  // Two lines filed alike would pass as a habit, so it is the Transfer category alone that keeps
  // this merchant out.
  add_line(account, "2026-03-02", -9000, "Savings Move", "Transfer");
  // One line is not a habit.
  add_line(account, "2026-03-04", -700, "Once Only", "Gifts");

  const auto batch = ask("suggest rules");
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->proposals.size(), 1U);
  EXPECT_EQ(batch->proposals.front().change,
            ProposedChange(K::Rule{.txn_id = newest, .category = "Food"}));
  EXPECT_EQ(batch->intro, "I found 1 change you might want. Nothing changes until you approve.");
}

TEST_F(AskChangesTest, SplitFinderFollowsTheMerchantsNewestSplit) {
  const std::int64_t split = add_line(account, "2026-03-01", -10000, "Costco Wholesale");
  // The false leaves this split without a stored rule, which is what gives the finder work to do.
  // Target Store below passes true and so drops out.
  ASSERT_TRUE(app.set_splits(split, {{"Food", -5000, {}}, {"Home", -5000, {}}}, false));
  const std::vector<std::int64_t> unsplit = {
      add_line(account, "2026-03-02", -2000, "Costco Wholesale"),
      add_line(account, "2026-03-03", -3001, "Costco Wholesale", "Food"),
      add_line(account, "2026-03-04", -4000, "COSTCO WHOLESALE"),
  };
  add_line(account, "2026-03-05", -4000, "Costco Wholesale", "Transfer");
  // A merchant a stored split rule covers is left to that rule.
  const std::int64_t ruled = add_line(account, "2026-03-01", -900, "Target Store");
  ASSERT_TRUE(app.set_splits(ruled, {{"Food", -300, {}}, {"Gifts", -600, {}}}, true));
  add_line(account, "2026-03-06", -1800, "Target Store");

  const auto batch = ask("suggest splits");
  ASSERT_TRUE(batch.has_value());
  // An ASSERT, because the loop below indexes three proposals and would read past the end of a
  // shorter list.
  ASSERT_EQ(batch->proposals.size(), 3U);
  // Newest first, the way the rows were read.
  const std::vector<std::pair<std::int64_t, std::vector<SplitPart>>> want = {
      {unsplit[2], {{"Food", -2000, {}}, {"Home", -2000, {}}}},
      {unsplit[1], {{"Food", -1501, {}}, {"Home", -1500, {}}}},
      {unsplit[0], {{"Food", -1000, {}}, {"Home", -1000, {}}}},
  };
  // Each line is divided in the 50/50 ratio of the split one. For -3001, Food gets -1501 and Home
  // the remaining -1500, so the parts still add up to the line.
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& proposed = std::get<K::Split>(batch->proposals[i].change);
    EXPECT_EQ(proposed.txn_id, want[i].first);
    EXPECT_EQ(proposed.parts, want[i].second);
  }
}

TEST_F(AskChangesTest, CategoryFinderTakesTheModelsSuggestionsAndNeverFailsOnIt) {
  const std::int64_t tram = add_line(account, "2026-03-09", -275, "Tram Ticket");
  // No model, then a model that fails: the request finds nothing, and is no failure.
  EXPECT_EQ(ask("tidy up my categories"), std::nullopt);
  app.set_local_model(std::make_shared<ReplyModel>(std::unexpected(std::string("It broke."))));
  // Makes sure the failing model is really in use; otherwise the next ask would only repeat the
  // case without a model.
  ASSERT_NE(app.active_model(), nullptr);
  EXPECT_EQ(ask("tidy up my categories"), std::nullopt);

  // The reply must name the id of a line that was sent, hence tram. It spells the category "home",
  // and the proposal below has to carry the stored spelling, "Home".
  app.set_local_model(std::make_shared<ReplyModel>(R"({"items":[{"id":)" + std::to_string(tram) +
                                                   R"(,"category":"home"}]})"));
  const auto batch = ask("tidy up my categories");
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->proposals.size(), 1U);
  EXPECT_EQ(batch->proposals.front().change,
            ProposedChange(K::Category{.txn_id = tram, .category = "Home", .remember = false}));
  // "budget" alone does not ask the model.
  EXPECT_EQ(ask("suggest budgets"), std::nullopt);
}

TEST_F(AskChangesTest, ABatchHoldsTwentyAndItsIdCountsTheStoredProposals) {
  // Thirty categories each qualify for a budget, ten more than a batch may hold.
  for (int i = 0; i < 30; ++i) spend_each_month("Cat " + std::to_string(100 + i), 1000 + i);
  const auto big = ask("suggest budgets");
  ASSERT_TRUE(big.has_value());
  // The number is counted before the batch is stored, so the first one ends in 0 although twenty
  // proposals exist afterwards.
  EXPECT_EQ(big->id, "ask-20260314-0");
  EXPECT_EQ(big->proposals.size(), 20U);
  EXPECT_EQ(big->intro, "I found 20 changes you might want. Nothing changes until you approve.");
  auto listed = mcp_suggest::proposals(app.db());
  ASSERT_TRUE(listed.has_value());
  // The ten over the limit are dropped, not stored for later.
  EXPECT_EQ(listed->size(), 20U);
}

TEST_F(AskChangesTest, ANewRequestWithdrawsTheEarlierBatch) {
  for (int i = 0; i < 16; ++i) {
    // These sixteen come from "mcp" and not from Ask. They make the first batch id end in 16, and
    // they must outlast both withdrawals below.
    ASSERT_TRUE(app.add_suggestion(K::CancelMark{.payee = "Gym", .on = true}, "mcp", std::nullopt));
  }
  spend_each_month("Gifts", 4000);
  const auto first = ask("suggest budgets");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->id, "ask-20260314-16");
  const auto second = ask("please suggest budgets");
  ASSERT_TRUE(second.has_value());
  // Declined proposals stay stored and still count: 16 from "mcp" plus the one withdrawn budget
  // gives 17.
  EXPECT_EQ(second->id, "ask-20260314-17");
  EXPECT_EQ(second->intro, "I found 1 change you might want. Nothing changes until you approve.");
  EXPECT_EQ(status_of(first->proposals.front().id), ProposalStatus::declined);

  // Finding nothing still withdraws; an outside assistant's proposals stay pending.
  EXPECT_EQ(ask("suggest splits"), std::nullopt);
  EXPECT_EQ(status_of(second->proposals.front().id), ProposalStatus::declined);
  auto pending = app.pending_suggestions();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->size(), 16U);
}

TEST_F(AskChangesTest, DecidingABatch) {
  spend_each_month("Gifts", 4000);
  spend_each_month("Home", 2000);
  const auto first = ask("suggest budgets");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->proposals.size(), 2U);
  // Nothing listed declines all.
  auto none = app.decide_ask_batch(first->id, {});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, (BatchDecision{.approved = 0, .declined = 2, .failed = {}}));

  // A merchant of a closed month: its approval fails and is listed, the rest go on.
  add_line(account, "2026-01-10", -800, "Old Shop", "Food");
  add_line(account, "2026-01-12", -900, "Old Shop", "Food");
  // The month closes after its lines are in, so the rule is still proposed and the closed month is
  // met only on approval.
  ASSERT_TRUE(app.close_month("2026-01").has_value());
  const auto second = ask("tidy up my transactions");
  ASSERT_TRUE(second.has_value());
  // Both budgets are back although they were declined a moment ago: declining does not stop the
  // next request from proposing the same thing.
  ASSERT_EQ(kinds(second), (std::vector<std::string>{"rule", "budget", "budget"}));
  const Proposal& rule = second->proposals[0];
  const Proposal& gifts = second->proposals[1];
  // The ids are the ones to approve. The last belongs to the first batch and must have no effect,
  // so the counts cover just this batch: one approved, one failed, and the unlisted third proposal
  // declined.
  auto decided = app.decide_ask_batch(second->id, {rule.id, gifts.id, first->proposals[0].id});
  ASSERT_TRUE(decided.has_value()) << decided.error();
  EXPECT_EQ(decided->approved, 1U);
  EXPECT_EQ(decided->declined, 1U);
  ASSERT_EQ(decided->failed.size(), 1U);
  // A failed entry is the proposal's summary, a colon and the reason. Only the start is pinned,
  // which leaves the reason free to change.
  EXPECT_TRUE(decided->failed.front().starts_with(rule.summary + ": ")) << decided->failed.front();
  EXPECT_EQ(status_of(rule.id), ProposalStatus::failed);
  EXPECT_EQ(status_of(gifts.id), ProposalStatus::approved);
  EXPECT_EQ(status_of(second->proposals[2].id), ProposalStatus::declined);
  EXPECT_EQ(status_of(first->proposals[0].id), ProposalStatus::declined);

  // A batch can be decided once. The rule whose approval failed counts as decided too, so it
  // cannot be retried this way.
  auto again = app.decide_ask_batch(second->id, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Those suggestions were already decided.");
}

}  // namespace
}  // namespace fin_app
