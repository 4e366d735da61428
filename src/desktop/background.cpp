#include "desktop/background.h"

#include <fmt/format.h>

#include <exception>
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

class SystemLoopTime final : public LoopTime {
 public:
  bool sleep(std::chrono::seconds wait) override {
    std::this_thread::sleep_for(wait);
    return true;
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now();
  }
};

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

LoopTime& system_loop_time() {
  // Never destroyed: a detached loop thread can first reach its clock after the process has begun
  // to end, and a destroyed clock there is a call through a dead object.
  static auto* time = new SystemLoopTime();
  return *time;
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
    record_loop_fault(thread_name, e.what());
  } catch (...) {
    record_loop_fault(thread_name, "an exception that is not a std::exception");
  }
}

void start_loop_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fatal_here(fmt::format("failed to spawn thread: {}", e.what()));
  }
}

std::int64_t unix_millis(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

void InboxFolderWatchWork::scan_inbox(fin_app::App& app) {
  if (auto pass = app.scan_inbox(); !pass) {
    fin_log::warn("inbox", fmt::format("Inbox pass failed: {}",
                                       fin_log::sanitize::sanitize(pass.error())));
  }
}

void folder_watch_loop(fin_app::SharedApp& app, FolderWatchWork& work, LoopTime& time) {
  auto bank_clock = time.monotonic_now();
  std::uint64_t counter = 0;
  run_loop("folder watcher", kFolderWatchTiming, time, [&] {
    auto locked = app.lock();
    work.scan_inbox(*locked);
    if (counter % 2 == 1) work.scan_watched_folders(*locked);
    ++counter;
    if (counter % 10 != 0) return;
    work.scan_receipt_folder(*locked);
    const auto now = time.monotonic_now();
    if (now - bank_clock >= kBankSyncEvery) {
      bank_clock = now;
      // The bank sync locks the App itself, only between the relay's answers.
      { auto released = std::move(locked); }
      work.daily_bank_sync(app);
    }
  });
}

void usage_loop(UsageWork& work, LoopTime& time) {
  std::uint64_t counter = 0;
  run_loop("usage", kUsageTiming, time, [&] {
    work.save_usage_file();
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
