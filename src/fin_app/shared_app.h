#pragma once

// The App as the window program shares it between the window thread, the task pool and the
// background threads: one mutex around the whole object, the one lock around all stored data.
// A holder releases it when its guard goes out of scope, whatever way the call ends (an error
// result, an early return, an exception), so a call that failed never blocks the next one.
// Smaller locks (the App's shared cells, the log writer) are only ever taken inside this one.

#include <mutex>
#include <utility>

#include "fin_app/app.h"

namespace fin_app {

class SharedApp {
 public:
  // Access to the App while the lock is held; moving the guard moves the lock.
  class Guard {
   public:
    [[nodiscard]] App& operator*() const { return *app_; }
    [[nodiscard]] App* operator->() const { return app_; }

   private:
    friend class SharedApp;
    Guard(std::unique_lock<std::mutex> lock, App& app) : lock_(std::move(lock)), app_(&app) {}

    std::unique_lock<std::mutex> lock_;
    App* app_;
  };

  explicit SharedApp(App app) : app_(std::move(app)) {}
  SharedApp(const SharedApp&) = delete;
  SharedApp& operator=(const SharedApp&) = delete;

  // Waits for the lock.
  [[nodiscard]] Guard lock() { return Guard(std::unique_lock(mutex_), app_); }

  // Runs one call on the App with the lock held and gives back its result.
  template <typename F>
  decltype(auto) with(F&& call) {
    Guard guard = lock();
    return std::forward<F>(call)(*guard);
  }

 private:
  std::mutex mutex_;
  App app_;
};

}  // namespace fin_app
