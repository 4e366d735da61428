/*
 * Recognizes receipt text and pulls out the merchant, the total and the date. receipt_total splits
 * the text into lines and runs three separate searches over them, so one that finds nothing leaves
 * the others unaffected. The merchant and the date are sought from the top, the total from the
 * bottom.
 */
#include "fin_ingest/receipt.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "fin_core/text.h"
#include "fin_ingest/amount_words.h"
#include "fin_ingest/bill.h"
#include "fin_ingest/dates.h"

namespace fin_ingest {

namespace text = fin_core::text;
using fin_core::Cents;

namespace {

// In order of preference: a "grand total" anywhere beats a plain "total" lower down.
constexpr std::array<std::string_view, 5> kTotalKeywords = {"grand total", "total due",
                                                            "amount due", "balance due", "total"};
// A line holding one of these is passed over for every keyword; "subtotal" would otherwise match
// "total".
constexpr std::array<std::string_view, 6> kNotTotal = {"subtotal",  "sub total",     "sub-total",
                                                       "total tax", "total savings", "total items"};
constexpr std::array<std::string_view, 5> kReceiptWords = {"subtotal", "sub total", "receipt",
                                                           "thank you", "change due"};

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool holds_any(std::string_view text, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return holds(text, p); });
}

std::string find_merchant(std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    std::size_t letters = 0;
    std::size_t marks = 0;
    for (char32_t c : text::decode_utf8(trimmed)) {
      if (text::is_white_space(c)) continue;
      ++marks;
      if (text::is_alphabetic(c)) ++letters;
    }
    // At least half of the visible characters must be letters. "Cafe 21" passes with 4 of 6, while
    // "Tel 555-0100" fails with 3 of 11.
    if (letters >= 3 && 2 * letters >= marks) return std::string(trimmed);
  }
  return {};
}

std::optional<Cents> find_total(std::span<const std::string_view> lines) {
  std::vector<std::string> lowered;
  lowered.reserve(lines.size());
  for (std::string_view line : lines) lowered.push_back(text::to_lower(line));
  for (std::string_view keyword : kTotalKeywords) {
    // lowered and lines share their indexes: the keyword is matched in lower case, the amount read
    // from the original line. For "Total" with "10.80" on the line below, the keyword line has no
    // amount of its own, so the next line is tried. If neither has one, the search moves further
    // up.
    for (std::size_t i = lowered.size(); i-- > 0;) {
      if (!holds(lowered[i], keyword) || holds_any(lowered[i], kNotTotal)) continue;
      if (auto own = receipt_amount_words(lines[i]); !own.empty()) return own.back();
      if (i + 1 < lines.size()) {
        if (auto next = receipt_amount_words(lines[i + 1]); !next.empty()) return next.back();
      }
    }
  }
  return std::nullopt;
}

std::optional<fin_core::Day> find_day(std::span<const std::string_view> lines) {
  constexpr std::string_view kEdge = ",:;";
  for (std::string_view line : lines) {
    const std::vector<std::string_view> words = text::collect_words(line);
    for (std::size_t at = 0; at < words.size(); ++at) {
      std::string candidate;
      // Tries one, two, then three words from each start, so "Mar 5, 2024" is offered as "Mar 5"
      // before the full phrase. Only marks at the ends are trimmed; the inner comma stays.
      for (std::size_t n = 0; n < 3 && at + n < words.size(); ++n) {
        if (n > 0) candidate.push_back(' ');
        candidate.append(words[at + n]);
        std::string_view trimmed = candidate;
        const auto first = trimmed.find_first_not_of(kEdge);
        // A candidate made only of edge marks has no start position, and substr would throw on
        // npos.
        if (first == std::string_view::npos) continue;
        trimmed = trimmed.substr(first, trimmed.find_last_not_of(kEdge) - first + 1);
        if (trimmed.find_first_of("0123456789") == std::string_view::npos) continue;
        if (auto day = dates::parse_date(trimmed)) return day;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_receipt(std::string_view whole) {
  const std::string lowered = text::to_lower(whole);
  // "subtotal" or "sub total" meets both tests alone, since each contains "total"; "receipt" or
  // "thank you" needs a "total" elsewhere in the text.
  return holds(lowered, "total") && holds_any(lowered, kReceiptWords);
}

ReceiptInfo receipt_total(std::string_view whole) {
  const std::vector<std::string_view> lines = bill::split_lines(whole);
  return {find_merchant(lines), find_total(lines), find_day(lines)};
}

std::vector<Cents> receipt_amount_words(std::string_view line) {
  return edged_amount_words(line, "$(),");
}

}  // namespace fin_ingest
