/*
 * Ties the members of the filing structs to their JSON keys through json_record overloads, picked
 * by the struct named in the Tag argument. The records nest: a FiledDocument can hold an
 * ImportSummary, and a FolderImportResult holds lists of summaries and failures. The filing log is
 * stored in the FilingEntry form, so its keys are a storage format as well.
 */
#pragma once

// The JSON forms of the import summary, the filed document and the filing log entry. Include
// this only where they are read or written.

#include "fin_app/filing/filing.h"
#include "fin_json/record.h"

namespace fin_app {

// The Tag carries no data and serves to select the overload. Being in the namespace of the struct
// lets argument-dependent lookup find it, and inline allows the header in several source files.
inline auto json_record(fin_json::Tag<ImportSummary>) {
  using namespace fin_json::fields;
  using S = ImportSummary;
  // Keys are spelled out apart from the members, so renaming a member leaves the JSON as it is.
  // Money stays in whole cents, and "refused" alone is marked to be skipped when empty.
  return fin_json::record<S>(
      "ImportSummary", required("account", &S::account), required("parsed", &S::parsed),
      required("added", &S::added), required("skippedDuplicates", &S::skipped_duplicates),
      required("uncategorized", &S::uncategorized), required("totalCents", &S::total_cents),
      optional_held("periodEnd", &S::period_end), optional_held("filedAs", &S::filed_as),
      optional_held("statementBalanceCents", &S::statement_balance_cents),
      optional_held("balanceAfterCents", &S::balance_after_cents),
      optional_held("reconciled", &S::reconciled),
      optional_held("differenceCents", &S::difference_cents),
      optional("refused", &S::refused).skip_if_empty());
}

// The "imported" value takes its form from the ImportSummary record above, so a change there shows
// here too.
inline auto json_record(fin_json::Tag<FiledDocument>) {
  using namespace fin_json::fields;
  using D = FiledDocument;
  return fin_json::record<D>(
      "FiledDocument", required("original", &D::original), required("name", &D::name),
      required("kind", &D::kind), optional_held("filedAs", &D::filed_as),
      optional_held("documentId", &D::document_id), optional_held("imported", &D::imported),
      required("duplicate", &D::duplicate), optional_held("note", &D::note),
      optional_held("pages", &D::pages));
}

inline auto json_record(fin_json::Tag<FilingEntry>) {
  using namespace fin_json::fields;
  using E = FilingEntry;
  // The three required keys are ones that log_filings sets for failed files as well, where name
  // and kind stay empty. Changing a key can make a stored log unreadable, and
  // append_filing_entries then begins a new one.
  return fin_json::record<E>("FilingEntry", required("at", &E::at), required("source", &E::source),
                             required("original", &E::original), defaulted("name", &E::name),
                             defaulted("kind", &E::kind), optional("filedAs", &E::filed_as),
                             optional("account", &E::account), defaulted("added", &E::added),
                             defaulted("already", &E::already),
                             defaulted("duplicate", &E::duplicate), optional("note", &E::note),
                             optional("error", &E::error));
}

// All five columns are optional, as a file may have one amount column or separate debit and credit
// columns.
inline auto json_record(fin_json::Tag<ColumnPick>) {
  using namespace fin_json::fields;
  using P = ColumnPick;
  return fin_json::record<P>("ColumnPick", optional_held("date", &P::date),
                             optional_held("description", &P::description),
                             optional_held("amount", &P::amount),
                             optional_held("debit", &P::debit),
                             optional_held("credit", &P::credit));
}

inline auto json_record(fin_json::Tag<CsvPreview>) {
  using namespace fin_json::fields;
  using P = CsvPreview;
  // The guess is written as a nested ColumnPick, whose numbers index into the headers.
  return fin_json::record<P>("CsvPreview", required("headers", &P::headers),
                             required("rows", &P::rows), required("guess", &P::guess));
}

inline auto json_record(fin_json::Tag<ImportFailure>) {
  using namespace fin_json::fields;
  using F = ImportFailure;
  return fin_json::record<F>("ImportFailure", required("name", &F::name),
                             required("error", &F::error));
}

inline auto json_record(fin_json::Tag<FolderImportResult>) {
  using namespace fin_json::fields;
  using R = FolderImportResult;
  // "imported" and "failed" are arrays of records, while "alreadyImported" is just a count, so
  // files already imported are not named.
  return fin_json::record<R>("FolderImportResult", required("found", &R::found),
                             required("alreadyImported", &R::already_imported),
                             required("imported", &R::imported), required("failed", &R::failed));
}

}  // namespace fin_app
