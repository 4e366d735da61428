#pragma once

// The model on this computer as the program runs it: the shared models folder, the built-in
// model backend over the model worker, the start of the local model, the download task that the
// download command spawns, and set-up's model steps.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/http.h"
#include "fin_ai/catalog.h"
#include "fin_ai/download.h"
#include "fin_ai/manager.h"
#include "fin_ai/worker.h"
#include "fin_app/assistant/ai.h"

namespace vantry_desktop_lib {

class AppHandle;

// The platform's data folder (read as the program's own data folder is) joined with
// "studio.hollowmere/models"; the resolver's message when the platform names no data folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> models_folder(AppHandle& app);

// The built-in catalogue with the addresses on the model hub this build names.
[[nodiscard]] fin_ai::catalog::Catalog model_catalog();

// The App's text model over one model worker: `complete` is the task "whatif"; a task outside
// the table is "unknown model task {}"; engine errors come back as their texts.
class BuiltinModel final : public fin_app::TextModel {
 public:
  explicit BuiltinModel(fin_ai::worker::Worker worker) : worker_(std::move(worker)) {}
  [[nodiscard]] std::expected<std::string, std::string> complete(
      std::string_view prompt) const override;
  [[nodiscard]] std::expected<std::string, std::string> run_task(
      std::string_view task, std::string_view prompt) const override;

 private:
  fin_ai::worker::Worker worker_;
};

// Chooses the model for this computer's memory and, when its file is in the shared folder,
// records this program as its user, starts a worker for it (the file is read at its first job)
// and hands it to the App; otherwise the App is left without a local model. Takes the App lock
// only for set_local_model.
void start_local_model(AppHandle& app);
// The same for a given memory size.
void start_local_model_for(AppHandle& app, std::uint64_t ram_gb);

// The downloads' requests over the HTTP client in its streaming mode: each request runs on a
// thread of its own and hands its answer and body pieces over through a bounded queue.
class HttpFetcher final : public fin_ai::download::Fetcher {
 public:
  struct Settings {
    long max_redirects = 5;
    bool redirect_https_only = true;  // the loopback tests speak plain HTTP
    std::chrono::milliseconds connect_limit{30'000};
  };
  HttpFetcher(std::shared_ptr<http::Client> client, Settings settings)
      : client_(std::move(client)), settings_(settings) {}
  [[nodiscard]] std::expected<std::unique_ptr<fin_ai::download::BodyStream>, std::string> get(
      const std::string& url, std::optional<std::uint64_t> range_from) override;

 private:
  std::shared_ptr<http::Client> client_;
  Settings settings_;
};

// The body of the download task: the download to its end, then, whatever came of it, the start
// of the local model.
void run_model_download(AppHandle& app, fin_ai::manager::ModelDownload& state,
                        const fin_ai::catalog::ModelEntry& entry,
                        const std::filesystem::path& folder, fin_ai::download::Fetcher& fetcher,
                        const fin_ai::download::Limits& limits = {});

// Spawns the download task on the detached road with the program's own client.
void spawn_model_download(AppHandle& app, std::shared_ptr<fin_ai::manager::ModelDownload> state,
                          fin_ai::catalog::ModelEntry entry, std::filesystem::path folder);

// Set-up's model steps: the idle download state registered, the model files of the data
// folder's old "models" folder moved into the shared folder (a failure is one line on standard
// error) and recorded as this program's, then the local model started.
void prepare_local_models(AppHandle& app, const std::optional<std::filesystem::path>& data_folder);

}  // namespace vantry_desktop_lib
