#pragma once

#include <string_view>
#include <vector>

#include "fin_core/money.h"

namespace fin_ingest {

// The amounts of a piece of text, word by word: each word (cut at Unicode white space) loses the
// characters of edge from both its ends and every other ",", and counts only when what is left
// holds a "." and is made of ASCII digits and "." alone and the money parser takes it. So no
// amount word is ever negative, and "1,234" or "12.345" are not amounts.
[[nodiscard]] std::vector<fin_core::Cents> edged_amount_words(std::string_view piece,
                                                              std::string_view edge);

}  // namespace fin_ingest
