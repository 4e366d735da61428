#include "desktop/commands/exports.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/commands/frame.h"
#include "desktop/dialogs.h"
#include "desktop/setup.h"
#include "fin_app/backup/exports.h"
#include "fin_app/backup/workbook.h"
#include "fin_core/text.h"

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

// The chooser first, then the lock only while the period is gathered; the nine sheets, their
// plan runs and the file are made afterwards without it, on the pool.
std::expected<std::optional<std::string>, std::string> export_household_workbook(
    AppHandle& app, std::string from, std::string to) {
  auto picked = app.dialogs().pick_save_file(
      {.title = "Save household workbook",
       .proposed_name = fin_app::workbook::workbook_file_name(app.today()),
       .filter_name = "Excel workbook",
       .extension = "xlsx",
       .start_folder = documents_folder()});
  if (!picked) return std::unexpected(std::move(picked).error());
  if (!*picked) return std::optional<std::string>();
  auto data = frame::with_app(
      app, [&](fin_app::App& books) { return books.mine_yours_ours_totals(from, to); });
  if (!data) return std::unexpected(std::move(data).error());
  auto saved = fin_app::workbook::save_workbook(*data, **picked);
  if (!saved) return std::unexpected(std::move(saved).error());
  return std::optional<std::string>(fin_core::text::to_valid_utf8(saved->string()));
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
  handlers.add("export_household_workbook",
               frame::locked_body_command<&export_household_workbook, "from", "to">());
}

}  // namespace vantry_desktop_lib
