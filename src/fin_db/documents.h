#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_db/error.h"

// The document vault: filed statements, bills, receipts and tax forms kept inside the encrypted
// database, and the links of receipts and bills to the lines they pay.
namespace fin_db {
class DbConnection;
}

namespace fin_db::documents {

// What the caller gives to store a document. The store works out the size itself.
struct NewDocument {
  std::string name;
  std::string kind;
  std::optional<std::int32_t> year;
  std::string added;          // "%Y-%m-%d"
  std::string fields = "[]";  // labelled values as JSON list text
  std::string body;           // extracted text, "" when none
  std::vector<std::uint8_t> content;
};

// A stored document without its text and bytes, so lists stay cheap however large the files.
struct DocumentInfo {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::optional<std::int32_t> year;
  std::string added;
  std::int64_t size = 0;
  std::string fields;
  bool has_text = false;  // the body holds something besides spaces

  bool operator==(const DocumentInfo&) const = default;
};

struct NameAndContent {
  std::string name;
  std::vector<std::uint8_t> content;
};

struct ReceiptLink {
  std::int64_t document_id = 0;
  std::int64_t txn_id = 0;

  bool operator==(const ReceiptLink&) const = default;
};

[[nodiscard]] std::expected<DocumentInfo, DbError> insert(DbConnection& db,
                                                          const NewDocument& document);

[[nodiscard]] std::expected<std::optional<NameAndContent>, DbError> name_and_content(
    DbConnection& db, std::int64_t id);

[[nodiscard]] std::expected<std::optional<std::string>, DbError> body(DbConnection& db,
                                                                      std::int64_t id);

// The oldest document with this name and these bytes.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> find_identical(
    DbConnection& db, std::string_view name, std::span<const std::uint8_t> content);

// The oldest document with these bytes, whatever its name.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> find_by_content(
    DbConnection& db, std::span<const std::uint8_t> content);

// Documents whose name, kind or text contains the query (ASCII case ignored), newest first.
// "%" and "_" are dropped from the query rather than used as wildcards; a blank query lists all.
[[nodiscard]] std::expected<std::vector<DocumentInfo>, DbError> search(DbConnection& db,
                                                                       std::string_view query);

// True when a row changed.
[[nodiscard]] std::expected<bool, DbError> rename(DbConnection& db, std::int64_t id,
                                                  std::string_view name);

// Stores what a new reading of the document found; none when the document does not exist.
[[nodiscard]] std::expected<std::optional<DocumentInfo>, DbError> update_fields(
    DbConnection& db, std::int64_t id, std::string_view kind, std::optional<std::int32_t> year,
    std::string_view fields, std::string_view body);

// True when a row was deleted; its receipt link goes with it. ("delete" is reserved in C++.)
[[nodiscard]] std::expected<bool, DbError> delete_document(DbConnection& db, std::int64_t id);

// Links the document to the line, moving an existing link of the document.
[[nodiscard]] std::expected<void, DbError> link_receipt(DbConnection& db, std::int64_t document_id,
                                                        std::int64_t txn_id);

// True when a link was removed.
[[nodiscard]] std::expected<bool, DbError> unlink_receipt(DbConnection& db,
                                                          std::int64_t document_id);

// Every link, by document id.
[[nodiscard]] std::expected<std::vector<ReceiptLink>, DbError> receipt_links(DbConnection& db);

}  // namespace fin_db::documents
