#pragma once

#include <string>
#include <string_view>

// Statements spell one merchant many ways (case, card-network prefixes, store numbers, terminal
// codes). These two functions turn a payee into a stable name and a short key, so that a rule
// taught once is found again on the next statement. Both are total: any bytes, any length.
namespace fin_ledger {

// The merchant name: lower case, noise words and reference numbers dropped, pieces joined with
// one space. May be empty.
[[nodiscard]] std::string normalize_merchant(std::string_view payee);

// The first three words of the merchant name. Empty means "no key": callers store nothing.
[[nodiscard]] std::string merchant_key(std::string_view payee);

}  // namespace fin_ledger
