#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

// The one way into the PDF object model (qpdf), for the page images and the splitting. qpdf
// throws on damaged input (QPDFExc) and on misuse of a handle (std::logic_error,
// std::runtime_error); every use goes through fenced(), so that a hostile file ends the call
// with its empty result and never the program. Only the readers' own sources include this.
namespace fin_ingest::pdf_objects {

// A loaded document. qpdf reads the bytes in place as it goes, so they must outlive it.
using Document = std::unique_ptr<QPDF>;

// Loads a PDF from bytes with qpdf's warnings kept off stderr; the loader's own message when it
// refuses the file.
[[nodiscard]] std::expected<Document, std::string> load(std::span<const std::uint8_t> bytes);

// A new document with no pages, for copying pages into.
[[nodiscard]] Document empty_document();

// The document's pages in page-number order.
[[nodiscard]] std::vector<QPDFPageObjectHelper> pages(QPDF& document);

// What a page says of one of its images.
struct ImageObject {
  long long width = 0;               // 0 when missing or not an integer
  long long height = 0;              // likewise
  std::vector<std::string> filters;  // without the leading "/"
  std::optional<long long> bits;     // BitsPerComponent when it is an integer
  std::vector<std::uint8_t> raw;     // the stream's bytes, still encoded
  QPDFObjectHandle dict;             // the stream's dictionary
};

// The image XObjects of a page's resources, in the order of their resource names. An image
// whose description can't be read is left out; a page whose resources can't be read throws.
[[nodiscard]] std::vector<ImageObject> page_images(QPDFPageObjectHelper& page);

// The filter names of a stream: "Filter" as one name or an array of names. Anything else
// (a number, an array holding a non-name) gives nothing.
[[nodiscard]] std::optional<std::vector<std::string>> filters(QPDFObjectHandle stream);

// The document saved to bytes in memory at no less than the given PDF version; the writer's
// own message when it fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> save(
    QPDF& document, const std::string& minimum_version);

// A dictionary's entry when present (the key with its "/").
[[nodiscard]] std::optional<QPDFObjectHandle> entry(QPDFObjectHandle dict, const std::string& key);

// Runs a step over the object model; any exception gives the fallback.
template <typename F, typename R>
[[nodiscard]] R fenced(F&& step, R fallback) {
  try {
    return std::forward<F>(step)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace fin_ingest::pdf_objects
