#pragma once

// Saved filters of the transactions page. The page applies them itself; the App only checks,
// stores, orders and removes them (setting "saved_views", in name order).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

struct SavedView {
  std::string name;   // trimmed; unique ignoring ASCII case
  std::string query;  // trimmed
  bool only_uncategorized = false;
  std::string side;                   // as the page sends it
  std::optional<std::uint32_t> days;  // a window of recent days, or none when dates are used
  std::optional<std::string> from;    // "%Y-%m-%d"
  std::optional<std::string> to;

  bool operator==(const SavedView&) const = default;
};

inline constexpr std::size_t kMaxSavedViews = 30;

// List steps of saving and deleting: names compared ignoring ASCII letter case.
void drop_same_named_views(std::vector<SavedView>& views, const SavedView& view);
void drop_view_by_name(std::vector<SavedView>& views, std::string_view name);
// By name lower-cased, stable.
void order_saved_views(std::vector<SavedView>& views);

// The stored form of "saved_views".
[[nodiscard]] std::string serialize_saved_view_list(const std::vector<SavedView>& views);
[[nodiscard]] std::expected<std::vector<SavedView>, std::string> read_saved_view_list(
    std::string_view text);

}  // namespace fin_app
