/*
 * Takes one incoming file from raw bytes to its filed state. Bank downloads go straight to the
 * importer; other files are looked up in the vault by content, read, classified and described in a
 * LibraryDoc, which yields the library folder and, for a new document, the file name. The vault
 * copy is made before the library copy, so a failed library copy can be completed by filing the
 * same bytes again. Matching of receipts and bills runs last.
 */
#include "fin_app/filing/filing.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/dates.h"
#include "fin_app/filing/bills.h"
#include "fin_app/filing/folder.h"
#include "fin_app/filing/import.h"
#include "fin_app/filing/library_files.h"
#include "fin_app/filing/receipts.h"
#include "fin_app/filing/vault.h"
#include "fin_core/text.h"
#include "fin_db/documents.h"
#include "fin_ingest/bill.h"
#include "fin_ingest/billers.h"
#include "fin_ingest/docclass.h"
#include "fin_ingest/library.h"
#include "fin_ingest/pdf_text.h"
#include "fin_ingest/receipt.h"

namespace fin_app {
namespace {

namespace text = fin_core::text;
using fin_ingest::docclass::DocKind;
using fin_ingest::library::LibraryDoc;
using fin_ingest::library::LibraryKind;

// Returned as an error, so the filing stops before the importer is called.
constexpr std::string_view kNoAccountInFile =
    "A CSV file doesn't say which account it's from. Add it on the Documents page, where you "
    "pick the account, or set an account for CSV files on a watched folder.";
// Goes into the note of a successful result: the document is still stored and copied.
constexpr std::string_view kNoLinesRead =
    "No transactions could be read from this statement. It's filed; import the bank's download "
    "for its transactions.";

// Compares exactly, so the extension must be lower-case and without its dot: "csv" matches, "CSV"
// and ".csv" don't.
bool is_bank_download(std::string_view extension) {
  return extension == "ofx" || extension == "qfx" || extension == "csv";
}

// The size test comes first, as indexing a span shorter than four bytes is undefined.
bool starts_with_pdf(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == '%' && bytes[1] == 'P' && bytes[2] == 'D' &&
         bytes[3] == 'F';
}

// Splits on '/' alone: "a/b/may.ofx" gives "may.ofx", and a path without a slash comes back whole.
std::string after_last_slash(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The pointers lead into the caller's vector, so they hold only while it lives and isn't changed.
// Case counts, and an empty part matches every account.
std::vector<const AccountInfo*> accounts_named_with(const std::vector<AccountInfo>& accounts,
                                                    std::string_view part) {
  std::vector<const AccountInfo*> out;
  for (const AccountInfo& account : accounts) {
    if (account.name.find(part) != std::string::npos) out.push_back(&account);
  }
  return out;
}

// Lower-cases the account's name but not the institution, so an institution passed with a capital
// letter finds nothing. The pointers lead into the caller's vector here too.
std::vector<const AccountInfo*> accounts_named_like(const std::vector<AccountInfo>& accounts,
                                                    std::string_view institution) {
  std::vector<const AccountInfo*> out;
  for (const AccountInfo& account : accounts) {
    if (text::to_lower(account.name).find(institution) != std::string::npos) {
      out.push_back(&account);
    }
  }
  return out;
}

// Both separators count, so "C:\scans\may.pdf" and "scans/may.pdf" each give "may.pdf". A name
// ending in a separator gives an empty text.
std::string plain_document_name(std::string_view name) {
  const auto separator = name.find_last_of("/\\");
  std::string last(separator == std::string_view::npos ? name : name.substr(separator + 1));
  // NULs go before the trim, so that spaces standing in front of a trailing NUL are trimmed as
  // well.
  std::erase(last, '\0');
  return std::string(text::trim(last));
}

// Looks for an existing account by the last four digits, then by institution, and takes a match
// only if it is the sole one. With two accounts holding "1234" the digits decide nothing and the
// institution is tried. Failing both, a name is built: "Example Bank", "Checking" and "1234" give
// "Example Bank Checking 1234".
std::string App::statement_account_name(std::string_view institution,
                                        const std::optional<std::string>& last4,
                                        std::string_view type_word) const {
  const auto listed = accounts();
  // Gives the reference below something to bind to when the accounts can't be listed; the name is
  // then built from the arguments. Both vectors must outlive the pointers found in them.
  const std::vector<AccountInfo> none;
  const std::vector<AccountInfo>& known = listed ? *listed : none;
  if (last4) {
    if (const auto found = accounts_named_with(known, *last4); found.size() == 1) {
      return found.front()->name;
    }
  }
  if (!institution.empty()) {
    if (const auto found = accounts_named_like(known, text::to_lower(institution));
        found.size() == 1) {
      return found.front()->name;
    }
  }
  std::string name = fmt::format("{} {}", institution.empty() ? "Scanned" : institution, type_word);
  if (last4) name += " " + *last4;
  return name;
}

// Has three outcomes: an error text, an empty optional when only_financial is set and the text
// classifies as a plain Document, or the filed result. Bank downloads are handled before that
// test, so only_financial doesn't affect them.
std::expected<std::optional<FiledDocument>, std::string> App::file_one_document(
    std::string_view given_name, std::span<const std::uint8_t> bytes, bool only_financial) {
  const std::string name = plain_document_name(given_name);
  FiledDocument filed{.original = name, .name = name};
  if (bytes.empty()) return std::unexpected(std::string("That file is empty."));
  // A file of exactly kMaxDocumentBytes still passes.
  if (bytes.size() > kMaxDocumentBytes) {
    return std::unexpected(std::string("That file is over 25 MB."));
  }
  const std::string extension = file_extension_lower(std::filesystem::path(name));

  if (is_bank_download(extension)) {
    filed.kind = "Bank statement";
    // Comes before the account lookup, so a CSV that was imported earlier is reported as a
    // duplicate instead of failing for want of an account.
    if (is_already_imported(bytes)) {
      filed.duplicate = true;
      return filed;
    }
    const auto identity = folder::ofx_account_identity(bytes);
    if (!identity) return std::unexpected(std::string(kNoAccountInFile));
    APP_ASSIGN_OR_RETURN(ImportSummary summary,
                         import_file(name, bytes, identity->name, identity->kind));
    // Copied out before the summary is moved into the result below.
    filed.filed_as = summary.filed_as;
    if (filed.filed_as) filed.name = after_last_slash(*filed.filed_as);
    filed.imported = std::move(summary);
    return filed;
  }

  // The lookup is by content, so a known document arriving under a new name is still recognised.
  APP_ASSIGN_OR_RETURN(const auto existing, fin_db::documents::find_by_content(db_, bytes));
  // A document in the vault is a duplicate, unless its copy in the library failed when it was
  // filed: then the copy is made now, under its vault name, with nothing stored or imported again.
  std::optional<std::string> vault_name;
  if (existing) {
    filed.document_id = *existing;
    // Without a library folder there is no copy that could be missing, so being in the vault is
    // enough to make it a duplicate.
    if (!library_folder_ || library::holds_copy(library_folder_->path, bytes)) {
      filed.duplicate = true;
      return filed;
    }
    APP_ASSIGN_OR_RETURN(const auto stored, fin_db::documents::name_and_content(db_, *existing));
    // An empty name means the vault gave no record for the id; a new name is then derived further
    // down.
    vault_name = stored ? stored->name : std::string();
  }
  // True from here on means in the vault but not in the library; it keeps the import and the vault
  // store from running twice.
  const bool refiling = existing.has_value();
  APP_ASSIGN_OR_RETURN(const DocumentReading reading, read_document_fields(bytes));
  filed.kind = reading.kind;
  const DocKind kind = fin_ingest::docclass::classify(reading.text);
  // Must stay ahead of the import and the store below, so that a document turned away here has
  // been through neither.
  if (only_financial && kind == DocKind::Document) return std::nullopt;
  const fin_ingest::bill::BillFacts bill = fin_ingest::bill::read_bill(reading.text);
  APP_ASSIGN_OR_RETURN(const auto names, biller_names());
  // The lookup uses the lower-cased biller, so differences in case don't matter; without an entry
  // the name read from the text stands.
  const auto named = names.find(text::to_lower(bill.biller));
  const std::string biller = named != names.end() ? named->second : bill.biller;

  // These defaults remain for a document that none of the branches below claims: it is filed as
  // Other, with no date. A name without an extension is taken as "pdf".
  LibraryDoc doc{.kind = LibraryKind::Other,
                 .tax_form = {},
                 .who = {},
                 .what = {},
                 .source_name = name,
                 .extension = extension.empty() ? std::string("pdf") : extension,
                 .last4 = std::nullopt,
                 .tax_year = reading.year,
                 .date = std::nullopt};
  if (const auto account = statement_account_for_kind(kind, reading.text)) {
    const std::string account_name = statement_account_name(biller, bill.last4, account->name);
    // A PDF with a text layer is read by the statement import itself; a scan by its recognised
    // text.
    const bool as_file = starts_with_pdf(bytes) && fin_ingest::pdf::pdf_text(bytes);
    std::optional<std::string> period_end;
    if (refiling) {
      // Its lines went into the books when it was first filed: they are read again only for
      // the day it is filed under.
      period_end =
          statement_period_end(bytes, reading.text, as_file, static_cast<int>(today().year()));
    } else {
      const auto summary = as_file
                               ? import_statement(bytes, account_name, account->kind)
                               : import_statement_text(reading.text, account_name, account->kind);
      // A failed import or one without lines is not returned as an error: the document is still
      // filed, and its bytes are not remembered as imported.
      if (summary && summary->parsed > 0) {
        period_end = summary->period_end;
        filed.imported = *summary;
        APP_TRY(remember_imported_file(bytes));
      }
    }
    if (period_end) {
      doc.date = parse_optional_day(bill.statement_date, period_end);
    } else {
      // With no period end from the lines, the statement date found in the text is used, which may
      // be absent too.
      doc.date = bill.statement_date;
      filed.note = std::string(kNoLinesRead);
    }
    doc.kind = LibraryKind::Statement;
    doc.who = account_name;
    doc.last4 = bill.last4;
  } else if (kind == DocKind::Paystub) {
    doc.kind = LibraryKind::Paystub;
    doc.who = bill.biller;
    doc.date = first_date_in_text(reading.text);
  } else if (kind == DocKind::Receipt) {
    const fin_ingest::ReceiptInfo receipt = fin_ingest::receipt_total(reading.text);
    doc.kind = LibraryKind::Receipt;
    doc.who = fin_ingest::bill::clean_biller_name(receipt.merchant);
    doc.date = receipt.day;
  } else if (kind == DocKind::Bill) {
    doc.kind = LibraryKind::Bill;
    doc.who = biller;
    doc.what = bill.service;
    doc.last4 = bill.last4;
    // The due date stands in only when the bill shows no statement date.
    doc.date = bill.statement_date ? bill.statement_date : bill.due_date;
  } else if (fin_ingest::docclass::is_tax_form(kind)) {
    doc.kind = LibraryKind::Tax;
    doc.tax_form = std::string(fin_ingest::docclass::label(kind));
    // May be null when no known biller is found in the text; the form is then filed without an
    // issuer.
    const fin_ingest::billers::Biller* issuer = fin_ingest::billers::find_biller(reading.text);
    doc.who = issuer != nullptr ? std::string(issuer->name) : std::string();
    doc.date = first_date_in_text(reading.text);
  }

  // A refiled document keeps its vault name, so that the library copy and the vault agree.
  const std::string file_name =
      vault_name && !vault_name->empty() ? *vault_name : fin_ingest::library::file_name_for(doc);
  if (!refiling) {
    APP_ASSIGN_OR_RETURN(const DocSummary stored,
                         store_document(file_name, reading.kind, bytes, reading));
    filed.document_id = stored.id;
  }
  filed.name = file_name;

  // The folder comes from doc even on a refiling, which is why the fields above are worked out
  // again although the name is already settled.
  if (library_folder_) {
    auto copied = library::store(library_folder_->path, bytes, fin_ingest::library::folder_for(doc),
                                 file_name);
    if (!copied) {
      return std::unexpected(fmt::format(
          "It's in the vault, but filing it in the Vantry folder failed: {}", copied.error()));
    }
    filed.filed_as = std::move(*copied);
  }

  // Runs after the store, so the new document is already in the vault, and runs on a refiling too.
  // An error here is returned although the document has been filed.
  if (kind == DocKind::Receipt) {
    APP_TRY(match_receipts());
  } else if (kind == DocKind::CardStatement || kind == DocKind::Bill) {
    APP_TRY(match_bills());
  }
  return filed;
}

}  // namespace fin_app
