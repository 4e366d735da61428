#pragma once

#include <string>
#include <string_view>

#include "fin_core/text.h"

// Names the user gives to what is stored (plans, categories and their groups, saved views)
// come back on pages, in exports and in file names: NUL and the other control characters have
// no place in them.
namespace fin_app {

inline constexpr std::string_view kControlCharacterMessage =
    "A name can't hold control characters such as tabs or line breaks.";

// Whether the text holds a C0 or C1 control character or DEL.
[[nodiscard]] inline bool has_control_character(std::string_view text) {
  for (const char32_t c : fin_core::text::decode_utf8(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace fin_app
