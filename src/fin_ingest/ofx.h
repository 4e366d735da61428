#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_ingest/statement.h"

// OFX and QFX downloads, read by case-blind text search for tags rather than as a document tree,
// so the SGML form of OFX 1.x (values without closing tags) and the XML form of 2.x read alike.
namespace fin_ingest::ofx {

// The value after the first <NAME> of the block (any ASCII case), up to the next '<' or the end
// of the block, trimmed; nothing when the tag is missing or its value is blank. name is given in
// upper case.
[[nodiscard]] std::optional<std::string_view> tag_value(std::string_view block,
                                                        std::string_view name);

// An OFX amount: a comma without any full stop is a decimal comma ("-12,5" is -12.50).
[[nodiscard]] std::expected<fin_core::Cents, fin_core::money::MoneyError> amount_cents(
    std::string_view value);

// One line per STMTTRN block in file order, numbered from 1 in errors; NotOfx without <OFX>.
[[nodiscard]] std::expected<std::vector<StatementLine>, ImportError> read_transactions(
    std::string_view text);

// BALAMT and DTASOF of the first LEDGERBAL block; nothing when anything is missing or unreadable.
[[nodiscard]] std::optional<ClosingBalance> ledger_balance(std::string_view text);

}  // namespace fin_ingest::ofx
