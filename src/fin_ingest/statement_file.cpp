#include "fin_ingest/statement_file.h"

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

bool is_ofx_text(std::string_view text) {
  return fin_core::text::trim_start(text).starts_with("OFXHEADER") ||
         text.find("<OFX>") != std::string_view::npos ||
         text.find("<ofx>") != std::string_view::npos;
}

// The bytes as valid UTF-8; a valid file (nearly every one) is copied as it is.
std::string decoded(std::span<const std::uint8_t> bytes) {
  return fin_core::text::to_valid_utf8(as_chars(bytes));
}

}  // namespace

StatementFormat statement_format(std::span<const std::uint8_t> bytes) {
  if (is_pdf(bytes)) return StatementFormat::pdf;
  return is_ofx_text(decoded(bytes)) ? StatementFormat::ofx : StatementFormat::csv;
}

std::expected<std::vector<StatementLine>, ImportError> parse_statement(
    std::span<const std::uint8_t> bytes, int fallback_year) {
  if (is_pdf(bytes)) {
    auto text = pdf::pdf_text(bytes);
    if (!text) return std::unexpected(std::move(text).error());
    return pdf::statement_transactions(*text, fallback_year);
  }
  const std::string text = decoded(bytes);
  if (is_ofx_text(text)) return ofx::read_transactions(text);
  return csv_reader::read_csv(text);
}

std::optional<CsvLayout> statement_kind(std::span<const std::uint8_t> bytes) {
  if (is_pdf(bytes)) return std::nullopt;
  const std::string text = decoded(bytes);
  if (is_ofx_text(text)) return std::nullopt;
  return csv_reader::csv_layout(text);
}

std::optional<ClosingBalance> statement_balance(std::span<const std::uint8_t> bytes,
                                                int fallback_year) {
  if (is_pdf(bytes)) {
    auto text = pdf::pdf_text(bytes);
    if (!text) return std::nullopt;
    return pdf::statement_balance(*text, fallback_year);
  }
  const std::string text = decoded(bytes);
  if (is_ofx_text(text)) return ofx::ledger_balance(text);
  return std::nullopt;
}

}  // namespace fin_ingest
