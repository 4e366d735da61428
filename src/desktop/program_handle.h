#pragma once

// The application handle of the program's own runs: the window program and the headless command
// runner hand the same kind of handle to the command entry, so a handler behaves the same in
// both. Tests of single handlers use their own double (commands/test_app_handle.h).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/background.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/blocking_pool.h"
#include "desktop/dialogs.h"
#include "fin_core/days.h"

namespace vantry_desktop_lib {

class Shell;

class ProgramHandle final : public AppHandle {
 public:
  // `today`: the day every date-dependent command sees; none for the computer's local date.
  explicit ProgramHandle(std::optional<fin_core::Day> today = std::nullopt);
  ProgramHandle(const ProgramHandle&) = delete;
  ProgramHandle& operator=(const ProgramHandle&) = delete;
  ~ProgramHandle() override;

  ManagedStates& states() override { return states_; }
  [[nodiscard]] std::string_view version() const override { return version_; }
  // Empty until set-up (or the runner) has named it.
  [[nodiscard]] std::filesystem::path data_folder() const override;
  void set_data_folder(std::filesystem::path folder);
  // Until a service is installed every notification fails with a plain sentence. The handle
  // keeps the service for as long as a task may still reach it; null removes it.
  Notifications& notifications() override { return notifications_; }
  void set_notifications(std::shared_ptr<Notifications> service);
  [[nodiscard]] fin_core::Day today() const override;
  // The day given at construction; none when the handle follows the computer's date.
  [[nodiscard]] std::optional<fin_core::Day> fixed_today() const { return today_; }
  // With a fixed day: noon of that day, so runs of the runner name their backups alike.
  [[nodiscard]] fin_core::LocalDateTime local_now() const override;
  // Started on first use, so a process that never runs a command starts no thread.
  AsyncRuntime& runtime() override;
  // Starts no thread before its first job.
  BlockingPool& blocking_pool() override { return blocking_; }
  // To the attached shell, else to the event sink; nothing when neither is there.
  void emit(std::string_view event, std::string_view payload_json) override;
  // The attached shell's pickers; without a shell the headless pickers, else "cancelled".
  Dialogs& dialogs() override { return dialogs_; }
  // What answers the pickers while no shell is attached (the headless runner's --save-as).
  void set_headless_dialogs(std::shared_ptr<Dialogs> dialogs);

  // Events and pickers go to this shell from now on (null: to none). The shell must stay until
  // it is detached, which finish_work does.
  void attach_shell(Shell* shell);
  // Where events go when no shell is attached (the headless runner writes them out). Any thread.
  using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;
  void set_event_sink(EventSink sink);

  // The background loops of this run; they end with finish_work.
  LoopThreads& loops() { return loops_; }

  // Before the shell goes: the background loops stop (a sleeping one at once, one in a pass
  // after it), a model download is cancelled, the blocking pool stops (queued jobs answer
  // "cancelled", running ones finish and answer), then the runtime drains, then the shell is
  // detached. Commands that come later are dropped unrun. A loop still in its pass after
  // kLoopStopLimit would outlive the books it works on: the process ends there, without
  // running anything further, and the unfinished pass is done again at the next start.
  void finish_work();

 private:
  struct ForwardingNotifications final : Notifications {
    std::mutex mutex;
    std::shared_ptr<Notifications> target;
    std::expected<void, std::string> show(std::string_view title, std::string_view body) override;
  };

  struct ForwardingDialogs final : Dialogs {
    explicit ForwardingDialogs(ProgramHandle& owner) : owner(owner) {}
    FolderPick pick_folder(const FolderPickRequest& request) override;
    FilePick pick_save_file(const SaveFileRequest& request) override;
    ProgramHandle& owner;
  };

  class ShellUse;
  [[nodiscard]] std::shared_ptr<Dialogs> headless_dialogs();
  std::mutex shell_mutex_;
  std::condition_variable shell_uses_done_;
  Shell* shell_ = nullptr;
  int shell_uses_ = 0;
  EventSink event_sink_;
  ForwardingDialogs dialogs_{*this};
  std::shared_ptr<Dialogs> headless_dialogs_;  // under shell_mutex_

  std::optional<fin_core::Day> today_;
  std::string version_;
  mutable std::mutex folder_mutex_;
  std::filesystem::path folder_;
  ForwardingNotifications notifications_;
  ManagedStates states_;
  // After the states, so it goes before them (finish_work has stopped it by then).
  LoopThreads loops_;
  // Late, so it finishes its tasks while everything they reach is still there.
  std::once_flag runtime_started_;
  std::optional<ThreadPoolRuntime> runtime_;
  // After the runtime, so it stops first: the runtime's last tasks find it closed.
  BlockingPool blocking_;
};

}  // namespace vantry_desktop_lib
