#include "desktop/logos.h"

#include <utility>

#include "desktop/commands/frame.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib::logos {

std::expected<bool, std::string> company_logos_on(fin_app::SharedApp& app) {
  return app.with([](fin_app::App& a) { return a.company_logos_on(); });
}

std::expected<void, std::string> set_company_logos(fin_app::SharedApp& app, bool on) {
  return app.with([on](fin_app::App& a) { return a.set_company_logos(on); });
}

std::expected<std::vector<fin_app::LogoImage>, std::string> company_logo_images(
    fin_app::SharedApp& app) {
  return app.with([](fin_app::App& a) { return a.company_logo_images(); });
}

std::expected<std::vector<fin_app::LogoImage>, std::string> download_company_logos(
    AppHandle& app, const std::vector<std::string>& keys, http::Client& client) {
  // Marked as tried before anything is fetched, so a download that fails or never ends is not
  // repeated by the next call.
  auto targets =
      frame::with_app(app, [&](fin_app::App& a) { return a.download_company_logos(keys); });
  if (!targets) return std::unexpected(std::move(targets).error());
  if (targets->empty()) return std::vector<fin_app::LogoImage>();

  std::vector<fin_app::LogoImage> found =
      fin_app::company_logos::fetch_logos(logo_fetch(client), *targets);

  // Read afresh under the new lock: logos may have been turned off meanwhile.
  auto stored = frame::with_app(app, [&](fin_app::App& a) { return a.store_company_logos(found); });
  if (!stored) return std::unexpected(std::move(stored).error());
  return found;
}

std::expected<std::vector<fin_app::LogoImage>, std::string> download_company_logos(
    AppHandle& app, std::vector<std::string> keys) {
  http::CurlClient client;
  return download_company_logos(app, keys, client);
}

}  // namespace vantry_desktop_lib::logos
