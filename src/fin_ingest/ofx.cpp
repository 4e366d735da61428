#include "fin_ingest/ofx.h"

#include <algorithm>
#include <string>

#include "fin_ingest/dates.h"
#include "fin_ingest/trim.h"

namespace fin_ingest::ofx {
namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first place at or after from where needle (upper case) stands in text, in any ASCII case.
// Upper-casing ASCII changes no byte, so positions are those of the text itself.
std::size_t find_upper(std::string_view text, std::string_view needle, std::size_t from = 0) {
  const auto it = std::search(
      text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
      needle.begin(), needle.end(), [](char a, char b) { return ascii_upper(a) == b; });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// OFX dates start with YYYYMMDD; the time, fraction and zone after them are not needed. A cut
// inside a multi-byte character leaves bytes no date form reads, so such a value is a bad date.
std::optional<fin_core::Day> ofx_date(std::string_view value) {
  return dates::parse_date(value.substr(0, 8));
}

}  // namespace

std::optional<std::string_view> tag_value(std::string_view block, std::string_view name) {
  std::string marker = "<";
  marker.append(name);
  marker.push_back('>');
  const std::size_t at = find_upper(block, marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t end = block.find('<', start);
  const std::string_view value = trim_white_space(block.substr(start, end - start));
  if (value.empty()) return std::nullopt;
  return value;
}

std::expected<fin_core::Cents, fin_core::money::MoneyError> amount_cents(std::string_view value) {
  if (value.find(',') != std::string_view::npos && value.find('.') == std::string_view::npos) {
    std::string decimal(value);
    std::replace(decimal.begin(), decimal.end(), ',', '.');
    return fin_core::money::parse_cents(decimal);
  }
  return fin_core::money::parse_cents(value);
}

std::expected<std::vector<StatementLine>, ImportError> read_transactions(std::string_view text) {
  if (find_upper(text, "<OFX>") == std::string_view::npos) {
    return std::unexpected(ImportError::not_ofx());
  }
  constexpr std::string_view kOpen = "<STMTTRN>";
  constexpr std::string_view kClose = "</STMTTRN>";
  std::vector<StatementLine> lines;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_upper(text, kOpen, pos);
    if (open == std::string_view::npos) return lines;
    const std::size_t start = open + kOpen.size();
    // A block missing its closing tag ends where the next one opens, so a later block's closing
    // tag cannot swallow the transaction between them.
    const std::size_t next_open = std::min(find_upper(text, kOpen, start), text.size());
    const std::size_t end =
        std::min(find_upper(text.substr(0, next_open), kClose, start), next_open);
    const std::string_view block = text.substr(start, end - start);
    const std::uint64_t row = lines.size() + 1;

    const auto posted = tag_value(block, "DTPOSTED");
    if (!posted) return std::unexpected(ImportError::at_row(row, "missing DTPOSTED"));
    const auto date = ofx_date(*posted);
    if (!date) {
      return std::unexpected(ImportError::at_row(row, "bad date '" + std::string(*posted) + "'"));
    }
    const auto amount_text = tag_value(block, "TRNAMT");
    if (!amount_text) return std::unexpected(ImportError::at_row(row, "missing TRNAMT"));
    const auto cents = amount_cents(*amount_text);
    if (!cents) return std::unexpected(ImportError::at_row(row, cents.error().text()));

    auto payee = tag_value(block, "NAME");
    if (!payee) payee = tag_value(block, "PAYEE");
    const auto memo = tag_value(block, "MEMO");
    lines.push_back(StatementLine{std::string(payee.value_or("")), std::string(memo.value_or("")),
                                  *cents, *date});
    pos = end;
  }
}

std::optional<ClosingBalance> ledger_balance(std::string_view text) {
  constexpr std::string_view kOpen = "<LEDGERBAL>";
  const std::size_t open = find_upper(text, kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kOpen.size();
  const std::size_t end = std::min(find_upper(text, "</LEDGERBAL>", start), text.size());
  const std::string_view block = text.substr(start, end - start);

  const auto amount_text = tag_value(block, "BALAMT");
  if (!amount_text) return std::nullopt;
  const auto cents = amount_cents(*amount_text);
  if (!cents) return std::nullopt;
  const auto as_of = tag_value(block, "DTASOF");
  if (!as_of) return std::nullopt;
  const auto date = ofx_date(*as_of);
  if (!date) return std::nullopt;
  return ClosingBalance{*date, *cents};
}

}  // namespace fin_ingest::ofx
