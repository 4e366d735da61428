/*
 * Pairs vault bills and card statements with the ledger payments that settle them, and applies the
 * user's chosen biller names to stored documents and library files. match_bills reads facts from a
 * document's text, reports an existing link as paid, and otherwise filters the ledger by date,
 * amount and payee, ranks what is left and links a sole certain payment. rename_biller saves the
 * new name under the biller as read from the bill, then rebuilds the file names of that biller's
 * bills. Both work from the biller_names setting, so a name saved by one shows up in the results
 * of the other.
 */
#include "fin_app/filing/bills.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/guarded_save.h"
#include "fin_app/filing/library_files.h"
#include "fin_core/text.h"
#include "fin_db/dupes.h"
#include "fin_db/settings.h"
#include "fin_ingest/library.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
namespace text = fin_core::text;
using fin_db::documents::DocumentInfo;
using fin_db::ledger::Txn;
using fin_ingest::bill::BillFacts;

constexpr std::string_view kBillKind = "Bill";
constexpr std::string_view kCardStatementKind = "Credit card statement";
constexpr std::string_view kBillerNamesKey = "biller_names";
// Applied to the cleaned name and counted in decoded characters, not bytes. The error text in
// rename_biller repeats the number, so the two have to change together.
constexpr std::size_t kMaxBillerName = 60;

// Uses the same parse as App::biller_names, so the guarded save and the reader agree on which
// stored texts count as unreadable.
bool biller_names_readable(std::string_view stored) {
  return fin_json::json_from_text<BillerNames>(stored).has_value();
}

// An absent day stays absent instead of becoming an empty string, which lets the JSON form write
// null for it.
std::optional<std::string> day_text(const std::optional<Day>& day) {
  if (!day) return std::nullopt;
  return fin_core::format_day(*day);
}

std::uint64_t day_distance(Day a, Day b) {
  const std::int64_t d = fin_core::days_between(a, b);
  return d < 0 ? static_cast<std::uint64_t>(-d) : static_cast<std::uint64_t>(d);
}

// The extension of a document name in lower case; "pdf" when it has none.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name ending in a dot counts as having no extension: "march." gives "pdf", while "march.PDF"
  // gives "pdf" through the lower-casing below.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "pdf";
  return text::to_lower(name.substr(dot + 1));
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Moves a bill's library file to its new folder and name. Nothing here fails the rename: a
// missing file, a name that is not one plain file name (names can arrive from the partner's
// device) or a path that would lead outside the library leaves the files alone.
// Gives the file name it was stored under, which differs from new_name when that was taken.
std::optional<std::string> move_library_file(const fs::path& library,
                                             std::string_view document_name,
                                             const fin_ingest::library::LibraryDoc& old_description,
                                             const fin_ingest::library::LibraryDoc& new_description,
                                             std::string_view new_name) {
  // Checked before the name is joined to any path, because a name holding ".." or a separator
  // could otherwise point at a different file than the one in the bill's folder.
  if (!library::is_plain_file_name(document_name)) return std::nullopt;
  const std::string old_folder_text = fin_ingest::library::folder_for(old_description);
  const fs::path old_folder = library / fs::path(old_folder_text);
  const fs::path old_path = old_folder / fs::path(std::string(document_name));
  std::error_code ec;
  if (!fs::is_regular_file(old_path, ec) || !library::lies_inside(library, old_path)) {
    return std::nullopt;
  }
  const auto bytes = read_file(old_path);
  if (!bytes) return std::nullopt;
  const std::string new_folder_text = fin_ingest::library::folder_for(new_description);
  if (!library::lies_inside(library, library / fs::path(new_folder_text))) return std::nullopt;
  // The new copy is written before the old one is removed, so a failed store leaves the old file
  // where it was.
  const auto stored = library::store(library, *bytes, new_folder_text, new_name);
  if (!stored) return std::nullopt;
  // The store may hand back the file itself when it already holds the new name's bytes.
  if (!fs::equivalent(library / fs::path(*stored), old_path, ec)) fs::remove(old_path, ec);
  // Each removal only succeeds on an empty folder.
  fs::remove(old_folder, ec);
  // The inner folder has to go first, as its parent cannot be empty before that. For
  // "Bills/Northwind Power/2025" this takes the year folder and then the biller folder; a folder
  // still in use stays, and the error code is ignored.
  fs::remove(old_folder.parent_path(), ec);
  return fs::path(*stored).filename().string();
}

}  // namespace

namespace bills {

// Both ends count as inside. A statement of 2026-01-05 due 2026-01-25 gives 2026-01-05 to
// 2026-02-04; with only a due day of 2026-03-05 the window is 2026-01-29 to 2026-03-15.
std::optional<DayWindow> match_window(const BillFacts& bill) {
  if (bill.statement_date) {
    const Day last = bill.due_date ? fin_core::add_days(*bill.due_date, 10)
                                   : fin_core::add_days(*bill.statement_date, 45);
    return DayWindow{*bill.statement_date, last};
  }
  if (bill.due_date) {
    return DayWindow{fin_core::add_days(*bill.due_date, -35),
                     fin_core::add_days(*bill.due_date, 10)};
  }
  return std::nullopt;
}

// Peels the name from both ends: extension, first word (taken to be the date), everything from "
// bill", then the service. "2025-04-02 Electric Co Electric bill.pdf" shrinks to "Electric Co
// Electric" and then to "Electric Co".
std::string biller_in_file_name(std::string_view file_name, const BillFacts& bill) {
  std::string_view rest = file_name;
  if (const auto dot = rest.rfind('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  if (const auto space = rest.find(' '); space != std::string_view::npos) {
    rest = rest.substr(space + 1);
  }
  // With no biller in the name, "bill" directly follows the date, so there is no space before it
  // for the search below to find.
  if (rest.starts_with("bill")) return {};
  if (const auto at = rest.find(" bill"); at != std::string_view::npos) rest = rest.substr(0, at);
  if (!bill.service.empty()) {
    // The leading space keeps a biller that itself starts with the service word from being cut at
    // its first letter.
    const std::string service = " " + bill.service;
    if (const auto at = rest.find(service); at != std::string_view::npos) {
      rest = rest.substr(0, at);
    }
  }
  return std::string(text::trim(rest));
}

}  // namespace bills

void bill_documents(std::vector<DocumentInfo>& documents) {
  std::erase_if(documents, [](const DocumentInfo& d) {
    return d.kind != kBillKind && d.kind != kCardStatementKind;
  });
}

// The order decides more than the listing: in match_bills the bill with the lower id gets the
// first claim on a payment.
void order_documents_by_id(std::vector<DocumentInfo>& documents) {
  std::stable_sort(documents.begin(), documents.end(),
                   [](const DocumentInfo& a, const DocumentInfo& b) { return a.id < b.id; });
}

// The result points into rows, so that vector must stay alive and unchanged while the pointers are
// in use.
std::vector<const Txn*> bill_payment_candidates(const std::vector<Txn>& rows,
                                                const std::unordered_set<std::int64_t>& linked,
                                                const bills::DayWindow& window,
                                                std::optional<Cents> amount_due,
                                                bool card_statement, std::string_view biller) {
  std::vector<const Txn*> out;
  for (const Txn& row : rows) {
    // Only negative amounts pass, so an amount due of zero or a credit can never count as an exact
    // match below.
    if (row.cents >= 0 || linked.contains(row.id)) continue;
    if (row.day < window.first || row.day > window.second) continue;
    // Compared as the payment's size, so the amount due of INT64_MIN is never negated.
    const bool exact =
        amount_due && static_cast<__int128>(row.cents) == -static_cast<__int128>(*amount_due);
    const bool to_card_issuer =
        card_statement && !biller.empty() && fin_db::dupes::payees_match(biller, row.payee);
    if (exact || to_card_issuer) out.push_back(&row);
  }
  return out;
}

void order_bill_candidates(std::vector<const Txn*>& candidates, std::string_view biller,
                           std::optional<Day> due_date) {
  const auto to_biller = [&](const Txn* t) {
    return !biller.empty() && fin_db::dupes::payees_match(biller, t->payee);
  };
  // Stability matters because rows that compare equal must keep ledger order. With a due day of
  // 2026-01-25, a payment on 2026-01-24 (1 day off) goes ahead of one on 2026-01-06 (19 days off),
  // provided both or neither went to the biller.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Txn* a, const Txn* b) {
    const bool a_biller = to_biller(a);
    const bool b_biller = to_biller(b);
    if (a_biller != b_biller) return a_biller;
    if (!due_date) return false;
    return day_distance(a->day, *due_date) < day_distance(b->day, *due_date);
  });
}

// The pointers refer to a ledger list local to match_bills, so the reported rows are built here
// before that list goes away.
std::vector<TxnCandidate> bill_candidate_rows(const std::vector<const Txn*>& candidates) {
  std::vector<TxnCandidate> out;
  out.reserve(candidates.size());
  for (const Txn* t : candidates) out.push_back(TxnCandidate::from_row(*t));
  return out;
}

std::string biller_names_to_json(const BillerNames& names) {
  return fin_json::json_to_text(names);
}

// A missing or unreadable setting gives an empty map, so matching carries on with the names as
// read; only a failed database read is an error.
std::expected<std::map<std::string, std::string>, std::string> App::biller_names() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kBillerNamesKey));
  if (!stored) return BillerNames{};
  auto names = fin_json::json_from_text<BillerNames>(*stored);
  if (!names) return BillerNames{};
  return std::move(*names);
}

std::expected<void, std::string> App::link_receipt(std::int64_t document_id, std::int64_t txn_id) {
  // Looking the transaction up first makes an unknown id end the call before any link is written.
  APP_TRY(fin_db::ledger::txn_by_id(db_, txn_id));
  APP_TRY(fin_db::documents::link_receipt(db_, document_id, txn_id));
  return {};
}

std::expected<void, std::string> App::unlink_receipt(std::int64_t document_id) {
  APP_TRY(fin_db::documents::unlink_receipt(db_, document_id));
  return {};
}

std::expected<BillMatches, std::string> App::match_bills() {
  APP_ASSIGN_OR_RETURN(const BillerNames names, biller_names());
  APP_ASSIGN_OR_RETURN(auto documents, fin_db::documents::search(db_, ""));
  bill_documents(documents);
  order_documents_by_id(documents);
  APP_ASSIGN_OR_RETURN(const auto links, fin_db::documents::receipt_links(db_));
  // Two views of the same links: link_of tells which payment a document already has, linked tells
  // which payments are taken by any document, receipts included.
  std::unordered_map<std::int64_t, std::int64_t> link_of;
  std::unordered_set<std::int64_t> linked;
  for (const auto& link : links) {
    link_of[link.document_id] = link.txn_id;
    linked.insert(link.txn_id);
  }
  // The very wide range is there so that by_id can resolve a linked payment that lies far outside
  // the bill's own window.
  APP_ASSIGN_OR_RETURN(const auto lines,
                       fin_db::ledger::txns_between(db_, fin_core::parse_day("1900-01-01").value(),
                                                    fin_core::parse_day("2999-12-31").value()));
  std::unordered_map<std::int64_t, const Txn*> by_id;
  for (const Txn& line : lines) by_id.emplace(line.id, &line);
  const Day day = today();

  BillMatches result;
  for (const DocumentInfo& document : documents) {
    APP_ASSIGN_OR_RETURN(const auto body, fin_db::documents::body(db_, document.id));
    // A document without a body is read as empty text rather than failing the whole run.
    const BillFacts bill = fin_ingest::bill::read_bill(body.value_or(""));
    const bool card_statement = document.kind == kCardStatementKind;
    BillMatch match{.document_id = document.id,
                    .name = document.name,
                    .kind = document.kind,
                    .biller = bill.biller,
                    .service = bill.service,
                    .statement_date = day_text(bill.statement_date),
                    .due_date = day_text(bill.due_date),
                    .amount_due_cents = bill.amount_due_cents,
                    .minimum_due_cents = bill.minimum_due_cents,
                    .last4 = bill.last4,
                    .status = "due",
                    .paid = std::nullopt,
                    .candidates = {}};
    // Looked up by the lower-cased biller as read. From here on match.biller holds the display
    // name, and that is also what payees are compared with.
    if (auto display = names.find(text::to_lower(bill.biller)); display != names.end()) {
      match.biller = display->second;
    }

    // A link whose transaction is not among the loaded lines does not count as paid; the bill then
    // goes through matching like an unlinked one.
    if (auto link = link_of.find(document.id); link != link_of.end()) {
      if (auto line = by_id.find(link->second); line != by_id.end()) {
        match.status = "paid";
        match.paid = TxnCandidate::from_row(*line->second);
        result.bills.push_back(std::move(match));
        continue;
      }
    }

    if (const auto window = bills::match_window(bill)) {
      auto candidates = bill_payment_candidates(lines, linked, *window, bill.amount_due_cents,
                                                card_statement, match.biller);
      order_bill_candidates(candidates, match.biller, bill.due_date);
      // Cutting after the sort keeps the best ones. It cannot reduce several candidates to one, so
      // the test for a sole candidate still sees the ambiguity.
      if (candidates.size() > kMaxBillCandidates) candidates.resize(kMaxBillCandidates);
      // Linking without asking needs a single candidate whose payee is the biller. As card
      // statements are excluded, that candidate also has exactly the amount due.
      const bool sure = candidates.size() == 1 && !card_statement && !match.biller.empty() &&
                        fin_db::dupes::payees_match(match.biller, candidates.front()->payee);
      if (sure) {
        const Txn& payment = *candidates.front();
        APP_TRY(fin_db::documents::link_receipt(db_, document.id, payment.id));
        // Keeps later bills in this run from claiming the same payment. With two $84.10 bills of
        // one biller and a single payment, the lower id is paid and the other finds nothing.
        linked.insert(payment.id);
        match.status = "paid";
        match.paid = TxnCandidate::from_row(payment);
        ++result.auto_linked;
      } else {
        match.candidates = bill_candidate_rows(candidates);
        if (!match.candidates.empty()) match.status = "suggested";
      }
    }
    // A bill due today is still "due", and one with suggestions stays "suggested" even when its
    // due day has passed.
    if (match.status == "due" && bill.due_date && *bill.due_date < day) match.status = "overdue";
    result.bills.push_back(std::move(match));
  }
  return result;
}

std::expected<std::uint64_t, std::string> App::rename_biller(std::int64_t document_id,
                                                             std::string_view name) {
  const std::string cleaned = fin_ingest::bill::clean_biller_name(text::trim(name));
  // Tested after cleaning, so a name that cleaning reduces to nothing is refused like a blank one.
  if (cleaned.empty() || text::decode_utf8(cleaned).size() > kMaxBillerName) {
    return std::unexpected(std::string("Enter the company's name (up to 60 letters)."));
  }
  APP_ASSIGN_OR_RETURN(const auto given_text, fin_db::documents::body(db_, document_id));
  if (!given_text) return std::unexpected(std::string("That document isn't in the vault."));
  // The key is the biller as read from the bill, not the current display name, so renaming a
  // second time replaces the same entry.
  const std::string old_key = text::to_lower(fin_ingest::bill::read_bill(*given_text).biller);

  if (!old_key.empty()) {
    APP_ASSIGN_OR_RETURN(BillerNames names, biller_names());
    names[old_key] = cleaned;
    APP_TRY(save_guarded_setting(db_, kBillerNamesKey, biller_names_to_json(names),
                                 &biller_names_readable));
  }

  APP_ASSIGN_OR_RETURN(const auto documents, fin_db::documents::search(db_, ""));
  // Collected in full before anything moves: a body that fails to load ends the call with document
  // names and files untouched, though the new biller name is already saved by then.
  std::vector<std::pair<DocumentInfo, BillFacts>> renamed;
  for (const DocumentInfo& document : documents) {
    if (document.kind != kBillKind) continue;
    APP_ASSIGN_OR_RETURN(const auto body, fin_db::documents::body(db_, document.id));
    BillFacts bill = fin_ingest::bill::read_bill(body.value_or(""));
    // Without a readable biller there is nothing to group by, so only the given document is
    // renamed, and no name was stored above.
    const bool of_this_biller =
        old_key.empty() ? document.id == document_id : text::to_lower(bill.biller) == old_key;
    if (of_this_biller) renamed.emplace_back(document, std::move(bill));
  }

  std::uint64_t count = 0;
  for (const auto& [document, bill] : renamed) {
    fin_ingest::library::LibraryDoc description{
        .kind = fin_ingest::library::LibraryKind::Bill,
        .tax_form = {},
        .who = cleaned,
        .what = bill.service,
        .source_name = document.name,
        .extension = extension_of(document.name),
        .last4 = bill.last4,
        .tax_year = std::nullopt,
        .date = bill.statement_date ? bill.statement_date : bill.due_date,
    };
    std::string new_name = fin_ingest::library::file_name_for(description);
    if (library_folder()) {
      // Describes where the file lies now. The biller is taken from the current file name, since
      // after an earlier rename the bill's text still gives the old biller while the folder
      // carries the chosen one.
      fin_ingest::library::LibraryDoc old_description = description;
      old_description.who = bills::biller_in_file_name(document.name, bill);
      // When the library already held a file of the new name, the record follows the free name
      // the file was stored under, so the two stay in step.
      if (auto stored = move_library_file(library_folder()->path, document.name, old_description,
                                          description, new_name)) {
        new_name = std::move(*stored);
      }
    }
    APP_TRY(fin_db::documents::rename(db_, document.id, new_name));
    // Counts bills handled, including one that ends up with the name it already had.
    ++count;
  }
  return count;
}

}  // namespace fin_app
