#pragma once

// Watch lists: named transaction searches the user keeps (setting "watch_lists", in the user's
// order). Running the searches is the page's and the assistants' business.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

struct WatchList {
  std::string name;
  std::string query;
  // The list's household id, which names it on every computer of a household (a rename keeps
  // it); empty until household sync gives it one.
  std::string gid{};

  bool operator==(const WatchList&) const = default;
};

inline constexpr std::size_t kMaxWatchLists = 20;

[[nodiscard]] std::string serialize_watch_list_list(const std::vector<WatchList>& lists);
[[nodiscard]] std::expected<std::vector<WatchList>, std::string> read_watch_list_list(
    std::string_view text);

}  // namespace fin_app
