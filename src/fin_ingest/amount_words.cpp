/*
 * Picks the amounts out of a piece of text, one word at a time, and drops words that do not read
 * as amounts.
 */
#include "fin_ingest/amount_words.h"

#include <string>

#include "fin_core/text.h"

namespace fin_ingest {

std::vector<fin_core::Cents> edged_amount_words(std::string_view piece, std::string_view edge) {
  std::vector<fin_core::Cents> amounts;
  for (std::string_view word : fin_core::text::collect_words(piece)) {
    const auto first = word.find_first_not_of(edge);
    if (first == std::string_view::npos) continue;
    // With edge "$()", the word "($1,234.56)" is cut to "1,234.56", then loses its comma and gives
    // 123456 cents.
    word = word.substr(first, word.find_last_not_of(edge) - first + 1);
    std::string bare;
    bare.reserve(word.size());
    for (char c : word) {
      if (c != ',') bare.push_back(c);
    }
    if (bare.find('.') == std::string::npos) continue;
    if (bare.find_first_not_of("0123456789.") != std::string::npos) continue;
    if (auto cents = fin_core::money::parse_cents(bare)) amounts.push_back(*cents);
  }
  return amounts;
}

}  // namespace fin_ingest
