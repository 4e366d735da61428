#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// The built-in table of well-known billers (banks, card issuers, utilities, phone, internet and
// insurance companies) and the search that finds one named in a document's text.
namespace fin_ingest::billers {

enum class BillerKind : std::uint8_t {
  Bank,
  Card,
  Brokerage,
  Utility,
  Phone,
  Internet,
  Insurance,
  Loan
};

struct Biller {
  std::string_view name;                      // the display name
  std::span<const std::string_view> phrases;  // lower case, in order
  BillerKind kind;
};

// 111 rows in a fixed order; the order only breaks the last tie of find_biller.
extern const std::span<const Biller> BILLERS;

// The row whose phrase stands first in the text as a whole word (neither neighbour a letter or
// digit); at one position the longer phrase, then the earlier row. None when no phrase stands.
[[nodiscard]] const Biller* find_biller(std::string_view text);

}  // namespace fin_ingest::billers
