#pragma once

// Writing a PDF of text pages through the one PDF object model (qpdf) without its headers: the
// callers lay out each page as content operations; this builds the object graph (the two
// Helvetica faces, one resources dictionary, a content stream and a page per page, the catalog
// and the document information), compresses the streams and writes the file into memory with a
// static id, so that the same pages always give the same bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace fin_ingest::pdf_write {

// One operand of a content operation. Strings are bytes (the page's own encoding); the object
// model escapes them when the stream is written.
struct Operand {
  enum class Kind : std::uint8_t { Real, Name, String };
  Kind kind = Kind::Real;
  float real = 0;
  std::string text;  // a name without its "/", or the string's bytes

  [[nodiscard]] static Operand of_real(float value) { return {Kind::Real, value, {}}; }
  [[nodiscard]] static Operand of_name(std::string name) { return {Kind::Name, 0, std::move(name)}; }
  [[nodiscard]] static Operand of_string(std::string bytes) {
    return {Kind::String, 0, std::move(bytes)};
  }
  bool operator==(const Operand&) const = default;
};

struct Operation {
  std::string op;
  std::vector<Operand> operands;
  bool operator==(const Operation&) const = default;
};

using PageContent = std::vector<Operation>;

struct TextDocument {
  std::string title;     // UTF-8; written as a Unicode text string in the document information
  std::string producer;  // likewise
  std::vector<PageContent> pages;  // US Letter, F1 Helvetica and F2 Helvetica-Bold (WinAnsi)
};

// The content stream text of one page's operations, as the object model writes them.
[[nodiscard]] std::expected<std::string, std::string> encode_content(const PageContent& page);

// The finished file, version 1.5; the object model's own message when it fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> write_text_document(
    const TextDocument& document);

}  // namespace fin_ingest::pdf_write
