/*
 * Stores the ordered rule list, previews a rule and runs rules over transaction lines. A run
 * gathers lines as RuleLine values, asks fin_ledger for the outcome of the rules on each, and
 * writes what differs unless the line is netted or its month is closed. The setting
 * "smart_rules_last_id" holds a mark, the highest line id already dealt with, so the automatic run
 * takes only later lines; storing the rule list moves the mark up as well. Preview walks the same
 * steps without writing, and rule_change_texts decides for both whether a line would change.
 */
#include "fin_app/books/smart_rules.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/splits.h"
#include "fin_app/lookups.h"
#include "fin_app/tags.h"
#include "fin_core/text.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_ledger/rules_json.h"

namespace fin_app {

using fin_ledger::SmartRule;

namespace {

constexpr std::string_view kNoSuchRule = "That rule no longer exists.";
constexpr std::string_view kMarkKey = "smart_rules_last_id";

// Turns the ledger's shares into the form split_by_shares takes, in the same order. Both the
// change texts and the run go through here, so they judge a split by the same parts.
std::vector<SplitShare> shares_of(const std::vector<fin_ledger::Share>& shares) {
  std::vector<SplitShare> out;
  out.reserve(shares.size());
  for (const auto& s : shares) out.push_back({s.category, s.basis_points, s.side});
  return out;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

// "transfer" among the categories of any rule being run lets Transfer lines take part.
bool runs_on_transfers(const std::vector<SmartRule>& rules) {
  return std::any_of(rules.begin(), rules.end(), [](const SmartRule& rule) {
    return std::any_of(
        rule.when.categories.begin(), rule.when.categories.end(),
        [](const std::string& c) { return fin_core::text::ascii_lowercase(c) == "transfer"; });
  });
}

// The rules of a run as they reach the lines of each account: a rule that came from a partner
// acts only on the accounts the partner sees in full, so the lines of the others take this
// computer's own rules alone.
class RuleReach {
 public:
  // The rules are known by their ids among the stored ones: `rules` must be stored rules.
  static std::expected<RuleReach, std::string> of(const App& app,
                                                  const std::vector<SmartRule>& rules) {
    RuleReach reach;
    // Only the address is kept, so the rule vector must outlive this object and stay unchanged
    // while it is in use.
    reach.all_ = &rules;
    APP_ASSIGN_OR_RETURN(const auto partners, app.partners_setting_entries("smart_rules"));
    // With no partner entries unseen_ stays empty, so on() hands every account the full list.
    if (partners.empty()) return reach;
    for (const SmartRule& rule : rules) {
      if (!partners.contains(std::to_string(rule.id))) reach.own_.push_back(rule);
    }
    // None of these rules came from a partner, so the accounts need not be looked up: own_ would
    // hold the same rules as the full list.
    if (reach.own_.size() == rules.size()) return reach;
    APP_ASSIGN_OR_RETURN(reach.unseen_, app.accounts_partner_sees_in_part());
    return reach;
  }

  [[nodiscard]] const std::vector<SmartRule>& on(std::int64_t account_id) const {
    // An account the partner sees only in part gets own_, which may be empty; then no rule acts on
    // its lines.
    return unseen_.contains(account_id) ? own_ : *all_;
  }

 private:
  const std::vector<SmartRule>* all_ = nullptr;
  std::vector<SmartRule> own_;
  std::unordered_set<std::int64_t> unseen_;
};

std::optional<std::int64_t> read_mark(std::string_view text) {
  std::int64_t mark = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, mark);
  // The whole text must be a number: "12" gives 12, while "", "12x" and a value too large for 64
  // bits give nothing. Callers choose what an unreadable mark means.
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
  return mark;
}

}  // namespace

std::vector<SmartRuleView> collect_smart_rule_views(std::vector<SmartRule> rules) {
  std::vector<SmartRuleView> views;
  views.reserve(rules.size());
  for (auto& rule : rules) {
    // The summary reads the conditions and actions, so it has to be made before they are moved out
    // of the rule on the next lines.
    std::string summary = fin_ledger::describe_smart_rule(rule);
    views.push_back({rule.id, std::move(rule.name), rule.enabled, std::move(rule.when),
                     std::move(rule.then), std::move(summary)});
  }
  return views;
}

void drop_smart_rule(std::vector<SmartRule>& rules, std::int64_t id) {
  std::erase_if(rules, [&](const SmartRule& rule) { return rule.id == id; });
}

// Compares the outcome with the line's present state, field by field. An empty result is what
// makes a run skip the line, so a new kind of action needs a text here as well as a write in
// run_smart_rule_list, or lines where it is the only change would be passed over.
std::vector<std::string> rule_change_texts(const fin_ledger::RuleOutcome& outcome,
                                           const RuleLine& line) {
  std::vector<std::string> changes;
  // A line without a hand-set name holds no value here, which differs from any rename, so the
  // first rename always counts as a change.
  if (outcome.rename && line.merchant != outcome.rename) {
    changes.push_back("Name: " + *outcome.rename);
  }
  // A split line carries its categories in its parts, so neither a category nor a new split is
  // offered for it.
  if (outcome.category && !line.split && line.category != outcome.category) {
    changes.push_back(fmt::format("Category: {} \u2192 {}", line.category.value_or("Uncategorized"),
                                  *outcome.category));
  }
  // Shares that cannot be applied to this amount give no parts and so no change. For -1000 cents
  // at 5000 basis points each, the parts are -500 and -500 and the text reads "Split: 50% Office /
  // 50% Travel".
  if (!outcome.split.empty() && !line.split &&
      split_by_shares(line.cents, shares_of(outcome.split))) {
    changes.push_back("Split: " + joined(fin_ledger::share_percent_texts(outcome.split), " / "));
  }
  // Only tags the line lacks are named: adding Work and Tax to a line tagged work and home gives
  // "Tags: +Tax".
  if (const auto tags = fin_ledger::new_rule_tags(outcome.tags, line.tags); !tags.empty()) {
    changes.push_back("Tags: +" + joined(tags, ", +"));
  }
  if (outcome.side && line.side != outcome.side) changes.push_back("Side: " + *outcome.side);
  if (outcome.hide && !line.hidden) changes.emplace_back("Hidden from totals");
  return changes;
}

std::expected<std::vector<SmartRule>, std::string> App::load_smart_rules() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "smart_rules"));
  if (!stored) return std::vector<SmartRule>();
  auto rules = fin_ledger::read_smart_rule_list(*stored);
  if (!rules) return std::unexpected(fmt::format("saved rules: {}", rules.error()));
  return std::move(*rules);
}

// Each store of the list also moves the mark to the newest line, so a saved, moved or deleted rule
// does not set off an automatic run over lines that are already there. To reach those,
// apply_smart_rule has to be called.
std::expected<void, std::string> App::store_smart_rules(const std::vector<SmartRule>& rules) {
  APP_TRY(fin_db::settings::set(db_, "smart_rules", fin_ledger::serialize_smart_rule_list(rules)));
  return advance_smart_rules_mark();
}

// Takes the highest id over the whole date range, not the latest day, because a line imported
// today may carry an old date.
std::expected<void, std::string> App::advance_smart_rules_mark() {
  APP_ASSIGN_OR_RETURN(
      const std::int64_t highest,
      fin_db::ledger::highest_txn_id(db_, business::far_past_date(), business::far_future_date()));
  APP_TRY(fin_db::settings::set(db_, kMarkKey, std::to_string(highest)));
  return {};
}

// Brings the mark down after lines were deleted, since their ids can be given out again. With a
// mark of 12 and 10 as the highest id left, the mark becomes 10, so a new line with id 11 counts
// as new. A mark that is not above the highest id is left alone, because raising it would skip
// lines that have not been run yet.
std::expected<void, std::string> App::lower_smart_rules_mark() {
  APP_ASSIGN_OR_RETURN(const auto stored_mark, fin_db::settings::get(db_, kMarkKey));
  // No mark needs no lowering: run_smart_rules_on_new reads a missing one as 0.
  if (!stored_mark) return {};
  const auto mark = read_mark(*stored_mark);
  APP_ASSIGN_OR_RETURN(
      const std::int64_t highest,
      fin_db::ledger::highest_txn_id(db_, business::far_past_date(), business::far_future_date()));
  // An unreadable mark falls through and is replaced by the highest id.
  if (mark && *mark <= highest) return {};
  APP_TRY(fin_db::settings::set(db_, kMarkKey, std::to_string(highest)));
  return {};
}

std::expected<std::vector<SmartRuleView>, std::string> App::smart_rules() const {
  APP_ASSIGN_OR_RETURN(auto rules, load_smart_rules());
  return collect_smart_rule_views(std::move(rules));
}

std::expected<SmartRuleView, std::string> App::save_smart_rule(SmartRule rule) {
  APP_TRY(fin_ledger::validate_smart_rule(rule));
  // Only the check matters here; the parsed side is dropped and the share keeps its text. An
  // unknown side is refused now, before a run would have to parse it.
  for (const auto& share : rule.then.split) APP_TRY(business::parse_side_filter(share.side));
  rule.name = std::string(fin_core::text::trim(rule.name));
  APP_ASSIGN_OR_RETURN(auto rules, load_smart_rules());
  // An id below 1 marks a new rule. It gets one more than the highest stored id, so 3 and 7 give 8
  // and an empty list gives 1, and it goes to the end of the list.
  if (rule.id < 1) {
    std::int64_t highest = 0;
    for (const auto& r : rules) highest = std::max(highest, r.id);
    rule.id = highest + 1;
    // A new rule: household sync gives it a household id of its own.
    rule.gid.clear();
    rules.push_back(rule);
  } else {
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [&](const SmartRule& r) { return r.id == rule.id; });
    // An id that is not stored is refused and not added, so an edit cannot bring back a rule
    // deleted in the meantime.
    if (found == rules.end()) return std::unexpected(std::string(kNoSuchRule));
    // An edit is of the rule the household knows by its id.
    rule.gid = found->gid;
    *found = rule;
  }
  APP_TRY(store_smart_rules(rules));
  return std::move(collect_smart_rule_views({std::move(rule)}).front());
}

std::expected<void, std::string> App::move_smart_rule(std::int64_t id, bool up) {
  APP_ASSIGN_OR_RETURN(auto rules, load_smart_rules());
  const auto found =
      std::find_if(rules.begin(), rules.end(), [&](const SmartRule& r) { return r.id == id; });
  if (found == rules.end()) return std::unexpected(std::string(kNoSuchRule));
  const auto at = static_cast<std::size_t>(found - rules.begin());
  // Returning here skips the store, so the mark stays where it is when nothing moved.
  if (up ? at == 0 : at + 1 == rules.size()) return {};  // already at that end
  std::swap(rules[at], rules[up ? at - 1 : at + 1]);
  return store_smart_rules(rules);
}

std::expected<void, std::string> App::delete_smart_rule(std::int64_t id) {
  APP_ASSIGN_OR_RETURN(auto rules, load_smart_rules());
  const std::size_t before = rules.size();
  drop_smart_rule(rules, id);
  // An unchanged size means no rule had the id; the error comes before the store, so list and mark
  // both stay.
  if (rules.size() == before) return std::unexpected(std::string(kNoSuchRule));
  return store_smart_rules(rules);
}

// Gathers the lines for a run in one of two ways that must fill RuleLine alike. With a mark it
// reads only the later lines and their details, which keeps the run after an import small; without
// one it loads whole tables and joins them by line id in collect_smart_rule_lines. A field added
// to RuleLine has to be filled in both.
std::expected<std::vector<RuleLine>, std::string> App::smart_rule_lines(
    std::optional<std::int64_t> mark) const {
  if (mark) {
    // Only the lines after the mark, read with what the rules weigh beside them in the same
    // rows; the split parts and owners of those lines only.
    fin_db::ledger::LineQuery query;
    query.first = business::far_past_date();
    query.last = business::far_future_date();
    query.after_id = *mark;
    APP_ASSIGN_OR_RETURN(const auto listed, fin_db::ledger::listed_txns(db_, query));
    std::vector<std::int64_t> ids;
    ids.reserve(listed.size());
    for (const auto& row : listed) ids.push_back(row.line.id);
    APP_ASSIGN_OR_RETURN(const auto split, fin_db::ledger::splits_with_side_of(db_, ids));
    // The index starts with the owners of accounts only. The loop below adds the lines' own owners
    // from the rows just read, and must finish before account_owner is asked about a line.
    APP_ASSIGN_OR_RETURN(OwnerIndex owners, account_owner_index());
    for (const auto& row : listed) {
      if (!row.owner) continue;
      auto owner = fin_db::Owner::parse(*row.owner);
      if (!owner) return std::unexpected(error_text(owner.error()));
      owners.line_owners.emplace(row.line.id, std::move(*owner));
    }
    std::vector<RuleLine> lines;
    lines.reserve(listed.size());
    for (const auto& row : listed) {
      RuleLine line;
      line.id = row.line.id;
      line.day = row.line.day;
      line.payee = row.line.payee;
      line.owner = owners.account_owner(row.line.id, row.line.account_id).value_or("joint");
      line.cents = row.line.cents;
      line.account_id = row.line.account_id;
      line.category = row.line.category;
      if (!row.note.empty() || !row.tags.empty()) {
        line.note = row.note;
        line.tags = clean_tag_list(row.tags);
      }
      line.merchant = row.merchant;
      if (row.side) line.side = std::string(row.side->text());
      line.hidden = row.hidden;
      line.split = split.contains(row.line.id);
      lines.push_back(std::move(line));
    }
    return lines;
  }
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::ledger::txns_between(db_, business::far_past_date(),
                                                                     business::far_future_date()));
  APP_ASSIGN_OR_RETURN(const auto notes, fin_db::ledger::notes_and_tags(db_));
  APP_ASSIGN_OR_RETURN(const auto merchants, fin_db::ledger::merchant_overrides(db_));
  APP_ASSIGN_OR_RETURN(const auto hidden, fin_db::ledger::hidden_ids(db_));
  APP_ASSIGN_OR_RETURN(const auto split, fin_db::ledger::split_categories(db_));
  APP_ASSIGN_OR_RETURN(const auto sides, fin_db::sides::txn_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto owners, owner_index());
  // The mark is empty on this path, so no row is filtered out.
  return collect_smart_rule_lines(rows, mark, notes, merchants, hidden, split, sides, owners);
}

std::vector<RuleLine> collect_smart_rule_lines(
    const std::vector<fin_db::ledger::Txn>& rows, std::optional<std::int64_t> mark,
    const std::unordered_map<std::int64_t, fin_db::ledger::NoteTags>& notes,
    const std::unordered_map<std::int64_t, std::string>& merchants,
    const std::unordered_set<std::int64_t>& hidden,
    const std::unordered_map<std::int64_t, std::vector<fin_db::ledger::CategoryCents>>& split,
    const std::unordered_map<std::int64_t, fin_db::Side>& sides, const OwnerIndex& owners) {
  std::vector<RuleLine> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    // The mark is the last id already dealt with, so a line with that very id is skipped too.
    if (mark && row.id <= *mark) continue;
    RuleLine line;
    line.id = row.id;
    line.day = row.day;
    line.payee = row.payee;
    // A line for which the index gives no owner is matched under the label "joint", so an owner
    // condition still has a text to compare.
    line.owner = owners.account_owner(row.id, row.account_id).value_or("joint");
    line.cents = row.cents;
    line.account_id = row.account_id;
    line.category = row.category;
    if (auto n = notes.find(row.id); n != notes.end()) {
      line.note = n->second.note;
      line.tags = clean_tag_list(n->second.tags);
    }
    if (auto m = merchants.find(row.id); m != merchants.end()) line.merchant = m->second;
    if (auto s = sides.find(row.id); s != sides.end()) line.side = std::string(s->second.text());
    line.hidden = hidden.contains(row.id);
    line.split = split.contains(row.id);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Writes the outcome line by line and returns how many lines changed, not how many fields. The
// first error ends the run and is returned in place of the count. Lines are read once at the
// start, so each is judged by its state before the run.
std::expected<std::uint64_t, std::string> App::run_smart_rule_list(
    const std::vector<SmartRule>& rules, std::optional<std::int64_t> mark) {
  APP_ASSIGN_OR_RETURN(const auto lines, smart_rule_lines(mark));
  // Netted ids are read for the same range as the lines: only those after the mark, or all of
  // them.
  APP_ASSIGN_OR_RETURN(const auto netted_list, mark ? fin_db::ledger::netted_ids_after(db_, *mark)
                                                    : fin_db::ledger::netted_ids(db_));
  std::unordered_set<std::int64_t> netted;
  extend_id_set(netted, netted_list);
  const bool transfers = runs_on_transfers(rules);
  APP_ASSIGN_OR_RETURN(const auto reach, RuleReach::of(*this, rules));
  std::uint64_t count = 0;
  for (const auto& line : lines) {
    // Netted lines are never touched. Transfer lines are left alone unless a rule names that
    // category, so a broad merchant rule does not refile them.
    if (netted.contains(line.id) || (line.category == "Transfer" && !transfers)) continue;
    const auto outcome =
        fin_ledger::smart_rule_outcome(reach.on(line.account_id), line.candidate());
    // Lines that already are as the rules want are dropped here, so running the same rule twice
    // counts 0 the second time.
    if (!outcome || rule_change_texts(*outcome, line).empty()) continue;
    // The month is looked up only for lines that would change. A closed one is skipped quietly and
    // not counted, and the run goes on.
    APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(line.day, line.account_id));
    if (closed) continue;
    // From here on the line has at least one change. The writes repeat the split and hidden tests
    // of rule_change_texts, so they must be kept in step with it.
    if (outcome->rename) APP_TRY(fin_db::ledger::set_merchant(db_, line.id, *outcome->rename));
    if (outcome->category && !line.split) {
      APP_TRY(fin_db::ledger::set_category(db_, line.id, *outcome->category));
    }
    if (!outcome->split.empty() && !line.split) {
      if (const auto parts = split_by_shares(line.cents, shares_of(outcome->split))) {
        std::vector<fin_db::ledger::SplitPart> stored;
        for (const auto& part : *parts) {
          // Each part's side goes from text to the stored form; a text that cannot be parsed ends
          // the run before this line's parts are replaced.
          APP_ASSIGN_OR_RETURN(const auto side, business::parse_side_filter(part.side));
          stored.push_back({part.category, part.cents, side});
        }
        APP_TRY(fin_db::ledger::replace_splits(db_, line.id, stored));
      }
    }
    // New tags are added in lower case behind the old ones, skipping those already there: work and
    // home with Work and Tax become "work,home,tax". The note goes along because note and tags are
    // written by one call, and leaving it out would lose it.
    if (!outcome->tags.empty()) {
      auto tags = line.tags;
      for (const auto& tag : outcome->tags) {
        std::string lower = fin_core::text::to_lower(tag);
        if (std::find(tags.begin(), tags.end(), lower) == tags.end())
          tags.push_back(std::move(lower));
      }
      APP_TRY(fin_db::ledger::set_note_tags(db_, line.id, line.note, joined(tags, ",")));
    }
    if (outcome->side) {
      APP_ASSIGN_OR_RETURN(const auto side, business::parse_side_filter(*outcome->side));
      APP_TRY(fin_db::sides::set_txn_side(db_, line.id, side));
    }
    if (outcome->hide && !line.hidden) APP_TRY(fin_db::ledger::set_hidden(db_, line.id, true));
    ++count;
  }
  return count;
}

// Runs one stored rule over the whole ledger, old lines included. Only a copy is switched on, the
// other rules take no part, and the mark is not moved.
std::expected<std::uint64_t, std::string> App::apply_smart_rule(std::int64_t id) {
  APP_ASSIGN_OR_RETURN(const auto rules, load_smart_rules());
  const auto found =
      std::find_if(rules.begin(), rules.end(), [&](const SmartRule& r) { return r.id == id; });
  if (found == rules.end()) return std::unexpected(std::string(kNoSuchRule));
  SmartRule rule = *found;
  rule.enabled = true;  // asked for by name, so it runs even when switched off
  return run_smart_rule_list({rule}, std::nullopt);
}

std::expected<std::uint64_t, std::string> App::run_smart_rules_on_new() {
  // Changes made while this object lives are put down to "rule" in the history; the earlier actor
  // comes back when the function returns, on errors too.
  fin_db::history::ActorScope as_rule(db_, "rule");
  APP_ASSIGN_OR_RETURN(const auto rules, load_smart_rules());
  APP_ASSIGN_OR_RETURN(const auto stored_mark, fin_db::settings::get(db_, kMarkKey));
  // A missing or unreadable mark counts as 0, which takes in every line with a positive id.
  const std::int64_t mark = stored_mark ? read_mark(*stored_mark).value_or(0) : 0;
  const bool any_enabled =
      std::any_of(rules.begin(), rules.end(), [](const SmartRule& r) { return r.enabled; });
  std::uint64_t count = 0;
  if (any_enabled) {
    // A failed run returns from here, before the mark moves, so the next run meets the same lines
    // again.
    APP_ASSIGN_OR_RETURN(count, run_smart_rule_list(rules, mark));
  }
  // Moves the mark even when no rule is enabled, so lines that came in while all were off are not
  // picked up when one is switched on later.
  APP_TRY(advance_smart_rules_mark());
  return count;
}

// Shows what apply_smart_rule would do with the rule, without storing anything. The rule need not
// be saved, and a copy is switched on so that a disabled one can be previewed.
std::expected<RulePreview, std::string> App::preview_smart_rule(const SmartRule& rule) const {
  APP_TRY(fin_ledger::validate_smart_rule(rule));
  SmartRule enabled = rule;
  enabled.enabled = true;
  const std::vector<SmartRule> rules{enabled};
  // A partner's rule previewed as it is stored reaches what it reaches in a run; a rule being
  // edited is this computer's own.
  APP_ASSIGN_OR_RETURN(const auto stored, load_smart_rules());
  // Each stored rule is copied and given this rule's enabled flag and gid before comparing, so a
  // difference in those two alone does not count as an edit. All else, the id included, must be
  // equal.
  const bool as_stored = std::any_of(stored.begin(), stored.end(), [&](SmartRule held) {
    held.enabled = rule.enabled;
    held.gid = rule.gid;
    return held == rule;
  });
  std::optional<RuleReach> reach;
  if (as_stored) {
    APP_ASSIGN_OR_RETURN(reach, RuleReach::of(*this, rules));
  }
  APP_ASSIGN_OR_RETURN(const auto lines, smart_rule_lines(std::nullopt));
  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(db_));
  std::unordered_set<std::int64_t> netted;
  extend_id_set(netted, netted_list);
  APP_ASSIGN_OR_RETURN(auto accounts, fin_db::ledger::account_balances(db_));
  const auto open_accounts = key_map_from_rows(std::move(accounts));
  const bool transfers = runs_on_transfers(rules);

  RulePreview preview;
  preview.summary = fin_ledger::describe_smart_rule(enabled);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {  // newest first
    const RuleLine& line = *it;
    if (netted.contains(line.id) || (line.category == "Transfer" && !transfers)) continue;
    // Without a reach the rule is tried on every account.
    const auto outcome = fin_ledger::smart_rule_outcome(reach ? reach->on(line.account_id) : rules,
                                                        line.candidate());
    if (!outcome) continue;
    // Counted before the change texts, so matched also takes in lines that need no change. A
    // matched line ends as unchanged, closed or would_change: 252 matched may be 1, 1 and 250.
    ++preview.matched;
    auto changes = rule_change_texts(*outcome, line);
    if (changes.empty()) continue;
    APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(line.day, line.account_id));
    if (closed) {
      ++preview.closed;
      continue;
    }
    ++preview.would_change;
    // The cap limits only the rows that are listed; the loop goes on so that the counts cover all
    // lines.
    if (preview.lines.size() < kMaxPreviewRows) {
      const auto account = open_accounts.find(line.account_id);
      preview.lines.push_back(
          {line.id, fin_core::format_day(line.day), line.payee, line.cents,
           account != open_accounts.end() ? account->second.name : std::string(),
           std::move(changes)});
    }
  }
  return preview;
}

std::expected<void, std::string> App::set_merchant_name(std::int64_t id,
                                                        std::optional<std::string_view> name) {
  // The line is read first because its day and account decide whether the month is open; an
  // unknown id ends here with the lookup's own error.
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  APP_TRY(fin_db::ledger::set_merchant_as_given(db_, id, name));
  return {};
}

}  // namespace fin_app
