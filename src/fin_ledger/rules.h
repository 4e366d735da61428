#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The categorising rules: an ordered list of (text, category) pairs, the built-in merchant table
// first and the rules the user taught after it. Everything here is a pure function over the
// list; the App owns the list and saves the user rules itself.
namespace fin_ledger {

// Money in (amount above 0) or money out (amount below 0).
enum class Direction { in, out };

struct Rule {
  // Looked for in the payee. Built-in texts are lower case; remembered ones are merchant keys.
  std::string contains;
  std::string category;
  // None admits both directions and also an amount of 0.
  std::optional<Direction> direction;
  // Taught by the user (or read from the stored user rules) rather than built in.
  bool user = false;

  bool operator==(const Rule&) const = default;
};

using RuleList = std::vector<Rule>;

namespace rules {

using fin_ledger::Direction;
using fin_ledger::Rule;

// Which rules a category rename touches.
enum class RenameScope {
  built_in_only,  // the saved renames applied at start: the user's own rules keep their names
  all,            // renaming or merging a category
};

// The 33 built-in merchant rules, in table order.
[[nodiscard]] RuleList default_rules();

// The category of the winning rule for this payee and amount, or none.
[[nodiscard]] std::optional<std::string> categorize(const RuleList& rules, std::string_view payee,
                                                    std::int64_t cents);

// Teaches a user rule for the payee's merchant key; a payee without a key teaches nothing.
void remember(RuleList& rules, std::string_view payee, std::string_view category);

// Appends the rules as user rules; each replaces an earlier user rule with the same text.
void add_rules(RuleList& rules, const RuleList& added);

// Drops every user rule, then adds the given ones as add_rules does.
void replace_user_rules(RuleList& rules, const RuleList& user_rules);

// Copies of the user rules, in list order: what is stored as the user rules.
[[nodiscard]] RuleList user_rules(const RuleList& rules);

// The distinct category names of all rules, in byte order.
[[nodiscard]] std::vector<std::string> rule_categories(const RuleList& rules);

// The distinct category names of the rules for money in, in byte order.
[[nodiscard]] std::vector<std::string> income_categories(const RuleList& rules);

// Renames the category (exact match) in the rules of the scope; returns how many user rules
// changed, so that the caller knows whether to store the user rules again.
[[nodiscard]] std::size_t rename_category(RuleList& rules, std::string_view from,
                                          std::string_view to, RenameScope scope);

}  // namespace rules
}  // namespace fin_ledger
