#pragma once

// Tags of a line: stored as one text, lower case, joined with "," and no spaces.

#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

// The text cut at every ",", each piece trimmed and lower-cased; empty pieces dropped.
[[nodiscard]] std::vector<std::string> clean_tag_list(std::string_view tags);

// Keeps each tag only where it first occurs (exact bytes); the order stays.
void drop_repeated_tags(std::vector<std::string>& tags);

}  // namespace fin_app
