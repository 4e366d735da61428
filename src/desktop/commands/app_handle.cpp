#include "desktop/commands/app_handle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <utility>

#include "fin_ai/runtime_thread.h"
#include "fin_core/local_time.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {

fin_core::LocalDateTime AppHandle::local_now() const {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t whole = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&whole, &local);
  const nanoseconds nanos = duration_cast<nanoseconds>(now.time_since_epoch()) % seconds(1);
  return *fin_core::local_date_time(
      fin_core::Day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                    day{static_cast<unsigned>(local.tm_mday)}},
      static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
      // A leap second reads as the last second of its minute.
      std::min(static_cast<unsigned>(local.tm_sec), 59u),
      static_cast<std::uint32_t>(nanos.count()));
}

bool ManagedStates::add(TypeKey key, std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
  if (std::ranges::any_of(slots_, [key](const Slot& slot) { return slot.key == key; })) {
    return false;
  }
  slots_.push_back(Slot{key, std::move(state)});
  return true;
}

void* ManagedStates::find(TypeKey key) const {
  std::lock_guard lock(mutex_);
  for (const Slot& slot : slots_) {
    if (slot.key == key) return slot.state.get();
  }
  return nullptr;
}

ThreadPoolRuntime::ThreadPoolRuntime(std::size_t threads) {
  workers_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

ThreadPoolRuntime::~ThreadPoolRuntime() {
  shutdown();
}

void ThreadPoolRuntime::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers = std::exchange(workers_, {});
  }
  ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
  std::deque<Task> late;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    late = std::exchange(queue_, {});
  }
  // Spawned while the last workers were leaving: dropped with what they own.
}

void ThreadPoolRuntime::spawn(Task task) {
  {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      // Nothing would ever run it; it goes (with whatever it owns) at once.
      lock.unlock();
      return;
    }
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPoolRuntime::work() {
  // A task that blocks for a model reply here would stall every task behind it: the mark makes
  // such a wait a fault that shows at once.
  fin_ai::set_runtime_thread(true);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Tasks answer their own failures (see the asynchronous frame); one that still throws must
    // not take the worker down with it.
    try {
      task();
    } catch (...) {
      fin_log::error("vantry_desktop_lib", "a background task ended abnormally");
    }
  }
}

}  // namespace vantry_desktop_lib
