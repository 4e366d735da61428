/*
 * Files one ledger line under a category and, when asked to remember it, teaches a rule and files
 * the uncategorized lines that the rules match. set_category returns an undo record with the
 * earlier category, the other lines filed and the earlier user rules, and undo_category works from
 * that record. A closed month refuses a change to the chosen line, while other lines in closed
 * months are passed over. FilingRules picks the rules that may file a given account.
 */
#include "fin_app/books/categorize.h"

#include <algorithm>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/categories.h"
#include "fin_app/guarded_save.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_ledger/rules_json.h"

namespace fin_app {
namespace {

bool rules_read(std::string_view text) {
  return fin_ledger::read_rule_list(text).has_value();
}

}  // namespace

std::expected<FilingRules, std::string> FilingRules::of(const App& app) {
  FilingRules filing;
  // This is a pointer to the App's own list, not a copy, so the App must outlive the result.
  filing.all_ = &app.rules();
  APP_ASSIGN_OR_RETURN(const auto partners, app.partners_setting_entries("user_rules"));
  if (partners.empty()) return filing;
  for (const fin_ledger::Rule& rule : app.rules()) {
    // Built-in rules always go in; a user rule is left out when its text is among the partners'
    // entries.
    if (!rule.user || !partners.contains(rule.contains)) filing.own_.push_back(rule);
  }
  // Equal sizes mean that no rule was left out, so the accounts need not be looked up.
  if (filing.own_.size() == app.rules().size()) return filing;
  APP_ASSIGN_OR_RETURN(filing.unseen_, app.accounts_partner_sees_in_part());
  return filing;
}

// Saves the user rules found in rules_ at the time of the call, so a caller must change that list
// first.
std::expected<void, std::string> App::store_user_rules() {
  return save_guarded_setting(db_, "user_rules",
                              fin_ledger::rule_list_to_json(fin_ledger::rules::user_rules(rules_)),
                              &rules_read);
}

std::expected<CategoryChange, std::string> App::set_category(std::int64_t id,
                                                             std::string_view category,
                                                             bool remember) {
  const std::string name(fin_core::text::trim(category));
  if (name.empty()) return std::unexpected(std::string("Choose or type a category."));
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  APP_TRY(fin_db::ledger::set_category(db_, id, name));

  // The line was read before the write, so its category here is still the earlier one, which the
  // undo needs.
  CategoryChange change{name, 0, CategoryUndo{id, line.category, {}, std::nullopt}};
  if (!remember) return change;
  APP_ASSIGN_OR_RETURN(const bool placeholder, shows_placeholders(db_, id, line.payee));
  if (placeholder) return change;

  // Copied before the new rule goes in. That the field is set at all also tells undo_category to
  // put the rules back; without remember it stays empty.
  change.undo.rules_before = fin_ledger::rules::user_rules(rules_);
  fin_ledger::rules::remember(rules_, line.payee, name);
  APP_TRY(store_user_rules());
  {
    // The block ends the scope right after the refiling, so "rule" is the actor for these lines
    // and not for the user's own choice above.
    fin_db::history::ActorScope as_rule(db_, "rule");
    APP_TRY(refile_uncategorized(change.also_updated, change.undo.also));
  }
  return change;
}

// Goes through all uncategorized lines, not just those with the payee just taught, so an older
// rule can file some too. The counter and the list grow only after a line is written.
std::expected<void, std::string> App::refile_uncategorized(std::uint64_t& counter,
                                                           std::vector<std::int64_t>& filed) {
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::uncategorized_txns(db_));
  APP_ASSIGN_OR_RETURN(const auto filing, FilingRules::of(*this));
  for (const auto& line : lines) {
    APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(line.day, line.account_id));
    if (closed) continue;
    const auto category =
        fin_ledger::rules::categorize(filing.on(line.account_id), line.payee, line.cents);
    if (!category) continue;
    APP_TRY(fin_db::ledger::set_category(db_, line.id, *category));
    ++counter;
    filed.push_back(line.id);
  }
  return {};
}

std::expected<void, std::string> App::undo_category(const CategoryUndo& undo) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, undo.id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  APP_TRY(fin_db::ledger::set_category(db_, undo.id, undo.previous));
  for (const std::int64_t other : undo.also) {
    auto filed = fin_db::ledger::txn_by_id(db_, other);
    if (!filed) continue;  // deleted since
    APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(filed->day, filed->account_id));
    if (closed) continue;
    // These lines go back to no category because refile_uncategorized takes only lines that had
    // none.
    APP_TRY(fin_db::ledger::set_category(db_, other, std::nullopt));
  }
  if (undo.rules_before) {
    fin_ledger::rules::replace_user_rules(rules_, *undo.rules_before);
    APP_TRY(store_user_rules());
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> App::category_choices() const {
  APP_ASSIGN_OR_RETURN(auto names, fin_db::ledger::category_names(db_));
  auto named_by_rules = fin_ledger::rules::rule_categories(rules_);
  names.insert(names.end(), std::make_move_iterator(named_by_rules.begin()),
               std::make_move_iterator(named_by_rules.end()));
  names.emplace_back("Transfer");
  drop_hidden_categories(names, hidden_categories());
  // The ledger and the rules can both give the same name. Sorting puts such copies side by side
  // before the duplicates are removed.
  std::stable_sort(names.begin(), names.end());
  fin_core::text::dedup_strings(names);
  return names;
}

}  // namespace fin_app
