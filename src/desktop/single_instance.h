#pragma once

// One window-mode instance at a time. The first launch owns the application's name on the
// session bus; a later launch hands its arguments and working folder to it and ends with
// status 0 before any set-up. Without a session bus GApplication would quietly run a second
// primary, so the primary also holds an advisory lock on a file in the data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using GApplication = struct _GApplication;

namespace vantry_desktop_lib {

inline constexpr std::string_view kInstanceLockName = "vantry.lock";
inline constexpr std::string_view kAlreadyRunning =
    "Vantry is already running. Only one Vantry window can use its data at a time.";

// An advisory lock held for as long as the object lives.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  friend struct InstanceLockAccess;
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class LockFailure : std::uint8_t {
  held_elsewhere,  // another process holds it
  unusable,        // the file can't be made or opened
};

// Takes the lock on `file`, making its folder first. Never waits.
[[nodiscard]] std::expected<InstanceLock, LockFailure> lock_instance(
    const std::filesystem::path& file);

struct SingleInstanceHooks {
  // The lock file in the data folder; empty: no lock.
  std::filesystem::path lock_file;
  // Runs in the primary for every later launch, on its main thread.
  std::function<void(const std::vector<std::string>& arguments,
                     const std::filesystem::path& working_folder)>
      second_launch;
  // The primary could not take the lock: another window-mode instance runs without the bus.
  // The default writes the sentence to standard error. The launch then ends with status 1.
  std::function<void(std::string_view sentence)> refused;
};

// Makes `app` handle its command line: the primary's own launch takes the lock and activates
// the application (its "activate" handler builds the window and runs set-up); a launch handed
// over from another process goes to `second_launch`. Call before g_application_run, which
// then carries out the hand-over in the second process. The hooks live as long as `app`.
void install_single_instance(GApplication* app, SingleInstanceHooks hooks);

}  // namespace vantry_desktop_lib
