#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"

// Recognising a receipt and reading its merchant, total and day. Pure functions that never
// fail: what is not found is absent.
namespace fin_ingest {

struct ReceiptInfo {
  std::string merchant;  // the first line that reads like a name, trimmed; empty when none
  std::optional<fin_core::Cents> total_cents;  // never negative
  std::optional<fin_core::Day> day;

  bool operator==(const ReceiptInfo&) const = default;
};

// The text holds "total" and one of "subtotal", "sub total", "receipt", "thank you" or
// "change due" (without regard to case).
[[nodiscard]] bool is_receipt(std::string_view text);

[[nodiscard]] ReceiptInfo receipt_total(std::string_view text);

// The amounts of one line's amount words ("$19.98", "(12.50)", "1,234.5"), in line order.
[[nodiscard]] std::vector<fin_core::Cents> receipt_amount_words(std::string_view line);

}  // namespace fin_ingest
