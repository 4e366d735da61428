#pragma once

// A stand-in for the model behind the worker, for tests: every call is written down as an
// event ("load", "load failed", "generate <prompt>", "unload"), replies and load failures come
// from a script, and a held gate keeps generations waiting until the test lets them go, so
// that tests wait on events instead of sleeping.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fin_ai/error.h"
#include "fin_ai/worker.h"

namespace fin_ai::testing {

class Script {
 public:
  // The next load fails with this error (one per call, in order).
  void fail_next_load(Error error);
  // The next generation answers this (one per call, in order); without one it answers
  // "reply to " and the prompt.
  void answer(Result<std::string> reply);
  // Held generations wait, after their event, until released.
  void hold();
  void release();

  [[nodiscard]] std::vector<std::string> events() const;
  [[nodiscard]] std::vector<worker::GenerationRequest> requests() const;
  // Waits (at most 30 seconds, so a broken worker fails the test instead of hanging it) until
  // there are at least `count` events; false when they never came.
  [[nodiscard]] bool wait_for_events(std::size_t count) const;
  // Waits the same way until the backend was destroyed, that is the worker thread has ended.
  [[nodiscard]] bool wait_until_gone() const;

 private:
  friend class ScriptedBackend;
  void record(std::string event);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Error> load_failures_;
  std::deque<Result<std::string>> answers_;
  std::vector<std::string> events_;
  std::vector<worker::GenerationRequest> requests_;
  bool held_ = false;
  bool gone_ = false;
};

class ScriptedBackend final : public worker::ModelBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedBackend() override;

  [[nodiscard]] bool loaded() const override { return loaded_; }
  [[nodiscard]] Result<void> load() override;
  void unload() override;
  [[nodiscard]] Result<std::string> generate(const worker::GenerationRequest& request) override;

 private:
  std::shared_ptr<Script> script_;
  bool loaded_ = false;
};

}  // namespace fin_ai::testing
