#pragma once

#include <string_view>

namespace fin_ingest {

// fin_core::text::trim with a fast path: statement cells are nearly always ASCII, so only a text
// that begins or ends with a non-ASCII byte after its ASCII blanks are gone pays for the Unicode
// White_Space lookup. The result is the same as the Unicode trim.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace fin_ingest
