/*
 * Files a payee under a category by scanning one ordered rule list, and edits that list. Built-in
 * and user rules share the vector and differ only by the user flag, which decides how a text is
 * matched, which rule wins and what removal and renaming may touch. categorize filters by amount,
 * then by text, and ranks what is left. New rules go to the end, and position settles ties, so
 * teaching a text again also makes it the latest.
 */
#include "fin_ledger/rules.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "fin_core/text.h"
#include "fin_ledger/merchant.h"

namespace fin_ledger::rules {
namespace {

namespace text = fin_core::text;

struct BuiltIn {
  std::string_view contains;
  std::string_view category;
  std::optional<Direction> direction;
};

// Order matters: of two matching texts with equal length the later entry wins, as "target" does
// over "kroger". Texts must be lower case, because they are searched for in lowered payees.
constexpr std::array<BuiltIn, 33> kBuiltIn = {{
    {"trader joe", "Groceries", std::nullopt},
    {"whole foods", "Groceries", std::nullopt},
    {"safeway", "Groceries", std::nullopt},
    {"kroger", "Groceries", std::nullopt},
    {"costco", "Groceries", std::nullopt},
    {"starbucks", "Dining out", std::nullopt},
    {"mcdonald", "Dining out", std::nullopt},
    {"chipotle", "Dining out", std::nullopt},
    {"doordash", "Dining out", std::nullopt},
    {"uber eats", "Dining out", std::nullopt},
    {"shell", "Gas", std::nullopt},
    {"chevron", "Gas", std::nullopt},
    {"exxon", "Gas", std::nullopt},
    {"netflix", "Subscriptions", std::nullopt},
    {"spotify", "Subscriptions", std::nullopt},
    {"hulu", "Subscriptions", std::nullopt},
    {"verizon", "Phone and internet", std::nullopt},
    {"comcast", "Phone and internet", std::nullopt},
    {"t-mobile", "Phone and internet", std::nullopt},
    {"pg&e", "Utilities", std::nullopt},
    {"water", "Utilities", std::nullopt},
    {"geico", "Insurance", std::nullopt},
    {"state farm", "Insurance", std::nullopt},
    {"amazon", "Shopping", std::nullopt},
    {"target", "Shopping", std::nullopt},
    {"walmart", "Shopping", std::nullopt},
    {"cvs", "Health", std::nullopt},
    {"walgreens", "Health", std::nullopt},
    {"rent", "Housing", std::nullopt},
    {"mortgage", "Housing", std::nullopt},
    {"irs", "Taxes", std::nullopt},
    {"payroll", "Salary", Direction::in},
    {"interest", "Interest", Direction::in},
}};

// Both comparisons are strict, so an amount of 0 passes only a rule without a direction.
bool admits(const std::optional<Direction>& direction, std::int64_t cents) {
  if (!direction) return true;
  return *direction == Direction::in ? cents > 0 : cents < 0;
}

// The code point that ends just before byte position end, read backwards over UTF-8.
char32_t code_point_before(std::string_view text, std::size_t end) {
  // end must be at least 1; found_at_word_start tests for position 0 first.
  std::size_t start = end - 1;
  // A UTF-8 character is at most four bytes; continuation bytes are 10xxxxxx.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const std::u32string decoded = text::decode_utf8(text.substr(start, end - start));
  // Bytes that decode to nothing count as U+FFFD, which is neither letter nor digit, so a text
  // right after them still begins a word.
  return decoded.empty() ? U'\uFFFD' : decoded.back();
}

// Built-in texts count only where they begin a word, so "irs" does not file "first watch"
// under taxes; nothing is asked of what follows ("rent" is found in "rental").
bool found_at_word_start(std::string_view haystack, std::string_view needle) {
  // A hit inside a word does not end the search: in "first irs" the hit at 1 follows "f" and
  // fails, the one at 6 follows a space and counts.
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    if (at == 0 || !text::is_alphanumeric(code_point_before(haystack, at))) return true;
  }
  return false;
}

// User texts match anywhere, even inside a word, and exactly as stored.
bool found(const Rule& rule, std::string_view haystack) {
  if (rule.user) return haystack.find(rule.contains) != std::string_view::npos;
  return found_at_word_start(haystack, rule.contains);
}

// A built-in rule with the same text stays. contains must not view a string held in rules, since
// erasing moves the elements while they are still being compared.
void remove_user_rules_with(RuleList& rules, std::string_view contains) {
  std::erase_if(rules, [&](const Rule& r) { return r.user && r.contains == contains; });
}

std::vector<std::string> sorted_distinct(std::vector<std::string> names) {
  std::ranges::sort(names);
  // unique only brings together neighbours that are equal, so the sort has to come first; the
  // range it returns is the leftover tail.
  const auto [first, last] = std::ranges::unique(names);
  names.erase(first, last);
  return names;
}

}  // namespace

RuleList default_rules() {
  RuleList out;
  out.reserve(kBuiltIn.size());
  for (const BuiltIn& b : kBuiltIn) {
    out.push_back(Rule{std::string(b.contains), std::string(b.category), b.direction, false});
  }
  return out;
}

std::optional<std::string> categorize(const RuleList& rules, std::string_view payee,
                                      std::int64_t cents) {
  const std::string name = normalize_merchant(payee);
  const std::string lower = text::to_lower(payee);
  const Rule* winner = nullptr;
  for (const Rule& rule : rules) {
    if (!admits(rule.direction, cents)) continue;
    // Both forms are searched because each finds what the other misses: the name turns
    // "BLUE*BOTTLE" into "blue bottle", while the lowered payee still holds dropped pieces such as
    // "0312".
    if (!found(rule, name) && !found(rule, lower)) continue;
    // Later rules win ties, hence >=: a user rule beats any built-in, then longer text wins.
    if (winner == nullptr || std::pair(rule.user, rule.contains.size()) >=
                                 std::pair(winner->user, winner->contains.size())) {
      winner = &rule;
    }
  }
  if (winner == nullptr) return std::nullopt;
  return winner->category;
}

void remember(RuleList& rules, std::string_view payee, std::string_view category) {
  const std::string key = merchant_key(payee);
  // An empty text would be found in every payee and, as a user rule, would beat all built-in ones.
  if (key.empty()) return;
  std::string contains = text::to_lower(key);
  // Removing before appending leaves a single user rule for the key, now in the last place.
  remove_user_rules_with(rules, contains);
  rules.push_back(Rule{std::move(contains), std::string(category), std::nullopt, true});
}

// Rules are taken one at a time, so of two with the same text in added the later one stays. added
// must be a different list from rules, which changes during the loop.
void add_rules(RuleList& rules, const RuleList& added) {
  for (const Rule& rule : added) {
    remove_user_rules_with(rules, rule.contains);
    Rule copy = rule;
    copy.user = true;
    rules.push_back(std::move(copy));
  }
}

void replace_user_rules(RuleList& rules, const RuleList& user_rules) {
  // The built-in rules keep their places at the front, so tie-breaking among them is unchanged.
  std::erase_if(rules, [](const Rule& r) { return r.user; });
  add_rules(rules, user_rules);
}

RuleList user_rules(const RuleList& rules) {
  RuleList out;
  std::ranges::copy_if(rules, std::back_inserter(out), [](const Rule& r) { return r.user; });
  return out;
}

std::vector<std::string> rule_categories(const RuleList& rules) {
  std::vector<std::string> names;
  names.reserve(rules.size());
  for (const Rule& r : rules) names.push_back(r.category);
  return sorted_distinct(std::move(names));
}

std::vector<std::string> income_categories(const RuleList& rules) {
  std::vector<std::string> names;
  for (const Rule& r : rules) {
    // A rule without a direction does not compare equal to in, so it is left out although it
    // admits income too.
    if (r.direction == Direction::in) names.push_back(r.category);
  }
  return sorted_distinct(std::move(names));
}

// from must not view a category held in rules, because the loop overwrites those strings. A result
// of 0 can still mean that built-in rules were renamed, as they are not counted.
std::size_t rename_category(RuleList& rules, std::string_view from, std::string_view to,
                            RenameScope scope) {
  std::size_t user_changed = 0;
  for (Rule& r : rules) {
    if (r.category != from) continue;
    if (r.user && scope != RenameScope::all) continue;
    r.category = std::string(to);
    if (r.user) ++user_changed;
  }
  return user_changed;
}

}  // namespace fin_ledger::rules
