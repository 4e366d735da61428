#pragma once

// Statement import into the ledger: the list steps of App::add_statement_transactions. The
// App's import members are declared in app.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/books/accounts.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_ingest/statement.h"
#include "fin_ledger/rules.h"

namespace fin_app {

// One ledger row per line, in line order, for the account: a trade word in an investment
// account files the line under "Transfer"; otherwise the rules give its category, and a line
// they do not know stays uncategorised and is counted.
[[nodiscard]] std::vector<fin_db::ledger::NewTxn> categorise_statement_lines(
    std::span<const fin_ingest::StatementLine> lines, std::int64_t account_id, bool investment,
    const fin_ledger::RuleList& rules, std::uint64_t& uncategorized);
// The same, the lines' payees and memos moved into the rows (the lines keep the rest).
[[nodiscard]] std::vector<fin_db::ledger::NewTxn> categorise_taking_texts(
    std::span<fin_ingest::StatementLine> lines, std::int64_t account_id, bool investment,
    const fin_ledger::RuleList& rules, std::uint64_t& uncategorized);

// The "%Y-%m-%d" day of a statement's latest line as its import reads them (the file's own
// reader when `as_file`, else the recognised text), lines without a year in the fallback year;
// none when no line reads. Nothing is written.
[[nodiscard]] std::optional<std::string> statement_period_end(std::span<const std::uint8_t> bytes,
                                                              std::string_view text, bool as_file,
                                                              int fallback_year);

// What the reply says of the lines of `rows` at the positions `refused` (in their order), that
// would take their account's balance past the range of cents: each by its day, payee and amount;
// none when there are none.
[[nodiscard]] std::optional<std::string> refused_lines_text(
    const std::vector<fin_db::ledger::NewTxn>& rows, const std::vector<std::size_t>& refused);

// The first entry with the id.
[[nodiscard]] std::optional<AccountInfo> find_account_info(std::vector<AccountInfo> accounts,
                                                           std::int64_t id);
[[nodiscard]] std::optional<fin_db::ledger::AccountBalance> find_balance_row(
    std::vector<fin_db::ledger::AccountBalance> rows, std::int64_t id);

}  // namespace fin_app
