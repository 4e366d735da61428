/*
 * Masks long numbers in two passes that the public functions combine. mask_grouped finds numbers
 * written in groups, mask_runs finds single long runs, and each builds a new string from left to
 * right. The grouped pass has to come first: it replaces a number as a whole, while masking runs
 * first would break it up and, with last4, leave four digits of each long group.
 */
#include "fin_app/assistant/masks.h"

#include <cstddef>

#include "fin_core/text.h"

namespace fin_app {
namespace {

// Every separator tested is ASCII, and no byte of a multi-byte UTF-8 character is, so the walk
// goes byte by byte and still sees whole characters.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_one_of(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

std::size_t run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

enum class Replacement { hash, number, last4 };

void append_replacement(std::string& out, Replacement replacement, std::string_view digits) {
  switch (replacement) {
    case Replacement::hash:
      out += '#';
      return;
    case Replacement::number:
      out += "[number]";
      return;
    case Replacement::last4:
      out += "\u2026";
      out += digits.substr(digits.size() - 4);  // every masked number has at least five
      return;
  }
}

std::string mask_grouped(std::string_view text, Replacement replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t first_end = run_end(text, i);
    // Only this run is kept; the groups after it are judged anew, so "$4111 1111 1111 1111"
    // becomes "$4111 #".
    if (i > 0 && is_one_of(text[i - 1], "$,./:")) {
      out.append(text.substr(i, first_end - i));
      i = first_end;
      continue;
    }
    std::string digits;
    std::size_t groups = 0;
    std::size_t last_end = i;
    for (std::size_t start = i;;) {
      const std::size_t end = run_end(text, start);
      if (end - start < 3) break;
      // A group that runs into a decimal point, a date or a time separator is no part of it.
      if (end + 1 < text.size() && is_one_of(text[end], ",./:") && is_digit(text[end + 1])) break;
      digits.append(text.substr(start, end - start));
      ++groups;
      // Moves only past a group that was taken, so in "1234 5678 9012 34" copying resumes before "
      // 34".
      last_end = end;
      if (end + 1 < text.size() && (text[end] == '-' || text[end] == ' ') &&
          is_digit(text[end + 1])) {
        start = end + 1;
        continue;
      }
      break;
    }
    if (groups >= 2 && digits.size() >= 12) {
      append_replacement(out, replacement, digits);
      i = last_end;
    } else {
      // Only the first run is copied, so a number may still start at the next group: "12 3456 7890
      // 1234" becomes "12 #".
      out.append(text.substr(i, first_end - i));
      i = first_end;
    }
  }
  return out;
}

enum class LineBreaks { keep, as_spaces };

std::string mask_runs(std::string_view text, std::size_t min_digits, Replacement replacement,
                      LineBreaks breaks) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      const char c = text[i++];
      // Each break character gives its own space, so "\r\n" becomes two.
      out += breaks == LineBreaks::as_spaces && (c == '\r' || c == '\n') ? ' ' : c;
      continue;
    }
    const std::size_t end = run_end(text, i);
    const std::string_view run = text.substr(i, end - i);
    if (run.size() >= min_digits) {
      append_replacement(out, replacement, run);
    } else {
      out.append(run);
    }
    i = end;
  }
  return out;
}

constexpr std::size_t kPromptChars = 60;

}  // namespace

std::string mask_numbers(std::string_view text) {
  return mask_grouped(text, Replacement::hash);
}

std::string mask_estimate_text(std::string_view text) {
  return mask_runs(mask_numbers(text), 9, Replacement::hash, LineBreaks::keep);
}

std::string mask_numbers_for_cloud(std::string_view text) {
  return mask_grouped(text, Replacement::number);
}

// The four digits that the first pass leaves are one short of the five that the second masks, so
// they stay.
std::string mask_numbers_keep_last4(std::string_view text) {
  return mask_runs(mask_grouped(text, Replacement::last4), 5, Replacement::last4, LineBreaks::keep);
}

// Masking comes before the cut, or a long number across the limit could lose enough digits to pass
// as a short one. The cut counts decoded characters, so it never splits a multi-byte one; trimming
// first keeps leading space out of the 60.
std::string mask_prompt_text(std::string_view text) {
  const std::string masked =
      mask_runs(mask_grouped(text, Replacement::hash), 5, Replacement::hash, LineBreaks::as_spaces);
  const std::u32string chars = fin_core::text::decode_utf8(fin_core::text::trim(masked));
  return fin_core::text::encode_utf8(std::u32string_view(chars).substr(0, kPromptChars));
}

}  // namespace fin_app
