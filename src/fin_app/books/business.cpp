/*
 * Decides whether a ledger line counts as business or personal and serves totals filtered by that
 * side. A side stored on the line wins over its account's side. The helpers in namespace business
 * work on lines and maps handed to them, while the App methods read the store, call the helpers
 * and write the results back. A change of side is checked against closed months and written first;
 * the rule pass follows where it is needed, and the refund classifier comes last.
 */
#include "fin_app/books/business.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/guarded_save.h"
#include "fin_app/lookups.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"
#include "fin_ledger/merchant.h"

namespace fin_app {

using fin_db::Side;
using fin_db::SideSource;
using fin_db::ledger::Txn;

void sort_side_suggestions(std::vector<SideSuggestion>& suggestions) {
  std::stable_sort(suggestions.begin(), suggestions.end(),
                   [](const SideSuggestion& a, const SideSuggestion& b) {
                     if (a.day != b.day) return a.day > b.day;
                     return a.id > b.id;
                   });
}

namespace business {
namespace {

// The key, or a key followed in the name by a space.
bool names_key(std::string_view name, std::string_view key) {
  // The size check comes first so that name[key.size()] stays inside the name. For the key "acme"
  // the name "acme supply" has a space at index 4 and matches, while "acmeco" has a "c" there and
  // does not.
  return name == key ||
         (name.size() > key.size() && name.starts_with(key) && name[key.size()] == ' ');
}

}  // namespace

// The result has two layers: an error for a text that names no side, and inside a success an empty
// optional for every side. set_txn_side uses the same parse, and there the empty optional clears
// the line's own side.
std::expected<std::optional<Side>, std::string> parse_side_filter(
    std::optional<std::string_view> text) {
  if (!text) return std::optional<Side>();
  const std::string_view trimmed = fin_core::text::trim(*text);
  // "all" is compared as written, so "ALL" goes on to Side::parse and ends as "Unknown side ALL.".
  if (trimmed.empty() || trimmed == "all") return std::optional<Side>();
  auto side = Side::parse(trimmed);
  if (!side) return std::unexpected(fmt::format("Unknown side {}.", trimmed));
  return std::optional<Side>(*side);
}

fin_core::Day far_past_date() {
  return fin_core::Day{std::chrono::year{1900}, std::chrono::January, std::chrono::day{1}};
}

fin_core::Day far_future_date() {
  return fin_core::Day{std::chrono::year{2200}, std::chrono::January, std::chrono::day{1}};
}

fin_core::Day far_last_date() {
  return fin_core::Day{std::chrono::year{2999}, std::chrono::December, std::chrono::day{31}};
}

bool is_business_category(std::string_view category) {
  // Entries have to be lower case, since the folded category is compared with them as is. The size
  // has to match the list as well: a spare slot would be an empty name, and a blank category would
  // then count as business.
  static constexpr std::array<std::string_view, 12> names = {
      "software",        "advertising",     "contractors",          "web hosting",
      "merchant fees",   "contract labor",  "business meals",       "office supplies",
      "business income", "business travel", "postage and shipping", "legal and professional"};
  const std::string folded = fin_core::text::to_lower(fin_core::text::trim(category));
  return std::find(names.begin(), names.end(), folded) != names.end();
}

std::optional<std::string> side_rule_for(const SideRules& rules, std::string_view payee) {
  if (rules.empty()) return std::nullopt;
  const std::string name = fin_ledger::normalize_merchant(payee);
  if (auto exact = rules.find(name); exact != rules.end()) return exact->second;
  const std::string* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [key, side] : rules) {
    // Two different keys of one length cannot both begin the same name, so no tie arises and the
    // order of the map does not matter. With "acme" and "acme supply", the name "acme supply
    // north" takes the second, 11 characters against 4.
    if ((best == nullptr || key.size() > best_length) && names_key(name, key)) {
      best = &side;
      best_length = key.size();
    }
  }
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

bool rule_may_set_side(const Txn& line, const OwnSides& own, const SideSources& sources) {
  if (!own.contains(line.id)) return true;
  const auto source = sources.find(line.id);
  return source != sources.end() && source->second == SideSource::Rule;
}

std::optional<SideSuggestion> side_suggestion_for(
    const std::unordered_set<std::string>& business_keys,
    const std::unordered_map<std::int64_t, std::string>& account_names, const Txn& line) {
  std::string reason;
  const std::string name = fin_ledger::normalize_merchant(line.payee);
  // The keys are scanned instead of looked up because a key may be just the start of the name:
  // "staples" has to match "staples store".
  const bool filed_before =
      std::any_of(business_keys.begin(), business_keys.end(),
                  [&](const std::string& key) { return names_key(name, key); });
  if (filed_before) {
    reason = "You filed this merchant as Business before.";
  } else if (line.category && is_business_category(*line.category)) {
    reason = fmt::format("{} is usually a business cost.", *line.category);
  } else {
    return std::nullopt;
  }
  const auto account = account_names.find(line.account_id);
  return SideSuggestion{line.id,
                        fin_core::format_day(line.day),
                        line.payee,
                        line.cents,
                        account != account_names.end() ? account->second : std::string(),
                        std::move(reason)};
}

std::unordered_set<std::string> business_merchant_keys(
    const std::vector<Txn>& lines, const OwnSides& own,
    const std::unordered_map<std::int64_t, Side>& account_sides) {
  std::unordered_set<std::string> keys;
  for (const auto& line : lines) {
    std::optional<Side> side;
    if (auto found = own.find(line.id); found != own.end()) {
      side = found->second;
    } else if (auto account = account_sides.find(line.account_id); account != account_sides.end()) {
      side = account->second;
    }
    if (side != Side::Business) continue;
    std::string key = fin_ledger::merchant_key(line.payee);
    if (!key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

std::vector<SideSuggestion> collect_side_suggestions(
    const std::vector<Txn>& lines, const OwnSides& own,
    const std::unordered_map<std::int64_t, Side>& account_sides,
    const std::unordered_set<std::int64_t>& netted,
    const std::unordered_set<std::string>& business_keys,
    const std::unordered_map<std::int64_t, std::string>& account_names) {
  std::vector<SideSuggestion> suggestions;
  for (const auto& line : lines) {
    if (own.contains(line.id) || netted.contains(line.id)) continue;
    if (auto account = account_sides.find(line.account_id);
        account != account_sides.end() && account->second == Side::Business) {
      continue;
    }
    if (line.category == "Transfer") continue;
    if (auto suggestion = side_suggestion_for(business_keys, account_names, line)) {
      suggestions.push_back(std::move(*suggestion));
    }
  }
  return suggestions;
}

}  // namespace business

namespace {

using business::SideRules;

bool side_rules_read(std::string_view text) {
  return fin_json::json_from_text<SideRules>(text).has_value();
}

std::expected<std::vector<Txn>, std::string> all_lines(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(auto lines, fin_db::ledger::txns_between(db, business::far_past_date(),
                                                                business::far_future_date()));
  return lines;
}

}  // namespace

// Off is the answer to a failed read as well as to an unset value, and the text has to be exactly
// "1": "true" or "1 " leave the mode off.
bool App::business_enabled() const {
  auto stored = fin_db::settings::get(db_, "business_enabled");
  return stored && *stored == "1";
}

std::expected<void, std::string> App::set_business_enabled(bool on) {
  APP_TRY(fin_db::settings::set(db_, "business_enabled", on ? "1" : "0"));
  return {};
}

// An unset, unreadable or unparsable setting gives an empty map, not an error, so callers go on as
// if no rule existed.
business::SideRules App::load_side_rules() const {
  auto stored = fin_db::settings::get(db_, "side_rules");
  if (!stored || !stored->has_value()) return {};
  auto rules = fin_json::json_from_text<SideRules>(**stored);
  if (!rules) return {};
  return std::move(*rules);
}

std::expected<void, std::string> App::save_side_rules(const business::SideRules& rules) {
  return save_guarded_setting(db_, "side_rules", fin_json::json_to_text(rules), &side_rules_read);
}

// Returns how many lines the rule pass changed, which is 0 when no rule was taught or dropped. A
// line given a side by hand here is not among them, because that side is stored without the Rule
// source before the pass runs.
std::expected<std::uint64_t, std::string> App::set_txn_side(std::int64_t id, std::string_view side,
                                                            bool remember) {
  APP_ASSIGN_OR_RETURN(const auto chosen, business::parse_side_filter(side));
  auto line = fin_db::ledger::txn_by_id(db_, id);
  if (!line) return std::unexpected(std::string("No such transaction."));
  APP_TRY(ensure_month_open(line->day, line->account_id));
  if (auto set = fin_db::sides::set_txn_side(db_, id, chosen); !set) {
    log_store_failure("setting a line's side failed", set.error());
    return std::unexpected(std::string("No such transaction."));
  }
  std::uint64_t changed = 0;
  if (remember) {
    APP_ASSIGN_OR_RETURN(const bool placeholder, shows_placeholders(db_, id, line->payee));
    // A line that shows placeholders teaches nothing: its key is left empty, which skips both the
    // saving and the pass below.
    const std::string key = placeholder ? std::string() : fin_ledger::merchant_key(line->payee);
    if (!key.empty()) {
      auto rules = load_side_rules();
      if (chosen) {
        rules[key] = std::string(chosen->text());
      } else {
        rules.erase(key);
      }
      // The save comes first because apply_side_rules loads the rules from the settings again and
      // would otherwise work with the old ones.
      APP_TRY(save_side_rules(rules));
      // Called without a scope, so the pass is not narrowed to this line's day: a rule for "acme"
      // may reach lines of the merchant on other days and accounts.
      APP_ASSIGN_OR_RETURN(changed, apply_side_rules());
    }
  }
  // Only this line's side changed unless a rule did: then every line of the merchant may have.
  APP_TRY(classify_refunds(
      changed == 0 ? FollowUpScope(ChangedLines{line->day, line->day, {line->account_id}})
                   : std::nullopt));
  return changed;
}

std::expected<void, std::string> App::set_account_side(std::int64_t account_id,
                                                       std::string_view side) {
  auto chosen = fin_db::Side::parse(side);
  if (!chosen) return std::unexpected(fmt::format("Unknown side {}.", side));
  APP_TRY(sync_privacy::refuse_partners_balance_only(*this, account_id));
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::sides::txn_sides(db_));
  // The account's side reaches only the lines without a side of their own.
  std::unordered_set<std::int64_t> own_ids;
  for (const auto& [id, side] : own) own_ids.insert(id);
  // Checked before the write, because a new account side would also move the account's lines in
  // closed months.
  APP_TRY(ensure_account_lines_open(account_id, own_ids));
  if (auto set = fin_db::sides::set_account_side(db_, account_id, *chosen); !set) {
    log_store_failure("setting an account's side failed", set.error());
    return std::unexpected(std::string("No such account."));
  }
  // The account's side reaches only its own lines.
  const FollowUpScope changed =
      ChangedLines{business::far_past_date(), business::far_future_date(), {account_id}};
  // The pass has to see the new account side, as it stores a side on a line only where the rule
  // and the account differ. With a business rule for "acme", turning the account personal gives
  // its acme lines a side of their own, and turning it back to business clears it.
  APP_TRY(apply_side_rules(changed));
  APP_TRY(classify_refunds(changed));
  return {};
}

std::expected<void, std::string> App::ensure_account_lines_open(
    std::int64_t account_id, const std::unordered_set<std::int64_t>& own_ids) const {
  APP_ASSIGN_OR_RETURN(const auto closed, closed_months());
  if (closed.empty()) return {};
  APP_ASSIGN_OR_RETURN(const auto lines, all_lines(db_));
  for (const auto& line : lines) {
    if (line.account_id != account_id || own_ids.contains(line.id)) continue;
    const std::string month =
        fin_core::format_month(fin_core::Month{line.day.year(), line.day.month()});
    // The list is just a quick filter by month text; ensure_month_open decides for the account and
    // supplies the message. If it lets the line pass, the loop goes on.
    if (std::find(closed.begin(), closed.end(), month) != closed.end()) {
      APP_TRY(ensure_month_open(line.day, account_id));
    }
  }
  return {};
}

// Works out for each line the side it should store under the rules and writes only the
// differences, so a second run over the same data changes nothing.
std::expected<std::uint64_t, std::string> App::apply_side_rules(const FollowUpScope& scope) {
  SideRules rules;
  // Storing the text of the parsed side drops differences in spelling, so the rules text given to
  // step_reach depends on the sides meant, and the unchecked parse further down has valid input.
  for (auto& [key, text] : load_side_rules()) {
    // A value that is no side is no rule.
    if (auto side = fin_db::Side::parse(text)) rules.emplace(key, std::string(side->text()));
  }
  // Each line is decided alone, so a scope reaches only the changed days and accounts.
  APP_ASSIGN_OR_RETURN(const auto reach, step_reach(*this, FollowUpStep::SideRules, scope,
                                                    fin_json::json_to_text(rules)));
  // With no rule only a side a rule set may change (back to its account's): the pass asks the
  // store whether a line it would read holds one before it reads them (every line of the ledger,
  // or of a big statement's days). Each account's spans are asked of at once, from the first
  // day to the last: what it reads lies within.
  if (rules.empty()) {
    bool rule_sides = false;
    if (reach.whole) {
      APP_ASSIGN_OR_RETURN(rule_sides, fin_db::sides::any_rule_side(db_));
    } else {
      // Merging the spans can take in days between them: 1 to 5 March and 20 to 25 March of one
      // account are asked about as 1 to 25 March. A rule side found in the gap costs a read of the
      // lines but changes nothing there, because reach_lines is given the reach itself.
      std::map<std::optional<std::int64_t>, std::pair<fin_core::Day, fin_core::Day>> days;
      for (const LineSpan& span : reach.spans) {
        const auto [at, added] = days.try_emplace(span.account, span.first, span.last);
        at->second.first = std::min(at->second.first, span.first);
        at->second.second = std::max(at->second.second, span.last);
      }
      for (const auto& [account, span] : days) {
        APP_ASSIGN_OR_RETURN(rule_sides, fin_db::sides::any_rule_side_between(
                                             db_, account, span.first, span.second));
        if (rule_sides) break;
      }
    }
    if (!rule_sides) {
      // step_done is called on each successful way out, also when nothing had to be written; an
      // error returns before it.
      APP_TRY(step_done(*this, FollowUpStep::SideRules, reach));
      return 0;
    }
  }
  APP_ASSIGN_OR_RETURN(const auto listed, reach_lines(*this, reach, business::far_past_date(),
                                                      business::far_future_date()));
  business::OwnSides own;
  business::SideSources sources;
  std::vector<Txn> lines;
  lines.reserve(listed.size());
  for (const auto& row : listed) {
    if (row.side) own.emplace(row.line.id, *row.side);
    // A side with no source goes into own alone, and rule_may_set_side then takes it as set by
    // hand.
    if (row.side && row.side_by) sources.emplace(row.line.id, *row.side_by);
    lines.push_back(row.line);
  }
  const bool any_rule_side = std::any_of(sources.begin(), sources.end(), [](const auto& entry) {
    return entry.second == SideSource::Rule;
  });
  // Asked again on the lines really read, since the store's answer may have come from a day
  // outside the spans.
  if (rules.empty() && !any_rule_side) {
    APP_TRY(step_done(*this, FollowUpStep::SideRules, reach));
    return 0;
  }

  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db_));
  std::unordered_set<std::int64_t> changed;
  for (const auto& line : lines) {
    if (!business::rule_may_set_side(line, own, sources)) continue;
    const auto account = account_sides.find(line.account_id);
    const Side account_side = account != account_sides.end() ? account->second : Side::Personal;
    std::optional<Side> target;
    if (auto rule = business::side_rule_for(rules, line.payee)) {
      const Side rule_side = *fin_db::Side::parse(*rule);
      if (rule_side != account_side) target = rule_side;  // else the line follows its account
    }
    const auto current = own.find(line.id);
    const std::optional<Side> now =
        current != own.end() ? std::optional<Side>(current->second) : std::nullopt;
    // With a business rule on a personal account, a line without a side goes from none to
    // business; on a business account target and now are both empty and nothing is written.
    if (now == target) continue;
    // A closed month is passed over in silence here, whereas set_txn_side refuses with a message,
    // so one closed line does not stop the pass.
    APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(line.day, line.account_id));
    if (closed) continue;
    APP_TRY(fin_db::sides::set_txn_side_by(db_, line.id, target, SideSource::Rule));
    changed.insert(line.id);
  }
  APP_TRY(step_done(*this, FollowUpStep::SideRules, reach, changed));
  return changed.size();
}

// The merchant keys are drawn from the whole ledger, so a purchase on a business account can mark
// the same merchant on a personal one.
std::expected<std::vector<SideSuggestion>, std::string> App::side_suggestions() const {
  if (!business_enabled()) return std::vector<SideSuggestion>();
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::sides::txn_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(db_));
  std::unordered_set<std::int64_t> netted;
  extend_id_set(netted, netted_list);
  APP_ASSIGN_OR_RETURN(auto accounts, fin_db::ledger::account_balances(db_));
  std::unordered_map<std::int64_t, std::string> names;
  for (auto& [id, row] : key_map_from_rows(std::move(accounts)))
    names.emplace(id, std::move(row.name));
  APP_ASSIGN_OR_RETURN(const auto lines, all_lines(db_));

  const auto keys = business::business_merchant_keys(lines, own, account_sides);
  auto suggestions =
      business::collect_side_suggestions(lines, own, account_sides, netted, keys, names);
  // Sorted before the cut, so that the lines dropped are the oldest.
  sort_side_suggestions(suggestions);
  if (suggestions.size() > kMaxSideSuggestions) suggestions.resize(kMaxSideSuggestions);
  return suggestions;
}

std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string> App::cash_flow(
    std::string_view from, std::string_view to, std::string_view grain,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const auto first, read_day_argument(from));
  APP_ASSIGN_OR_RETURN(const auto last, read_day_argument(to));
  return cash_flow_by_period(first, last, grain, side);
}

std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string> App::cash_flow_by_period(
    fin_core::Day from, fin_core::Day to, std::string_view grain,
    std::optional<std::string_view> side) const {
  return cash_flow_by_period(from, to, grain, side, fin_db::ledger::Lines::all);
}

std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string> App::cash_flow_by_period(
    fin_core::Day from, fin_core::Day to, std::string_view grain,
    std::optional<std::string_view> side, fin_db::ledger::Lines lines) const {
  // Parsed even with business mode off, so an unknown side is an error in either mode, and before
  // the grain, so with both wrong the side is reported.
  APP_ASSIGN_OR_RETURN(auto filter, business::parse_side_filter(side));
  APP_ASSIGN_OR_RETURN(const auto size, fin_core::grain::parse_grain(grain));
  if (!business_enabled()) filter.reset();  // with business mode off every side counts
  APP_ASSIGN_OR_RETURN(auto totals,
                       fin_db::ledger::totals_by_period(db_, from, to, size, filter, lines));
  return totals;
}

std::expected<std::vector<fin_db::ledger::CategoryAmount>, std::string> App::categories(
    std::string_view day, std::string_view grain, bool income,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const auto on, read_day_argument(day));
  return category_breakdown(on, grain, income, side);
}

std::expected<std::vector<fin_db::ledger::CategoryAmount>, std::string> App::category_breakdown(
    fin_core::Day day, std::string_view grain, bool income,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(auto filter, business::parse_side_filter(side));
  APP_ASSIGN_OR_RETURN(const auto size, fin_core::grain::parse_grain(grain));
  if (!business_enabled()) filter.reset();
  // The day may lie anywhere in the period: 2026-03-15 with the grain "quarter" gives the quarter
  // from January to March.
  const auto period = fin_core::Period::start_of(size, day);
  APP_ASSIGN_OR_RETURN(
      auto totals,
      fin_db::ledger::category_totals(
          db_, period, income ? fin_db::ledger::Flow::MoneyIn : fin_db::ledger::Flow::MoneyOut,
          filter));
  return totals;
}

}  // namespace fin_app
