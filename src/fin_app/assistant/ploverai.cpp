/*
 * Rewrites a prompt in four passes before it is sent and puts the names back into the answer.
 * minimize_prompt masks e-mail addresses, then grouped numbers, then phone-like numbers, and
 * replaces the names last. The passes written here work on decoded code points, so an index is a
 * character and not a byte. Masks can't be undone, while each replaced name is recorded in a list
 * of substitutions. That list belongs to one prompt, since the letters start again at A in each
 * call, and restore_names needs the same list for the answer.
 */
#include "fin_app/assistant/ploverai.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "fin_app/assistant/masks.h"
#include "fin_core/text.h"

namespace fin_app::ploverai {
namespace {

using fin_core::text::is_alphanumeric;
using fin_core::text::is_white_space;

// The full stop too: an address that ends a sentence is masked, and its full stop stays.
bool is_email_trim(char32_t c) {
  return std::u32string_view(U"<>()[],;:\"'.").find(c) != std::u32string_view::npos;
}

bool is_email(std::u32string_view candidate) {
  const std::size_t at = candidate.find(U'@');
  if (at == std::u32string_view::npos || at == 0) return false;
  if (candidate.find(U'.', at + 1) == std::u32string_view::npos) return false;
  return candidate.back() != U'.';
}

// Pass 1: each stretch without white space, with the white space character that ends it.
std::u32string mask_emails(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const std::u32string_view token = U"[email]";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_white_space(text[end])) ++end;
    const std::u32string_view core = text.substr(start, end - start);
    // Empty at the end of the text, otherwise one character. That one character moves start on
    // even when the stretch before it is empty, as between two spaces.
    const std::u32string_view tail = text.substr(end, end < text.size() ? 1 : 0);
    std::size_t first = 0;
    std::size_t last = core.size();
    while (first < last && is_email_trim(core[first])) ++first;
    while (last > first && is_email_trim(core[last - 1])) --last;
    const std::u32string_view candidate = core.substr(first, last - first);
    if (is_email(candidate)) {
      std::size_t from = 0;
      for (std::size_t hit = core.find(candidate); hit != std::u32string_view::npos;
           hit = core.find(candidate, from)) {
        out.append(core.substr(from, hit - from));
        out.append(token);
        from = hit + candidate.size();
      }
      out.append(core.substr(from));
    } else {
      out.append(core);
    }
    out.append(tail);
    start = end + tail.size();
  }
  return out;
}

bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

bool is_phone_separator(char32_t c) {
  return c == U' ' || c == U'(' || c == U')' || c == U'+' || c == U'-' || c == U'.';
}

// Pass 3: runs of digits and phone separators that look like a phone number or a long number.
std::u32string mask_phones(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const std::u32string_view token = U"[number]";
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    const bool next_digit = i + 1 < text.size() && is_digit(text[i + 1]);
    // A + or ( opens a run only directly before a digit. This also makes sure that the inner loop
    // takes at least one character, so the outer loop can't stand still.
    if (!is_digit(c) && !((c == U'+' || c == U'(') && next_digit)) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t digits = 0;
    std::size_t stretch = 0;
    std::size_t longest = 0;
    std::size_t separators = 0;
    while (i < text.size()) {
      const char32_t r = text[i];
      if (is_digit(r)) {
        ++digits;
        longest = std::max(longest, ++stretch);
        ++i;
        continue;
      }
      if (!is_phone_separator(r)) break;
      const bool before_digit_or_paren =
          i + 1 < text.size() && (is_digit(text[i + 1]) || text[i + 1] == U'(');
      // A ) is taken without a digit behind it, so "(555) 123" runs on to the space. Other
      // separators must lead to a digit or a (, which leaves the full stop after "123-4567."
      // outside the run.
      const bool closing = r == U')' && i != start;
      if (!before_digit_or_paren && !closing) break;
      ++separators;
      stretch = 0;
      ++i;
    }
    // Ten or eleven digits need a separator: 555-123-4567 is masked and 5551234567 stays. Without
    // that, twelve digits must stand unbroken. The date 2024-05-01 has 8 digits and stays, but
    // "2024-05-01 12" has 10 and is masked.
    if (((digits == 10 || digits == 11) && separators > 0) || longest >= 12) {
      out.append(token);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Two candidates are the same when their bytes match with ASCII letters in either case.
bool same_candidate(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         fin_core::text::ascii_lowercase(a) == fin_core::text::ascii_lowercase(b);
}

// Maps one code point to exactly one, so a match is as long as the candidate and can be cut out by
// index.
char32_t simple_lower(char32_t c) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// One walk of the text for one candidate name.
std::u32string replace_name(std::u32string_view text, std::u32string_view candidate,
                            std::vector<Substitution>& substitutions) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A letter or digit on either side rules a match out, so Sam isn't found in Samantha.
    const bool may_begin = i == 0 || !is_alphanumeric(text[i - 1]);
    if (may_begin && text.size() - i >= candidate.size()) {
      bool equal = true;
      for (std::size_t k = 0; k < candidate.size() && equal; ++k) {
        equal = simple_lower(text[i + k]) == simple_lower(candidate[k]);
      }
      const std::size_t after = i + candidate.size();
      if (equal && (after == text.size() || !is_alphanumeric(text[after]))) {
        const std::string matched = fin_core::text::encode_utf8(text.substr(i, candidate.size()));
        std::optional<std::string> placeholder;
        // The exact spelling decides, so "Jane" and "jane" get a placeholder each and both come
        // back as typed. When all 26 letters are used, a new spelling stays in the text, while
        // known ones are still replaced.
        for (const Substitution& s : substitutions) {
          if (s.name == matched) placeholder = s.placeholder;
        }
        if (!placeholder && substitutions.size() < kMaxPlaceholders) {
          placeholder = fmt::format("Person {}", static_cast<char>('A' + substitutions.size()));
          substitutions.push_back({*placeholder, matched});
        }
        if (placeholder) {
          out.append(fin_core::text::decode_utf8(*placeholder));
          i = after;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

struct Candidate {
  std::string text;
  std::u32string chars;
};

std::vector<Candidate> name_candidates(const std::vector<std::string>& names) {
  std::vector<Candidate> candidates;
  auto add = [&](std::string_view text) {
    std::u32string chars = fin_core::text::decode_utf8(text);
    // Besides dropping single letters, this keeps replace_name moving: an empty candidate would
    // match without advancing its index.
    if (chars.size() < 2) return;
    for (const Candidate& c : candidates) {
      if (same_candidate(c.text, text)) return;
    }
    candidates.push_back({std::string(text), std::move(chars)});
  };
  for (const std::string& name : names) {
    const std::string_view whole = fin_core::text::trim(name);
    add(whole);
    const std::vector<std::string_view> words = fin_core::text::collect_words(whole);
    if (!words.empty()) add(words.front());
  }
  // Whole names must be replaced before first words, or "Jane Doe" would become "Person A Doe".
  // The stable sort keeps equally long names in the order given.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.chars.size() > b.chars.size();
  });
  return candidates;
}

}  // namespace

Minimized minimize_prompt(std::string_view prompt, const std::vector<std::string>& names) {
  Minimized result;
  const std::u32string chars = fin_core::text::decode_utf8(prompt);
  const std::string grouped =
      mask_numbers_for_cloud(fin_core::text::encode_utf8(mask_emails(chars)));
  std::u32string text = mask_phones(fin_core::text::decode_utf8(grouped));
  for (const Candidate& candidate : name_candidates(names)) {
    text = replace_name(text, candidate.chars, result.substitutions);
  }
  result.text = fin_core::text::encode_utf8(text);
  return result;
}

namespace {

std::string json_string_content(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, the bytes of a letter such as É are negative and would count as
    // control characters below. As unsigned values they are 0x80 or more and are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string restore_names(std::string_view answer, const std::vector<Substitution>& substitutions) {
  std::string text(answer);
  for (const Substitution& s : substitutions) {
    // An empty placeholder would be found again and again at the same position, and the loop below
    // would never end.
    if (s.placeholder.empty()) continue;
    const std::string name = json_string_content(s.name);
    std::string out;
    std::size_t from = 0;
    for (std::size_t hit = text.find(s.placeholder); hit != std::string::npos;
         hit = text.find(s.placeholder, from)) {
      out.append(text, from, hit - from);
      out.append(name);
      from = hit + s.placeholder.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

}  // namespace fin_app::ploverai
