#pragma once

// Long numbers (card, account, phone and reference numbers) masked in text bound for a language
// model, while amounts, dates, times and short numbers stay readable. One rule in variants that
// differ only in what replaces a masked number, in the length of digit run that a second pass
// masks and in whether a length cut follows. Digits are the ASCII digits only.
//
// The first pass masks a grouped long number: two or more groups of at least three digits, each
// joined to the next by one "-" or one space, twelve digits or more in all. A run right after
// "$", ",", ".", "/" or ":" is an amount, a decimal, a date or a time and stays; so does a number
// whose groups run into such a separator before a second group is found.

#include <string>
#include <string_view>

namespace fin_app {

// Grouped long numbers as "#".
[[nodiscard]] std::string mask_numbers(std::string_view text);
// mask_numbers, then every run of nine digits or more as "#".
[[nodiscard]] std::string mask_estimate_text(std::string_view text);
// Grouped long numbers as "[number]".
[[nodiscard]] std::string mask_numbers_for_cloud(std::string_view text);
// Grouped long numbers, then runs of five digits or more, as "…" and their last four digits.
[[nodiscard]] std::string mask_numbers_keep_last4(std::string_view text);
// Grouped long numbers, then runs of five digits or more, as "#"; line breaks as spaces, white
// space trimmed at both ends, then the first 60 characters.
[[nodiscard]] std::string mask_prompt_text(std::string_view text);

}  // namespace fin_app
