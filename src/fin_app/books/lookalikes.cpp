/*
 * Finds merchant names that probably mean the same merchant and merges them on request. A name is
 * cut down to a short key, and names sharing a key form a group unless the user has dismissed
 * exactly that set of names. Dismissals live in the "merchants.dismissed" setting as a JSON list
 * of group keys. A merge edits no line directly: it saves a rename rule for each merchant behind
 * the chosen names and applies it at once.
 */
#include "fin_app/books/lookalikes.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/books/transactions.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"
#include "fin_ledger/merchant.h"

namespace fin_app {
namespace {

// Compared with the first word of a normalized name, and the first match wins. "WM SUPERCENTER"
// gives "wm" and so the key "walmart".
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kAliases = {{
    {"amzn", "amazon"},
    {"amazoncom", "amazon"},
    {"wm", "walmart"},
    {"wal-mart", "walmart"},
    {"wmt", "walmart"},
    {"sbux", "starbucks"},
    {"mcdonald's", "mcdonalds"},
    {"trader", "traderjoes"},
    {"tj", "traderjoes"},
    {"costco", "costco"},
    {"uber", "uber"},
    {"lyft", "lyft"},
}};

// Removes the suffix as often as it repeats. The suffix must not be empty, or the loop would not
// end.
void strip_trailing(std::string& text, std::string_view suffix) {
  while (text.size() >= suffix.size() && text.ends_with(suffix)) {
    text.resize(text.size() - suffix.size());
  }
}

// Counts code points and not bytes, so the é of "café" is one letter although it takes two bytes.
std::size_t letters_in(std::string_view text) {
  const auto points = fin_core::text::decode_utf8(text);
  return static_cast<std::size_t>(std::count_if(points.begin(), points.end(), [](char32_t c) {
    return (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
           (c >= 0x80 && fin_core::text::is_alphabetic(c));
  }));
}

}  // namespace

std::optional<std::string> lookalike_key(std::string_view name) {
  const std::string merchant = fin_ledger::normalize_merchant(name);
  // Without a space, find gives npos and substr keeps the whole name.
  const std::string first = merchant.substr(0, merchant.find(' '));
  std::string stripped = first;
  // The suffixes go before the loose dots and apostrophes; the other way round, "amazon.com" would
  // become "amazoncom" and ".com" would no longer match.
  strip_trailing(stripped, ".com");
  strip_trailing(stripped, "'s");
  std::erase_if(stripped, [](char c) { return c == '\'' || c == '.'; });
  std::string key = stripped;
  for (const auto& [word, alias] : kAliases) {
    // The unstripped word is tried as well, because "mcdonald's" has become "mcdonald" by now and
    // would miss its alias.
    if (word == stripped || word == first) {
      key = alias;
      break;
    }
  }
  // Short keys would group unrelated names: "AB" has two letters and "7-11" has none.
  if (letters_in(key) < 3) return std::nullopt;
  return key;
}

std::expected<std::set<std::string>, std::string> App::dismissed_lookalikes() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "merchants.dismissed"));
  if (!stored) return std::set<std::string>();
  auto keys = fin_json::json_from_text<std::set<std::string>>(*stored);
  if (!keys) return std::set<std::string>();  // unreadable: nothing dismissed
  return std::move(*keys);
}

// Takes the full group key as merchant_lookalikes gave it, since it is matched as exact text.
// Dismissing the same key twice stores it once.
std::expected<void, std::string> App::dismiss_lookalike(std::string_view key) {
  APP_ASSIGN_OR_RETURN(auto keys, dismissed_lookalikes());
  keys.emplace(key);
  APP_TRY(fin_db::settings::set(db_, "merchants.dismissed", fin_json::json_to_text(keys)));
  return {};
}

std::expected<std::vector<MerchantLookalike>, std::string> App::merchant_lookalikes() {
  APP_ASSIGN_OR_RETURN(const auto dismissed, dismissed_lookalikes());
  APP_ASSIGN_OR_RETURN(const auto lines, all_transaction_views());
  // Counts lines per trimmed name. The map's byte order carries over to the names in each group,
  // which the group key relies on.
  std::map<std::string, std::uint64_t> per_name;
  for (const auto& line : lines) ++per_name[std::string(fin_core::text::trim(line.name))];
  // Look-alike key to its names, keys in byte order.
  std::map<std::string, std::vector<LookalikeName>> by_key;
  for (const auto& [name, count] : per_name) {
    if (name.empty()) continue;
    if (auto key = lookalike_key(name)) by_key[*key].push_back({name, count});
  }

  std::vector<std::pair<std::uint64_t, MerchantLookalike>> groups;
  for (auto& [key, names] : by_key) {
    if (names.size() < 2) continue;
    std::vector<std::string> sorted;  // per_name was in byte order already
    for (const auto& n : names) sorted.push_back(n.name);
    // Built before the names are sorted by count, so more lines under a known name leave the key
    // alone, while a new name changes it and brings a dismissed group back.
    std::string group_key = fmt::format("{}|{}", key, fmt::join(sorted, "|"));
    if (dismissed.contains(group_key)) continue;
    std::stable_sort(names.begin(), names.end(),
                     [](const LookalikeName& a, const LookalikeName& b) {
                       return a.lines != b.lines ? a.lines > b.lines : a.name < b.name;
                     });
    std::uint64_t total = 0;
    for (const auto& n : names) total += n.lines;
    // Copied out here because names is moved away in the next statement.
    std::string suggested = names.front().name;
    groups.push_back({total, {std::move(group_key), std::move(names), std::move(suggested)}});
  }
  // Largest groups first; the stable sort leaves equal totals in byte order of their look-alike
  // keys.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<MerchantLookalike> out;
  out.reserve(groups.size());
  for (auto& [total, group] : groups) out.push_back(std::move(group));
  return out;
}

// Returns the sum of the counts reported as each rule is applied. The kept name is dropped from
// the names to merge, so naming it alone is refused.
std::expected<std::uint64_t, std::string> App::merge_merchants(
    const std::vector<std::string>& names, std::string_view into) {
  const std::string kept(fin_core::text::trim(into));
  if (kept.empty()) return std::unexpected(std::string("Choose the name to keep."));
  std::set<std::string> merged;
  for (const auto& name : names) {
    std::string trimmed(fin_core::text::trim(name));
    if (trimmed != kept) merged.insert(std::move(trimmed));
  }
  if (merged.empty()) {
    return std::unexpected(std::string("Choose at least one other name to merge."));
  }
  APP_ASSIGN_OR_RETURN(const auto lines, all_transaction_views());
  // Lines are chosen by the name they show, but the rule needs the merchant in the payee text. The
  // set gives one rule per merchant, however many lines share it.
  std::set<std::string> merchants;
  for (const auto& line : lines) {
    if (merged.contains(std::string(fin_core::text::trim(line.name)))) {
      // A payee with no merchant name in it gives no rule to save.
      if (auto merchant = fin_ledger::normalize_merchant(line.payee); !merchant.empty()) {
        merchants.insert(std::move(merchant));
      }
    }
  }
  std::uint64_t changed = 0;
  for (const auto& merchant : merchants) {
    fin_ledger::SmartRule rule;
    rule.name = "Merge into " + kept;
    rule.when.merchant = fin_ledger::MerchantCondition{fin_ledger::TextMatch::exact, merchant};
    rule.then.rename = kept;
    // The rule is saved first because applying it needs the id that saving hands back.
    APP_ASSIGN_OR_RETURN(const auto saved, save_smart_rule(rule));
    APP_ASSIGN_OR_RETURN(const auto count, apply_smart_rule(saved.id));
    changed += count;
  }
  return changed;
}

}  // namespace fin_app
