/*
 * Lowers and decodes a payee, cuts it at separators, then trims, tests and joins the pieces in one
 * left-to-right pass. Each piece is appended or dropped before the next is looked at, so word
 * order is kept. The key is cut from that finished name, so it is either the whole name or a
 * prefix of it.
 */
#include "fin_ledger/merchant.h"

#include <algorithm>
#include <array>

#include "fin_core/text.h"

namespace fin_ledger {
namespace {

namespace text = fin_core::text;

// Words that card networks and banks put around the merchant and that name no merchant.
constexpr std::array<std::string_view, 14> kNoiseWords = {
    "id",    "pos",    "ach",     "web",      "pmt",       "card",      "visa",
    "debit", "credit", "payment", "purchase", "checkcard", "recurring", "withdrawal"};

bool is_separator(char32_t c) {
  return c == U'*' || c == U'/' || text::is_white_space(c);
}

// Characters a piece may begin or end with; "&" and "'" keep "at&t" and "mcdonald's" whole.
bool is_kept_at_edge(char32_t c) {
  return c == U'&' || c == U'\'' || text::is_alphanumeric(c);
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// U+00AA is the first alphabetic code point beyond ASCII, so nothing below it needs the lookup.
bool is_letter(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
  return c >= 0xAA && text::is_alphabetic(c);
}

// A store, terminal or reference number: a digit with at most one letter around it.
bool is_reference_number(std::u32string_view piece) {
  const bool has_digit = std::ranges::any_of(piece, is_ascii_digit);
  if (!has_digit) return false;
  return std::ranges::count_if(piece, is_letter) < 2;
}

std::u32string_view trim_piece(std::u32string_view piece) {
  while (!piece.empty() && !is_kept_at_edge(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && !is_kept_at_edge(piece.back())) piece.remove_suffix(1);
  return piece;
}

void add_piece(std::u32string_view raw, std::string& out) {
  const std::u32string_view piece = trim_piece(raw);
  if (piece.empty() || is_reference_number(piece)) return;
  const std::string word = text::encode_utf8(piece);
  if (std::ranges::find(kNoiseWords, word) != kNoiseWords.end()) return;
  if (!out.empty()) out += ' ';
  out += word;
}

}  // namespace

std::string normalize_merchant(std::string_view payee) {
  const std::u32string lower = text::decode_utf8(text::to_lower(payee));
  const std::u32string_view all = lower;
  std::string out;
  std::size_t start = 0;
  // i runs one past the end so that the last piece is added without a separator after it;
  // neighbouring separators give empty pieces, which add_piece drops.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || is_separator(all[i])) {
      add_piece(all.substr(start, i - start), out);
      start = i + 1;
    }
  }
  return out;
}

std::string merchant_key(std::string_view payee) {
  const std::string name = normalize_merchant(payee);
  std::size_t end = 0;
  for (int words = 0; words < 3; ++words) {
    const std::size_t space = name.find(' ', end);
    if (space == std::string::npos) return name;
    // Stepping past the space starts the next search at the next word; the third time end stays on
    // the space, so the key has no trailing one. In "starbucks store seattle wa" end goes 10, 16,
    // 23.
    end = words < 2 ? space + 1 : space;
  }
  return name.substr(0, end);
}

}  // namespace fin_ledger
