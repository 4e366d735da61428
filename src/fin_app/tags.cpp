/*
 * Splits a tag text into cleaned tags and thins a list of repeats; the split keeps repeats itself.
 */
#include "fin_app/tags.h"

#include <unordered_set>

#include "fin_core/text.h"

namespace fin_app {

std::vector<std::string> clean_tag_list(std::string_view tags) {
  std::vector<std::string> list;
  std::size_t start = 0;
  // The end position counts too, so a text ending in a comma yields one last empty piece, dropped
  // below: "Food,, Gas," gives food, gas.
  while (start <= tags.size()) {
    std::size_t end = tags.find(',', start);
    if (end == std::string_view::npos) end = tags.size();
    const std::string_view piece = fin_core::text::trim(tags.substr(start, end - start));
    if (!piece.empty()) list.push_back(fin_core::text::to_lower(piece));
    start = end + 1;
  }
  return list;
}

void drop_repeated_tags(std::vector<std::string>& tags) {
  std::unordered_set<std::string> seen;
  std::erase_if(tags, [&](const std::string& tag) { return !seen.insert(tag).second; });
}

}  // namespace fin_app
