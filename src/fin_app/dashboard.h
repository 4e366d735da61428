#pragma once

// The user's arrangement of the dashboard's widgets (setting "dashboard.layout"), stored as the
// page sends it once it passes the layout check. The records' JSON forms are declared here;
// include this only where the layout is read or written.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_app {

// One widget: its name, the column (0 or 1) and the widget's own options, kept unchanged.
struct WidgetPlace {
  std::string key;
  std::uint8_t column = 0;
  bool hidden = false;
  std::map<std::string, fin_json::Value> settings;

  bool operator==(const WidgetPlace&) const = default;
};

// Version 0 with no widgets is the default layout.
struct DashboardLayout {
  std::uint32_t version = 0;
  std::vector<WidgetPlace> widgets;

  bool operator==(const DashboardLayout&) const = default;
};

inline constexpr std::size_t kMaxDashboardWidgets = 40;
inline constexpr std::size_t kMaxWidgetKeyBytes = 40;
inline constexpr std::size_t kMaxWidgetSettingsBytes = 2'048;

// The first rule a layout breaks, in the user's words: at most 40 widgets; then, widget by
// widget, a name of 1 to 40 ASCII letters, digits, "-" and "_", named once (case counts), in
// column 0 or 1, with settings of at most 2,048 bytes of compact JSON. Reads nothing stored.
[[nodiscard]] std::expected<void, std::string> check_dashboard_layout(
    const DashboardLayout& layout);

// A copy of each widget, in order, as the saved layout is given back.
[[nodiscard]] std::vector<WidgetPlace> copy_widget_places(const std::vector<WidgetPlace>& widgets);

inline auto json_record(fin_json::Tag<WidgetPlace>) {
  using namespace fin_json::fields;
  return fin_json::record<WidgetPlace>(
      "WidgetPlace", required("key", &WidgetPlace::key), defaulted("column", &WidgetPlace::column),
      defaulted("hidden", &WidgetPlace::hidden), defaulted("settings", &WidgetPlace::settings));
}

inline auto json_record(fin_json::Tag<DashboardLayout>) {
  using namespace fin_json::fields;
  return fin_json::record<DashboardLayout>("DashboardLayout",
                                           defaulted("version", &DashboardLayout::version),
                                           defaulted("widgets", &DashboardLayout::widgets));
}

}  // namespace fin_app
