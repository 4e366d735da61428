#pragma once

// The business side of the books: the switch of business mode, sides of lines and accounts,
// the side rules remembered per merchant, suggestions of lines that look like business costs,
// and the helpers every side filter of the program goes through.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_app/rule_maps.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {

// One line that looks like a business cost while it sits on the personal side.
struct SideSuggestion {
  std::int64_t id = 0;
  std::string day;  // "%Y-%m-%d"
  std::string payee;
  fin_core::Cents amount_cents = 0;
  std::string account;  // empty when the account is not found
  std::string reason;

  bool operator==(const SideSuggestion&) const = default;
};

inline constexpr std::size_t kMaxSideSuggestions = 200;

// Newest day first (the day texts compared as bytes), then higher id first; stable.
void sort_side_suggestions(std::vector<SideSuggestion>& suggestions);

namespace business {

using OwnSides = std::unordered_map<std::int64_t, fin_db::Side>;
using SideSources = std::unordered_map<std::int64_t, fin_db::SideSource>;

// Absent, blank or exactly "all" (trimmed) means every side; else a side, or
// "Unknown side {}." with the trimmed text.
[[nodiscard]] std::expected<std::optional<fin_db::Side>, std::string> parse_side_filter(
    std::optional<std::string_view> text);

// The day bounds of "all lines".
[[nodiscard]] fin_core::Day far_past_date();
[[nodiscard]] fin_core::Day far_future_date();
// The end of the wider reads of refunds, deletions and transfer pairing: 2999-12-31.
[[nodiscard]] fin_core::Day far_last_date();

// One of the twelve business categories, trimmed and lower-cased.
[[nodiscard]] bool is_business_category(std::string_view category);

// The side text of the rule that applies to the payee: the key equal to its merchant name,
// else the longest key that is a whole-word prefix of it.
[[nodiscard]] std::optional<std::string> side_rule_for(const SideRules& rules,
                                                       std::string_view payee);

// Whether the side rules may change the line's side: it has none of its own, or a rule set it.
// A side set by hand or by the refund classifier is never touched.
[[nodiscard]] bool rule_may_set_side(const fin_db::ledger::Txn& line, const OwnSides& own,
                                     const SideSources& sources);

// The suggestion for a candidate line, or none.
[[nodiscard]] std::optional<SideSuggestion> side_suggestion_for(
    const std::unordered_set<std::string>& business_keys,
    const std::unordered_map<std::int64_t, std::string>& account_names,
    const fin_db::ledger::Txn& line);

// The same three helpers under the names the side-rule callers know them by.
[[nodiscard]] inline std::optional<std::string> matching_side_rule(const SideRules& rules,
                                                                   std::string_view payee) {
  return side_rule_for(rules, payee);
}
[[nodiscard]] inline bool rules_may_set_side(const OwnSides& own, const SideSources& sources,
                                             const fin_db::ledger::Txn& line) {
  return rule_may_set_side(line, own, sources);
}
[[nodiscard]] inline std::optional<SideSuggestion> side_suggestion(
    const std::unordered_set<std::string>& business_keys,
    const std::unordered_map<std::int64_t, std::string>& account_names,
    const fin_db::ledger::Txn& line) {
  return side_suggestion_for(business_keys, account_names, line);
}

// The merchant keys of every line whose side (its own, else its account's) is business.
[[nodiscard]] std::unordered_set<std::string> business_merchant_keys(
    const std::vector<fin_db::ledger::Txn>& lines, const OwnSides& own,
    const std::unordered_map<std::int64_t, fin_db::Side>& account_sides);

// The suggestions for the lines, in line order: lines without a side of their own, on a
// personal account (or one without a side), not netted, not filed under "Transfer".
[[nodiscard]] std::vector<SideSuggestion> collect_side_suggestions(
    const std::vector<fin_db::ledger::Txn>& lines, const OwnSides& own,
    const std::unordered_map<std::int64_t, fin_db::Side>& account_sides,
    const std::unordered_set<std::int64_t>& netted,
    const std::unordered_set<std::string>& business_keys,
    const std::unordered_map<std::int64_t, std::string>& account_names);

}  // namespace business
}  // namespace fin_app
