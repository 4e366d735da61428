/*
 * Loads and saves the dashboard arrangement as one JSON text under a single settings key. A save
 * runs the layout check first and writes only if it passes; a load parses the text and falls back
 * to the default layout when there is none or it does not parse. The check runs on saving only, so
 * a changed limit does not affect layouts already stored until they are saved again.
 */
#include "fin_app/dashboard.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/guarded_save.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

constexpr std::string_view kLayoutKey = "dashboard.layout";

// The ranges are spelled out so that the answer does not depend on the locale, and any byte of a
// non-ASCII letter fails. The length is counted in bytes.
[[nodiscard]] bool valid_widget_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxWidgetKeyBytes) return false;
  return std::ranges::all_of(key, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// This is the same parse that dashboard_layout() relies on, handed to the guarded save as its test
// of readable text. Keep the two in step.
[[nodiscard]] bool layout_readable(std::string_view text) {
  return fin_json::json_from_text<DashboardLayout>(text).has_value();
}

}  // namespace

std::expected<void, std::string> check_dashboard_layout(const DashboardLayout& layout) {
  if (layout.widgets.size() > kMaxDashboardWidgets) {
    return std::unexpected(fmt::format("Keep it to {} widgets or fewer.", kMaxDashboardWidgets));
  }
  // The views point at the keys inside `layout`, which stays unchanged for the whole call, so no
  // key is copied.
  std::set<std::string_view> seen;
  for (const WidgetPlace& widget : layout.widgets) {
    if (!valid_widget_key(widget.key)) {
      return std::unexpected(std::string("A widget name is not valid."));
    }
    if (!seen.insert(widget.key).second) {
      return std::unexpected(fmt::format("The widget {} is listed twice.", widget.key));
    }
    if (widget.column > 1) return std::unexpected(std::string("The dashboard has two columns."));
    // The size is measured on the JSON text, so quotes, braces and escapes count toward the limit
    // too.
    if (fin_json::json_to_text(widget.settings).size() > kMaxWidgetSettingsBytes) {
      return std::unexpected(fmt::format("The settings for {} are too large.", widget.key));
    }
  }
  return {};
}

std::vector<WidgetPlace> copy_widget_places(const std::vector<WidgetPlace>& widgets) {
  return {widgets.begin(), widgets.end()};
}

std::expected<DashboardLayout, std::string> App::dashboard_layout() const {
  // A failed read is returned as an error and does not turn into the default layout, so the caller
  // can tell it from having nothing saved.
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kLayoutKey));
  if (!text) return DashboardLayout{};
  auto layout = fin_json::json_from_text<DashboardLayout>(*text);
  // A layout that no longer reads gives the default one; the next save keeps its text aside.
  if (!layout) return DashboardLayout{};
  return std::move(*layout);
}

std::expected<DashboardLayout, std::string> App::save_dashboard_layout(
    const DashboardLayout& layout) {
  // The check comes before the write, so a refused layout leaves the stored one as it was.
  APP_TRY(check_dashboard_layout(layout));
  APP_TRY(save_guarded_setting(db_, kLayoutKey, fin_json::json_to_text(layout), &layout_readable));
  return DashboardLayout{layout.version, copy_widget_places(layout.widgets)};
}

}  // namespace fin_app
