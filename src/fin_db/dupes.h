#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one payee comparison shared by statement imports, bank reconciliation, refunds, bills and
// receipts. Bank texts wrap the same merchant in channel noise ("POS PURCHASE", "ZELLE TO",
// "ACH DEBIT"), so the comparison first strips that noise and then looks at what is left.
namespace fin_db::dupes {

// Cuts a word list after its longest leading run of channel words ("zelle", "pos", "to" ...).
// Words are compared as given (payees_match lower-cases first). A channel word after the first
// other word stays in the remaining words.
// Returns (leading channel words, remaining words).
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<std::string>> strip_channel_words(
    const std::vector<std::string>& words);

// Whether two payee texts name the same counterpart. Pure; Unicode-aware for letters and digits.
[[nodiscard]] bool payees_match(std::string_view a, std::string_view b);

}  // namespace fin_db::dupes
