#include "fin_app/account_words.h"

#include <algorithm>
#include <array>
#include <string>

#include "fin_core/text.h"

namespace fin_app {

bool looks_like_debt_name(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "credit", "card", "loan", "mortgage", "line of credit", "heloc", "debt"};
  const std::string lower = fin_core::text::ascii_lowercase(text);
  return std::ranges::any_of(
      kWords, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace fin_app
