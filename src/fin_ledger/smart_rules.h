#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_ledger/rules.h"

// Smart rules: "when these conditions hold, do these things" over transaction lines. This is
// the model, its checks, its one-line summary and the pure matching step; keeping the rules in
// the settings and writing their effects into the ledger belongs to the App.
namespace fin_ledger {

enum class TextMatch { contains, exact, starts_with };

struct MerchantCondition {
  TextMatch how = TextMatch::contains;
  std::string text;

  bool operator==(const MerchantCondition&) const = default;
};

// Every condition left out always holds.
struct Conditions {
  std::optional<MerchantCondition> merchant;
  std::optional<Direction> direction;
  // Sizes of the amount (its magnitude), never signed amounts.
  std::optional<std::int64_t> min_cents;
  std::optional<std::int64_t> max_cents;
  std::vector<std::int64_t> accounts;
  std::vector<std::string> owners;  // "joint" or a person id
  // An empty name stands for a line without a category.
  std::vector<std::string> categories;

  bool operator==(const Conditions&) const = default;
};

struct Share {
  std::string category;
  std::int64_t basis_points = 0;  // 10000 is the whole amount
  std::optional<std::string> side;

  bool operator==(const Share&) const = default;
};

struct Actions {
  std::optional<std::string> category;
  std::optional<std::string> rename;  // the line's hand-set merchant name
  std::vector<std::string> add_tags;
  bool hide = false;
  std::optional<std::string> side;  // "personal" or "business"
  std::vector<Share> split;

  bool operator==(const Actions&) const = default;
};

struct SmartRule {
  std::int64_t id = 0;  // below 1: not saved yet
  std::string name;
  bool enabled = true;
  Conditions when;
  Actions then;
  // The rule's household id, which names it on every computer of a household (the number is
  // this computer's own); empty until household sync gives it one.
  std::string gid{};

  bool operator==(const SmartRule&) const = default;
};

// A line as the rules see it.
struct RuleCandidate {
  std::string payee;  // as imported, not the hand-set merchant name
  std::string owner;  // the owner label of the transaction list ("joint" when nobody)
  std::int64_t cents = 0;
  std::int64_t account_id = 0;
  std::optional<std::string> category;
};

// What the matching rules add up to for one line.
struct RuleOutcome {
  std::vector<Share> split;
  std::vector<std::int64_t> matched_rule_ids;  // in list order
  std::vector<std::string> tags;
  std::optional<std::string> category;
  std::optional<std::string> rename;
  std::optional<std::string> side;
  bool hide = false;

  bool operator==(const RuleOutcome&) const = default;
};

// Nothing, or the message of the first check that fails.
[[nodiscard]] std::expected<void, std::string> validate_smart_rule(const SmartRule& rule);

// "When <conditions>: <actions>", the summary shown beside a rule.
[[nodiscard]] std::string describe_smart_rule(const SmartRule& rule);

[[nodiscard]] bool merchant_matches(const MerchantCondition& condition, std::string_view payee);

[[nodiscard]] bool conditions_match(const Conditions& conditions, const RuleCandidate& candidate);

// The enabled rules with a condition that match, combined in list order; none when none match.
[[nodiscard]] std::optional<RuleOutcome> smart_rule_outcome(const std::vector<SmartRule>& rules,
                                                            const RuleCandidate& candidate);

// One text per share, "33.33% Food".
[[nodiscard]] std::vector<std::string> share_percent_texts(const std::vector<Share>& shares);

// The outcome tags, as written and in order, that the line does not hold yet. The line's tags
// are already lower case.
[[nodiscard]] std::vector<std::string> new_rule_tags(const std::vector<std::string>& outcome_tags,
                                                     const std::vector<std::string>& line_tags);

}  // namespace fin_ledger
