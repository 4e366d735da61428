#pragma once

// The company-logo services of the shell: whether logos are on, turning them on or off, the
// logos fetched so far, and the download of missing ones. The App is locked only around its own
// calls; the download's network requests run without it.

#include <expected>
#include <string>
#include <vector>

#include "desktop/logo_fetch.h"
#include "fin_app/home/logos.h"

namespace fin_app {
class SharedApp;
}

namespace vantry_desktop_lib {

class AppHandle;

namespace logos {

// Each locks the App for its one call.
[[nodiscard]] std::expected<bool, std::string> company_logos_on(fin_app::SharedApp& app);
[[nodiscard]] std::expected<void, std::string> set_company_logos(fin_app::SharedApp& app, bool on);
[[nodiscard]] std::expected<std::vector<fin_app::LogoImage>, std::string> company_logo_images(
    fin_app::SharedApp& app);

// Chooses the targets under the lock (marking them tried), fetches them through `client` without
// it, stores what was found under the lock again, and gives the found logos in the finder's
// order; nothing is fetched while logos are off. A target whose fetch failed stays marked.
[[nodiscard]] std::expected<std::vector<fin_app::LogoImage>, std::string> download_company_logos(
    AppHandle& app, const std::vector<std::string>& keys, http::Client& client);
// The same over a client of its own (the download's client).
[[nodiscard]] std::expected<std::vector<fin_app::LogoImage>, std::string> download_company_logos(
    AppHandle& app, std::vector<std::string> keys);

}  // namespace logos
}  // namespace vantry_desktop_lib
