#pragma once

// The user's arrangement of the dashboard's widgets (setting "dashboard.layout"), stored as the
// page sends it once it passes the layout check (dashboard_check.h). The records' JSON forms are
// declared here; include this only where the layout is read or written.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_app {

// One widget: its name, the column (0 or 1) and the widget's own options, kept unchanged.
struct WidgetPlace {
  std::string key;
  std::uint8_t column = 0;
  bool hidden = false;
  fin_json::Value settings = fin_json::Value::object();  // always an object

  bool operator==(const WidgetPlace&) const = default;
};

// Version 0 with no widgets is the default layout.
struct DashboardLayout {
  std::uint32_t version = 0;
  std::vector<WidgetPlace> widgets;

  bool operator==(const DashboardLayout&) const = default;
};

// A copy of each widget, in order, as the saved layout is given back.
[[nodiscard]] std::vector<WidgetPlace> copy_widget_places(const std::vector<WidgetPlace>& widgets);

// The settings of a widget: a JSON object of any members ("a map" in errors), held as a value.
struct WidgetSettingsCodec {
  using Object = fin_json::Value::Object;
  static void write(fin_json::Writer& w, const fin_json::Value& v) {
    fin_json::Codec<fin_json::Value>::write(w, v);
  }
  static fin_json::Value to_value(const fin_json::Value& v) { return v; }
  static fin_json::Status read(fin_json::JsonTextReader& r, fin_json::Value& out) {
    Object object;
    FIN_JSON_TRY(fin_json::Codec<Object>::read(r, object));
    out = fin_json::Value(std::move(object));
    return {};
  }
  static fin_json::Status from_value(const fin_json::Value& v, fin_json::Value& out,
                                     fin_json::ValueRoad& road) {
    Object object;
    FIN_JSON_TRY(fin_json::Codec<Object>::from_value(v, object, road));
    out = fin_json::Value(std::move(object));
    return {};
  }
};

inline auto json_record(fin_json::Tag<WidgetPlace>) {
  using namespace fin_json::fields;
  return fin_json::record<WidgetPlace>(
      "WidgetPlace", required("key", &WidgetPlace::key), defaulted("column", &WidgetPlace::column),
      defaulted("hidden", &WidgetPlace::hidden),
      defaulted<WidgetSettingsCodec>("settings", &WidgetPlace::settings,
                                     fin_json::Value::object()));
}

inline auto json_record(fin_json::Tag<DashboardLayout>) {
  using namespace fin_json::fields;
  return fin_json::record<DashboardLayout>("DashboardLayout",
                                           defaulted("version", &DashboardLayout::version),
                                           defaulted("widgets", &DashboardLayout::widgets));
}

}  // namespace fin_app
