/*
 * Turns a language model's free-text reply into a list of plan changes, or into nothing.
 * changes_from_reply cuts the first JSON object out of the text, decodes it, and checks the number
 * of changes and then each change against fixed lists, the household's size and the current year.
 * Acceptance is all or nothing: one change out of range discards the reply, so a caller never gets
 * part of what was proposed.
 */
#include "fin_app/assistant/model.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "fin_app/assistant/whatif_change.h"
#include "fin_app/assistant/whatif_change_json.h"
#include "fin_app/household/household.h"
#include "fin_core/text.h"
#include "fin_json/record.h"
#include "fin_plan/params.h"

namespace fin_app::model {
namespace {

// The reply's object as the model is asked to give it; other members are passed over.
struct Reply {
  std::vector<Change> changes;
};

inline auto json_record(fin_json::Tag<Reply>) {
  using namespace fin_json::fields;
  return fin_json::record<Reply>("Reply", required("changes", &Reply::changes)).object_only();
}

constexpr std::size_t kMaxChanges = 5;
// Counted in bytes, so a label with accented letters reaches the limit with fewer than 60
// characters.
constexpr std::size_t kMaxLabelBytes = 60;
constexpr std::int32_t kYearsAhead = 60;
constexpr std::int64_t kMaxCents = 100'000'000'000;  // one billion dollars

// The fifty states; DC and the territories are not among them.
constexpr std::array<std::string_view, 50> kStates = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL",
    "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
    "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI",
    "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};

// From the first "{" to the "}" that closes it, braces inside strings not counted; none when
// the reply has no "{" or ends first. The tested bytes are ASCII, which no byte of a multi-byte
// character is, so a byte walk keeps to whole characters.
std::optional<std::string_view> first_object(std::string_view reply) {
  const std::size_t start = reply.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < reply.size(); ++i) {
    const char c = reply[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return reply.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

struct Limits {
  std::size_t people = 0;
  std::int32_t this_year = 0;

  // Indexes start at 0: a household of two accepts 0 and 1, an empty one accepts none.
  [[nodiscard]] bool person(std::size_t index) const { return index < people; }
  // Both ends count: with this_year 2026 the range is 2026 to 2086.
  [[nodiscard]] bool year(std::int32_t year) const {
    return year >= this_year && year <= this_year + kYearsAhead;
  }
};

// Both bounds are inclusive. The caller picks the lower one, since some changes allow zero or
// negative amounts and others do not.
bool cents_in(std::int64_t cents, std::int64_t low) {
  return cents >= low && cents <= kMaxCents;
}

// The size is that of the untrimmed text, so spaces around a label count towards the limit; a
// label of nothing but spaces is refused.
bool usable_label(std::string_view label) {
  return label.size() <= kMaxLabelBytes && !fin_core::text::trim(label).empty();
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  return std::ranges::find(texts, text) != texts.end();
}

// The key must exist in the default parameters and the label must equal one of that parameter's
// options exactly, including case.
bool is_pick(const Change::SetPick& pick) {
  const fin_plan::params::Params params = fin_plan::params::default_params();
  const auto param = params.entry(pick.key);
  if (!param) return false;
  return std::ranges::any_of((*param)->options, [&](const fin_plan::params::ParamOption& option) {
    return option.label == pick.label;
  });
}

constexpr std::array<std::string_view, 4> kAccounts = {"cash", "taxable", "traditional", "roth"};
constexpr std::array<std::string_view, 4> kRules = {"vpw", "fixed", "percent", "guardrails"};
constexpr std::array<std::string_view, 4> kOrders = {"blended", "standard", "roth_first",
                                                     "traditional_first"};
constexpr std::array<std::string_view, 4> kIncomeKinds = {"other", "pension", "public_pension",
                                                          "military_pension"};

// Holds one overload for each kind of change, so a kind added to the variant needs its rule here
// too.
bool passes(const Change& change, const Limits& limits) {
  struct Check {
    const Limits& limits;
    bool operator()(const Change::SetPick& c) const { return is_pick(c); }
    bool operator()(const Change::RetireAt& c) const {
      return limits.person(c.person) && c.age >= 30 && c.age <= 100;
    }
    bool operator()(const Change::Spending& c) const { return cents_in(c.cents, 0); }
    bool operator()(const Change::MoveTo& c) const { return one_of(c.state, kStates); }
    bool operator()(const Change::OneTime& c) const {
      return limits.person(c.person) && usable_label(c.label) && cents_in(c.cents, 0) &&
             limits.year(c.year);
    }
    bool operator()(const Change::Raise& c) const {
      return limits.person(c.person) && c.bp >= 1 && c.bp <= 10'000;
    }
    // A planned cost may be negative, down to -kMaxCents, unlike the other amounts.
    bool operator()(const Change::PlannedCost& c) const {
      return usable_label(c.label) && cents_in(c.cents, -kMaxCents) && limits.year(c.year);
    }
    bool operator()(const Change::SetBalance& c) const {
      return one_of(c.account, kAccounts) && cents_in(c.cents, 0);
    }
    bool operator()(const Change::SpendingRule& c) const { return one_of(c.rule, kRules); }
    bool operator()(const Change::WithdrawalOrder& c) const { return one_of(c.order, kOrders); }
    // The amount must be at least 1 cent. The start year may be left out, and is held to the year
    // range only when given.
    bool operator()(const Change::Income& c) const {
      return limits.person(c.person) && usable_label(c.label) && cents_in(c.cents, 1) &&
             one_of(c.income_kind, kIncomeKinds) && (!c.start_year || limits.year(*c.start_year));
    }
  };
  // The cast hands std::visit the variant that Change is built on.
  return std::visit(Check{limits}, static_cast<const ChangeVariant&>(change));
}

}  // namespace

std::optional<std::vector<Change>> changes_from_reply(std::string_view reply,
                                                      const Household& household,
                                                      fin_core::Day today) {
  const auto object = first_object(reply);
  if (!object) return std::nullopt;
  // Read as stored text is: a field given twice makes the whole reply unusable.
  auto read = fin_json::json_from_text<Reply>(*object);
  if (!read) return std::nullopt;
  std::vector<Change> changes = std::move(read->changes);
  // An empty list counts as no usable answer, the same as more than five changes.
  if (changes.empty() || changes.size() > kMaxChanges) return std::nullopt;
  const Limits limits{.people = household.people.size(),
                      .this_year = static_cast<std::int32_t>(today.year())};
  if (!std::ranges::all_of(changes, [&](const Change& c) { return passes(c, limits); })) {
    return std::nullopt;
  }
  return changes;
}

}  // namespace fin_app::model
