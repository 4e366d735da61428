/*
 * Finds, downloads and starts the model that runs on this computer. A download request runs on its
 * own thread inside HttpStream, which passes the answer and the body pieces to the reader through
 * StreamShared. Once a download ends, and also at set-up, start_local_model looks for an installed
 * model, starts a worker for it and hands it to the App as a BuiltinModel. Lookup failures on that
 * path are not reported; they leave the App with no local model.
 */
#include "desktop/local_model.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/app_main.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/tasks.h"
#include "desktop/config.h"
#include "fin_ai/llama.h"
#include "fin_ai/task.h"
#include "fin_app/app.h"
#include "fin_app/home/connections.h"
#include "fin_app/shared_app.h"

namespace vantry_desktop_lib {
namespace {

namespace fs = std::filesystem;
using fin_ai::download::Answer;
using fin_ai::download::BodyStream;
using fin_ai::download::Piece;

// More than this waiting unread and the transfer waits for the download to catch up.
constexpr std::size_t kQueuedBytes = 8 * 1024 * 1024;

// The meeting point of the transfer thread and the reader. `mutex` guards every field but
// `abandoned`, which is atomic because the stop callback reads it without the lock. Both sides
// wait on the one condition variable, so changes are announced with notify_all.
struct StreamShared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Answer> answer;
  std::deque<std::string> pieces;
  // Sum of the sizes of the strings in `pieces`; it must change together with the queue, or the
  // transfer stalls or outruns its bound.
  std::size_t queued = 0;
  bool done = false;
  std::optional<std::string> failure;
  std::atomic<bool> abandoned{false};
};

class HttpStream final : public BodyStream {
 public:
  HttpStream(std::shared_ptr<http::Client> client, http::Request request)
      : shared_(std::make_shared<StreamShared>()) {
    // The callbacks hold a plain pointer. It stays valid because the thread's function owns a
    // shared_ptr to the same state and the request is used only there.
    request.stop = [s = shared_.get()] { return s->abandoned.load(); };
    request.on_head = [s = shared_.get()](std::uint16_t status,
                                          std::optional<std::uint64_t> declared) {
      std::lock_guard lock(s->mutex);
      s->answer = Answer{status, declared};
      s->changed.notify_all();
    };
    request.on_chunk = [s = shared_.get()](std::string_view chunk, std::optional<std::uint64_t>) {
      std::unique_lock lock(s->mutex);
      // The size is checked before the chunk is added, so the queue can pass the bound by one
      // chunk: with 8388607 bytes queued, a chunk of 16384 still goes in and makes 8404991.
      // `abandoned` ends the wait when no reader will take pieces any more; without it the join in
      // the destructor could hang.
      s->changed.wait(lock, [s] { return s->queued < kQueuedBytes || s->abandoned; });
      s->pieces.emplace_back(chunk);
      s->queued += chunk.size();
      s->changed.notify_all();
    };
    thread_ = std::thread(
        [s = shared_, client = std::move(client), request = std::move(request)]() mutable {
          auto reply = client->send(request);
          std::lock_guard lock(s->mutex);
          if (!reply) {
            s->failure = std::move(reply.error());
          } else if (!s->answer) {
            // A reply that succeeded without on_head having run still has to give the reader an
            // answer, here with no declared length.
            s->answer = Answer{reply->status, std::nullopt};
          }
          // Set under the same lock as the failure or the answer, so a reader that sees `done`
          // also sees how the transfer ended.
          s->done = true;
          s->changed.notify_all();
        });
  }
  ~HttpStream() override {
    shared_->abandoned = true;
    {
      // The flag is set outside the mutex, so taking the lock before notifying matters: a transfer
      // thread that has just tested its condition is by then either asleep and woken, or yet to
      // see the flag.
      std::lock_guard lock(shared_->mutex);
      shared_->changed.notify_all();
    }
    thread_.join();
  }
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Three outcomes: the answer, an error when the transfer ended without one, or an empty optional
  // when `limit` ran out, after which the caller may ask again. A failure after the head does not
  // show here but in next_piece.
  std::expected<std::optional<Answer>, std::string> wait_answer(
      std::chrono::milliseconds limit) override {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [this] { return shared_->answer || shared_->done; });
    if (shared_->answer) return shared_->answer;
    if (shared_->done) return std::unexpected(shared_->failure.value_or("no answer"));
    return std::nullopt;
  }

  std::expected<std::optional<Piece>, std::string> next_piece(
      std::chrono::milliseconds limit) override {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit,
                              [this] { return !shared_->pieces.empty() || shared_->done; });
    // Queued pieces go out before `done` is looked at, so bytes that arrived ahead of a failure
    // are still delivered, and the end marker comes only after the last of them.
    if (!shared_->pieces.empty()) {
      Piece piece{std::move(shared_->pieces.front()), false};
      shared_->pieces.pop_front();
      // Takes the size from `piece`, since the string in the queue has been moved from. The notify
      // wakes a transfer waiting for room.
      shared_->queued -= piece.bytes.size();
      shared_->changed.notify_all();
      return piece;
    }
    if (shared_->done) {
      if (shared_->failure) return std::unexpected(*shared_->failure);
      return Piece{{}, true};
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<StreamShared> shared_;
  std::thread thread_;
};

}  // namespace

std::expected<fs::path, std::string> models_folder(AppHandle&) {
  const auto base = data_dir_for_platform(kPlatform, "");
  if (!base) return std::unexpected(std::string(kNoDataFolderMessage));
  return fin_ai::manager::models_dir(*base);
}

fin_ai::catalog::Catalog model_catalog() {
  return fin_ai::catalog::builtin_catalog(connection_hosts().model_hub);
}

std::expected<std::string, std::string> BuiltinModel::complete(std::string_view prompt) const {
  return run_task("whatif", prompt);
}

std::expected<std::string, std::string> BuiltinModel::run_task(std::string_view task,
                                                               std::string_view prompt) const {
  const fin_ai::task::TaskSpec* spec = fin_ai::task::find_task(task);
  if (spec == nullptr) return std::unexpected(fmt::format("unknown model task {}", task));
  const std::array<fin_ai::task::Variable, 1> variables{{{"input", prompt}}};
  auto reply = fin_ai::task::run_task(worker_, *spec, variables);
  if (!reply) return std::unexpected(reply.error().text());
  return std::move(reply->text);
}

void start_local_model(AppHandle& app) {
  start_local_model_for(app, fin_ai::manager::total_ram_gb());
}

// Each lookup that fails leaves `model` null, and that null is still passed to set_local_model.
// The worker is built before the App is locked, so the lookups do not hold up other users of the
// App.
void start_local_model_for(AppHandle& app, std::uint64_t ram_gb) {
  std::shared_ptr<fin_app::TextModel> model;
  if (auto folder = models_folder(app)) {
    const auto catalog = model_catalog();
    if (auto choice = fin_ai::manager::recommended_model(catalog, ram_gb, *folder)) {
      if (auto path = fin_ai::manager::installed_model_path(catalog, choice->id, *folder)) {
        const std::array<std::string, 1> names{path->filename().string()};
        (void)fin_ai::manager::register_model_user(*folder, fin_ai::manager::kProgramName, names);
        auto worker = fin_ai::worker::spawn_model_worker(
            std::make_unique<fin_ai::llama::ModelHolder>(*path), std::chrono::seconds(600));
        model = std::make_shared<BuiltinModel>(std::move(worker));
      }
    }
  }
  fin_app::SharedApp* shared = app.states().get<fin_app::SharedApp>();
  if (shared == nullptr) return;
  auto guard = shared->lock();
  guard->set_local_model(std::move(model));
}

// Returns as soon as the transfer thread is started; connection and HTTP failures therefore reach
// the caller through the stream. A `range_from` of 1000 sends "bytes=1000-", everything from byte
// 1000 on.
std::expected<std::unique_ptr<BodyStream>, std::string> HttpFetcher::get(
    const std::string& url, std::optional<std::uint64_t> range_from) {
  http::Request request;
  request.url = url;
  if (range_from) request.headers.emplace_back("Range", fmt::format("bytes={}-", *range_from));
  request.whole_time_limit = false;
  request.connect_limit = settings_.connect_limit;
  request.keep_body = false;
  request.max_redirects = settings_.max_redirects;
  request.redirect_https_only = settings_.redirect_https_only;
  return std::make_unique<HttpStream>(client_, std::move(request));
}

void run_model_download(AppHandle& app, fin_ai::manager::ModelDownload& state,
                        const fin_ai::catalog::ModelEntry& entry, const fs::path& folder,
                        fin_ai::download::Fetcher& fetcher,
                        const fin_ai::download::Limits& limits) {
  fin_ai::download::download_task(state, entry, folder, fetcher, limits);
  start_local_model(app);
}

void spawn_model_download(AppHandle& app, std::shared_ptr<fin_ai::manager::ModelDownload> state,
                          fin_ai::catalog::ModelEntry entry, fs::path folder) {
  // The task owns its state, entry and folder, as it can outlive this call, and uses the handle it
  // is given instead of capturing `app`.
  spawn_detached(app, "start_model_download",
                 [state = std::move(state), entry = std::move(entry),
                  folder = std::move(folder)](AppHandle& handle) {
                   HttpFetcher fetcher(std::make_shared<http::CurlClient>(), {});
                   run_model_download(handle, *state, entry, folder, fetcher);
                 });
}

// The order counts: files are moved before the local model is started, so a model that was still
// in the old folder can be found in this same start. A failed move does not stop the start.
void prepare_local_models(AppHandle& app, const std::optional<fs::path>& data_folder) {
  app.states().manage(std::make_shared<fin_ai::manager::ModelDownload>());
  if (auto shared = models_folder(app); shared && data_folder) {
    auto moved = fin_ai::manager::migrate_models(*data_folder / "models", *shared);
    if (!moved) {
      std::fputs(
          fmt::format("could not move models to the shared folder: {}\n", moved.error().text())
              .c_str(),
          stderr);
    } else if (!moved->empty()) {
      (void)fin_ai::manager::register_model_user(*shared, fin_ai::manager::kProgramName, *moved);
    }
  }
  start_local_model(app);
}

}  // namespace vantry_desktop_lib
