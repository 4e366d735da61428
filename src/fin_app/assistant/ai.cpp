/*
 * Chooses the engine that answers the App's text tasks and implements the cells shared with the
 * engines. Installing a local model or a cloud runner ends in apply_ai_routing, which reads the
 * settings, builds the active model and pairs it with a what-if parser. A cloud router receives
 * shared handles to the App's own notice, names and log cells, so what it writes there is what the
 * App's accessors return.
 */
#include "fin_app/assistant/ai.h"

#include <utility>

#include "fin_app/app.h"
#include "fin_app/assistant/ai_router.h"
#include "fin_app/assistant/ai_settings.h"
#include "fin_app/assistant/localmodel.h"
#include "fin_app/assistant/whatif_parser.h"
#include "fin_core/text.h"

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

// The copy is finished before the lock is released, so the caller gets its own value and later
// updates do not touch it.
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

// Adding at the front keeps the newest call first, so the excess is dropped from the back. With
// 200 entries held, the next call makes 201 and the oldest one goes.
void AiActivityLog::record(AiActivityEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_front(std::move(entry));
  while (entries_.size() > kMaxEntries) entries_.pop_back();
}

// Takes no lock itself. entries() already holds the mutex when it calls this, and a std::mutex
// must not be locked twice by one thread.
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

namespace {

// The installed model, else a fresh client of the stored model server; none when neither is
// usable. A read that fails leaves no candidate: routing never reports.
std::shared_ptr<TextModel> local_candidate(const App& app) {
  // An installed model wins outright; the stored server settings are not even read.
  if (app.local_model() != nullptr) return app.local_model();
  auto endpoint = app.setting_or_empty("model_endpoint");
  auto name = app.setting_or_empty("model_name");
  if (!endpoint || !name) return nullptr;
  auto parsed = localmodel::parse_endpoint(*endpoint);
  if (!parsed) return nullptr;
  // The trimmed view points into `name`, so the model is given its own string. A name of nothing
  // but spaces counts as no model.
  const std::string_view trimmed = fin_core::text::trim(*name);
  if (trimmed.empty()) return nullptr;
  return std::make_shared<localmodel::LocalServerModel>(std::move(*parsed), std::string(trimmed));
}

}  // namespace

// Rebuilds the routing from scratch. Mode "off" or unreadable settings leave no active model, and
// what-if questions go to the PhraseParser. The settings are read once here, so a later change to
// them takes effect at the next call.
void App::apply_ai_routing() {
  std::shared_ptr<TextModel> active;
  std::shared_ptr<TextModel> candidate = local_candidate(*this);
  auto settings = ai_settings();
  if (settings && settings->mode != "off") {
    // Reloads the people's names from the store before a router that relies on them is put to
    // work.
    refresh_caches();
    // All three conditions must hold. With mode "cloud" but no consent, or no runner, the local
    // candidate is used instead, and without a candidate there is no active model. The router
    // itself accepts a missing candidate.
    if (settings->mode == "cloud" && cloud_runner_ != nullptr && settings->consented) {
      active = std::make_shared<ai_router::CloudRouter>(ai_router::CloudRouterSetup{
          .cloud_features = ai_settings::cloud_features(settings->features),
          .runner = cloud_runner_,
          .notice = ai_notice_,
          .names = people_names_,
          .log = ai_activity_log_,
          .local = std::move(candidate),
          .minimize = settings->minimize,
      });
    } else if (candidate != nullptr) {
      active =
          std::make_shared<ai_router::LoggedLocalModel>(std::move(candidate), ai_activity_log_);
    }
  }
  // The old parser goes before the old model: it may hold the last handle of that model.
  what_if_parser_.reset();
  if (active != nullptr) {
    // The parser gets its own copy of the handle, since `active` is still needed for the
    // assignment at the end.
    what_if_parser_ = std::make_shared<ModelParser>(active);
  } else {
    what_if_parser_ = std::make_shared<PhraseParser>();
  }
  // Replacing the handle does not stop a call in progress: a caller that copied the old one keeps
  // that model alive until it lets go.
  active_model_ = std::move(active);
}

// Passing null removes the installed model, and routing falls back to the stored server if there
// is a usable one.
void App::set_local_model(std::shared_ptr<TextModel> model) {
  local_model_ = std::move(model);
  apply_ai_routing();
}

void App::set_cloud_runner(std::shared_ptr<CloudTaskRunner> runner) {
  cloud_runner_ = std::move(runner);
  apply_ai_routing();
}

}  // namespace fin_app
