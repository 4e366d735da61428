#include "fin_ingest/dates.h"

#include <array>
#include <string>

#include "fin_core/text.h"
#include "fin_ingest/trim.h"

namespace fin_ingest::dates {

using fin_core::Day;

namespace {

using namespace std::chrono;

// %Y full year, %y two-digit year, %m month, %d day, %b three-letter month name, %B full or
// three-letter month name; a space stands for a run of blanks; every other byte stands for
// itself.
constexpr std::array<std::string_view, 11> kPatterns = {
    "%Y-%m-%d", "%m/%d/%Y", "%m/%d/%y", "%d-%b-%Y", "%b %d, %Y", "%B %d, %Y",
    "%b %d %Y", "%B %d %Y", "%Y/%m/%d", "%m-%d-%Y", "%Y%m%d"};

constexpr Day kEarliest{year{1900}, January, day{1}};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads one to max_digits digits at text[pos], as many as there are.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  std::size_t end = pos;
  int value = 0;
  while (end < text.size() && end - pos < max_digits && is_digit(text[end])) {
    value = value * 10 + (text[end] - '0');
    ++end;
  }
  if (end == pos) return std::nullopt;
  pos = end;
  return value;
}

bool starts_with_name(std::string_view text, std::size_t pos, std::string_view name) {
  if (text.size() - pos < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(text[pos + i]) != ascii_lower(name[i])) return false;
  }
  return true;
}

// A month name at text[pos]; with full_allowed the full name is tried before the three-letter
// form. Each three-letter form begins only its own month's name, so the first match is the one.
std::optional<unsigned> read_month_name(std::string_view text, std::size_t& pos,
                                        bool full_allowed) {
  if (pos >= text.size() || ascii_lower(text[pos]) < 'a' || ascii_lower(text[pos]) > 'z') {
    return std::nullopt;
  }
  for (unsigned m = 1; m <= 12; ++m) {
    for (const std::string_view name : {fin_core::month_name(m), fin_core::month_abbrev(m)}) {
      if (name.size() > 3 && !full_allowed) continue;
      if (starts_with_name(text, pos, name)) {
        pos += name.size();
        return m;
      }
    }
  }
  return std::nullopt;
}

std::optional<Day> read_with(std::string_view pattern, std::string_view text) {
  std::optional<int> y;
  std::optional<int> m;
  std::optional<int> d;
  std::size_t pos = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == ' ') {
      if (pos >= text.size() || !is_blank(text[pos])) return std::nullopt;
      while (pos < text.size() && is_blank(text[pos])) ++pos;
      continue;
    }
    if (c != '%') {
      if (pos >= text.size() || text[pos] != c) return std::nullopt;
      ++pos;
      continue;
    }
    switch (pattern[++p]) {
      case 'Y':
        y = read_number(text, pos, 4);
        if (!y) return std::nullopt;
        break;
      case 'y': {
        const auto two = read_number(text, pos, 2);
        if (!two) return std::nullopt;
        // The usual reading of two-digit years: 69 to 99 are the 1900s, 00 to 68 the 2000s.
        y = *two >= 69 ? 1900 + *two : 2000 + *two;
        break;
      }
      case 'm':
        m = read_number(text, pos, 2);
        if (!m) return std::nullopt;
        break;
      case 'd':
        d = read_number(text, pos, 2);
        if (!d) return std::nullopt;
        break;
      case 'b':
      case 'B': {
        const auto named = read_month_name(text, pos, pattern[p] == 'B');
        if (!named) return std::nullopt;
        m = static_cast<int>(*named);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (pos != text.size() || !y || !m || !d) return std::nullopt;
  const Day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok() || date < kEarliest) return std::nullopt;
  return date;
}

}  // namespace

std::optional<Day> parse_date(std::string_view text) {
  text = trim_white_space(text);
  for (const std::string_view pattern : kPatterns) {
    if (auto date = read_with(pattern, text)) return date;
  }
  return std::nullopt;
}

std::vector<Day> find_date(std::string_view text) {
  const std::vector<std::string_view> words = fin_core::text::collect_words(text);
  std::vector<Day> found;
  std::string window;
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t taken = 0;
    for (std::size_t n = 3; n >= 1 && taken == 0; --n) {
      if (i + n > words.size()) continue;
      window.clear();
      for (std::size_t k = i; k < i + n; ++k) {
        if (k > i) window.push_back(' ');
        for (char c : words[k]) {
          if (c != '.') window.push_back(c);
        }
      }
      if (window.find_first_of("0123456789") == std::string::npos) continue;
      if (auto date = parse_date(window)) {
        found.push_back(*date);
        taken = n;
      }
    }
    i += taken == 0 ? 1 : taken;
  }
  return found;
}

}  // namespace fin_ingest::dates
