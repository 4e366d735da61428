#include "fin_db/dupes.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "fin_core/text.h"

namespace fin_db::dupes {
namespace {

namespace text = fin_core::text;

constexpr std::array<std::string_view, 39> kChannelWords = {
    "zelle",  "venmo",      "paypal",   "pp",    "cash",      "app",    "cashapp",    "sq",
    "square", "tst",        "atm",      "check", "chk",       "cheque", "ach",        "debit",
    "credit", "card",       "purchase", "pos",   "checkcard", "visa",   "mastercard", "online",
    "mobile", "web",        "payment",  "pmt",   "transfer",  "xfer",   "recurring",  "electronic",
    "inst",   "withdrawal", "deposit",  "to",    "from",      "sent",   "received"};

constexpr std::array<std::string_view, 3> kOutWords = {"withdrawal", "sent", "to"};
constexpr std::array<std::string_view, 3> kInWords = {"deposit", "from", "received"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  }
  return text::is_alphabetic(c) || text::is_numeric(c);
}

// Maximal runs of letters and digits, as code points.
std::vector<std::u32string> letter_digit_runs(std::string_view input) {
  std::vector<std::u32string> runs;
  std::u32string current;
  for (char32_t c : text::decode_utf8(input)) {
    if (is_word_char(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

// The words of a payee: lower-cased runs of at least two bytes without any ASCII digit, so
// store numbers and card digits never count as words.
std::vector<std::string> payee_words(std::string_view payee) {
  std::vector<std::string> words;
  for (const std::u32string& run : letter_digit_runs(text::to_lower(payee))) {
    if (std::any_of(run.begin(), run.end(), is_ascii_digit)) continue;
    std::string word = text::encode_utf8(run);
    if (word.size() >= 2) words.push_back(std::move(word));
  }
  return words;
}

// Runs made only of ASCII digits, without their leading zeros.
std::vector<std::string> number_tokens(std::string_view payee) {
  std::vector<std::string> numbers;
  for (const std::u32string& run : letter_digit_runs(payee)) {
    if (!std::all_of(run.begin(), run.end(), is_ascii_digit)) continue;
    std::string digits = text::encode_utf8(run);
    const std::size_t first = digits.find_first_not_of('0');
    // An all-zero run keeps one zero so that it still compares equal to another all-zero run.
    numbers.push_back(first == std::string::npos ? std::string("0") : digits.substr(first));
  }
  return numbers;
}

bool has_any(const std::vector<std::string>& words, const auto& list) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return contains(list, w); });
}

std::vector<std::string> as_sorted_set(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// Shared leading characters against the shorter word, both counted in characters, so that a
// wholly shared short word matches whether or not it is ASCII.
bool first_words_agree(const std::u32string& a, const std::u32string& b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t common = 0;
  while (common < shorter && a[common] == b[common]) ++common;
  return common >= std::min<std::size_t>(4, shorter);
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> strip_channel_words(
    const std::vector<std::string>& words) {
  std::size_t cut = 0;
  while (cut < words.size() && contains(kChannelWords, words[cut])) ++cut;
  const auto cut_at = words.begin() + static_cast<std::ptrdiff_t>(cut);
  return {std::vector<std::string>(words.begin(), cut_at),
          std::vector<std::string>(cut_at, words.end())};
}

PayeeForm::PayeeForm(std::string_view payee) {
  const std::vector<std::string> words = payee_words(payee);
  has_words_ = !words.empty();
  if (!has_words_) return;
  auto [prefix, rest] = strip_channel_words(words);
  out_word_ = has_any(prefix, kOutWords);
  in_word_ = has_any(prefix, kInWords);
  channel_set_ = as_sorted_set(std::move(prefix));
  rest_ = std::move(rest);
  if (rest_.empty()) {
    numbers_ = number_tokens(payee);
  } else {
    first_ = text::decode_utf8(rest_.front());
  }
}

bool forms_match(const PayeeForm& a, const PayeeForm& b) {
  if (!a.has_words_ || !b.has_words_) return !a.has_words_ && !b.has_words_;

  // Money sent on one side and received on the other is never the same counterpart.
  const bool conflicting = (a.out_word_ && !a.in_word_ && b.in_word_ && !b.out_word_) ||
                           (a.in_word_ && !a.out_word_ && b.out_word_ && !b.in_word_);
  if (conflicting) return false;
  if (a.rest_.empty() != b.rest_.empty()) return false;

  if (a.rest_.empty()) {
    // Channel words alone ("ZELLE 1234"): the numbers, when both have some, must share one.
    if (!a.numbers_.empty() && !b.numbers_.empty()) {
      const bool common = std::any_of(a.numbers_.begin(), a.numbers_.end(), [&](const auto& n) {
        return std::find(b.numbers_.begin(), b.numbers_.end(), n) != b.numbers_.end();
      });
      if (!common) return false;
    }
    return a.channel_set_ == b.channel_set_;
  }

  if (first_words_agree(a.first_, b.first_)) return true;

  const auto shared = std::count_if(a.rest_.begin(), a.rest_.end(), [&](const std::string& w) {
    return std::find(b.rest_.begin(), b.rest_.end(), w) != b.rest_.end();
  });
  const auto size_a = static_cast<std::ptrdiff_t>(a.rest_.size());
  const auto size_b = static_cast<std::ptrdiff_t>(b.rest_.size());
  return 2 * shared >= size_a + size_b - shared;
}

bool payees_match(std::string_view a, std::string_view b) {
  return forms_match(PayeeForm(a), PayeeForm(b));
}

}  // namespace fin_db::dupes
