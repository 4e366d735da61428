#pragma once

// The document vault: the user's files kept inside the encrypted database with the text read out
// of them (PDF text, or text recognised on pictures), their kind, tax year and labelled amounts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fin_db/documents.h"
#include "fin_ingest/docclass.h"

namespace fin_app {

class TextRecognizer;

using DocField = fin_ingest::docclass::DocField;

// A document holds at most this many bytes (25 MiB); exactly this many is accepted.
inline constexpr std::size_t kMaxDocumentBytes = 26'214'400;

// What reading a file gave: its text and what the classifier found in it.
struct DocumentReading {
  std::string fields_json = "[]";  // compact JSON array of {"label","cents"}
  std::string text;                // may be empty
  std::optional<std::int32_t> year;
  std::string kind;  // the classifier's label

  bool operator==(const DocumentReading&) const = default;
};

// A stored document as it is listed and returned.
struct DocSummary {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::optional<std::int32_t> year;
  std::string added;  // "%Y-%m-%d"
  std::int64_t size = 0;
  std::vector<DocField> fields;
  bool has_text = false;

  // A stored fields text that does not read as a field list gives no fields.
  [[nodiscard]] static DocSummary from_row(fin_db::documents::DocumentInfo row);

  bool operator==(const DocSummary&) const = default;
};

// True for the first bytes of a HEIF, JPEG, PNG, TIFF, BMP or GIF picture.
[[nodiscard]] bool looks_like_picture(std::span<const std::uint8_t> bytes);

// The text of a file, chosen by its first bytes: a PDF's text (its pictures recognised when it
// has none), a picture recognised, or the bytes themselves when they are UTF-8 without NUL.
// Without a recognizer pictures give empty text; nothing here fails.
[[nodiscard]] std::string document_text(std::span<const std::uint8_t> bytes,
                                        const TextRecognizer* recognizer);

// Each picture recognised in order; a failed recognition is skipped.
[[nodiscard]] std::vector<std::string> recognise_images(
    const std::vector<std::vector<std::uint8_t>>& images, const TextRecognizer& recognizer);
// The recognised texts joined by "\n"; empty when nothing was recognised.
[[nodiscard]] std::string recognize_pages(const std::vector<std::vector<std::uint8_t>>& images,
                                          const TextRecognizer& recognizer);

// The classifier's fields as the vault keeps them, same order.
[[nodiscard]] std::vector<DocField> doc_fields_from_pairs(const std::vector<DocField>& pairs);

// The listed form of each row, same order.
[[nodiscard]] std::vector<DocSummary> document_infos(
    std::vector<fin_db::documents::DocumentInfo> rows);
// The rows that hold no readable text yet, same order.
[[nodiscard]] std::vector<fin_db::documents::DocumentInfo> documents_without_text(
    std::vector<fin_db::documents::DocumentInfo> rows);

}  // namespace fin_app
