#include "desktop/program_handle.h"

#include <utility>

#include "desktop/config.h"
#include "fin_app/app.h"

namespace vantry_desktop_lib {
namespace {

// Enough for the asynchronous commands of one user; each task is short or waits on the user.
constexpr std::size_t kRuntimeThreads = 4;

}  // namespace

ProgramHandle::ProgramHandle(std::optional<fin_core::Day> today)
    : today_(today), version_(app_config().version_text) {}

ProgramHandle::~ProgramHandle() {
  // Queued tasks finish before the states they reach go away.
  runtime_.reset();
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
