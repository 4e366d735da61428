/*
 * Answers the page's commands for the local model: which model suits this machine, starting,
 * watching and cancelling its download, and removing it. The download state is one shared object:
 * starting claims it, the background download works on it, and the progress and cancel commands
 * receive the same object from the frame. Commands that need the models folder take the AppHandle
 * and look the folder up on each call.
 */
#include "desktop/commands/model_commands.h"

#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "desktop/local_model.h"
#include "fin_ai/manager_json.h"

namespace vantry_desktop_lib {

namespace manager = fin_ai::manager;

std::expected<manager::ModelChoice, std::string> model_status(AppHandle& app) {
  auto folder = models_folder(app);
  if (!folder) return std::unexpected(std::move(folder).error());
  return manager::recommended_model(model_catalog(), manager::total_ram_gb(), *folder);
}

std::expected<void, std::string> start_model_download(AppHandle& app, std::string id) {
  // handle_command passes only the AppHandle, so the state is looked up by hand, and its absence
  // is reported in the frame's own words.
  manager::ModelDownload* state = app.states().get<manager::ModelDownload>();
  if (state == nullptr) {
    return std::unexpected(frame::state_not_managed_text("state", "start_model_download"));
  }
  const auto catalog = model_catalog();
  const fin_ai::catalog::ModelEntry* entry = catalog.find(id);
  if (entry == nullptr) return std::unexpected(std::string("Unknown model."));
  // The claim comes before the folder lookup, so each failure after it has to give the claim back.
  if (auto claimed = manager::begin_download(*state, *entry); !claimed) return claimed;
  auto folder = models_folder(app);
  if (!folder) {
    // Not started, so a later start must not be refused.
    state->running = false;
    return std::unexpected(std::move(folder).error());
  }
  // The download gets shared ownership of the state, which keeps it alive after this command has
  // returned.
  spawn_model_download(app, state->shared_from_this(), *entry, std::move(*folder));
  return {};
}

manager::ModelProgress model_progress(manager::ModelDownload& state) {
  return manager::download_progress(state);
}

void cancel_model_download(manager::ModelDownload& state, std::optional<bool> discard) {
  // Left out or null means false, a plain cancel without the discard.
  if (discard.value_or(false)) {
    manager::cancel_and_discard(state);
  } else {
    manager::cancel_download(state);
  }
}

std::expected<void, std::string> remove_model(AppHandle& app, std::string id) {
  const auto catalog = model_catalog();
  auto folder = models_folder(app);
  if (!folder) return std::unexpected(std::move(folder).error());
  if (auto removed = manager::remove_model(catalog, id, *folder, manager::kProgramName); !removed) {
    return removed;
  }
  // Reached only after a successful removal; a failed one returns before this.
  start_local_model(app);
  return {};
}

void add_model_commands(CommandHandlers& handlers) {
  using frame::handle_command;
  using frame::state_command;

  handlers.add("model_status", handle_command<&model_status>());
  handlers.add("start_model_download", handle_command<&start_model_download, "id">());
  handlers.add("model_progress", state_command<&model_progress>());
  handlers.add("cancel_model_download", state_command<&cancel_model_download, "discard">());
  handlers.add("remove_model", handle_command<&remove_model, "id">());
}

}  // namespace vantry_desktop_lib
