#pragma once

// The configuration built into the program: who it is, its one window, the policy its page runs
// under, its icons and the settings of the added plug-ins. Made once when the application
// context is built and read-only from then on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_json/value.h"

namespace fin_app {
struct ConnectionHosts;
}

namespace vantry_desktop_lib {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: none
  std::string build;  // empty: none
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with an optional "-pre" and "+build"; none for any other text.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string page;  // a path of the embedded assets
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool create_at_start = true;
  bool centred = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool shadow = true;
  bool file_drop = true;
  bool link_previews = true;
  bool autofill = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool private_browsing = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool https_scheme = false;
  bool scripts_disabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::optional<std::string> main_binary_name;
  std::string policy;  // the configured content-security policy
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  // Plug-in name -> its settings.
  std::map<std::string, fin_json::Value, std::less<>> plugins;

  // The window of the label, or null.
  [[nodiscard]] const WindowConfig* window(std::string_view label) const;
  // The deep-link plug-in's schemes ("vantry").
  [[nodiscard]] std::vector<std::string> deep_link_schemes() const;
};

inline constexpr std::string_view kIdentifier = "com.cobaltwren.vantry";
inline constexpr std::string_view kProductName = "Vantry";

// The program's configuration. The update-signing public key is a setting of the build.
[[nodiscard]] AppConfig app_config();

// The PNG bytes of the window icon (32 by 32 pixels); none when they cannot be read.
[[nodiscard]] std::optional<std::string> window_icon_png();

// The host part of an address such as "https://user@api.example.com:8443/v1" (here
// "api.example.com:8443"); the text itself when it names no scheme.
[[nodiscard]] std::string host_of_address(std::string_view address);

// The base address of the bank sync service this build calls; empty when it has none.
[[nodiscard]] std::string_view bank_relay_base();

// The hosts the connections page names: those of the service addresses this build's clients
// use, and for a service the build has no address for, the host its build setting names.
[[nodiscard]] fin_app::ConnectionHosts connection_hosts();

}  // namespace vantry_desktop_lib
