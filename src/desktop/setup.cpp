#include "desktop/setup.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/bank_link.h"
#include "desktop/crash.h"
#include "desktop/deep_link.h"
#include "desktop/keychain.h"
#include "desktop/local_model.h"
#include "desktop/plover_ai.h"
#include "desktop/program_handle.h"
#include "desktop/program_start.h"
#include "desktop/shell.h"
#include "fin_app/app.h"
#include "fin_app/shared_app.h"
#include "fin_json/reader.h"
#include "fin_json/value.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> stop(std::string error) {
  write_startup_error(fmt::format("Vantry could not start: {}", error));
  return std::unexpected(std::move(error));
}

// The payload of "deep-link://new-url": a JSON list of URL texts; none for anything else.
std::optional<std::vector<std::string>> url_list(std::string_view payload_json) {
  auto value = fin_json::json_read_value(payload_json);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const fin_json::Value& item : value->as_array()) {
    if (!item.is_string()) return std::nullopt;
    urls.push_back(item.as_string());
  }
  return urls;
}

}  // namespace

std::optional<fs::path> documents_folder() {
  // From the XDG user directories; GLib reads them once per process.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents == nullptr || *documents == '\0') return std::nullopt;
  return fs::path(documents);
}

std::expected<void, std::string> setup_app(ProgramHandle& app, Shell& shell,
                                           const std::optional<fs::path>& data_folder,
                                           fin_db::DbKeyStore& keys) {
  // Events reach the page through the shell, which the window attaches to the handle itself.
  ProgramStart start{
      .notifications = shell.notifications(), .event_sink = {}, .background_threads = true};
  // The cloud assistant is registered ahead of the books, whether or not it is chosen, and the
  // books route to it before any command or thread can reach them.
  std::shared_ptr<PloverCloud> cloud = plover_ai::program_cloud(system_keychain());
  ManagedStates& states = app.states();
  states.manage(cloud);
  if (auto started = start_program(app, data_folder, keys, std::move(start)); !started) {
    return stop(std::move(started.error()));
  }
  states.get<fin_app::SharedApp>()->lock()->set_cloud_runner(std::move(cloud));
  prepare_local_models(app, data_folder);

  // Registered before the link of the start is looked at, and kept for the life of the process.
  shell.listen("deep-link://new-url", [&shell, &states](std::string_view payload) {
    if (auto urls = url_list(payload)) {
      handle_open_url(shell.link_shell(), states.get<bank::PendingLink>(), *urls);
    }
  });
  if (auto link = shell.deep_links().current()) {
    handle_open_url(shell.link_shell(), states.get<bank::PendingLink>(), {*link});
  }
  return {};
}

}  // namespace vantry_desktop_lib
