#pragma once

// The application handle of the program's own runs: the window program and the headless command
// runner hand the same kind of handle to the command entry, so a handler behaves the same in
// both. Tests of single handlers use their own double (commands/test_app_handle.h).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/app_handle.h"
#include "fin_core/days.h"

namespace vantry_desktop_lib {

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
  // Started on first use, so a process that never runs a command starts no thread.
  AsyncRuntime& runtime() override;

 private:
  struct ForwardingNotifications final : Notifications {
    std::mutex mutex;
    std::shared_ptr<Notifications> target;
    std::expected<void, std::string> show(std::string_view title, std::string_view body) override;
  };

  std::optional<fin_core::Day> today_;
  std::string version_;
  mutable std::mutex folder_mutex_;
  std::filesystem::path folder_;
  ForwardingNotifications notifications_;
  ManagedStates states_;
  // Last, so it finishes its tasks while everything they reach is still there.
  std::once_flag runtime_started_;
  std::optional<ThreadPoolRuntime> runtime_;
};

}  // namespace vantry_desktop_lib
