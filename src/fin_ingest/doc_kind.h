#pragma once

#include <cstdint>
#include <string_view>

// The kinds of document the vault keeps, in the classifier's order: the nine tax forms first.
// The label is what the vault stores and shows as a document's kind.
namespace fin_ingest::docclass {

enum class DocKind : std::uint8_t {
  W2,
  Int1099,
  Div1099,
  B1099,
  R1099,
  Nec1099,
  Ssa1099,
  Form1098,
  Form1040,
  Paystub,
  Receipt,
  BankStatement,
  CardStatement,
  BrokerageStatement,
  Bill,
  Document,
};

inline constexpr std::size_t kDocKindCount = 16;

// "W-2" ... "1040", "Paystub", "Receipt", "Bank statement", "Credit card statement",
// "Brokerage statement", "Bill", "Document".
[[nodiscard]] std::string_view label(DocKind kind);

// True for the nine tax forms.
[[nodiscard]] constexpr bool is_tax_form(DocKind kind) {
  return kind <= DocKind::Form1040;
}

}  // namespace fin_ingest::docclass
