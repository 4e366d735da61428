#pragma once

// Categorising one line, remembering the choice for its merchant, and taking the whole change
// back: the records App::set_category gives and App::undo_category reads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_ledger/rules.h"

namespace fin_app {

class App;

// The categorising rules as they file the lines of each account: a category that a partner
// remembered files only the lines of accounts the partner sees in full; the lines of the
// others take the built-in rules and this computer's own.
class FilingRules {
 public:
  [[nodiscard]] static std::expected<FilingRules, std::string> of(const App& app);

  [[nodiscard]] const fin_ledger::RuleList& on(std::int64_t account_id) const {
    return unseen_.contains(account_id) ? own_ : *all_;
  }

 private:
  const fin_ledger::RuleList* all_ = nullptr;
  fin_ledger::RuleList own_;
  std::unordered_set<std::int64_t> unseen_;
};

// Everything needed to take one category change back; the page hands it back unchanged.
struct CategoryUndo {
  std::int64_t id = 0;                               // the line that was categorised
  std::optional<std::string> previous;               // its category before; none when it had none
  std::vector<std::int64_t> also;                    // lines the rules filed, in filing order
  std::optional<fin_ledger::RuleList> rules_before;  // the user rules before; only with remember

  bool operator==(const CategoryUndo&) const = default;
};

struct CategoryChange {
  std::string category;            // as stored, trimmed
  std::uint64_t also_updated = 0;  // other lines the rules filed in the same step
  CategoryUndo undo;

  bool operator==(const CategoryChange&) const = default;
};

}  // namespace fin_app
