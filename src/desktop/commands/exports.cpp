#include "desktop/commands/exports.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/commands/frame.h"
#include "fin_app/backup/exports.h"

namespace vantry_desktop_lib {
namespace {

// The Exports folder is found before the App is locked; the operation makes it and writes the
// file under the lock.
template <auto Export>
std::expected<std::string, std::string> export_into_folder(AppHandle& app, std::string from,
                                                           std::string to,
                                                           std::optional<std::string> side) {
  const std::filesystem::path folder = app.data_folder() / "Exports";
  return frame::with_app(app, [&](fin_app::App& a) {
    return (a.*Export)(folder, from, to,
                       side ? std::optional<std::string_view>(*side) : std::nullopt);
  });
}

}  // namespace

void add_export_commands(CommandHandlers& handlers) {
  using fin_app::App;
  handlers.add("export_transactions",
               frame::handle_command<&export_into_folder<&App::export_transactions>, "from", "to",
                                     "side">());
  handlers.add("export_transactions_xlsx",
               frame::handle_command<&export_into_folder<&App::export_transactions_xlsx>, "from",
                                     "to", "side">());
}

}  // namespace vantry_desktop_lib
