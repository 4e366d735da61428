#pragma once

#include <compare>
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

// A payee taken apart once, for callers that compare one payee with many: taking the words
// apart is the costly step of the comparison, and forms_match(PayeeForm(a), PayeeForm(b)) is
// payees_match(a, b) exactly.
class PayeeForm {
 public:
  explicit PayeeForm(std::string_view payee);

  friend bool forms_match(const PayeeForm& a, const PayeeForm& b);
  // Equal forms match the same payees: payees that differ only where the comparison does not
  // look (their case, their store numbers) can be compared once.
  friend auto operator<=>(const PayeeForm&, const PayeeForm&) = default;
  friend bool operator==(const PayeeForm&, const PayeeForm&) = default;

 private:
  bool has_words_ = false;
  bool out_word_ = false;  // a leading channel word of sending ("to", "sent" ...)
  bool in_word_ = false;   // a leading channel word of receiving ("from", "received" ...)
  std::vector<std::string> channel_set_;  // the leading channel words, sorted, once each
  std::vector<std::string> rest_;         // the words after them, in order
  std::u32string first_;                  // the first of rest_, as code points
  std::vector<std::string> numbers_;      // only for a payee of channel words alone
};

[[nodiscard]] bool forms_match(const PayeeForm& a, const PayeeForm& b);

}  // namespace fin_db::dupes
