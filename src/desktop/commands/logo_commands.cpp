#include "desktop/commands/logo_commands.h"

#include "desktop/commands/frame.h"
#include "desktop/logos.h"
#include "fin_app/home/logos_json.h"

namespace vantry_desktop_lib {

namespace {

std::expected<std::vector<fin_app::LogoImage>, std::string> download(
    AppHandle& app, std::vector<std::string> keys) {
  return logos::download_company_logos(app, std::move(keys));
}

}  // namespace

void add_logo_commands(CommandHandlers& handlers) {
  using frame::locked_body_command;
  using frame::state_command;

  handlers.add("company_logos_on", state_command<&logos::company_logos_on>());
  handlers.add("set_company_logos", state_command<&logos::set_company_logos, "on">());
  handlers.add("company_logo_images", state_command<&logos::company_logo_images>());
  // Locks the App to choose and again to store; the sites are fetched without it.
  handlers.add("download_company_logos", locked_body_command<&download, "keys">());
}

}  // namespace vantry_desktop_lib
