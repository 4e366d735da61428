/*
 * Pairs stored receipts with ledger payments and feeds new receipts in from a watched folder.
 * Matching first looks for a payment of the exact total near the receipt's day, then for one that
 * fits the total plus a tip; a clear single match is linked, and the rest are offered as
 * suggestions. A folder scan adds unseen files to the vault and then runs the matching over all
 * receipts. The folder and the hashes of files already added are kept as settings, so they carry
 * over from one scan to the next.
 */
#include "fin_app/filing/receipts.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/filing/bills.h"
#include "fin_app/collect_steps.h"
#include "fin_app/filing/imported_files.h"
#include "fin_app/filing/inbox.h"
#include "fin_app/filing/vault.h"
#include "fin_app/filing/watch.h"
#include "fin_app/filing/watch_json.h"
#include "fin_core/text.h"
#include "fin_db/dupes.h"
#include "fin_db/settings.h"
#include "fin_ingest/receipt.h"

namespace fin_app {
namespace {

using fin_db::documents::DocumentInfo;
using fin_db::ledger::Txn;
using fin_ingest::ReceiptInfo;

constexpr std::string_view kReceiptKind = "Receipt";

// Worked out in 128 bits, so no amount of the ledger overflows when negated.
__int128 spending_of(const Txn& row) {
  // Money going out is negative in the ledger: a row of -4,250 cents is a spending of 4,250, and a
  // refund gives a negative spending that no positive total can match.
  return -static_cast<__int128>(row.cents);
}

std::int64_t day_distance(Day a, Day b) {
  const std::int64_t d = fin_core::days_between(a, b);
  return d < 0 ? -d : d;
}

// A receipt without a day accepts each row. Otherwise the window reaches equally far before and
// after the day, both ends included.
bool near_day(const Txn& row, std::optional<Day> day) {
  return !day || day_distance(row.day, *day) <= kReceiptDayWindow;
}

// More than the total, but at most 35% more: a total of 4,000 cents fits payments from 4,001 to
// 5,400. The exact total is left out here because it is looked for separately.
bool tip_payment(const Txn& row, Cents total) {
  const __int128 spending = spending_of(row);
  return spending > total && 100 * spending <= 135 * static_cast<__int128>(total);
}

// The document is borrowed from the caller's list, which must stay in place as long as the receipt
// is used.
struct Receipt {
  const DocumentInfo* document;
  ReceiptInfo info;
};

// Another receipt of the same total, day and merchant already holds a payment that would fit
// this one, so this one is most likely a second copy of it.
bool copy_of_linked_receipt(const Receipt& receipt,
                            const std::unordered_map<std::int64_t, const Receipt*>& receipts,
                            const std::unordered_map<std::int64_t, std::int64_t>& links,
                            const std::unordered_map<std::int64_t, const Txn*>& by_id) {
  const ReceiptInfo& info = receipt.info;
  // These are the links as they stand now, including those made earlier in the same run, so the
  // second of two new copies is recognised too.
  for (const auto& [document_id, txn_id] : links) {
    if (document_id == receipt.document->id) continue;
    const auto other = receipts.find(document_id);
    if (other == receipts.end()) continue;
    const ReceiptInfo& theirs = other->second->info;
    // Two receipts that both lack a day count as equal here. The total must be present, which the
    // caller checks before this function is called.
    if (theirs.total_cents != info.total_cents || theirs.day != info.day) continue;
    if (!fin_db::dupes::payees_match(theirs.merchant, info.merchant)) continue;
    const auto line = by_id.find(txn_id);
    // The linked line has left the ledger, so it can't show that the other receipt was paid.
    if (line == by_id.end()) continue;
    const Txn& paid = *line->second;
    // The exact amount is enough by itself. With a tip the amount is vague, so the payee has to
    // match the merchant as well.
    const bool fits = spending_of(paid) == *info.total_cents ||
                      (tip_payment(paid, *info.total_cents) &&
                       fin_db::dupes::payees_match(info.merchant, paid.payee));
    if (fits && near_day(paid, info.day)) return true;
  }
  return false;
}

}  // namespace

void receipt_documents(std::vector<DocumentInfo>& documents) {
  std::erase_if(documents, [](const DocumentInfo& d) { return d.kind != kReceiptKind; });
}

// Links are made one by one and each takes its payment away from later receipts, so a fixed order
// keeps the outcome independent of the order the search returned.
void order_receipt_documents(std::vector<DocumentInfo>& documents) {
  order_documents_by_id(documents);
}

// Payments of exactly this total that no receipt holds yet. The result points into the given rows,
// so they must outlive it and not be moved.
std::vector<const Txn*> receipt_payment_candidates(const std::vector<Txn>& rows, Cents total,
                                                   std::optional<Day> day,
                                                   const std::unordered_set<std::int64_t>& taken) {
  std::vector<const Txn*> out;
  for (const Txn& row : rows) {
    if (taken.contains(row.id) || spending_of(row) != total || !near_day(row, day)) continue;
    out.push_back(&row);
  }
  return out;
}

// The wider search for a payment with a tip. It needs a definite day and a matching payee, since
// the amount alone would let in too many rows.
std::vector<const Txn*> receipt_payee_candidates(const std::vector<Txn>& rows,
                                                 const std::unordered_set<std::int64_t>& taken,
                                                 Cents total, std::string_view merchant, Day day) {
  std::vector<const Txn*> out;
  for (const Txn& row : rows) {
    if (taken.contains(row.id) || !tip_payment(row, total) || !near_day(row, day)) continue;
    if (!fin_db::dupes::payees_match(merchant, row.payee)) continue;
    out.push_back(&row);
  }
  return out;
}

// Nearest day first. The sort is stable, so payments equally far away keep their ledger order;
// without a day the list stays as it is.
void order_receipt_candidates(std::vector<const Txn*>& candidates, std::optional<Day> day) {
  if (!day) return;
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Txn* a, const Txn* b) {
    return day_distance(a->day, *day) < day_distance(b->day, *day);
  });
}

std::vector<TxnCandidate> receipt_candidate_rows(const std::vector<const Txn*>& candidates) {
  return bill_candidate_rows(candidates);
}

std::expected<ReceiptMatches, std::string> App::match_receipts() {
  APP_ASSIGN_OR_RETURN(auto documents, fin_db::documents::search(db_, ""));
  receipt_documents(documents);
  order_receipt_documents(documents);
  std::vector<Receipt> receipts;
  receipts.reserve(documents.size());
  for (const DocumentInfo& document : documents) {
    // A document without a stored body is read as empty text and still gets an entry in the
    // result.
    APP_ASSIGN_OR_RETURN(const auto body, fin_db::documents::body(db_, document.id));
    receipts.push_back({&document, fin_ingest::receipt_total(body.value_or(""))});
  }
  std::unordered_map<std::int64_t, const Receipt*> receipt_by_id;
  // The map points into the receipts, so the vector must not grow from here on.
  for (const Receipt& receipt : receipts) receipt_by_id.emplace(receipt.document->id, &receipt);

  APP_ASSIGN_OR_RETURN(const auto stored_links, fin_db::documents::receipt_links(db_));
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(stored_links.size());
  for (const auto& link : stored_links) pairs.emplace_back(link.document_id, link.txn_id);
  std::unordered_map<std::int64_t, std::int64_t> links = pair_map_from_list(std::move(pairs));

  // A range wide enough to stand for the whole ledger, because a stored link may lead to a line of
  // any age.
  APP_ASSIGN_OR_RETURN(const auto lines,
                       fin_db::ledger::txns_between(db_, fin_core::parse_day("1900-01-01").value(),
                                                    fin_core::parse_day("2999-12-31").value()));
  const auto by_id = index_by_id(lines);
  // The lines of every link, this run's own links added as they are made.
  const std::vector<std::int64_t> taken_ids = linked_txn_ids(links);
  std::unordered_set<std::int64_t> taken(taken_ids.begin(), taken_ids.end());

  ReceiptMatches result;
  for (const Receipt& receipt : receipts) {
    const ReceiptInfo& info = receipt.info;
    ReceiptMatch match{
        .document_id = receipt.document->id,
        .name = receipt.document->name,
        .merchant = info.merchant,
        .total_cents = info.total_cents,
        .day = info.day ? std::optional(fin_core::format_day(*info.day)) : std::nullopt,
        .status = "unmatched",
        .linked = std::nullopt,
        .candidates = {}};

    // A link to a line that no longer exists counts as none.
    if (const auto link = links.find(match.document_id); link != links.end()) {
      // If the line is gone, control falls through and the receipt is matched afresh like one
      // without a link.
      if (const auto line = by_id.find(link->second); line != by_id.end()) {
        match.status = "linked";
        match.linked = TxnCandidate::from_row(*line->second);
        result.items.push_back(std::move(match));
        continue;
      }
    }
    // Without a total there is nothing to compare, so the receipt stays "unmatched" with no
    // suggestions.
    if (!info.total_cents) {
      result.items.push_back(std::move(match));
      continue;
    }
    const Cents total = *info.total_cents;

    auto candidates = receipt_payment_candidates(lines, total, info.day, taken);
    // Noted before the fallback fills the list, because a payment found through the tip rule may
    // be suggested but not linked automatically.
    const bool exact = !candidates.empty();
    if (!exact && info.day) {
      candidates = receipt_payee_candidates(lines, taken, total, info.merchant, *info.day);
    }
    // Sorted before the cut, so that the payments nearest to the receipt's day are the ones that
    // remain.
    order_receipt_candidates(candidates, info.day);
    if (candidates.size() > kMaxReceiptCandidates) candidates.resize(kMaxReceiptCandidates);

    const bool copy = copy_of_linked_receipt(receipt, receipt_by_id, links, by_id);
    // A likely copy with no free payment is reported as a duplicate. If a free payment remains, it
    // is still suggested, since the user may really have bought the same thing twice.
    if (copy && candidates.empty()) {
      match.status = "duplicate";
      result.items.push_back(std::move(match));
      continue;
    }

    // Linking without asking takes one exact candidate, a dated receipt that is no likely copy,
    // and either the same day or a matching payee. Two payments of 4,250 cents in the window, for
    // example, are only suggested.
    const bool sure = candidates.size() == 1 && exact && !copy && info.day &&
                      (candidates.front()->day == *info.day ||
                       fin_db::dupes::payees_match(info.merchant, candidates.front()->payee));
    if (sure) {
      const Txn& payment = *candidates.front();
      APP_TRY(fin_db::documents::link_receipt(db_, match.document_id, payment.id));
      // Keeps the in-memory view in step with the database, so later receipts in this loop can't
      // take the same payment and can be recognised as copies. Assigning also replaces an old link
      // whose line is gone.
      links.insert_or_assign(match.document_id, payment.id);
      taken.insert(payment.id);
      match.status = "linked";
      match.linked = TxnCandidate::from_row(payment);
      ++result.auto_linked;
    } else {
      match.candidates = receipt_candidate_rows(candidates);
      if (!match.candidates.empty()) match.status = "suggested";
    }
    result.items.push_back(std::move(match));
  }
  return result;
}

// --- The receipt folder -------------------------------------------------------------------

namespace {

// The first key holds the folder and its last results, with an empty text for no folder. The
// second holds the content hashes of files already added.
constexpr std::string_view kReceiptFolderKey = "receipt_folder";
constexpr std::string_view kReceiptSeenKey = "receipt_folder_seen";

}  // namespace

std::expected<std::optional<ReceiptFolder>, std::string> App::receipt_folder() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kReceiptFolderKey));
  if (!stored || stored->empty()) return std::nullopt;
  auto folder = fin_json::json_from_text<ReceiptFolder>(*stored);
  // A stored text that can't be parsed counts as no folder, so a damaged setting doesn't block the
  // caller with an error.
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::expected<void, std::string> App::save_receipt_folder(const ReceiptFolder& folder) {
  APP_TRY(fin_db::settings::set(db_, kReceiptFolderKey, fin_json::json_to_text(folder)));
  return {};
}

// Clears only the folder. The list of seen files stays, so watching the same folder again doesn't
// add its old receipts a second time.
std::expected<void, std::string> App::stop_watching_receipts() {
  APP_TRY(fin_db::settings::set(db_, kReceiptFolderKey, ""));
  return {};
}

std::expected<ReceiptScanResult, std::string> App::watch_receipts(std::string_view path) {
  const std::string trimmed(fin_core::text::trim(path));
  std::error_code ec;
  // The overload with an error code reports an unreadable path as false instead of throwing.
  if (trimmed.empty() || !std::filesystem::is_directory(trimmed, ec)) {
    return std::unexpected(std::string("That folder doesn't exist."));
  }
  APP_ASSIGN_OR_RETURN(const auto watched, watched_folders());
  // As written, not resolved: only the statements folder the user named first is refused.
  if (!watched.empty() && watch::same_components(watched.front().path, trimmed)) {
    return std::unexpected(
        std::string("That's your statements folder. Use a separate folder for receipts."));
  }
  // Saved before the scan because the scan takes its folder from the settings. The counts of an
  // earlier folder start again from their defaults.
  APP_TRY(save_receipt_folder(ReceiptFolder{.path = trimmed}));
  APP_ASSIGN_OR_RETURN(auto scanned, scan_receipt_folder());
  if (!scanned) return std::unexpected(std::string("The folder couldn't be read."));
  return std::move(*scanned);
}

// No value means that no folder is set or that it couldn't be listed. Files that can't be taken in
// are named in the result and don't stop the pass.
std::expected<std::optional<ReceiptScanResult>, std::string> App::scan_receipt_folder() {
  APP_ASSIGN_OR_RETURN(auto folder, receipt_folder());
  if (!folder) return std::nullopt;
  const auto files = watch::receipt_files(folder->path);
  if (!files) return std::nullopt;

  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kReceiptSeenKey));
  std::vector<std::string> seen;
  // A list that can't be parsed is treated as empty, so the files in the folder count as new
  // again.
  if (stored && !stored->empty()) {
    if (auto list = fin_json::json_from_text<std::vector<std::string>>(*stored)) {
      seen = std::move(*list);
    }
  }
  std::unordered_set<std::string> seen_set(seen.begin(), seen.end());

  ReceiptScanResult result;
  for (const std::filesystem::path& path : *files) {
    const std::string file_name = path.filename().string();
    // A name that isn't valid UTF-8 is replaced, since it goes into the vault and into the texts
    // shown for skipped files.
    const std::string name = fin_core::text::is_valid_utf8(file_name) ? file_name : "receipt";
    struct stat st {};
    // A file that vanished since the listing, or one that is still empty, is passed over without a
    // message. It isn't marked as seen, so a later pass looks at it again.
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) continue;
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes) {
      result.skipped.push_back(name + " (over 25 MB)");
      continue;
    }
    const auto read = read_whole_file(path);
    if (!read) {
      result.skipped.push_back(name);
      continue;
    }
    const std::vector<std::uint8_t>& bytes = *read;
    // Files are recognised by content, not by name: a renamed receipt isn't added again, and two
    // equal files in one pass are added once.
    const std::string hash = file_hash(bytes);
    if (seen_set.contains(hash)) continue;
    // This comes after the seen check, so "more" is set only when a file not yet seen is really
    // waiting for the next pass.
    if (result.added == kFolderFilesPerPass) {
      result.more = true;
      break;
    }
    if (!add_to_vault(name, bytes, kReceiptKind)) {
      result.skipped.push_back(name);  // tried again next pass
      continue;
    }
    ++result.added;
    // Marked only after the vault took the file. The set answers lookups, while the list keeps the
    // order in which files were added.
    seen_set.insert(hash);
    seen.push_back(hash);
  }

  // The list grows only by what this pass added; a pass that added nothing leaves it unwritten.
  if (result.added > 0) {
    // New hashes are at the end, so the oldest go first. With room for 3, a list of 5 would lose
    // its first 2.
    if (seen.size() > kFolderListKept) {
      seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(kFolderListKept));
    }
    APP_TRY(fin_db::settings::set(db_, kReceiptSeenKey, fin_json::json_to_text(seen)));
    APP_ASSIGN_OR_RETURN(const ReceiptMatches matches, match_receipts());
    // Matching covers every stored receipt, so this count can include older ones that found their
    // payment only now.
    result.matched = matches.auto_linked;
  }
  // Recorded for a pass that added nothing too, so the last scan shows today's date and the two
  // counts fall back to zero.
  folder->last_scan = format_day(today());
  folder->last_added = result.added;
  folder->last_matched = result.matched;
  APP_TRY(save_receipt_folder(*folder));
  return result;
}

}  // namespace fin_app
