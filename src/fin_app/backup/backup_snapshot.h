#pragma once

// The sections of the readable JSON snapshot of the books that the snapshot writer and reader
// assemble: the documents with their bytes and receipt links, the people matched between the
// backed-up and the current household, the transaction details the import does not carry, and
// the documents restored without duplicates. Also the list steps that build and read the
// entries of accounts, lines, splits, settings and people.
//
// No section begins or commits a transaction of its own: the restore runs them all inside one,
// so that a failure part way leaves the books as they were. Every message is the text of the
// first error met.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fin_app/record_steps.h"
#include "fin_db/documents.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_db/sides.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
struct AccountInfo;
struct PersonRow;
}  // namespace fin_app

namespace fin_app::backup {

using PersonPair = BackupPerson;

// Backed-up person id to the current person id, and the backed-up people who matched nobody,
// in backed-up order.
struct PersonMap {
  std::unordered_map<std::string, std::string> ids;
  std::vector<PersonPair> unmatched;

  bool operator==(const PersonMap&) const = default;
};

// What a backed-up line carries besides its row.
struct TxnDetails {
  std::optional<std::string> merchant;
  bool hidden = false;
  std::optional<std::string> note;
  std::optional<std::string> tags;
  std::vector<fin_db::ledger::SplitPart> splits;
  std::vector<std::optional<fin_db::Owner>> split_owners;  // in split order
  std::optional<fin_db::Owner> owner;
  std::optional<fin_db::Side> side;
  std::optional<fin_db::SideSource> side_by;  // none: set by hand
  bool is_private = false;                    // kept from the partner (a line made by a restore)
};

// A backed-up document as read from the snapshot.
struct BackupDocument {
  std::string name;
  std::string kind;
  std::optional<std::int32_t> year;
  std::string added;
  std::string fields = "[]";
  std::string body;
  std::vector<std::uint8_t> content;
  std::optional<std::size_t> receipt_for;  // position in the snapshot's "transactions"
};

// --- Document content ----------------------------------------------------------------------

// Standard base64 with "=" padding.
[[nodiscard]] std::string encode_content(std::span<const std::uint8_t> bytes);
// The bytes of standard padded base64; none when any of the text is not such base64, trailing
// characters included, so that a damaged file is never restored in part.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_content(std::string_view text);

// --- Sections ------------------------------------------------------------------------------

// The documents section: one object per document by ascending id; "receiptFor" is the linked
// line's position in `positions`, else null. A document the store has no bytes for is left out.
[[nodiscard]] std::expected<fin_json::Value, std::string> export_documents(
    App& app, const std::unordered_map<std::int64_t, std::size_t>& positions);

// Matches the snapshot's people to the current household's: same id, then same trimmed name
// (ASCII case ignored), then same position when both lists are equally long. Without a saved
// household every backed-up person keeps its own id.
[[nodiscard]] std::expected<PersonMap, std::string> restore_sections(
    const App& app, const fin_json::Value& snapshot);

// Finds each imported row's line by its duplicate key and gives it the details it lacks; each
// detail is written only where the line has none of its own. One id per entry (as many as both
// lists have), none where no line holds the row.
[[nodiscard]] std::expected<std::vector<std::optional<std::int64_t>>, std::string>
restore_txn_details(App& app, const std::vector<TxnDetails>& details,
                    const std::vector<fin_db::ledger::NewTxn>& rows);

// Inserts each document unless one with the same name and bytes exists, and links its receipt
// when the document had no link at the start. Gives how many documents were inserted.
[[nodiscard]] std::expected<std::size_t, std::string> restore_documents(
    App& app, const std::vector<BackupDocument>& documents,
    const std::unordered_map<std::size_t, std::int64_t>& restored);

// --- List steps: writing ---------------------------------------------------------------------

// The 30 settings a snapshot carries, in this order.
inline constexpr std::array<std::string_view, 30> kBackupSettingKeys{
    "spending.needs",   "budget.kinds",    "refine.kept",        "smart_rules",
    "household",        "prior_year_tax",  "estimated_payments", "schedule_c_map",
    "budgets.business", "budgets.owners",  "business_enabled",   "side_rules",
    "split_rules",      "budgets",         "user_rules",         "goals",
    "debt_terms",       "withholding",     "scenarios",          "investments.holdings",
    "watch_lists",      "closed_months",   "progress.baseline",  "progress.journal",
    "plan_vs_actual",   "cancel_marks",    "biller_names",       "dashboard.layout",
    "past_balances",    "estate_documents"};

// One entry per account, same order; the account id is not written. Closed accounts' entries
// say so with "closed": true.
enum class AccountsAre : std::uint8_t { Open, Closed };
[[nodiscard]] std::vector<fin_json::Value> backup_account_entries(
    std::vector<AccountInfo> accounts,
    const std::unordered_map<std::int64_t, std::string>& institutions,
    AccountsAre are = AccountsAre::Open);

// The per-line maps the transaction entries are built from, each keyed by line id, but the
// accounts' names and closed places, keyed by account id.
struct TxnEntryMaps {
  std::unordered_map<std::int64_t, std::string> account_names;  // open and closed accounts
  // A closed account's place among the closed entries: its lines name that place as well as the
  // account, since a closed account's name may have been taken again.
  std::unordered_map<std::int64_t, std::size_t> closed_places;
  std::unordered_map<std::int64_t, std::string> merchants;
  std::unordered_set<std::int64_t> hidden;
  std::unordered_map<std::int64_t, fin_db::ledger::NoteTags> notes;
  std::unordered_map<std::int64_t, fin_db::Side> sides;
  std::unordered_map<std::int64_t, fin_db::SideSource> side_sources;
  std::unordered_map<std::int64_t, fin_db::Owner> owners;
  std::unordered_map<std::int64_t, std::vector<fin_db::ledger::SplitPart>> splits;
  std::unordered_map<std::int64_t, std::vector<std::optional<fin_db::Owner>>> split_owners;
  std::unordered_set<std::int64_t> private_lines;
  // The partner's private lines as this computer holds them (their placeholders), by line id:
  // their household ids. Such a line is the partner's, never one of this computer's own.
  std::unordered_map<std::int64_t, std::string> partners_lines;
  // The other lines that came from the partner, by line id: their household ids. A restore
  // finds by it the household's line still here, whatever the line shows now (the partner may
  // have marked it private since).
  std::unordered_map<std::int64_t, std::string> partners_origin;
};

// One entry per ledger row, same order; each optional member only where its map has the row.
[[nodiscard]] std::vector<fin_json::Value> backup_transaction_entries(
    std::vector<fin_db::ledger::Txn> rows, const TxnEntryMaps& maps);

// One entry per part; the owner of part k is the k-th of the owner list when it has one.
[[nodiscard]] std::vector<fin_json::Value> backup_split_entries(
    const std::vector<fin_db::ledger::SplitPart>& parts,
    const std::vector<std::optional<fin_db::Owner>>* owners);

// Line id to its index in the ordered rows, from 0.
[[nodiscard]] std::unordered_map<std::int64_t, std::size_t> position_by_id(
    const std::vector<fin_db::ledger::Txn>& rows);

// A stored setting's value in the snapshot: the text parsed as JSON, else the text itself.
[[nodiscard]] fin_json::Value backup_setting_value(std::string_view stored);

// --- List steps: restoring -------------------------------------------------------------------

// (key, text) for each backup setting key the "settings" object holds, in key-list order: a
// JSON text gives its text, any other value its compact JSON writing.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> backup_setting_texts(
    const fin_json::Value* settings);

// The elements of a "splits" list whose "category" is a text and whose "cents" is an integer
// that fits 64 signed bits; anything but a list gives none.
[[nodiscard]] std::vector<const fin_json::Value*> backup_split_objects(
    const fin_json::Value* splits);
[[nodiscard]] std::vector<fin_db::ledger::SplitPart> backup_split_parts(
    const std::vector<const fin_json::Value*>& objects);
// Joint, a person of `people` (backed-up id to current id) or none, per object.
[[nodiscard]] std::vector<std::optional<fin_db::Owner>> backup_split_owners(
    const std::vector<const fin_json::Value*>& objects,
    const std::unordered_map<std::string, std::string>& people);

// Position in the snapshot's "transactions" to the id now holding it, for the inserted rows.
[[nodiscard]] std::unordered_map<std::size_t, std::int64_t> restored_positions(
    const std::vector<std::size_t>& plan_positions,
    const std::vector<std::optional<std::int64_t>>& results);

// Adds the document of every receipt link to the set.
[[nodiscard]] std::unordered_set<std::int64_t> linked_document_ids(
    std::vector<fin_db::documents::ReceiptLink> links, std::unordered_set<std::int64_t> set);

// The people of the snapshot's household ("settings", "household", "people"), those without a
// usable id left out; missing parts give none.
[[nodiscard]] std::vector<PersonPair> backup_people_entries(const fin_json::Value& snapshot);
[[nodiscard]] std::vector<PersonPair> household_people_pairs(std::vector<PersonRow> people);
[[nodiscard]] std::vector<std::string> unmatched_people_names(
    const std::vector<PersonPair>& unmatched);

}  // namespace fin_app::backup
