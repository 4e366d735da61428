#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fin_core/days.h"

namespace fin_core {
struct LocalDateTime;
}

// What a command handler may reach besides its arguments: the objects the shell registered at
// set-up (the App behind its mutex, the model-download state, ...) and the shell's own services.
// The window program, the headless runner and the tests each give their own AppHandle.
namespace vantry_desktop_lib {

class BlockingPool;
class Dialogs;

// Objects registered once at set-up, found again by their type. Lookups may come from any
// thread; a lookup allocates nothing.
class ManagedStates {
 public:
  // Registers the object for its type. False, keeping the first, when the type already has one.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return add(key_of<T>(), std::static_pointer_cast<void>(std::move(state)));
  }
  // The object registered for the type, or null when none was.
  template <class T>
  [[nodiscard]] T* get() const {
    return static_cast<T*>(find(key_of<T>()));
  }

 private:
  using TypeKey = const void*;
  template <class T>
  static TypeKey key_of() {
    static constexpr char key = 0;
    return &key;
  }

  bool add(TypeKey key, std::shared_ptr<void> state);
  [[nodiscard]] void* find(TypeKey key) const;

  struct Slot {
    TypeKey key;
    std::shared_ptr<void> state;
  };
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
};

// Desktop notifications of the shell.
class Notifications {
 public:
  virtual ~Notifications() = default;
  [[nodiscard]] virtual std::expected<void, std::string> show(std::string_view title,
                                                              std::string_view body) = 0;
};

// The runtime of the asynchronous commands. A spawned task runs on another thread and is never
// waited for by whoever spawned it.
class AsyncRuntime {
 public:
  using Task = std::move_only_function<void()>;
  virtual ~AsyncRuntime() = default;
  virtual void spawn(Task task) = 0;
};

// A fixed set of worker threads over one queue. Shutting down (or destruction) runs the tasks
// still queued, then joins the workers, so no answer is lost at exit; a task spawned after that
// is dropped unrun (a call it carried hears that its resolver was dropped).
class ThreadPoolRuntime final : public AsyncRuntime {
 public:
  explicit ThreadPoolRuntime(std::size_t threads);
  ~ThreadPoolRuntime() override;
  ThreadPoolRuntime(const ThreadPoolRuntime&) = delete;
  ThreadPoolRuntime& operator=(const ThreadPoolRuntime&) = delete;

  void spawn(Task task) override;
  // Drains the queue and joins the workers; calling it again does nothing. Not from a worker.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  bool stopped_ = false;  // the workers are gone
  std::vector<std::thread> workers_;
};

// The application handle: always available to a handler, never fails.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  [[nodiscard]] virtual ManagedStates& states() = 0;
  // The product version of the built-in configuration.
  [[nodiscard]] virtual std::string_view version() const = 0;
  [[nodiscard]] virtual std::filesystem::path data_folder() const = 0;
  [[nodiscard]] virtual Notifications& notifications() = 0;
  // Today's local date (replaced in tests and by the runner's fixed day).
  [[nodiscard]] virtual fin_core::Day today() const = 0;
  // The local date and time of this moment, without a zone: the one clock the backup schedule
  // and its commands read (the computer's own unless a handle fixes it).
  [[nodiscard]] virtual fin_core::LocalDateTime local_now() const;
  [[nodiscard]] virtual AsyncRuntime& runtime() = 0;
  // Where the asynchronous commands run their long work (beside the runtime, which stays the
  // place of their tasks).
  [[nodiscard]] virtual BlockingPool& blocking_pool() = 0;
  // Sends an event to the page (the payload is one JSON text). Any thread; nothing happens when
  // no window is there to hear it.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // The native folder pickers; a picker asked for when no window can show one answers
  // "cancelled".
  [[nodiscard]] virtual Dialogs& dialogs() = 0;
};

}  // namespace vantry_desktop_lib
