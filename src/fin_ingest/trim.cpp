/*
 * Strips ASCII blanks from both ends by narrowing the view, and hands the rest to the Unicode trim
 * only when a non-ASCII byte then stands at either end.
 */
#include "fin_ingest/trim.h"

#include "fin_core/text.h"

namespace fin_ingest {
namespace {

// The ASCII members of White_Space.
bool is_ascii_space(char c) {
  // The range from '\t' to '\r' takes in the line feed, vertical tab and form feed.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && (!is_ascii(text.front()) || !is_ascii(text.back()))) {
    return fin_core::text::trim(text);
  }
  return text;
}

}  // namespace fin_ingest
