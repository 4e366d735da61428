#include "desktop/program_handle.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "desktop/config.h"
#include "desktop/shell.h"
#include "fin_ai/manager.h"
#include "fin_app/app.h"
#include "fin_core/local_time.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {
namespace {

// Enough for the asynchronous commands of one user; each task is short or waits on the user.
constexpr std::size_t kRuntimeThreads = 4;

}  // namespace

ProgramHandle::ProgramHandle(std::optional<fin_core::Day> today)
    : today_(today), version_(app_config().version_text) {}

ProgramHandle::~ProgramHandle() {
  // Queued work ends before the states it reaches go away.
  finish_work();
}

void ProgramHandle::finish_work() {
  // First: a pass may still notify or emit through the shell, or wait for the App behind a
  // command that the pool is finishing.
  if (const auto left = loops_.stop(kLoopStopLimit); !left.empty()) {
    for (const std::string& name : left) {
      fin_log::error("vantry_desktop_lib",
                     fmt::format("the {} thread did not stop within {} s; the program ends "
                                 "without waiting for it",
                                 name, kLoopStopLimit.count()));
    }
    std::_Exit(EXIT_FAILURE);
  }
  // A model download would hold the pool for minutes: it stops, keeping its unfinished file for
  // the next start to resume.
  if (auto* download = states().get<fin_ai::manager::ModelDownload>()) {
    fin_ai::manager::cancel_download(*download);
  }
  blocking_.shutdown();
  // A runtime never used is made here only to be closed: later spawns must find it closed.
  std::call_once(runtime_started_, [this] { runtime_.emplace(1); });
  runtime_->shutdown();
  attach_shell(nullptr);
}

void ProgramHandle::attach_shell(Shell* shell) {
  std::unique_lock lock(shell_mutex_);
  shell_uses_done_.wait(lock, [this] { return shell_uses_ == 0; });
  shell_ = shell;
}

void ProgramHandle::set_event_sink(EventSink sink) {
  std::lock_guard lock(shell_mutex_);
  event_sink_ = std::move(sink);
}

// One use of the attached shell, or of the event sink when none is attached. The shell is used
// outside the lock (a picker waits for the user; an event may reach a listener that emits
// again); detaching waits until no use is left.
class ProgramHandle::ShellUse {
 public:
  explicit ShellUse(ProgramHandle& owner) : owner_(owner) {
    std::lock_guard lock(owner_.shell_mutex_);
    shell_ = owner_.shell_;
    if (shell_ != nullptr) {
      ++owner_.shell_uses_;
    } else {
      sink_ = owner_.event_sink_;
    }
  }
  ShellUse(const ShellUse&) = delete;
  ShellUse& operator=(const ShellUse&) = delete;
  ~ShellUse() {
    if (shell_ == nullptr) return;
    std::lock_guard lock(owner_.shell_mutex_);
    if (--owner_.shell_uses_ == 0) owner_.shell_uses_done_.notify_all();
  }
  [[nodiscard]] Shell* shell() const { return shell_; }
  [[nodiscard]] const EventSink& sink() const { return sink_; }

 private:
  ProgramHandle& owner_;
  Shell* shell_ = nullptr;
  EventSink sink_;
};

void ProgramHandle::emit(std::string_view event, std::string_view payload_json) {
  const ShellUse use(*this);
  if (use.shell() != nullptr) {
    use.shell()->emit(event, payload_json);
  } else if (use.sink()) {
    use.sink()(event, payload_json);
  }
}

void ProgramHandle::set_headless_dialogs(std::shared_ptr<Dialogs> dialogs) {
  std::lock_guard lock(shell_mutex_);
  headless_dialogs_ = std::move(dialogs);
}

std::shared_ptr<Dialogs> ProgramHandle::headless_dialogs() {
  std::lock_guard lock(shell_mutex_);
  return headless_dialogs_;
}

FolderPick ProgramHandle::ForwardingDialogs::pick_folder(const FolderPickRequest& request) {
  const ShellUse use(owner);
  if (use.shell() != nullptr) return use.shell()->dialogs().pick_folder(request);
  if (const auto headless = owner.headless_dialogs()) return headless->pick_folder(request);
  return std::optional<std::filesystem::path>();  // cancelled
}

FilePick ProgramHandle::ForwardingDialogs::pick_save_file(const SaveFileRequest& request) {
  const ShellUse use(owner);
  if (use.shell() != nullptr) return use.shell()->dialogs().pick_save_file(request);
  if (const auto headless = owner.headless_dialogs()) return headless->pick_save_file(request);
  return std::optional<std::filesystem::path>();  // cancelled
}

std::filesystem::path ProgramHandle::data_folder() const {
  std::lock_guard lock(folder_mutex_);
  return folder_;
}

void ProgramHandle::set_data_folder(std::filesystem::path folder) {
  std::lock_guard lock(folder_mutex_);
  folder_ = std::move(folder);
}

fin_core::Day ProgramHandle::today() const {
  return today_ ? *today_ : fin_app::local_today();
}

fin_core::LocalDateTime ProgramHandle::local_now() const {
  if (today_) return *fin_core::local_date_time(*today_, 12, 0);
  return AppHandle::local_now();
}

AsyncRuntime& ProgramHandle::runtime() {
  std::call_once(runtime_started_, [this] { runtime_.emplace(kRuntimeThreads); });
  return *runtime_;
}

void ProgramHandle::set_notifications(std::shared_ptr<Notifications> service) {
  std::lock_guard lock(notifications_.mutex);
  notifications_.target = std::move(service);
}

std::expected<void, std::string> ProgramHandle::ForwardingNotifications::show(
    std::string_view title, std::string_view body) {
  std::shared_ptr<Notifications> service;
  {
    std::lock_guard lock(mutex);
    service = target;
  }
  if (service == nullptr) {
    return std::unexpected(std::string("Notifications are not available yet."));
  }
  return service->show(title, body);
}

}  // namespace vantry_desktop_lib
