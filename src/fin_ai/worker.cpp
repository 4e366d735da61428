/*
 * Runs model jobs on one thread and carries each result back over a one-shot channel. submit_job
 * puts a job on a heap under the shared mutex and wakes the loop, which pops the best one,
 * releases the mutex, loads the model if necessary, generates and sends the outcome. Stopping goes
 * through flags in the same state: `stop` asks, `ended` turns new jobs away, and `gone` tells the
 * guard that it can join.
 */
#include "fin_ai/worker.h"

#include <pthread.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "fin_ai/runtime_thread.h"
#include "fin_core/fatal.h"
#include "fin_log/log.h"

namespace fin_ai::worker {

namespace detail {

// Owned jointly by both ends, with the mutex guarding the other fields. `done` with an outcome
// means answered; `done` without one means closed.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Outcome> outcome;
  bool done = false;           // sent, or the sender was dropped unsent
  bool receiver_gone = false;  // nobody will read an outcome
};

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "fin_ai::worker";

}  // namespace

// Closes the current channel first. Merely replacing the pointer would leave that channel's
// receiver waiting for ever.
ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ReplySender::~ReplySender() {
  close();
}

void ReplySender::close() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->done = true;
  }
  slot_->ready.notify_all();
  slot_.reset();
}

void ReplySender::send(Outcome outcome) {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->receiver_gone) slot_->outcome = std::move(outcome);
    slot_->done = true;
  }
  slot_->ready.notify_all();
  // Letting go of the slot turns a second send and the destructor's close() into no-ops.
  slot_.reset();
}

ReplyReceiver::~ReplyReceiver() {
  // A moved-from receiver has no slot and must not mark the channel as abandoned.
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->receiver_gone = true;
}

std::optional<Outcome> ReplyReceiver::receive() {
  if (is_runtime_thread()) {
    fin_core::fatal(
        "a model reply was awaited on a thread of the asynchronous task runtime; such work "
        "belongs on the blocking pool");
  }
  std::unique_lock lock(slot_->mutex);
  slot_->ready.wait(lock, [this] { return slot_->done; });
  // Takes the outcome out while `done` stays set, so a second call returns none at once instead of
  // blocking.
  return std::exchange(slot_->outcome, std::nullopt);
}

std::pair<ReplySender, ReplyReceiver> reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot>();
  return {ReplySender(slot), ReplyReceiver(slot)};
}

// Levels 1, 1, 2 with seq 0, 1, 2 run as seq 2, 0, 1: the higher level first, then the older job.
bool operator<(const Job& a, const Job& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  return a.seq > b.seq;
}

WorkerGuard::~WorkerGuard() {
  stop_model_worker(*shared_);
  if (!thread_.joinable()) return;
  bool gone = false;
  // Never from the worker itself, which holds no guard; a wait there would be for ever.
  if (thread_.get_id() != std::this_thread::get_id()) {
    std::unique_lock lock(shared_->mutex);
    // The flag is tested as well as the signal, so a thread that finished before this wait is not
    // missed.
    gone = shared_->gone.wait_for(lock, kWorkerStopLimit, [this] { return shared_->state.gone; });
  }
  if (gone) {
    thread_.join();
  } else {
    fin_log::warn(kTarget, fmt::format("{} did not stop within {} s; it ends on its own",
                                       kThreadName, kWorkerStopLimit.count()));
    thread_.detach();
  }
}

Worker spawn_model_worker(std::unique_ptr<ModelBackend> holder, std::chrono::nanoseconds idle) {
  auto shared = std::make_shared<WorkerShared>();
  std::thread thread;
  try {
    thread = std::thread([holder = std::move(holder), shared, idle]() mutable {
      // Linux keeps 15 bytes of a thread name; a refused name changes nothing else.
      const std::string short_name(kThreadName.substr(0, 15));
      if (const int failed = pthread_setname_np(pthread_self(), short_name.c_str())) {
        fin_log::warn(kTarget, fmt::format("{}: the thread could not be named: {}", kThreadName,
                                           std::strerror(failed)));
      }
      // The loop takes the backend by value, so it is destroyed before the next statement. That is
      // why `gone` may promise that the backend no longer exists.
      model_worker_loop(std::move(holder), shared, idle);
      {
        const std::lock_guard lock(shared->mutex);
        shared->state.gone = true;
      }
      shared->gone.notify_all();
    });
  } catch (const std::system_error&) {
    fin_core::fatal("spawn model worker");
  }
  return Worker{shared, std::make_shared<WorkerGuard>(shared, std::move(thread))};
}

ReplyReceiver submit_job(const Worker& worker, Priority priority, GenerationRequest request) {
  auto [sender, receiver] = reply_channel();
  WorkerShared& shared = *worker.shared;
  {
    std::lock_guard lock(shared.mutex);
    // After the thread has gone the job is dropped here, so its receiver hears "closed" at
    // once instead of waiting for ever.
    if (shared.state.ended) return std::move(receiver);
    // The number is taken under the same lock as the push, so equal levels run in the order in
    // which submitters got the lock.
    Job job{std::move(request), shared.state.next_seq++, std::move(sender), priority};
    shared.state.jobs.push_back(std::move(job));
    std::push_heap(shared.state.jobs.begin(), shared.state.jobs.end());
  }
  shared.wake.notify_one();
  // The move is required: a structured binding is not moved implicitly on return, and a receiver
  // cannot be copied.
  return std::move(receiver);
}

void stop_model_worker(WorkerShared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    shared.state.stop = true;
  }
  shared.wake.notify_all();
}

void model_worker_loop(std::unique_ptr<ModelBackend> holder, std::shared_ptr<WorkerShared> shared,
                       std::chrono::nanoseconds idle) {
  WorkerState& state = shared->state;
  // A wait of centuries is for ever; a longer one would overflow the clock's arithmetic.
  idle = std::min<std::chrono::nanoseconds>(idle, std::chrono::hours(24 * 365 * 100));
  for (;;) {
    std::unique_lock lock(shared->mutex);
    std::optional<Job> job;
    bool idle_passed = false;
    while (!job && !idle_passed) {
      // Stop is tested before the queue, so waiting jobs are dropped rather than worked off.
      if (state.stop) {
        std::vector<Job> dropped = std::exchange(state.jobs, {});
        // Set under the same lock that empties the queue: submit_job either got its job in before
        // and it is dropped here, or it sees `ended`. No job can be left behind unanswered.
        state.ended = true;
        lock.unlock();
        holder->unload();
        fin_log::debug(kTarget, fmt::format("{} stopped", kThreadName));
        return;  // the dropped jobs close their channels on the way out
      }
      if (!state.jobs.empty()) {
        std::pop_heap(state.jobs.begin(), state.jobs.end());
        job.emplace(std::move(state.jobs.back()));
        state.jobs.pop_back();
      } else if (holder->loaded()) {
        // Every wake-up starts the idle time afresh.
        if (shared->wake.wait_for(lock, idle) == std::cv_status::timeout && state.jobs.empty() &&
            !state.stop) {
          idle_passed = true;
        }
      } else {
        // With no model loaded there is nothing to free, so this wait has no time limit.
        shared->wake.wait(lock);
      }
    }
    lock.unlock();
    if (idle_passed) {
      holder->unload();
      fin_log::debug(kTarget, fmt::format("{}: model freed after the idle time", kThreadName));
      // The model is now unloaded, so the next pass waits without a limit and does not free it
      // again.
      continue;
    }
    // Starts out as a success holding an empty string, so only a failed load makes the check
    // before generate() false. The backend then stays unloaded and the next job tries to load
    // again.
    Outcome outcome;
    if (!holder->loaded()) {
      if (Result<void> loaded = holder->load(); !loaded) {
        outcome = std::unexpected(std::move(loaded.error()));
      }
    }
    if (outcome.has_value()) outcome = holder->generate(job->request);
    job->reply.send(std::move(outcome));
  }
}

}  // namespace fin_ai::worker
