/*
 * Plays a test's script back to the worker and writes down what the worker does. The test thread
 * fills the queues and sets the gate in Script while the worker thread drives ScriptedBackend, so
 * what they share is guarded by Script's one mutex. `changed_` wakes both the test's waits and a
 * generation held at the gate.
 */
#include "fin_ai/testing/scripted_backend.h"

#include <chrono>
#include <utility>

namespace fin_ai::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

}  // namespace

void Script::fail_next_load(Error error) {
  std::lock_guard lock(mutex_);
  load_failures_.push_back(std::move(error));
}

void Script::answer(Result<std::string> reply) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(reply));
}

void Script::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void Script::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::vector<std::string> Script::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<worker::GenerationRequest> Script::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool Script::wait_for_events(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
}

bool Script::wait_until_gone() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return gone_; });
}

void Script::record(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

ScriptedBackend::~ScriptedBackend() {
  {
    std::lock_guard lock(script_->mutex_);
    script_->gone_ = true;
  }
  script_->changed_.notify_all();
}

Result<void> ScriptedBackend::load() {
  std::unique_lock lock(script_->mutex_);
  if (!script_->load_failures_.empty()) {
    Error error = std::move(script_->load_failures_.front());
    script_->load_failures_.pop_front();
    // record() takes the same mutex, which is not recursive, so keeping the lock here would
    // deadlock.
    lock.unlock();
    script_->record("load failed");
    return std::unexpected(std::move(error));
  }
  lock.unlock();
  loaded_ = true;
  script_->record("load");
  return {};
}

void ScriptedBackend::unload() {
  // The worker unloads at every stop, loaded or not; this check keeps a backend that never loaded
  // from leaving an "unload" event.
  if (!loaded_) return;
  loaded_ = false;
  script_->record("unload");
}

// The request and its event are written down before the gate, so a test can wait for "generate a"
// while that generation is still held.
Result<std::string> ScriptedBackend::generate(const worker::GenerationRequest& request) {
  {
    std::lock_guard lock(script_->mutex_);
    script_->requests_.push_back(request);
  }
  script_->record("generate " + request.prompt);
  std::unique_lock lock(script_->mutex_);
  script_->changed_.wait(lock, [&] { return !script_->held_; });
  // The queue is read after the gate, so an answer added during the hold still goes to this
  // generation.
  if (script_->answers_.empty()) return "reply to " + request.prompt;
  Result<std::string> reply = std::move(script_->answers_.front());
  script_->answers_.pop_front();
  return reply;
}

}  // namespace fin_ai::testing
