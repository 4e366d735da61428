#pragma once

// The single-file statement import's helpers: what of a statement's top the model may read, the
// checks its answer must pass, and the masking of long account numbers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fin_app/assistant/masks.h"

namespace fin_ingest::library {
struct StatementOriginal;
}

namespace fin_app {

class TextModel;

// The line with every long number shortened to "…" and its last four digits: the assistant's
// masking of text bound for a model, under the statement import's name.
[[nodiscard]] inline std::string mask_long_numbers(std::string_view line) {
  return mask_numbers_keep_last4(line);
}

// The lines above a statement's first transaction (at most 25 looked at, of the first 4000
// bytes), trimmed and masked, each followed by a line feed; at most 700 characters.
[[nodiscard]] std::string statement_head(std::span<const std::uint8_t> bytes);

// True when the text holds anything but letters and digits of any script, spaces, "&", "'", "."
// and "-".
[[nodiscard]] bool has_name_junk(std::string_view text);
// True when the text holds anything but 0 to 9.
[[nodiscard]] bool has_non_digit(std::string_view text);

// The "name_statement" prompt around the head; the head cannot close the data markers early.
[[nodiscard]] std::string name_statement_prompt(std::string_view head);

// "Checking", "Savings", "Credit card", "Loan", "Brokerage", "Retirement" by exact kind, else
// "Statement".
[[nodiscard]] std::string_view statement_kind_label(std::string_view kind);

// True for a blank name or one that is only a word like "checking" or "credit card".
[[nodiscard]] bool is_generic_account_name(std::string_view name);

// The ASCII letters and digits, lower-cased, after the name's last "."; "csv" when that leaves
// nothing. A page-given name cannot put a path into the library this way.
[[nodiscard]] std::string statement_extension(std::string_view file_name);

// The naming step of the file import: asks the model for the bank and the account's last four
// digits and takes each only where the statement head bears it out (the bank only for a generic
// account name). A model error or a reply that is not a JSON object changes nothing.
void name_from_model(const TextModel& model, std::span<const std::uint8_t> bytes,
                     std::string_view account, fin_ingest::library::StatementOriginal& original);

}  // namespace fin_app
