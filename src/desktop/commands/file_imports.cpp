/*
 * Puts four page commands in front of the App's import and preview calls. The three imports are
 * locked bodies: a runtime task reads the arguments, the body runs on the blocking pool, and the
 * reply goes out from there. The preview is a synchronous handler. Either way a body reaches the
 * App through frame::with_app, which keeps it locked for one callback, so a result must own its
 * data: it is turned into JSON after unlocking.
 */
#include "desktop/commands/file_imports.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/filing/filing.h"
#include "fin_app/filing/filing_json.h"
#include "fin_core/text.h"

namespace vantry_desktop_lib {
namespace {

// The filing log records the file only once its import succeeded; writing the log never changes
// the reply.
std::expected<fin_app::ImportSummary, std::string> import_file(AppHandle& app, std::string name,
                                                               std::vector<std::uint8_t> bytes,
                                                               std::string account,
                                                               std::string kind) {
  return frame::with_app(app, [&](fin_app::App& a) {
    auto summary = a.import_file(name, bytes, account, kind);
    // Still under the same hold of the App, so no other command can come between the import and
    // its log entry. A refused import skips this and its error goes back unchanged.
    if (summary) a.import_file_core("Added", name, *summary);
    return summary;
  });
}

std::expected<fin_app::ImportSummary, std::string> import_file_mapped(
    AppHandle& app, std::string name, std::vector<std::uint8_t> bytes, std::string account,
    std::string kind, fin_app::ColumnPick pick) {
  return frame::with_app(
      app, [&](fin_app::App& a) { return a.import_file_mapped(name, bytes, account, kind, pick); });
}

// The whole folder under one hold of the App, so no other command sees it half imported.
std::expected<fin_app::FolderImportResult, std::string> import_folder(AppHandle& app,
                                                                      std::string path,
                                                                      std::string account,
                                                                      std::string kind) {
  const std::string trimmed(fin_core::text::trim(path));
  return frame::with_app(app,
                         [&](fin_app::App& a) { return a.import_folder(trimmed, account, kind); });
}

std::expected<fin_app::CsvPreview, std::string> csv_preview(AppHandle& app,
                                                            std::vector<std::uint8_t> bytes) {
  return frame::with_app(app, [&](const fin_app::App& a) { return a.csv_preview(bytes); });
}

}  // namespace

// Keys bind to parameters by position. The frame checks their number at compile time, not their
// names, so swapping "account" and "kind", both strings, would build and hand each text to the
// wrong parameter.
void add_file_import_commands(CommandHandlers& handlers) {
  handlers.add("import_file",
               frame::locked_body_command<&import_file, "name", "bytes", "account", "kind">());
  handlers.add("import_file_mapped",
               frame::locked_body_command<&import_file_mapped, "name", "bytes", "account", "kind",
                                          "pick">());
  handlers.add("import_folder",
               frame::locked_body_command<&import_folder, "path", "account", "kind">());
  // A missing App ends the program here; in the three locked bodies it only fails the task.
  handlers.add("csv_preview", frame::handle_command<&csv_preview, "bytes">());
}

}  // namespace vantry_desktop_lib
