/*
 * Runs the SQL behind the document vault: storing, reading, searching, refiling and deleting rows
 * of document, and tying them to ledger lines through receipt_link. Each function works on the
 * connection the caller passes in, and nothing is remembered here between calls. Database errors
 * come back through std::expected, while a row that does not exist shows as an empty optional or
 * as false. Functions that return a DocumentInfo share one column list and one row reader, which
 * must change together.
 */
#include "fin_db/documents.h"

#include <fmt/format.h>

#include <algorithm>

#include "fin_core/text.h"
#include "fin_db/connection.h"

namespace fin_db::documents {
namespace {

// Every summary read selects exactly these columns, so the text and bytes of large documents
// are never loaded for a list.
constexpr std::string_view kInfoColumns =
    "id, name, kind, year, added, size, fields, length(trim(body)) > 0";

// Only constant text goes into these statements.
std::string select_info(std::string_view rest) {
  return fmt::format("SELECT {} FROM document {}", kInfoColumns, rest);
}

std::string select_info_by_id() {
  return select_info("WHERE id = ?1");
}

// A null year is a success holding an empty optional, so callers can tell "no year" from a failed
// read.
std::expected<std::optional<std::int32_t>, DbError> read_year(const Row& r, int index) {
  const std::optional<std::int64_t> year = r.optional_int64(index);
  if (!year) return std::optional<std::int32_t>();
  // Checked before the cast, because SQLite integers are 64 bits wide: a stored 3000000000 becomes
  // an error here instead of wrapping to -1294967296.
  if (*year < INT32_MIN || *year > INT32_MAX) {
    return std::unexpected(
        DbError::invalid(fmt::format("document year {} is out of range", *year)));
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*year));
}

// The indexes follow the order of kInfoColumns: 3 is the year, 7 the computed test for text. A
// column added in the middle of that list shifts every index after it.
std::expected<DocumentInfo, DbError> read_info(const Row& r) {
  auto year = read_year(r, 3);
  if (!year) return std::unexpected(year.error());
  return DocumentInfo{r.int64(0), r.text(1),  r.text(2), *year,
                      r.text(4),  r.int64(5), r.text(6), r.flag(7)};
}

// Both storing and the lookups by content measure size through this, so the size they compare is
// counted the same way.
std::int64_t byte_length(std::span<const std::uint8_t> content) {
  return static_cast<std::int64_t>(content.size());
}

}  // namespace

std::expected<DocumentInfo, DbError> insert(DbConnection& db, const NewDocument& document) {
  const std::span<const std::uint8_t> content(document.content);
  // The size is taken from the bytes being stored. The lookups below require size and content to
  // match, so a row with a wrong size would never be found as a duplicate.
  auto inserted = db.execute(
      "INSERT INTO document (name, kind, year, added, size, fields, body, content) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {document.name, document.kind, document.year, document.added, byte_length(content),
       document.fields, document.body, content});
  if (!inserted) return std::unexpected(inserted.error());
  // An insert dropped by a trigger leaves the last insert id of an earlier row.
  if (*inserted != 1) return std::unexpected(DbError::invalid("the document was not stored"));
  // Reading the row back gives the caller its new id and the text flag that SQL computes. No other
  // insert may run on this connection in between, or the last id would name another row.
  return db.query_row(select_info_by_id(), {db.last_insert_rowid()}, read_info);
}

std::expected<std::optional<NameAndContent>, DbError> name_and_content(DbConnection& db,
                                                                       std::int64_t id) {
  return db.query_optional("SELECT name, content FROM document WHERE id = ?1", {id},
                           [](const Row& r) {
                             return NameAndContent{r.text(0), r.blob(1)};
                           });
}

std::expected<std::optional<std::string>, DbError> body(DbConnection& db, std::int64_t id) {
  return db.query_optional("SELECT body FROM document WHERE id = ?1", {id},
                           [](const Row& r) { return r.text(0); });
}

std::expected<std::optional<std::int64_t>, DbError> find_identical(
    DbConnection& db, std::string_view name, std::span<const std::uint8_t> content) {
  // Ids grow with each insert, so the lowest is taken as the oldest: if documents 4 and 9 both
  // match, 4 is returned.
  return db.query_optional(
      "SELECT id FROM document WHERE name = ?1 AND size = ?2 AND content = ?3 "
      "ORDER BY id LIMIT 1",
      {name, byte_length(content), content}, [](const Row& r) { return r.int64(0); });
}

std::expected<std::optional<std::int64_t>, DbError> find_by_content(
    DbConnection& db, std::span<const std::uint8_t> content) {
  return db.query_optional(
      "SELECT id FROM document WHERE size = ?1 AND content = ?2 ORDER BY id LIMIT 1",
      {byte_length(content), content}, [](const Row& r) { return r.int64(0); });
}

std::expected<std::vector<DocumentInfo>, DbError> search(DbConnection& db, std::string_view query) {
  // The query is matched as plain text: the LIKE wildcards are dropped, not escaped.
  std::string cleaned(fin_core::text::trim(query));
  // For example " 50%_off " is trimmed and becomes "50off", giving the pattern "%50off%". A blank
  // query ends as "%%", which matches any name.
  std::erase_if(cleaned, [](char c) { return c == '%' || c == '_'; });
  // The one bound pattern serves all three columns. Since added holds only a day, the id settles
  // the order of documents added on the same day.
  return db.query_list(select_info("WHERE name LIKE ?1 OR kind LIKE ?1 OR body LIKE ?1 "
                                   "ORDER BY added DESC, id DESC"),
                       {fmt::format("%{}%", cleaned)}, read_info);
}

std::expected<bool, DbError> rename(DbConnection& db, std::int64_t id, std::string_view name) {
  auto changed = db.execute("UPDATE document SET name = ?2 WHERE id = ?1", {id, name});
  if (!changed) return std::unexpected(changed.error());
  // SQLite counts matched rows even when the value stays the same, so renaming a document to its
  // present name still gives true.
  return *changed > 0;
}

// All four columns are overwritten, so an empty year clears the stored one. The name, day added,
// size and bytes stay as they were.
std::expected<std::optional<DocumentInfo>, DbError> update_fields(DbConnection& db, std::int64_t id,
                                                                  std::string_view kind,
                                                                  std::optional<std::int32_t> year,
                                                                  std::string_view fields,
                                                                  std::string_view body) {
  auto changed =
      db.execute("UPDATE document SET kind = ?2, year = ?3, fields = ?4, body = ?5 WHERE id = ?1",
                 {id, kind, year, fields, body});
  if (!changed) return std::unexpected(changed.error());
  // The update's row count is not needed: an id that does not exist updates nothing, and this read
  // then returns an empty optional.
  return db.query_optional(select_info_by_id(), {id}, read_info);
}

std::expected<bool, DbError> delete_document(DbConnection& db, std::int64_t id) {
  auto changed = db.execute("DELETE FROM document WHERE id = ?1", {id});
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

std::expected<void, DbError> link_receipt(DbConnection& db, std::int64_t document_id,
                                          std::int64_t txn_id) {
  auto changed =
      db.execute("INSERT OR REPLACE INTO receipt_link(document_id, txn_id) VALUES (?1, ?2)",
                 {document_id, txn_id});
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// Removes just the link; the document and the line both stay. A second call for the same document
// gives false.
std::expected<bool, DbError> unlink_receipt(DbConnection& db, std::int64_t document_id) {
  auto changed = db.execute("DELETE FROM receipt_link WHERE document_id = ?1", {document_id});
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

std::expected<std::vector<ReceiptLink>, DbError> receipt_links(DbConnection& db) {
  return db.query_list("SELECT document_id, txn_id FROM receipt_link ORDER BY document_id", {},
                       [](const Row& r) {
                         return ReceiptLink{r.int64(0), r.int64(1)};
                       });
}

}  // namespace fin_db::documents
