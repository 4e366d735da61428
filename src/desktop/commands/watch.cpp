/*
 * Registers the commands for the folders the program watches, and finds the desktop's download
 * folder. The App does the watching and filing; the wrappers here join several of its steps under
 * one hold, so no other command that takes the App can come in between. Choosing a folder only
 * asks the user and returns the path: watching it takes a separate command. Paths leave as valid
 * UTF-8 text.
 */
#include "desktop/commands/watch.h"

#include <glib.h>

#include <system_error>
#include <utility>
#include <vector>

#include "desktop/commands/frame.h"
#include "desktop/dialogs.h"
#include "desktop/setup.h"
#include "fin_app/filing/watch.h"
#include "fin_app/filing/watch_json.h"
#include "fin_core/text.h"

namespace vantry_desktop_lib {
namespace {

using fin_app::App;
using Folders = std::expected<std::vector<fin_app::WatchedFolder>, std::string>;

// Added, then every folder scanned (the new one's files filed at once), then listed, all under
// one hold of the App, so the reply shows the first pass's stamp.
Folders add_watched_folder(AppHandle& app, std::string path, fin_app::WatchMode mode,
                           bool only_financial) {
  // The return type is spelled out because the lambda returns both an error and a plain list, from
  // which no common type could be deduced. A folder that can't be added ends the command before
  // any scan.
  return frame::with_app(app, [&](App& a) -> Folders {
    if (auto added = a.add_watched_folder(path, mode, only_financial); !added) {
      return std::unexpected(std::move(added).error());
    }
    (void)a.scan_watched_folders();
    return a.watched_folders();
  });
}

std::vector<fin_app::FolderScanResult> scan_watched_folders(AppHandle& app) {
  return frame::with_app(app, [](App& a) { return a.scan_watched_folders(); });
}

// The folder is watched before its files are taken, under the same hold; how that pass went
// never changes the reply.
std::expected<fin_app::WatchedFolder, std::string> watch_folder(AppHandle& app, std::string path,
                                                                std::string account,
                                                                std::string kind) {
  return frame::with_app(app, [&](App& a) {
    // The import runs only when the folder was accepted; otherwise the error is returned and no
    // files are taken.
    auto folder = a.watch_folder(path, account, kind);
    if (folder) a.import_watched_folders();
    return folder;
  });
}

std::expected<fin_app::ReceiptScanResult, std::string> watch_receipts(AppHandle& app,
                                                                      std::string path) {
  return frame::with_app(app, [&](App& a) { return a.watch_receipts(path); });
}

// The picker waits on the command's task; nothing is locked or stored.
std::expected<std::optional<std::string>, std::string> choose_watch_folder(
    AppHandle& app, std::optional<std::string> purpose) {
  // A missing purpose compares unequal to the text, so it gets the same title and starting folder
  // as any other purpose: the downloads folder.
  const bool library = purpose == "vantry";
  FolderPickRequest request{
      library ? "Choose where Vantry files your documents" : "Choose a folder for Vantry to watch",
      library ? documents_folder() : system_downloads_folder()};
  auto picked = app.dialogs().pick_folder(request);
  // Three outcomes are kept apart: a picker that failed gives an error, one that ended without a
  // choice gives an empty value, and a choice gives its path.
  if (!picked) return std::unexpected(std::move(picked).error());
  if (!*picked) return std::optional<std::string>();
  // A file name on Linux may hold bytes that aren't UTF-8, which a JSON reply can't carry, so the
  // text is made valid. For such a folder it differs from the real path.
  return std::optional<std::string>(fin_core::text::to_valid_utf8((*picked)->string()));
}

std::optional<std::string> downloads_folder() {
  return existing_folder_text(system_downloads_folder());
}

}  // namespace

std::optional<std::filesystem::path> system_downloads_folder() {
  // GLib gives null when the desktop has no such folder set up. The string belongs to GLib, so it
  // is copied into the path and not freed here.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads == nullptr || *downloads == '\0') return std::nullopt;
  return std::filesystem::path(downloads);
}

std::optional<std::string> existing_folder_text(
    const std::optional<std::filesystem::path>& folder) {
  std::error_code ec;
  // With the error code given, a folder that is missing or can't be looked at counts as not a
  // folder instead of throwing. A configured downloads folder that was deleted therefore gives no
  // value.
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return std::nullopt;
  return fin_core::text::to_valid_utf8(folder->string());
}

void add_watch_commands(CommandHandlers& handlers) {
  handlers.add("watched_folders", frame::app_command<&App::watched_folders>());
  handlers.add("watched_folder", frame::app_command<&App::watched_folder>());
  handlers.add("update_watched_folder",
               frame::app_command<&App::update_watched_folder, "folder">());
  handlers.add("remove_watched_folder", frame::app_command<&App::remove_watched_folder, "path">());
  handlers.add("stop_watching", frame::app_command<&App::stop_watching>());
  handlers.add("watch_folder", frame::handle_command<&watch_folder, "path", "account", "kind">());
  // The keys follow the parameters' order, not their names: "onlyFinancial" fills only_financial.
  // Adding and scanning may file many documents, and both are registered as locked_body_command.
  handlers.add("add_watched_folder",
               frame::locked_body_command<&add_watched_folder, "path", "mode", "onlyFinancial">());
  handlers.add("scan_watched_folders", frame::locked_body_command<&scan_watched_folders>());
  // Registered as a task because the picker stays open until the user answers.
  handlers.add("choose_watch_folder", frame::task_command<&choose_watch_folder, "purpose">());
  handlers.add("downloads_folder", frame::plain_command<&downloads_folder>());
  handlers.add("receipt_folder", frame::app_command<&App::receipt_folder>());
  handlers.add("watch_receipts", frame::locked_body_command<&watch_receipts, "path">());
  handlers.add("stop_watching_receipts", frame::app_command<&App::stop_watching_receipts>());
}

}  // namespace vantry_desktop_lib
