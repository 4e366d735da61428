#pragma once

// The blocking pool: where the long work of the asynchronous commands runs (plan simulations,
// imports, scans, model calls), so the task runtime's few threads only ever wait briefly.
//
// A job is a body and its continuation. The continuation runs once, on the thread that ran the
// body, with the joined outcome: the body's result, or the join failure that took its place (the
// body threw, or the pool shut down before it ran). There are no coroutines here: the
// continuation is what "awaiting the body" means.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantry_desktop_lib {

// Why a job gave no result. The task number is the pool's numbering of its jobs.
struct JoinFailure {
  enum class Kind : std::uint8_t {
    panicked_with_text,  // the body threw a std::exception; message is its what()
    panicked,            // the body threw something else
    cancelled,           // the pool shut down before the body ran
  };
  Kind kind = Kind::cancelled;
  std::uint64_t task = 0;
  std::string message;
};

template <class R>
using JoinOutcome = std::expected<R, JoinFailure>;

// "task {n} panicked with message {quoted}", "task {n} panicked", "task {n} was cancelled".
[[nodiscard]] std::string join_failure_text(const JoinFailure& failure);

// The text as a double-quoted literal: \" \\ \n \r \t \0 escaped, other control characters as
// \u{hex} (lower case, no leading zeros); invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string quoted_literal(std::string_view text);

class BlockingPool {
 public:
  struct Options {
    // Threads are added while every one is busy, up to this many; later jobs wait in the queue.
    std::size_t max_threads = 64;
    // A thread with nothing to do for this long leaves.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Shuts down.
  ~BlockingPool();

  // Runs body() on a pool thread, then then(JoinOutcome<R>) on the same thread. Returns at once
  // with the job's task number. After shutdown the continuation hears "cancelled" at once, on
  // the calling thread. Neither ever throws out of the pool.
  template <class Body, class Then>
  std::uint64_t submit(Body body, Then then) {
    using R = std::invoke_result_t<Body&>;
    const std::uint64_t task = next_task_.fetch_add(1, std::memory_order_relaxed);
    Job job;
    job.task = task;
    job.step = [task, body = std::move(body), then = std::move(then)](bool cancelled) mutable {
      if (cancelled) {
        then(JoinOutcome<R>(std::unexpected(JoinFailure{JoinFailure::Kind::cancelled, task, {}})));
      } else {
        then(run_body<R>(task, body));
      }
    };
    enqueue(std::move(job));
    return task;
  }

  // Stops taking jobs: the queued ones hear "cancelled" (on this thread), the running ones finish
  // and answer, then every thread is joined. Later submissions are cancelled at once. Calling it
  // again does nothing.
  void shutdown();

  // Threads alive now (busy or idle).
  [[nodiscard]] std::size_t threads() const;

 private:
  struct Job {
    std::uint64_t task = 0;
    // Runs the body and its continuation, or (true) only the continuation, with "cancelled".
    std::move_only_function<void(bool cancelled)> step;
  };

  template <class R, class Body>
  static JoinOutcome<R> run_body(std::uint64_t task, Body& body) {
    try {
      if constexpr (std::is_void_v<R>) {
        body();
        return {};
      } else {
        return body();
      }
    } catch (const std::exception& e) {
      return std::unexpected(JoinFailure{JoinFailure::Kind::panicked_with_text, task, e.what()});
    } catch (...) {
      return std::unexpected(JoinFailure{JoinFailure::Kind::panicked, task, {}});
    }
  }

  void enqueue(Job job);
  void work(std::list<std::thread>::iterator self);
  static void run_step(Job& job, bool cancelled) noexcept;
  void join_retired(std::unique_lock<std::mutex>& lock);

  const Options options_;
  std::atomic<std::uint64_t> next_task_{1};
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::list<std::thread> workers_;
  std::vector<std::thread> retired_;  // threads that left; joined by the next one to look
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantry_desktop_lib
