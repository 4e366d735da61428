/*
 * Decides who owns a line, a split part or an account, and stores the owners people choose.
 * OwnerIndex answers from maps loaded beforehand, going from part to line to account, and gives
 * none both for joint and for a person no longer in the household. The App setters share one
 * order: check the owner with check_owner, make sure the lines touched are in open months, then
 * write. owner_index adds the line and split owners to what account_owner_index loads.
 */
#include "fin_app/books/owners.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/household/household.h"
#include "fin_app/household/row_ids.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"

namespace fin_app {

using fin_db::Owner;

// An owner missing from people becomes none, so what belonged to someone who left counts as joint
// without the stored owner being changed.
std::optional<std::string> OwnerIndex::listed(const Owner& owner) const {
  if (owner.is_joint()) return std::nullopt;
  if (std::find(people.begin(), people.end(), owner.person_id()) == people.end()) {
    return std::nullopt;
  }
  return owner.person_id();
}

// A line's own owner ends the search even when it is joint: a joint line in one person's account
// stays joint.
std::optional<std::string> OwnerIndex::account_owner(std::int64_t line_id,
                                                     std::int64_t account_id) const {
  if (auto own = line_owners.find(line_id); own != line_owners.end()) return listed(own->second);
  return listed_owner_of(*this, account_id);
}

// A part without an owner, or a position past the stored parts, falls back to the line and then to
// the account.
std::optional<std::string> OwnerIndex::line_owner(std::int64_t line_id, std::int64_t account_id,
                                                  std::size_t part) const {
  // The first owner found decides: a part owned by someone who left does not fall through.
  if (auto parts = split_owners.find(line_id);
      parts != split_owners.end() && part < parts->second.size() && parts->second[part]) {
    return listed(*parts->second[part]);
  }
  return account_owner(line_id, account_id);
}

std::optional<std::string> listed_owner_of(const OwnerIndex& index, std::int64_t account_id) {
  const auto found = index.account_owners.find(account_id);
  if (found == index.account_owners.end()) return std::nullopt;
  return index.listed(found->second);
}

// Translates a person's id through table, from key to mapped value. None means the text was
// missing, did not parse or names someone not in the table; joint is a real answer and needs no
// entry there.
std::optional<Owner> owner_if_valid(const std::unordered_map<std::string, std::string>& table,
                                    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto owner = Owner::parse(*text);
  if (!owner) return std::nullopt;
  if (owner->is_joint()) return Owner::joint();
  const auto mapped = table.find(owner->person_id());
  if (mapped == table.end()) return std::nullopt;
  return Owner::person(mapped->second);
}

std::expected<Owner, std::string> App::check_owner(std::string_view text) const {
  auto owner = Owner::parse(text);
  if (!owner) return std::unexpected(std::string("Pick someone in the household, or Joint."));
  // Joint is accepted before the household is loaded, so it works even if that load would fail.
  if (owner->is_joint()) return std::move(*owner);
  APP_ASSIGN_OR_RETURN(const auto household, load_household());
  const bool known = std::any_of(household.people.begin(), household.people.end(),
                                 [&](const PersonRow& p) { return p.id == owner->person_id(); });
  if (!known) return std::unexpected(std::string("That person isn't in the household."));
  return std::move(*owner);
}

std::expected<std::vector<OwnerChoice>, std::string> App::owner_choices() const {
  APP_ASSIGN_OR_RETURN(const auto household, load_household());
  std::vector<OwnerChoice> choices;
  choices.reserve(household.people.size() + 1);
  for (std::size_t i = 0; i < household.people.size(); ++i) {
    const auto& person = household.people[i];
    // Only what check_owner takes is offered.
    if (!household::is_usable_person_id(person.id)) continue;
    const std::string_view name = fin_core::text::trim(person.name);
    // The number is the place in the household, counting skipped people: an unnamed second person
    // is "Person 2" even if the first was not offered.
    choices.push_back(
        {person.id, name.empty() ? fmt::format("Person {}", i + 1) : std::string(name)});
  }
  choices.push_back({"joint", "Joint"});
  return choices;
}

// With no owner given, chosen stays empty and goes to the store as it is, without a check.
std::expected<void, std::string> App::set_txn_owner(std::int64_t id,
                                                    std::optional<std::string_view> owner) {
  std::optional<Owner> chosen;
  if (owner) {
    APP_ASSIGN_OR_RETURN(chosen, check_owner(*owner));
  }
  APP_TRY(ensure_txn_month_open(id));
  if (auto set = fin_db::owners::set_txn_owner(db_, id, chosen); !set) {
    // The store's own error goes to the log, and the caller gets a fixed sentence whatever the
    // cause.
    log_store_failure("setting a line's owner failed", set.error());
    return std::unexpected(std::string("No such transaction."));
  }
  return {};
}

// All the texts are checked before anything is written, so one bad owner refuses the whole list.
std::expected<void, std::string> App::set_split_owners(
    std::int64_t id, const std::vector<std::optional<std::string>>& owners) {
  std::vector<std::optional<Owner>> chosen;
  chosen.reserve(owners.size());
  for (const auto& text : owners) {
    if (!text) {
      // The empty entry holds the place, since owners are matched to split parts by position.
      chosen.emplace_back();
      continue;
    }
    APP_ASSIGN_OR_RETURN(auto owner, check_owner(*text));
    chosen.emplace_back(std::move(owner));
  }
  APP_TRY(ensure_txn_month_open(id));
  APP_TRY(fin_db::owners::set_split_owners(db_, id, chosen));
  return {};
}

std::expected<void, std::string> App::set_account_owner(std::int64_t account_id,
                                                        std::string_view owner) {
  APP_ASSIGN_OR_RETURN(const auto chosen, check_owner(owner));
  APP_TRY(sync_privacy::refuse_partners_balance_only(*this, account_id));
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::owners::txn_owners(db_));
  // The account's owner reaches only the lines without an owner of their own.
  std::unordered_set<std::int64_t> own_ids;
  for (const auto& [id, line_owner] : own) own_ids.insert(id);
  // Lines with their own owner are passed along as exceptions, because this change does not alter
  // who they belong to.
  APP_TRY(ensure_account_lines_open(account_id, own_ids));
  if (auto set = fin_db::owners::set_account_owner(db_, account_id, chosen); !set) {
    log_store_failure("setting an account's owner failed", set.error());
    return std::unexpected(std::string("No such account."));
  }
  return {};
}

std::expected<OwnerIndex, std::string> App::owner_index() const {
  APP_ASSIGN_OR_RETURN(OwnerIndex index, account_owner_index());
  APP_ASSIGN_OR_RETURN(index.line_owners, fin_db::owners::txn_owners(db_));
  APP_ASSIGN_OR_RETURN(index.split_owners, fin_db::owners::split_owners(db_));
  return index;
}

// Leaves the line and split maps empty, so lookups on this index alone can answer only from the
// account's owner.
std::expected<OwnerIndex, std::string> App::account_owner_index() const {
  OwnerIndex index;
  APP_ASSIGN_OR_RETURN(index.account_owners, fin_db::owners::account_owners(db_));
  APP_ASSIGN_OR_RETURN(auto household, load_household());
  index.people.reserve(household.people.size());
  // Takes the ids out of the local household, which is not used afterwards.
  for (auto& person : household.people) index.people.push_back(std::move(person.id));
  return index;
}

}  // namespace fin_app
