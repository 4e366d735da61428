/*
 * Loads and saves the dashboard layout as JSON text under one setting. A save passes the layout
 * check first, so a refused layout leaves the stored one untouched, and then goes through the
 * guarded save.
 */
#include "fin_app/home/dashboard.h"

#include <string_view>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/home/dashboard_check.h"
#include "fin_app/guarded_save.h"
#include "fin_db/settings.h"

namespace fin_app {

namespace {

constexpr std::string_view kLayoutKey = "dashboard.layout";

// Must parse the same type as dashboard_layout(), so that the guarded save and the load agree on
// which stored texts still read.
[[nodiscard]] bool layout_readable(std::string_view text) {
  return fin_json::json_from_text<DashboardLayout>(text).has_value();
}

}  // namespace

std::vector<WidgetPlace> copy_widget_places(const std::vector<WidgetPlace>& widgets) {
  return {widgets.begin(), widgets.end()};
}

std::expected<DashboardLayout, std::string> App::dashboard_layout() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kLayoutKey));
  // Nothing saved yet gives the default layout; a failing store has already returned its error
  // above.
  if (!text) return DashboardLayout{};
  auto layout = fin_json::json_from_text<DashboardLayout>(*text);
  // A layout that no longer reads gives the default one; the next save keeps its text aside.
  if (!layout) return DashboardLayout{};
  return std::move(*layout);
}

std::expected<DashboardLayout, std::string> App::save_dashboard_layout(
    const DashboardLayout& layout) {
  APP_TRY(check_dashboard_layout(layout));
  APP_TRY(save_guarded_setting(db_, kLayoutKey, fin_json::json_to_text(layout), &layout_readable));
  return DashboardLayout{layout.version, copy_widget_places(layout.widgets)};
}

}  // namespace fin_app
