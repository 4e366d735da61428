#include "desktop/commands/blocking_pool.h"

#include <fmt/format.h>

#include <system_error>

#include "fin_core/text.h"
#include "fin_log/log.h"

namespace vantry_desktop_lib {

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (const char32_t c : fin_core::text::decode_utf8(text)) {
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        // C0, DEL and C1 controls would otherwise reach the page (and a log line) raw.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          fin_core::text::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string join_failure_text(const JoinFailure& failure) {
  switch (failure.kind) {
    case JoinFailure::Kind::panicked_with_text:
      return fmt::format("task {} panicked with message {}", failure.task,
                         quoted_literal(failure.message));
    case JoinFailure::Kind::panicked:
      return fmt::format("task {} panicked", failure.task);
    case JoinFailure::Kind::cancelled:
      break;
  }
  return fmt::format("task {} was cancelled", failure.task);
}

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void BlockingPool::enqueue(Job job) {
  std::unique_lock lock(mutex_);
  join_retired(lock);
  if (stopping_) {
    lock.unlock();
    run_step(job, /*cancelled=*/true);
    return;
  }
  queue_.push_back(std::move(job));
  // A waiting thread takes it; otherwise a new one, unless the cap is reached (then the job
  // waits for the first thread that comes free).
  if (idle_ >= queue_.size()) {
    ready_.notify_one();
    return;
  }
  if (workers_.size() >= std::max<std::size_t>(options_.max_threads, 1)) return;
  workers_.emplace_back();
  const auto self = std::prev(workers_.end());
  try {
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error&) {
    workers_.erase(self);
    if (!workers_.empty()) return;  // a running thread will come to the job
    // No thread at all can run it: it is answered rather than left waiting for ever.
    Job orphan = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    run_step(orphan, /*cancelled=*/true);
  }
}

void BlockingPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idle_;
      const bool woken = ready_.wait_for(lock, options_.keep_alive,
                                         [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woken) break;  // idle for too long
    }
    if (queue_.empty()) break;  // stopping, and nothing left here
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_step(job, /*cancelled=*/false);
    job = Job{};  // what the job owned goes before the lock is taken again
    lock.lock();
  }
  // Leaving: the next one to look joins this thread. While stopping, shutdown joins it.
  if (!stopping_) {
    retired_.push_back(std::move(*self));
    workers_.erase(self);
  }
}

void BlockingPool::run_step(Job& job, bool cancelled) noexcept {
  try {
    job.step(cancelled);
  } catch (...) {
    // The body's own failures are the continuation's outcome; this is a continuation that threw.
    try {
      fin_log::error("vantry_desktop_lib", "a blocking job ended abnormally");
    } catch (...) {
    }
  }
}

void BlockingPool::join_retired(std::unique_lock<std::mutex>& lock) {
  if (retired_.empty()) return;
  std::vector<std::thread> done = std::exchange(retired_, {});
  lock.unlock();
  for (std::thread& thread : done) thread.join();
  lock.lock();
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  std::list<std::thread> workers;
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped = std::exchange(queue_, {});
  }
  ready_.notify_all();
  for (Job& job : dropped) run_step(job, /*cancelled=*/true);
  dropped.clear();
  {
    std::lock_guard lock(mutex_);
    workers = std::move(workers_);
    workers_.clear();
    retired = std::exchange(retired_, {});
  }
  for (std::thread& thread : workers) thread.join();
  for (std::thread& thread : retired) thread.join();
}

}  // namespace vantry_desktop_lib
