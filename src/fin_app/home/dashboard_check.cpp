/*
 * Checks a layout's widgets against the size, name and column limits and answers with the first
 * broken rule; the count is tested before any single widget.
 */
#include "fin_app/home/dashboard_check.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_json/writer.h"

namespace fin_app {
namespace {

// Explicit ranges keep the locale out of it and refuse every byte of a non-ASCII letter.
bool widget_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool valid_widget_key(std::string_view key) {
  return !key.empty() && key.size() <= kMaxWidgetKeyBytes &&
         std::ranges::all_of(key, widget_key_char);
}

}  // namespace

std::size_t compact_settings_size(const fin_json::Value& settings) {
  // The value keeps its members in key order, so its compact text is the measured form.
  std::string text;
  fin_json::json_write_value(text, settings);
  return text.size();
}

std::expected<void, std::string> check_widget_places(std::span<const WidgetToCheck> widgets) {
  if (widgets.size() > kMaxDashboardWidgets) {
    return std::unexpected(fmt::format("Keep it to {} widgets or fewer.", kMaxDashboardWidgets));
  }
  // Holds views of the caller's keys, which live longer than this call.
  std::unordered_set<std::string_view> seen;
  for (const WidgetToCheck& widget : widgets) {
    if (!valid_widget_key(widget.key))
      return std::unexpected(std::string("A widget name is not valid."));
    // The key has passed the character check by now, so the message can quote it as it is.
    if (!seen.insert(widget.key).second) {
      return std::unexpected(fmt::format("The widget {} is listed twice.", widget.key));
    }
    if (widget.column > 1) return std::unexpected(std::string("The dashboard has two columns."));
    // Null stands for "{}", which is 2 bytes long.
    const std::size_t size =
        widget.settings == nullptr ? 2 : compact_settings_size(*widget.settings);
    if (size > kMaxWidgetSettingsBytes) {
      return std::unexpected(fmt::format("The settings for {} are too large.", widget.key));
    }
  }
  return {};
}

}  // namespace fin_app
