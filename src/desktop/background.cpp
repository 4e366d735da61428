/*
 * Runs the program's recurring background work. LoopThreads owns the threads, run_loop gives each
 * the rhythm of wait, pass, wait, and the loop functions below choose what a pass calls and in
 * what order. Owner and threads share one Control: stop sets its flag, a sleeping loop wakes and
 * sees false from sleep, run_loop returns, and the thread marks its entry as ended for stop to
 * join. Pass counters are locals of the loop functions, so each thread has its own and they need
 * no lock.
 */
#include "desktop/background.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop/crash.h"
#include "fin_app/app.h"
#include "fin_app/filing/inbox.h"
#include "fin_app/shared_app.h"
#include "fin_log/log.h"
#include "fin_log/sanitize.h"

namespace vantry_desktop_lib {
namespace {

// A pass that threw: the thread is named in the log (the exception's text can quote the user's
// data, so it goes only to the start-up error file, through the log's sanitiser).
void record_loop_fault(std::string_view thread_name, std::string_view what) noexcept {
  try {
    fin_log::error("vantry_desktop_lib",
                   fmt::format("the {} thread stopped on an internal error", thread_name));
    write_startup_error_file(crash_text(
        fmt::format("the {} thread stopped: {}", thread_name, fin_log::sanitize::sanitize(what))));
  } catch (...) {
    // Recording a fault never becomes a second one.
  }
}

}  // namespace

// Held by the owner and by each running thread through a shared_ptr, so a loop that outlives its
// LoopThreads still has a valid mutex, flag and list entry.
struct LoopThreads::Control {
  struct Loop {
    std::string name;
    std::thread thread;
    bool ended = false;
  };
  std::mutex mutex;
  // Signals both ways: stop wakes the sleepers, and a loop that ends wakes stop. Hence notify_all
  // on both sides.
  std::condition_variable changed;
  // Goes from false to true once and stays there, so a stopped LoopThreads can't be started again.
  bool stopping = false;
  // A list, so a loop left running after stop still finds its own entry to mark.
  std::list<Loop> loops;
};

// The real clocks; a sleep ends early, with false, once the owner asks the loops to stop.
class LoopThreads::Time final : public LoopTime {
 public:
  explicit Time(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  bool sleep(std::chrono::seconds wait) override {
    std::unique_lock lock(control_->mutex);
    // wait_for returns the predicate's value: true means stopping, so it is negated. A spurious
    // wake-up goes back to waiting for the rest of the time.
    return !control_->changed.wait_for(lock, wait, [this] { return control_->stopping; });
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now();
  }

 private:
  std::shared_ptr<Control> control_;
};

LoopThreads::LoopThreads() : control_(std::make_shared<Control>()) {}

LoopThreads::~LoopThreads() {
  (void)stop(kLoopStopLimit);
}

void LoopThreads::start(std::string name, std::function<void(LoopTime&)> body) {
  const std::lock_guard lock(control_->mutex);
  if (control_->stopping) return;
  Control::Loop& loop = control_->loops.emplace_back();
  loop.name = std::move(name);
  try {
    // The entry is marked under the lock, which this start holds until the thread is stored.
    loop.thread = std::thread([control = control_, &loop, body = std::move(body)] {
      {
        // The body must let no exception out, since one leaving a thread's function ends the
        // process; run_loop catches those thrown by its passes.
        Time time(control);
        body(time);
      }
      const std::lock_guard lock(control->mutex);
      loop.ended = true;
      control->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    fatal_here(fmt::format("failed to spawn thread: {}", e.what()));
  }
}

std::vector<std::string> LoopThreads::stop(std::chrono::milliseconds limit) {
  std::vector<std::thread> ended;
  std::vector<std::string> left;
  {
    std::unique_lock lock(control_->mutex);
    control_->stopping = true;
    control_->changed.notify_all();
    // One left running by an earlier stop is not waited for again.
    control_->changed.wait_for(lock, limit, [this] {
      return std::ranges::all_of(control_->loops, [](const Control::Loop& loop) {
        return loop.ended || !loop.thread.joinable();
      });
    });
    for (auto loop = control_->loops.begin(); loop != control_->loops.end();) {
      if (loop->ended) {
        if (loop->thread.joinable()) ended.push_back(std::move(loop->thread));
        loop = control_->loops.erase(loop);
        continue;
      }
      if (loop->thread.joinable()) {
        // Destroying a thread that is still joinable would end the process. The entry itself
        // stays, because the loop will write to it later.
        loop->thread.detach();
        left.push_back(loop->name);
      }
      ++loop;
    }
  }
  // These threads have already marked themselves ended, so only their last clean-up is waited for,
  // and without holding the mutex.
  for (std::thread& thread : ended) thread.join();
  return left;
}

void run_loop(std::string_view thread_name, LoopTiming timing, LoopTime& time,
              const std::function<void()>& pass) {
  try {
    if (!time.sleep(timing.first_wait)) return;
    for (;;) {
      pass();
      if (!time.sleep(timing.period)) return;
    }
  } catch (const std::exception& e) {
    // The pass's locals are already unwound here, so an App lock it took is released before the
    // fault is recorded.
    record_loop_fault(thread_name, e.what());
  } catch (...) {
    record_loop_fault(thread_name, "an exception that is not a std::exception");
  }
}

std::int64_t unix_millis(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

void InboxFolderWatchWork::scan_inbox(fin_app::App& app) {
  if (auto pass = app.scan_inbox(); !pass) {
    fin_log::warn("inbox",
                  fmt::format("Inbox pass failed: {}", fin_log::sanitize::sanitize(pass.error())));
  }
}

void folder_watch_loop(fin_app::SharedApp& app, FolderWatchWork& work, LoopTime& time) {
  auto bank_clock = time.monotonic_now();
  std::uint64_t counter = 0;
  run_loop("folder watcher", kFolderWatchTiming, time, [&] {
    auto locked = app.lock();
    work.scan_inbox(*locked);
    // The counter starts at 0, so odd values are the second, fourth and sixth pass.
    if (counter % 2 == 1) work.scan_watched_folders(*locked);
    ++counter;
    // Tested after the increment: the tenth pass makes it 10 and goes on. The bank clock is
    // therefore looked at only on every tenth pass.
    if (counter % 10 != 0) return;
    work.scan_receipt_folder(*locked);
    const auto now = time.monotonic_now();
    if (now - bank_clock >= kBankSyncEvery) {
      bank_clock = now;
      // The bank sync locks the App itself, only between the relay's answers.
      { auto released = std::move(locked); }
      // The guard was moved into a block that has closed, so the lock is free; the sync takes it
      // itself and would otherwise wait on its own thread.
      work.daily_bank_sync(app);
    }
  });
}

void usage_loop(UsageWork& work, LoopTime& time) {
  std::uint64_t counter = 0;
  run_loop("usage", kUsageTiming, time, [&] {
    work.save_usage_file();
    // Tested before the increment, so the very first pass reports.
    if (counter % 12 == 0) work.send_usage_report();
    ++counter;
  });
}

namespace updates {

void update_check_loop(UpdateCheckWork& work, LoopTime& time) {
  run_loop("update", kUpdateTiming, time, [&] {
    const auto now = time.wall_now();
    if (!work.is_due(now)) return;
    auto on = work.auto_check();
    if (!on || !*on) return;
    auto checked = work.check_for_update();
    if (!checked) {
      fin_log::info("vantry_desktop_lib::updates",
                    fmt::format("automatic update check: {}", checked.error()));
    }
    // A failed check is recorded too, with the time read before it began rather than when it
    // ended.
    work.record_check(now, !checked);
  });
}

}  // namespace updates

namespace backups {

void backup_loop(BackupWork& work, LoopTime& time) {
  run_loop("backup", kBackupTiming, time, [&] { work.run_due_backup(); });
}

}  // namespace backups

namespace household_sync {

void sync_loop(fin_app::SharedApp& app, HouseholdSyncWork& work, LoopTime& time) {
  run_loop("household sync", kHouseholdTiming, time, [&] {
    auto locked = app.lock();
    auto synced = work.sync_now(*locked, unix_millis(time.wall_now()));
    // Three layers: an error, no count, or a count. No count and a count of 0 both stay silent.
    if (!synced) {
      fin_log::warn("household", fmt::format("Household sync failed: {}", synced.error()));
    } else if (*synced && **synced > 0) {
      fin_log::warn("household", fmt::format("Household sync: {} file(s) not merged", **synced));
    }
  });
}

}  // namespace household_sync

namespace recap_notice {

void notice_loop(RecapNoticeWork& work, LoopTime& time) {
  run_loop("recap notice", kRecapTiming, time, [&] { work.send_due_notice(); });
}

}  // namespace recap_notice

}  // namespace vantry_desktop_lib
