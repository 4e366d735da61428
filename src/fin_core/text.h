#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by the store, the rules and the readers. Texts are UTF-8; bytes that are
// not valid UTF-8 read as U+FFFD (one per maximal invalid subpart), never as an error. The
// Unicode steps and the ASCII-only steps are kept apart on purpose: callers choose.
namespace fin_core::text {

// --- Code points -----------------------------------------------------------------------------
[[nodiscard]] std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// --- Unicode classes -------------------------------------------------------------------------
[[nodiscard]] bool is_white_space(char32_t c);  // White_Space property
[[nodiscard]] bool is_alphabetic(char32_t c);   // Alphabetic property
[[nodiscard]] bool is_numeric(char32_t c);      // general category Nd, Nl or No
[[nodiscard]] bool is_alphanumeric(char32_t c);
[[nodiscard]] bool is_lowercase(char32_t c);    // Lowercase property

// --- Unicode case and trimming ---------------------------------------------------------------
// Full lower-casing ("İ" becomes "i̇", "ẞ" becomes "ß"), independent of the user's locale.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);
// Trims Unicode White_Space. Views into the input.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

// --- ASCII-only steps ------------------------------------------------------------------------
// Only A-Z and a-z change; every other byte is copied.
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);

// --- List steps ------------------------------------------------------------------------------
// Removes every entry equal to text (bytewise); the others keep their order.
void remove_text(std::vector<std::string>& list, std::string_view text);
// Removes each entry equal to the entry kept just before it (only neighbours).
void dedup_strings(std::vector<std::string>& list);
// Maximal runs of non-White_Space characters, in text order, as views into the input.
[[nodiscard]] std::vector<std::string_view> collect_words(std::string_view text);
// As collect_words, without the words made only of ".".
[[nodiscard]] std::vector<std::string_view> collect_words_not_dots(std::string_view text);

}  // namespace fin_core::text
