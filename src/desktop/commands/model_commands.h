#pragma once

#include <expected>
#include <optional>
#include <string>

#include "desktop/commands/dispatch.h"
#include "fin_ai/manager.h"

namespace vantry_desktop_lib {

class AppHandle;

// The model for this computer's memory, with its path in the shared folder.
[[nodiscard]] std::expected<fin_ai::manager::ModelChoice, std::string> model_status(AppHandle& app);
// Claims the download and starts it on the detached road; answers at once.
[[nodiscard]] std::expected<void, std::string> start_model_download(AppHandle& app, std::string id);
[[nodiscard]] fin_ai::manager::ModelProgress model_progress(fin_ai::manager::ModelDownload& state);
void cancel_model_download(fin_ai::manager::ModelDownload& state, std::optional<bool> discard);
// The unfinished download and, unless another program uses it, the model file; then the local
// model started again.
[[nodiscard]] std::expected<void, std::string> remove_model(AppHandle& app, std::string id);

// The model on this computer: its status, download, progress, cancelling and removal. None of
// them takes the App lock except inside the start of the local model.
void add_model_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
