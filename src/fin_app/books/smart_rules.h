#pragma once

// Smart rules in use: the user's ordered list under "smart_rules", its ids, previews and runs,
// and the lines the rules are matched against.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_app/books/owners.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_ledger/smart_rules.h"

namespace fin_app {

// A saved rule with its one-line summary, as the page shows it.
struct SmartRuleView {
  std::int64_t id = 0;
  std::string name;
  bool enabled = true;
  fin_ledger::Conditions when;
  fin_ledger::Actions then;
  std::string summary;

  bool operator==(const SmartRuleView&) const = default;
};

struct RulePreviewRow {
  std::int64_t id = 0;
  std::string day;
  std::string payee;
  fin_core::Cents amount_cents = 0;
  std::string account;  // empty for a closed or missing account
  std::vector<std::string> changes;

  bool operator==(const RulePreviewRow&) const = default;
};

struct RulePreview {
  std::string summary;
  std::uint64_t matched = 0;
  std::uint64_t would_change = 0;
  std::uint64_t closed = 0;
  std::vector<RulePreviewRow> lines;  // the newest 200 of the lines counted in would_change

  bool operator==(const RulePreview&) const = default;
};

inline constexpr std::size_t kMaxPreviewRows = 200;

// One line as a rule run sees it.
struct RuleLine {
  std::int64_t id = 0;
  fin_core::Day day;
  std::string payee;
  std::string owner;  // the owner label: a listed person, else "joint"
  fin_core::Cents cents = 0;
  std::int64_t account_id = 0;
  std::optional<std::string> category;
  std::string note;
  std::vector<std::string> tags;        // lower case
  std::optional<std::string> merchant;  // the hand-set name
  std::optional<std::string> side;      // the line's own side only
  bool hidden = false;
  bool split = false;

  [[nodiscard]] fin_ledger::RuleCandidate candidate() const {
    return {payee, owner, cents, account_id, category};
  }
};

// Each rule with its summary, in list order.
[[nodiscard]] std::vector<SmartRuleView> collect_smart_rule_views(
    std::vector<fin_ledger::SmartRule> rules);
// The lines of the rows (store order), only ids above the mark when there is one.
[[nodiscard]] std::vector<RuleLine> collect_smart_rule_lines(
    const std::vector<fin_db::ledger::Txn>& rows, std::optional<std::int64_t> mark,
    const std::unordered_map<std::int64_t, fin_db::ledger::NoteTags>& notes,
    const std::unordered_map<std::int64_t, std::string>& merchants,
    const std::unordered_set<std::int64_t>& hidden,
    const std::unordered_map<std::int64_t, std::vector<fin_db::ledger::CategoryCents>>& split,
    const std::unordered_map<std::int64_t, fin_db::Side>& sides, const OwnerIndex& owners);
// Removes every rule with the id.
void drop_smart_rule(std::vector<fin_ledger::SmartRule>& rules, std::int64_t id);
// What the outcome would change on the line, one text per change; none means no change.
[[nodiscard]] std::vector<std::string> rule_change_texts(const fin_ledger::RuleOutcome& outcome,
                                                         const RuleLine& line);

}  // namespace fin_app
