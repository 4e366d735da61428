#include "fin_log/sanitize.h"

#include <array>
#include <cstddef>

#include "fin_core/text.h"

namespace fin_log::sanitize {
namespace {

constexpr std::array<std::string_view, 10> kKeywords = {
    "password", "passphrase", "secret",  "token",   "apikey",
    "api_key",  "key",        "licence", "license", "authorization"};

bool has_keyword(std::string_view lower_text) {
  for (std::string_view keyword : kKeywords) {
    if (lower_text.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_ascii_digit(std::string_view text) {
  for (char c : text) {
    if (is_ascii_digit(c)) return true;
  }
  return false;
}

// "2026-03-01" and the like: dates must stay readable in the log.
bool is_date(std::string_view core) {
  if (core.size() != 10) return false;
  for (std::size_t i = 0; i < core.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? core[i] != '-' : !is_ascii_digit(core[i])) return false;
  }
  return true;
}

// "1,234.56" or "-12.50": digits and thousands commas, a point and exactly two digits.
bool is_plain_amount(std::string_view core) {
  if (core.starts_with('-')) core.remove_prefix(1);
  const std::size_t point = core.find('.');
  if (point == std::string_view::npos) return false;
  const std::string_view whole = core.substr(0, point);
  const std::string_view cents = core.substr(point + 1);
  if (cents.size() != 2 || !is_ascii_digit(cents[0]) || !is_ascii_digit(cents[1])) return false;
  if (whole.empty() || !is_ascii_digit(whole.front())) return false;
  for (char c : whole) {
    if (!is_ascii_digit(c) && c != ',') return false;
  }
  return true;
}

// Account numbers, phone numbers, ids: six digits anywhere in the token are enough.
bool is_long_number(std::string_view core) {
  int digits = 0;
  for (char c : core) {
    if (is_ascii_digit(c)) ++digits;
  }
  return digits >= 6;
}

// Keys, tokens and hashes in base64 or hex look like this; ordinary words lack the digit.
bool is_secret_like(std::string_view core) {
  if (core.size() < 24) return false;
  bool letter = false;
  bool digit = false;
  for (char c : core) {
    if (is_ascii_letter(c)) {
      letter = true;
    } else if (is_ascii_digit(c)) {
      digit = true;
    } else if (std::string_view("+/_=.-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return letter && digit;
}

void mask_core(std::string_view core, std::string& out) {
  const std::size_t separator = core.find_first_of("=:");
  if (separator != std::string_view::npos && separator > 0) {
    const std::string_view key = core.substr(0, separator);
    const std::string_view value = core.substr(separator + 1);
    // A value starting "//" is the rest of a URL ("https://..."), not a secret.
    if (!value.empty() && has_keyword(fin_core::text::ascii_lowercase(key)) &&
        !value.starts_with("//")) {
      out += core.substr(0, separator + 1);
      out += "[redacted]";
      return;
    }
  }
  if (core.find('@') != std::string_view::npos && core.find('.') != std::string_view::npos) {
    out += "[email]";
  } else if ((core.starts_with('$') || core.starts_with("-$")) && has_ascii_digit(core)) {
    out += "[amt]";
  } else if (is_date(core)) {
    out += core;
  } else if (is_plain_amount(core)) {
    out += "[amt]";
  } else if (is_long_number(core)) {
    out += "[num]";
  } else if (is_secret_like(core)) {
    out += "[secret]";
  } else {
    out += core;
  }
}

bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The end of a card number written in groups of four from `at` ("4111 1111 1111 1111",
// "4111-1111-1111-1111"): at least three groups of four digits and a last group of one to four,
// one separator throughout, nothing alphanumeric on either side. Zero when there is none.
std::size_t grouped_card_end(std::string_view text, std::size_t at) {
  if (at > 0 && is_ascii_alnum(text[at - 1])) return 0;
  char separator = 0;
  int full_groups = 0;
  std::size_t group = at;
  for (;;) {
    std::size_t end = group;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    const std::size_t digits = end - group;
    if (digits == 0 || digits > 4) return 0;
    const bool more = end + 1 < text.size() && (text[end] == ' ' || text[end] == '-') &&
                      (separator == 0 || text[end] == separator) && is_ascii_digit(text[end + 1]);
    if (digits < 4 || !more) {
      // The last group.
      if (full_groups < 3 || (end < text.size() && is_ascii_alnum(text[end]))) return 0;
      return end;
    }
    ++full_groups;
    separator = text[end];
    group = end + 1;
  }
}

// Card numbers in groups span several tokens, so they are masked before the text is cut.
std::string without_grouped_cards(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (is_ascii_digit(text[i])) {
      if (const std::size_t end = grouped_card_end(text, i); end != 0) {
        out += "[num]";
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

bool is_punctuation(char c) {
  return std::string_view("\"'(),;[]{}").find(c) != std::string_view::npos;
}

TrimmedToken trim_punctuation(std::string_view token) {
  std::size_t start = 0;
  while (start < token.size() && is_punctuation(token[start])) ++start;
  std::size_t end = token.size();
  while (end > start && is_punctuation(token[end - 1])) --end;
  return {token.substr(0, start), token.substr(start, end - start), token.substr(end)};
}

void mask_token(std::string_view token, bool& redact_next, std::string& out) {
  if (token.empty()) return;
  if (redact_next) {
    out += "[redacted]";
    redact_next = false;
    return;
  }
  const TrimmedToken parts = trim_punctuation(token);
  if (parts.core.empty()) {
    out += token;
  } else {
    out += parts.prefix;
    mask_core(parts.core, out);
    out += parts.suffix;
  }
  const std::string lower = fin_core::text::ascii_lowercase(token);
  redact_next = (lower.ends_with(':') || lower.ends_with('=')) && has_keyword(lower);
}

std::string sanitize(std::string_view raw) {
  const std::string masked = without_grouped_cards(raw);
  const std::string_view text = masked;
  std::string out;
  out.reserve(text.size());
  std::string token;
  bool redact_next = false;
  // Decoding first also turns bytes that are not UTF-8 into U+FFFD, so every line the log
  // writes stays readable as text.
  for (char32_t c : fin_core::text::decode_utf8(text)) {
    if (fin_core::text::is_white_space(c)) {
      mask_token(token, redact_next, out);
      token.clear();
      fin_core::text::append_utf8(out, c);
    } else {
      fin_core::text::append_utf8(token, c);
    }
  }
  mask_token(token, redact_next, out);
  return out;
}

}  // namespace fin_log::sanitize
