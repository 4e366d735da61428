/*
 * Searches the ledger for changes worth making and lets the user settle them as one batch. The
 * finders turn ledger rows, category suggestions and budget averages into unsaved changes;
 * App::ask_changes joins their lists, cuts them to the cap and stores each change as a pending
 * proposal under a shared batch id. App::decide_ask_batch later finds the proposals again by that
 * id, so the two calls meet through the database and not through memory. Since a new request
 * declines the pending proposals of earlier batches, an older batch id can no longer be decided
 * after it.
 */
#include "fin_app/assistant/ask_changes.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/chat.h"
#include "fin_app/books/transactions.h"
#include "fin_app/budgets/budgets.h"
#include "fin_core/text.h"
#include "fin_ledger/merchant.h"
#include "fin_ledger/rules.h"

namespace fin_app::ask_changes {

using mcp_suggest::Proposal;
using mcp_suggest::ProposedChange;
using K = mcp_suggest::ProposedChangeKinds;

std::string batch_id(fin_core::Day today, std::size_t stored) {
  std::string day = fin_core::format_day(today);
  std::erase(day, '-');
  return fmt::format("ask-{}-{}", day, stored);
}

// Only a count of 1 drops the "s". App::ask_changes returns before this call when nothing was
// stored, so its intro never speaks of 0 changes.
std::string batch_intro(std::size_t stored) {
  return fmt::format("I found {} change{} you might want. Nothing changes until you approve.",
                     stored, stored == 1 ? "" : "s");
}

// The sign cancels out: a part of -250 in a line of -1000 gives 2500. No parts or a zero amount
// gives an empty list, which also guards the division and the back() below.
std::vector<SplitShare> split_shares(const std::vector<SplitPart>& parts, fin_core::Cents amount) {
  std::vector<SplitShare> shares;
  if (parts.empty() || amount == 0) return shares;
  shares.reserve(parts.size());
  // In 128 bits: a part near the 64-bit limit times 10,000 would not fit in 64.
  __int128 sum = 0;
  for (const SplitPart& part : parts) {
    const __int128 points = static_cast<__int128>(part.cents) * 10'000 / amount;
    sum += points;
    shares.push_back(SplitShare{.category = part.category,
                                .basis_points = static_cast<std::int64_t>(points),
                                .side = part.side});
  }
  // Cutting toward zero can leave the sum short: three parts of 100 in a line of 300 give 3333
  // each, 9999 together, so the last becomes 3334.
  shares.back().basis_points =
      static_cast<std::int64_t>(shares.back().basis_points + (10'000 - sum));
  return shares;
}

std::vector<ProposedChange> budget_proposals(const std::vector<CategoryAverage>& rows) {
  std::vector<ProposedChange> found;
  for (const CategoryAverage& row : rows) {
    // All three tests must pass: an average of 5000 cents over only 2 months with spending is
    // still skipped.
    if (row.current_cents || row.months_with_spending < 3 || row.average_cents <= 0) continue;
    found.emplace_back(K::Budget{.category = row.category, .monthly_cents = row.average_cents});
  }
  return found;
}

std::vector<ProposedChange> category_proposals(std::vector<CategorySuggestion> suggestions) {
  std::vector<ProposedChange> found;
  found.reserve(suggestions.size());
  for (CategorySuggestion& suggestion : suggestions) {
    found.emplace_back(K::Category{
        .txn_id = suggestion.id, .category = std::move(suggestion.category), .remember = false});
  }
  return found;
}

std::vector<Proposal> proposals_of_batch(std::vector<Proposal> proposals, std::string_view batch) {
  // A proposal filed without a batch matches no id, so it drops out here too.
  std::erase_if(proposals, [&](const Proposal& p) { return p.batch != batch; });
  return proposals;
}

}  // namespace fin_app::ask_changes

namespace fin_app {
namespace {

using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;
using mcp_suggest::ProposedChange;
using K = mcp_suggest::ProposedChangeKinds;

// Lines in this category get neither a rule nor a split proposed. The match is exact, capitals
// included.
constexpr std::string_view kTransfer = "Transfer";

// A merchant that is always filed under one category the rules would file elsewhere.
std::vector<ProposedChange> rule_proposals(const std::vector<TxnView>& rows,
                                           const fin_ledger::RuleList& rules) {
  // The groups hold pointers into rows, so rows must stay unchanged until the loop below is done.
  std::map<std::string, std::vector<const TxnView*>> groups;  // byte order of the keys
  for (const TxnView& row : rows) {
    // A split line has its categories in its parts, so it says nothing about one category for the
    // merchant.
    if (!row.category || !row.splits.empty()) continue;
    groups[fin_ledger::normalize_merchant(row.payee)].push_back(&row);
  }
  std::vector<ProposedChange> found;
  for (const auto& [key, group] : groups) {
    // One line is no habit, and payees that normalize to nothing would otherwise be lumped
    // together as one merchant.
    if (key.empty() || group.size() < 2) continue;
    const TxnView& first = *group.front();
    const std::string& category = *first.category;
    if (category == kTransfer) continue;
    // A single line filed elsewhere rules the merchant out: two under Groceries and one under
    // Dining propose nothing.
    if (!std::ranges::all_of(group, [&](const TxnView* row) { return row->category == category; }))
      continue;
    // Only the group's first line is put to the rules. If they already give this category, a new
    // rule would add nothing.
    if (fin_ledger::rules::categorize(rules, first.payee, first.amount_cents) == category) continue;
    found.emplace_back(K::Rule{.txn_id = first.id, .category = category});
  }
  return found;
}

// Lines split the way the newest split of their merchant was, for merchants no stored split rule
// covers already.
std::vector<ProposedChange> split_proposals(const std::vector<TxnView>& rows,
                                            const SplitRules& stored) {
  // Shares are kept rather than cents, so that a split can be carried over to a line of another
  // amount.
  std::map<std::string, std::vector<SplitShare>> patterns;
  for (const TxnView& row : rows) {  // newest first: the newest split wins
    if (row.splits.size() < 2 || row.amount_cents == 0) continue;
    std::string key = fin_ledger::normalize_merchant(row.payee);
    if (key.empty() || patterns.contains(key)) continue;
    // A stored rule covers a merchant when its text occurs anywhere in the normalized name, not
    // just when the two are equal.
    if (std::ranges::any_of(
            stored, [&](const auto& rule) { return key.find(rule.first) != std::string::npos; })) {
      continue;
    }
    patterns.emplace(std::move(key), ask_changes::split_shares(row.splits, row.amount_cents));
  }
  std::vector<ProposedChange> found;
  if (patterns.empty()) return found;
  for (const TxnView& row : rows) {
    // A line without a category differs from Transfer and so stays eligible.
    if (!row.splits.empty() || row.category == kTransfer) continue;
    const auto pattern = patterns.find(fin_ledger::normalize_merchant(row.payee));
    if (pattern == patterns.end()) continue;
    auto parts = split_by_shares(row.amount_cents, pattern->second);
    if (!parts) continue;
    found.emplace_back(K::Split{.txn_id = row.id, .parts = std::move(*parts)});
  }
  return found;
}

}  // namespace

std::expected<std::optional<AskBatch>, std::string> App::ask_changes(std::string_view question) {
  const std::string lower = fin_core::text::to_lower(question);
  const auto asks = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // A request naming none of the four subjects runs every finder. The words are matched as
  // fragments, so "categor" catches both "category" and "categories".
  const bool every = !asks("categor") && !asks("rule") && !asks("budget") && !asks("split");

  // A new request withdraws whatever an earlier one left undecided, even when it finds nothing.
  {
    APP_ASSIGN_OR_RETURN(auto listed, mcp_suggest::proposals(db_));
    for (const Proposal& earlier : mcp_suggest::keep_pending_proposals(std::move(listed))) {
      // Pending proposals that belong to no batch are left for their own decision.
      if (!earlier.batch) continue;
      APP_TRY(mcp_suggest::set_proposal_status(db_, earlier.id, ProposalStatus::declined,
                                               std::nullopt));
    }
  }

  const fin_core::Day day = today();
  const std::string today_text = fin_core::format_day(day);
  std::optional<std::vector<TxnView>> rows;
  // Reads the rows at most once, on first need, and hands out a pointer to the local copy, which
  // the rule and split finders share.
  const auto read_rows = [&]() -> std::expected<const std::vector<TxnView>*, std::string> {
    if (!rows) {
      APP_ASSIGN_OR_RETURN(auto read, transaction_views("2000-01-01", today_text, false, true));
      rows = std::move(read);
    }
    return &*rows;
  };

  std::vector<ProposedChange> changes;
  const auto append = [&](std::vector<ProposedChange> found) {
    std::ranges::move(found, std::back_inserter(changes));
  };
  // A request about categories also looks for rules, but one about rules alone doesn't ask for
  // category suggestions.
  if (every || asks("rule") || asks("categor")) {
    APP_ASSIGN_OR_RETURN(const auto* read, read_rows());
    append(rule_proposals(*read, rules()));
  }
  if (every || asks("split")) {
    const SplitRules stored = load_split_rules();
    APP_ASSIGN_OR_RETURN(const auto* read, read_rows());
    append(split_proposals(*read, stored));
  }
  if (every || asks("categor")) {
    // No model, the model's error or a failed read only leaves the batch without categories.
    if (auto suggested = suggest_categories(); suggested) {
      append(ask_changes::category_proposals(std::move(*suggested)));
    }
  }
  if (every || asks("budget")) {
    APP_ASSIGN_OR_RETURN(const auto fill, budget_fill(today_text, 6, std::nullopt));
    append(ask_changes::budget_proposals(fill.rows));
  }
  // An empty optional means there is nothing to propose; an error means a read or a status change
  // failed.
  if (changes.empty()) return std::nullopt;
  // The cut falls on the end of the list, so the order above is a ranking: rules, splits,
  // categories, then budgets. With 15 rules and 10 splits, 5 splits stay and no budget does.
  if (changes.size() > ask_changes::kMostChanges) changes.resize(ask_changes::kMostChanges);

  APP_ASSIGN_OR_RETURN(const auto stored, mcp_suggest::proposals(db_));
  // The id is fixed before the loop because each stored change raises the count it is built from.
  AskBatch batch{.id = ask_changes::batch_id(day, stored.size()), .intro = {}, .proposals = {}};
  for (ProposedChange& change : changes) {
    // A change the check refuses, or that fails to store, is left out without a word.
    auto added = add_suggestion(std::move(change), ask_changes::kReason, batch.id);
    if (added) batch.proposals.push_back(std::move(*added));
  }
  if (batch.proposals.empty()) return std::nullopt;
  // Counts what was stored, not what was found: of 20 changes with 3 refused, the intro says 17.
  batch.intro = ask_changes::batch_intro(batch.proposals.size());
  return batch;
}

std::expected<BatchDecision, std::string> App::decide_ask_batch(
    std::string_view batch, const std::vector<std::string>& approve) {
  APP_ASSIGN_OR_RETURN(auto listed, mcp_suggest::proposals(db_));
  const std::vector<Proposal> open = ask_changes::proposals_of_batch(
      mcp_suggest::keep_pending_proposals(std::move(listed)), batch);
  // An unknown batch id ends here as well, with the same message.
  if (open.empty()) return std::unexpected(std::string("Those suggestions were already decided."));

  BatchDecision decision;
  // The listing is newest first; the batch is decided in the order it was filed.
  for (const Proposal& proposal : open | std::views::reverse) {
    // Whatever the caller doesn't list is declined, so an empty list declines the whole batch.
    // Listed ids from outside the batch have no effect.
    if (std::ranges::find(approve, proposal.id) != approve.end()) {
      if (auto approved = approve_suggestion(proposal.id); approved) {
        ++decision.approved;
      } else {
        // A failed approval counts as neither approved nor declined, and the loop goes on. A
        // failed decline below instead ends the call with its error, and the decisions made before
        // it stand.
        decision.failed.push_back(fmt::format("{}: {}", proposal.summary, approved.error()));
      }
      continue;
    }
    APP_TRY(
        mcp_suggest::set_proposal_status(db_, proposal.id, ProposalStatus::declined, std::nullopt));
    ++decision.declined;
  }
  return decision;
}

}  // namespace fin_app
