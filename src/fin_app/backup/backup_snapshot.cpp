/*
 * Writes ledger lines, accounts, splits and documents as JSON entries, and puts backed-up details
 * and documents back into the books. Links between sections travel as list positions rather than
 * database ids: position_by_id gives the writer a line's index, and restored_positions turns such
 * an index back into the id that holds the line now. On the way back, restore_txn_details yields
 * one id or none per row, and restore_documents takes a position-to-id map to attach receipts.
 * Restoring fills gaps, so a merchant, note, split, owner, side or receipt link already present
 * stays as it is. The sections reach the database through App and leave with the first error,
 * while the list steps work only on the values passed in.
 */
#include "fin_app/backup/backup_snapshot.h"

#include <algorithm>
#include <limits>

#include <sodium.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/owners.h"
#include "fin_app/household/household.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::backup {

namespace ledger = fin_db::ledger;
namespace documents = fin_db::documents;
using fin_json::Value;

std::string encode_content(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminating NUL, so the buffer starts one character too long and
  // is cut back below. Four bytes need 8 characters plus the NUL: 9 are allotted and 8 returned.
  // No bytes allot 1 and return an empty text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_content(std::string_view text) {
  // Four characters carry three bytes; the extra 3 covers a last group that the division rounds
  // away and keeps the buffer non-empty for an empty text. Eight characters get 9 bytes of room,
  // and when they end in "==" only 4 are written. An empty text decodes to no bytes, which differs
  // from the nullopt of a bad text.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // The decoder stops quietly at the first character it does not take.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(written);
  return out;
}

// --- Sections ------------------------------------------------------------------------------

std::expected<Value, std::string> export_documents(
    App& app, const std::unordered_map<std::int64_t, std::size_t>& positions) {
  auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto links, documents::receipt_links(db));
  std::unordered_map<std::int64_t, std::int64_t> receipt_of;
  // emplace keeps the first link met, so a document listed with several lines is exported with one
  // of them only.
  for (const auto& link : links) receipt_of.emplace(link.document_id, link.txn_id);

  APP_ASSIGN_OR_RETURN(auto listed, documents::search(db, ""));
  // Sorting by id makes the section's order independent of the order in which the search lists its
  // hits.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  Value section = Value::array();
  for (const auto& info : listed) {
    APP_ASSIGN_OR_RETURN(auto stored, documents::name_and_content(db, info.id));
    if (!stored) continue;
    APP_ASSIGN_OR_RETURN(auto body, documents::body(db, info.id));
    Value entry = Value::object();
    entry.set("added", info.added);
    entry.set("body", body.value_or(std::string()));
    entry.set("content", encode_content(stored->content));
    entry.set("fields", backup_setting_value(info.fields));
    entry.set("kind", info.kind);
    entry.set("name", std::move(stored->name));
    Value receipt_for;
    if (const auto link = receipt_of.find(info.id); link != receipt_of.end()) {
      if (const auto at = positions.find(link->second); at != positions.end()) {
        receipt_for = Value(at->second);
      }
    }
    entry.set("receiptFor", std::move(receipt_for));
    entry.set("year", info.year ? Value(*info.year) : Value());
    section.push_back(std::move(entry));
  }
  return section;
}

namespace {

// A blank backed-up name matches nobody, so nameless people are never paired by name. Checking one
// side is enough, since a blank current name cannot equal a non-blank one.
bool same_name(std::string_view backed_up, std::string_view current) {
  const std::string_view a = fin_core::text::trim(backed_up);
  if (a.empty()) return false;
  return fin_core::text::ascii_lowercase(a) ==
         fin_core::text::ascii_lowercase(fin_core::text::trim(current));
}

}  // namespace

std::expected<PersonMap, std::string> restore_sections(const App& app, const Value& snapshot) {
  const std::vector<PersonPair> people = backup_people_entries(snapshot);
  PersonMap map;
  APP_ASSIGN_OR_RETURN(const bool saved, app.household_is_saved());
  if (!saved) {
    for (const auto& person : people) map.ids.emplace(person.id, person.id);
    return map;
  }
  APP_ASSIGN_OR_RETURN(auto household, app.load_household());
  const std::vector<PersonPair> current = household_people_pairs(std::move(household.people));

  // match[i] is the index in `current` given to backed-up person i; `taken` stops a second person
  // from getting the same one.
  std::vector<std::optional<std::size_t>> match(people.size());
  std::vector<bool> taken(current.size(), false);
  // Each pass is greedy and leaves earlier matches alone, so the order of the calls below sets the
  // priority. With p1 Ann and p2 Bob backed up and p2 Bob and p9 ann current, the id pass pairs p2
  // with p2, then the name pass pairs p1 with p9. Running names or positions first could give away
  // a person whose id matches exactly.
  const auto run_pass = [&](const auto& passes) {
    for (std::size_t i = 0; i < people.size(); ++i) {
      if (match[i]) continue;
      for (std::size_t j = 0; j < current.size(); ++j) {
        if (taken[j] || !passes(i, j)) continue;
        match[i] = j;
        taken[j] = true;
        break;
      }
    }
  };
  run_pass([&](std::size_t i, std::size_t j) { return people[i].id == current[j].id; });
  run_pass(
      [&](std::size_t i, std::size_t j) { return same_name(people[i].name, current[j].name); });
  // Pairs only the same index in both lists, and only if both sides are still free. Equal lengths
  // therefore do not promise a full match: if backed-up 0 and current 1 are left over, backed-up 0
  // ends as unmatched.
  if (people.size() == current.size()) {
    run_pass([](std::size_t i, std::size_t j) { return i == j; });
  }

  for (std::size_t i = 0; i < people.size(); ++i) {
    if (match[i]) {
      map.ids.emplace(people[i].id, current[*match[i]].id);
    } else {
      map.unmatched.push_back(people[i]);
    }
  }
  return map;
}

namespace {

// A sum that overflows counts as not adding up. Parts of 700 and 300 pass for a total of 1000; 700
// and 200 do not.
bool adds_up(const std::vector<ledger::SplitPart>& parts, fin_core::Cents total) {
  fin_core::Cents sum = 0;
  for (const auto& part : parts) {
    if (__builtin_add_overflow(sum, part.cents, &sum)) return false;
  }
  return sum == total;
}

// An empty list passes too; the caller asks for more than one part before it gets here.
bool categories_named(const std::vector<ledger::SplitPart>& parts) {
  return std::all_of(parts.begin(), parts.end(), [](const ledger::SplitPart& part) {
    return !fin_core::text::trim(part.category).empty();
  });
}

}  // namespace

std::expected<std::vector<std::optional<std::int64_t>>, std::string> restore_txn_details(
    App& app, const std::vector<TxnDetails>& details, const std::vector<ledger::NewTxn>& rows) {
  auto& db = app.db();
  // These maps are read once, before the loop writes anything, so the checks below compare against
  // what the lines held at the start.
  APP_ASSIGN_OR_RETURN(const auto merchants, ledger::merchant_overrides(db));
  APP_ASSIGN_OR_RETURN(const auto notes, ledger::notes_and_tags(db));
  APP_ASSIGN_OR_RETURN(const auto splits, ledger::split_categories(db));
  APP_ASSIGN_OR_RETURN(const auto owners, fin_db::owners::txn_owners(db));
  APP_ASSIGN_OR_RETURN(const auto sides, fin_db::sides::txn_sides(db));

  // details[i] belongs to rows[i]; entries past the end of the shorter list are ignored.
  const std::size_t count = std::min(details.size(), rows.size());
  std::vector<std::optional<std::int64_t>> ids;
  ids.reserve(count);
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < count; ++i) {
    const ledger::NewTxn& row = rows[i];
    // The key with occurrence 0 serves as the name of a group of identical rows, and the counter
    // tells its members apart: the first looks up occurrence 0, the second occurrence 1. The
    // counter rises even when no line is found, so a missing row does not shift the numbers of its
    // later twins. The result thus depends on the order of `rows`.
    std::size_t& occurrence = seen[ledger::statement_dedupe_key(row, 0)];
    const std::string key = ledger::statement_dedupe_key(row, occurrence);
    ++occurrence;
    APP_ASSIGN_OR_RETURN(const auto found, ledger::txn_id_by_dedupe_key(db, key));
    // The result is pushed before the skip, so ids[i] still belongs to rows[i] when no line was
    // found.
    ids.push_back(found);
    if (!found) continue;
    const std::int64_t id = *found;
    const TxnDetails& entry = details[i];

    if (entry.merchant && !merchants.contains(id)) {
      APP_TRY(ledger::set_merchant(db, id, *entry.merchant));
    }
    // Restoring only ever hides: a backed-up line that was not hidden leaves a hidden line hidden.
    if (entry.hidden) APP_TRY(ledger::set_hidden(db, id, true));
    // Note and tags are written together by one call, so they are restored as a pair. If the line
    // has either one, both stay untouched; if the backup has only one, the other is written as
    // empty.
    if (entry.note || entry.tags) {
      const auto has = notes.find(id);
      if (has == notes.end() || (has->second.note.empty() && has->second.tags.empty())) {
        APP_TRY(ledger::set_note_tags(db, id, entry.note.value_or(std::string()),
                                      entry.tags.value_or(std::string())));
      }
    }
    // Splits are taken whole or not at all: at least two parts, a sum equal to the row's amount, a
    // category on every part and no splits on the line yet.
    if (entry.splits.size() > 1 && adds_up(entry.splits, row.cents) &&
        categories_named(entry.splits) && !splits.contains(id)) {
      APP_TRY(ledger::replace_splits(db, id, entry.splits));
      // Part owners follow only splits written just now, because they are matched by part order
      // and would not fit splits the line already had.
      const bool owned = std::any_of(entry.split_owners.begin(), entry.split_owners.end(),
                                     [](const auto& owner) { return owner.has_value(); });
      if (owned) {
        std::vector<std::optional<fin_db::Owner>> part_owners = entry.split_owners;
        // Makes one owner slot per part: a short list is padded with none, a long one is cut.
        part_owners.resize(entry.splits.size());
        APP_TRY(fin_db::owners::set_split_owners(db, id, part_owners));
      }
    }
    if (entry.owner && !owners.contains(id)) {
      APP_TRY(fin_db::owners::set_txn_owner(db, id, entry.owner));
    }
    if (entry.side && !sides.contains(id)) {
      // The source goes along with the side when the backup names one; without it the plain setter
      // is used.
      if (entry.side_by) {
        APP_TRY(fin_db::sides::set_txn_side_by(db, id, entry.side, *entry.side_by));
      } else {
        APP_TRY(fin_db::sides::set_txn_side(db, id, entry.side));
      }
    }
  }
  return ids;
}

std::expected<std::size_t, std::string> restore_documents(
    App& app, const std::vector<BackupDocument>& backed_up,
    const std::unordered_map<std::size_t, std::int64_t>& restored) {
  auto& db = app.db();
  APP_ASSIGN_OR_RETURN(auto links, documents::receipt_links(db));
  // Documents linked before the restore start out in this set, so their receipts are not moved to
  // another line.
  std::unordered_set<std::int64_t> linked = linked_document_ids(std::move(links), {});

  std::size_t inserted = 0;
  for (const BackupDocument& document : backed_up) {
    // Looked up inside the loop, so a document repeated in the snapshot finds the copy inserted a
    // moment earlier and is not counted twice.
    APP_ASSIGN_OR_RETURN(const auto existing,
                         documents::find_identical(db, document.name, document.content));
    std::int64_t id = 0;
    if (existing) {
      id = *existing;
    } else {
      APP_ASSIGN_OR_RETURN(
          const auto info,
          documents::insert(db, documents::NewDocument{document.name, document.kind, document.year,
                                                       document.added, document.fields,
                                                       document.body, document.content}));
      id = info.id;
      ++inserted;
    }
    if (!document.receipt_for) continue;
    const auto txn = restored.find(*document.receipt_for);
    if (txn == restored.end() || linked.contains(id)) continue;
    APP_TRY(documents::link_receipt(db, id, txn->second));
    // A second copy of the same document in the snapshot does not move the link just made.
    linked.insert(id);
  }
  return inserted;
}

// --- List steps: writing ---------------------------------------------------------------------

std::vector<Value> backup_account_entries(
    std::vector<AccountInfo> accounts,
    const std::unordered_map<std::int64_t, std::string>& institutions, AccountsAre are) {
  std::vector<Value> entries;
  entries.reserve(accounts.size());
  for (AccountInfo& account : accounts) {
    Value entry = Value::object();
    // Written for closed accounts only, so an entry without the member stands for an open one.
    if (are == AccountsAre::Closed) entry.set("closed", true);
    entry.set("amountsReversed",
              account.amounts_reversed ? Value(*account.amounts_reversed) : Value());
    entry.set("balanceCents", account.balance_cents);
    const auto institution = institutions.find(account.id);
    entry.set("institution",
              institution != institutions.end() ? Value(institution->second) : Value());
    entry.set("kind", std::move(account.kind));
    entry.set("name", std::move(account.name));
    entry.set("openingCents", account.opening_cents);
    entry.set("owner", std::move(account.owner));
    entry.set("side", std::move(account.side));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<Value> backup_transaction_entries(std::vector<ledger::Txn> rows,
                                              const TxnEntryMaps& maps) {
  std::vector<Value> entries;
  entries.reserve(rows.size());
  // Each row yields exactly one entry, never skipped, which keeps an entry's index equal to the
  // index position_by_id gives for the same rows.
  for (ledger::Txn& row : rows) {
    Value entry = Value::object();
    entry.set("day", fin_core::format_day(row.day));
    const auto account = maps.account_names.find(row.account_id);
    entry.set("account", account != maps.account_names.end() ? account->second : std::string());
    if (const auto place = maps.closed_places.find(row.account_id);
        place != maps.closed_places.end()) {
      entry.set("closedAccount", place->second);
    }
    entry.set("payee", std::move(row.payee));
    entry.set("memo", std::move(row.memo));
    entry.set("amountCents", row.cents);
    entry.set("category", row.category ? Value(std::move(*row.category)) : Value());
    if (const auto merchant = maps.merchants.find(row.id); merchant != maps.merchants.end()) {
      entry.set("merchant", merchant->second);
    }
    if (maps.hidden.contains(row.id)) entry.set("hidden", true);
    if (maps.private_lines.contains(row.id)) entry.set("private", true);
    // A line in both maps is treated as the partner's placeholder: the first branch wins and adds
    // partnersMark. A line found only in partners_origin gets the household id without the mark.
    if (const auto partners = maps.partners_lines.find(row.id);
        partners != maps.partners_lines.end()) {
      entry.set("householdId", partners->second);
      entry.set("partnersMark", true);
    } else if (const auto origin = maps.partners_origin.find(row.id);
               origin != maps.partners_origin.end()) {
      entry.set("householdId", origin->second);
    }
    if (const auto note = maps.notes.find(row.id); note != maps.notes.end()) {
      entry.set("note", note->second.note);
      entry.set("tags", note->second.tags);
    }
    if (const auto side = maps.sides.find(row.id); side != maps.sides.end()) {
      entry.set("side", std::string(side->second.text()));
      // The source is looked up only under a side, so a source without a side is not written.
      if (const auto by = maps.side_sources.find(row.id); by != maps.side_sources.end()) {
        entry.set("sideBy", std::string(by->second.text()));
      }
    }
    if (const auto owner = maps.owners.find(row.id); owner != maps.owners.end()) {
      entry.set("owner", std::string(owner->second.text()));
    }
    if (const auto parts = maps.splits.find(row.id);
        parts != maps.splits.end() && !parts->second.empty()) {
      const auto owners = maps.split_owners.find(row.id);
      entry.set("splits",
                Value(backup_split_entries(
                    parts->second, owners != maps.split_owners.end() ? &owners->second : nullptr)));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<Value> backup_split_entries(const std::vector<ledger::SplitPart>& parts,
                                        const std::vector<std::optional<fin_db::Owner>>* owners) {
  // Gives the call below an empty list to refer to when the line has no owners; being static, it
  // is built once.
  static const std::vector<std::optional<fin_db::Owner>> kNoOwners;
  Value list = split_parts_backup_json(parts, owners != nullptr ? *owners : kNoOwners);
  return std::move(list.as_array());
}

std::unordered_map<std::int64_t, std::size_t> position_by_id(const std::vector<ledger::Txn>& rows) {
  std::unordered_map<std::int64_t, std::size_t> positions;
  positions.reserve(rows.size());
  // Positions hold for the snapshot only if these are the same rows, in the same order, as those
  // given to backup_transaction_entries.
  for (std::size_t i = 0; i < rows.size(); ++i) positions.emplace(rows[i].id, i);
  return positions;
}

// A stored `{"a":1}` becomes an object and `12` a number, while text that does not parse, such as
// `abc`, is kept as a string rather than reported as an error.
Value backup_setting_value(std::string_view stored) {
  auto parsed = fin_json::json_read_value(stored);
  if (!parsed) return Value(stored);
  return std::move(*parsed);
}

// --- List steps: restoring -------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> backup_setting_texts(const Value* settings) {
  std::vector<std::pair<std::string, std::string>> texts;
  if (settings == nullptr) return texts;
  // Walks the known keys rather than the object's members, so other settings in the snapshot are
  // ignored and a missing key adds no pair.
  for (const std::string_view key : kBackupSettingKeys) {
    const Value* value = settings->find(key);
    if (value == nullptr) continue;
    texts.emplace_back(std::string(key), value->is_string()
                                             ? value->as_string()
                                             : fin_json::json_value_to_string(*value));
  }
  return texts;
}

// The pointers refer into `splits`, which must stay alive and unchanged for as long as the result
// is used.
std::vector<const Value*> backup_split_objects(const Value* splits) {
  std::vector<const Value*> kept;
  if (splits == nullptr || !splits->is_array()) return kept;
  for (const Value& part : splits->as_array()) {
    const Value* category = part.find("category");
    const Value* cents = part.find("cents");
    if (category == nullptr || !category->is_string() || cents == nullptr) continue;
    // Negative integers are accepted by kind; unsigned ones must be at most 9223372036854775807,
    // or they would not fit the signed cents. Fractions and texts match neither kind, so their
    // part is dropped.
    const bool fits = cents->kind() == Value::Kind::negative_integer ||
                      (cents->kind() == Value::Kind::unsigned_integer &&
                       cents->as_unsigned() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (fits) kept.push_back(&part);
  }
  return kept;
}

std::vector<ledger::SplitPart> backup_split_parts(const std::vector<const Value*>& objects) {
  std::vector<ledger::SplitPart> parts;
  parts.reserve(objects.size());
  for (const Value* object : objects) parts.push_back(split_part_from_backup(*object));
  return parts;
}

std::vector<std::optional<fin_db::Owner>> backup_split_owners(
    const std::vector<const Value*>& objects,
    const std::unordered_map<std::string, std::string>& people) {
  std::vector<std::optional<fin_db::Owner>> owners;
  owners.reserve(objects.size());
  // Adds one element per object, none included, so that owner k belongs to part k when
  // backup_split_parts is given the same list.
  for (const Value* object : objects) {
    const Value* owner = object->find("owner");
    owners.push_back(
        owner_if_valid(people, owner != nullptr && owner->is_string()
                                   ? std::optional<std::string_view>(owner->as_string())
                                   : std::nullopt));
  }
  return owners;
}

std::unordered_map<std::size_t, std::int64_t> restored_positions(
    const std::vector<std::size_t>& plan_positions,
    const std::vector<std::optional<std::int64_t>>& results) {
  std::unordered_map<std::size_t, std::int64_t> map;
  // The lists run side by side: results[i] is the outcome for plan_positions[i]. Positions 0, 2, 5
  // with results 11, none, 13 give 0 to 11 and 5 to 13, and position 2 stays absent.
  const std::size_t count = std::min(plan_positions.size(), results.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i]) map.emplace(plan_positions[i], *results[i]);
  }
  return map;
}

// The set comes in by value and is handed back enlarged, so a caller can start from ids it already
// has; restore_documents starts from an empty one.
std::unordered_set<std::int64_t> linked_document_ids(std::vector<documents::ReceiptLink> links,
                                                     std::unordered_set<std::int64_t> set) {
  for (const auto& link : links) set.insert(link.document_id);
  return set;
}

std::vector<PersonPair> backup_people_entries(const Value& snapshot) {
  std::vector<PersonPair> people;
  const Value* settings = snapshot.find("settings");
  const Value* household = settings != nullptr ? settings->find("household") : nullptr;
  const Value* list = household != nullptr ? household->find("people") : nullptr;
  if (list == nullptr || !list->is_array()) return people;
  for (const Value& entry : list->as_array()) {
    // Entries that cannot be read close up, so the indexes and the list length that
    // restore_sections compares count only the people kept here.
    if (auto person = read_backup_person(entry)) people.push_back(std::move(*person));
  }
  return people;
}

std::vector<PersonPair> household_people_pairs(std::vector<PersonRow> people) {
  std::vector<PersonPair> pairs;
  pairs.reserve(people.size());
  // Keeps the household's order, on which the matching by position relies, and moves the id and
  // name out of the rows.
  for (PersonRow& person : people) {
    pairs.push_back(PersonPair{std::move(person.id), std::move(person.name)});
  }
  return pairs;
}

std::vector<std::string> unmatched_people_names(const std::vector<PersonPair>& unmatched) {
  std::vector<std::string> names;
  names.reserve(unmatched.size());
  for (const auto& person : unmatched) names.push_back(person.name);
  return names;
}

}  // namespace fin_app::backup
