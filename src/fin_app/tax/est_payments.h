#pragma once

// Estimated tax payments: the payments made for each tax year (setting "estimated_payments"),
// linked to the bank lines that paid them, and the likely payments found among the lines of a
// tax year's payment window by the payee's words.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/tax/tax_records.h"
#include "fin_core/money.h"

namespace fin_app {

// A line that looks like an estimated payment and is not linked to one yet.
struct FoundPayment {
  std::int64_t txn_id = 0;
  std::string day;  // "%Y-%m-%d"
  std::string payee;
  fin_core::Cents cents = 0;  // the amount paid, positive
  std::string kind;           // "federal" or "state"

  bool operator==(const FoundPayment&) const = default;
};

namespace est_payments {

inline constexpr std::string_view kFederal = "federal";
inline constexpr std::string_view kState = "state";
// The category a linked line is filed under when it has no income-tax category yet.
inline constexpr std::string_view kEstimatedTaxCategory = "Estimated tax";

// An income-tax category: trimmed and lower-cased, one of ten names ("income tax", "state
// taxes", "estimated tax", ...).
[[nodiscard]] bool is_tax_category(std::string_view category);

// Trimmed and lower-cased: empty or "federal" is federal, "state" is state; anything else is
// refused with "A payment is federal or state, not {}.".
[[nodiscard]] std::expected<std::string_view, std::string> parse_payment_kind(
    std::string_view kind);

// The payment kind the payee's words point to, or none.
[[nodiscard]] std::optional<std::string_view> payee_payment_kind(std::string_view payee);

// The kind of a found payment: the payee's words, else an income-tax category ("state" when
// the category holds that word), else none.
[[nodiscard]] std::optional<std::string_view> estimated_payment_kind(
    std::string_view payee, const std::optional<std::string>& category);

// --- List steps ---------------------------------------------------------------------------

// The runs of ASCII letters and digits of an upper-cased payee, as views into it.
[[nodiscard]] std::vector<std::string_view> payee_words_ascii(std::string_view upper);

// The payments of the year, in stored order.
[[nodiscard]] std::vector<EstPayment> payments_of_year(std::vector<EstPayment> payments,
                                                       std::int32_t year);
// Removes every payment with the id; gives whether any was removed.
bool remove_payment_with_id(std::vector<EstPayment>& payments, std::int64_t id);

// The id a new payment gets: one more than the highest; 1 in an empty list; the lowest unused
// positive id once the highest is the largest 64-bit id.
[[nodiscard]] std::int64_t next_payment_id(const std::vector<EstPayment>& payments);

}  // namespace est_payments

// By day, then id; stable.
void order_estimated_payments(std::vector<EstPayment>& payments);

}  // namespace fin_app
