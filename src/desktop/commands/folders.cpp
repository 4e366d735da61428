/*
 * Answers the page's questions about the library folders and starts desktop programs for it. The
 * two folder commands take their paths from the locked App and create the folder if needed before
 * showing or opening it. The scanner choice is read straight from an App member, while starting
 * the scanning program needs no App and so never waits for its lock.
 */
#include "desktop/commands/folders.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "desktop/commands/frame.h"
#include "desktop/opener.h"
#include "fin_app/filing/library.h"
#include "fin_core/private_folders.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> inbox_folder(AppHandle& app) {
  return frame::with_app(app, [](fin_app::App& a) -> std::optional<std::string> {
    const auto inbox = a.inbox_folder();
    if (!inbox) return std::nullopt;
    (void)fin_core::make_private_folders(*inbox);  // the page shows the path either way
    return fin_app::path_text(*inbox);
  });
}

// The App stays locked from choosing the folder until the file manager has been started.
std::expected<void, std::string> open_vantry_folder(AppHandle& app, std::string which) {
  return frame::with_app(app, [&](fin_app::App& a) -> std::expected<void, std::string> {
    std::optional<fs::path> folder;
    // Any text other than "inbox" means the library folder. A missing inbox doesn't fall back to
    // the library; it ends in the refusal below.
    if (which == "inbox") {
      folder = a.inbox_folder();
    } else if (a.library_folder()) {
      folder = a.library_folder()->path;
    }
    if (!folder) return std::unexpected(std::string("There's no Vantry folder yet."));
    // A set error code means failure. Unlike in inbox_folder, it stops the command, since the file
    // manager would have no folder to open.
    if (const std::error_code made = fin_core::make_private_folders(*folder)) {
      return std::unexpected(fmt::format("Couldn't open that folder: {}", made.message()));
    }
    return open_in_explorer(fin_app::path_text(*folder));
  });
}

// The desktop's scanning program, else its printer and scanner settings.
std::expected<std::string, std::string> open_scanner_app() {
  // The first program's error is dropped; the page sees an error only when both fail, and then it
  // is the second one's. On success the returned text tells which of the two was started.
  if (start_detached("simple-scan", {})) return std::string("Document Scanner");
  auto settings = start_detached("system-config-printer", {});
  if (!settings) {
    return std::unexpected(fmt::format("Couldn't open the scanner settings: {}", settings.error()));
  }
  return std::string("Printers & scanners");
}

}  // namespace

void add_folder_commands(CommandHandlers& handlers) {
  handlers.add("inbox_folder", frame::handle_command<&inbox_folder>());
  handlers.add("open_vantry_folder", frame::handle_command<&open_vantry_folder, "which">());
  handlers.add("scanner_choice", frame::app_command<&fin_app::App::scanner_choice>());
  handlers.add("open_scanner_app", frame::plain_command<&open_scanner_app>());
}

}  // namespace vantry_desktop_lib
