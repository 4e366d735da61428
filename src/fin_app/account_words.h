#pragma once

// The words that tell what sort of account a name or kind describes. Statement import, the net
// worth classes and the balance sheet all judge accounts by these same words.

#include <string_view>

namespace fin_app {

// True when the text, ASCII-lower-cased, holds "credit", "card", "loan", "mortgage",
// "line of credit", "heloc" or "debt".
[[nodiscard]] bool looks_like_debt_name(std::string_view text);

}  // namespace fin_app
