/*
 * Turns a typed question into edits of a household and works out the plan with and without them.
 * The two visitors, Apply and Describe, are run by std::visit over the same change: one edits a
 * Household in place, the other puts the edit into words. A question passes from whatif_start,
 * which reads the starting household, through whatif_prepare, which edits a copy and builds two
 * plan inputs, to whatif_results, which runs them. keep_whatif applies the changes afresh to the
 * active plan's household, so they are checked again there. Failures travel back as sentences for
 * the reader.
 */
#include "fin_app/assistant/whatif.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/wording.h"
#include "fin_app/household/household.h"
#include "fin_app/household/setting_diff.h"
#include "fin_app/plan/plan_input.h"
#include "fin_plan/plan_run.h"

namespace fin_app {
namespace {

constexpr std::string_view kNoSuchPerson = "No such person.";

// The guidance for a question that gave no change, eleven quoted examples.
constexpr std::string_view kNotUnderstood =
    "I couldn't turn that into a change yet. Try things like: \"what if I retire at 65\", "
    "\"spend $80k a year\", \"what if the market crashes\", \"claim Social Security at 70\", "
    "\"move to Florida\", \"a bonus of $100k in 2028\", \"a 5% raise\", "
    "\"a pension of $2,000 a month\", \"buy a house for $400k in 2030\", "
    "\"college costs $30k a year from 2036 to 2040\" or \"an inheritance of $200k in 2032\".";

// Exact, case-sensitive match: "Fixed" is not found among "fixed" and the rest. N is deduced, so a
// list can grow without a change here.
template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  return std::ranges::find(texts, text) != texts.end();
}

// Must run before people is indexed, since operator[] checks nothing. With two people, 0 and 1
// pass and 2 is refused; an empty household refuses every index.
std::expected<void, std::string> person_check(const Household& household, std::size_t person) {
  if (person < household.people.size()) return {};
  return std::unexpected(std::string(kNoSuchPerson));
}

// value × (10000 + bp) / 10000 truncated toward zero, held to the 64-bit range: a page may send
// any 32-bit rate, and the household's own checks refuse what is absurd.
std::int64_t raised(std::int64_t value, std::int32_t bp) {
  // Both factors are widened first: 10,000 plus the largest 32-bit rate overflows 32 bits, and the
  // product can overflow 64. Example: 5,000,000 cents at 500 bp is 5,000,000 × 10,500 / 10,000 =
  // 5,250,000.
  const __int128 product = static_cast<__int128>(value) * (10'000 + static_cast<__int128>(bp));
  const __int128 result = product / 10'000;
  // The limits are tested while the result is still 128 bits wide; after the narrowing cast an
  // overflow could no longer be seen.
  if (result > std::numeric_limits<std::int64_t>::max()) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (result < std::numeric_limits<std::int64_t>::min()) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(result);
}

// Sets only what every new stream needs; the other fields keep StreamRow's defaults until the
// caller fills in years or a kind.
StreamRow new_stream(std::string label, std::size_t person, std::int64_t cents) {
  StreamRow row;
  row.label = std::move(label);
  row.person = person;
  row.annual_cents = cents;
  return row;
}

// Each overload makes its checks before its first write, which is how a refused change leaves the
// household untouched; keep that order in new ones. The operators can be const because h is a
// reference, and a variant kind without an overload does not compile.
struct Apply {
  Household& h;

  std::expected<void, std::string> operator()(const Change::SetPick& c) const {
    // Inserts the key or overwrites its label, so the last of several picks for one key wins.
    // Neither text is checked here.
    h.picks[c.key] = c.label;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::RetireAt& c) const {
    if (auto ok = person_check(h, c.person); !ok) return ok;
    h.people[c.person].retire_age = c.age;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::Spending& c) const {
    h.spending_cents = c.cents;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::MoveTo& c) const {
    h.state = c.state;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::OneTime& c) const {
    if (auto ok = person_check(h, c.person); !ok) return ok;
    StreamRow row = new_stream(c.label, c.person, c.cents);
    // Equal start and end years confine the amount to one year. They are also the mark by which
    // Raise skips the row, so a bonus in 2028 is not scaled by a later raise.
    row.start_year = c.year;
    row.end_year = c.year;
    h.streams.push_back(std::move(row));
    return {};
  }
  std::expected<void, std::string> operator()(const Change::Raise& c) const {
    if (auto ok = person_check(h, c.person); !ok) return ok;
    // Every stream of the person that spans more than one year, or lacks either year, is raised. A
    // person with no such stream is no error: the change succeeds and alters nothing.
    for (StreamRow& row : h.streams) {
      if (row.person != c.person) continue;
      // One-year amounts (a bonus, a vest) are not pay.
      if (row.start_year && row.end_year && *row.start_year == *row.end_year) continue;
      // Pay and contribution rise by the same rate, so their proportion holds apart from
      // truncation: at 500 bp, 10,000,000 and 1,000,000 become 10,500,000 and 1,050,000.
      row.annual_cents = raised(row.annual_cents, c.bp);
      row.contribution_cents = raised(row.contribution_cents, c.bp);
    }
    return {};
  }
  std::expected<void, std::string> operator()(const Change::PlannedCost& c) const {
    // Appends without looking for an equal row, so applying the same change twice leaves two
    // events. The sign of the amount is kept as it came.
    EventRow row;
    row.label = c.label;
    row.year = c.year;
    row.cents = c.cents;
    h.events.push_back(std::move(row));
    return {};
  }
  std::expected<void, std::string> operator()(const Change::SetBalance& c) const {
    // The name picks the target first, and the single write comes after the chain. An unknown name
    // returns inside it, so the null pointer is never dereferenced. The amount replaces the
    // balance and is not added to it.
    std::int64_t* balance = nullptr;
    if (c.account == "cash") {
      balance = &h.cash_cents;
    } else if (c.account == "taxable") {
      balance = &h.taxable_cents;
    } else if (c.account == "traditional") {
      balance = &h.traditional_cents;
    } else if (c.account == "roth") {
      balance = &h.roth_cents;
    } else {
      return std::unexpected(std::string("Choose cash, taxable, traditional or roth."));
    }
    *balance = c.cents;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::SpendingRule& c) const {
    // These names are also the ones rule_words puts into words; a rule added here but not there
    // would be shown by its raw name.
    if (!one_of(c.rule, std::array<std::string_view, 4>{"fixed", "guardrails", "percent", "vpw"})) {
      return std::unexpected(std::string("Choose a spending rule from the list."));
    }
    h.spending_rule = c.rule;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::WithdrawalOrder& c) const {
    // Kept in step with order_words in the same way.
    if (!one_of(c.order, std::array<std::string_view, 4>{"standard", "traditional_first",
                                                         "roth_first", "blended"})) {
      return std::unexpected(std::string("Choose a withdrawal order from the list."));
    }
    h.withdrawal_order = c.order;
    return {};
  }
  std::expected<void, std::string> operator()(const Change::Income& c) const {
    if (auto ok = person_check(h, c.person); !ok) return ok;
    if (!one_of(c.income_kind, std::array<std::string_view, 4>{"pension", "public_pension",
                                                               "military_pension", "other"})) {
      return std::unexpected(std::string("Choose an income type from the list."));
    }
    StreamRow row = new_stream(c.label, c.person, c.cents);
    row.kind = c.income_kind;
    // Copied as an optional: without a start year the row has none either, and no end year is set
    // here.
    row.start_year = c.start_year;
    h.streams.push_back(std::move(row));
    return {};
  }
};

// Whole dollars of a count of cents, truncated toward zero.
std::string dollars(std::int64_t cents) {
  return with_commas(cents / 100);
}

// The dollars of an amount's magnitude; the most negative amount has no 64-bit negation.
std::string magnitude_dollars(std::int64_t cents) {
  // Subtracting from an unsigned zero is defined for every input. The most negative amount gives
  // 2^63, and dividing by 100 brings it back into signed range before the cast. Example: -250,000
  // cents gives 2,500 dollars.
  const std::uint64_t magnitude = cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents)
                                            : static_cast<std::uint64_t>(cents);
  return with_commas(static_cast<std::int64_t>(magnitude / 100));
}

// bp / 100 in its shortest decimal form: 500 gives 5, 250 gives 2.5, 5 gives 0.05.
std::string percent_of(std::int32_t bp) {
  // Widened before the negation, because the most negative 32-bit rate has no 32-bit opposite.
  const std::int64_t wide = bp;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
  // The sign is written on its own, since a whole part of zero would lose it: -50 gives "-0.5".
  std::string out = fmt::format("{}{}", wide < 0 ? "-" : "", magnitude / 100);
  // A remainder of 50 becomes ".5", 25 becomes ".25" and 5 needs the padding to become ".05"; zero
  // adds nothing.
  if (const std::uint64_t hundredths = magnitude % 100; hundredths != 0) {
    out += hundredths % 10 == 0 ? fmt::format(".{}", hundredths / 10)
                                : fmt::format(".{:02}", hundredths);
  }
  return out;
}

// An unknown rule comes back as the caller's own view, so the result must not outlive the
// argument's text. order_words and key_words work the same way.
std::string_view rule_words(std::string_view rule) {
  if (rule == "fixed") return "the same spending every year";
  if (rule == "guardrails") return "guardrails spending";
  if (rule == "percent") return "spending 4% of the portfolio";
  if (rule == "vpw") return "variable spending that spends down evenly";
  return rule;
}

std::string_view order_words(std::string_view order) {
  if (order == "standard") return "cash, taxable, traditional, then Roth";
  if (order == "traditional_first") return "cash, traditional, taxable, then Roth";
  if (order == "roth_first") return "cash, Roth, taxable, then traditional";
  if (order == "blended") return "all accounts in proportion";
  return order;
}

std::string_view key_words(std::string_view key) {
  if (key == "real_return") return "investment return";
  if (key == "return_volatility") return "market ups and downs";
  if (key == "horizon_age") return "plan until";
  if (key == "ss_claim_age") return "Social Security claim age";
  if (key == "spending_change") return "retirement spending";
  return key;
}

// The counterpart of Apply that cannot refuse: it reads the household for names alone, and text it
// has no wording for is shown as it stands.
struct Describe {
  const Household& h;

  [[nodiscard]] std::string_view name(std::size_t person) const {
    // The explicit view matters: with a std::string name, the conditional would otherwise build a
    // temporary string, and the returned view would dangle.
    return person < h.people.size() ? std::string_view(h.people[person].name) : "Someone";
  }

  std::string operator()(const Change::RetireAt& c) const {
    const std::string_view who = name(c.person);
    // The name "You" takes the plain verb: "You retire at 65", but "Ana retires at 65".
    return fmt::format("{} {} at {}", who, who == "You" ? "retire" : "retires", c.age);
  }
  std::string operator()(const Change::Spending& c) const {
    return fmt::format("Spend ${} a year", dollars(c.cents));
  }
  std::string operator()(const Change::MoveTo& c) const {
    return fmt::format("Live in {}", c.state);
  }
  std::string operator()(const Change::OneTime& c) const {
    return fmt::format("{} of ${} in {}", c.label, dollars(c.cents), c.year);
  }
  std::string operator()(const Change::Raise& c) const {
    const std::string_view who = name(c.person);
    return fmt::format("{} get{} a {}% raise", who, who == "You" ? "" : "s", percent_of(c.bp));
  }
  std::string operator()(const Change::PlannedCost& c) const {
    // The direction is told in words, so the negative branch prints the magnitude without a minus
    // sign. Zero counts as going out.
    if (c.cents >= 0) {
      return fmt::format("{}: ${} goes out in {}", c.label, dollars(c.cents), c.year);
    }
    return fmt::format("{}: ${} comes in during {}", c.label, magnitude_dollars(c.cents), c.year);
  }
  std::string operator()(const Change::SetBalance& c) const {
    return fmt::format("Have ${} in {}", dollars(c.cents), c.account);
  }
  std::string operator()(const Change::SpendingRule& c) const {
    return fmt::format("Use {}", rule_words(c.rule));
  }
  std::string operator()(const Change::WithdrawalOrder& c) const {
    return fmt::format("Draw accounts in this order: {}", order_words(c.order));
  }
  std::string operator()(const Change::Income& c) const {
    return fmt::format("{}: {} of ${} a year{}", name(c.person), c.label, dollars(c.cents),
                       c.start_year ? fmt::format(" from {}", *c.start_year) : std::string());
  }
  std::string operator()(const Change::SetPick& c) const {
    return fmt::format("Assume {}: {}", key_words(c.key), c.label);
  }
};

// Holds no state and forwards to the free functions, which take their two arguments in the
// opposite order.
class RealChangeApplier final : public ChangeApplier {
 public:
  [[nodiscard]] std::expected<void, std::string> apply(Household& household,
                                                       const Change& change) const override {
    return apply_change(change, household);
  }
  [[nodiscard]] std::string describe(const Change& change,
                                     const Household& household) const override {
    return describe_change(change, household);
  }
};

// Pass the household the input was built from: run_plan takes input and picks together, and a
// mismatch would mix two plans.
PreparedPlan prepared(fin_plan::PlanInput input, const Household& household) {
  return PreparedPlan{
      .input = std::move(input),
      .picks = fin_plan::params::Picks(household.picks.begin(), household.picks.end())};
}

}  // namespace

std::expected<void, std::string> apply_change(const Change& change, Household& household) {
  // The cast hands std::visit the variant base of Change.
  return std::visit(Apply{household}, static_cast<const ChangeVariant&>(change));
}

std::string describe_change(const Change& change, const Household& household) {
  return std::visit(Describe{household}, static_cast<const ChangeVariant&>(change));
}

std::vector<std::string> describe_changes(std::span<const Change> changes,
                                          const Household& household) {
  std::vector<std::string> lines;
  lines.reserve(changes.size());
  for (const Change& change : changes) lines.push_back(describe_change(change, household));
  return lines;
}

std::string change_rejected_message(std::string_view error) {
  return fmt::format("That change doesn't work: {}", error);
}

std::unique_ptr<ChangeApplier> make_change_applier() {
  return std::make_unique<RealChangeApplier>();
}

std::expected<WhatIfStart, std::string> App::whatif_start(std::optional<std::uint32_t> on) const {
  APP_ASSIGN_OR_RETURN(const auto base, load_household());
  WhatIfStart out;
  if (on) {
    APP_ASSIGN_OR_RETURN(const auto list, list_scenarios());
    const auto found = std::ranges::find(list, *on, &SavedScenario::id);
    if (found == list.end()) {
      return std::unexpected(std::string("That scenario no longer exists."));
    }
    APP_ASSIGN_OR_RETURN(out.household, scenario_household(base, *found));
    // Carried along for the list of changes; whatif_prepare puts them ahead of the new ones but
    // does not apply them.
    out.earlier = found->changes;
  } else {
    APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
    APP_ASSIGN_OR_RETURN(out.household, plan_household(plan));
  }
  // The shared pointer keeps this parser alive for the question even if the App later switches to
  // another. It may be null.
  out.parser = what_if_parser_;
  return out;
}

std::expected<WhatIfPrepared, std::string> App::whatif(std::string_view question,
                                                       fin_core::Day today,
                                                       std::optional<std::uint32_t> on) const {
  APP_ASSIGN_OR_RETURN(auto start, whatif_start(on));
  return whatif_prepare(std::move(start), question, today);
}

std::expected<WhatIfPrepared, std::string> whatif_prepare(WhatIfStart start,
                                                          std::string_view question,
                                                          fin_core::Day today) {
  // No parser is treated like a question that gave no change, so the reader gets the guidance and
  // not an error.
  const std::vector<Change> fresh = start.parser != nullptr
                                        ? start.parser->parse(question, start.household, today)
                                        : std::vector<Change>{};
  WhatIfPrepared out;
  // Leaves out.changes empty even when a scenario brought earlier ones; whatif_results reads that
  // as not understood, and without plan inputs it runs nothing.
  if (fresh.empty()) {
    out.message = std::string(kNotUnderstood);
    return out;
  }
  Household changed = start.household;
  // Each change sees the ones before it: two raises of 500 bp take 10,000,000 to 10,500,000 and
  // then 11,025,000. The first failure ends the whole question.
  for (const Change& change : fresh) APP_TRY(apply_change(change, changed));
  out.changes = std::move(start.earlier);
  out.changes.insert(out.changes.end(), fresh.begin(), fresh.end());
  // An error here concerns the household before any new change, so it is passed on as it is; only
  // the input built after the changes blames them.
  APP_ASSIGN_OR_RETURN(auto before, Household::to_plan_input(start.household, today));
  auto after = Household::to_plan_input(changed, today);
  if (!after) return std::unexpected(change_rejected_message(after.error()));
  out.before = prepared(std::move(before), start.household);
  out.after = prepared(std::move(*after), changed);
  out.descriptions = describe_changes(fresh, start.household);
  // Built last, so no change is announced that the household or the plan input refused. Example:
  // "Here is what changes: You retire at 65; Spend $500 a year."
  out.message = fmt::format("Here is what changes: {}.", fmt::join(out.descriptions, "; "));
  return out;
}

std::expected<WhatIfResult, std::string> whatif_results(WhatIfPrepared prepared,
                                                        std::uint64_t runs) {
  WhatIfResult result;
  if (prepared.before && prepared.after) {
    // Both sides use the same number of runs, and a failure of either drops the whole result, so a
    // lone side is never returned.
    APP_ASSIGN_OR_RETURN(auto before,
                         fin_plan::run_plan(prepared.before->input, prepared.before->picks, runs));
    APP_ASSIGN_OR_RETURN(auto after,
                         fin_plan::run_plan(prepared.after->input, prepared.after->picks, runs));
    result.before = std::move(before);
    result.after = std::move(after);
  }
  // Must be read before the changes are moved out below.
  result.understood = !prepared.changes.empty();
  result.message = std::move(prepared.message);
  result.changes = std::move(prepared.changes);
  result.descriptions = std::move(prepared.descriptions);
  return result;
}

std::expected<Household, std::string> App::keep_whatif(const std::vector<Change>& changes) {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(auto household, plan_household(plan));
  // Works on a local household; a failing change returns before the save, so a partly applied list
  // is never stored.
  for (const Change& change : changes) APP_TRY(apply_change(change, household));
  APP_ASSIGN_OR_RETURN(const auto again, active_plan());
  APP_TRY(save_plan_household(again, household));
  // The plan is looked up once more after the save, so the caller gets the household as the stored
  // plan gives it, not the edited copy.
  APP_ASSIGN_OR_RETURN(const auto now, active_plan());
  return plan_household(now);
}

}  // namespace fin_app
