#pragma once

// The limits a dashboard layout is held to before it is stored: the page sends whatever the user
// arranged, and the stored layout is read back on every start, so a layout that is too large or
// names a widget oddly is refused with a message rather than kept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/value.h"

namespace fin_app {

inline constexpr std::size_t kMaxDashboardWidgets = 40;
inline constexpr std::size_t kMaxWidgetKeyBytes = 40;
inline constexpr std::size_t kMaxWidgetSettingsBytes = 2'048;

// One widget of a layout as the check sees it; it borrows from the layout being checked.
struct WidgetToCheck {
  std::string_view key;
  std::uint8_t column = 0;
  const fin_json::Value* settings = nullptr;  // the widget's options object; none reads as {}
};

// The first rule the widgets break, in list order, as the user's message: more than 40 widgets;
// then per widget a key that is empty, over 40 bytes or not ASCII letters, digits, "-" and "_";
// a key an earlier widget has (case counts); a column above 1; settings over 2,048 bytes of
// compact JSON. Hidden widgets are held to the same rules.
[[nodiscard]] std::expected<void, std::string> check_widget_places(
    std::span<const WidgetToCheck> widgets);

// The same over a layout record: its `widgets`, each with `key`, `column` and `settings` (a
// fin_json::Value object). It reads nothing stored and changes nothing.
template <class Layout>
[[nodiscard]] std::expected<void, std::string> check_dashboard_layout(const Layout& layout) {
  std::vector<WidgetToCheck> widgets;
  widgets.reserve(layout.widgets.size());
  for (const auto& widget : layout.widgets) {
    widgets.push_back({widget.key, widget.column, &widget.settings});
  }
  return check_widget_places(widgets);
}

// The length of the settings written as compact JSON, members in key order ("{}" is 2).
[[nodiscard]] std::size_t compact_settings_size(const fin_json::Value& settings);

}  // namespace fin_app
