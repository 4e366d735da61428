#pragma once

// The stored records of the estimated-tax features: last year's tax, a year's withholding of one
// income, and one estimated payment. Their JSON forms are in tax_json.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_json/error.h"

namespace fin_plan::tax {

using fin_core::Cents;

struct PriorYearTax {
  Cents total_tax_cents = 0;
  Cents agi_cents = 0;
  bool operator==(const PriorYearTax&) const = default;
};

struct Withheld {
  std::string label;         // "<employer> salary", or "Salary"
  std::uint64_t person = 0;  // position in the household's people
  Cents federal_cents = 0;   // a year's worth
  Cents state_cents = 0;
  bool operator==(const Withheld&) const = default;
};

struct EstPayment {
  std::int64_t id = 0;
  std::int32_t year = 0;
  std::string day;  // "%Y-%m-%d"
  Cents cents = 0;
  std::string kind;                    // "federal" or "state"
  std::optional<std::int64_t> txn_id;  // left out of the text when none
  bool operator==(const EstPayment&) const = default;
};

// The stored texts of the settings "withholding" and "estimated_payments", and their readers:
// the first element that fails ends the read, and nothing of it is kept.
[[nodiscard]] std::string serialize_withheld_list(const std::vector<Withheld>& list);
[[nodiscard]] std::string serialize_est_payment_list(const std::vector<EstPayment>& list);
[[nodiscard]] fin_json::Result<std::vector<Withheld>> read_withheld_list(std::string_view text);
[[nodiscard]] fin_json::Result<std::vector<EstPayment>> read_est_payment_list(
    std::string_view text);

}  // namespace fin_plan::tax
