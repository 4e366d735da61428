/*
 * Translates shared settings between their stored text and the parts that travel, alongside the
 * earlier form made of fields. On the way out, items get household ids, the text is split into
 * what is shared and what stays here, and the shared half is cut and compared with the values last
 * kept in the store. On the way in, the kept parts are laid over those of the local text, merged
 * to one text and joined with the half that stayed. Each split needs what was exchanged before as
 * its baseline, taken from the form being handled. The last functions write back a value that lost
 * a conflict and word a label for it.
 */
#include "fin_app/sync/sync_setting_parts.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/connection.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::sync {

using fin_json::Value;
using fin_sync::setting_parts::PartRule;
namespace parts = fin_sync::setting_parts;

namespace {

// The start of a setting key that ends in a partner's device id: device "ab" is noted under
// "sync.parts.ab", with "1" when it sends parts and "0" when it doesn't.
constexpr std::string_view kPartsNoted = "sync.parts.";

const PartRule* rule_of(std::string_view key) {
  return parts::part_rule(key);
}

// Missing text and text that isn't JSON give the same empty result, so callers can't tell the two
// apart here.
std::optional<Value> read_json(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto value = fin_json::json_read_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The view borrows the string, so the optional passed in must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The value of a part in a map; null when it holds none.
const Value& part_in(const FieldMap& map, const std::string& name) {
  // Static because a reference is returned. A part that is missing and one held as null thus
  // compare as equal when two maps are weighed.
  static const Value none;
  const auto found = map.find(name);
  return found == map.end() ? none : found->second;
}

// While it lives, what is written into the settings is not noted as an edit to send: it is no
// act of a person's (an item given its household id travels with the item).
class Unnoted {
 public:
  // The flag is raised only when it was down. Inside a batch that is already being applied, the
  // guard leaves it alone at its end too, so the rest of the batch stays unnoted.
  static std::expected<Unnoted, std::string> begin(const fin_db::DbConnection& db) {
    APP_ASSIGN_OR_RETURN(const bool applying,
                         db.query_row("SELECT applying FROM sync_state WHERE k = 1", {},
                                      [](const fin_db::Row& r) { return r.int64(0) != 0; }));
    if (!applying) APP_TRY(fin_db::outbox::set_applying(db, true));
    return Unnoted(db, !applying);
  }
  // The duty to lower the flag moves along, so the emptied source doesn't lower it while the new
  // guard still lives. begin needs this move to hand the guard out through std::expected.
  Unnoted(Unnoted&& other) noexcept : db_(other.db_), set_(std::exchange(other.set_, false)) {}
  Unnoted(const Unnoted&) = delete;
  Unnoted& operator=(const Unnoted&) = delete;
  Unnoted& operator=(Unnoted&&) = delete;
  // A destructor can't return an error, so a failure to lower the flag is dropped here. The
  // connection is held by reference and must outlive the guard.
  ~Unnoted() {
    if (set_) (void)fin_db::outbox::set_applying(db_, false);
  }

 private:
  Unnoted(const fin_db::DbConnection& db, bool set) : db_(db), set_(set) {}
  const fin_db::DbConnection& db_;
  bool set_;
};

// Eight random bytes as sixteen lower-case hex digits. Nothing here looks for a clash;
// give_household_ids draws again when the id is taken.
std::expected<std::string, std::string> new_household_id(const fin_db::DbConnection& db) {
  // The store's random source: a seeded test makes the same ids again.
  APP_ASSIGN_OR_RETURN(auto id, db.query_row("SELECT lower(hex(randomblob(8)))", {},
                                             [](const fin_db::Row& r) { return r.text(0); }));
  return id;
}

// The household ids of the items of a text by their number or name here, for an older text of
// the same setting whose items had none yet.
std::map<std::string, std::string, std::less<>> ids_by_name(const Value* list,
                                                            const PartRule& rule) {
  // Items without a text id or without a name are left out. When two items share a name, emplace
  // keeps the id of the first.
  std::map<std::string, std::string, std::less<>> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& item : list->as_array()) {
    const Value* hid = item.is_object() ? item.find(rule.hid_field) : nullptr;
    if (hid == nullptr || !hid->is_string()) continue;
    if (auto name = fin_sync::settings::item_id_text(item, rule.name_field)) {
      out.emplace(std::move(*name), std::string(hid->as_string()));
    }
  }
  return out;
}

// Adds an id only where the field is missing altogether; one that is there stays, whatever it
// holds. When no item gains an id the text comes back byte for byte, since writing the JSON anew
// could change its form and look like an edit.
std::optional<std::string> with_ids_of(std::optional<std::string_view> text, const PartRule& rule,
                                       const std::map<std::string, std::string, std::less<>>& ids) {
  if (!text) return std::nullopt;
  auto value = read_json(text);
  if (!value || !value->is_array() || ids.empty()) return std::string(*text);
  bool changed = false;
  for (Value& item : value->as_array()) {
    if (!item.is_object() || item.find(rule.hid_field) != nullptr) continue;
    const auto name = fin_sync::settings::item_id_text(item, rule.name_field);
    if (!name) continue;
    const auto found = ids.find(*name);
    if (found == ids.end()) continue;
    item.set(rule.hid_field, Value(found->second));
    changed = true;
  }
  if (!changed) return std::string(*text);
  return fin_json::json_value_to_string(*value);
}

// "2026-01" as "January 2026"; the text itself when it is no month.
std::string month_words(std::string_view month) {
  const auto day = parse_month(month);
  if (!day) return std::string(month);
  return fmt::format("{} {:04}", month_name(*day), static_cast<int>(day->year()));
}

// A key not in the table stands for itself, and the view returned then points into the caller's
// key.
std::string_view setting_name(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"household", "The household plan"},
      {"budgets", "Budgets"},
      {"budgets.business", "Business budgets"},
      {"budgets.owners", "Budgets by owner"},
      {"budget.kinds", "Budget groups"},
      {"user_rules", "Categorising rules"},
      {"split_rules", "Split rules"},
      {"smart_rules", "Smart rules"},
      {"side_rules", "Remembered sides"},
      {"categories.hidden", "Hidden categories"},
      {"categories.groups", "Category groups"},
      {"categories.aliases", "Category renames"},
      {"goals", "Goals"},
      {"debt_terms", "Debt terms"},
      {"scenarios", "Saved plans"},
      {"watch_lists", "Watch lists"},
      {"investments.holdings", "Holdings"},
      {"closed_months", "Closed months"},
      {"cancel_marks", "Cancel marks"},
      {"account_groups", "Account groups"},
      {"spending.needs", "Needs"},
      {"biller_names", "Biller names"},
      {"schedule_c_map", "The Schedule C map"},
      {"business_enabled", "The business switch"},
      {"prior_year_tax", "Last year's tax"},
      {"estimated_payments", "Estimated payments"},
      {"withholding", "Withholding"},
      {"option_grants", "Option grants"},
      {"refine.kept", "Kept refinements"},
      {"accounts.balance_only", "Accounts shared as their balance only"},
  };
  for (const auto& [k, name] : kNames) {
    if (k == key) return name;
  }
  return key;
}

// A text member of an object value.
std::optional<std::string> text_of(const Value& value, std::string_view member) {
  const Value* found = value.is_object() ? value.find(member) : nullptr;
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string(found->as_string());
}

}  // namespace

// Without a note the answer is unknown, which is not the same as not_all: give_household_ids still
// makes new ids for unknown. One "0" is enough for not_all, so notes of "1", "1" and "0" give
// not_all.
std::expected<PartnersParts, std::string> partners_parts(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto noted,
                       db.query_list("SELECT value FROM setting WHERE key LIKE ?1",
                                     {fmt::format("{}%", kPartsNoted)},
                                     [](const fin_db::Row& r) { return r.text(0); }));
  if (noted.empty()) return PartnersParts::unknown;
  const bool all = std::all_of(noted.begin(), noted.end(), [](const auto& v) { return v == "1"; });
  return all ? PartnersParts::all : PartnersParts::not_all;
}

// Batches without a device id leave no note. The value is written only when it differs from the
// one held, so a partner that keeps to one form causes no further writes.
std::expected<void, std::string> note_partner_parts(const fin_db::DbConnection& db,
                                                    std::string_view device, bool parts) {
  if (device.empty()) return {};
  const std::string key = fmt::format("{}{}", kPartsNoted, device);
  const std::string_view value = parts ? "1" : "0";
  APP_ASSIGN_OR_RETURN(const auto held, fin_db::settings::get(db, key));
  if (held == value) return {};
  APP_TRY(fin_db::settings::set(db, key, value));
  return {};
}

// Takes either name of a setting, its key or the gid of its parts. Callers tell the two forms
// apart by comparing the result with the gid they passed in.
std::optional<std::string_view> shared_setting_key(std::string_view gid) {
  if (shared_setting_rule(gid) != nullptr) return gid;
  return parts::key_of_parts(gid);
}

// Text with no rule for parts, with a rule of kind Whole, that isn't JSON or that can't be cut
// becomes one part with an empty name, holding the text as a string. So the text "abc" gives the
// single part "" with the value "abc", and merged_parts_text returns it unchanged. No text gives
// no parts.
FieldMap setting_parts(std::optional<std::string_view> text, std::string_view key,
                       const FieldMap& kept) {
  if (!text) return {};
  const PartRule* rule = rule_of(key);
  if (rule != nullptr && rule->kind != PartRule::Kind::Whole) {
    if (const auto value = read_json(text)) {
      if (auto cut = parts::cut(*value, *rule, kept)) return std::move(*cut);
    }
  }
  FieldMap whole;
  whole.emplace(std::string(), Value(*text));
  return whole;
}

// Returns no text when the setting went. `local` is the base the parts are merged into, while
// `numbering` only supplies the numbers that items have here and adds no content of its own.
std::optional<std::string> merged_parts_text(std::optional<std::string_view> local,
                                             const FieldMap& parts, std::string_view key,
                                             std::optional<std::string_view> numbering) {
  const PartRule* rule = rule_of(key);
  const auto whole = parts.find(std::string_view());
  // A whole text that isn't null wins over every other part in the map. A null one says the whole
  // text was removed, and the steps below decide what that leaves.
  if (whole != parts.end() && !whole->second.is_null()) {
    if (whole->second.is_string()) return std::string(whole->second.as_string());
    return fin_json::json_value_to_string(whole->second);
  }
  const bool others = std::any_of(parts.begin(), parts.end(), [](const auto& part) {
    return !part.first.empty() && !part.second.is_null();
  });
  // Without a way to merge item by item, a removed whole text ends the setting, and a map that has
  // no whole part leaves the local text as it is.
  if (rule == nullptr || rule->kind == PartRule::Kind::Whole) {
    if (whole != parts.end()) return std::nullopt;
    return local ? std::optional<std::string>(*local) : std::nullopt;
  }
  std::optional<Value> value = read_json(local);
  const bool fits =
      value && (rule->kind == PartRule::Kind::Keys ? value->is_object() : value->is_array());
  // Local text of the wrong shape is dropped as a base: for a rule of kind Keys an array such as
  // [1] counts as nothing, and the merge starts from the parts alone.
  if (!fits) value.reset();
  // A whole text gone and nothing else held: the setting went.
  if (whole != parts.end() && !others && !value) return std::nullopt;
  const auto numbered = read_json(numbering);
  const auto numbers =
      parts::ItemNumbers::of(numbered ? &*numbered : (value ? &*value : nullptr), *rule);
  const Value merged = parts::merge(value ? &*value : nullptr, parts, *rule, numbers);
  const bool empty = (merged.is_array() && merged.as_array().empty()) ||
                     (merged.is_object() && merged.as_object().empty());
  // An empty list or object counts as no setting only if there was no local text. With one, the
  // emptied list is kept as "[]", which differs from a setting that was removed.
  if (empty && !local) return std::nullopt;
  return fin_json::json_value_to_string(merged);
}

// For the earlier form, in which these ids don't travel. Text that holds none is returned
// untouched rather than written anew, so that its bytes don't change for no reason.
std::optional<std::string> without_own_ids(std::optional<std::string> text, std::string_view key) {
  const PartRule* rule = rule_of(key);
  if (!text || rule == nullptr || !rule->own_hid) return text;
  auto value = read_json(text);
  if (!value || !value->is_array()) return text;
  const bool held = std::any_of(
      value->as_array().begin(), value->as_array().end(),
      [&](const Value& item) { return item.is_object() && item.find(rule->hid_field) != nullptr; });
  if (!held) return text;
  return fin_json::json_value_to_string(parts::without_own_ids(std::move(*value), *rule));
}

fin_db::FieldValues exchanged_fields(std::string_view key, const FieldMap& kept,
                                     std::optional<std::string_view> local) {
  const auto* rule = shared_setting_rule(key);
  if (rule == nullptr || kept.empty()) return {};
  const auto text = merged_parts_text(std::nullopt, kept, key, local);
  return setting_fields(view_of(text), *rule);
}

// Picks the baseline for a split in the form the partner uses; unknown is treated like not_all and
// gets the fields. A caller that still holds the values from before a batch must pass them,
// because a null pointer makes this read the store, which may have the batch's rows by then.
std::expected<fin_db::FieldValues, std::string> exchanged_for_split(
    const fin_db::DbConnection& db, std::string_view key, std::optional<std::string_view> local,
    PartnersParts partners, const fin_db::FieldValues* classic, const FieldMap* kept) {
  if (partners != PartnersParts::all) {
    if (classic != nullptr) return *classic;
    APP_ASSIGN_OR_RETURN(auto fields, fin_db::sync_apply::field_values(db, "setting", key));
    return fields;
  }
  if (kept != nullptr) return exchanged_fields(key, *kept, local);
  APP_ASSIGN_OR_RETURN(const auto held,
                       fin_db::sync_apply::field_values(db, "setting", parts::parts_gid(key)));
  return exchanged_fields(key, held, local);
}

// Gives each item that lacks one an id under which its part travels. An item already exchanged
// under its number or name keeps that as its id, so it goes on as the same item, and others get a
// random one. Settings without own_hid, text that isn't an array and lists that are complete are
// left alone.
std::expected<void, std::string> give_household_ids(const fin_db::DbConnection& db,
                                                    SettingShare& share, std::string_view key,
                                                    PartnersParts partners) {
  const PartRule* rule = rule_of(key);
  if (rule == nullptr || !rule->own_hid) return {};
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, key));
  auto value = read_json(view_of(text));
  if (!value || !value->is_array()) return {};
  const auto lacks = [&](const Value& item) {
    const Value* hid = item.find(rule->hid_field);
    return hid == nullptr || !hid->is_string() || hid->as_string().empty();
  };
  const auto& items = value->as_array();
  if (std::none_of(items.begin(), items.end(),
                   [&](const Value& item) { return item.is_object() && lacks(item); })) {
    return {};
  }
  APP_ASSIGN_OR_RETURN(const auto kept,
                       fin_db::sync_apply::kept_rows(db, "setting", {std::string(key)}));
  const fin_db::sync_apply::KeptFields none;
  const auto held = kept.find(key);
  const auto& fields = held == kept.end() ? none : held->second.fields;
  APP_ASSIGN_OR_RETURN(const auto device, fin_db::settings::get(db, "sync.device"));
  fin_db::FieldValues exchanged;
  for (const auto& [name, field] : fields) exchanged.emplace(name, field.value);
  APP_ASSIGN_OR_RETURN(const auto split, share.split(key, *text, exchanged));
  // The names of entries the split keeps on this computer. Such a name may since have come to mean
  // a partner's item, which is checked further down.
  std::set<std::string, std::less<>> home;
  for (const auto& [id, entry] : split.entries) {
    if (auto name = fin_sync::settings::item_id_text(entry, rule->name_field)) home.insert(*name);
  }
  APP_ASSIGN_OR_RETURN(const auto kept_parts,
                       fin_db::sync_apply::field_values(db, "setting", parts::parts_gid(key)));
  // Ids that must not be given again: those items already carry, and the names of kept parts that
  // no item still waiting for an id goes by. Names of places are left out, as they tell an item's
  // position and not the item.
  std::set<std::string, std::less<>> taken;
  for (const Value& item : items) {
    if (item.is_object() && !lacks(item)) taken.emplace(item.find(rule->hid_field)->as_string());
  }
  // An item known so far by its number or name went out under it as its own part: that name is
  // still its own. Any other name the parts hold is an item's of the household.
  std::set<std::string, std::less<>> named;
  for (const Value& item : items) {
    if (!item.is_object() || !lacks(item)) continue;
    if (auto name = fin_sync::settings::item_id_text(item, rule->name_field)) named.insert(*name);
  }
  for (const auto& [name, part] : kept_parts) {
    if (!named.contains(name) && !parts::is_place(name)) taken.insert(name);
  }
  bool changed = false;
  for (Value& item : value->as_array()) {
    if (!item.is_object() || !lacks(item)) continue;
    const auto name = fin_sync::settings::item_id_text(item, rule->name_field);
    std::optional<std::string> hid;
    if (name && !taken.contains(*name)) {
      // An item numbered 3 whose field "3" was exchanged and isn't null gets the id "3". It
      // doesn't when the entry stays home and the field was last written by another device, since
      // "3" is then that device's item.
      const auto given = fields.find(*name);
      const bool exchanged_here = given != fields.end() && !given->second.value.is_null();
      // Kept home under a name a partner's item took since: that name is the partner's item's.
      const auto at = exchanged_here ? parse_hlc_text(given->second.at) : std::nullopt;
      const bool taken_by_partner = home.contains(*name) && at && device && at->dev != *device;
      if (exchanged_here && !taken_by_partner) hid = *name;
    }
    // Where a partner is known not to send parts, an item never exchanged stays without an id for
    // now; for all and unknown a new one is made.
    if (!hid && partners == PartnersParts::not_all) continue;
    if (!hid) {
      do {
        APP_ASSIGN_OR_RETURN(hid, new_household_id(db));
      } while (taken.contains(*hid));
    }
    // Noted at once, so that a second item with the same name can't get the same id: of two items
    // numbered 3, only the first can become "3".
    taken.insert(*hid);
    item.set(rule->hid_field, Value(*hid));
    changed = true;
  }
  if (!changed) return {};
  // The guard must be a named local: it has to last through apply_setting, or the ids would be
  // noted as an edit of a person's.
  APP_ASSIGN_OR_RETURN(const auto unnoted, Unnoted::begin(db));
  APP_TRY(fin_db::sync_apply::apply_setting(db, key, fin_json::json_value_to_string(*value)));
  return {};
}

// Collects the changes of one setting in both forms, fields first under the key, then parts under
// the parts gid. Only parts can carry the time of their edit. A key that isn't shared gives an
// empty list.
std::expected<std::vector<SettingChange>, std::string> outgoing_setting_changes(
    const fin_db::DbConnection& db, SettingShare& share, std::string_view key,
    const fin_db::FieldValues& agreed_fields, const FieldMap& agreed_parts, std::int64_t upto) {
  std::vector<SettingChange> out;
  const auto* rule = shared_setting_rule(key);
  if (rule == nullptr) return out;
  APP_ASSIGN_OR_RETURN(const auto partners, partners_parts(db));
  // Must come before the text is read: parts are named by these ids, and the call may store a new
  // text.
  APP_TRY(give_household_ids(db, share, key, partners));
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, key));
  APP_ASSIGN_OR_RETURN(const auto old_fields, fin_db::sync_apply::field_values(db, "setting", key));
  const std::string parts_gid = parts::parts_gid(key);
  APP_ASSIGN_OR_RETURN(const auto old_parts,
                       fin_db::sync_apply::field_values(db, "setting", parts_gid));
  // Each form is weighed against what was exchanged of it: the fields against the fields, as
  // they always were, the parts against the parts. Moved here from another household, against
  // what both agreed on there: an entry as this computer made it from that is still what was
  // agreed.
  {
    // The agreed values, when there are any, serve only the split. What has changed is still told
    // against the fields in the store, so what differs from those is sent.
    APP_ASSIGN_OR_RETURN(
        const auto split,
        share.split(key, view_of(text), agreed_fields.empty() ? old_fields : agreed_fields));
    // Without this, merely giving an item its id would show as a change in the fields.
    const auto classic = without_own_ids(split.shared, key);
    const auto new_fields = setting_fields(view_of(classic), *rule);
    for (auto& [field, value] : fin_sync::settings::changed_fields(new_fields, old_fields)) {
      out.push_back(SettingChange{std::string(key), std::move(field), std::move(value), {}});
    }
  }
  const auto exchanged =
      exchanged_fields(key, agreed_parts.empty() ? old_parts : agreed_parts, view_of(text));
  APP_ASSIGN_OR_RETURN(const auto split, share.split(key, view_of(text), exchanged));
  const auto new_parts = setting_parts(view_of(split.shared), key, old_parts);
  auto changed = fin_sync::settings::changed_fields(new_parts, old_parts);
  if (changed.empty()) return out;

  // When each part last changed: the texts the noted edits replaced, in turn, and the text now.
  APP_ASSIGN_OR_RETURN(const auto edits, fin_db::outbox::setting_edits(db, key, upto));
  const PartRule* part_rule = rule_of(key);
  const auto now_value = read_json(view_of(text));
  const auto ids = part_rule != nullptr && part_rule->own_hid
                       ? ids_by_name(now_value ? &*now_value : nullptr, *part_rule)
                       : std::map<std::string, std::string, std::less<>>();
  // Slot i holds the parts as they were before edit i, and the last slot those of now, so edit i
  // lies between slots i and i + 1. With two edits, edit 1 is the step from slot 1 to slot 2.
  // Slots are filled when first asked for, which spares cutting texts the search never reaches.
  std::vector<std::optional<FieldMap>> texts(edits.size() + 1);
  texts.back() = new_parts;
  const auto parts_of = [&](std::size_t i) -> std::expected<const FieldMap*, std::string> {
    if (!texts[i]) {
      // An older text may date from before its items had ids. They are filled in by name, or each
      // item would seem to have appeared under a new part name when the id was given.
      const auto before = part_rule != nullptr && part_rule->own_hid
                              ? with_ids_of(view_of(edits[i].before), *part_rule, ids)
                              : edits[i].before;
      APP_ASSIGN_OR_RETURN(const auto then, share.split(key, view_of(before), exchanged));
      texts[i] = setting_parts(view_of(then.shared), key, old_parts);
    }
    return &*texts[i];
  };
  for (auto& [name, value] : changed) {
    std::optional<std::uint64_t> made;
    // Goes from the newest edit back and stops at the first that altered this part. If edit 1 left
    // it alone and edit 0 changed it, edit 0 gives the time. The time stays empty when the search
    // meets an unknown text, finds no such edit or finds one without a positive time.
    for (std::size_t i = edits.size(); i-- > 0;) {
      // An edit is told by the texts on both sides of it.
      if (!edits[i].known || (i + 1 < edits.size() && !edits[i + 1].known)) break;
      APP_ASSIGN_OR_RETURN(const FieldMap* before, parts_of(i));
      APP_ASSIGN_OR_RETURN(const FieldMap* after, parts_of(i + 1));
      if (part_in(*before, name) != part_in(*after, name)) {
        if (edits[i].ms > 0) made = static_cast<std::uint64_t>(edits[i].ms);
        break;
      }
    }
    out.push_back(SettingChange{parts_gid, std::move(name), std::move(value), made});
  }
  return out;
}

// `before` is what was exchanged before the batch and serves the split and the cut; what is merged
// in comes from the store, so the batch's rows must be written first.
std::expected<std::optional<std::string>, std::string> merged_from_parts(
    const fin_db::DbConnection& db, SettingShare& share, std::string_view key,
    std::optional<std::string_view> local, const FieldMap& before,
    const SettingShare::Split* split) {
  APP_ASSIGN_OR_RETURN(const auto kept,
                       fin_db::sync_apply::field_values(db, "setting", parts::parts_gid(key)));
  // Declared outside the branch because `split` may point to it until the join at the end.
  SettingShare::Split taken;
  if (split == nullptr) {
    APP_ASSIGN_OR_RETURN(taken, share.split(key, local, exchanged_fields(key, before, local)));
    split = &taken;
  }
  // Kept values win over local ones of the same name, nulls included, and parts known only here
  // stay. Local parts a=1 and b=2 with kept b=5 and c=null give a=1, b=5 and c=null.
  FieldMap all = setting_parts(view_of(split->shared), key, before);
  for (const auto& [name, value] : kept) all.insert_or_assign(name, value);
  auto merged = merged_parts_text(view_of(split->shared), all, key, local);
  return share.join(key, std::move(merged), *split);
}

// Ids are matched by the item's number or name in the local text, and an item that already has the
// field keeps it. Without local text there is nothing to carry over and the merged text is
// returned as it is.
std::optional<std::string> carry_household_ids(std::optional<std::string> merged,
                                               std::optional<std::string_view> local,
                                               std::string_view key) {
  const PartRule* rule = rule_of(key);
  if (!merged || !local || rule == nullptr || !rule->own_hid) return merged;
  const auto before = read_json(local);
  const auto ids = ids_by_name(before ? &*before : nullptr, *rule);
  return with_ids_of(view_of(merged), *rule, ids);
}

// Writes one lost value over the local text. The gid decides the form: the setting's key means a
// field, the gid of its parts a part, and the baseline for the split follows that choice rather
// than what partners have noted.
std::expected<void, std::string> write_lost_part(const fin_db::DbConnection& db,
                                                 SettingShare& share, std::string_view gid,
                                                 std::string_view field, const Value& lost) {
  const auto key = shared_setting_key(gid);
  if (!key) return std::unexpected(fmt::format("The setting {} isn't shared.", gid));
  const bool is_part = *key != gid;
  const auto* rule = shared_setting_rule(*key);
  APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, *key));
  APP_ASSIGN_OR_RETURN(const auto partners, partners_parts(db));
  APP_ASSIGN_OR_RETURN(const auto classic, fin_db::sync_apply::field_values(db, "setting", *key));
  APP_ASSIGN_OR_RETURN(const auto kept,
                       fin_db::sync_apply::field_values(db, "setting", parts::parts_gid(*key)));
  APP_ASSIGN_OR_RETURN(
      const auto exchanged,
      exchanged_for_split(db, *key, view_of(local),
                          is_part ? PartnersParts::all : PartnersParts::not_all, &classic, &kept));
  (void)partners;
  APP_ASSIGN_OR_RETURN(const auto split, share.split(*key, view_of(local), exchanged));
  std::optional<std::string> text;
  if (field.empty() && !is_part) {
    // The whole text: a string is the text as it stands, another value its compact JSON.
    if (!lost.is_null()) {
      text =
          lost.is_string() ? std::string(lost.as_string()) : fin_json::json_value_to_string(lost);
    }
  } else if (is_part) {
    // Only the named part is replaced. The kept parts guide the cut but aren't laid over the local
    // ones, so other local edits remain.
    auto all = setting_parts(view_of(split.shared), *key, kept);
    all.insert_or_assign(std::string(field), lost);
    text = merged_parts_text(view_of(split.shared), all, *key, view_of(local));
  } else {
    auto fields = setting_fields(view_of(split.shared), *rule);
    fields.insert_or_assign(std::string(field), lost);
    text = carry_household_ids(merged_setting_text(view_of(split.shared), fields, *rule),
                               view_of(split.shared), *key);
  }
  APP_ASSIGN_OR_RETURN(text, share.join(*key, std::move(text), split));
  // When the value is already in place nothing is stored, and no edit is sent for it.
  if (text == local) return {};
  // A local edit: the outbox notes it, and it reaches the partner.
  if (!text) {
    APP_TRY(fin_db::settings::delete_key(db, *key));
  } else {
    APP_TRY(fin_db::settings::set(db, *key, *text));
  }
  return {};
}

// The separator is tested first, so it becomes " / " even if it is a control character itself. The
// cast matters where char is signed: bytes of UTF-8 text above 0x7F would be negative there, fall
// below 0x20 and turn into spaces.
std::string readable_part_name(std::string_view field) {
  std::string out;
  for (const char c : field) {
    if (c == fin_sync::settings::kFieldSeparator) {
      out += " / ";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Words a part's name for a person. An empty field means the whole setting and gets just its name;
// a field no case below knows falls through to the setting's name and the readable field. A gid
// that isn't shared is used as the key itself.
std::expected<std::string, std::string> setting_part_label(const fin_db::DbConnection& db,
                                                           std::string_view gid,
                                                           std::string_view field,
                                                           const Value& kept, const Value& lost) {
  const auto key_of = shared_setting_key(gid);
  const std::string_view key = key_of.value_or(gid);
  const std::string_view name = setting_name(key);
  if (field.empty()) return std::string(name);
  const auto cut = field.find(fin_sync::settings::kFieldSeparator);
  const std::string_view head = field.substr(0, cut);
  const std::string_view tail =
      cut == std::string_view::npos ? std::string_view() : field.substr(cut + 1);
  // An item's name: as the conflict's values hold it, else as the item here holds it.
  const auto item_name = [&](std::string_view hid,
                             std::string_view member) -> std::expected<std::string, std::string> {
    // The kept value is asked before the lost one. If one side removed the item, its value has no
    // name and the other supplies it; if neither has one, the local list is searched, and at last
    // the id itself is shown.
    for (const Value* value : {&kept, &lost}) {
      if (auto text = text_of(*value, member)) return *text;
    }
    APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
    const auto list = read_json(view_of(local));
    const PartRule* rule = rule_of(key);
    if (list && list->is_array() && rule != nullptr) {
      for (const Value& item : list->as_array()) {
        if (parts::item_hid(item, *rule) == hid) {
          if (auto text = text_of(item, member)) return *text;
        }
      }
    }
    return std::string(hid);
  };
  // A place is named by the marker, the separator and the item's id. For a goal called Car it
  // reads "The place of the goal Car", and for the goal itself, whose field is the bare id, "The
  // goal Car".
  const bool place = head == parts::kPlace && cut != std::string_view::npos;
  const std::string_view hid = place ? tail : field;
  const std::string_view of = place ? "The place of the " : "The ";
  if (key == "smart_rules" || key == "watch_lists" || key == "goals" || key == "scenarios") {
    const std::string_view what = key == "smart_rules"   ? "smart rule"
                                  : key == "watch_lists" ? "watch list"
                                  : key == "goals"       ? "goal"
                                                         : "saved plan";
    APP_ASSIGN_OR_RETURN(const auto named, item_name(hid, "name"));
    return fmt::format("{}{} {}", of, what, named);
  }
  if (key == "user_rules") return fmt::format("The categorising rule for {}", field);
  // The tail "*" is the overall budget: for budgets.business it gives "The overall business
  // monthly budget", and a tail of Rent "The business monthly budget for Rent". Other heads go on
  // to the general wording at the end.
  if (key == "budgets" || key == "budgets.business") {
    const std::string_view business = key == "budgets" ? "" : "business ";
    if (head == "monthly" && !tail.empty()) {
      if (tail == "*") return fmt::format("The overall {}monthly budget", business);
      return fmt::format("The {}monthly budget for {}", business, tail);
    }
    if (head == "rollover" && !tail.empty()) {
      return fmt::format("The rollover of the {}{} budget", business, tail);
    }
  }
  // The head is whose budget it is and the tail what it is for: Ann and Food give "The monthly
  // budget for Food of Ann".
  if (key == "budgets.owners" && !tail.empty()) {
    return fmt::format("The monthly budget for {} of {}", tail, head);
  }
  if (key == "closed_months") return fmt::format("The close of {}", month_words(field));
  if (key == "categories.hidden") return fmt::format("Hiding the category {}", field);
  if (key == "cancel_marks") return fmt::format("The cancel mark on {}", field);
  if (key == "side_rules") return fmt::format("The side remembered for {}", field);
  if (key == "categories.aliases") {
    // The field is itself JSON, a pair of texts: ["Food","Groceries"] reads "Renaming Food to
    // Groceries". Anything else falls through to the general wording.
    const auto pair = read_json(field);
    if (pair && pair->is_array() && pair->as_array().size() == 2 &&
        pair->as_array()[0].is_string() && pair->as_array()[1].is_string()) {
      return fmt::format("Renaming {} to {}", pair->as_array()[0].as_string(),
                         pair->as_array()[1].as_string());
    }
  }
  // The person's id is in the tail here, so item_name gets that and not the whole field.
  if (key == "household" && head == "people" && !tail.empty()) {
    APP_ASSIGN_OR_RETURN(const auto named, item_name(tail, "name"));
    return fmt::format("The household member {}", named);
  }
  return fmt::format("{}: {}", name, readable_part_name(field));
}

}  // namespace fin_app::sync
