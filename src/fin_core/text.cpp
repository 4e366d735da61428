#include "fin_core/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "fin_core/fatal.h"

namespace fin_core::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Reads the character at text[i] and moves i past it. An ill-formed sequence is consumed as one
// maximal subpart and reads as U+FFFD, the way browsers and the Unicode standard recommend, so
// every tool that shows the same bytes shows the same number of replacement marks.
char32_t next_or_replacement(std::string_view text, std::size_t& i) {
  const std::uint8_t* s = bytes(text);
  const std::size_t length = text.size();
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(s, i, length, c);
  return static_cast<char32_t>(c);
}

// As next_or_replacement, but tells an ill-formed sequence apart from a real U+FFFD.
bool next_is_valid(std::string_view text, std::size_t& i) {
  const std::uint8_t* s = bytes(text);
  const std::size_t length = text.size();
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return c >= 0;
}

bool is_scalar_value(char32_t c) {
  return c <= kMaxCodePoint && !(c >= 0xD800 && c <= 0xDFFF);
}

// ICU's case mapping takes an int32_t length, so longer texts are mapped in 256 MiB pieces cut at
// character boundaries. A cut can only change the final-sigma form of one Greek letter, and no
// value this program reads is that long; failing on such a text would be worse.
constexpr std::size_t kCaseChunk = std::size_t{1} << 28;

enum class Case { Lower, Upper };

std::string map_case(std::string_view text, Case which) {
  // Plain ASCII, as payees nearly always are, maps letter by letter: in the root locale no ASCII
  // character maps to anything but its other-case letter, and none but the letters change.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (which == Case::Lower ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z')) {
        c = static_cast<char>(c ^ 0x20);
      }
    }
    return out;
  }
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  std::string_view rest = valid;
  while (!rest.empty()) {
    std::size_t cut = std::min(rest.size(), kCaseChunk);
    while (cut < rest.size() && U8_IS_TRAIL(static_cast<std::uint8_t>(rest[cut]))) --cut;
    const icu::StringPiece piece(rest.data(), static_cast<std::int32_t>(cut));
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: a user's Turkish or Lithuanian locale must not change stored keys.
    if (which == Case::Lower) {
      icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    } else {
      icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    }
    if (U_FAILURE(status)) fatal(std::string("case mapping failed: ") + u_errorName(status));
    rest.remove_prefix(cut);
  }
  return out;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_or_replacement(text, i));
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  // A surrogate or a value past U+10FFFF has no UTF-8 form; writing it anyway would make text
  // that every later reader refuses.
  if (!is_scalar_value(code_point)) code_point = kReplacement;
  char buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(code_point));
  out.append(buffer, length);
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!next_is_valid(text, i)) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (next_is_valid(text, i)) {
      out.append(text.substr(start, i - start));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return c <= kMaxCodePoint && u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_lowercase(char32_t c) {
  return c <= kMaxCodePoint && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_alphabetic(char32_t c) {
  return c <= kMaxCodePoint && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c > kMaxCodePoint) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

std::string to_lower(std::string_view text) {
  return map_case(text, Case::Lower);
}

std::string to_upper(std::string_view text) {
  return map_case(text, Case::Upper);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_or_replacement(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walking forwards keeps the character boundaries the same as every other reader of the
  // text sees them, whatever invalid bytes come before the end.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(next_or_replacement(text, i))) end = i;
  }
  return text.substr(0, end);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void remove_text(std::vector<std::string>& list, std::string_view text) {
  std::erase_if(list, [text](const std::string& entry) { return entry == text; });
}

void dedup_strings(std::vector<std::string>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::vector<std::string_view> collect_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const bool space = is_white_space(next_or_replacement(text, i));
    if (space && in_word) {
      words.push_back(text.substr(word_start, start - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = start;
      in_word = true;
    }
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::vector<std::string_view> collect_words_not_dots(std::string_view text) {
  std::vector<std::string_view> words = collect_words(text);
  std::erase_if(words, [](std::string_view word) {
    return word.find_first_not_of('.') == std::string_view::npos;
  });
  return words;
}

}  // namespace fin_core::text
