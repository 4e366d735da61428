#include "desktop/config.h"

#include <charconv>

#include "desktop/assets.h"
#include "desktop/http.h"
#include "fin_app/home/connections.h"

#ifndef VANTRY_UPDATER_PUBKEY
#define VANTRY_UPDATER_PUBKEY ""
#endif

#ifndef VANTRY_BANK_RELAY
#define VANTRY_BANK_RELAY ""
#endif

namespace vantry_desktop_lib {

// The generated table of the icons folder.
const AssetTable& embedded_icons();

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t a = text.find('.');
  const std::size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, a), v.major) ||
      !parse_number(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_number(text.substr(b + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::vector<std::string> AppConfig::deep_link_schemes() const {
  std::vector<std::string> out;
  const auto it = plugins.find("deep-link");
  if (it == plugins.end()) return out;
  const fin_json::Value* desktop = it->second.find("desktop");
  const fin_json::Value* schemes = desktop ? desktop->find("schemes") : nullptr;
  if (schemes == nullptr || !schemes->is_array()) return out;
  for (const fin_json::Value& s : schemes->as_array()) {
    if (s.is_string()) out.push_back(s.as_string());
  }
  return out;
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version_text = "0.5.1";
  c.version = *parse_semantic_version(c.version_text);
  c.identifier = std::string(kIdentifier);
  c.package_name = "vantry-desktop";
  c.policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self' ipc: http://ipc.localhost";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = c.product_name;
  main.width = 1280;
  main.height = 820;
  main.min_width = 960;
  main.min_height = 640;
  c.windows.push_back(std::move(main));

  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};

  fin_json::Value deep_link = fin_json::Value::object();
  fin_json::Value desktop = fin_json::Value::object();
  desktop.set("schemes", fin_json::Value(fin_json::Value::Array{"vantry"}));
  deep_link.set("desktop", std::move(desktop));
  c.plugins.emplace("deep-link", std::move(deep_link));

  fin_json::Value updater = fin_json::Value::object();
  updater.set("pubkey", VANTRY_UPDATER_PUBKEY);
  fin_json::Value windows = fin_json::Value::object();
  windows.set("installMode", "passive");
  updater.set("windows", std::move(windows));
  c.plugins.emplace("updater", std::move(updater));
  return c;
}

std::optional<std::string> window_icon_png() {
  return embedded_icons().get("/32x32.png");
}

std::string host_of_address(std::string_view address) {
  std::string_view rest = address;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto user = rest.rfind('@'); user != std::string_view::npos) {
    rest.remove_prefix(user + 1);
  }
  return std::string(rest);
}

std::string_view bank_relay_base() {
  return VANTRY_BANK_RELAY;
}

fin_app::ConnectionHosts connection_hosts() {
  auto host = [](std::string_view base, std::string_view fallback) {
    std::string named = host_of_address(http::https_address_or_none(base));
    return named.empty() ? std::string(fallback) : named;
  };
  return fin_app::ConnectionHosts{
      .cloud_assistant = host(VANTRY_CLOUD_BASE, VANTRY_CLOUD_HOST),
      .feedback = host(VANTRY_SERVICE_BASE, VANTRY_SERVICE_HOST),
      .update = host(VANTRY_UPDATE_BASE, VANTRY_UPDATE_HOST),
      .model_hub = VANTRY_MODEL_HUB_HOST,
  };
}

}  // namespace vantry_desktop_lib
