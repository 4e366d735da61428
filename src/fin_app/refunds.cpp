// Refunds and income: money that comes back from a shop is not income. A line that gives a
// purchase back in full is netted with it; one that gives part of it back is marked a refund
// and follows the purchase's side and category.

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/business.h"
#include "fin_app/lookups.h"
#include "fin_core/text.h"
#include "fin_db/dupes.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using fin_db::Side;
using fin_db::SideSource;
using fin_db::ledger::Txn;
namespace dupes = fin_db::dupes;

// How far back a purchase may lie before the money that returns it.
constexpr std::int64_t kRefundWindowDays = 120;

constexpr std::array<std::string_view, 7> kIncomeNames = {
    "Income", "Salary", "Wages", "Interest", "Dividends", "Pension", "Social Security"};

// The income list: the categories of the rules for money in, then the fixed names, compared
// ignoring ASCII case.
class IncomeList {
 public:
  explicit IncomeList(const fin_ledger::RuleList& rules) {
    for (const auto& name : fin_ledger::rules::income_categories(rules)) {
      folded_.insert(fin_core::text::ascii_lowercase(name));
    }
    for (std::string_view name : kIncomeNames) {
      folded_.insert(fin_core::text::ascii_lowercase(name));
    }
  }
  [[nodiscard]] bool holds(std::string_view category) const {
    return folded_.contains(fin_core::text::ascii_lowercase(category));
  }

 private:
  std::unordered_set<std::string> folded_;
};

// The lines of each account in store order (day, then id), for the backward search from a
// money-in line to the purchases before it. What the search asks of every candidate and never
// changes during a run is worked out once: each payee text is taken apart once, and whether a
// line can be a purchase at all (not "Transfer", a payee that is not blank). Pass 1 wants the
// exact opposite amount, so the lines are also kept by account and amount, and its search walks
// only those.
class ByAccount {
 public:
  explicit ByAccount(const std::vector<Txn>& lines) : lines_(lines) {
    std::unordered_map<std::string_view, std::size_t> form_of_text;
    form_.reserve(lines.size());
    usable_.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Txn& line = lines[i];
      const auto [known, fresh] = form_of_text.try_emplace(line.payee, forms_.size());
      if (fresh) forms_.emplace_back(line.payee);
      form_.push_back(known->second);
      const bool usable = line.category != "Transfer" && !fin_core::text::trim(line.payee).empty();
      usable_.push_back(usable);
      positions_[line.account_id].push_back(i);
      if (usable) by_amount_[AmountKey{line.account_id, line.cents}].push_back(i);
    }
  }

  // The latest line of the money-in line `refund` (an index into the lines) that passes `fits`
  // and the shared tests: not netted, not a transfer, not after the line and at most the window
  // before it, a payee that is not blank and matches. Latest means the largest day, then the
  // largest id.
  template <class Fits>
  [[nodiscard]] const Txn* latest_purchase(std::size_t refund,
                                           const std::unordered_set<std::int64_t>& netted,
                                           Fits&& fits) const {
    const auto found = positions_.find(lines_[refund].account_id);
    if (found == positions_.end()) return nullptr;
    return latest_among(found->second, refund, netted, fits);
  }

  // The same search for pass 1, whose amount test is the exact opposite amount.
  [[nodiscard]] const Txn* latest_full_purchase(
      std::size_t refund, const std::unordered_set<std::int64_t>& netted) const {
    const Txn& line = lines_[refund];
    const auto found = by_amount_.find(AmountKey{line.account_id, -line.cents});
    if (found == by_amount_.end()) return nullptr;
    return latest_among(found->second, refund, netted, [](const Txn&) { return true; });
  }

 private:
  struct AmountKey {
    std::int64_t account_id;
    fin_core::Cents cents;
    bool operator==(const AmountKey&) const = default;
  };
  struct AmountHash {
    std::size_t operator()(const AmountKey& key) const {
      return std::hash<std::int64_t>()(key.account_id) * 1'000'003u ^
             std::hash<std::int64_t>()(key.cents);
    }
  };

  // `positions` are indexes of lines of the refund's account in store order.
  template <class Fits>
  [[nodiscard]] const Txn* latest_among(const std::vector<std::size_t>& positions,
                                        std::size_t refund,
                                        const std::unordered_set<std::int64_t>& netted,
                                        Fits&& fits) const {
    const Txn& line = lines_[refund];
    const dupes::PayeeForm& refund_form = forms_[form_[refund]];
    // Past every line of the refund's day: same-day lines with a larger id count too.
    auto end =
        std::upper_bound(positions.begin(), positions.end(), line.day,
                         [&](fin_core::Day day, std::size_t i) { return day < lines_[i].day; });
    for (auto it = end; it != positions.begin();) {
      const std::size_t i = *--it;
      const Txn& purchase = lines_[i];
      if (fin_core::days_between(purchase.day, line.day) > kRefundWindowDays) break;
      if (!usable_[i] || !fits(purchase) || netted.contains(purchase.id)) continue;
      if (!dupes::forms_match(forms_[form_[i]], refund_form)) continue;
      return &purchase;
    }
    return nullptr;
  }

  const std::vector<Txn>& lines_;
  std::vector<dupes::PayeeForm> forms_;  // one per distinct payee text
  std::vector<std::size_t> form_;        // line index to its payee's form
  std::vector<bool> usable_;             // line index to: may be a purchase at all
  std::unordered_map<std::int64_t, std::vector<std::size_t>> positions_;
  std::unordered_map<AmountKey, std::vector<std::size_t>, AmountHash> by_amount_;
};

// Whether a day's month is closed, the closed months read from the store once, when first asked.
class ClosedMonths {
 public:
  explicit ClosedMonths(const App& app) : app_(app) {}

  [[nodiscard]] std::expected<bool, std::string> holds(fin_core::Day day) {
    if (!months_) {
      APP_ASSIGN_OR_RETURN(const auto months, app_.closed_months());
      months_.emplace(months.begin(), months.end());
    }
    return months_->contains(fin_core::format_month(fin_core::Month{day.year(), day.month()}));
  }

 private:
  const App& app_;
  std::optional<std::unordered_set<std::string>> months_;
};

bool is_income_or_transfer(const Txn& line, const IncomeList& income) {
  return line.category && (*line.category == "Transfer" || income.holds(*line.category));
}

std::optional<Side> own_side(const business::OwnSides& sides, std::int64_t id) {
  const auto found = sides.find(id);
  return found != sides.end() ? std::optional<Side>(found->second) : std::nullopt;
}

}  // namespace

std::expected<std::uint64_t, std::string> App::classify_refunds() {
  APP_ASSIGN_OR_RETURN(
      const auto lines,
      fin_db::ledger::txns_between(db_, business::far_past_date(), business::far_last_date()));
  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(db_));
  std::unordered_set<std::int64_t> netted;
  extend_id_set(netted, netted_list);
  const IncomeList income(rules_);
  const ByAccount by_account(lines);

  // Pass 1: full refunds, netted in pairs.
  std::vector<std::int64_t> new_netted;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Txn& line = lines[i];
    if (line.cents <= 0 || netted.contains(line.id) || is_income_or_transfer(line, income)) {
      continue;
    }
    const Txn* purchase = by_account.latest_full_purchase(i, netted);
    if (purchase == nullptr) continue;
    netted.insert(purchase->id);
    netted.insert(line.id);
    new_netted.push_back(purchase->id);
    new_netted.push_back(line.id);
  }
  if (!new_netted.empty()) APP_TRY(fin_db::ledger::set_netted(db_, new_netted, true));

  // Pass 2: partial refunds, oldest first, each taken from what is left of its purchase.
  APP_ASSIGN_OR_RETURN(const auto refund_list, fin_db::ledger::refund_ids(db_));
  std::unordered_set<std::int64_t> refunds;
  extend_id_set(refunds, refund_list);
  APP_ASSIGN_OR_RETURN(const auto sides, fin_db::sides::txn_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto sources, fin_db::sides::txn_side_sources(db_));
  // Purchase id to what it has left to give back, as an unsigned magnitude.
  std::unordered_map<std::int64_t, std::uint64_t> remaining;
  const auto left_of = [&](const Txn& purchase) {
    const auto found = remaining.find(purchase.id);
    return found != remaining.end() ? found->second
                                    : std::uint64_t{0} - static_cast<std::uint64_t>(purchase.cents);
  };
  ClosedMonths closed_months(*this);
  std::vector<std::int64_t> new_refunds;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Txn& line = lines[i];
    if (line.cents <= 0 || netted.contains(line.id) || is_income_or_transfer(line, income)) {
      continue;
    }
    const auto amount = static_cast<std::uint64_t>(line.cents);
    // The whole purchase first: what is left of it is never more, and needs a look-up.
    const Txn* purchase = by_account.latest_purchase(i, netted, [&](const Txn& p) {
      return p.cents < 0 && std::uint64_t{0} - static_cast<std::uint64_t>(p.cents) >= amount &&
             left_of(p) >= amount;
    });
    if (purchase == nullptr) continue;
    remaining[purchase->id] = left_of(*purchase) - amount;

    APP_ASSIGN_OR_RETURN(const bool closed, closed_months.holds(line.day));
    const auto line_side = own_side(sides, line.id);
    const bool by_hand = line_side && !sources.contains(line.id);
    const auto purchase_side = own_side(sides, purchase->id);
    if (!closed && !by_hand && line_side != purchase_side) {
      APP_TRY(fin_db::sides::set_txn_side_by(db_, line.id, purchase_side, SideSource::Refund));
    }
    if (refunds.contains(line.id)) continue;
    new_refunds.push_back(line.id);
    if (!line.category && !closed && purchase->category) {
      APP_TRY(fin_db::ledger::set_category(db_, line.id, *purchase->category));
    }
  }
  if (!new_refunds.empty()) APP_TRY(fin_db::ledger::set_refund(db_, new_refunds, true));
  return new_netted.size() + new_refunds.size();
}

}  // namespace fin_app
