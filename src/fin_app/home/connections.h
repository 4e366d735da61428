#pragma once

// The connections page: every way the program can talk to the outside, where it goes, what it
// sends, when, and whether the current settings use it.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/record.h"

namespace fin_app {

class App;

struct ConnectionInfo {
  std::string name;
  std::string host;
  std::string sends;
  bool in_use = false;
  std::string when;

  bool operator==(const ConnectionInfo&) const = default;
};

struct Connections {
  bool is_private = true;  // "private" on the page
  std::vector<ConnectionInfo> items;

  bool operator==(const Connections&) const = default;
};

// The host names of the maker's services and of the public model hub, as the build names them.
struct ConnectionHosts {
  std::string cloud_assistant;
  std::string feedback;
  std::string update;
  std::string model_hub;
};

// What the AI settings tell the page: the mode ("off", "local", "cloud") and the consent.
struct AiUse {
  std::string mode = "off";
  bool consented = false;
};

// The reads of subsystems that install their own answer. A read left empty answers what is true
// of a program without that subsystem: no bank item, AI off, no backup folder, assistant access
// off, no household folder.
struct ConnectionSources {
  template <class T>
  using Read = std::function<std::expected<T, std::string>(const App&)>;

  Read<std::vector<std::string>> bank_item_statuses;  // the linked bank items' statuses
  Read<AiUse> ai_settings;
  Read<std::optional<std::string>> backup_folder;
  Read<bool> assistant_access_on;
  Read<std::optional<std::string>> household_folder;
};

// What the App keeps for the page: the build's hosts and the installed reads.
struct ConnectionSetup {
  ConnectionHosts hosts;
  ConnectionSources sources;
};

// "A folder a cloud service syncs"
[[nodiscard]] std::string_view default_cloud_folder_host();

// True when an entry is in use whose host is not "this computer" and that is neither the update
// check nor the usage statistics.
[[nodiscard]] bool any_outside_connection_in_use(const std::vector<ConnectionInfo>& items);

inline auto json_record(fin_json::Tag<ConnectionInfo>) {
  using namespace fin_json::fields;
  using C = ConnectionInfo;
  return fin_json::record<C>("ConnectionInfo", required("name", &C::name),
                             required("host", &C::host), required("sends", &C::sends),
                             required("inUse", &C::in_use), required("when", &C::when));
}

inline auto json_record(fin_json::Tag<Connections>) {
  using namespace fin_json::fields;
  using C = Connections;
  return fin_json::record<C>("Connections", required("private", &C::is_private),
                             required("items", &C::items));
}

}  // namespace fin_app
