#pragma once

// The model worker: one thread that runs every generation, one job at a time in priority order.
// Callers on any other thread queue a job and block on its one-shot reply. The worker loads the
// model when the first job needs it, frees it after an idle time or at stop, and never holds
// its state mutex while loading, generating or answering.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fin_ai/error.h"

namespace fin_ai::worker {

// A larger level is served first. Every job of the program is queued at level 1.
struct Priority {
  std::uint8_t level = 1;
  friend auto operator<=>(const Priority&, const Priority&) = default;
};

struct GenerationRequest {
  std::string prompt;
  std::optional<std::string> grammar;  // GBNF text whose start rule is `root`
  std::uint32_t max_tokens = 0;
  float temperature = 0.0F;  // above 0 sampled at that temperature, else greedy
};

// What a job's reply carries: the reply text, or the engine error of its load or generation.
using Outcome = Result<std::string>;

namespace detail {
struct ReplySlot;
}  // namespace detail

// The sending end of a one-shot reply channel. Dropping it unsent closes the channel.
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ~ReplySender();

  // Delivers the outcome once; when the receiver is gone it is discarded.
  void send(Outcome outcome);

 private:
  void close();
  std::shared_ptr<detail::ReplySlot> slot_;
};

// The receiving end.
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ~ReplyReceiver();

  // Blocks until the outcome arrives; none when the job was dropped unanswered. Waiting on a
  // thread of the asynchronous task runtime is a programming fault and ends the process.
  [[nodiscard]] std::optional<Outcome> receive();

 private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

// A sender and its receiver.
[[nodiscard]] std::pair<ReplySender, ReplyReceiver> reply_channel();

struct Job {
  GenerationRequest request;
  std::uint64_t seq = 0;
  ReplySender reply;
  Priority priority;
};

// Heap order: the job that sorts last runs first (larger priority, then smaller seq).
[[nodiscard]] bool operator<(const Job& a, const Job& b);

// What the worker drives: the model file behind it is loaded on demand, generated on and
// freed. Used on the worker thread alone.
class ModelBackend {
 public:
  virtual ~ModelBackend() = default;
  [[nodiscard]] virtual bool loaded() const = 0;
  // Loading a loaded model changes nothing.
  [[nodiscard]] virtual Result<void> load() = 0;
  // Freeing an empty holder changes nothing.
  virtual void unload() = 0;
  [[nodiscard]] virtual Result<std::string> generate(const GenerationRequest& request) = 0;
};

struct WorkerState {
  std::vector<Job> jobs;  // a heap in the order of operator<
  std::uint64_t next_seq = 0;
  bool stop = false;
  bool ended = false;  // the thread is going: a job queued now would never be answered
  bool gone = false;   // the thread has returned, its model freed and its backend destroyed
};

struct WorkerShared {
  std::mutex mutex;
  WorkerState state;
  std::condition_variable wake;
  std::condition_variable gone;  // signalled once, when the thread has returned
};

// How long letting go of a worker waits for a job that is running to be answered.
inline constexpr std::chrono::seconds kWorkerStopLimit{30};

// Stops the worker when its last holder lets go, and waits for its thread: the running job is
// answered and the model freed before the holder goes on (at the end of the program, before
// the App and the process's own state go). A thread still in its job after kWorkerStopLimit is
// left to end on its own; it reaches nothing but its own state.
class WorkerGuard {
 public:
  WorkerGuard(std::shared_ptr<WorkerShared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;
  ~WorkerGuard();

 private:
  std::shared_ptr<WorkerShared> shared_;
  std::thread thread_;
};

// The handle callers keep; copies share the worker, which runs while any copy exists.
struct Worker {
  std::shared_ptr<WorkerShared> shared;
  std::shared_ptr<WorkerGuard> guard;
};

// The full thread name; Linux keeps its first 15 bytes ("vantry-model-wo").
inline constexpr std::string_view kThreadName = "vantry-model-worker";

// Starts the worker thread over the backend; `idle` is how long a loaded model may wait for a
// job before it is freed (600 seconds in the program). The thread ends when the last copy of the
// handle goes.
[[nodiscard]] Worker spawn_model_worker(std::unique_ptr<ModelBackend> holder,
                                        std::chrono::nanoseconds idle);

// Queues one job; never fails and blocks only for the queue's lock.
[[nodiscard]] ReplyReceiver submit_job(const Worker& worker, Priority priority,
                                       GenerationRequest request);

// Asks the worker to end: a running job is finished and answered first, queued jobs are
// dropped (their receivers find the channel closed).
void stop_model_worker(WorkerShared& shared);

// The body of the worker thread; returns once the worker has stopped.
void model_worker_loop(std::unique_ptr<ModelBackend> holder, std::shared_ptr<WorkerShared> shared,
                       std::chrono::nanoseconds idle);

}  // namespace fin_ai::worker
