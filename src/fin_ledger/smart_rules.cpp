/*
 * Checks, describes and applies rules that act on transaction lines. Validation returns the
 * message of the first check that fails, the summary joins phrases built from conditions and
 * actions, and matching folds the rules over one candidate into a single combined outcome. That
 * fold tests each enabled rule with conditions_match, which hands the payee to merchant_matches.
 * Nothing here keeps state between calls or changes its arguments. Matching does not run the
 * validation, so it trims text, skips blank tags and tests for a missing condition itself.
 */
#include "fin_ledger/smart_rules.h"

#include <algorithm>

#include "fin_core/text.h"
#include "fin_ledger/merchant.h"

namespace fin_ledger {
namespace {

namespace text = fin_core::text;

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

// Unlike new_rule_tags, which lowers with to_lower, this goes through ascii_lowercase. Categories
// and the tags gathered from rules are compared this way.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return text::ascii_lowercase(a) == text::ascii_lowercase(b);
}

// The size of an amount. INT64_MIN has no signed opposite, so the magnitude is unsigned.
std::uint64_t magnitude(std::int64_t cents) {
  // The cast works modulo 2^64, and ~u + 1 negates without signed overflow. For -5, ~u is 4 and
  // the result is 5; INT64_MIN gives 2^63.
  const auto u = static_cast<std::uint64_t>(cents);
  return cents < 0 ? ~u + 1 : u;
}

// A blank merchant does not count, because merchant_matches passes any payee for it and the rule
// would then catch every line. For the other optionals presence counts, not value, so a minimum of
// 0 is a condition.
bool has_condition(const Conditions& c) {
  return (c.merchant && !is_blank(c.merchant->text)) || c.direction || c.min_cents || c.max_cents ||
         !c.accounts.empty() || !c.owners.empty() || !c.categories.empty();
}

// A category or rename that is present but blank still counts, so validate_smart_rule gets past
// this test and reports the more exact message for that field.
bool has_action(const Actions& a) {
  return a.category || a.rename || !a.add_tags.empty() || a.hide || a.side || !a.split.empty();
}

std::expected<void, std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// Called for a split that is not empty. The order of the checks decides which message is shown
// when several would fail. The side of a share is not looked at.
std::expected<void, std::string> validate_split(const std::vector<Share>& split,
                                                const Actions& actions) {
  if (split.size() == 1) return fail("A split needs at least two parts.");
  // This has to come before the sum: shares of 15000 and -5000 add up to 10000 and would pass the
  // total check.
  if (std::ranges::any_of(split, [](const Share& s) { return s.basis_points < 1; })) {
    return fail("Every part of a split needs a share above 0%.");
  }
  // Every share is positive here; a wide sum keeps absurd values from wrapping to 10000.
  __int128 total = 0;
  for (const Share& s : split) total += s.basis_points;
  if (total != 10000) return fail("Split shares must add up to 100%.");
  if (std::ranges::any_of(split, [](const Share& s) { return is_blank(s.category); })) {
    return fail("Every part of a split needs a category.");
  }
  if (actions.category) return fail("Split a line or give it one category, not both.");
  return {};
}

// "$1234.50": whole dollars, two cent digits, no thousands separator.
std::string money_text(std::int64_t cents) {
  const std::uint64_t m = magnitude(cents);
  // The two cent digits are written separately so that a leading zero stays: 5 cents has rest 5
  // and becomes "$0.05".
  const std::uint64_t rest = m % 100;
  std::string out = cents < 0 ? "-$" : "$";
  out += std::to_string(m / 100);
  out += '.';
  out += static_cast<char>('0' + rest / 10);
  out += static_cast<char>('0' + rest % 10);
  return out;
}

// Basis points as a percent: "50", "25.5", "33.33".
std::string percent_text(std::int64_t basis_points) {
  const std::uint64_t m = magnitude(basis_points);
  std::string out = basis_points < 0 ? "-" : "";
  out += std::to_string(m / 100);
  // A trailing zero is dropped but an inner one is kept: 2550 has rest 50 and gives "25.5", while
  // 1 has rest 1 and gives "0.01".
  const std::uint64_t rest = m % 100;
  if (rest == 0) return out;
  out += '.';
  out += static_cast<char>('0' + rest / 10);
  if (rest % 10 != 0) out += static_cast<char>('0' + rest % 10);
  return out;
}

// The plural is a plain "s", for 0 as well as for 2 and up, so the word passed in must form its
// plural that way.
std::string counted(std::size_t n, std::string_view word) {
  std::string out = std::to_string(n);
  out += ' ';
  out += word;
  if (n != 1) out += 's';
  return out;
}

std::string_view how_word(TextMatch how) {
  switch (how) {
    case TextMatch::contains:
      return "contains";
    case TextMatch::exact:
      return "is";
    case TextMatch::starts_with:
      return "starts with";
  }
  // Reached only if the value is none of the enumerators. Without a default case, compilers can
  // warn when a new enumerator is not handled above.
  return "contains";
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  out += text::trim(s);
  out += '"';
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The order of the phrases is fixed here and is part of the summary text that the tests compare.
// Accounts and owners are given as counts, categories by name.
std::vector<std::string> condition_phrases(const Conditions& c) {
  std::vector<std::string> out;
  if (c.merchant) {
    out.push_back("merchant " + std::string(how_word(c.merchant->how)) + " " +
                  quoted(c.merchant->text));
  }
  if (c.direction) out.emplace_back(*c.direction == Direction::in ? "money in" : "money out");
  if (c.min_cents && c.max_cents) {
    // Equal bounds read as one amount: 123450 twice gives "amount $1234.50", not a range.
    if (*c.min_cents == *c.max_cents) {
      out.push_back("amount " + money_text(*c.min_cents));
    } else {
      out.push_back("amount " + money_text(*c.min_cents) + " to " + money_text(*c.max_cents));
    }
  } else if (c.min_cents) {
    out.push_back("amount at least " + money_text(*c.min_cents));
  } else if (c.max_cents) {
    out.push_back("amount up to " + money_text(*c.max_cents));
  }
  if (!c.accounts.empty()) out.push_back(counted(c.accounts.size(), "account"));
  if (!c.owners.empty()) out.push_back(counted(c.owners.size(), "owner"));
  if (!c.categories.empty()) {
    std::vector<std::string> names;
    for (const std::string& name : c.categories) {
      names.push_back(name.empty() ? "uncategorized" : name);
    }
    out.push_back("category " + joined(names, " or "));
  }
  return out;
}

// Looks at presence only, so it also works on a rule that would fail validation; with no action
// the list is empty. The order differs from that of the fields in Actions.
std::vector<std::string> action_phrases(const Actions& a) {
  std::vector<std::string> out;
  if (a.rename) out.push_back("rename to " + quoted(*a.rename));
  if (a.category) out.push_back("file under " + *a.category);
  if (!a.split.empty()) out.push_back("split " + joined(share_percent_texts(a.split), " / "));
  if (!a.add_tags.empty()) out.push_back("tag " + joined(a.add_tags, ", "));
  if (a.side) out.push_back("mark " + *a.side);
  if (a.hide) out.emplace_back("hide from totals");
  return out;
}

// Words at white space, joined with single spaces, lower case.
std::string folded(std::string_view s) {
  // Runs of white space collapse and the ends vanish, so "Blue  Bottle" becomes "blue bottle" and
  // blank text becomes empty.
  std::string out;
  for (std::string_view word : text::collect_words(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return text::to_lower(out);
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Both bounds are inclusive and the sign of the amount is ignored: with a maximum of 5000, -5000
// fits and -5001 does not.
bool amount_fits(const Conditions& c, std::int64_t cents) {
  const std::uint64_t size = magnitude(cents);
  // The sign test guards the cast, since a negative bound would turn into a huge unsigned number.
  // A negative minimum thus excludes nothing, and a negative maximum excludes every amount.
  if (c.min_cents && *c.min_cents >= 0 && size < static_cast<std::uint64_t>(*c.min_cents)) {
    return false;
  }
  if (c.max_cents && (*c.max_cents < 0 || size > static_cast<std::uint64_t>(*c.max_cents))) {
    return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> validate_smart_rule(const SmartRule& rule) {
  const Conditions& c = rule.when;
  const Actions& a = rule.then;
  if (!has_condition(c)) return fail("Add at least one condition.");
  if (!has_action(a)) return fail("Add at least one action.");
  if (c.min_cents && c.max_cents && *c.max_cents < *c.min_cents) {
    return fail("The smallest amount is more than the largest.");
  }
  // Runs after the order check, so a minimum of -100 with a maximum of -500 is reported as out of
  // order, not as negative.
  if ((c.min_cents && *c.min_cents < 0) || (c.max_cents && *c.max_cents < 0)) {
    return fail("Amounts are sizes; leave out the minus sign.");
  }
  if (a.category && is_blank(*a.category)) return fail("Pick a category.");
  if (a.rename && is_blank(*a.rename)) return fail("Give the new merchant name.");
  // Compared exactly, with no trimming or case folding, because smart_rule_outcome copies the side
  // unchanged.
  if (a.side && *a.side != "personal" && *a.side != "business") {
    return fail("Side must be personal or business.");
  }
  if (!a.split.empty()) return validate_split(a.split, a);
  return {};
}

std::string describe_smart_rule(const SmartRule& rule) {
  return "When " + joined(condition_phrases(rule.when), ", ") + ": " +
         joined(action_phrases(rule.then), ", ");
}

// The payee is tried in two forms, its folded text and its normalized merchant name. One hit is
// enough.
bool merchant_matches(const MerchantCondition& condition, std::string_view payee) {
  const std::string cond = folded(condition.text);
  // Blank text holds for any payee, like a condition left out. Callers that must not match
  // everything need has_condition first.
  if (cond.empty()) return true;
  const std::string line = folded(payee);
  const std::string key = normalize_merchant(payee);
  switch (condition.how) {
    case TextMatch::contains:
      // The second form finds text that punctuation breaks up: "mktplace pmts 2k4" is not in
      // "mktplace pmts*2k4tz1a" but is found in the normalized name.
      return contains_text(line, cond) || contains_text(key, cond);
    case TextMatch::starts_with:
      return line.starts_with(cond) || key.starts_with(cond);
    case TextMatch::exact: {
      if (line == cond) return true;
      const std::string name = normalize_merchant(condition.text);
      // Without the empty test, two texts that both normalize to nothing would count as the same
      // merchant.
      return !name.empty() && name == key;
    }
  }
  return false;
}

// The fields are joined by "and", the entries within one list by "or". A field left out is
// skipped, so empty conditions match every line.
bool conditions_match(const Conditions& c, const RuleCandidate& candidate) {
  if (c.merchant && !merchant_matches(*c.merchant, candidate.payee)) return false;
  if (c.direction) {
    // An amount of 0 is neither in nor out, so it fails both directions.
    const bool fits = *c.direction == Direction::in ? candidate.cents > 0 : candidate.cents < 0;
    if (!fits) return false;
  }
  if (!amount_fits(c, candidate.cents)) return false;
  if (!c.accounts.empty() &&
      std::ranges::find(c.accounts, candidate.account_id) == c.accounts.end()) {
    return false;
  }
  if (!c.owners.empty() && std::ranges::find(c.owners, candidate.owner) == c.owners.end()) {
    return false;
  }
  if (!c.categories.empty()) {
    // A missing category becomes an empty view, which equals the empty name that stands for
    // uncategorized.
    const std::string_view category =
        candidate.category ? std::string_view(*candidate.category) : std::string_view();
    if (std::ranges::none_of(c.categories,
                             [&](const std::string& e) { return ascii_iequal(e, category); })) {
      return false;
    }
  }
  return true;
}

std::optional<RuleOutcome> smart_rule_outcome(const std::vector<SmartRule>& rules,
                                              const RuleCandidate& candidate) {
  RuleOutcome out;
  bool any = false;
  for (const SmartRule& rule : rules) {
    // The has_condition test keeps a rule without conditions from applying to every line, since
    // conditions_match would return true for it.
    if (!rule.enabled || !has_condition(rule.when) || !conditions_match(rule.when, candidate)) {
      continue;
    }
    any = true;
    const Actions& a = rule.then;
    out.matched_rule_ids.push_back(rule.id);
    // A category and a split exclude each other: the later rule's choice stays.
    if (a.category) {
      out.category = std::string(text::trim(*a.category));
      out.split.clear();
    }
    if (a.rename) out.rename = std::string(text::trim(*a.rename));
    // Tags gather across rules and the first spelling wins: "Trip" followed by "trip" keeps
    // "Trip".
    for (const std::string& tag : a.add_tags) {
      const std::string_view t = text::trim(tag);
      if (t.empty()) continue;
      if (std::ranges::any_of(out.tags,
                              [&](const std::string& held) { return ascii_iequal(held, t); })) {
        continue;
      }
      out.tags.emplace_back(t);
    }
    // Hiding can only be switched on; a later rule with hide false leaves it set.
    if (a.hide) out.hide = true;
    if (a.side) out.side = *a.side;
    // Handled after the category, so if one rule carries both, the split stays and the category is
    // cleared.
    if (!a.split.empty()) {
      out.split = a.split;
      out.category.reset();
    }
  }
  if (!any) return std::nullopt;
  return out;
}

std::vector<std::string> share_percent_texts(const std::vector<Share>& shares) {
  std::vector<std::string> out;
  out.reserve(shares.size());
  for (const Share& s : shares) out.push_back(percent_text(s.basis_points) + "% " + s.category);
  return out;
}

// Each outcome tag is lowered for the lookup but returned as written. Repeats within outcome_tags
// are kept, as the list is expected to come without them from smart_rule_outcome.
std::vector<std::string> new_rule_tags(const std::vector<std::string>& outcome_tags,
                                       const std::vector<std::string>& line_tags) {
  std::vector<std::string> out;
  for (const std::string& tag : outcome_tags) {
    if (std::ranges::find(line_tags, text::to_lower(tag)) == line_tags.end()) out.push_back(tag);
  }
  return out;
}

}  // namespace fin_ledger
