/*
 * Turns a file's bytes into text, kind, year and labelled fields, and keeps these in the database
 * beside the bytes. The leading bytes decide how text is obtained, the classifier works on that
 * text, and the result is stored as one reading. Adding a file and reading it again share this
 * step, so both classify in the same way. Database errors are passed up to the caller, while a
 * file that gives no text is still stored; such rows are the ones tried again later, for instance
 * once a recognizer has been set.
 */
#include "fin_app/filing/vault.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_ingest/pdf_text.h"
#include "fin_ingest/scan.h"

namespace fin_app {
namespace {

namespace text = fin_core::text;
using fin_db::documents::DocumentInfo;

constexpr std::string_view kNotInVault = "That document isn't in the vault.";

// The length test comes first because std::equal reads prefix.size() bytes without checking. The
// cast matters where char is signed: '\xFF' would be -1 there and never equal the byte 255.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

// Bytes 0 to 3 hold the box length and are not looked at; "ftyp" must fill bytes 4 to 7 and a
// known brand bytes 8 to 11. That makes 12 the least length, and testing it first keeps both
// subspan calls within the data.
bool is_heif(std::span<const std::uint8_t> bytes) {
  constexpr std::array<std::string_view, 7> kBrands = {"heic", "heix", "hevc", "heim",
                                                       "heis", "mif1", "msf1"};
  if (bytes.size() < 12 || !starts_with(bytes.subspan(4), "ftyp")) return false;
  return std::any_of(kBrands.begin(), kBrands.end(),
                     [&](std::string_view brand) { return starts_with(bytes.subspan(8), brand); });
}

// The caller must make sure that at + 4 bytes exist. Each byte is widened before its shift so that
// the top one cannot run into the sign bit of an int. Bytes 36 00 00 00 (hex) give 54.
std::uint32_t little_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// "BM" alone starts plenty of text ("BMW service invoice"), so a bitmap needs its whole header:
// the 14-byte file header, then a known info header size, with the pixels after both.
bool is_bitmap(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kFileHeader = 14;
  constexpr std::array<std::uint32_t, 7> kInfoSizes = {12, 40, 52, 56, 64, 108, 124};
  // 18 bytes are needed here, as the info header's size is read from bytes 14 to 17.
  if (bytes.size() < kFileHeader + 4 || !starts_with(bytes, "BM")) return false;
  const std::uint32_t info = little_u32(bytes, kFileHeader);
  if (std::find(kInfoSizes.begin(), kInfoSizes.end(), info) == kInfoSizes.end()) return false;
  if (bytes.size() < kFileHeader + info) return false;
  // The pixel offset is stored at byte 10 and may not point into the headers. With a 40-byte info
  // header it must be at least 14 + 40 = 54, so an offset of 20 is refused.
  return little_u32(bytes, 10) >= kFileHeader + info;
}

// A view and not a copy, valid only as long as the bytes behind it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Takes the row by value so that its strings can be moved into the summary. The field list is
// parsed from the row first, and a failure to parse does not reach the caller.
DocSummary DocSummary::from_row(DocumentInfo row) {
  auto fields = fin_ingest::docclass::read_doc_field_list(row.fields);
  return DocSummary{.id = row.id,
                    .name = std::move(row.name),
                    .kind = std::move(row.kind),
                    .year = row.year,
                    .added = std::move(row.added),
                    .size = row.size,
                    .fields = fields ? std::move(*fields) : std::vector<DocField>{},
                    .has_text = row.has_text};
}

// HEIF and BMP have checks of their own because a plain prefix does not settle them. The TIFF
// signatures contain a NUL, so their length is given as 4; measured as C strings they would shrink
// to "II*" and "MM", and any text starting with "MM" would pass for a picture.
bool looks_like_picture(std::span<const std::uint8_t> bytes) {
  // A prefix test, so the short files the signatures allow (FF D8 FF alone) count.
  constexpr std::array<std::string_view, 5> kSignatures = {"\xFF\xD8\xFF", "\x89PNG",
                                                           std::string_view("II*\0", 4),
                                                           std::string_view("MM\0*", 4), "GIF8"};
  return is_heif(bytes) || is_bitmap(bytes) ||
         std::any_of(kSignatures.begin(), kSignatures.end(),
                     [&](std::string_view signature) { return starts_with(bytes, signature); });
}

std::vector<std::string> recognise_images(const std::vector<std::vector<std::uint8_t>>& images,
                                          const TextRecognizer& recognizer) {
  std::vector<std::string> texts;
  for (const auto& image : images) {
    // The error of a failed image is dropped, so the result can be shorter than the input and a
    // text's position need not be its image's position.
    if (auto recognised = recognizer.recognize(image)) texts.push_back(std::move(*recognised));
  }
  return texts;
}

std::string recognize_pages(const std::vector<std::vector<std::uint8_t>>& images,
                            const TextRecognizer& recognizer) {
  std::string joined;
  // A flag is used and not joined.empty(), so a first page recognised as empty text still gets its
  // separator: "" and "b" give "\nb".
  bool first = true;
  for (const std::string& page : recognise_images(images, recognizer)) {
    if (!first) joined.push_back('\n');
    joined += page;
    first = false;
  }
  return joined;
}

// The order of the tests matters. A file starting with "%PDF" is settled in the first branch, so
// its raw bytes are never kept as text even when nothing can be read from it. Only what is neither
// PDF nor picture is considered as plain text.
std::string document_text(std::span<const std::uint8_t> bytes, const TextRecognizer* recognizer) {
  if (starts_with(bytes, "%PDF")) {
    if (auto pdf = fin_ingest::pdf::pdf_text(bytes)) return std::move(*pdf);
    // Damaged, or scanned pages without a text layer.
    if (recognizer == nullptr) return {};
    return recognize_pages(fin_ingest::scan::all_images(bytes), *recognizer);
  }
  if (looks_like_picture(bytes)) {
    if (recognizer == nullptr) return {};
    // One picture is treated as a list of one page, so a failed recognition ends in empty text
    // just as for scans.
    return recognize_pages({std::vector<std::uint8_t>(bytes.begin(), bytes.end())}, *recognizer);
  }
  const std::string_view as_is = as_text(bytes);
  // NUL is valid UTF-8, so it needs a test of its own to keep binary data out of the stored text.
  if (as_is.find('\0') != std::string_view::npos || !text::is_valid_utf8(as_is)) return {};
  return std::string(as_is);
}

std::vector<DocField> doc_fields_from_pairs(const std::vector<DocField>& pairs) {
  return {pairs.begin(), pairs.end()};
}

std::vector<DocSummary> document_infos(std::vector<DocumentInfo> rows) {
  std::vector<DocSummary> out;
  out.reserve(rows.size());
  for (DocumentInfo& row : rows) out.push_back(DocSummary::from_row(std::move(row)));
  return out;
}

std::vector<DocumentInfo> documents_without_text(std::vector<DocumentInfo> rows) {
  std::erase_if(rows, [](const DocumentInfo& row) { return row.has_text; });
  return rows;
}

// Has no failing return of its own: an unreadable file gives empty text, which is classified like
// any other.
std::expected<DocumentReading, std::string> App::read_document_fields(
    std::span<const std::uint8_t> bytes) const {
  std::string body = document_text(bytes, text_recognizer_.get());
  // Must run before body is moved into the result below.
  const fin_ingest::docclass::DocFields found = fin_ingest::docclass::extract_fields(body);
  return DocumentReading{
      .fields_json =
          fin_ingest::docclass::serialize_doc_field_list(doc_fields_from_pairs(found.fields)),
      .text = std::move(body),
      .year = found.year,
      .kind = std::string(fin_ingest::docclass::label(found.kind)),
  };
}

// The kind to store is the parameter; reading.kind is not used here. That is how a kind chosen by
// the caller wins while year, fields and text still come from the reading.
std::expected<DocSummary, std::string> App::store_document(std::string_view name,
                                                           std::string_view kind,
                                                           std::span<const std::uint8_t> bytes,
                                                           const DocumentReading& reading) {
  fin_db::documents::NewDocument document{
      .name = std::string(name),
      .kind = std::string(kind),
      .year = reading.year,
      .added = fin_core::format_day(today()),
      .fields = reading.fields_json,
      .body = reading.text,
      .content = std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
  };
  APP_ASSIGN_OR_RETURN(DocumentInfo stored, fin_db::documents::insert(db_, document));
  return DocSummary::from_row(std::move(stored));
}

// The name is checked before the content, so a blank name with an empty file is reported as a
// missing name. The size limit comes before the reading, which spares an oversized file the PDF
// parsing and recognition.
std::expected<DocSummary, std::string> App::add_to_vault(std::string_view name,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::optional<std::string_view> kind) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("Give the document a name."));
  if (bytes.empty()) return std::unexpected(std::string("That file is empty."));
  if (bytes.size() > kMaxDocumentBytes) {
    return std::unexpected(std::string("That file is over 25 MB."));
  }
  APP_ASSIGN_OR_RETURN(const DocumentReading reading, read_document_fields(bytes));
  // The view of reading.kind stays valid because reading lives until the call has returned.
  return store_document(trimmed, kind ? *kind : std::string_view(reading.kind), bytes, reading);
}

std::expected<DocSummary, std::string> App::vault_add(std::string_view name,
                                                      std::span<const std::uint8_t> bytes) {
  return add_to_vault(name, bytes, std::nullopt);
}

std::expected<std::vector<DocSummary>, std::string> App::vault_list(std::string_view query) {
  APP_ASSIGN_OR_RETURN(auto rows, fin_db::documents::search(db_, query));
  return document_infos(std::move(rows));
}

std::expected<void, std::string> App::vault_delete(std::int64_t id) {
  APP_ASSIGN_OR_RETURN(const bool deleted, fin_db::documents::delete_document(db_, id));
  if (!deleted) return std::unexpected(std::string(kNotInVault));
  return {};
}

std::expected<fin_db::documents::NameAndContent, std::string> App::vault_export(std::int64_t id) {
  APP_ASSIGN_OR_RETURN(auto found, fin_db::documents::name_and_content(db_, id));
  // Two levels of result: an error was already returned above, and an empty optional means that no
  // document has this id.
  if (!found) return std::unexpected(std::string(kNotInVault));
  return std::move(*found);
}

// Goes through the rows without text and returns how many gained some. A database error ends the
// run, and the count so far is not returned.
std::expected<std::uint64_t, std::string> App::vault_read_again() {
  APP_ASSIGN_OR_RETURN(auto rows, fin_db::documents::search(db_, ""));
  std::uint64_t updated = 0;
  for (const DocumentInfo& row : documents_without_text(std::move(rows))) {
    // The content is fetched row by row, so only one stored file is held at a time, each of which
    // may be as large as kMaxDocumentBytes.
    APP_ASSIGN_OR_RETURN(const auto stored, fin_db::documents::name_and_content(db_, row.id));
    if (!stored) continue;  // deleted meanwhile
    APP_ASSIGN_OR_RETURN(const DocumentReading reading, read_document_fields(stored->content));
    // A blank reading leaves the row as it was, kind included, so the next call tries it again.
    if (text::trim(reading.text).empty()) continue;
    // Replaces the kind as well, even one that was given by the caller when the document was
    // added.
    APP_ASSIGN_OR_RETURN(const auto changed,
                         fin_db::documents::update_fields(db_, row.id, reading.kind, reading.year,
                                                          reading.fields_json, reading.text));
    if (changed) ++updated;
  }
  return updated;
}

}  // namespace fin_app
