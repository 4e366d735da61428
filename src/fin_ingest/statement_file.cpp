#include "fin_ingest/statement_file.h"

#include <cstring>
#include <string>
#include <string_view>

#include "fin_core/text.h"
#include "fin_ingest/csv_reader.h"
#include "fin_ingest/ofx.h"
#include "fin_ingest/pdf.h"

namespace fin_ingest {
namespace {

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_pdf(std::span<const std::uint8_t> bytes) {
  return bytes.size() > 3 && as_chars(bytes).starts_with("%PDF");
}

// One pass: an OFX file starts with its header or holds its root tag near the start, so the tag
// is found early; only a CSV file is read to its end, and only at its '<' characters.
bool is_ofx_text(std::string_view text) {
  if (fin_core::text::trim_start(text).starts_with("OFXHEADER")) return true;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view tag = text.substr(at, 5);
    if (tag == "<OFX>" || tag == "<ofx>") return true;
  }
  return false;
}

// Whether the text is valid UTF-8, ASCII eight bytes at a time: a statement is nearly all
// ASCII, so only its few other sequences are checked one by one.
bool is_valid_text(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The length the lead byte claims; a lead that is none fails the check below.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (!fin_core::text::is_valid_utf8(text.substr(i, length))) return false;
    i += length;
  }
  return true;
}

// The bytes as valid UTF-8 text: a valid file (nearly every one) is read where it lies; only a
// file with invalid sequences is copied, each of them replaced by U+FFFD.
class StatementText {
 public:
  explicit StatementText(std::span<const std::uint8_t> bytes) : text_(as_chars(bytes)) {
    if (!is_valid_text(text_)) {
      repaired_ = fin_core::text::to_valid_utf8(text_);
      text_ = repaired_;
    }
  }
  StatementText(const StatementText&) = delete;
  StatementText& operator=(const StatementText&) = delete;

  [[nodiscard]] std::string_view text() const { return text_; }

 private:
  std::string repaired_;
  std::string_view text_;
};

}  // namespace

StatementFormat statement_format(std::span<const std::uint8_t> bytes) {
  if (is_pdf(bytes)) return StatementFormat::pdf;
  const StatementText text(bytes);
  return is_ofx_text(text.text()) ? StatementFormat::ofx : StatementFormat::csv;
}

std::expected<std::vector<StatementLine>, ImportError> parse_statement(
    std::span<const std::uint8_t> bytes, int fallback_year) {
  if (is_pdf(bytes)) {
    auto text = pdf::pdf_text(bytes);
    if (!text) return std::unexpected(std::move(text).error());
    return pdf::statement_transactions(*text, fallback_year);
  }
  const StatementText text(bytes);
  if (is_ofx_text(text.text())) return ofx::read_transactions(text.text());
  return csv_reader::read_csv(text.text());
}

std::expected<StatementContents, ImportError> read_statement(std::span<const std::uint8_t> bytes,
                                                             int fallback_year) {
  StatementContents contents;
  if (is_pdf(bytes)) {
    auto text = pdf::pdf_text(bytes);
    if (!text) return std::unexpected(std::move(text).error());
    auto lines = pdf::statement_transactions(*text, fallback_year);
    if (!lines) return std::unexpected(std::move(lines).error());
    contents.lines = std::move(*lines);
    contents.balance = pdf::statement_balance(*text, fallback_year);
    return contents;
  }
  const StatementText text(bytes);
  if (is_ofx_text(text.text())) {
    auto lines = ofx::read_transactions(text.text());
    if (!lines) return std::unexpected(std::move(lines).error());
    contents.lines = std::move(*lines);
    contents.balance = ofx::ledger_balance(text.text());
    return contents;
  }
  auto lines = csv_reader::read_csv(text.text());
  if (!lines) return std::unexpected(std::move(lines).error());
  contents.lines = std::move(*lines);
  contents.layout = csv_reader::csv_layout(text.text());
  return contents;
}

std::optional<CsvLayout> statement_kind(std::span<const std::uint8_t> bytes) {
  if (is_pdf(bytes)) return std::nullopt;
  const StatementText text(bytes);
  if (is_ofx_text(text.text())) return std::nullopt;
  return csv_reader::csv_layout(text.text());
}

std::optional<ClosingBalance> statement_balance(std::span<const std::uint8_t> bytes,
                                                int fallback_year) {
  if (is_pdf(bytes)) {
    auto text = pdf::pdf_text(bytes);
    if (!text) return std::nullopt;
    return pdf::statement_balance(*text, fallback_year);
  }
  const StatementText text(bytes);
  if (is_ofx_text(text.text())) return ofx::ledger_balance(text.text());
  return std::nullopt;
}

}  // namespace fin_ingest
