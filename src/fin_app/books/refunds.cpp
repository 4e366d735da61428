// Refunds and income: money that comes back from a shop is not income. A line that gives a
// purchase back in full is netted with it; one that gives part of it back is marked a refund
// and follows the purchase's side and category.

#include "fin_app/books/refunds.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/lookups.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/dupes.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using fin_db::Side;
using fin_db::SideSource;
namespace dupes = fin_db::dupes;

// A line as the check weighs it. The check may read every line of the books at once, so a line
// is a few numbers and its texts are kept once each, shared by every line that holds them.
struct Txn {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  fin_core::Day day;
  fin_core::Cents cents = 0;
  std::string_view payee;
  const std::string* category = nullptr;  // its category's name; none without one
  bool shared = true;  // seen whole by every computer: matched only with lines seen alike
  bool netted = false;  // as read
  bool refund = false;  // as read
};

// Each distinct text of the lines read, kept once for as long as the lines are weighed.
class Texts {
 public:
  const std::string& keep(std::string_view text) {
    // Looked up first: most lines repeat a text already kept, and emplace would make a copy of
    // it before finding that out.
    if (const auto known = texts_.find(text); known != texts_.end()) return *known;
    return *texts_.emplace(text).first;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> texts_;
};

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
  // The names in byte order, as one text: what the pass read of the rules.
  [[nodiscard]] std::string text() const {
    std::vector<std::string> names(folded_.begin(), folded_.end());
    std::ranges::sort(names);
    return fin_json::json_to_text(names);
  }

 private:
  std::unordered_set<std::string> folded_;
};

// The lines of each account in store order (day, then id), for the backward search from a
// money-in line to the purchases before it. What the search asks of every candidate and never
// changes during a run is worked out once: each line's day number, and whether a line can be a
// purchase at all (money out, not "Transfer", a payee that is not blank). Only such lines are
// kept for the searches: pass 1 wants the exact opposite amount, so they are also kept by
// account and amount; pass 2 walks the account's purchases newest first. A payee text is taken
// apart the first time a comparison needs it, once per distinct text (the lines' texts are kept
// once each, so a text is known by its address).
class ByAccount {
 public:
  explicit ByAccount(const std::vector<Txn>& lines) : lines_(lines), form_(lines.size(), kNoForm) {
    // By account, then amount, then store order: one list per amount, no table per amount.
    struct Keyed {
      std::int64_t account;
      fin_core::Cents cents;
      Entry entry;
    };
    std::vector<Keyed> by_amount;
    // Whether a payee is blank, by the kept text's address: told once per distinct text.
    std::unordered_map<const char*, bool> blank;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Txn& line = lines[i];
      if (line.cents >= 0 || (line.category != nullptr && *line.category == "Transfer")) continue;
      const auto [known, fresh] = blank.try_emplace(line.payee.data(), false);
      if (fresh) known->second = fin_core::text::trim(line.payee).empty();
      if (known->second) continue;
      const Entry entry{std::chrono::sys_days(line.day).time_since_epoch().count(),
                        std::uint64_t{0} - static_cast<std::uint64_t>(line.cents), i};
      purchases_[line.account_id].entries.push_back(entry);
      by_amount.push_back({line.account_id, line.cents, entry});
    }
    for (auto& [account, purchases] : purchases_) {
      const std::vector<Entry>& entries = purchases.entries;
      purchases.block_max.assign(entries.size() / kBlock, 0);
      for (std::size_t i = 0; i < purchases.block_max.size() * kBlock; ++i) {
        std::uint64_t& most = purchases.block_max[i / kBlock];
        most = std::max(most, entries[i].magnitude);
      }
    }
    // The index keeps store order among equal amounts (the lines are in store order).
    std::ranges::sort(by_amount, [](const Keyed& a, const Keyed& b) {
      if (a.account != b.account) return a.account < b.account;
      if (a.cents != b.cents) return a.cents < b.cents;
      return a.entry.index < b.entry.index;
    });
    by_amount_.reserve(by_amount.size());
    amount_keys_.reserve(by_amount.size());
    for (const Keyed& keyed : by_amount) {
      by_amount_.push_back(keyed.entry);
      amount_keys_.emplace_back(keyed.account, keyed.cents);
    }
  }

  // Pass 1: the latest purchase of the money-in line `refund` (an index into the lines) of the
  // exact opposite amount that is not netted (told by line index), at most the window before
  // the line (and not after it) and whose payee matches. Latest means the largest day, then the
  // largest id.
  [[nodiscard]] const Txn* latest_full_purchase(std::size_t refund,
                                                const std::vector<bool>& netted) {
    return latest_of_amount(
        refund, Seen::Alike, [&](const Entry& e) { return !netted[e.index]; },
        [&](std::size_t purchase) { return payee_matches(purchase, refund); });
  }

  // The purchase the netted money-in line `refund` was netted with, as pass 1 would have chosen
  // it among the netted purchases not `chosen` yet: one seen alike, else one seen otherwise
  // (`alike` tells which), or none. A line that shows only the placeholders of the partner's
  // private one matches any payee here: its payee was the real one when the two were netted.
  [[nodiscard]] const Txn* netted_purchase(std::size_t refund, const std::vector<bool>& netted,
                                           const std::vector<bool>& chosen, bool& alike) {
    const auto fits = [&](const Entry& e) { return netted[e.index] && !chosen[e.index]; };
    const auto matches = [&](std::size_t purchase) {
      return masked(purchase) || masked(refund) || payee_matches(purchase, refund);
    };
    alike = true;
    if (const Txn* purchase = latest_of_amount(refund, Seen::Alike, fits, matches)) {
      return purchase;
    }
    alike = false;
    return latest_of_amount(refund, Seen::Otherwise, fits, matches);
  }

  // Pass 2: the same search among the purchases of at least `amount` whose `left` (what they
  // have left to give back) is at least `amount` too, `netted` told by line index. The choice
  // is certain when no purchase the walk had to weigh is `tainted` (what it has left unknown)
  // and, when none is found, the whole window lies on or after `start`, the first day read.
  struct Choice {
    const Txn* purchase = nullptr;
    bool certain = true;
  };
  template <class Left>
  [[nodiscard]] Choice latest_partial_purchase(std::size_t refund, std::uint64_t amount,
                                               const std::vector<bool>& netted,
                                               const std::vector<bool>& tainted, std::int64_t start,
                                               Left&& left) {
    const auto found = purchases_.find(lines_[refund].account_id);
    if (found == purchases_.end()) return {nullptr, window_start(refund) >= start};
    Choice choice;
    const bool whole_window = walk_window(found->second, refund, amount, netted, Seen::Alike,
                                          [&](const Entry& e, const Txn& purchase) {
                                            if (tainted[e.index]) choice.certain = false;
                                            if (left(purchase) < amount) return false;
                                            choice.purchase = &purchase;
                                            return true;
                                          });
    if (choice.purchase == nullptr && !whole_window && window_start(refund) < start) {
      choice.certain = false;
    }
    return choice;
  }

  // Marks every purchase the refund could have taken, whatever they had left.
  void taint_candidates(std::size_t refund, std::uint64_t amount, const std::vector<bool>& netted,
                        std::vector<bool>& tainted) {
    const auto found = purchases_.find(lines_[refund].account_id);
    if (found == purchases_.end()) return;
    (void)walk_window(found->second, refund, amount, netted, Seen::Alike,
                      [&](const Entry& e, const Txn&) {
                        tainted[e.index] = true;
                        return false;
                      });
  }

  // Whether a purchase of at least `amount` that is not netted and whose payee matches lies in
  // the window of the refund but is not seen alike with it: one it may have taken while both
  // were seen alike. A line that shows only the placeholders of the partner's private one
  // matches any payee here, as its payee was the real one then.
  [[nodiscard]] bool purchase_seen_otherwise(std::size_t refund, std::uint64_t amount,
                                             const std::vector<bool>& netted) {
    const auto found = purchases_.find(lines_[refund].account_id);
    if (found == purchases_.end()) return false;
    bool fits = false;
    (void)walk_window(found->second, refund, amount, netted, Seen::Otherwise,
                      [&](const Entry&, const Txn&) { return fits = true; });
    return fits;
  }

 private:
  static constexpr std::size_t kNoForm = static_cast<std::size_t>(-1);
  // Purchases in runs of this many, for the walk to pass over a run of smaller amounts at once.
  static constexpr std::size_t kBlock = 32;

  // A purchase: its day number, its amount as an unsigned magnitude and its line's index.
  struct Entry {
    std::int64_t day;
    std::uint64_t magnitude;
    std::size_t index;
  };
  // What the walks of one refund form weighed in an account, and, once that is worth knowing,
  // whether any of the account's purchase forms matches it at all.
  struct RefundForm {
    std::size_t walked = 0;
    std::optional<bool> matches_some;
  };
  // An account's purchases in store order, and the largest magnitude of each whole block of
  // them: an income or a large refund weighs next to none of the thousands of purchases in its
  // window.
  struct Purchases {
    std::vector<Entry> entries;
    std::vector<std::uint64_t> block_max;
    // Money in that no purchase can match (a transfer in, income under no income category)
    // would walk its whole window each time. Once the walks have weighed many times the
    // account's purchases, its distinct payee forms are listed, and a refund form whose walks
    // weighed many times those is checked against them once.
    std::size_t walked = 0;
    std::optional<std::vector<std::size_t>> forms;
    std::unordered_map<std::size_t, RefundForm> refund_forms;
  };
  static constexpr std::size_t kListFormsAfter = 256;  // walked per purchase
  static constexpr std::size_t kCheckFormAfter = 32;   // walked per distinct purchase form

  // A purchase's account and amount, beside its entry in the list by amount: the look-up of one
  // (account, amount) then reads no line.
  using AmountKey = std::pair<std::int64_t, fin_core::Cents>;

  // Whether the purchases a search weighs are those seen alike with the refund (the only ones it
  // may take), or those seen otherwise (what it may have taken before one of the two changed).
  enum class Seen : bool { Alike, Otherwise };

  // The latest purchase of the exact opposite amount of the money-in line `refund` that `fits`,
  // is seen as `seen` says and `matches` by its payee (told by line index), within the window
  // before the line.
  template <class Fits, class Matches>
  [[nodiscard]] const Txn* latest_of_amount(std::size_t refund, Seen seen, Fits&& fits,
                                            Matches&& matches) {
    const Txn& line = lines_[refund];
    const auto [first, last] =
        std::ranges::equal_range(amount_keys_, AmountKey(line.account_id, -line.cents));
    const auto at = [&](auto key) { return by_amount_.begin() + (key - amount_keys_.begin()); };
    const std::int64_t day = std::chrono::sys_days(line.day).time_since_epoch().count();
    // Walks back from the last one on or before the refund's day (same-day lines with a larger
    // id count too) while inside the window; the entries of one amount are in store order.
    const auto end = std::upper_bound(at(first), at(last), day,
                                      [](std::int64_t d, const Entry& e) { return d < e.day; });
    for (auto it = end; it != at(first);) {
      const Entry& entry = *--it;
      if (day - entry.day > kRefundWindowDays) break;
      // The payee last: it is the dear comparison (each form weighed once against the refund's).
      if (!fits(entry) || !seen_as(entry.index, refund, seen) || !matches(entry.index)) continue;
      return &lines_[entry.index];
    }
    return nullptr;
  }

  [[nodiscard]] bool masked(std::size_t i) const {
    static const std::string placeholder = private_field_value("payee")->as_string();
    return !lines_[i].shared && lines_[i].payee == placeholder;
  }

  // Whether a purchase and a refund are seen alike by every computer: a line one of them sees
  // masked or not at all never matches one they all see whole.
  [[nodiscard]] bool alike(std::size_t purchase, std::size_t refund) const {
    return lines_[purchase].shared == lines_[refund].shared;
  }

  [[nodiscard]] bool seen_as(std::size_t purchase, std::size_t refund, Seen seen) const {
    return alike(purchase, refund) == (seen == Seen::Alike);
  }

  [[nodiscard]] std::int64_t window_start(std::size_t refund) const {
    return std::chrono::sys_days(lines_[refund].day).time_since_epoch().count() - kRefundWindowDays;
  }

  // Walks the account's purchases of at least `amount` that are not netted (by line index: the
  // walk weighs thousands of purchases a refund), seen as `seen` says, and whose payee matches,
  // newest first from the refund's day, while inside the window, until `take` says so. Whether
  // the walk ran to the window's start (rather than to the first purchase read).
  template <class Take>
  [[nodiscard]] bool walk_window(Purchases& purchases, std::size_t refund, std::uint64_t amount,
                                 const std::vector<bool>& netted, Seen seen, Take&& take) {
    const std::vector<Entry>& entries = purchases.entries;
    const std::int64_t day = std::chrono::sys_days(lines_[refund].day).time_since_epoch().count();
    auto at = static_cast<std::size_t>(
        std::upper_bound(entries.begin(), entries.end(), day,
                         [](std::int64_t d, const Entry& e) { return d < e.day; }) -
        entries.begin());
    RefundForm& form = purchases.refund_forms[form_id(refund)];
    // Weighing none, the walk would run to the window's start, or to the first purchase. (A
    // walk among the lines seen otherwise takes a masked payee for any.)
    if (seen == Seen::Alike && !matches_some(purchases, form, refund)) {
      return at > 0 && day - entries.front().day > kRefundWindowDays;
    }
    const std::size_t from = at;
    const auto done = [&](bool whole) {
      purchases.walked += from - at;
      form.walked += from - at;
      return whole;
    };
    while (at > 0) {
      // A whole block of smaller amounts: none is taken, and the window ends in it when it ends
      // at its oldest entry.
      if (at % kBlock == 0 && purchases.block_max[at / kBlock - 1] < amount) {
        at -= kBlock;
        if (day - entries[at].day > kRefundWindowDays) return done(true);
        continue;
      }
      const Entry& entry = entries[--at];
      if (day - entry.day > kRefundWindowDays) return done(true);
      if (entry.magnitude < amount) continue;
      const Txn& purchase = lines_[entry.index];
      if (netted[entry.index] || !seen_as(entry.index, refund, seen)) continue;
      const bool either_masked = seen == Seen::Otherwise && (masked(entry.index) || masked(refund));
      if (!either_masked && !payee_matches(entry.index, refund)) continue;
      if (take(entry, purchase)) return done(true);
    }
    return done(false);
  }

  // False only when no purchase of the account has a form that matches the refund's.
  bool matches_some(Purchases& purchases, RefundForm& form, std::size_t refund) {
    if (form.matches_some) return *form.matches_some;
    if (!purchases.forms) {
      if (purchases.walked <= kListFormsAfter * purchases.entries.size()) return true;
      std::vector<bool> listed;
      purchases.forms.emplace();
      for (const Entry& entry : purchases.entries) {
        const std::size_t id = form_id(entry.index);
        if (id >= listed.size()) listed.resize(id + 1, false);
        if (!listed[id]) purchases.forms->push_back(id);
        listed[id] = true;
      }
    }
    if (form.walked <= kCheckFormAfter * purchases.forms->size()) return true;
    const dupes::PayeeForm& own = form_of(refund);
    form.matches_some = std::ranges::any_of(
        *purchases.forms, [&](std::size_t id) { return dupes::forms_match(*forms_[id], own); });
    return *form.matches_some;
  }

  // The number of the line's payee form: texts that differ only in their store numbers or case
  // share one.
  std::size_t form_id(std::size_t i) {
    if (form_[i] == kNoForm) {
      const auto [text, fresh] = form_of_text_.try_emplace(lines_[i].payee.data(), 0);
      if (fresh) {
        const auto [form, added] =
            form_ids_.try_emplace(dupes::PayeeForm(lines_[i].payee), forms_.size());
        if (added) forms_.push_back(&form->first);
        text->second = form->second;
      }
      form_[i] = text->second;
    }
    return form_[i];
  }

  const dupes::PayeeForm& form_of(std::size_t i) { return *forms_[form_id(i)]; }

  // Whether the purchase's payee matches the refund's: each form weighed against the refund's
  // once, until a refund of another form comes.
  bool payee_matches(std::size_t purchase, std::size_t refund) {
    const std::size_t form = form_id(purchase);
    const std::size_t refund_form = form_id(refund);
    if (refund_form != matched_against_) {
      matched_against_ = refund_form;
      ++matching_;
    }
    if (weighed_in_.size() < forms_.size()) {
      weighed_in_.resize(forms_.size(), 0);
      matched_.resize(forms_.size(), false);
    }
    if (weighed_in_[form] != matching_) {
      weighed_in_[form] = matching_;
      matched_[form] = dupes::forms_match(*forms_[form], *forms_[refund_form]);
    }
    return matched_[form];
  }

  const std::vector<Txn>& lines_;
  std::vector<Entry> by_amount_;
  std::vector<AmountKey> amount_keys_;  // by_amount_'s keys, place by place
  std::unordered_map<std::int64_t, Purchases> purchases_;  // by account
  std::map<dupes::PayeeForm, std::size_t> form_ids_;       // each distinct form, by its number
  std::vector<const dupes::PayeeForm*> forms_;             // the forms by number
  std::unordered_map<const char*, std::size_t> form_of_text_;  // by the kept text's address
  std::vector<std::size_t> form_;  // line index to its payee's form number, once known
  // The matches against the refund form `matched_against_`, by form number: known where
  // `weighed_in_` holds the count of refund forms so far, `matching_`.
  std::size_t matched_against_ = kNoForm;
  std::uint64_t matching_ = 0;
  std::vector<std::uint64_t> weighed_in_;
  std::vector<bool> matched_;
};

// Whether a day's month is closed for a line of the account, the closed months read from the
// store once, when first asked.
class ClosedMonths {
 public:
  explicit ClosedMonths(const App& app) : app_(app) {}

  [[nodiscard]] std::expected<bool, std::string> holds(fin_core::Day day, std::int64_t account_id) {
    if (!months_) {
      APP_ASSIGN_OR_RETURN(const auto months, app_.closed_months());
      months_.emplace(months.begin(), months.end());
    }
    if (!months_->contains(fin_core::format_month(fin_core::Month{day.year(), day.month()}))) {
      return false;
    }
    return app_.is_month_closed(day, account_id);
  }

 private:
  const App& app_;
  std::optional<std::unordered_set<std::string>> months_;
};

bool is_income_or_transfer(const Txn& line, const IncomeList& income) {
  return line.category && (*line.category == "Transfer" || income.holds(*line.category));
}

// The days from the first change to the last, and the accounts of the changes (empty: every
// account).
struct ChangedDays {
  fin_core::Day first;
  fin_core::Day last;
  std::vector<std::int64_t> accounts;
};

ChangedDays changed_days(const std::vector<LineSpan>& spans) {
  ChangedDays changed{spans.front().first, spans.front().last, {}};
  bool every_account = false;
  for (const LineSpan& span : spans) {
    changed.first = std::min(changed.first, span.first);
    changed.last = std::max(changed.last, span.last);
    if (!span.account) {
      every_account = true;
    } else if (std::ranges::find(changed.accounts, *span.account) == changed.accounts.end()) {
      changed.accounts.push_back(*span.account);
    }
  }
  if (every_account) changed.accounts.clear();
  return changed;
}

// The changes by account, each account's from its own first change to its own last: a purchase
// and its refunds share an account, so no account's lines reach another's. A change of every
// account's lines keeps them all together.
std::vector<ChangedDays> changed_by_account(const std::vector<LineSpan>& spans) {
  if (spans.empty()) return {};
  if (std::ranges::any_of(spans, [](const LineSpan& span) { return !span.account; })) {
    return {changed_days(spans)};
  }
  std::map<std::int64_t, std::vector<LineSpan>> by_account;
  for (const LineSpan& span : spans) by_account[*span.account].push_back(span);
  std::vector<ChangedDays> changed;
  changed.reserve(by_account.size());
  for (const auto& [account, own] : by_account) changed.push_back(changed_days(own));
  return changed;
}

std::optional<Side> own_side(const business::OwnSides& sides, std::int64_t id) {
  const auto found = sides.find(id);
  return found != sides.end() ? std::optional<Side>(found->second) : std::nullopt;
}

// One run of the check over what the changes reach (none: the whole ledger): each account from
// its own changes, or every account from all of them together. The accounts' lines are taken
// in store order as one, so that the run writes in the order the pass over the whole ledger
// does. The lines it writes join `written`. Gives how many lines it marked.
std::expected<std::uint64_t, std::string> check_refunds(const App& app, const IncomeList& income,
                                                        const std::vector<ChangedDays>& changes,
                                                        std::unordered_set<std::int64_t>& written) {
  const auto day_number = [](fin_core::Day day) {
    return std::chrono::sys_days(day).time_since_epoch().count();
  };
  const std::int64_t far_past = day_number(business::far_past_date());
  const std::int64_t far_last = day_number(business::far_last_date());
  // What the run decides in an account (none: every account): full refunds from `full_first` to
  // `full_last`, partial ones from `reach`, replayed from `start`.
  struct Reach {
    std::optional<std::int64_t> account;
    std::int64_t full_first = 0;
    std::int64_t full_last = 0;
    std::int64_t reach = 0;
    std::int64_t start = 0;
  };
  const auto from_day = [](std::int64_t from) {
    return fin_core::Day(std::chrono::sys_days(std::chrono::days(from)));
  };
  std::vector<Reach> reaches;
  if (changes.empty()) reaches.push_back({std::nullopt, far_past, far_last, far_past, far_past});
  for (const ChangedDays& changed : changes) {
    Reach reach;
    if (!changed.accounts.empty()) reach.account = changed.accounts.front();
    reach.full_first = day_number(changed.first);
    reach.full_last = day_number(changed.last) + kRefundWindowDays;
    reach.reach = reach.full_first - kRefundWindowDays;
    reach.start = reach.reach - 2 * kRefundWindowDays;
    // With no money in on or after the changed days, nothing new can be netted, and every
    // refund before those days chooses among the same purchases, netted alike, as the last
    // pass did: a refund's purchase lies on or before its day. Only the account's lines from
    // the first changed day on are read to know it.
    bool money_in = false;
    APP_TRY(fin_db::follow_up::each_refund_check_line(
        app.db(), from_day(std::max(far_past, reach.full_first)), business::far_last_date(),
        reach.account, [&](const fin_db::follow_up::RefundCheckLine& line) {
          money_in = line.cents > 0;
          return !money_in;
        }));
    if (!money_in) continue;
    reaches.push_back(reach);
  }
  if (reaches.empty()) return std::uint64_t{0};
  const auto reach_of = [&](std::int64_t account) -> Reach& {
    for (Reach& reach : reaches) {
      if (!reach.account || *reach.account == account) return reach;
    }
    return reaches.front();  // only lines of the reaches' accounts are read
  };
  std::uint64_t acted = 0;
  for (;;) {
    Texts texts;
    std::vector<Txn> lines;
    business::OwnSides sides;
    std::unordered_set<std::int64_t> sources;  // lines whose own side a rule or refund gave
    for (const Reach& reach : reaches) {
      APP_TRY(fin_db::follow_up::each_refund_check_line(
          app.db(), from_day(std::max(far_past, reach.start)), business::far_last_date(),
          reach.account,
          [&](const fin_db::follow_up::RefundCheckLine& row) {
            const std::int64_t id = row.id;
            if (row.side) sides.emplace(id, *row.side);
            if (row.side && row.side_by) sources.insert(id);
            lines.push_back({id, row.account_id, row.day, row.cents, texts.keep(row.payee),
                             row.category ? &texts.keep(*row.category) : nullptr, row.shared,
                             row.netted, row.refund});
            return true;
          },
          fin_db::follow_up::LineOrder::Rows));
    }
    // Rows made by imports mostly come in store order already.
    const auto store_order = [](const Txn& a, const Txn& b) {
      return a.day != b.day ? a.day < b.day : a.id < b.id;
    };
    if (!std::ranges::is_sorted(lines, store_order)) std::ranges::sort(lines, store_order);
    lines.shrink_to_fit();
    // Whether each line is netted, by its place among the lines (a line is read once: the
    // reaches' accounts differ).
    std::vector<bool> netted(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) netted[i] = lines[i].netted;
    ByAccount by_account(lines);

    // A pair netted while both its lines were seen alike, one of which is seen otherwise now
    // (marked private or no longer, its account's sharing changed, here or by the partner), is no
    // pair the partner's computer can make: both go back to being weighed, each among its own
    // kind, as the partner's computer weighs what it sees whole. Each netted money-in line of the
    // reach finds its purchase as pass 1 chose it; a purchase freed is one a later money-in line
    // may take, so the days pass 1 goes over reach the window after it.
    {
      std::vector<bool> chosen(lines.size(), false);
      std::vector<std::int64_t> freed;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const Txn& line = lines[i];
        if (line.cents <= 0 || !netted[i] || chosen[i]) continue;
        bool alike = true;
        const Txn* purchase = by_account.netted_purchase(i, netted, chosen, alike);
        if (purchase == nullptr) continue;
        const auto p = static_cast<std::size_t>(purchase - lines.data());
        chosen[p] = true;
        chosen[i] = true;
        Reach& reach = reach_of(line.account_id);
        const std::int64_t day = day_number(line.day);
        const std::int64_t bought = day_number(purchase->day);
        const bool changed = (day >= reach.full_first && day <= reach.full_last) ||
                             (bought >= reach.full_first && bought <= reach.full_last);
        if (alike || !changed) continue;
        netted[i] = false;
        netted[p] = false;
        freed.push_back(purchase->id);
        freed.push_back(line.id);
        reach.full_first = std::min({reach.full_first, bought, day});
        reach.full_last = std::max({reach.full_last, bought + kRefundWindowDays, day});
        // What is netted or taken from there on moves the choice of the partial refunds after
        // it, as for any changed line.
        reach.reach = std::min(reach.reach, reach.full_first - kRefundWindowDays);
      }
      if (!freed.empty()) {
        APP_TRY(fin_db::ledger::set_netted(app.db(), freed, false));
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].netted = netted[i];
        written.insert(freed.begin(), freed.end());
      }
    }

    // Pass 1: full refunds, netted in pairs. Netting grows but for the pairs just undone, so a
    // money-in line the last pass left alone finds no purchase now unless a changed line is one.
    std::vector<std::int64_t> new_netted;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Txn& line = lines[i];
      const Reach& reach = reach_of(line.account_id);
      const std::int64_t day = day_number(line.day);
      if (day < reach.full_first || day > reach.full_last) continue;
      if (line.cents <= 0 || netted[i] || is_income_or_transfer(line, income)) continue;
      const Txn* purchase = by_account.latest_full_purchase(i, netted);
      if (purchase == nullptr) continue;
      netted[static_cast<std::size_t>(purchase - lines.data())] = true;
      netted[i] = true;
      new_netted.push_back(purchase->id);
      new_netted.push_back(line.id);
    }
    if (!new_netted.empty()) APP_TRY(fin_db::ledger::set_netted(app.db(), new_netted, true));
    written.insert(new_netted.begin(), new_netted.end());
    acted += new_netted.size();

    // Pass 2: partial refunds, oldest first, each taken from what is left of its purchase.
    // Purchase id to what it has left to give back, as an unsigned magnitude.
    std::unordered_map<std::int64_t, std::uint64_t> remaining;
    const auto left_of = [&](const Txn& purchase) {
      const auto found = remaining.find(purchase.id);
      return found != remaining.end()
                 ? found->second
                 : std::uint64_t{0} - static_cast<std::uint64_t>(purchase.cents);
    };
    std::vector<bool> tainted(lines.size(), false);
    // Netting is done for this run.
    std::vector<std::pair<std::size_t, const Txn*>> taken;  // refund's index and its purchase
    // Marked refunds that find no purchase among the lines seen alike with them, while one seen
    // otherwise would fit: they took it while both were seen alike, which the partner's computer
    // can't tell, so they are refunds no more (on both computers, as each finds the same).
    std::vector<std::int64_t> lost;
    Reach* uncertain = nullptr;
    for (std::size_t i = 0; i < lines.size() && uncertain == nullptr; ++i) {
      const Txn& line = lines[i];
      if (line.cents <= 0 || netted[i] || is_income_or_transfer(line, income)) continue;
      Reach& reach = reach_of(line.account_id);
      // Read from the first line, every window is whole.
      const std::int64_t read_from =
          reach.start > far_past ? reach.start : std::numeric_limits<std::int64_t>::min();
      const auto amount = static_cast<std::uint64_t>(line.cents);
      const auto choice =
          by_account.latest_partial_purchase(i, amount, netted, tainted, read_from, left_of);
      if (!choice.certain) {
        if (day_number(line.day) >= reach.reach) uncertain = &reach;
        by_account.taint_candidates(i, amount, netted, tainted);
      }
      if (choice.purchase == nullptr) {
        if (line.refund && choice.certain && day_number(line.day) >= reach.reach &&
            by_account.purchase_seen_otherwise(i, amount, netted)) {
          lost.push_back(line.id);
        }
        continue;
      }
      remaining[choice.purchase->id] = left_of(*choice.purchase) - amount;
      if (day_number(line.day) >= reach.reach) taken.emplace_back(i, choice.purchase);
    }
    if (uncertain != nullptr) {
      // That account's replay starts twice as far back.
      uncertain->start = uncertain->reach - 2 * (uncertain->reach - uncertain->start);
      if (uncertain->start - kRefundWindowDays <= far_past) uncertain->start = far_past;
      continue;
    }

    ClosedMonths closed_months(app);
    std::vector<std::int64_t> new_refunds;
    for (const auto& [i, purchase] : taken) {
      const Txn& line = lines[i];
      APP_ASSIGN_OR_RETURN(const bool closed, closed_months.holds(line.day, line.account_id));
      const auto line_side = own_side(sides, line.id);
      const bool by_hand = line_side && !sources.contains(line.id);
      const auto purchase_side = own_side(sides, purchase->id);
      if (!closed && !by_hand && line_side != purchase_side) {
        APP_TRY(
            fin_db::sides::set_txn_side_by(app.db(), line.id, purchase_side, SideSource::Refund));
        written.insert(line.id);
      }
      if (line.refund) continue;
      new_refunds.push_back(line.id);
      written.insert(line.id);
      if (!line.category && !closed && purchase->category) {
        APP_TRY(fin_db::ledger::set_category(app.db(), line.id, *purchase->category));
      }
    }
    if (!new_refunds.empty()) APP_TRY(fin_db::ledger::set_refund(app.db(), new_refunds, true));
    if (!lost.empty()) {
      APP_TRY(fin_db::ledger::set_refund(app.db(), lost, false));
      written.insert(lost.begin(), lost.end());
    }
    return acted + new_refunds.size();
  }
}

// Whether the refund check may have taken any of the purchases filed from a refund, as the
// refunds and the purchases of one account read. A refund takes the latest purchase that fits
// (of its payee, at least its size, not netted, with enough left) on or before its day. So one
// that is marked, and could have taken a filed purchase, took a purchase after it instead when
// one lies between them that fits with enough left even after every marked refund before this
// one that could have taken from it did: then it did not take the filed one. Refunds marked
// since the check last went over them, and those it has yet to go over, lie where the check goes
// over again anyway (on or after the first line changed since, in that account).
class TakenPurchases {
 public:
  using Line = fin_db::follow_up::PairingLine;
  using Lines = std::vector<const Line*>;

  // The marked refunds of the account weighed next (in store order), by payee form.
  void take(const Lines& refunds) {
    refunds_ = &refunds;
    refund_forms_.assign(refunds.size(), kNone);
    by_form_.clear();
    for (std::size_t r = 0; r < refunds.size(); ++r) {
      refund_forms_[r] = form_of(refunds[r]->payee);
      by_form_[refund_forms_[r]].push_back(r);
    }
    matching_.clear();
  }

  // The days before each refund that could have taken a filed purchase (of the account, in
  // store order), back to that purchase or a week: where the purchase it surely took instead
  // nearly always lies. (One found further on is as sure: only the refunds between them count.)
  std::vector<std::pair<fin_core::Day, fin_core::Day>> spans(const Lines& filed) {
    std::vector<std::pair<fin_core::Day, fin_core::Day>> days;
    for (const Line* line : filed) {
      each_candidate(*line, [&](std::size_t r) {
        const fin_core::Day refund = (*refunds_)[r]->day;
        days.emplace_back(std::max(line->day, fin_core::add_days(refund, -kNearDays)), refund);
        return false;
      });
    }
    return days;
  }

  // The filed purchases (of the account, in store order) and its purchases in store order: all
  // of them, or those of the spans.
  void weigh(const Lines& filed, const Lines& purchases, std::unordered_set<std::int64_t>& taken) {
    purchases_ = &purchases;
    purchase_forms_.assign(purchases.size(), kUnknown);
    blockers_.assign(refunds_->size(), kUnknown);
    for (const Line* line : filed) {
      const bool may = each_candidate(*line, [&](std::size_t r) {
        const std::size_t blocker = blocker_of(r);
        if (blocker == kNone) return true;
        // Blocked only by a purchase after the filed one; the filed one itself it took.
        const Line& later = *(*purchases_)[blocker];
        return later.day != line->day ? later.day < line->day : later.id <= line->id;
      });
      if (may) taken.insert(line->id);
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-2);
  // How far back from a refund the search for the purchase it surely took looks, before it
  // finds none: purchases of its payee and size weighed, purchases passed, and refunds between
  // one of them and the refund.
  static constexpr int kWeighed = 8;
  static constexpr int kPassed = 2048;
  static constexpr std::ptrdiff_t kBetween = 256;
  static constexpr int kNearDays = 7;

  static std::uint64_t magnitude(std::int64_t cents) {
    return cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents)
                     : static_cast<std::uint64_t>(cents);
  }

  static fin_core::Day day_of(const Line* line) { return line->day; }

  // The payee forms by number (a few hundred on books of a million lines, whose payees differ in
  // store numbers), and whether two forms match, each pair weighed once.
  std::size_t form_of(const std::string& payee) {
    const auto [text, fresh] = form_of_text_.try_emplace(payee, 0);
    if (fresh) {
      const auto [form, added] = numbers_.try_emplace(dupes::PayeeForm(payee), forms_.size());
      if (added) forms_.push_back(&form->first);
      text->second = form->second;
    }
    return text->second;
  }

  bool match(std::size_t purchase, std::size_t refund) {
    if (forms_.size() > side_) {
      // A square twice as wide, what was weighed copied into it.
      const std::size_t n = std::max(forms_.size(), 2 * side_);
      std::vector<std::int8_t> grown(n * n, -1);
      for (std::size_t a = 0; a < side_; ++a) {
        for (std::size_t b = 0; b < side_; ++b) grown[a * n + b] = matched_[a * side_ + b];
      }
      matched_ = std::move(grown);
      side_ = n;
    }
    std::int8_t& known = matched_[purchase * side_ + refund];
    if (known < 0) known = dupes::forms_match(*forms_[purchase], *forms_[refund]) ? 1 : 0;
    return known == 1;
  }

  std::size_t purchase_form(std::size_t p) {
    if (purchase_forms_[p] == kUnknown) {
      const std::string& payee = (*purchases_)[p]->payee;
      purchase_forms_[p] = fin_core::text::trim(payee).empty() ? kNone : form_of(payee);
    }
    return purchase_forms_[p];
  }

  // Calls `stop` with each marked refund that could have taken the filed purchase (its payee's,
  // no larger, on its day or at most the window after it) until it says so; tells whether it did.
  template <class Stop>
  bool each_candidate(const Line& filed, Stop&& stop) {
    const Lines& refunds = *refunds_;
    const std::size_t form = form_of(filed.payee);
    const std::uint64_t size = magnitude(filed.cents);
    const auto last = fin_core::add_days(filed.day, static_cast<int>(kRefundWindowDays));
    auto [lists, fresh] = matching_.try_emplace(form);
    if (fresh) {
      for (const auto& [refund_form, list] : by_form_) {
        if (match(form, refund_form)) lists->second.push_back(&list);
      }
    }
    for (const std::vector<std::size_t>* list : lists->second) {
      auto at = std::ranges::lower_bound(*list, filed.day, {},
                                         [&](std::size_t r) { return refunds[r]->day; });
      for (; at != list->end() && refunds[*at]->day <= last; ++at) {
        if (static_cast<std::uint64_t>(refunds[*at]->cents) > size) continue;
        if (refunds[*at]->shared != filed.shared) continue;
        if (stop(*at)) return true;
      }
    }
    return false;
  }

  // The latest purchase refund `r` surely took or passed for a later one (an index into the
  // purchases), or none found.
  std::size_t blocker_of(std::size_t r) {
    if (blockers_[r] != kUnknown) return blockers_[r];
    const Lines& refunds = *refunds_;
    const Lines& purchases = *purchases_;
    const Line& refund = *refunds[r];
    const auto amount = static_cast<std::uint64_t>(refund.cents);
    blockers_[r] = kNone;
    auto at = std::ranges::upper_bound(purchases, refund.day, {}, &day_of);
    int weighed = 0;
    for (int passed = 0; at != purchases.begin() && passed < kPassed && weighed < kWeighed;
         ++passed) {
      const auto p = static_cast<std::size_t>(--at - purchases.begin());
      const std::uint64_t size = magnitude(purchases[p]->cents);
      if (size < amount || purchases[p]->shared != refund.shared) continue;
      const std::size_t form = purchase_form(p);
      if (form == kNone || !match(form, refund_forms_[r])) continue;
      ++weighed;
      // What the marked refunds before this one may have taken from it.
      const auto first = std::ranges::lower_bound(refunds, purchases[p]->day, {}, &day_of);
      const auto end = refunds.begin() + static_cast<std::ptrdiff_t>(r);
      if (end - first > kBetween) continue;
      std::uint64_t given = 0;
      for (auto m = first; m != end && given <= size; ++m) {
        const auto cents = static_cast<std::uint64_t>((*m)->cents);
        const auto i = static_cast<std::size_t>(m - refunds.begin());
        if (cents <= size && (*m)->shared == refund.shared && match(form, refund_forms_[i])) {
          given += cents;
        }
      }
      if (given <= size && size - given >= amount) {
        blockers_[r] = p;
        break;
      }
    }
    return blockers_[r];
  }

  const Lines* refunds_ = nullptr;
  const Lines* purchases_ = nullptr;
  std::vector<std::size_t> refund_forms_;
  std::vector<std::size_t> purchase_forms_;  // by purchase, once known
  std::vector<std::size_t> blockers_;        // by refund, once known
  // The account's refunds (their indices, in store order) by payee form, and for each filed
  // purchase's form the lists of the refund forms it matches.
  std::map<std::size_t, std::vector<std::size_t>> by_form_;
  std::unordered_map<std::size_t, std::vector<const std::vector<std::size_t>*>> matching_;
  std::map<dupes::PayeeForm, std::size_t> numbers_;
  std::vector<const dupes::PayeeForm*> forms_;
  std::unordered_map<std::string, std::size_t> form_of_text_;
  std::vector<std::int8_t> matched_;  // by pair of forms, -1 while not weighed
  std::size_t side_ = 0;
};

}  // namespace

std::expected<std::unordered_set<std::int64_t>, std::string> purchases_refunds_may_have_taken(
    const App& app, const std::vector<const fin_db::follow_up::PairingLine*>& lines,
    const std::vector<fin_db::follow_up::PairingLine>* read) {
  using Lines = TakenPurchases::Lines;
  std::unordered_set<std::int64_t> taken;
  std::map<std::int64_t, Lines> by_account;
  for (const auto* line : lines) {
    if (line->cents < 0 && !fin_core::text::trim(line->payee).empty()) {
      by_account[line->account_id].push_back(line);
    }
  }
  if (by_account.empty()) return taken;
  // Read whole, the ledger holds every refund and purchase, by account.
  std::map<std::int64_t, std::pair<Lines, Lines>> held;
  if (read != nullptr) {
    for (const auto& line : *read) {
      if (!by_account.contains(line.account_id)) continue;
      if (line.refund) held[line.account_id].first.push_back(&line);
      if (line.purchase) held[line.account_id].second.push_back(&line);
    }
  }
  TakenPurchases check;
  for (auto& [account, filed] : by_account) {
    std::ranges::sort(filed, [](const auto* a, const auto* b) {
      return a->day != b->day ? a->day < b->day : a->id < b->id;
    });
    const fin_core::Day first = filed.front()->day;
    const fin_core::Day last =
        fin_core::add_days(filed.back()->day, static_cast<int>(kRefundWindowDays));
    if (read != nullptr) {
      const auto& [refunds, purchases] = held[account];
      check.take(refunds);
      check.weigh(filed, purchases, taken);
      continue;
    }
    APP_ASSIGN_OR_RETURN(const auto refund_rows,
                         fin_db::follow_up::refund_lines(app.db(), account, first, last));
    if (refund_rows.empty()) continue;
    Lines refunds;
    refunds.reserve(refund_rows.size());
    for (const auto& row : refund_rows) refunds.push_back(&row);
    // Only the purchases between a filed one and a refund that could have taken it, the spans
    // joined where they meet, so that the ranges read follow one another in store order.
    check.take(refunds);
    auto spans = check.spans(filed);
    if (spans.empty()) continue;
    std::ranges::sort(spans);
    std::vector<std::vector<fin_db::follow_up::PairingLine>> read_rows;
    read_rows.reserve(spans.size());  // the rows stay where they are: pointers to them are kept
    Lines purchases;
    for (std::size_t i = 0; i < spans.size();) {
      const fin_core::Day from = spans[i].first;
      fin_core::Day to = spans[i].second;
      for (++i; i < spans.size() && spans[i].first <= to; ++i) to = std::max(to, spans[i].second);
      APP_ASSIGN_OR_RETURN(auto rows,
                           fin_db::follow_up::purchase_lines(app.db(), account, from, to));
      read_rows.push_back(std::move(rows));
      for (const auto& row : read_rows.back()) purchases.push_back(&row);
    }
    check.weigh(filed, purchases, taken);
  }
  return taken;
}

// Given the lines a write changed, on books the pass went over before but for the lines that
// changed since (which the store noted) and those of months reopened since, the pass reads only
// what the changed days can reach. A purchase and its refund share an account, so only the
// accounts of the changes, each on its own; with an account's changes from `first` to `last`
// (every account's together when a change concerns them all), a full refund netted now
// lies from `first` to the window after `last`, its purchase up to the window before `first`,
// and a partial refund whose purchase may now be another lies on or after that (the days from
// `reach`). What those partial refunds take depends on what earlier refunds took, so the partial
// pass replays from further back (`start`), and the replay counts only when each refund it
// decides from `reach` on is certain of its purchase: then it is what the pass over the whole
// ledger decides. Else it starts twice as far back, at worst at the first line.
std::expected<std::uint64_t, std::string> App::classify_refunds(const FollowUpScope& scope) {
  const IncomeList income(rules_);
  APP_ASSIGN_OR_RETURN(const auto covered,
                       step_reach(*this, FollowUpStep::Refunds, scope, income.text()));
  if (!covered.whole && covered.spans.empty()) {
    APP_TRY(step_done(*this, FollowUpStep::Refunds, covered));
    return 0;
  }
  std::unordered_set<std::int64_t> written;
  APP_ASSIGN_OR_RETURN(
      const std::uint64_t acted,
      check_refunds(*this, income,
                    covered.whole ? std::vector<ChangedDays>() : changed_by_account(covered.spans),
                    written));
  APP_TRY(step_done(*this, FollowUpStep::Refunds, covered, written));
  return acted;
}

}  // namespace fin_app
