#include "fin_app/backup/backup.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/backup/backup_snapshot.h"
#include "fin_app/backup/exports.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/owners.h"
#include "fin_app/dates.h"
#include "fin_app/filing/import.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/balance_room.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_db/sync_apply.h"
#include "fin_db/trash.h"
#include "fin_db/visibility.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_ledger/rules.h"

namespace fin_app {

namespace ledger = fin_db::ledger;
using fin_json::Value;

namespace {

constexpr std::string_view kAppName = "Vantry";
constexpr std::int64_t kBackupVersion = 1;
constexpr std::string_view kNotABackup = "That file isn't a Vantry backup.";

fin_core::Day backup_first_day() {
  return *parse_day("1900-01-01");
}
fin_core::Day backup_last_day() {
  return *parse_day("2200-01-01");
}

// --- Reading members of the file -----------------------------------------------------------

std::optional<std::int64_t> int64_of(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == Value::Kind::negative_integer) return value->as_negative();
  if (value->kind() == Value::Kind::unsigned_integer &&
      value->as_unsigned() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->as_unsigned());
  }
  return std::nullopt;
}

std::optional<fin_json::Text> text_of(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::string text_or(const Value& entry, std::string_view key, std::string_view fallback = {}) {
  const std::optional<fin_json::Text> text = text_of(entry.find(key));
  return text.has_value() ? *text : std::string(fallback);
}

std::optional<std::string> optional_text(const Value& entry, std::string_view key) {
  const std::optional<fin_json::Text> text = text_of(entry.find(key));
  return text.has_value() ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<bool> optional_bool(const Value& entry, std::string_view key) {
  const Value* value = entry.find(key);
  return value != nullptr && value->is_bool() ? std::optional<bool>(value->as_bool())
                                              : std::nullopt;
}

std::optional<fin_db::Side> side_of(const Value& entry) {
  const std::optional<fin_json::Text> text = text_of(entry.find("side"));
  if (!text) return std::nullopt;
  auto side = fin_db::Side::parse(*text);
  return side ? std::optional<fin_db::Side>(*side) : std::nullopt;
}

std::optional<fin_db::Owner> owner_of(const Value& entry,
                                      const std::unordered_map<std::string, std::string>& people) {
  const std::optional<fin_json::Text> text = text_of(entry.find("owner"));
  return owner_if_valid(people,
                        text.has_value() ? std::optional<std::string_view>(*text) : std::nullopt);
}

const std::vector<Value>* array_of(const Value& document, std::string_view key) {
  const Value* value = document.find(key);
  return value != nullptr && value->is_array() ? &value->as_array() : nullptr;
}

// --- The checked file ------------------------------------------------------------------------

struct AccountPlan {
  std::string name;
  std::string kind;
  std::optional<std::string> institution;
  std::optional<fin_core::Cents> opening_cents;
  std::optional<fin_db::Side> side;
  std::optional<fin_db::Owner> owner;
  std::optional<bool> amounts_reversed;
};

struct TxnPlan {
  std::size_t position = 0;  // in the file's "transactions"
  std::string account;
  std::optional<std::size_t> closed_account;  // its place among the closed entries
  ledger::NewTxn row;                         // account_id is set when the accounts are resolved
  backup::TxnDetails details;
};

struct RestorePlan {
  backup::PersonMap people;
  std::vector<AccountPlan> accounts;
  std::vector<AccountPlan> closed_accounts;
  std::vector<TxnPlan> txns;
  std::size_t skipped_closed = 0;
  // The partner's private lines, which stay the partner's, and its lines still here.
  std::size_t skipped_partners = 0;
  // The trash entries of the lines deleted here since the backup was written: each comes back
  // from there, as itself.
  std::vector<std::int64_t> from_trash;
  std::vector<backup::BackupDocument> documents;
  std::vector<std::pair<std::string, std::string>> settings;
};

std::expected<std::vector<AccountPlan>, std::string> read_accounts(
    const Value& document, std::string_view key,
    const std::unordered_map<std::string, std::string>& people) {
  std::vector<AccountPlan> plans;
  const auto* entries = array_of(document, key);
  if (entries == nullptr) return plans;
  for (const Value& entry : *entries) {
    const std::optional<fin_json::Text> name = text_of(entry.find("name"));
    if (!name) return std::unexpected(std::string("A backed-up account has no name."));
    AccountPlan plan;
    plan.name = *name;
    plan.kind = text_or(entry, "kind", "checking");
    plan.institution = optional_text(entry, "institution");
    plan.opening_cents = int64_of(entry.find("openingCents"));
    plan.side = side_of(entry);
    plan.owner = owner_of(entry, people);
    plan.amounts_reversed = optional_bool(entry, "amountsReversed");
    plans.push_back(std::move(plan));
  }
  return plans;
}

backup::TxnDetails read_details(const Value& entry,
                                const std::unordered_map<std::string, std::string>& people) {
  backup::TxnDetails details;
  details.merchant = optional_text(entry, "merchant");
  details.hidden = optional_bool(entry, "hidden").value_or(false);
  details.note = text_or(entry, "note");
  details.tags = text_or(entry, "tags");
  if (details.note->empty() && details.tags->empty()) {
    details.note.reset();
    details.tags.reset();
  }
  details.side = side_of(entry);
  if (const std::optional<fin_json::Text> by = text_of(entry.find("sideBy"))) {
    if (auto source = fin_db::SideSource::parse(*by)) details.side_by = *source;
  }
  details.owner = owner_of(entry, people);
  details.is_private = optional_bool(entry, "private").value_or(false);
  const auto parts = backup::backup_split_objects(entry.find("splits"));
  details.splits = backup::backup_split_parts(parts);
  details.split_owners = backup::backup_split_owners(parts, people);
  return details;
}

// The lines in the trash (not copies kept of the partner's lines) by their account's name, day,
// amount and payee: what a backup's entry names of a line.
class TrashedLines {
 public:
  [[nodiscard]] static std::expected<TrashedLines, std::string> read(
      const fin_db::DbConnection& db) {
    TrashedLines lines;
    APP_ASSIGN_OR_RETURN(
        const auto rows,
        db.query_list(
            "SELECT e.id, a.name, e.day, e.cents, e.payee FROM (SELECT id, CASE WHEN "
            "json_valid(row_json) THEN json_extract(row_json, '$.account_id') END AS account_id, "
            "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.day') END AS day, "
            "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.cents') END AS cents, "
            "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.payee') END AS payee, "
            "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.gid') END AS gid, "
            "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.copy_of') END AS "
            "copy_of FROM txn_trash) e JOIN account a ON a.id = e.account_id WHERE e.gid IS NOT "
            "NULL AND e.copy_of IS NULL AND typeof(e.day) = 'text' AND typeof(e.cents) = "
            "'integer' AND typeof(e.payee) = 'text' ORDER BY e.id",
            {}, [](const fin_db::Row& r) {
              return std::pair(Key{r.text(1), r.text(2), r.int64(3), r.text(4)}, r.int64(0));
            }));
    for (const auto& [key, id] : rows) lines.by_key_[key].push_back(id);
    return lines;
  }

  // The trash entry of the line, taken, when one lies there and no line of the same account,
  // day, amount and payee is here.
  [[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> take(
      const fin_db::DbConnection& db, const std::string& account, fin_core::Day day,
      fin_core::Cents cents, const std::string& payee) {
    if (by_key_.empty()) return std::nullopt;
    const auto found = by_key_.find(Key{account, fin_core::format_day(day), cents, payee});
    if (found == by_key_.end() || found->second.empty()) return std::nullopt;
    APP_ASSIGN_OR_RETURN(
        const bool here,
        db.query_row(
            "SELECT EXISTS (SELECT 1 FROM txn t JOIN account a ON a.id = t.account_id "
            "WHERE a.name = ?1 AND t.day = ?2 AND t.cents = ?3 AND t.payee = ?4)",
            {std::string_view(account), fin_core::format_day(day), cents, std::string_view(payee)},
            [](const fin_db::Row& r) { return r.flag(0); }));
    if (here) return std::nullopt;
    const std::int64_t id = found->second.front();
    found->second.erase(found->second.begin());
    return id;
  }

 private:
  using Key = std::tuple<std::string, std::string, std::int64_t, std::string>;
  std::map<Key, std::vector<std::int64_t>> by_key_;
};

std::expected<void, std::string> read_transactions(const App& app, const Value& document,
                                                   RestorePlan& plan) {
  const auto* entries = array_of(document, "transactions");
  if (entries == nullptr) return {};
  // This computer's id in the household, beside whose the delete stamps are told apart.
  APP_ASSIGN_OR_RETURN(const auto own, fin_db::settings::get(app.db(), "sync.device"));
  APP_ASSIGN_OR_RETURN(auto trashed, TrashedLines::read(app.db()));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value& entry = (*entries)[i];
    APP_ASSIGN_OR_RETURN(const fin_core::Day day, parse_day(text_or(entry, "day")));
    const auto cents = int64_of(entry.find("amountCents"));
    if (!cents) return std::unexpected(std::string("A backed-up transaction has no amount."));
    APP_ASSIGN_OR_RETURN(const bool closed, app.is_month_closed(day));
    if (closed) {
      ++plan.skipped_closed;
      continue;
    }
    // The partner's private line as this computer held it: its placeholders are no line of
    // their own. The household holds the line on the partner's computer (or the partner deleted
    // it), so a restore leaves it to its owner.
    if (optional_bool(entry, "partnersMark").value_or(false)) {
      ++plan.skipped_partners;
      continue;
    }
    // A line that came from the partner and is here still: the household's line, which a
    // restore never makes a second time (its texts here may be placeholders by now, which no
    // line of the backup matches). One the partner withdrew from here or deleted since (its
    // mark, or its delete) is left to its owner as well.
    if (const auto gid = optional_text(entry, "householdId")) {
      APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(app.db(), "txn", *gid));
      std::optional<std::string> tomb;
      if (!here && own) {
        APP_ASSIGN_OR_RETURN(
            tomb, app.db().query_optional("SELECT at FROM sync_tomb WHERE tbl = 'txn' AND gid = ?1",
                                          {std::string_view(*gid)},
                                          [](const fin_db::Row& r) { return r.text(0); }));
      }
      const auto deleted = sync::parse_hlc_text(tomb);
      if (here || (deleted && deleted->dev != *own)) {
        ++plan.skipped_partners;
        continue;
      }
    }
    TxnPlan txn;
    txn.position = i;
    txn.account = text_or(entry, "account");
    // The place counts only beside the name it was written with: a line that names another
    // account is filed by its name, as a reader that knows no closed entries files it.
    if (const Value* place = entry.find("closedAccount");
        place != nullptr && place->kind() == Value::Kind::unsigned_integer &&
        place->as_unsigned() < plan.closed_accounts.size() &&
        plan.closed_accounts[place->as_unsigned()].name == txn.account) {
      txn.closed_account = static_cast<std::size_t>(place->as_unsigned());
    }
    txn.row.day = day;
    txn.row.cents = *cents;
    txn.row.payee = text_or(entry, "payee");
    txn.row.memo = text_or(entry, "memo");
    txn.row.category = optional_text(entry, "category");
    // A line of the backup deleted here since, that waits in the trash, comes back from there as
    // itself (as restore_transaction puts it back): made again from the backup it would be a
    // second line of the household's line, beside it once the partner's later edit or a restore
    // from the trash brings that back, and without the mark it may have been given since. Not
    // while a line of its account, day, amount and payee is here: the backup's is that one.
    APP_ASSIGN_OR_RETURN(const auto from_trash,
                         trashed.take(app.db(), txn.account, day, *cents, txn.row.payee));
    if (from_trash) {
      plan.from_trash.push_back(*from_trash);
      continue;
    }
    txn.details = read_details(entry, plan.people.ids);
    plan.txns.push_back(std::move(txn));
  }
  return {};
}

std::expected<std::vector<backup::BackupDocument>, std::string> read_documents(
    const Value& document) {
  std::vector<backup::BackupDocument> read;
  const auto* entries = array_of(document, "documents");
  if (entries == nullptr) return read;
  for (const Value& entry : *entries) {
    const std::optional<fin_json::Text> name = text_of(entry.find("name"));
    if (!name || fin_core::text::trim(*name).empty()) {
      return std::unexpected(std::string("A backed-up document has no name."));
    }
    backup::BackupDocument doc;
    doc.name = *name;
    if (const Value* content = entry.find("content"); content != nullptr) {
      const std::optional<fin_json::Text> text = text_of(content);
      auto bytes = text.has_value() ? backup::decode_content(*text) : std::nullopt;
      if (!bytes) {
        return std::unexpected(fmt::format("The backed-up document \"{}\" is damaged.", *name));
      }
      doc.content = std::move(*bytes);
    }
    doc.kind = text_or(entry, "kind", "Document");
    if (const auto year = int64_of(entry.find("year"));
        year && *year >= std::numeric_limits<std::int32_t>::min() &&
        *year <= std::numeric_limits<std::int32_t>::max()) {
      doc.year = static_cast<std::int32_t>(*year);
    }
    doc.added = text_or(entry, "added");
    if (const Value* fields = entry.find("fields"); fields != nullptr && !fields->is_null()) {
      doc.fields =
          fields->is_string() ? fields->as_string() : fin_json::json_value_to_string(*fields);
    }
    doc.body = text_or(entry, "body");
    if (const Value* at = entry.find("receiptFor");
        at != nullptr && at->kind() == Value::Kind::unsigned_integer &&
        at->as_unsigned() <= std::numeric_limits<std::size_t>::max()) {
      doc.receipt_for = static_cast<std::size_t>(at->as_unsigned());
    }
    read.push_back(std::move(doc));
  }
  return read;
}

std::expected<void, std::string> check_header(const Value& document) {
  const std::optional<fin_json::Text> app = text_of(document.find("app"));
  if (!app || *app != kAppName) return std::unexpected(std::string(kNotABackup));
  const auto version = int64_of(document.find("backupVersion"));
  if (!version)
    return std::unexpected(std::string("That file isn't a Vantry backup (no version)."));
  if (*version != kBackupVersion) {
    return std::unexpected(fmt::format(
        "This backup is version {}; this copy of Vantry reads version 1. Update Vantry and try "
        "again.",
        *version));
  }
  return {};
}

std::expected<RestorePlan, std::string> check_backup(const App& app, std::string_view text) {
  auto parsed = fin_json::json_read_value(text);
  if (!parsed) {
    return std::unexpected(std::string("That file isn't a Vantry backup (it isn't valid JSON)."));
  }
  const Value& document = *parsed;
  APP_TRY(check_header(document));
  RestorePlan plan;
  APP_ASSIGN_OR_RETURN(plan.people, backup::restore_sections(app, document));
  APP_ASSIGN_OR_RETURN(plan.accounts, read_accounts(document, "accounts", plan.people.ids));
  APP_ASSIGN_OR_RETURN(plan.closed_accounts,
                       read_accounts(document, "closedAccounts", plan.people.ids));
  APP_TRY(read_transactions(app, document, plan));
  APP_ASSIGN_OR_RETURN(plan.documents, read_documents(document));
  plan.settings = backup::backup_setting_texts(document.find("settings"));
  return plan;
}

// --- Writing ---------------------------------------------------------------------------------

// The account made anew. Its opening amount comes in as one typed by hand does (see
// balance_room.h): one that would take the balance past what a balance holds (the least 64-bit
// amount) is left out, and named in `refused`.
std::expected<void, std::string> make_account(const fin_db::DbConnection& db,
                                              const AccountPlan& plan, std::int64_t& id,
                                              std::vector<std::string>& refused) {
  APP_ASSIGN_OR_RETURN(
      id, ledger::insert_account(db, plan.name, plan.kind, plan.institution, std::nullopt));
  if (plan.opening_cents) {
    ledger::BalanceRoom room(db);
    APP_ASSIGN_OR_RETURN(const bool fits, room.take_opening(id, *plan.opening_cents));
    if (fits) {
      APP_TRY(ledger::set_opening_cents(db, id, *plan.opening_cents));
    } else {
      refused.push_back(fmt::format("the opening amount of {} {}", plan.name,
                                    fin_core::money::format_cents(*plan.opening_cents)));
    }
  }
  if (plan.side) APP_TRY(fin_db::sides::set_account_side(db, id, *plan.side));
  if (plan.owner) APP_TRY(fin_db::owners::set_account_owner(db, id, *plan.owner));
  if (plan.amounts_reversed) APP_TRY(ledger::set_amounts_reversed(db, id, plan.amounts_reversed));
  return {};
}

// Each closed entry's account, in the file's order: the closed accounts of the entry's name are
// taken in id order, the n-th entry of a name finding the n-th of them, so that a name closed
// more than once keeps each account's lines apart; an entry left without one makes its account
// and closes it.
std::expected<std::vector<std::int64_t>, std::string> closed_account_ids(
    const fin_db::DbConnection& db, const std::vector<AccountPlan>& entries,
    std::vector<std::string>& refused) {
  struct Found {
    std::vector<std::int64_t> ids;  // ascending
    std::size_t taken = 0;
  };
  std::unordered_map<std::string, Found> by_name;
  if (!entries.empty()) {
    APP_ASSIGN_OR_RETURN(auto stored, ledger::closed_accounts(db));
    for (auto& account : stored) {
      by_name[std::move(account.account.name)].ids.push_back(account.account.id);
    }
  }
  std::vector<std::int64_t> ids;
  ids.reserve(entries.size());
  for (const AccountPlan& entry : entries) {
    Found& found = by_name[entry.name];
    std::int64_t id = 0;
    if (found.taken < found.ids.size()) {
      id = found.ids[found.taken++];
    } else {
      APP_TRY(make_account(db, entry, id, refused));
      APP_TRY(ledger::close_account(db, id));
    }
    ids.push_back(id);
  }
  return ids;
}

// The closed accounts as the account list would show them were they open, ascending id.
std::expected<std::vector<AccountInfo>, std::string> closed_account_infos(const App& app) {
  APP_ASSIGN_OR_RETURN(auto closed, ledger::closed_accounts(app.db()));
  APP_ASSIGN_OR_RETURN(const auto owners, app.account_owner_index());
  APP_ASSIGN_OR_RETURN(const auto sides, fin_db::sides::account_sides(app.db()));
  std::vector<ledger::AccountBalance> rows;
  std::unordered_map<std::int64_t, fin_core::Cents> openings;
  std::unordered_map<std::int64_t, std::optional<bool>> reversed;
  rows.reserve(closed.size());
  for (ledger::ClosedAccount& account : closed) {
    openings.emplace(account.account.id, account.opening_cents);
    reversed.emplace(account.account.id, account.amounts_reversed);
    rows.push_back(std::move(account.account));
  }
  return account_infos_from_balances(std::move(rows), owners, {}, {}, sides, openings, reversed);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<std::string, std::string> App::backup_json() {
  APP_ASSIGN_OR_RETURN(auto accounts_now, accounts());
  APP_ASSIGN_OR_RETURN(const auto institutions, ledger::institutions(db_));
  backup::TxnEntryMaps maps;
  for (const AccountInfo& account : accounts_now)
    maps.account_names.emplace(account.id, account.name);
  Value accounts_section(backup::backup_account_entries(std::move(accounts_now), institutions));
  // Closed accounts have entries of their own, apart from "accounts", and their lines name them
  // and their place there: a reader that knows no closed entries passes over the list and files
  // those lines by name, which finds the closed account when the books have it.
  APP_ASSIGN_OR_RETURN(auto closed_now, closed_account_infos(*this));
  for (std::size_t i = 0; i < closed_now.size(); ++i) {
    maps.account_names.emplace(closed_now[i].id, closed_now[i].name);
    maps.closed_places.emplace(closed_now[i].id, i);
  }
  Value closed_section(backup::backup_account_entries(std::move(closed_now), institutions,
                                                      backup::AccountsAre::Closed));

  APP_ASSIGN_OR_RETURN(auto rows, ledger::txns_between(db_, backup_first_day(), backup_last_day()));
  sort_export_rows(rows);
  APP_ASSIGN_OR_RETURN(Value documents_section,
                       backup::export_documents(*this, backup::position_by_id(rows)));

  APP_ASSIGN_OR_RETURN(maps.merchants, ledger::merchant_overrides(db_));
  APP_ASSIGN_OR_RETURN(maps.hidden, ledger::hidden_ids(db_));
  APP_ASSIGN_OR_RETURN(auto notes, ledger::notes_and_tags(db_));
  // A line whose note and tags were both cleared has neither.
  std::erase_if(notes, [](const auto& entry) {
    return entry.second.note.empty() && entry.second.tags.empty();
  });
  maps.notes = std::move(notes);
  APP_ASSIGN_OR_RETURN(const auto private_ids, fin_db::visibility::private_txn_ids(db_));
  maps.private_lines.insert(private_ids.begin(), private_ids.end());
  APP_ASSIGN_OR_RETURN(
      const auto partners_lines,
      fin_db::sync_apply::partners_marked_lines(db_, private_field_value("payee")->as_string()));
  for (const auto& line : partners_lines) maps.partners_lines.emplace(line.id, line.gid);
  APP_ASSIGN_OR_RETURN(
      const auto from_partner,
      db_.query_list("SELECT t.id, t.gid FROM txn t JOIN sync_origin o ON o.tbl = 'txn' AND "
                     "o.gid = t.gid",
                     {}, [](const fin_db::Row& r) { return std::pair(r.int64(0), r.text(1)); }));
  for (const auto& [id, gid] : from_partner) {
    if (!maps.partners_lines.contains(id)) maps.partners_origin.emplace(id, gid);
  }
  APP_ASSIGN_OR_RETURN(maps.splits, ledger::splits_with_side(db_));
  APP_ASSIGN_OR_RETURN(maps.sides, fin_db::sides::txn_sides(db_));
  APP_ASSIGN_OR_RETURN(maps.side_sources, fin_db::sides::txn_side_sources(db_));
  APP_ASSIGN_OR_RETURN(maps.owners, fin_db::owners::txn_owners(db_));
  APP_ASSIGN_OR_RETURN(maps.split_owners, fin_db::owners::split_owners(db_));
  Value transactions_section(backup::backup_transaction_entries(std::move(rows), maps));

  Value settings = Value::object();
  for (const std::string_view key : backup::kBackupSettingKeys) {
    APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, key));
    if (stored) settings.set(std::string(key), backup::backup_setting_value(*stored));
  }

  Value document = Value::object();
  document.set("accounts", std::move(accounts_section));
  document.set("app", kAppName);
  document.set("backupVersion", kBackupVersion);
  document.set("closedAccounts", std::move(closed_section));
  document.set("documents", std::move(documents_section));
  document.set("exportedOn", fin_core::format_day(today()));
  document.set("settings", std::move(settings));
  document.set("transactions", std::move(transactions_section));
  return fin_json::json_value_to_string_pretty(document);
}

std::expected<std::string, std::string> App::export_backup(const std::filesystem::path& folder) {
  APP_ASSIGN_OR_RETURN(const std::string text, backup_json());
  // The whole books in clear text: the file is the user's alone.
  return save_export_file(folder, fmt::format("vantry-backup-{}", fin_core::format_day(today())),
                          "json", bytes_of(text));
}

std::expected<RestoreReport, std::string> App::restore_backup(std::string_view text) {
  APP_ASSIGN_OR_RETURN(RestorePlan plan, check_backup(*this, text));
  RestoreReport report;
  report.skipped_closed = plan.skipped_closed;
  report.unmatched_people = backup::unmatched_people_names(plan.people.unmatched);

  // One write transaction for the whole restore; each step that keeps itself whole (the batch
  // import, the refund pass) becomes a savepoint inside it, so a failure anywhere leaves the
  // books exactly as they were.
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));

  APP_ASSIGN_OR_RETURN(const auto open_accounts, accounts());
  std::unordered_map<std::string, std::int64_t> open_by_name;
  for (const AccountInfo& account : open_accounts) open_by_name.emplace(account.name, account.id);
  std::unordered_map<std::string, std::int64_t> resolved;
  std::vector<std::string> refused_openings;
  for (const AccountPlan& account : plan.accounts) {
    if (resolved.contains(account.name)) continue;
    std::int64_t id = 0;
    if (const auto open = open_by_name.find(account.name); open != open_by_name.end()) {
      id = open->second;
    } else {
      APP_TRY(make_account(db_, account, id, refused_openings));
    }
    resolved.emplace(account.name, id);
  }
  APP_ASSIGN_OR_RETURN(const auto closed_ids,
                       closed_account_ids(db_, plan.closed_accounts, refused_openings));

  std::vector<ledger::NewTxn> rows;
  std::vector<backup::TxnDetails> details;
  std::vector<std::size_t> positions;
  rows.reserve(plan.txns.size());
  details.reserve(plan.txns.size());
  positions.reserve(plan.txns.size());
  for (TxnPlan& txn : plan.txns) {
    if (txn.closed_account) {
      txn.row.account_id = closed_ids[*txn.closed_account];
    } else {
      auto account = resolved.find(txn.account);
      if (account == resolved.end()) {
        APP_ASSIGN_OR_RETURN(const std::int64_t id,
                             ledger::account_id_or_create(db_, txn.account, "checking"));
        account = resolved.emplace(txn.account, id).first;
      }
      txn.row.account_id = account->second;
    }
    rows.push_back(std::move(txn.row));
    details.push_back(std::move(txn.details));
    positions.push_back(txn.position);
  }
  report.accounts = resolved.size() + closed_ids.size();

  // Lines the restore makes take ids from here on; a line found that was here before keeps its
  // mark as it is.
  APP_ASSIGN_OR_RETURN(const std::int64_t first_new, fin_db::next_txn_id(db_));
  APP_ASSIGN_OR_RETURN(const auto imported, ledger::import_txns(db_, rows));
  report.added = imported.inserted;
  report.skipped_duplicates = imported.skipped + plan.skipped_partners;
  report.refused = refused_lines_text(rows, imported.refused);
  if (!refused_openings.empty()) {
    std::string text = fmt::format("Not set, as {} would take its account's balance past {}: {}.",
                                   refused_openings.size() == 1 ? "it" : "each",
                                   ledger::balance_limit_text(), fmt::join(refused_openings, "; "));
    report.refused = report.refused ? fmt::format("{} {}", text, *report.refused) : text;
  }
  APP_ASSIGN_OR_RETURN(const auto ids, backup::restore_txn_details(*this, details, rows));
  // A private line comes back private: restored unmarked, its texts would reach the partner.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] && *ids[i] >= first_new && details[i].is_private) {
      APP_TRY(fin_db::visibility::set_txn_private(db_, *ids[i], true));
    }
  }
  // The lines deleted here since come back out of the trash as restore_transaction puts them
  // back; one that can't (no room in its account's balance) stays there.
  for (const std::int64_t entry : plan.from_trash) {
    std::expected<void, fin_db::DbError> back;
    {
      fin_db::history::ActorScope as_restore(db_, "restore");
      back = fin_db::trash::restore(db_, entry);
    }
    if (!back) {
      ++report.skipped_duplicates;
      continue;
    }
    APP_TRY(fin_db::ledger::set_netted(db_, {entry}, false));
    APP_TRY(fin_db::ledger::set_refund(db_, {entry}, false));
    ++report.added;
  }
  APP_TRY(classify_refunds());

  for (const auto& [key, value] : plan.settings) {
    APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, key));
    if (stored) continue;
    APP_TRY(fin_db::settings::set(db_, key, value));
    report.settings_restored.push_back(key);
  }

  APP_ASSIGN_OR_RETURN(
      report.documents_restored,
      backup::restore_documents(*this, plan.documents, backup::restored_positions(positions, ids)));
  APP_TRY(advance_smart_rules_mark());
  APP_TRY(tx.commit());

  // What the App derives from the settings follows the committed books. The rule list is
  // rebuilt, so the stored user rules replace the ones in memory instead of joining them.
  rules_ = fin_ledger::rules::default_rules();
  load_user_rules();
  apply_category_aliases();
  refresh_caches();
  apply_ai_routing();
  return report;
}

}  // namespace fin_app
