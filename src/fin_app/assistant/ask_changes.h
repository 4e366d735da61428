#pragma once

// Ask's change requests: a request such as "tidy up my categories" is answered with a batch of
// proposed changes found in the ledger, stored pending like any assistant's proposal, and decided
// together. App::ask_changes and App::decide_ask_batch (app.h) run them; what is here are the
// replies and the steps the finders share with the tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/books/splits.h"
#include "fin_core/days.h"
#include "fin_core/money.h"

namespace fin_app {

struct CategoryAverage;
struct CategorySuggestion;

// The reply of a request: the batch id, its intro and the proposals as stored, in that order.
struct AskBatch {
  std::string id;
  std::string intro;
  std::vector<mcp_suggest::Proposal> proposals;

  bool operator==(const AskBatch&) const = default;
};

// The reply of a decision: how many were approved and declined, and one "{summary}: {error}"
// per approval that failed.
struct BatchDecision {
  std::uint64_t approved = 0;
  std::uint64_t declined = 0;
  std::vector<std::string> failed;

  bool operator==(const BatchDecision&) const = default;
};

namespace ask_changes {

// A request proposes at most this many changes.
inline constexpr std::size_t kMostChanges = 20;
inline constexpr std::string_view kReason = "Suggested by Ask";

// "ask-{%Y%m%d}-{stored}".
[[nodiscard]] std::string batch_id(fin_core::Day today, std::size_t stored);
// "I found {n} change{s} you might want. Nothing changes until you approve."
[[nodiscard]] std::string batch_intro(std::size_t stored);

// One share per part of a split line, in order: part cents × 10,000 ÷ the line's amount (never
// 0), cut toward zero, the last share then taking what makes 10,000.
[[nodiscard]] std::vector<SplitShare> split_shares(const std::vector<SplitPart>& parts,
                                                   fin_core::Cents amount);

// A monthly budget for each category with none now, spent on in 3 or more months and on
// average above 0, in the rows' order.
[[nodiscard]] std::vector<mcp_suggest::ProposedChange> budget_proposals(
    const std::vector<CategoryAverage>& rows);

// Each suggestion filed under its category, the merchant not remembered, in order.
[[nodiscard]] std::vector<mcp_suggest::ProposedChange> category_proposals(
    std::vector<CategorySuggestion> suggestions);

// The proposals of the batch, in the order given.
[[nodiscard]] std::vector<mcp_suggest::Proposal> proposals_of_batch(
    std::vector<mcp_suggest::Proposal> proposals, std::string_view batch);

}  // namespace ask_changes
}  // namespace fin_app
