#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"

// What every statement reader gives back: the lines of a statement, or the one error that ended
// the read. Readers never return part of a list.
namespace fin_ingest {

// One transaction line, in the order the file lists it. cents below zero is money out of the
// account, as the file shows it.
struct StatementLine {
  std::string payee;
  std::string memo;
  fin_core::Cents cents = 0;
  fin_core::Day date;

  bool operator==(const StatementLine&) const = default;
};

struct ImportError {
  enum class Kind { NoDateColumn, NoAmountColumn, Row, Empty, NotOfx, Message };

  Kind kind = Kind::Message;
  std::uint64_t row = 0;  // Row only
  std::string message;    // Row and Message

  [[nodiscard]] static ImportError no_date_column() { return {Kind::NoDateColumn, 0, {}}; }
  [[nodiscard]] static ImportError no_amount_column() { return {Kind::NoAmountColumn, 0, {}}; }
  [[nodiscard]] static ImportError at_row(std::uint64_t row, std::string message) {
    return {Kind::Row, row, std::move(message)};
  }
  [[nodiscard]] static ImportError empty() { return {Kind::Empty, 0, {}}; }
  [[nodiscard]] static ImportError not_ofx() { return {Kind::NotOfx, 0, {}}; }
  [[nodiscard]] static ImportError with_message(std::string message) {
    return {Kind::Message, 0, std::move(message)};
  }

  // What the user sees: "row 7: bad date '31/31/2024'", "file is empty", ...
  [[nodiscard]] std::string text() const;
  bool operator==(const ImportError&) const = default;
};

// What a CSV header row says about the signs of its amounts.
struct CsvLayout {
  bool single_amount = false;  // one signed amount column and no debit/credit type column
  bool card_layout = false;    // a column set that card issuers' exports use

  bool operator==(const CsvLayout&) const = default;
};

// A statement's closing balance and the day it belongs to.
struct ClosingBalance {
  fin_core::Day date;
  fin_core::Cents cents = 0;

  bool operator==(const ClosingBalance&) const = default;
};

// Whether a payee reads like a payment made to a card account ("AUTOPAY PAYMENT - THANK YOU").
[[nodiscard]] bool looks_like_payment(std::string_view payee);

// Whether a card statement lists charges as positive and payments as negative amounts: every
// payment line is below zero and at least three quarters of at least two other lines are above.
[[nodiscard]] bool signs_look_reversed(const std::vector<StatementLine>& lines);

}  // namespace fin_ingest
