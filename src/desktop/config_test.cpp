#include "desktop/config.h"

#include <gtest/gtest.h>

#include "fin_app/home/connections.h"
#include "fin_json/writer.h"

namespace vantry_desktop_lib {
namespace {

TEST(AppConfig, IdentityWindowPolicyAndPlugins) {
  const AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "Vantry");
  EXPECT_EQ(c.package_name, "vantry-desktop");  // not the window title
  EXPECT_EQ(c.identifier, "com.cobaltwren.vantry");
  EXPECT_EQ(c.version, (SemanticVersion{0, 5, 1, "", ""}));
  EXPECT_EQ(c.version_text, "0.5.1");
  EXPECT_EQ(c.policy.size(), 120u);
  EXPECT_TRUE(
      c.policy.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; "
                           "img-src 'self' data:; connect-src 'self' ipc: "));

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Vantry");
  EXPECT_EQ(w->page, "index.html");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 820);
  EXPECT_EQ(w->min_width, 960);
  EXPECT_EQ(w->min_height, 640);
  EXPECT_FALSE(w->max_width || w->max_height);
  EXPECT_FALSE(w->centred || w->maximized || w->fullscreen);
  // Every switch of the main window, as the configuration gives it.
  const struct {
    const char* name;
    bool value;
    bool expected;
  } switches[] = {
      {"create_at_start", w->create_at_start, true},
      {"resizable", w->resizable, true},
      {"maximizable", w->maximizable, true},
      {"minimizable", w->minimizable, true},
      {"closable", w->closable, true},
      {"decorated", w->decorated, true},
      {"visible", w->visible, true},
      {"focused", w->focused, true},
      {"focusable", w->focusable, true},
      {"shadow", w->shadow, true},
      {"file_drop", w->file_drop, true},
      {"link_previews", w->link_previews, true},
      {"autofill", w->autofill, true},
      {"transparent", w->transparent, false},
      {"always_on_top", w->always_on_top, false},
      {"always_on_bottom", w->always_on_bottom, false},
      {"on_all_workspaces", w->on_all_workspaces, false},
      {"skip_taskbar", w->skip_taskbar, false},
      {"content_protected", w->content_protected, false},
      {"private_browsing", w->private_browsing, false},
      {"zoom_hotkeys", w->zoom_hotkeys, false},
      {"browser_extensions", w->browser_extensions, false},
      {"https_scheme", w->https_scheme, false},
      {"scripts_disabled", w->scripts_disabled, false},
  };
  for (const auto& s : switches) EXPECT_EQ(s.value, s.expected) << s.name;
  EXPECT_TRUE(c.authors.empty() && c.description.empty());
  EXPECT_FALSE(c.main_binary_name.has_value());
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));

  EXPECT_EQ(c.deep_link_schemes(), std::vector<std::string>{"vantry"});
  EXPECT_EQ(fin_json::json_value_to_string(c.plugins.at("deep-link")),
            R"({"desktop":{"schemes":["vantry"]}})");
  EXPECT_EQ(c.plugins.at("updater").find("windows")->find("installMode")->as_string(), "passive");
  EXPECT_TRUE(c.plugins.at("updater").find("pubkey")->is_string());
}

TEST(AppConfig, WindowIconIsAnEmbeddedPng) {
  const auto png = window_icon_png();
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
}

TEST(SemanticVersion, ParsesOnlyWholeVersions) {
  EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+b5"), (SemanticVersion{1, 2, 3, "rc.1", "b5"}));
  for (const char* bad : {"", "0.5", "0.5.1.0", "v0.5.1", "01.5.1", "0.5.x", "0.5.1-", "0..1"}) {
    EXPECT_EQ(parse_semantic_version(bad), std::nullopt) << bad;
  }
}

TEST(ConnectionHosts, AreTheHostsOfTheServiceAddresses) {
  const struct {
    const char* address;
    const char* host;
  } cases[] = {
      {"https://api.example.com", "api.example.com"},
      {"https://api.example.com/v1/feedback?x=1", "api.example.com"},
      {"https://user:secret@api.example.com:8443/v1", "api.example.com:8443"},
      {"updates.example.com/feed", "updates.example.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_of_address(c.address), c.host) << c.address;

  // A service the build names no host for stays empty: the page says it is not set.
  const fin_app::ConnectionHosts hosts = connection_hosts();
  EXPECT_FALSE(hosts.model_hub.empty());
  for (const std::string* host : {&hosts.cloud_assistant, &hosts.feedback, &hosts.update,
                                  &hosts.model_hub}) {
    EXPECT_EQ(host->find('/'), std::string::npos) << *host;
  }
}

}  // namespace
}  // namespace vantry_desktop_lib
