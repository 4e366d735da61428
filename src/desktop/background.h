#pragma once

// The background threads of the window program: each first waits, then runs one pass, waits
// again, and so on until the program handle that owns it stops it. What a pass does belongs to the
// feature that binds it (a small interface per thread); the timing, the order of work in a pass,
// the pass counters and the log texts are the loops' own. Waits are measured on the monotonic clock
// from the end of one pass to the start of the next; times handed to the work are wall-clock times.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {
class App;
class SharedApp;
}  // namespace fin_app

namespace vantry_desktop_lib {

// Sleeping and the two clocks of a loop; tests give their own.
class LoopTime {
 public:
  virtual ~LoopTime() = default;
  // Sleeps; false ends the loop (the loop's owner stopping it, or a test).
  virtual bool sleep(std::chrono::seconds wait) = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() = 0;
};

struct LoopTiming {
  std::chrono::seconds first_wait;
  std::chrono::seconds period;
};

inline constexpr LoopTiming kFolderWatchTiming{std::chrono::seconds(30), std::chrono::seconds(30)};
inline constexpr LoopTiming kUsageTiming{std::chrono::seconds(90), std::chrono::seconds(300)};
inline constexpr LoopTiming kUpdateTiming{std::chrono::seconds(60), std::chrono::seconds(300)};
inline constexpr LoopTiming kBackupTiming{std::chrono::seconds(30), std::chrono::seconds(60)};
inline constexpr LoopTiming kHouseholdTiming{std::chrono::seconds(60), std::chrono::seconds(180)};
inline constexpr LoopTiming kRecapTiming{std::chrono::seconds(120), std::chrono::seconds(3600)};
inline constexpr std::chrono::seconds kBankSyncEvery{86'400};

// The first wait, then `pass` and the period, over and over. A pass that throws ends this loop
// only: the crash text goes to the start-up error file and standard error, one error record
// names the thread, and the function returns (so the thread ends; the others go on).
void run_loop(std::string_view thread_name, LoopTiming timing, LoopTime& time,
              const std::function<void()>& pass);

// The loop threads of one run of the program, owned by its handle. Every loop sleeps on the real
// clocks through its owner, so stopping wakes a sleeping loop at once; a pass in progress is
// never cut short (its transaction ends as it would), and the loop returns after it.
class LoopThreads {
 public:
  LoopThreads();
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;
  // Stops what is still running, as stop does with kLoopStopLimit.
  ~LoopThreads();

  // Starts `body` on a thread of its own with the default stack size; `name` is how stop names
  // it. Nothing is started once stop has been asked. A thread that cannot be started ends the
  // process ("failed to spawn thread").
  void start(std::string name, std::function<void(LoopTime&)> body);

  // Asks every loop to stop and waits up to `limit` for all to end, joining each one that did.
  // The names of those still in a pass then: they are left to end on their own (their clocks
  // stay valid; what their pass reaches is the caller's to keep or to give up).
  [[nodiscard]] std::vector<std::string> stop(std::chrono::milliseconds limit);

 private:
  struct Control;
  class Time;
  std::shared_ptr<Control> control_;
};

// How long the end of the program waits for a pass in progress: about the longest single request
// of a pass to the program's own services.
inline constexpr std::chrono::seconds kLoopStopLimit{30};

// Milliseconds since 1970-01-01 UTC, whole seconds times 1,000 plus the milliseconds of the
// fraction; 0 for a time before 1970.
[[nodiscard]] std::int64_t unix_millis(std::chrono::system_clock::time_point at);

// --- The six threads ---------------------------------------------------------------------------
// Each takes what its passes call as an interface; the feature that brings a pass binds it and
// set-up starts the thread then. Passes that reach stored data get the App locked for the pass.

// Inbox, watched folders, receipts and the daily bank sync. Outcomes are the passes' own.
class FolderWatchWork {
 public:
  virtual ~FolderWatchWork() = default;
  virtual void scan_inbox(fin_app::App& app) = 0;
  virtual void scan_watched_folders(fin_app::App& app) = 0;
  virtual void scan_receipt_folder(fin_app::App& app) = 0;
  // Gets the App unlocked: the sync locks it only between the bank sync service's answers.
  virtual void daily_bank_sync(fin_app::SharedApp& app) = 0;
};

// The Inbox pass of the folder watcher (App::scan_inbox, the App locked by the loop); what it
// filed or failed is in the filing log, so its outcome is not reported again. The work that
// starts the thread derives from this and brings the other passes.
class InboxFolderWatchWork : public FolderWatchWork {
 public:
  void scan_inbox(fin_app::App& app) override;
};

// Every pass scans the inbox; every second one the watched folders; every tenth the receipt
// folder and, once 86,400 s have passed on this thread's clock (started with the thread), the
// bank sync. The App is locked from the inbox to the receipt folder of a pass and released
// before the bank sync.
void folder_watch_loop(fin_app::SharedApp& app, FolderWatchWork& work, LoopTime& time);

class UsageWork {
 public:
  virtual ~UsageWork() = default;
  virtual void save_usage_file() = 0;
  virtual void send_usage_report() = 0;
};

// Saves at every pass and reports at passes 0, 12, 24, ...
void usage_loop(UsageWork& work, LoopTime& time);

namespace updates {

// The update schedule (when an automatic check is due) and the check itself.
class UpdateCheckWork {
 public:
  virtual ~UpdateCheckWork() = default;
  [[nodiscard]] virtual bool is_due(std::chrono::system_clock::time_point now) = 0;
  // After a check that ran: its time (the one asked about) and whether it failed.
  virtual void record_check(std::chrono::system_clock::time_point at, bool failed) = 0;
  // Whether automatic checks are on, or why the settings can't be read.
  [[nodiscard]] virtual std::expected<bool, std::string> auto_check() = 0;
  // The automatic check, waited for to its end.
  [[nodiscard]] virtual std::expected<void, std::string> check_for_update() = 0;
};

// When due and automatic checks are on, checks and records the check; a failure is an info
// record "automatic update check: {}". Settings that can't be read or checks that are off leave
// the schedule as it was.
void update_check_loop(UpdateCheckWork& work, LoopTime& time);

}  // namespace updates

namespace backups {

class BackupWork {
 public:
  virtual ~BackupWork() = default;
  virtual void run_due_backup() = 0;
};

void backup_loop(BackupWork& work, LoopTime& time);

}  // namespace backups

namespace household_sync {

class HouseholdSyncWork {
 public:
  virtual ~HouseholdSyncWork() = default;
  // One sync at `now_millis`: the number of files of a finished sync that were not merged, none
  // when this computer is in no household, or the error.
  [[nodiscard]] virtual std::expected<std::optional<std::size_t>, std::string> sync_now(
      fin_app::App& app, std::int64_t now_millis) = 0;
};

// The App locked for the whole sync. Warnings, target "household": "Household sync failed: {}"
// and "Household sync: {} file(s) not merged".
void sync_loop(fin_app::SharedApp& app, HouseholdSyncWork& work, LoopTime& time);

}  // namespace household_sync

namespace recap_notice {

class RecapNoticeWork {
 public:
  virtual ~RecapNoticeWork() = default;
  virtual void send_due_notice() = 0;
};

void notice_loop(RecapNoticeWork& work, LoopTime& time);

}  // namespace recap_notice

}  // namespace vantry_desktop_lib
