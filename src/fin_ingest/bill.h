#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_ingest/billers.h"

// Reading a bill out of a document's text: who sent it, what it is for, its dates, the amount
// due, the minimum payment and the account's last four digits. Pure functions; what is not
// found is absent.
namespace fin_ingest::bill {

struct BillFacts {
  std::string biller;  // empty when none was found
  bool known_biller = false;
  std::optional<billers::BillerKind> biller_kind;  // of the table row, when known
  std::string service;  // "Credit card", "Mortgage", "Electric", ... or empty
  std::optional<fin_core::Day> statement_date;
  std::optional<fin_core::Day> due_date;
  std::optional<fin_core::Cents> amount_due_cents;
  std::optional<fin_core::Cents> minimum_due_cents;
  std::optional<std::string> last4;  // exactly four ASCII digits

  bool operator==(const BillFacts&) const = default;
};
// The name the ledger's bill matching gives the same record.
using BillFields = BillFacts;

[[nodiscard]] BillFacts read_bill(std::string_view text);

// The text names a due date and an amount due, each somewhere in it.
[[nodiscard]] bool is_bill(std::string_view text);

// The display form of a company name: trailing company suffixes dropped ("Co", "Inc.", "LLC"),
// and a name written in capitals title-cased ("NORTHWIND POWER CO" gives "Northwind Power").
[[nodiscard]] std::string clean_biller_name(std::string_view name);

// --- Steps of the reader, for its tests and for other readers ---------------------------------

// The text's lines: between line feeds, a carriage return before the feed dropped.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);
// For each label, each line holding it: the rest of the line after it, then the next line.
[[nodiscard]] std::vector<std::string> labelled_texts(std::span<const std::string_view> labels,
                                                      std::span<const std::string_view> lines);
// The amounts of the text's bill amount words ("$1,234.56", "(45.00)"), in order.
[[nodiscard]] std::vector<fin_core::Cents> amount_words(std::string_view text);
// The ASCII digits of the first run of digits, spaces, "-", "*" and "x".
[[nodiscard]] std::string account_digits(std::string_view text);

}  // namespace fin_ingest::bill

namespace fin_ingest {

// Title case of a capitalised name, word by word: "and", "the", "for" and "of" in lower case,
// words of more than three letters capitalised, short ones (GAS, USA) left as they are.
[[nodiscard]] std::vector<std::string> title_case_name(const std::vector<std::string>& words);

}  // namespace fin_ingest
