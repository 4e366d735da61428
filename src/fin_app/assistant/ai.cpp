#include "fin_app/assistant/ai.h"

#include <utility>

#include "fin_app/app.h"

namespace fin_app {

std::expected<std::string, std::string> ForwardingModel::complete(std::string_view prompt) const {
  return model_->complete(prompt);
}

std::expected<std::string, std::string> ForwardingModel::run_task(std::string_view task,
                                                                  std::string_view prompt) const {
  return model_->run_task(task, prompt);
}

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

std::vector<AiActivityEntry> copy_activity_log(const std::deque<AiActivityEntry>& log) {
  return {log.begin(), log.end()};
}

std::vector<AiActivityEntry> AiActivityLog::entries() const {
  std::lock_guard lock(mutex_);
  return copy_activity_log(entries_);
}

void AiActivityLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void App::record_ai_activity(AiActivityEntry entry) {
  ai_activity_log_->record(std::move(entry));
}

std::vector<AiActivityEntry> App::ai_activity() const {
  return ai_activity_log_->entries();
}

void App::clear_ai_activity() {
  ai_activity_log_->clear();
}

void App::set_ai_notice(AiNotice notice) {
  ai_notice_->set(std::move(notice));
}

void App::clear_ai_notice() {
  ai_notice_->clear();
}

std::optional<AiNotice> App::ai_notice() const {
  return ai_notice_->get();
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
