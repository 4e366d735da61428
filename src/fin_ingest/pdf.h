#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_ingest/pdf_text.h"
#include "fin_ingest/statement.h"

// Statement lines out of the text of a PDF statement. The text is read line by line: a line
// that starts with a date and ends in one or two amounts is a transaction, the second amount
// being the running balance. Whether an unmarked amount is money in or out comes from the
// running balance when there is one, else from the kind of statement; when neither tells, the
// reader refuses rather than guess. Nothing here depends on a particular bank.
//
// The year of dates printed without one comes from the text; a text without any year takes the
// fallback year the caller gives (today's), so the reader keeps no clock.
namespace fin_ingest::pdf {

enum class SignMark : std::uint8_t { none, minus, plus };

// One candidate transaction line, in text order. Amounts are magnitudes.
struct PdfLine {
  std::string description;
  fin_core::Cents amount = 0;
  SignMark amount_mark = SignMark::none;
  std::optional<fin_core::Cents> balance;
  std::optional<SignMark> balance_mark;
  fin_core::Day date;
  bool year_assumed = false;

  bool operator==(const PdfLine&) const = default;
};

// A date read at the start of a list of words: how many words it took.
struct LeadingDate {
  std::size_t words = 0;
  fin_core::Day date;
  bool year_assumed = false;

  bool operator==(const LeadingDate&) const = default;
};

struct AmountToken {
  fin_core::Cents cents = 0;  // never below zero
  SignMark mark = SignMark::none;

  bool operator==(const AmountToken&) const = default;
};

// An amount word: "1,234.56", "(45.00)", "45.00-", "-$45.00", "+45.00", "45.00CR", "12.00DR";
// exactly two decimals are required.
[[nodiscard]] std::optional<AmountToken> amount_token(std::string_view word);

// Every run of exactly four ASCII digits from 1990 to 2100, counted per year.
[[nodiscard]] std::map<int, std::size_t> year_counts(std::string_view text);

// The most frequent year of the text (the later one on a tie), else the fallback.
[[nodiscard]] int statement_year(std::string_view text, int fallback_year);

// "Jan 15, 2024", "Sept 3", "01/15/2024" (any form of the date reader) or "01/15" at the start
// of the words.
[[nodiscard]] std::optional<LeadingDate> leading_date(std::span<const std::string_view> words,
                                                      int statement_year);

// The transaction lines of the text, balance summaries left out, with the year wrap of a
// statement that runs from December into January applied.
[[nodiscard]] std::vector<PdfLine> candidate_lines(std::string_view text, int statement_year);

// The lines with their signs, or the message or row error that stops the reading.
[[nodiscard]] std::expected<std::vector<StatementLine>, ImportError> statement_transactions(
    std::string_view text, int fallback_year);

// The closing balance and the latest transaction date; nothing without transaction lines or
// without a balance to read.
[[nodiscard]] std::optional<ClosingBalance> statement_balance(std::string_view text,
                                                              int fallback_year);

}  // namespace fin_ingest::pdf
