#include "fin_app/assistant/ai.h"

#include <utility>

#include "fin_app/app.h"

namespace fin_app {

void AiNoticeCell::set(AiNotice notice) {
  std::lock_guard lock(mutex_);
  notice_ = std::move(notice);
}

void AiNoticeCell::clear() {
  std::lock_guard lock(mutex_);
  notice_.reset();
}

std::optional<AiNotice> AiNoticeCell::get() const {
  std::lock_guard lock(mutex_);
  return notice_;
}

void PeopleNamesCell::replace(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

std::vector<std::string> PeopleNamesCell::get() const {
  std::lock_guard lock(mutex_);
  return names_;
}

void AiActivityLog::record(AiActivityEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_front(std::move(entry));
  while (entries_.size() > kMaxEntries) entries_.pop_back();
}

std::vector<AiActivityEntry> AiActivityLog::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void AiActivityLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// The choice between the local model, a local server and the cloud comes with the AI settings;
// until then no engine is active and only the cached names follow the saved household.
void App::apply_ai_routing() {
  refresh_caches();
}

void App::set_local_model(std::shared_ptr<TextModel> model) {
  local_model_ = std::move(model);
  apply_ai_routing();
}

void App::set_cloud_runner(std::shared_ptr<CloudTaskRunner> runner) {
  cloud_runner_ = std::move(runner);
  apply_ai_routing();
}

}  // namespace fin_app
