#include "fin_app/sync/sync_setting_share.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/plan/goals.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_core/text.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/visibility.h"
#include "fin_ingest/bill.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_ledger/merchant.h"
#include "fin_sync/setting_parts.h"
#include "fin_sync/settings.h"

namespace fin_app::sync {

using fin_json::Value;

namespace {

// How a setting holds its entries: an object's members, a list of items named by a member, a
// list of texts, or a list of records known by all they hold (their ids are made apart on each
// computer, so two of them may share one).
enum class Shape { object, items, texts, records };

struct Weighed {
  std::string_view key;
  Shape shape;
  std::string_view id_field;  // items
  // Items: what names one whose id field holds nothing (an item from before it had an id).
  std::string_view fallback = {};
};

constexpr std::array<Weighed, 11> kWeighed{{
    {"user_rules", Shape::items, "contains"},
    {"split_rules", Shape::object, {}},
    {"smart_rules", Shape::items, "id"},
    {"side_rules", Shape::object, {}},
    // Known by the ids they travel under: two goals or lists may share a name.
    {"goals", Shape::items, "id", "name"},
    {"debt_terms", Shape::object, {}},
    {"watch_lists", Shape::items, "gid", "name"},
    {"cancel_marks", Shape::texts, {}},
    {"account_groups", Shape::object, {}},
    {"biller_names", Shape::object, {}},
    {"estimated_payments", Shape::records, {}},
}};

const Weighed* weighed(std::string_view key) {
  const auto found = std::find_if(kWeighed.begin(), kWeighed.end(),
                                  [&](const Weighed& w) { return w.key == key; });
  return found == kWeighed.end() ? nullptr : &*found;
}

using Entries = std::vector<std::pair<std::string, Value>>;

// The entries of a value in its order; none when the value isn't of the shape, or an item has
// no id to be known by.
std::optional<Entries> entries_of(const Value& value, const Weighed& w) {
  Entries out;
  if (w.shape == Shape::object) {
    if (!value.is_object()) return std::nullopt;
    for (const auto& [key, entry] : value.as_object()) out.emplace_back(key.str(), entry);
    return out;
  }
  if (!value.is_array()) return std::nullopt;
  for (const Value& item : value.as_array()) {
    std::optional<std::string> id;
    if (w.shape == Shape::texts) {
      if (item.is_string()) id = std::string(item.as_string());
    } else if (w.shape == Shape::records) {
      if (item.is_object()) id = fin_json::json_value_to_string(item);
    } else {
      id = fin_sync::settings::item_id_text(item, w.id_field);
      if ((!id || id->empty()) && !w.fallback.empty()) {
        id = fin_sync::settings::item_id_text(item, w.fallback);
      }
    }
    if (!id) return std::nullopt;
    out.emplace_back(std::move(*id), item);
  }
  return out;
}

Value value_of(Entries entries, const Weighed& w) {
  if (w.shape == Shape::object) {
    Value out = Value::object();
    for (auto& [id, entry] : entries) out.set(id, std::move(entry));
    return out;
  }
  Value::Array items;
  items.reserve(entries.size());
  for (auto& [id, entry] : entries) items.push_back(std::move(entry));
  // The marks are kept as one sorted list.
  if (w.shape == Shape::texts) {
    std::sort(items.begin(), items.end(),
              [](const Value& a, const Value& b) { return a.as_string() < b.as_string(); });
  }
  return Value(std::move(items));
}

// Puts the entry in place of the one with its id, or after the others.
void put_entry(Entries& entries, const std::string& id, Value entry) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const auto& held) { return held.first == id; });
  if (found != entries.end()) {
    found->second = std::move(entry);
  } else {
    entries.emplace_back(id, std::move(entry));
  }
}

// The same for an entry that stayed here: a new one goes back after the entry it followed
// (first, when it followed none), or after the others when that one is gone.
void put_entry_after(Entries& entries, const std::string& id, Value entry,
                     const std::string* follows) {
  const auto at = [&](const std::string& wanted) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& held) { return held.first == wanted; });
  };
  if (const auto found = at(id); found != entries.end() || follows == nullptr) {
    put_entry(entries, id, std::move(entry));
    return;
  }
  if (follows->empty()) {
    entries.emplace(entries.begin(), id, std::move(entry));
    return;
  }
  const auto before = at(*follows);
  entries.emplace(before == entries.end() ? before : std::next(before), id, std::move(entry));
}

std::string lower(std::string_view text) {
  return fin_core::text::to_lower(fin_core::text::trim(text));
}

// A text as the rules match it: its words apart by single spaces, in lower case.
std::string folded(std::string_view text) {
  std::string out;
  for (const std::string_view word : fin_core::text::collect_words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return fin_core::text::to_lower(out);
}

bool holds_text(const std::vector<std::string>& haystacks, std::string_view text) {
  return std::any_of(haystacks.begin(), haystacks.end(), [&](const std::string& haystack) {
    return haystack.find(text) != std::string::npos;
  });
}

std::optional<std::string_view> text_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->as_string());
}

std::optional<std::int64_t> int_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member == nullptr ? std::nullopt : fin_db::json_as_i64(*member);
}

// Where a smart rule's accounts travel by their gids.
constexpr std::string_view kAccountGids = "accountGids";
// A smart rule's own household id, and a watch list's.
constexpr std::string_view kRuleGid = "gid";

// What was last exchanged of an entry, with the household id the entry holds here: that is this
// computer's note of which item it is, whatever form the partner was given it in.
Value with_own_id(Value before, const Value& entry, std::string_view key) {
  if (key != "smart_rules" && key != "watch_lists") return before;
  const Value* gid = entry.is_object() ? entry.find(kRuleGid) : nullptr;
  if (gid != nullptr && before.is_object()) before.set(kRuleGid, *gid);
  return before;
}

Value* member_of(Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.as_object().find(key);
  return found == object.as_object().end() ? nullptr : &found->second;
}

// The texts of an entry that name what lines hold: a rule's payee text, a watch list's search.
std::vector<std::string_view> entry_texts(std::string_view key, const std::string& id,
                                          const Value& entry) {
  std::vector<std::string_view> texts;
  const auto add = [&](std::optional<std::string_view> text) {
    if (text) texts.push_back(*text);
  };
  if (key == "user_rules") {
    add(text_member(entry, "contains"));
  } else if (key == "smart_rules") {
    const Value* when = entry.find("when");
    const Value* merchant = when ? when->find("merchant") : nullptr;
    if (merchant) add(text_member(*merchant, "text"));
    if (const Value* then = entry.find("then")) add(text_member(*then, "rename"));
  } else if (key == "watch_lists") {
    add(text_member(entry, "name"));
    add(text_member(entry, "query"));
  } else if (key == "split_rules" || key == "side_rules" || key == "cancel_marks" ||
             key == "biller_names") {
    texts.push_back(id);
  }
  return texts;
}

std::optional<std::int64_t> parse_id(std::string_view text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// Merged alone, a list keeps this computer's order with the partner's new items after it. Goals
// stand in their one order on every computer instead (fin_app::order_goals), as what linked
// accounts give them follows it. True when any moved.
bool order_goal_entries(Entries& entries) {
  const auto before = [](const auto& a, const auto& b) {
    return goal_comes_before(
        text_member(a.second, "id").value_or(""), text_member(a.second, "name").value_or(""),
        text_member(b.second, "id").value_or(""), text_member(b.second, "name").value_or(""));
  };
  if (std::is_sorted(entries.begin(), entries.end(), before)) return false;
  std::stable_sort(entries.begin(), entries.end(), before);
  return true;
}

// What was last exchanged of the setting, as one value; none when nothing was.
std::optional<Value> exchanged_value(const fin_db::FieldValues& fields,
                                     const fin_sync::settings::SettingMerge& rule) {
  const auto text = merged_setting_text(std::nullopt, fields, rule);
  if (!text) return std::nullopt;
  auto value = fin_json::json_read_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A smart rule's accounts as they travel: each local id as 0 (no computer has an account 0, so
// a reader of an earlier version takes the rule for one that acts on no account), and the
// household ids of those that have one; with the local ids read.
struct TravellingAccounts {
  Value::Array none;
  Value::Array gids;
  std::vector<std::int64_t> ids;
};

std::expected<TravellingAccounts, std::string> travelling_accounts(const fin_db::DbConnection& db,
                                                                   const Value::Array& accounts) {
  TravellingAccounts out;
  for (const Value& account : accounts) {
    out.none.emplace_back(0);
    const auto account_id = fin_db::json_as_i64(account);
    if (!account_id) continue;
    out.ids.push_back(*account_id);
    APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(db, "account", *account_id));
    if (gid) out.gids.emplace_back(*gid);
  }
  return out;
}

}  // namespace

// An entry in the form it travels in: its id there, the entry, whether it stays here, and the
// links of a goal that stay.
struct SettingShare::Entry {
  std::optional<std::string> id;  // none: it has no form to travel in
  Value value;
  bool stays = false;
  std::vector<Value> links;
};

bool SettingShare::weighs(std::string_view key) {
  return weighed(key) != nullptr;
}

std::expected<const SettingShare::Books*, std::string> SettingShare::read_accounts() {
  if (books_) return &*books_;
  const auto& db = app_.db();
  Books books;
  APP_ASSIGN_OR_RETURN(const auto accounts, fin_db::visibility::private_accounts(db));
  for (const auto& [id, name] : accounts) {
    books.private_accounts.insert(id);
    books.private_account_names.insert(name);
  }
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db));
  for (const auto& [id, seen] : visibility) {
    if (seen != fin_db::Visibility::Shared) books.unshared_accounts.insert(id);
  }
  books_ = std::move(books);
  return &*books_;
}

std::expected<const SettingShare::Books*, std::string> SettingShare::read_books() {
  if (books_ && books_->lines_read) return &*books_;
  APP_TRY(read_accounts());
  const auto& db = app_.db();
  Books& books = *books_;
  books.lines_read = true;
  std::unordered_set<std::string> private_texts;
  const auto add_text = [&](std::string text) {
    if (!text.empty()) private_texts.insert(std::move(text));
  };
  for (const auto& name : books.private_account_names) add_text(folded(name));
  // The lines fin_db::sync_apply::unshared_lines gives, with their memos and notes.
  APP_ASSIGN_OR_RETURN(
      const auto lines,
      db.query_list("SELECT t.id, t.payee, t.memo, t.note, t.merchant FROM txn t WHERE "
                    "t.private = 1 OR t.account_id IN (SELECT id FROM account WHERE visibility "
                    "<> 'shared') ORDER BY t.id",
                    {}, [](const fin_db::Row& r) {
                      return std::tuple(r.int64(0), r.text(1), r.text(2), r.text(3),
                                        r.optional_text(4));
                    }));
  for (const auto& [id, payee, memo, note, merchant] : lines) {
    books.unshared_lines.insert(id);
    books.texts.insert(lower(payee));
    books.texts.insert(fin_ledger::normalize_merchant(payee));
    books.texts.insert(fin_ledger::merchant_key(payee));
    if (merchant) books.texts.insert(lower(*merchant));
    add_text(folded(payee));
    add_text(fin_ledger::normalize_merchant(payee));
    add_text(folded(memo));
    add_text(folded(note));
    if (merchant) add_text(folded(*merchant));
  }
  books.texts.erase(std::string());
  books.private_texts.assign(private_texts.begin(), private_texts.end());
  APP_ASSIGN_OR_RETURN(const auto receipts, fin_db::sync_apply::unshared_receipts(db));
  for (const std::int64_t document : receipts) {
    APP_ASSIGN_OR_RETURN(const auto body,
                         db.query_optional("SELECT body FROM document WHERE id = ?1", {document},
                                           [](const fin_db::Row& r) { return r.text(0); }));
    if (!body) continue;
    const std::string biller = lower(fin_ingest::bill::read_bill(*body).biller);
    if (!biller.empty()) books.billers.insert(biller);
  }
  return &*books_;
}

std::expected<SettingShare::Entry, std::string> SettingShare::shared_entry(std::string_view key,
                                                                           const std::string& id,
                                                                           const Value& entry,
                                                                           Weigh weigh) {
  // Its form alone needs no more than which accounts are shared.
  APP_ASSIGN_OR_RETURN(const Books* books, weigh == Weigh::all ? read_books() : read_accounts());
  const auto& db = app_.db();
  Entry out{id, entry, false, {}};
  const auto known = [&](std::optional<std::string_view> text) {
    return text && books->texts.contains(lower(*text));
  };
  if (weigh == Weigh::all) {
    for (const std::string_view text : entry_texts(key, id, entry)) {
      APP_ASSIGN_OR_RETURN(const bool hidden, only_private(text));
      out.stays |= hidden;
    }
  }
  if (key == "user_rules") {
    out.stays |= known(text_member(entry, "contains"));
  } else if (key == "split_rules" || key == "side_rules" || key == "cancel_marks") {
    out.stays |= known(id);
  } else if (key == "biller_names") {
    out.stays |= known(id) || books->billers.contains(lower(id));
  } else if (key == "debt_terms") {
    out.stays = books->private_account_names.contains(id);
  } else if (key == "watch_lists") {
    out.stays |= known(text_member(entry, "query")) || known(text_member(entry, "name"));
  } else if (key == "smart_rules") {
    const Value* when = entry.find("when");
    const Value* then = entry.find("then");
    const Value* merchant = when ? when->find("merchant") : nullptr;
    out.stays |= (merchant && known(text_member(*merchant, "text"))) ||
                 (then && known(text_member(*then, "rename")));
    if (const Value* accounts = when ? when->find("accounts") : nullptr;
        accounts && accounts->is_array() && !accounts->as_array().empty()) {
      APP_ASSIGN_OR_RETURN(auto by_gid, travelling_accounts(db, accounts->as_array()));
      // An account the partner doesn't see in full keeps the rule here.
      for (const auto account_id : by_gid.ids) {
        if (books->unshared_accounts.contains(account_id)) out.stays = true;
      }
      Value* travelling = member_of(out.value, "when");
      travelling->set("accounts", Value(std::move(by_gid.none)));
      if (!by_gid.gids.empty()) travelling->set(kAccountGids, Value(std::move(by_gid.gids)));
    }
  } else if (key == "account_groups") {
    const auto account = parse_id(id);
    std::optional<std::string> gid;
    if (account) {
      APP_ASSIGN_OR_RETURN(gid, fin_db::gid_of_row(db, "account", *account));
    }
    out.id = gid;
    out.stays = !gid || books->private_accounts.contains(*account);
  } else if (key == "goals") {
    const Value* links = entry.find("links");
    if (links && links->is_array()) {
      Value::Array shared;
      for (const Value& link : links->as_array()) {
        const auto account = int_member(link, "accountId");
        std::optional<std::string> gid;
        if (account && !books->private_accounts.contains(*account)) {
          APP_ASSIGN_OR_RETURN(gid, fin_db::gid_of_row(db, "account", *account));
        }
        if (!gid) {
          out.links.push_back(link);
          continue;
        }
        // The id stays for a reader of an earlier version, as an account no one has.
        Value named = link;
        named.set("accountId", Value(0));
        named.set("account", Value(*gid));
        shared.push_back(std::move(named));
      }
      if (shared.empty()) {
        out.value.as_object().erase("links");
      } else {
        out.value.set("links", Value(std::move(shared)));
      }
    }
  } else if (key == "estimated_payments") {
    if (const auto txn = int_member(entry, "txnId")) {
      // In the form it travels in even when it stays, to be known again in what was exchanged.
      APP_ASSIGN_OR_RETURN(const auto gid, fin_db::gid_of_row(db, "txn", *txn));
      out.stays = !gid || books->unshared_lines.contains(*txn);
      if (gid) {
        out.value.as_object().erase("txnId");
        out.value.set("txn", Value(*gid));
      }
    }
  }
  return out;
}

std::expected<SettingShare::Entry, std::string> SettingShare::travelling_entry(
    std::string_view key, const std::string& id, const Value& entry, const Value* before,
    Weigh weigh) {
  APP_ASSIGN_OR_RETURN(Entry out, shared_entry(key, id, entry, weigh));
  if (key == "smart_rules" && before != nullptr && before->is_object()) {
    bool changed = false;
    APP_ASSIGN_OR_RETURN(const auto here, local_entry(key, id, *before, changed));
    // The rule's household id is this computer's note of which rule it is, whichever form it
    // came in.
    const Value* gid = entry.find(kRuleGid);
    const auto bare = [&](Value rule) {
      if (rule.is_object()) rule.as_object().erase(kRuleGid);
      return rule;
    };
    if (here && bare(here->second) == bare(entry)) {
      out.value = *before;
      if (gid != nullptr) out.value.set(kRuleGid, *gid);
      return out;
    }
    keep_absent_accounts(out.value, entry, *before);
  }
  return out;
}

void SettingShare::keep_absent_accounts(Value& travelling, const Value& entry,
                                        const Value& before) {
  const Value* before_when = before.find("when");
  const Value* before_gids = before_when != nullptr ? before_when->find(kAccountGids) : nullptr;
  const Value* entry_when = entry.find("when");
  const Value* accounts = entry_when != nullptr ? entry_when->find("accounts") : nullptr;
  Value* when = member_of(travelling, "when");
  if (before_gids == nullptr || !before_gids->is_array() || accounts == nullptr ||
      !accounts->is_array() || when == nullptr) {
    return;
  }
  // Each account held here as 0 is one this computer doesn't have: of those the rule was last
  // exchanged with, the ones it doesn't name by gid now.
  const Value* named = when->find(kAccountGids);
  Value::Array gids = named != nullptr && named->is_array() ? named->as_array() : Value::Array{};
  std::size_t absent = 0;
  for (const Value& account : accounts->as_array()) {
    if (fin_db::json_as_i64(account) == 0) ++absent;
  }
  const Value::Array here = gids;
  for (const Value& gid : before_gids->as_array()) {
    if (absent == 0) break;
    if (!gid.is_string() || std::find(here.begin(), here.end(), gid) != here.end()) continue;
    gids.push_back(gid);
    --absent;
  }
  if (gids.size() > here.size()) when->set(kAccountGids, Value(std::move(gids)));
}

std::expected<std::optional<std::pair<std::string, Value>>, std::string> SettingShare::local_entry(
    std::string_view key, const std::string& id, Value entry, bool& changed) {
  using Local = std::optional<std::pair<std::string, Value>>;
  const auto& db = app_.db();
  if (key == "smart_rules") {
    // The accounts of the gids held here, and 0 for each account that isn't: an account of the
    // partner's this computer doesn't have, or one an earlier version named by its own id.
    Value* when = member_of(entry, "when");
    if (when == nullptr) return Local(std::pair(id, std::move(entry)));
    const Value* accounts = when->find("accounts");
    const Value* gids = when->find(kAccountGids);
    const std::size_t named =
        std::max(accounts && accounts->is_array() ? accounts->as_array().size() : 0,
                 gids && gids->is_array() ? gids->as_array().size() : 0);
    if (named == 0 && gids == nullptr) return Local(std::pair(id, std::move(entry)));
    changed = true;
    Value::Array local;
    if (gids && gids->is_array()) {
      for (const Value& gid : gids->as_array()) {
        if (!gid.is_string()) continue;
        APP_ASSIGN_OR_RETURN(const auto account,
                             fin_db::row_of_gid(db, "account", gid.as_string()));
        if (account) local.emplace_back(*account);
      }
    }
    while (local.size() < named) local.emplace_back(0);
    when->as_object().erase(kAccountGids);
    if (local.empty()) {
      when->as_object().erase("accounts");
    } else {
      when->set("accounts", Value(std::move(local)));
    }
    return Local(std::pair(id, std::move(entry)));
  }
  if (key == "account_groups") {
    // Keys that are no gid are ids of some computer's own, from before they travelled by gid.
    changed = true;
    APP_ASSIGN_OR_RETURN(const auto account, fin_db::row_of_gid(db, "account", id));
    if (!account) return Local();
    return Local(std::pair(std::to_string(*account), std::move(entry)));
  }
  if (key == "goals") {
    const Value* links = entry.find("links");
    if (links == nullptr || !links->is_array()) return Local(std::pair(id, std::move(entry)));
    Value::Array local;
    bool named = false;
    for (const Value& link : links->as_array()) {
      const auto gid = text_member(link, "account");
      if (!gid) {
        local.push_back(link);
        continue;
      }
      named = true;
      APP_ASSIGN_OR_RETURN(const auto account, fin_db::row_of_gid(db, "account", *gid));
      if (!account) continue;
      Value own = link;
      own.as_object().erase("account");
      own.set("accountId", Value(*account));
      local.push_back(std::move(own));
    }
    if (named) {
      changed = true;
      if (local.empty()) {
        entry.as_object().erase("links");
      } else {
        entry.set("links", Value(std::move(local)));
      }
    }
    return Local(std::pair(id, std::move(entry)));
  }
  if (key == "estimated_payments") {
    // A line that isn't here leaves the payment unlinked here; its gid stays beside it, for
    // what goes out of it again.
    const auto gid = text_member(entry, "txn");
    if (!gid) return Local(std::pair(id, std::move(entry)));
    APP_ASSIGN_OR_RETURN(const auto txn, fin_db::row_of_gid(db, "txn", *gid));
    if (!txn) return Local(std::pair(id, std::move(entry)));
    changed = true;
    entry.as_object().erase("txn");
    entry.set("txnId", Value(*txn));
    return Local(std::pair(fin_json::json_value_to_string(entry), std::move(entry)));
  }
  return Local(std::pair(id, std::move(entry)));
}

std::expected<void, std::string> SettingShare::keep_rows_not_here(std::string_view key,
                                                                  Entries& shared,
                                                                  const Entries& last,
                                                                  bool& changed) {
  const auto& db = app_.db();
  const auto here = [&](std::string_view table,
                        std::optional<std::string_view> gid) -> std::expected<bool, std::string> {
    if (!gid) return true;
    APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, table, *gid));
    return row.has_value();
  };
  const auto find = [](Entries& entries, const std::string& id) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& entry) { return entry.first == id; });
  };
  for (const auto& [id, entry] : last) {
    if (key == "account_groups") {
      // Keys that are ids are of a computer's own, from before they travelled by gid.
      if (parse_id(id) || find(shared, id) != shared.end()) continue;
      APP_ASSIGN_OR_RETURN(const bool known, here("account", id));
      if (!known) shared.emplace_back(id, entry);
      changed |= !known;
      continue;
    }
    const auto own = find(shared, id);
    if (own == shared.end() || !entry.is_object() || !own->second.is_object()) continue;
    if (key == "goals") {
      const Value* links = entry.find("links");
      if (links == nullptr || !links->is_array()) continue;
      APP_ASSIGN_OR_RETURN(const Books* books, read_books());
      for (const Value& link : links->as_array()) {
        // A link to an account that is private here was given before it was: it stays as the
        // partner has it.
        const auto gid = text_member(link, "account");
        std::optional<std::int64_t> account;
        if (gid) {
          APP_ASSIGN_OR_RETURN(account, fin_db::row_of_gid(db, "account", *gid));
        }
        if (!gid || (account && !books->private_accounts.contains(*account))) continue;
        Value& kept = own->second.as_object()["links"];
        if (!kept.is_array()) kept = Value::array();
        if (std::find(kept.as_array().begin(), kept.as_array().end(), link) ==
            kept.as_array().end()) {
          kept.push_back(link);
          changed = true;
        }
      }
    }
  }
  return {};
}

std::expected<Value, std::string> SettingShare::held_entry(std::string_view key,
                                                           const std::string& id,
                                                           const Value& entry, const Value* last) {
  if (key != "smart_rules" || last == nullptr || !last->is_object()) return entry;
  const Value* last_when = last->find("when");
  const Value* gids = last_when != nullptr ? last_when->find(kAccountGids) : nullptr;
  const Value* when = entry.find("when");
  const Value* accounts = when != nullptr ? when->find("accounts") : nullptr;
  if (gids == nullptr || !gids->is_array() || gids->as_array().empty() || accounts == nullptr ||
      !accounts->is_array()) {
    return entry;
  }
  bool changed = false;
  APP_ASSIGN_OR_RETURN(const auto here, local_entry(key, id, *last, changed));
  const Value* here_when = here ? here->second.find("when") : nullptr;
  const Value* here_accounts = here_when != nullptr ? here_when->find("accounts") : nullptr;
  if (here_accounts == nullptr || *here_accounts != *accounts) return entry;
  Value held = entry;
  Value* held_when = member_of(held, "when");
  held_when->set("accounts", Value(Value::Array(accounts->as_array().size(), Value(0))));
  held_when->set(kAccountGids, *gids);
  return held;
}

std::expected<SettingShare::Split, std::string> SettingShare::split(
    std::string_view key, std::optional<std::string_view> local,
    const fin_db::FieldValues& exchanged) {
  Split out;
  if (local) out.shared = std::string(*local);
  const Weighed* w = weighed(key);
  const auto* rule = shared_setting_rule(key);
  if (w == nullptr || rule == nullptr || !local) return out;
  const auto value = fin_json::json_read_value(*local);
  if (!value) return out;
  const auto entries = entries_of(*value, *w);
  if (!entries) return out;
  std::optional<Entries> last;
  if (const auto before = exchanged_value(exchanged, *rule)) last = entries_of(*before, *w);
  std::map<std::string_view, const Value*> last_by_id;
  if (last) {
    for (const auto& [id, entry] : *last) last_by_id.emplace(id, &entry);
  }
  const auto last_of = [&](const std::string& id) -> const Value* {
    const auto found = last_by_id.find(id);
    return found == last_by_id.end() ? nullptr : found->second;
  };

  std::vector<std::string> texts;
  for (const auto& [id, entry] : *entries) {
    for (const std::string_view text : entry_texts(key, id, entry)) texts.emplace_back(text);
  }
  APP_TRY(weigh_texts(std::move(texts)));

  Entries shared;
  bool changed = false;
  const std::string* previous = nullptr;
  for (const auto& [id, entry] : *entries) {
    const std::string follows = previous == nullptr ? std::string() : *previous;
    previous = &id;
    APP_ASSIGN_OR_RETURN(Entry e, travelling_entry(key, id, entry, last_of(id), Weigh::all));
    if (w->shape == Shape::records) e.id = fin_json::json_value_to_string(e.value);
    if (!e.links.empty()) {
      out.links.emplace(id, std::move(e.links));
      changed = true;
    }
    const Value* last = e.id ? last_of(*e.id) : nullptr;
    const auto before =
        last != nullptr ? std::optional<Value>(with_own_id(*last, entry, key)) : std::nullopt;
    if (e.stays && !(before && *before == e.value)) {
      // The partner keeps what it was last given of the entry, or never hears of it.
      APP_ASSIGN_OR_RETURN(auto held, held_entry(key, id, entry, last));
      out.entries.emplace_back(id, std::move(held));
      out.follows.push_back(follows);
      changed = true;
      if (before) shared.emplace_back(*e.id, *before);
      continue;
    }
    if (*e.id != id || e.value != entry) changed = true;
    shared.emplace_back(std::move(*e.id), std::move(e.value));
  }
  if (last) APP_TRY(keep_rows_not_here(key, shared, *last, changed));
  if (!changed) return out;
  if (shared.empty() && !out.entries.empty()) {
    // Only entries that stay: nothing of the setting travels, and the partner's own entries are
    // left as they are. It still says it holds nothing where it said so last, or where it is
    // given whole and said otherwise.
    const bool whole = rule->kind == fin_sync::settings::SettingMerge::Kind::Whole;
    if (!last || (!whole && !last->empty())) {
      out.shared.reset();
      return out;
    }
  }
  out.shared = fin_json::json_value_to_string(value_of(std::move(shared), *w));
  return out;
}

std::expected<void, std::string> SettingShare::name_accounts_by_gid(std::string_view key,
                                                                    Split& split) {
  if (key != "smart_rules") return {};
  const auto& db = app_.db();
  for (auto& [id, entry] : split.entries) {
    Value* when = member_of(entry, "when");
    const Value* accounts = when ? when->find("accounts") : nullptr;
    if (accounts == nullptr || !accounts->is_array() || accounts->as_array().empty()) continue;
    if (when->find(kAccountGids) != nullptr) continue;  // named as last exchanged (held_entry)
    APP_ASSIGN_OR_RETURN(auto by_gid, travelling_accounts(db, accounts->as_array()));
    when->set("accounts", Value(std::move(by_gid.none)));
    when->set(kAccountGids, Value(std::move(by_gid.gids)));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> SettingShare::join(
    std::string_view key, std::optional<std::string> merged, const Split& split) {
  if (key == "closed_months") APP_TRY(note_partners_months(merged));
  const Weighed* w = weighed(key);
  if (w == nullptr) return merged;
  const bool held = !split.entries.empty() || !split.links.empty();
  std::optional<Value> value;
  if (merged) {
    auto read = fin_json::json_read_value(*merged);
    if (!read) return merged;
    value = std::move(*read);
  }
  std::optional<Entries> entries = value ? entries_of(*value, *w) : Entries{};
  if (!entries) return merged;
  if (!merged && !held) return merged;

  bool changed = held;
  Entries local;
  for (auto& [id, entry] : *entries) {
    APP_ASSIGN_OR_RETURN(auto back, local_entry(key, id, std::move(entry), changed));
    if (back) put_entry(local, back->first, std::move(back->second));
  }
  for (std::size_t i = 0; i < split.entries.size(); ++i) {
    const auto& [id, entry] = split.entries[i];
    const std::string* follows = i < split.follows.size() ? &split.follows[i] : nullptr;
    // Named by gid before the accounts here changed (name_accounts_by_gid).
    const Value* when = key == "smart_rules" ? entry.find("when") : nullptr;
    if (when != nullptr && when->find(kAccountGids) != nullptr) {
      APP_ASSIGN_OR_RETURN(auto back, local_entry(key, id, entry, changed));
      if (back) put_entry_after(local, back->first, std::move(back->second), follows);
      continue;
    }
    put_entry_after(local, id, entry, follows);
  }
  for (const auto& [name, links] : split.links) {
    const auto goal = std::find_if(local.begin(), local.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    if (goal == local.end() || !goal->second.is_object()) continue;
    Value& kept = goal->second.as_object()["links"];
    if (!kept.is_array()) kept = Value::array();
    for (const Value& link : links) {
      const bool there =
          std::any_of(kept.as_array().begin(), kept.as_array().end(), [&](const Value& other) {
            return int_member(other, "accountId") == int_member(link, "accountId");
          });
      if (!there) kept.push_back(link);
    }
  }
  if (key == "goals") changed |= order_goal_entries(local);
  if (!changed) return merged;
  return fin_json::json_value_to_string(value_of(std::move(local), *w));
}

std::expected<void, std::string> SettingShare::weigh_texts(std::vector<std::string> texts) {
  APP_ASSIGN_OR_RETURN(const Books* books, read_books());
  std::vector<std::string> open;
  for (auto& text : texts) {
    std::string f = folded(text);
    if (f.empty() || only_private_.contains(f)) continue;
    if (!holds_text(books->private_texts, f)) {
      only_private_.emplace(std::move(f), false);
      continue;
    }
    if (std::find(open.begin(), open.end(), f) == open.end()) open.push_back(std::move(f));
  }
  if (open.empty()) return {};
  // Only a text that something private holds is looked for in the lines the partner sees, and
  // the lines are read once for all of them, as far as the first line of each.
  APP_ASSIGN_OR_RETURN(
      auto lines,
      app_.db().prepare("SELECT t.payee, t.memo, t.note, coalesce(t.merchant, '') FROM txn t "
                        "WHERE t.private = 0 AND t.account_id IN (SELECT id FROM account WHERE "
                        "visibility = 'shared')",
                        {}));
  std::vector<std::string> haystacks;
  while (!open.empty()) {
    APP_ASSIGN_OR_RETURN(const bool more, lines.step());
    if (!more) break;
    const fin_db::Row& row = lines.row();
    const std::string payee = row.text(0);
    haystacks = {folded(payee), fin_ledger::normalize_merchant(payee), folded(row.text(1)),
                 folded(row.text(2)), folded(row.text(3))};
    std::erase_if(open, [&](const std::string& text) {
      if (!holds_text(haystacks, text)) return false;
      only_private_.insert_or_assign(text, false);
      return true;
    });
  }
  for (auto& text : open) only_private_.insert_or_assign(std::move(text), true);
  return {};
}

std::expected<bool, std::string> SettingShare::only_private(std::string_view text) {
  const std::string f = folded(text);
  if (f.empty()) return false;
  if (!only_private_.contains(f)) APP_TRY(weigh_texts({f}));
  const auto weighed = only_private_.find(f);
  return weighed != only_private_.end() && weighed->second;
}

std::expected<void, std::string> SettingShare::note_partners_months(
    const std::optional<std::string>& merged) {
  const auto& db = app_.db();
  const auto months = [](const std::optional<std::string>& text) {
    std::optional<std::vector<std::string>> out;
    if (!text) return std::optional<std::vector<std::string>>(std::vector<std::string>());
    if (auto read = fin_json::json_read_value(*text); read && read->is_array()) {
      out.emplace();
      for (const Value& month : read->as_array()) {
        if (month.is_string()) out->emplace_back(month.as_string());
      }
    }
    return out;
  };
  APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, "closed_months"));
  APP_ASSIGN_OR_RETURN(const auto noted, fin_db::settings::get(db, kPartnersClosedMonths));
  const auto before = months(local);
  const auto after = months(merged);
  // Unreadable, the closed months are left as this computer's own: they lock every line.
  if (!after) return {};
  std::set<std::string> partners;
  if (const auto held = months(noted)) partners.insert(held->begin(), held->end());
  if (before) {
    for (const auto& month : *after) {
      if (std::find(before->begin(), before->end(), month) == before->end()) {
        partners.insert(month);
      }
    }
  }
  std::erase_if(partners, [&](const std::string& month) {
    return std::find(after->begin(), after->end(), month) == after->end();
  });
  Value::Array list;
  for (const auto& month : partners) list.emplace_back(month);
  const std::string text = fin_json::json_value_to_string(Value(std::move(list)));
  if (noted == text || (!noted && partners.empty())) return {};
  APP_TRY(fin_db::settings::set(db, kPartnersClosedMonths, text));
  return {};
}

std::expected<std::set<std::string, std::less<>>, std::string> SettingShare::partners_entries(
    std::string_view key) {
  std::set<std::string, std::less<>> out;
  const Weighed* w = weighed(key);
  if (w == nullptr) return out;
  const auto& db = app_.db();
  APP_ASSIGN_OR_RETURN(const auto device, fin_db::settings::get(db, "sync.device"));
  if (!device) return out;
  APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
  if (!local) return out;
  const std::string parts_gid = fin_sync::setting_parts::parts_gid(key);
  APP_ASSIGN_OR_RETURN(const auto kept,
                       fin_db::sync_apply::kept_rows(db, "setting", {std::string(key), parts_gid}));
  const auto value = fin_json::json_read_value(*local);
  if (!value) return out;
  const auto entries = entries_of(*value, *w);
  if (!entries) return out;
  // Sent in parts, an entry is the partner's while its part stands as the partner last gave it.
  const auto parts = kept.find(parts_gid);
  const auto* part_rule = fin_sync::setting_parts::part_rule(key);
  if (parts != kept.end() && !parts->second.fields.empty() && part_rule != nullptr) {
    for (const auto& [id, entry] : *entries) {
      const Value* before = nullptr;
      Value held;
      if (const auto own = fin_sync::setting_parts::entry_part(entry, id, *part_rule)) {
        const auto given = parts->second.fields.find(own->first);
        if (given != parts->second.fields.end()) {
          held = fin_sync::setting_parts::item_as_here(given->second.value, entry, *part_rule);
          before = &held;
        }
      }
      APP_ASSIGN_OR_RETURN(const Entry e, travelling_entry(key, id, entry, before, Weigh::form));
      if (!e.id) continue;
      const auto part = fin_sync::setting_parts::entry_part(e.value, *e.id, *part_rule);
      if (!part) continue;
      const auto last = parts->second.fields.find(part->first);
      if (last == parts->second.fields.end() || last->second.value != part->second) continue;
      const auto at = parse_hlc_text(last->second.at);
      if (at && at->dev != *device) out.insert(id);
    }
    return out;
  }
  const auto fields = kept.find(key);
  if (fields == kept.end() || fields->second.fields.empty()) return out;
  for (const auto& [id, entry] : *entries) {
    const auto given = fields->second.fields.find(id);
    const Value* before = given == fields->second.fields.end() ? nullptr : &given->second.value;
    APP_ASSIGN_OR_RETURN(const Entry e, travelling_entry(key, id, entry, before, Weigh::form));
    if (!e.id) continue;
    const auto last = fields->second.fields.find(*e.id);
    if (last == fields->second.fields.end() || last->second.value != e.value) continue;
    const auto at = parse_hlc_text(last->second.at);
    if (at && at->dev != *device) out.insert(id);
  }
  return out;
}

}  // namespace fin_app::sync

namespace fin_app {

std::expected<std::set<std::string, std::less<>>, std::string> App::partners_setting_entries(
    std::string_view key) const {
  sync::SettingShare share(*this);
  return share.partners_entries(key);
}

std::expected<std::unordered_set<std::int64_t>, std::string> App::accounts_partner_sees_in_part()
    const {
  APP_ASSIGN_OR_RETURN(const auto visibility, fin_db::visibility::account_visibility(db_));
  std::unordered_set<std::int64_t> out;
  for (const auto& [id, seen] : visibility) {
    if (seen != fin_db::Visibility::Shared) out.insert(id);
  }
  return out;
}

}  // namespace fin_app
