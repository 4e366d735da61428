/*
 * Saves reports the page asks for and replies with the path of the written file. Both commands
 * write under the Exports folder of the app's data folder, and both pass their result through
 * path_text, which turns a path into reply text.
 */
#include "desktop/commands/reports.h"

#include <expected>
#include <filesystem>
#include <string>

#include "desktop/commands/frame.h"
#include "fin_app/app.h"
#include "fin_app/backup/pdf_report.h"
#include "fin_app/backup/pdf_report_json.h"
#include "fin_core/text.h"

namespace vantry_desktop_lib {
namespace {

// A failed save keeps its error text unchanged; only a success is converted.
std::expected<std::string, std::string> path_text(
    std::expected<std::filesystem::path, std::string> saved) {
  if (!saved) return std::unexpected(std::move(saved).error());
  // A file name may hold bytes that are not UTF-8, while the reply travels as JSON text, so the
  // path is made valid first.
  return fin_core::text::to_valid_utf8(saved->string());
}

std::expected<std::string, std::string> save_pdf_report(AppHandle& app, std::string stem,
                                                        fin_app::pdf_report::PdfDoc doc) {
  return path_text(
      fin_app::pdf_report::save_pdf_report(app.data_folder() / "Exports", stem, doc));
}

std::expected<std::string, std::string> save_report(AppHandle& app, std::string stem,
                                                    std::string kind, std::string content) {
  return path_text(fin_app::App::save_report(app.data_folder() / "Exports", stem, kind, content));
}

}  // namespace

void add_report_commands(CommandHandlers& handlers) {
  handlers.add("save_pdf_report", frame::handle_command<&save_pdf_report, "stem", "doc">());
  handlers.add("save_report", frame::handle_command<&save_report, "stem", "kind", "content">());
}

}  // namespace vantry_desktop_lib
